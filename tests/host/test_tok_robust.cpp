// Generated texts full of edge bytes: the lexer and the pre-parser stay inside each text, every
// scan ends, and what the index holds after a success can be jumped to. Run under the sanitizer
// build, the exact-size buffers also catch any read past a NUL.
#include "test_tok_helpers.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using tok_test::writable;

const char* const FRAGMENTS[] = {
    "10 ",  "20 ", "100 ", "\n",     " ",   "print ", "goto ", "gosub ", "for ",   "next ",
    "rem ", "to",  "if",   "RIGHT$", "ABS", "\"",     "0x",    "0X",     "1",      "9",
    "f",    "g",   "a",    "x",      "$",   "\x01",   "\x80",  "\x85",   "\x8f",   "\x90",
    "\t",   "\r",  "A",    "123456", ";",   "=",      "<",     "-",      "return", "0",
};

std::string generate(std::mt19937& rng) {
    std::uniform_int_distribution<int> count(0, 24);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(FRAGMENTS) - 1);
    std::string text;
    for (int n = count(rng); n > 0; --n)
        text += FRAGMENTS[pick(rng)];
    if (!text.empty() && text[0] == ' ') text[0] = '1';
    return text;
}

struct Bounds {
    const char* lo;
    const char* hi; // the NUL
    bool holds(const char* p) const { return p >= lo && p <= hi; }
};

// Walks the text with every lexer operation; each step must stay in bounds and the walk must end.
void walk(char* text, const Bounds& b, int mode, std::mt19937& rng) {
    tokenizer_set_parser_mode(mode);
    tokenizer_init(text);
    const int limit = 2 * static_cast<int>(b.hi - b.lo) + 4;
    int steps = 0;
    while (tokenizer_token() != TOKENIZER_ENDOFINPUT && tokenizer_token() != TOKENIZER_ERROR) {
        ASSERT_LT(++steps, limit) << "scan does not end";
        char dest[9];
        tokenizer_string(dest, 8);
        tokenizer_num();
        if (tokenizer_token() == TOKENIZER_HEXNUM) tokenizer_hexnum();
        ASSERT_TRUE(b.holds(tokenizer_ptr()));
        ASSERT_TRUE(b.holds(tokenizer_nextptr()));
        if (rng() % 4 == 0)
            tokenizer_skipline();
        else
            tokenizer_next();
        ASSERT_TRUE(b.holds(tokenizer_ptr()));
        ASSERT_TRUE(b.holds(tokenizer_nextptr()));
    }
    tokenizer_skipline();
    ASSERT_TRUE(b.holds(tokenizer_ptr()));
    ASSERT_TRUE(b.holds(tokenizer_nextptr()));
}

TEST(LexerRobustness, GeneratedTexts) {
    std::mt19937 rng(20261221);
    int accepted = 0;
    for (int i = 0; i < 4000; ++i) {
        const std::string text = generate(rng);
        SCOPED_TRACE(testing::Message() << "text #" << i << ": " << testing::PrintToString(text));
        auto buf = writable(text);
        const Bounds b{buf.data(), buf.data() + text.size()};

        const int result = tokenizer_pre_parse(buf.data());
        ASSERT_TRUE(result >= 0 && result <= 3);
        ASSERT_TRUE(b.holds(tokenizer_ptr()));
        ASSERT_TRUE(b.holds(tokenizer_nextptr()));
        ASSERT_EQ(buf.size(), text.size() + 1);
        if (result == 0) {
            ++accepted;
            for (int e = 0; e < linenum_stack_ptr; ++e) {
                ASSERT_EQ(tokenizer_jumpfast(linenum_stack[e].line_nr), 1);
                ASSERT_TRUE(b.holds(tokenizer_ptr()));
                ASSERT_EQ(tokenizer_token(), TOKENIZER_LINENUM);
                ASSERT_EQ(tokenizer_num(), linenum_stack[e].line_nr);
            }
        }
        auto original = writable(text);
        walk(original.data(), {original.data(), original.data() + text.size()}, 0, rng);
        walk(buf.data(), b, 1, rng);
    }
    EXPECT_GT(accepted, 100); // the generator also makes valid programs
}

} // namespace
