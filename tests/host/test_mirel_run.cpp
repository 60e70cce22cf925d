// Run cycle, error recording, mirel_init modes and the variable store.
#include "test_mirel_helpers.h"

namespace {

using mirel_test::run;
using mirel_test::str_var;
using mirel_test::var;

// Code 0 stands for a program that ended without an error.
struct ErrorCase {
    const char* program;
    int error;
};

// In the last row each literal fits by itself, but 70 + 16 = 86 characters exceed the 84 a text
// can hold, so the joining reports the overflow.
const ErrorCase error_cases[] = {
    {"", 0},
    {"10 end\n20 print 1\n", 0},
    {"10 print #\n", MIREL_PREPARSE_ERR},
    {"10 print 1\r\n", MIREL_PREPARSE_ERR},
    {"print 1\n", MIREL_UNEXPECTED_TOKEN},
    {"10 rem all Sorts of #text\n", 0},
    {"10 rem last line", MIREL_UNEXPECTED_TOKEN},
    {"10 a = 1", MIREL_UNEXPECTED_TOKEN}, // LET expects its line end
    {"10 then\n", MIREL_INVALID_KEYWORD},
    {"10 else\n", MIREL_INVALID_KEYWORD},
    {"10 to\n", MIREL_INVALID_KEYWORD},
    {"10 step\n", MIREL_INVALID_KEYWORD},
    {"10 + 1\n", MIREL_INVALID_KEYWORD},
    {"10 5\n", MIREL_INVALID_KEYWORD},
    {"10\n", MIREL_INVALID_KEYWORD},
    {"10 a$ = right$(\"x\", 0)\n", MIREL_INVALID_DATA},
    {"10 a$ = \""
     "0123456789012345678901234567890123456789012345678901234567890123456789"
     "\" + \"0123456789012345\"\n",
     MIREL_OVERFLOW},
};

// An error also counts as finished, so mirel_finished() must be 1 in every row; callers need
// mirel_failed() to tell the two endings apart.
TEST(MirelRun, ErrorCodes) {
    for (const ErrorCase& c : error_cases) {
        auto r = run(c.program);
        EXPECT_EQ(r.error, c.error) << c.program;
        EXPECT_FALSE(r.capped) << c.program;
        EXPECT_EQ(mirel_finished(), 1) << c.program;
    }
}

// The texts are static writable arrays, because mirel_init rewrites them in place and the
// interpreter goes on pointing into them. The finished flag is already set after the step that ran
// the last line, with no extra step needed to notice the end.
TEST(MirelRun, FinishedStates) {
    static char empty[] = "";
    mirel_init(empty, 0);
    EXPECT_EQ(mirel_failed(), 0);
    EXPECT_EQ(mirel_finished(), 1);

    static char bad[] = "10 print #\n";
    mirel_init(bad, 0);
    EXPECT_EQ(mirel_failed(), MIREL_PREPARSE_ERR);
    EXPECT_EQ(mirel_finished(), 1);

    static char two[] = "10 print 1\n20 print 2\n";
    host_uart::reset();
    KX_Uart_Init();
    mirel_init(two, 0);
    // No line has run yet, which is reported as -1.
    EXPECT_EQ(mirel_current_line(), -1);
    EXPECT_EQ(mirel_finished(), 0);
    mirel_run();
    EXPECT_EQ(host_uart::captured(), "1\r\n"); // one line per call
    EXPECT_EQ(mirel_current_line(), 10);
    EXPECT_EQ(mirel_finished(), 0);
    mirel_run();
    EXPECT_EQ(mirel_current_line(), 20);
    EXPECT_EQ(mirel_finished(), 1);
    EXPECT_EQ(mirel_failed(), 0);
}

// After END the lexer still stands on END's line end: a further line step records an error.
TEST(MirelRun, RunAfterEndRecordsUnexpectedToken) {
    auto r = run("10 end\n20 print 1\n");
    EXPECT_EQ(r.error, 0);
    mirel_run();
    EXPECT_EQ(mirel_failed(), MIREL_UNEXPECTED_TOKEN);
    EXPECT_EQ(host_uart::captured(), "");
}

TEST(MirelRun, NothingRunsAfterAnError) {
    auto r = run("10 a = 1\n20 return\n30 a = 2\n40 print a\n");
    EXPECT_EQ(r.error, MIREL_UNEXPECTED_TOKEN);
    EXPECT_EQ(mirel_current_line(), 20);
    for (int i = 0; i < 3; ++i)
        mirel_run();
    EXPECT_EQ(var('a'), 1);
    EXPECT_EQ(host_uart::captured(), "");
    EXPECT_EQ(mirel_failed(), MIREL_UNEXPECTED_TOKEN);
}

TEST(MirelRun, LaterErrorOverwritesEarlierOne) {
    // The LET records a missing "=", then the store with a bad RIGHT$ count records 4.
    auto r = run("10 a$ right$(\"x\", 0)\n");
    EXPECT_EQ(r.error, MIREL_INVALID_DATA);
}

// run() itself starts in mode 0, then the second text is loaded in mode 1 and must still see both
// variables.
TEST(MirelRun, InitModeZeroClearsVariablesModeOneKeepsThem) {
    run("10 a = 5\n20 z$ = \"kept\"\n");
    static char again[] = "10 end\n";
    mirel_init(again, 1);
    EXPECT_EQ(var('a'), 5);
    EXPECT_EQ(str_var('z'), "kept");
    EXPECT_EQ(mirel_failed(), 0);

    static char bad[] = "10 goto 99\n";
    mirel_init(bad, 0); // variables are cleared even when the pre-parse fails
    EXPECT_EQ(mirel_failed(), MIREL_PREPARSE_ERR);
    EXPECT_EQ(var('a'), 0);
    for (char c = 'a'; c <= 'z'; ++c)
        EXPECT_EQ(str_var(c), "") << c;

    run("10 gosub 20\n20 for i = 1 to 2\n30 end\n");
    EXPECT_EQ(mirel_gosub_depth(), 1);
    EXPECT_EQ(mirel_for_depth(), 1);
    static char fresh[] = "10 end\n";
    mirel_init(fresh, 1);
    EXPECT_EQ(mirel_gosub_depth(), 0);
    EXPECT_EQ(mirel_for_depth(), 0);
}

// Index 25, the letter z, is the last valid one.
TEST(MirelRun, VariableStoreChecksItsIndex) {
    static char prog[] = "10 end\n";
    mirel_init(prog, 0);
    mirel_set_int_var(25, 7);
    EXPECT_EQ(mirel_get_int_var(25), 7);
    EXPECT_EQ(mirel_failed(), 0);

    // The smallest int is written as a subtraction because 2147483648 does not fit an int literal.
    // The two extremes would expose a range check that overflows.
    struct {
        int index;
    } bad[] = {{26}, {-1}, {-2147483647 - 1}, {2147483647}};
    for (auto b : bad) {
        // Mode 1 clears the error before each call, so every access has to report its own, yet
        // keeps the variables, so a stray write would still show in the checks after the loop.
        mirel_init(prog, 1);
        EXPECT_EQ(mirel_get_int_var(b.index), 0) << b.index;
        EXPECT_EQ(mirel_failed(), MIREL_INVALID_DATA) << b.index;

        mirel_init(prog, 1);
        mirel_set_int_var(b.index, 1);
        EXPECT_EQ(mirel_failed(), MIREL_INVALID_DATA) << b.index;

        mirel_init(prog, 1);
        mirel_set_str_var(b.index, "x");
        EXPECT_EQ(mirel_failed(), MIREL_INVALID_DATA) << b.index;

        mirel_init(prog, 1);
        mirel_set_str_var(0, "left");
        mirel_get_str_var(0); // `string` now holds "left"
        // A bad index must give the empty text and not "left", which the previous read put into
        // the shared buffer.
        EXPECT_STREQ(mirel_get_str_var(b.index), "") << b.index;
        EXPECT_EQ(mirel_failed(), MIREL_INVALID_DATA) << b.index;
    }
    mirel_init(prog, 1);
    EXPECT_EQ(mirel_get_int_var(25), 7); // no bad store reached a real variable
    // The last index is left out because it holds the 7 stored at the start.
    for (int i = 0; i < MAX_VARNUM - 1; ++i)
        EXPECT_EQ(mirel_get_int_var(i), 0) << i;
    // Three other buffers come before the string variables, so 3 + MAX_VARNUM is the first index
    // past the end.
    EXPECT_EQ(mirel_text_buffer(-1), nullptr);
    EXPECT_EQ(mirel_text_buffer(3 + MAX_VARNUM), nullptr);
}

// Callers outside the interpreter may pass any text: the store keeps 84 characters and the NUL.
TEST(MirelRun, StringStoreBoundsLongTexts) {
    // Cutting a text here is silent, whereas joining two texts to more than 84 characters in a
    // program gives MIREL_OVERFLOW.
    static char prog[] = "10 end\n";
    mirel_init(prog, 0);
    const std::string long_text(300, 'L');
    mirel_set_str_var(0, long_text.c_str());  // a$, with b$ right behind it
    mirel_set_str_var(25, long_text.c_str()); // z$, the last one
    EXPECT_EQ(str_var('a'), std::string(84, 'L'));
    EXPECT_EQ(str_var('b'), "");
    EXPECT_EQ(str_var('z'), std::string(84, 'L'));
    EXPECT_EQ(mirel_failed(), 0);
    EXPECT_EQ(std::string(mirel_get_str_var(25)), std::string(84, 'L'));

    // Exactly 84 characters are kept whole.
    mirel_set_str_var(1, std::string(84, 'x').c_str());
    EXPECT_EQ(str_var('b'), std::string(84, 'x'));
}

} // namespace
