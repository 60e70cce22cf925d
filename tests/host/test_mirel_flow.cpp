// LET, IF/THEN/ELSE, GOTO, GOSUB/RETURN, FOR/NEXT: what runs, what COM1 carries, what is recorded.
#include "test_mirel_helpers.h"

namespace {

using mirel_test::run;
using mirel_test::str_var;
using mirel_test::var;

TEST(MirelFlow, LetStoresWithAndWithoutKeyword) {
    auto r = run("10 a = 5\n20 let b = 5\n30 a$ = \"x\"\n40 let b$ = \"y\"\n50 lEt c = a + b\n");
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(var('a'), 5);
    EXPECT_EQ(var('b'), 5);
    EXPECT_EQ(var('c'), 10);
    EXPECT_EQ(str_var('a'), "x");
    EXPECT_EQ(str_var('b'), "y");

    r = run("10 a 5\n20 b = 1\n"); // missing "=": the value is still stored, the run ends
    EXPECT_EQ(r.error, MIREL_UNEXPECTED_TOKEN);
    EXPECT_EQ(var('a'), 5);
    EXPECT_EQ(var('b'), 0);

    r = run("10 let 5 = 1\n");
    EXPECT_EQ(r.error, MIREL_UNEXPECTED_TOKEN);
}

struct IfCase {
    const char* line;
    const char* bytes;
    int error;
};

const IfCase if_cases[] = {
    {"if 1 then print \"a\" else print \"b\"", "a\r\n", 0},
    {"if 0 then print \"a\" else print \"b\"", "b\r\n", 0},
    {"if 1 then print \"a\"; else print \"b\"", "a", 0},
    {"if 1 then if 1 then print 1 else print 2", "1\r\n", 0},
    {"if 1 then if 0 then print 1 else print 2", "2\r\n", 0},
    {"if 0 then if 1 then print 1 else print 2", "2\r\n", 0},
    {"if 0 then else print 2", "", 0},
    {"if 0 then print 1", "", 0},
    {"if 1 print 1", "1\r\n", 0},
    {"if 0 print 1 else print 2", "2\r\n", 0},
    {"if 1 then a = 7 else a = 8", "", 0},
    {"if (1 + 1) = 2 then print 1", "1\r\n", 0},
    {"if (a > 1) then print 1", "", MIREL_UNEXPECTED_TOKEN},
    {"if then print 1", "", MIREL_UNEXPECTED_TOKEN},
    {"if 1 then then", "", MIREL_INVALID_KEYWORD},
    {"if 1 then print 1 else print 2 else print 3", "1\r\n", 0},
};

TEST(MirelFlow, IfThenElse) {
    for (const IfCase& c : if_cases) {
        auto r = run("10 " + std::string(c.line) + "\n20 print \"z\"\n");
        std::string expected = c.bytes;
        if (c.error == 0) expected += "z\r\n"; // the run goes on at the next line
        EXPECT_EQ(r.com1, expected) << c.line;
        EXPECT_EQ(r.error, c.error) << c.line;
    }
    run("10 if 1 then a = 7 else a = 8\n");
    EXPECT_EQ(var('a'), 7);
    run("10 if 0 then a = 7 else a = 8\n");
    EXPECT_EQ(var('a'), 8);
    auto r = run("10 a$ = \"x\"\n20 if a$ = \"x\" then print \"same\"\n");
    EXPECT_EQ(r.com1, "same\r\n");
}

// A comment in a part that a scan passes over may hold bytes the lexer cannot read (in run mode
// every upper-case letter is one). The scan skips the rest of that line instead of spinning, so a
// GOSUB or FOR that goes on after it still finds the next line.
TEST(MirelFlow, ScansPassCommentsTheLexerCannotRead) {
    struct {
        const char* program;
        const char* bytes;
        int error;
    } cases[] = {
        {"10 if 0 then rem Hello\n20 print 1\n", "1\r\n", 0},
        {"10 if 0 then rem Hi else print 2\n20 print 1\n", "1\r\n", 0},
        {"10 if 1 then print 1 else rem Hi\n20 print 2\n", "1\r\n2\r\n", 0},
        {"10 if 1 then gosub 100 else rem Hi\n20 print 2\n30 end\n100 return\n", "2\r\n", 0},
        {"10 if 1 then for i = 1 to 2 else rem Hi\n20 print i\n30 next i\n", "1\r\n2\r\n", 0},
        {"10 if 0 then rem Hi", "", 0},
        // Lower-case comments read as variables and are passed over.
        {"10 if 0 then rem hello\n20 print 1\n", "1\r\n", 0},
        {"10 if 1 then print 1 else rem hi\n20 print 2\n", "1\r\n2\r\n", 0},
        // The end of the text ends every scan.
        {"10 if 0 then print 1", "", 0},
        {"10 if 0x0", "", 0},
        {"10 if 1 then print 1 else print 2", "1\r\n", 0},
    };
    for (const auto& c : cases) {
        auto r = run(c.program, 1000);
        EXPECT_FALSE(r.capped) << c.program;
        EXPECT_EQ(r.com1, c.bytes) << c.program;
        EXPECT_EQ(r.error, c.error) << c.program;
    }
}

TEST(MirelFlow, GotoAndMissingTargets) {
    auto r = run("10 goto 30\n20 print 2\n30 print 3\n");
    EXPECT_EQ(r.com1, "3\r\n");
    EXPECT_EQ(r.error, 0);

    r = run("10 goto 30\n20 print 2\n"); // refused before the program starts
    EXPECT_EQ(r.com1, "");
    EXPECT_EQ(r.error, MIREL_PREPARSE_ERR);

    r = run("10 goto x\n20 print 2\n"); // target 0: no such line, the run just ends
    EXPECT_EQ(r.com1, "");
    EXPECT_EQ(r.error, 0);

    r = run("10 a = 30\n20 goto a\n0 print 0\n30 print 3\n"); // `goto a` also reads 0
    EXPECT_EQ(r.com1, "0\r\n3\r\n");

    r = run("10 goto 0x1E\n20 print 2\n30 print 3\n"); // reads the 0 of the prefix
    EXPECT_EQ(r.com1, "");
    EXPECT_EQ(r.error, 0);
}

TEST(MirelFlow, GosubReturnsToTheNextLine) {
    auto r = run("10 gosub 100\n20 print 2\n30 end\n100 print 1\n110 return\n");
    EXPECT_EQ(r.com1, "1\r\n2\r\n");
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(mirel_gosub_depth(), 0);

    r = run("10 if 1 then gosub 100 else print 2\n20 print 3\n30 end\n100 print 1\n110 return\n");
    EXPECT_EQ(r.com1, "1\r\n3\r\n");
    EXPECT_EQ(r.error, 0);

    // On the last line the return point is line 0, which does not exist: the run just ends.
    r = run("10 goto 30\n20 return\n30 gosub 20\n");
    EXPECT_EQ(r.error, 0);
    EXPECT_FALSE(r.capped);

    r = run("10 return\n");
    EXPECT_EQ(r.error, MIREL_UNEXPECTED_TOKEN);

    r = run("10 gosub x\n20 end\n");
    EXPECT_EQ(r.error, MIREL_UNEXPECTED_TOKEN);
}

TEST(MirelFlow, GosubStackHoldsTenLevels) {
    // Line 5 and nine recursive calls make ten levels; a limit of 11 needs an eleventh.
    const char* tmpl = "5 gosub 10\n6 end\n10 a = a + 1\n20 if a < %d then gosub 10\n"
                       "30 print a;\n40 return\n";
    char prog[128];
    std::snprintf(prog, sizeof prog, tmpl, 10);
    auto r = run(prog);
    EXPECT_EQ(r.error, 0);
    std::string tens;
    for (int i = 0; i < 10; ++i)
        tens += "10";
    EXPECT_EQ(r.com1, tens);

    std::snprintf(prog, sizeof prog, tmpl, 11);
    r = run(prog);
    EXPECT_EQ(r.error, MIREL_OVERFLOW);
    EXPECT_EQ(var('a'), 10);
    EXPECT_EQ(mirel_gosub_depth(), MAX_GOSUB_STACK_DEPTH);
    EXPECT_EQ(r.com1, "");
}

struct LoopCase {
    const char* for_line;
    const char* seen;
    int after;
};

const LoopCase loops[] = {
    {"for i = 1 to 10", "1 2 3 4 5 6 7 8 9 10 ", 10},
    {"for i = 1 to 9 step 3", "1 4 7 ", 10},
    {"for i = 1 to 10 step 3", "1 4 7 10 ", 10},
    {"for i = 10 to 1", "10 9 8 7 6 5 4 3 2 1 ", 1},
    {"for i = 10 to 1 step -2", "10 9 8 7 6 5 4 3 2 1 ", 1},
    {"for i = 5 to 5", "5 ", 5},
    {"for i = 5 to 1 step 3", "5 2 ", -1},
    {"for i = 1 to 3 step 0", "1 2 3 ", 3},
    {"for i = -2 to 0x1", "-2 -1 0 1 ", 1},
    // Ends exactly on the largest value.
    {"for i = 32767 * 65536 + 65534 to 32767 * 65536 + 65535", "2147483646 2147483647 ",
     2147483647},
};

TEST(MirelFlow, LoopCounts) {
    for (const LoopCase& c : loops) {
        auto r = run("10 " + std::string(c.for_line) + "\n20 print i; \" \";\n30 next i\n");
        EXPECT_EQ(r.com1, c.seen) << c.for_line;
        EXPECT_EQ(r.error, 0) << c.for_line;
        EXPECT_EQ(var('i'), c.after) << c.for_line;
        EXPECT_EQ(mirel_for_depth(), 0) << c.for_line;
    }
}

// Stepping past the largest value wraps to a negative one, which NEXT finds not past the end.
TEST(MirelFlow, LoopPastTheLargestValueWrapsAndGoesOn) {
    auto r = run("10 for i = 32767 * 65536 + 65530 to 32767 * 65536 + 65535 step 2\n"
                 "20 print i; \" \";\n30 next i\n",
                 11);
    EXPECT_TRUE(r.capped);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.com1, "2147483642 2147483644 2147483646 -2147483648 -2147483646 ");
}

TEST(MirelFlow, ForStackHoldsFourLoops) {
    const char* four = "10 for a = 1 to 2\n20 for b = 1 to 2\n30 for c = 1 to 2\n"
                       "40 for d = 1 to 2\n50 n = n + 1\n60 next d\n70 next c\n80 next b\n"
                       "90 next a\n100 print n\n";
    auto r = run(four);
    EXPECT_EQ(r.com1, "16\r\n");
    EXPECT_EQ(r.error, 0);

    r = run("5 for e = 1 to 2\n" + std::string(four));
    EXPECT_EQ(r.error, MIREL_OVERFLOW);
    EXPECT_EQ(var('d'), 1); // the start value is stored, no frame pushed
    EXPECT_EQ(mirel_for_depth(), MAX_FOR_STACK_DEPTH);

    r = run("10 for i = 1 to 3\n20 goto 10\n"); // leaving a loop by GOTO keeps its frame
    EXPECT_EQ(r.error, MIREL_OVERFLOW);
    EXPECT_EQ(mirel_for_depth(), MAX_FOR_STACK_DEPTH);
}

TEST(MirelFlow, NextOfAnotherVariableFallsThrough) {
    auto r = run("10 for i = 1 to 3\n20 for j = 1 to 2\n30 next i\n40 print i; j\n");
    EXPECT_EQ(r.com1, "11\r\n");
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(mirel_for_depth(), 2);

    r = run("10 next i\n20 print 1\n");
    EXPECT_EQ(r.com1, "1\r\n");
    EXPECT_EQ(r.error, 0);
}

TEST(MirelFlow, LoopBodyMayTurnTheLoopAround) {
    auto r = run("10 for i = 1 to 3\n20 print i;\n30 if i = 2 then i = 9\n40 next i\n");
    EXPECT_EQ(r.com1, "12876543");
    EXPECT_EQ(var('i'), 3);
}

TEST(MirelFlow, DemoProgramRunsToItsEnd) {
    auto r = run("10 gosub 100\n20 for i = 1 to 10\n30 print i\n40 next i\n50 print \"end\"\n"
                 "60 end\n100 print \"subroutine\"\n110 return\n");
    EXPECT_EQ(r.com1, "subroutine\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10\r\nend\r\n");
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(var('i'), 10);
    EXPECT_EQ(mirel_gosub_depth(), 0);
    EXPECT_EQ(mirel_for_depth(), 0);
}

} // namespace
