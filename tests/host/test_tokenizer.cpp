// Lexer: token streams in both reading modes, value operations, and where the lexer stands after
// errors, line skips and the end of the text.
#include "test_tok_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using tok_test::lex;
using tok_test::PREPARSE_MODE;
using tok_test::RUN_MODE;
using tok_test::Tok;
using tok_test::writable;

// L, N, H, V, SV, S and K build the tokens that lex() is expected to return. Tok's defaulted
// operator== compares code, value and text together, so each builder must fill the same fields as
// current_tok() and leave the others at their defaults. Line numbers and plain numbers have
// different codes, so L(10) and N(10) are not equal.
Tok L(int n) {
    return {TOKENIZER_LINENUM, n};
}
Tok N(int n) {
    return {TOKENIZER_NUMBER, n};
}
Tok H(int n) {
    return {TOKENIZER_HEXNUM, n};
}
// The value is the letter's distance from 'a', which is what tokenizer_variable_num() reports:
// V('i') holds 8. V('a') holds 0, the same as an unset value, so only the token code sets it apart
// from other tokens.
Tok V(char c) {
    return {TOKENIZER_VARIABLE, c - 'a'};
}
Tok SV(char c) {
    return {TOKENIZER_STRINGVAR, c - 'a'};
}
Tok S(std::string s) {
    return {TOKENIZER_STRING, 0, std::move(s)};
}
// For tokens that current_tok() reads no value for, such as keywords and operators. A NUMBER or
// STRING built this way would only match a value of 0 or an empty text.
Tok K(int token) {
    return {token};
}
const Tok CR{TOKENIZER_CR};
const Tok EOI{TOKENIZER_ENDOFINPUT};
const Tok ERR{TOKENIZER_ERROR};

// A keyword in token-byte form: marker, row byte, leftover letters.
std::string kw(int row, const char* rest) {
    // The marker and the row byte stand in for the keyword's first two letters, so the length is
    // unchanged: kw(1, "int") gives 0x01 0x81 'i' 'n' 't', five bytes like "print". A two-letter
    // keyword has nothing left over, hence kw(10, "") for IF. The cast makes the row byte a single
    // char that can be appended to the string.
    return std::string("\x01") + static_cast<char>(0x80 + row) + rest;
}

// The expected list has to end in EOI or ERR, because lex_buffer() stops after the first of either
// and includes it in its result. Text behind an expected ERR is therefore not checked.
struct LexCase {
    const char* name;
    std::string text;
    std::vector<Tok> tokens;
};

void expect_streams(const std::vector<LexCase>& cases, int mode) {
    // lex() copies the text into a new buffer, sets the mode and restarts the lexer, so no case
    // depends on the one before it. The trace adds the case name to a failure.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lex(c.text, mode), c.tokens);
    }
}

TEST(Lexer, PreParseModeStreams) {
    const std::vector<LexCase> cases = {
        {"line number, keyword, variable",
         "10 print i\n",
         {L(10), K(TOKENIZER_PRINT), V('i'), CR, EOI}},
        {"first number of the text is a line number", "7", {L(7), EOI}},
        {"five digits", "10 x=12345", {L(10), V('x'), K(TOKENIZER_EQ), N(12345), EOI}},
        {"six digits are an error", "10 x=123456", {L(10), V('x'), K(TOKENIZER_EQ), ERR}},
        {"six-digit line number", "123456 end", {ERR}},
        {"leading zeros count", "10 x=007", {L(10), V('x'), K(TOKENIZER_EQ), N(7), EOI}},
        {"hex", "10 x=0x1F", {L(10), V('x'), K(TOKENIZER_EQ), H(31), EOI}},
        {"hex upper prefix, mixed digits",
         "10 x=0XffFF\n",
         {L(10), V('x'), K(TOKENIZER_EQ), H(65535), CR, EOI}},
        {"hex of five digits", "10 x=0x12345", {L(10), V('x'), K(TOKENIZER_EQ), ERR}},
        {"hex ends at a non-digit",
         "10 x=0x1g",
         {L(10), V('x'), K(TOKENIZER_EQ), H(1), V('g'), EOI}},
        {"0x without a digit",
         "10 x=0xg",
         {L(10), V('x'), K(TOKENIZER_EQ), N(0), V('x'), V('g'), EOI}},
        {"hex then operator",
         "10 x=0xAb+1",
         {L(10), V('x'), K(TOKENIZER_EQ), H(171), K(TOKENIZER_PLUS), N(1), EOI}},
        {"line start is always decimal",
         "10 x=1\n0x10",
         {L(10), V('x'), K(TOKENIZER_EQ), N(1), CR, L(0), V('x'), N(10), EOI}},
        {"blanks before a line number",
         "10 x=1\n   20 end",
         {L(10), V('x'), K(TOKENIZER_EQ), N(1), CR, L(20), K(TOKENIZER_END), EOI}},
        {"variables", "10 a$=z", {L(10), SV('a'), K(TOKENIZER_EQ), V('z'), EOI}},
        {"upper-case letter", "10 A", {L(10), ERR}},
        {"ABS",
         "10 x=ABS(y)",
         {L(10), V('x'), K(TOKENIZER_EQ), K(TOKENIZER_ABS), K(TOKENIZER_LEFTPAREN), V('y'),
          K(TOKENIZER_RIGHTPAREN), EOI}},
        {"PRINT", "10 PRINT", {L(10), K(TOKENIZER_PRINT), EOI}},
        {"Print", "10 Print", {L(10), K(TOKENIZER_PRINT), EOI}},
        {"pRiNt", "10 pRiNt", {L(10), K(TOKENIZER_PRINT), EOI}},
        {"RIGHTD reads as RIGHT$",
         "10 a$=RIGHTD(b$,2)",
         {L(10), SV('a'), K(TOKENIZER_EQ), K(TOKENIZER_RIGHTSTR), K(TOKENIZER_LEFTPAREN), SV('b'),
          K(TOKENIZER_COMMA), N(2), K(TOKENIZER_RIGHTPAREN), EOI}},
        {"right$",
         "10 a$=right$(b$,2)",
         {L(10), SV('a'), K(TOKENIZER_EQ), K(TOKENIZER_RIGHTSTR), K(TOKENIZER_LEFTPAREN), SV('b'),
          K(TOKENIZER_COMMA), N(2), K(TOKENIZER_RIGHTPAREN), EOI}},
        {"no blanks needed",
         "10 fori=1to10",
         {L(10), K(TOKENIZER_FOR), V('i'), K(TOKENIZER_EQ), N(1), K(TOKENIZER_TO), N(10), EOI}},
        {"keyword right after line number", "10printi", {L(10), K(TOKENIZER_PRINT), V('i'), EOI}},
        {"keyword after a variable", "10 ito", {L(10), V('i'), K(TOKENIZER_TO), EOI}},
        {"incomplete keyword is variables",
         "10 gosu",
         {L(10), V('g'), V('o'), V('s'), V('u'), EOI}},
        {"no two-character operators",
         "10 if a<>b then 20",
         {L(10), K(TOKENIZER_IF), V('a'), K(TOKENIZER_LT), K(TOKENIZER_GT), V('b'),
          K(TOKENIZER_THEN), N(20), EOI}},
        {"single characters",
         "10 ,;+-&|^*/%()<>=",
         {L(10), K(TOKENIZER_COMMA), K(TOKENIZER_SEMICOLON), K(TOKENIZER_PLUS), K(TOKENIZER_MINUS),
          K(TOKENIZER_AND), K(TOKENIZER_OR), K(TOKENIZER_XOR), K(TOKENIZER_ASTR),
          K(TOKENIZER_SLASH), K(TOKENIZER_MOD), K(TOKENIZER_LEFTPAREN), K(TOKENIZER_RIGHTPAREN),
          K(TOKENIZER_LT), K(TOKENIZER_GT), K(TOKENIZER_EQ), EOI}},
        {"string literal",
         "10 print \"goto x\";b",
         {L(10), K(TOKENIZER_PRINT), S("goto x"), K(TOKENIZER_SEMICOLON), V('b'), EOI}},
        {"literal runs across a line feed",
         "10 print \"ab\n20 \"",
         {L(10), K(TOKENIZER_PRINT), S("ab\n20 "), EOI}},
        {"literal without closing quote",
         "10 print \"ab\n20 end",
         {L(10), K(TOKENIZER_PRINT), ERR}},
        {"tab", "10 print\ti", {L(10), K(TOKENIZER_PRINT), ERR}},
        {"carriage return", "10 end\r\n", {L(10), K(TOKENIZER_END), ERR}},
        {"blank at the start of the text", " 10 end", {ERR}},
        {"empty text", "", {EOI}},
        {"keyword in token-byte form",
         "10 " + kw(1, "int") + " i",
         {L(10), K(TOKENIZER_PRINT), V('i'), EOI}},
    };
    // The mode matters here: keywords spelled out in letters are only recognised in pre-parse
    // mode. RunModeStreams shows the same "print" read as variables.
    expect_streams(cases, PREPARSE_MODE);
}

TEST(Lexer, BytesThatStartNoToken) {
    // '$' is in the list because it only belongs to a token directly after a variable letter or
    // within a keyword, and here it follows a digit. 0x80 is a valid row byte only behind the 0x01
    // marker.
    for (const char* bad : {"$", ".", ":", "!", "#", "?", "\x80", "\xff", "\x02", "A", "Z"}) {
        for (int mode : {PREPARSE_MODE, RUN_MODE}) {
            // Going through unsigned char makes the trace show 255 for "\xff" where plain char is
            // signed, instead of -1.
            SCOPED_TRACE(testing::Message()
                         << "byte " << static_cast<int>(static_cast<unsigned char>(bad[0]))
                         << " mode " << mode);
            // The bad byte touches the digit before it, so this also checks that the number 1 is
            // still delivered whole and the error comes as a token of its own.
            EXPECT_EQ(lex(std::string("10 x=1") + bad, mode),
                      (std::vector<Tok>{L(10), V('x'), K(TOKENIZER_EQ), N(1), ERR}));
        }
    }
}

// In run mode a keyword is known by its marker and row byte alone. The leftover letters are passed
// over by length and not compared, which is why "INT" works as well as "int". Without the marker,
// lower-case letters are variables and upper-case ones are errors.
TEST(Lexer, RunModeStreams) {
    const std::vector<LexCase> cases = {
        {"keyword in token-byte form",
         "10 " + kw(1, "int") + " i\n",
         {L(10), K(TOKENIZER_PRINT), V('i'), CR, EOI}},
        {"upper-case leftover letters are skipped",
         "10 " + kw(1, "INT") + "i",
         {L(10), K(TOKENIZER_PRINT), V('i'), EOI}},
        {"lower-case keyword text is variables",
         "10 print i",
         {L(10), V('p'), V('r'), V('i'), V('n'), V('t'), V('i'), EOI}},
        {"upper-case keyword text is an error", "10 PRINT", {L(10), ERR}},
        {"numbers and hex as in pre-parse mode",
         "10 x=0x1F+007\n20 y=123456",
         {L(10), V('x'), K(TOKENIZER_EQ), H(31), K(TOKENIZER_PLUS), N(7), CR, L(20), V('y'),
          K(TOKENIZER_EQ), ERR}},
        {"string literal keeps keyword letters",
         "10 " + kw(1, "int") + " \"end\"",
         {L(10), K(TOKENIZER_PRINT), S("end"), EOI}},
        {"variable before $", "10 a$=b", {L(10), SV('a'), K(TOKENIZER_EQ), V('b'), EOI}},
    };
    expect_streams(cases, RUN_MODE);
}

// Every row in token-byte form yields its token and ends after the keyword's length; the keyword
// text yields the same token in pre-parse mode, in upper and in lower case.
TEST(Lexer, EveryKeywordRow) {
    // The bound must stop before the table's closing entry: its keyword is null, and building a
    // std::string from a null pointer is undefined.
    for (int row = 0; row < TOKENIZER_KEYWORD_ROWS; ++row) {
        const std::string word = keywords[row].keyword;
        std::string lower;
        // Adding 32 turns an ASCII capital into its small letter ('A' 65 becomes 'a' 97); other
        // characters, such as '$', are kept.
        for (char ch : word)
            lower += (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + 32) : ch;
        // The 5 behind the keyword checks where the keyword ends. If too few leftover letters were
        // passed over, they would show up as extra tokens or an error before N(5).
        const std::vector<Tok> expected = {L(1), K(keywords[row].token), N(5), EOI};
        SCOPED_TRACE(word);
        // The token-byte form has to read the same in both modes. Skipping two characters of the
        // word relies on every keyword having at least two letters.
        for (int mode : {PREPARSE_MODE, RUN_MODE})
            EXPECT_EQ(lex("1 " + kw(row, word.c_str() + 2) + " 5", mode), expected);
        EXPECT_EQ(lex("1 " + word + " 5", PREPARSE_MODE), expected);
        EXPECT_EQ(lex("1 " + lower + " 5", PREPARSE_MODE), expected);
    }
    EXPECT_EQ(keywords[TOKENIZER_KEYWORD_ROWS].keyword, nullptr);
    EXPECT_EQ(keywords[TOKENIZER_KEYWORD_ROWS].token, 0);
}

// A 0x01 the text holds of its own must not pick a row outside 0..15 nor end past the NUL.
TEST(Lexer, StrayMarkerByteIsAnError) {
    // The two RETURN cases sit on either side of the limit. The keyword is six bytes long: marker,
    // row byte and "turn" fill it exactly, while "tur" leaves only five before the NUL, so
    // accepting it would step past the end. The bad row bytes are followed by filler letters, so
    // those errors come from the row byte and not from a text that is too short.
    const std::vector<LexCase> cases = {
        {"marker before the NUL", "10 \x01", {L(10), ERR}},
        {"row byte below 0x80", "10 \x01\x05xx", {L(10), ERR}},
        {"row byte above 0x8F", "10 \x01\x90xxxx", {L(10), ERR}},
        {"row byte 0xFF", "10 \x01\xffxxxx", {L(10), ERR}},
        {"RETURN cut short by the NUL", "10 " + kw(0, "tur"), {L(10), ERR}},
        {"RETURN ending at the NUL", "10 " + kw(0, "turn"), {L(10), K(TOKENIZER_RETURN), EOI}},
        {"IF ending at the NUL", "10 " + kw(10, ""), {L(10), K(TOKENIZER_IF), EOI}},
    };
    expect_streams(cases, PREPARSE_MODE);
    expect_streams(cases, RUN_MODE);
}

// tokenizer_is_expr() sorts the current token by what it can begin: 1 for a numeric expression, 2
// for a string expression, 0 for neither. MINUS counts as numeric because of negative values, but
// a left parenthesis gives 0, so callers have to handle it themselves.
TEST(Lexer, ExpressionClasses) {
    const struct {
        const char* text;
        int token;
        int expr;
    } cases[] = {
        {"5", TOKENIZER_NUMBER, 1},     {"x", TOKENIZER_VARIABLE, 1},
        {"-", TOKENIZER_MINUS, 1},      {"0x1", TOKENIZER_HEXNUM, 1},
        {"abs", TOKENIZER_ABS, 1},      {"\"s\"", TOKENIZER_STRING, 2},
        {"a$", TOKENIZER_STRINGVAR, 2}, {"right$", TOKENIZER_RIGHTSTR, 2},
        {"(", TOKENIZER_LEFTPAREN, 0},  {"+", TOKENIZER_PLUS, 0},
        {"print", TOKENIZER_PRINT, 0},  {"#", TOKENIZER_ERROR, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The leading "10 " takes up the line number position. Without it the "5" case would be
        // read as a LINENUM instead of a NUMBER.
        auto buf = writable(std::string("10 ") + c.text);
        tokenizer_set_parser_mode(PREPARSE_MODE);
        tokenizer_init(buf.data());
        EXPECT_EQ(tokenizer_is_expr(), 0); // the line number
        tokenizer_next();
        EXPECT_EQ(tokenizer_token(), c.token);
        EXPECT_EQ(tokenizer_is_expr(), c.expr);
    }
}

// Moves to the first token of the given code; the test fails if there is none.
void advance_to(int token) {
    // The step limit is needed because ERROR and ENDOFINPUT repeat on every tokenizer_next(), so a
    // missing token would otherwise loop forever. If the token is already current, nothing moves.
    for (int i = 0; i < 100 && tokenizer_token() != token; ++i)
        tokenizer_next();
    // A failed ASSERT only returns from this helper, which is why it must return void; the calling
    // test carries on with its next line.
    ASSERT_EQ(tokenizer_token(), token);
}

TEST(Lexer, StringCopyIsBoundedAndLeavesOthersAlone) {
    auto buf = writable("10 print \"abcdefghij\";\"\";x");
    tokenizer_set_parser_mode(PREPARSE_MODE);
    tokenizer_init(buf.data());
    advance_to(TOKENIZER_STRING);

    char dest[8];
    std::memset(dest, '#', sizeof dest);
    // The limit counts characters without the NUL, so a buffer needs one byte more than the limit:
    // 3 here writes up to four bytes.
    tokenizer_string(dest, 3);
    // The explicit length 5 makes the comparison go beyond the NUL, so the '#' behind it proves
    // that nothing more was written.
    EXPECT_EQ(std::string(dest, 5), std::string("abc\0#", 5)); // 3 characters, NUL, untouched

    std::memset(dest, '#', sizeof dest);
    // A negative limit writes nothing at all, not even the NUL.
    tokenizer_string(dest, -1);
    EXPECT_EQ(dest[0], '#');

    tokenizer_next(); // ;
    std::memset(dest, '#', sizeof dest);
    tokenizer_string(dest, 3); // not a literal
    EXPECT_EQ(dest[0], '#');

    tokenizer_next(); // ""
    ASSERT_EQ(tokenizer_token(), TOKENIZER_STRING);
    // An empty literal still writes its NUL, unlike a token that is not a literal, which leaves
    // dest as it was.
    tokenizer_string(dest, 3);
    EXPECT_EQ(std::string(dest, 2), std::string("\0#", 2));
}

TEST(Lexer, ErrorIsReadAgainAtTheSamePlace) {
    auto buf = writable("10 print #1");
    tokenizer_set_parser_mode(PREPARSE_MODE);
    tokenizer_init(buf.data());
    advance_to(TOKENIZER_ERROR);
    const char* at = tokenizer_ptr();
    const char* next = tokenizer_nextptr();
    EXPECT_EQ(*at, '#');
    // "10 print" is 8 bytes long, so nextptr stays in front of the blank while ptr is on the '#'
    // at offset 9. As neither moves on an error, reading again meets the same '#'.
    EXPECT_EQ(next, buf.data() + 8); // end of "print"
    for (int i = 0; i < 3; ++i) {
        tokenizer_next();
        EXPECT_EQ(tokenizer_token(), TOKENIZER_ERROR);
        EXPECT_EQ(tokenizer_ptr(), at);
        EXPECT_EQ(tokenizer_nextptr(), next);
    }
}

TEST(Lexer, EndOfInputStays) {
    auto buf = writable("10 end");
    tokenizer_set_parser_mode(PREPARSE_MODE);
    tokenizer_init(buf.data());
    advance_to(TOKENIZER_ENDOFINPUT);
    EXPECT_EQ(tokenizer_finished(), 1);
    const char* at = tokenizer_ptr();
    tokenizer_next();
    EXPECT_EQ(tokenizer_token(), TOKENIZER_ENDOFINPUT);
    EXPECT_EQ(tokenizer_ptr(), at);
    // Offset 6 is the NUL of "10 end"; the extra read did not go beyond it.
    EXPECT_EQ(tokenizer_nextptr(), buf.data() + 6);
}

TEST(Lexer, EmptyTextIsFinishedAtInit) {
    auto buf = writable("");
    // No mode is set first, as an empty text has no keyword for the mode to matter to.
    // tokenizer_init() reads the first token itself, so the end shows without a tokenizer_next().
    tokenizer_init(buf.data());
    EXPECT_EQ(tokenizer_token(), TOKENIZER_ENDOFINPUT);
    EXPECT_EQ(tokenizer_finished(), 1);
}

// A hex constant that ends the text: once its value is read, ptr is on the NUL; the next read is
// the end of input there, so loops waiting for a line feed or the end stop, and nothing reads on.
TEST(Lexer, HexConstantAtTheEndOfTheText) {
    auto buf = writable("10 x=0x1F");
    char* nul = buf.data() + 9;
    tokenizer_set_parser_mode(RUN_MODE);
    tokenizer_init(buf.data());
    advance_to(TOKENIZER_HEXNUM);
    // 0x1F is 1*16 + 15 = 31. Reading the value has a side effect: ptr moves from the constant's
    // start at offset 5 to behind its last digit, here the NUL at offset 9.
    EXPECT_EQ(tokenizer_hexnum(), 31);
    EXPECT_EQ(tokenizer_ptr(), nul);
    EXPECT_EQ(tokenizer_token(), TOKENIZER_HEXNUM);
    // tokenizer_finished() already answers 1 although the current token is still HEXNUM, so the
    // two can disagree until the next read.
    EXPECT_EQ(tokenizer_finished(), 1);

    int steps = 0;
    // This is the shape of a loop that looks for the end of a line. The limit of 10 turns a scan
    // that does not end into a failed check instead of a hang.
    while (tokenizer_token() != TOKENIZER_CR && tokenizer_token() != TOKENIZER_ENDOFINPUT &&
           steps < 10) {
        tokenizer_next();
        ++steps;
    }
    EXPECT_EQ(steps, 1);
    EXPECT_EQ(tokenizer_token(), TOKENIZER_ENDOFINPUT);
    EXPECT_EQ(tokenizer_ptr(), nul);
    EXPECT_LE(tokenizer_nextptr(), nul);
}

TEST(Lexer, HexValueOnlyMovesOverAHexConstant) {
    auto buf = writable("10 x=0x7");
    tokenizer_set_parser_mode(RUN_MODE);
    tokenizer_init(buf.data());
    advance_to(TOKENIZER_VARIABLE);
    const char* at = tokenizer_ptr();
    // On any other token the call returns 0 and leaves ptr alone. A 0 is therefore no proof of a
    // constant 0x0; check the token first.
    EXPECT_EQ(tokenizer_hexnum(), 0);
    EXPECT_EQ(tokenizer_ptr(), at);
    advance_to(TOKENIZER_HEXNUM);
    EXPECT_EQ(tokenizer_hexnum(), 7);
    EXPECT_EQ(tokenizer_hexnum(), 0); // a second call stays on the NUL
    EXPECT_EQ(tokenizer_ptr(), buf.data() + 8);
}

TEST(Lexer, SkiplineStopsAtTheLineEnd) {
    auto buf = writable("10 print a\n20 end");
    tokenizer_set_parser_mode(PREPARSE_MODE);
    tokenizer_init(buf.data());
    tokenizer_next(); // PRINT
    tokenizer_skipline();
    EXPECT_EQ(tokenizer_token(), TOKENIZER_CR);
    // Offset 10 is the line feed itself. It stays the current token, so the following
    // tokenizer_next() starts on the new line and reads 20 as a LINENUM.
    EXPECT_EQ(tokenizer_ptr(), buf.data() + 10);
    tokenizer_skipline(); // on a line feed: stays
    EXPECT_EQ(tokenizer_token(), TOKENIZER_CR);
    EXPECT_EQ(tokenizer_ptr(), buf.data() + 10);
    tokenizer_next();
    EXPECT_EQ(tokenizer_token(), TOKENIZER_LINENUM);
    EXPECT_EQ(tokenizer_num(), 20);
    tokenizer_skipline(); // last line: the end
    EXPECT_EQ(tokenizer_token(), TOKENIZER_ENDOFINPUT);
    // The first line takes 11 bytes with its line feed and "20 end" takes 6, so offset 17 is the
    // NUL.
    EXPECT_EQ(tokenizer_ptr(), buf.data() + 17);
}

// Starting a new text whose first read fails must not keep a position in the text before it.
TEST(Lexer, InitForgetsTheEarlierText) {
    // This buffer stays alive through the loop below, so the second one cannot get the same
    // address and a position left over from here would show in the checks.
    auto first = writable("10 print a\n20 end\n30 end\n");
    tokenizer_set_parser_mode(PREPARSE_MODE);
    tokenizer_init(first.data());
    advance_to(TOKENIZER_END);

    // All three fail on their first read: a byte that starts no token, a blank at the start of the
    // text, and a marker directly before the NUL.
    for (const char* text : {"#", " x\n1", "\x01"}) {
        SCOPED_TRACE(text);
        auto second = writable(text);
        const char* lo = second.data();
        // The buffer's size includes the NUL, so hi points at the NUL, the last position the lexer
        // may stand on.
        const char* hi = second.data() + second.size() - 1;
        tokenizer_init(second.data());
        EXPECT_EQ(tokenizer_token(), TOKENIZER_ERROR);
        EXPECT_EQ(tokenizer_nextptr(), lo);
        tokenizer_skipline();
        EXPECT_GE(tokenizer_ptr(), lo);
        EXPECT_LE(tokenizer_ptr(), hi);
        // Either end is right, depending on the text: " x\n1" has a line feed to stop at, the
        // other two run to the NUL.
        EXPECT_TRUE(tokenizer_token() == TOKENIZER_CR || tokenizer_token() == TOKENIZER_ENDOFINPUT);
        EXPECT_GE(tokenizer_nextptr(), lo);
        EXPECT_LE(tokenizer_nextptr(), hi);
    }
}

TEST(Lexer, NumberValueIsAtoi) {
    auto buf = writable("10 x=99999");
    tokenizer_set_parser_mode(RUN_MODE);
    tokenizer_init(buf.data());
    EXPECT_EQ(tokenizer_num(), 10);
    advance_to(TOKENIZER_NUMBER);
    // 99999 is the largest five-digit constant and does not fit in 16 bits; tokenizer_num()
    // returns it uncut.
    EXPECT_EQ(tokenizer_num(), 99999);
    // The current token is a number, so the '9' under ptr gives 57 - 97 = -40. Callers must see a
    // variable token before they use the result as an index, as current_tok() does.
    EXPECT_EQ(tokenizer_variable_num(), '9' - 'a'); // no range check of its own
}

} // namespace
