// Pre-parser: the rewritten bytes, the line index, the pass that refuses a text, and fast jumps.
#include "test_tok_helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using tok_test::lex;
using tok_test::lex_buffer;
using tok_test::PREPARSE_MODE;
using tok_test::RUN_MODE;
using tok_test::text_of;
using tok_test::writable;

// Builds the rewritten form of a keyword: the marker byte 0x01, then 0x80 plus its row, then the
// letters after the first two. Two bytes replace two letters, so the text keeps its length: print
// becomes 01 81 "int", still 5 bytes.
std::string kw(int row, const char* rest) {
    return std::string("\x01") + static_cast<char>(0x80 + row) + rest;
}

// Returns the numbers in the order they entered the index, which the tests compare as well.
std::vector<int> index_lines() {
    std::vector<int> lines;
    for (int i = 0; i < linenum_stack_ptr; ++i)
        lines.push_back(linenum_stack[i].line_nr);
    return lines;
}

// Every entry points at the first digit of a line with its number, inside the buffer.
void expect_index_positions(const std::vector<char>& buf) {
    // An entry without a position has a null pointer and fails here, so call this only after a
    // pre-parse that returned 0.
    for (int i = 0; i < linenum_stack_ptr; ++i) {
        const char* p = linenum_stack[i].lineptr;
        SCOPED_TRACE(linenum_stack[i].line_nr);
        ASSERT_NE(p, nullptr);
        ASSERT_GE(p, buf.data());
        ASSERT_LT(p, buf.data() + buf.size() - 1);
        // The start of the buffer is tested first so that p[-1] is not read in front of it. The
        // byte before must be a line feed or a blank, which rules out a pointer into the middle of
        // a longer number.
        EXPECT_TRUE(p == buf.data() || p[-1] == '\n' || p[-1] == ' ');
        EXPECT_EQ(std::atoi(p), linenum_stack[i].line_nr);
    }
}

// Binary mode keeps the bytes as stored, so offsets found in this string match the buffer. A file
// that cannot be opened gives an empty string.
std::string demo_text() {
    std::ifstream in(LARKFIRM_SOURCE_DIR "/programs/demo.bas", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(PreParse, DemonstrationProgram) {
    const std::string text = demo_text();
    ASSERT_FALSE(text.empty());
    auto buf = writable(text);
    ASSERT_EQ(tokenizer_pre_parse(buf.data()), 0);

    const std::string expected = "10 " + kw(2, "sub") + " 100\n" + "20 " + kw(8, "r") + " i = 1 " +
                                 kw(11, "") + " 10\n" + "30 " + kw(1, "int") + " i\n" + "40 " +
                                 kw(5, "xt") + " i\n" + "50 " + kw(1, "int") + " \"end\"\n" +
                                 "60 " + kw(9, "d") + "\n" + "100 " + kw(1, "int") +
                                 " \"subroutine\"\n" + "110 " + kw(0, "turn") + "\n";
    EXPECT_EQ(text_of(buf), expected);
    // Spelled out byte by byte so that this check does not depend on kw().
    const unsigned char line10[] = {0x31, 0x30, 0x20, 0x01, 0x82, 0x73,
                                    0x75, 0x62, 0x20, 0x31, 0x30, 0x30};
    EXPECT_EQ(0, std::memcmp(buf.data(), line10, sizeof line10));

    EXPECT_EQ(index_lines(), (std::vector<int>{100, 20, 30}));
    expect_index_positions(buf);
    // The offset comes from the original text; it holds for the rewritten buffer because rewriting
    // never moves a byte.
    EXPECT_EQ(linenum_stack[0].lineptr, buf.data() + text.find("100 print"));

    // Ready to run: run mode, on the first line number.
    EXPECT_EQ(tokenizer_parser_mode(), 1);
    EXPECT_EQ(tokenizer_ptr(), buf.data());
    EXPECT_EQ(tokenizer_token(), TOKENIZER_LINENUM);
    EXPECT_EQ(tokenizer_num(), 10);
}

// The order of the keywords makes no sense as a program, yet the result is 0: the pre-parse does
// not check grammar. rem has a line to itself because everything behind it is left alone. Only the
// first two letters are replaced, so RIGHT$ keeps "GHT$" in capitals, and if and to have nothing
// left over.
TEST(PreParse, RewritesEveryKeywordRowAndKeepsLiteralsAndComments) {
    const std::string text =
        "1 return print gosub then else next goto let for end if to RIGHT$ step ABS\n"
        "2 print \"print\"\n"
        "3 rem goto Print\n";
    const std::string expected =
        "1 " + kw(0, "turn") + " " + kw(1, "int") + " " + kw(2, "sub") + " " + kw(3, "en") + " " +
        kw(4, "se") + " " + kw(5, "xt") + " " + kw(6, "to") + " " + kw(7, "t") + " " + kw(8, "r") +
        " " + kw(9, "d") + " " + kw(10, "") + " " + kw(11, "") + " " + kw(12, "GHT$") + " " +
        kw(13, "ep") + " " + kw(15, "S") + "\n" + "2 " + kw(1, "int") + " \"print\"\n" + "3 " +
        kw(14, "m") + " goto Print\n";
    auto buf = writable(text);
    ASSERT_EQ(tokenizer_pre_parse(buf.data()), 0);
    EXPECT_EQ(text_of(buf), expected);

    // Pre-parsing the rewritten text again changes nothing.
    ASSERT_EQ(tokenizer_pre_parse(buf.data()), 0);
    EXPECT_EQ(text_of(buf), expected);
}

// The rewritten text, read in run mode, gives the tokens the original gave in pre-parse mode.
TEST(PreParse, RunModeReadsTheTokensOfTheOriginal) {
    // The texts glue words to names and numbers, mix capitals and leave off the last line feed,
    // since these are the places where the two modes could split a text differently.
    for (const char* text : {"10 fori=1to10\n20 printi\n30 nexti\n", "10 a$=RIGHTD(b$,2)+\"x\"\n",
                             "10 if a<>0x1F then goto 20 else gosub 30\n20 end\n30 return",
                             "10 x=abs(-3)%2^1&5|6\n20 lEt y=x step"}) {
        SCOPED_TRACE(text);
        const auto original = lex(text, PREPARSE_MODE);
        auto buf = writable(text);
        // Only 1 is ruled out, the result of a text the first pass refuses; the jump lines checked
        // later do not matter to this comparison.
        ASSERT_NE(tokenizer_pre_parse(buf.data()), 1);
        EXPECT_EQ(lex_buffer(buf.data(), RUN_MODE), original);
    }
}

// result is 0 for an accepted text, otherwise the number of the pass that refused it. index lists
// the expected entries in order, and they remain after a refusal by the third pass.
struct PreParseCase {
    const char* name;
    std::string text;
    int result;
    std::vector<int> index;
};

TEST(PreParse, ResultsAndIndex) {
    const std::vector<PreParseCase> cases = {
        {"empty text", "", 0, {}},
        {"gosub: target and the line after", "10 gosub 100\n20 end\n100 return", 0, {100, 20}},
        {"for: the line after", "10 for i=1 to 2\n20 next i\n30 end", 0, {20}},
        {"for on the last line", "10 print 1\n20 for i=1 to 3", 0, {}},
        {"a target stands once", "10 goto 30\n20 goto 30\n30 end", 0, {30}},
        {"goto to a missing line", "10 goto 30\n20 end", 3, {30}},
        {"gosub to a missing line", "10 gosub 30\n20 end", 3, {30, 20}},
        {"hex goto target, no line 100", "10 goto 0x64\n20 end", 0, {}},
        {"hex goto target, line 100", "10 goto 0x64\n100 end", 0, {}},
        {"hex gosub target sets no flag", "10 gosub 0x64\n20 end\n100 return", 0, {}},
        {"goto without a number", "10 goto\n20 end", 0, {}},
        {"goto followed by a comment", "10 goto rem X\n20 end", 0, {}},
        {"duplicate line that a jump needs", "10 goto 50\n50 print 1\n50 print 2", 3, {50}},
        {"duplicate line no jump needs", "10 print 0\n50 print 1\n50 print 2", 0, {}},
        {"tab in line 40", "10 a=1\n20 b=2\n30 c=3\n40 print\ta\n50 end", 1, {}},
        {"tab in a literal", "10 print \"a\tb\"\n20 end", 0, {}},
        {"tab and capitals after rem", "10 rem A\tB\n20 end", 0, {}},
        {"carriage return line ends", "10 print 1\r\n20 end\r\n", 1, {}},
        {"six-digit number", "10 x=123456", 1, {}},
        {"hex of five digits", "10 x=0x12345", 1, {}},
        {"literal without closing quote", "10 print \"abc\n20 end", 1, {}},
        {"stray marker byte", "10 print \x01\x7f", 1, {}},
        {"capitals in a comment on an unnumbered line", "10 print 1\n rem Hi", 3, {}},
        // Counts agree (two lines 50 for the missing 70), but 70 has no position.
        {"missing target hidden by a duplicate",
         "10 goto 50\n20 goto 70\n50 print 1\n50 print 2",
         3,
         {50, 70}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto buf = writable(c.text);
        EXPECT_EQ(tokenizer_pre_parse(buf.data()), c.result);
        EXPECT_EQ(tokenizer_parser_mode(), 1); // the first pass always ends in run mode
        EXPECT_EQ(index_lines(), c.index);
        // After result 3 an entry may lack a position, such as 30 in the text where goto 30 has no
        // line to reach.
        if (c.result == 0) expect_index_positions(buf);
    }
}

TEST(PreParse, IndexKeepsTheFirstHundredTargets) {
    std::string text;
    for (int i = 0; i < 101; ++i)
        text += std::to_string(1 + i) + " goto " + std::to_string(1000 + i) + "\n";
    for (int i = 0; i < 101; ++i)
        text += std::to_string(1000 + i) + " end\n";
    auto buf = writable(text);
    ASSERT_EQ(tokenizer_pre_parse(buf.data()), 0);
    ASSERT_EQ(linenum_stack_ptr, MAX_LINENUM_BUFFER_DEPTH);
    EXPECT_EQ(linenum_stack[0].line_nr, 1000);
    EXPECT_EQ(linenum_stack[99].line_nr, 1099);
    expect_index_positions(buf);
    EXPECT_EQ(tokenizer_jumpfast(1099), 1);
    EXPECT_EQ(tokenizer_jumpfast(1100), 0); // not indexed: the interpreter scans
}

// After a successful jump the current token is the line number itself, so one tokenizer_next()
// leads to the statement.
TEST(PreParse, JumpfastStandsOnTheLineNumber) {
    const std::string text = demo_text();
    auto buf = writable(text);
    ASSERT_EQ(tokenizer_pre_parse(buf.data()), 0);

    ASSERT_EQ(tokenizer_jumpfast(20), 1);
    EXPECT_EQ(tokenizer_ptr(), buf.data() + text.find("20 for"));
    EXPECT_EQ(tokenizer_token(), TOKENIZER_LINENUM);
    EXPECT_EQ(tokenizer_num(), 20);
    tokenizer_next();
    EXPECT_EQ(tokenizer_token(), TOKENIZER_FOR);

    ASSERT_EQ(tokenizer_jumpfast(100), 1);
    EXPECT_EQ(tokenizer_num(), 100);
    tokenizer_next();
    EXPECT_EQ(tokenizer_token(), TOKENIZER_PRINT);

    // Line 40 exists but is not indexed: nothing moves.
    const char* at = tokenizer_ptr();
    const char* next = tokenizer_nextptr();
    // A miss must leave the current position, the next position and the token alone, because the
    // caller goes on from there.
    EXPECT_EQ(tokenizer_jumpfast(40), 0);
    EXPECT_EQ(tokenizer_ptr(), at);
    EXPECT_EQ(tokenizer_nextptr(), next);
    EXPECT_EQ(tokenizer_token(), TOKENIZER_PRINT);
}

TEST(PreParse, JumpfastNeverFollowsAnEntryWithoutPosition) {
    auto buf = writable("10 goto 50\n20 goto 70\n50 print 1\n50 print 2");
    ASSERT_EQ(tokenizer_pre_parse(buf.data()), 3);
    EXPECT_EQ(tokenizer_jumpfast(70), 0);
    ASSERT_EQ(tokenizer_jumpfast(50), 1);
    // Three lines of 11 bytes come before it: of two lines with the same number, the later one
    // sets the position.
    EXPECT_EQ(tokenizer_ptr(), buf.data() + 33); // the later line 50
}

// A failed pre-parse leaves no index of an earlier text behind.
TEST(PreParse, FailedPreParseForgetsTheEarlierIndex) {
    auto demo = writable(demo_text());
    ASSERT_EQ(tokenizer_pre_parse(demo.data()), 0);
    auto bad = writable("10 print\t1\n20 end");
    ASSERT_EQ(tokenizer_pre_parse(bad.data()), 1);
    EXPECT_EQ(linenum_stack_ptr, 0);
    EXPECT_EQ(tokenizer_jumpfast(20), 0);
}

// Each pre-parse reads its first token in pre-parse mode, however the lexer was left, so a
// text is rewritten the same way every time.
TEST(PreParse, EveryPreParseStartsInPreParseMode) {
    // The text starts with a keyword and no line number, so the very first token shows which mode
    // it was read in. Run mode appears before and after pre-parse mode to cover both ways of
    // leaving the lexer.
    for (int earlier_mode : {RUN_MODE, PREPARSE_MODE, RUN_MODE}) {
        SCOPED_TRACE(earlier_mode);
        tokenizer_set_parser_mode(earlier_mode);
        auto buf = writable("print i\n");
        EXPECT_EQ(tokenizer_pre_parse(buf.data()), 0);
        EXPECT_EQ(text_of(buf), kw(1, "int") + " i\n");
    }
}

} // namespace
