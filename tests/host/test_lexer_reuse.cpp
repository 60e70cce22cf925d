// The lexer keeps the tokens of the pre-parsed text it has decoded. These tests pin that a kept
// token reads exactly as a fresh decode would, and that nothing kept outlives its text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_tok_helpers.h"
#include "tokenizer.h"

namespace {

using tok_test::writable;

// One read as a caller sees it: token, class, value, and both positions.
struct Read {
    int token;
    int expr;
    int num;
    long at;
    long next;
    bool operator==(const Read&) const = default;
};

void PrintTo(const Read& r, std::ostream* os) {
    *os << tok_test::token_name(r.token) << " expr " << r.expr << " num " << r.num << " at " << r.at
        << " next " << r.next;
}

Read read_here(const char* base) {
    return {tokenizer_token(), tokenizer_is_expr(), tokenizer_num(), tokenizer_ptr() - base,
            tokenizer_nextptr() - base};
}

// A whole scan from the top, as the interpreter's line search and loops read: hexadecimal
// constants through tokenizer_hexnum, which moves ptr; then, for the pre-parsed text, a few
// jumps through the index.
std::vector<Read> scan(char* text, bool jumps = true) {
    std::vector<Read> reads;
    tokenizer_init(text);
    for (int guard = 0; guard < 500 && !tokenizer_finished(); ++guard) {
        reads.push_back(read_here(text));
        if (tokenizer_token() == TOKENIZER_HEXNUM) {
            reads.push_back({TOKENIZER_HEXNUM, 1, tokenizer_hexnum(), tokenizer_ptr() - text,
                             tokenizer_nextptr() - text});
        }
        tokenizer_next();
    }
    reads.push_back(read_here(text));
    if (!jumps) return reads;
    for (int line : {20, 40, 20}) {
        EXPECT_EQ(tokenizer_jumpfast(line), 1) << line;
        reads.push_back(read_here(text));
        tokenizer_next();
        reads.push_back(read_here(text));
    }
    return reads;
}

TEST(LexerReuse, EveryLaterScanReadsWhatTheFirstRead) {
    // Numbers at a line start and inside lines, the same digits as line number and operand,
    // a hexadecimal constant, a minus before digits (tokenizer_num reads it as atoi does),
    // keywords in token-byte form, runs of blanks, a literal.
    auto buf = writable("10 gosub 40\n20 for i = 1 to 0x1f step   2\n30 print -20; \"a, b\"\n"
                        "   40 if i = 40 then goto 20 else return\n50 next i\n");
    ASSERT_EQ(tokenizer_pre_parse(buf.data()), 0);
    const std::vector<Read> first = scan(buf.data());
    const std::vector<Read> again = scan(buf.data());
    EXPECT_EQ(again, first);
    // A copy of the rewritten text in another buffer is decoded afresh, and reads the same.
    auto copy = writable(tok_test::text_of(buf));
    tokenizer_set_parser_mode(1);
    const std::vector<Read> steps = scan(copy.data(), false);
    ASSERT_LE(steps.size(), first.size());
    EXPECT_EQ(steps,
              std::vector<Read>(first.begin(), first.begin() + static_cast<long>(steps.size())));
    EXPECT_EQ(steps.back().token, TOKENIZER_ENDOFINPUT);
}

TEST(LexerReuse, ATextReplacedAfterItsPreParseReadsAsTheNewText) {
    // Same buffer, same positions, other bytes: what was a keyword, a number and a line end
    // becomes variables and an operator.
    char buf[32] = "10 print 12\n";
    ASSERT_EQ(tokenizer_pre_parse(buf), 0);
    scan(buf, false); // every position of the old text decoded and kept
    std::strcpy(buf, "10 ab = 3+4\n");
    tokenizer_init(buf);
    std::vector<int> tokens;
    while (!tokenizer_finished()) {
        tokens.push_back(tokenizer_token());
        tokenizer_next();
    }
    const std::vector<int> expected = {TOKENIZER_LINENUM, TOKENIZER_VARIABLE, TOKENIZER_VARIABLE,
                                       TOKENIZER_EQ,      TOKENIZER_NUMBER,   TOKENIZER_PLUS,
                                       TOKENIZER_NUMBER,  TOKENIZER_CR};
    EXPECT_EQ(tokens, expected);
}

} // namespace
