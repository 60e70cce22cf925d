// Integer and string expressions, as the values a LET stores.
#include "test_mirel_helpers.h"

namespace {

using mirel_test::run;
using mirel_test::str_var;
using mirel_test::var;

// Both fields are checked for every row, since a recorded error does not keep LET from storing:
// "--3" leaves -3 in `b` along with MIREL_UNEXPECTED_TOKEN.
struct IntCase {
    const char* expression;
    int value;
    int error;
};

// `a` holds -2147483648 before the expression is stored in `b`.
const IntCase int_cases[] = {
    {"2 + 3 * 4", 14, 0},
    {"(2 + 3) * 4", 20, 0},
    {"10 - 4 - 3", 3, 0},
    {"1 + 2 & 6", 2, 0},
    {"6 & 3 + 1", 3, 0},
    {"5 ^ 1", 4, 0},
    {"4 | 1", 5, 0},
    {"7 / 2", 3, 0},
    {"-7 / 2", -3, 0},
    {"-7 % 2", -1, 0},
    {"7 % -2", 1, 0},
    {"5 / 0", 0, 0},
    {"5 % 0", 5, 0},
    {"-5 % 0", -5, 0},
    {"2 * -3", -6, 0},
    {"- (2 + 3)", -5, 0},
    {"--3", -3, MIREL_UNEXPECTED_TOKEN}, // the second minus is no operand: 0 - 3
    {"99999 * 99999", 1409865409, 0},
    {"32767 * 65536 + 65535 + 1", -2147483647 - 1, 0},
    {"a - 1", 2147483647, 0},
    {"a", -2147483647 - 1, 0},
    {"a / -1", -2147483647 - 1, 0},
    {"a % -1", 0, 0},
    {"a / 0", 0, 0},
    {"a % 0", -2147483647 - 1, 0},
    {"a / 2", -1073741824, 0},
    {"a % 3", -2, 0},
    {"-a", -2147483647 - 1, 0},
    {"abs(a)", -2147483647 - 1, 0},
    {"a * -1", -2147483647 - 1, 0},
    {"0x1F + 1", 32, 0},
    {"0XffFF", 65535, 0},
    {"abs(-5)", 5, 0},
    {"abs(5)", 5, 0},
    {"abs 5", 5, MIREL_UNEXPECTED_TOKEN},
    {"(1 < 2)", 1, MIREL_UNEXPECTED_TOKEN},
    {"(1 + 2", 3, MIREL_UNEXPECTED_TOKEN},
    {"3 > 2", 3, MIREL_UNEXPECTED_TOKEN}, // LET takes a sum; the comparison is left over
};

// Products wrap to 32 bits: 99999 * 99999 is 9999800001, less twice 4294967296 gives 1409865409.
// Division by 0 gives 0, and the remainder by 0 gives the left operand. `+` and `&` share one
// level and go left to right, so 6 & 3 + 1 is (6 & 3) + 1 = 3, where C would give 4.
TEST(MirelExpr, IntegerValuesWrapAndDivideWithoutTraps) {
    for (const IntCase& c : int_cases) {
        // 0x8000 * 0x8000 is 1073741824; doubling it wraps to the smallest int, the operand that
        // would overflow a plain C++ division by -1.
        std::string prog = "10 a = 0x8000 * 0x8000 * 2\n20 b = " + std::string(c.expression) + "\n";
        auto r = run(prog);
        EXPECT_EQ(var('b'), c.value) << c.expression;
        EXPECT_EQ(r.error, c.error) << c.expression;
    }
}

// `taken` is seen only through what THEN prints, so a refused condition is listed as false with
// its error.
struct CondCase {
    const char* condition;
    bool taken;
    int error;
};

// Integer comparisons chain through their results: 3 > 2 gives 1, and 1 > 1 is false. Texts do
// not: each later text is compared with the first one, so "b" < "a" = "b" ends on "b" = "b", and
// one comparison that holds decides the whole.
const CondCase conditions[] = {
    {"3 > 2 > 1", false, 0},
    {"1 < 2 = 1", true, 0},
    {"5", true, 0},
    {"0", false, 0},
    {"-1 < 0", true, 0}, // signed comparison
    {"0x8000 * 0x8000 * 2 < 0", true, 0},
    {"a <= b", false, MIREL_UNEXPECTED_TOKEN},
    {"\"abc\" < \"abd\"", true, 0},
    {"\"ab\" < \"abc\"", true, 0},
    {"\"abc\" > \"ab\"", true, 0},
    {"\"abc\" = \"abc\"", true, 0},
    {"\"abc\" = \"abd\"", false, 0},
    {"\"b\" < \"a\" = \"b\"", true, 0}, // the second comparison holds
    {"\"a\" < \"b\" = \"x\"", true, 0}, // a failed later comparison never resets
    {"\"a\" > \"b\"", false, 0},
    {"a$", false, 0},
    {"\"\xe9\" > \"z\"", true, 0}, // bytes compare unsigned
};

TEST(MirelExpr, ConditionsOfIntegersAndTexts) {
    for (const CondCase& c : conditions) {
        auto r = run("10 if " + std::string(c.condition) + " then print \"y\"\n");
        EXPECT_EQ(r.com1, c.taken ? "y\r\n" : "") << c.condition;
        EXPECT_EQ(r.error, c.error) << c.condition;
    }
}

struct StrCase {
    const char* expression;
    const char* value;
    int error;
};

// RIGHT$ takes full expressions: the nested case cuts "abcdef" to "cdef", appends "x" and keeps
// "fx". A count beyond the length returns the whole text, while 0 or less is an error.
const StrCase str_cases[] = {
    {"\"sub\" + \"routine\"", "subroutine", 0},
    {"right$(\"subroutine\", 3)", "ine", 0},
    {"right$(\"end\", 3)", "end", 0},
    {"right$(\"end\", 9)", "end", 0},
    {"right$(\"\", 3)", "", 0},
    {"right$(\"end\", 0)", "", MIREL_INVALID_DATA},
    {"right$(\"end\", -1)", "", MIREL_INVALID_DATA},
    {"right$(\"ab\" + \"cd\", 1 + 2)", "bcd", 0},
    {"right$(right$(\"abcdef\", 4) + \"x\", 2)", "fx", 0},
    // A failed RIGHT$ yields the empty text, not what a nested RIGHT$ left in its buffer.
    {"right$(right$(\"abc\", 2), 0)", "", MIREL_INVALID_DATA},
    {"\"<\" + right$(\"abc\", 1) + \">\"", "<c>", 0},
    {"c$ + \"!\"", "end!", 0},
    {"\"x\" + 5", "x", MIREL_UNEXPECTED_TOKEN}, // no string part: the empty text is appended
    {"5", "", MIREL_UNEXPECTED_TOKEN},
};

TEST(MirelExpr, StringValues) {
    for (const StrCase& c : str_cases) {
        auto r = run("10 c$ = \"end\"\n20 a$ = " + std::string(c.expression) + "\n");
        EXPECT_EQ(str_var('a'), c.value) << c.expression;
        EXPECT_EQ(r.error, c.error) << c.expression;
    }
}

TEST(MirelExpr, TextsNeverExceed84Characters) {
    const std::string s60(60, 'q');
    const std::string s42(42, 'w');
    // The tail differs from the filler, so a literal kept past 84 characters would show up as "!!"
    // in `y$`.
    const std::string s90 = std::string(84, 'k') + "tail!!";

    // 60 + 60 is over 84, so the second operand is dropped whole rather than cut to fit.
    auto r = run("10 a$ = \"" + s60 + "\"\n20 b$ = a$ + a$\n");
    EXPECT_EQ(str_var('b'), s60);
    EXPECT_EQ(r.error, MIREL_OVERFLOW);

    // The overflow does not end the expression: "x" still fits after the dropped operand, giving
    // 61 characters.
    r = run("10 a$ = \"" + s60 + "\"\n20 b$ = a$ + a$ + \"x\"\n");
    EXPECT_EQ(str_var('b'), s60 + "x");
    EXPECT_EQ(r.error, MIREL_OVERFLOW);

    // Exactly 84 characters is still within the limit.
    r = run("10 a$ = \"" + s42 + "\"\n20 b$ = a$ + a$\n");
    EXPECT_EQ(str_var('b'), s42 + s42);
    EXPECT_EQ(r.error, 0);

    // An overlong literal is cut without an error, unlike an overlong sum.
    r = run("10 z$ = \"" + s90 + "\"\n20 y$ = right$(\"" + s90 + "\", 2)\n");
    EXPECT_EQ(str_var('z'), std::string(84, 'k'));
    EXPECT_EQ(str_var('y'), "kk"); // RIGHT$ sees the literal as cut to 84 characters
    EXPECT_EQ(r.error, 0);
}

} // namespace
