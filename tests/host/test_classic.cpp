// The console language (mirel/classic/) in the PC's core: what a program prints, how it ends and
// what its error says, feature by feature. The board gives the same bytes (the board-versus-PC
// comparisons); here the readings of the language are held.
#include <gtest/gtest.h>

#include <string>

#include "host_uart.h"
#include "mirel.h"
#include "mirel_load.h"
#include "stm32_kx_uart.h"

namespace {

char buffer[MIREL_CONSOLE_PROGRAM_MAX + 1];

// COM1's bytes (CR LF as LF); after an error, "error N: " and the cause the explanation gives.
std::string run(const std::string& text) {
    mirel_select_console_profile(1);
    host_uart::reset();
    KX_Uart_Init();
    std::string out;
    if (mirel_load(buffer, sizeof buffer, text.data(), text.size()) != MIREL_LOAD_OK) {
        out = "refused";
    } else {
        mirel_run_lines(100000, nullptr, nullptr);
        for (char c : host_uart::captured())
            if (c != '\r') out += c;
        if (const int code = mirel_failed()) {
            static char why[MIREL_EXPLAIN_MAX];
            std::string e = mirel_error_explain(text.data(), text.size(), "\n", why, sizeof why);
            // The cause is the explanation's third line (after the line and its caret).
            std::size_t at = 0;
            for (int n = 0; n < 2 && at != std::string::npos; ++n)
                at = e.find('\n', at) + 1;
            std::string cause = at != 0 && at < e.size() ? e.substr(at + 2) : "";
            if (!cause.empty() && cause.back() == '\n') cause.pop_back();
            out += "error " + std::to_string(code) + ": " + cause;
        }
    }
    mirel_select_console_profile(0);
    return out;
}

struct lang_case {
    const char* program;
    const char* want;
};

void expect_all(const lang_case* cases, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        EXPECT_EQ(run(cases[i].program), cases[i].want) << cases[i].program;
}

TEST(Classic, NumbersPrintAsThatFamilyDoes) {
    const lang_case cases[] = {
        {"10 print 1/3; \" \"; 2/3; \" \"; 10/4; \" \"; 6/3\n", ".3333333 .6666667 2.5 2\n"},
        {"10 print 1e6; \" \"; 1e7; \" \"; 123456789; \" \"; 1234567.8\n",
         "1000000 1E+07 123456789 1234568\n"},
        {"10 print .001; \" \"; 1.5e-5; \" \"; -0.25; \" \"; 1/3*1e-20\n",
         ".001 .000015 -.25 3.333333E-21\n"},
        {"10 print 2147483647 + 1; \" \"; -2147483647 - 2; \" \"; 65536 * 65536\n",
         "2.147484E+09 -2.147484E+09 4.294967E+09\n"},
        {"10 print 0x1F; \" \"; str$(42); \" \"; val(\" -12.5E1X\"); \" \"; val(\"x\")\n",
         "31 42 -125 0\n"},
        {"10 print 3.4e38 * 10\n", "error 5: a number too large: past 3.402823E+38"},
        {"10 print 1e39\n", "error 5: a number too large: past 3.402823E+38"},
    };
    expect_all(cases, std::size(cases));
}

TEST(Classic, OperatorsAndTheirLevels) {
    const lang_case cases[] = {
        {"10 print 5 mod 3; -5 mod 3; 7 \\ -2; 7 % 4\n", "2-2-33\n"},
        {"10 print -2^2; \" \"; 2^-1; \" \"; 2^10; \" \"; 2^0.5\n", "-4 .5 1024 1.414214\n"},
        {"10 print 1=1; 1<>1; \"a\"<\"b\"; not -1; 6 and 3; 6 or 1; not 0\n", "-10-1027-1\n"},
        {"10 print 1 + 2 * 3 ^ 2; \" \"; (1 + 2) * 3; \" \"; 2 + 3 > 4 and 1\n", "19 9 1\n"},
        {"10 print 1 / 0\n", "error 12: division by zero"},
        {"10 print 5 mod 0\n", "error 12: division by zero"},
        {"10 print 1e10 and 1\n",
         "error 4: a number out of range: an integer of 32 bits is wanted"},
        {"10 print (-8) ^ (1 / 3)\n",
         "error 4: a number out of range: ^ takes no fraction in the power of a negative number"},
    };
    expect_all(cases, std::size(cases));
}

TEST(Classic, ForCountsAsThatFamilyDoes) {
    const lang_case cases[] = {
        {"10 for i = 1 to 3 : print i; : next : print \" \"; i\n", "123 4\n"},
        // Start past the end: no turn, the variable keeps its start, the NEXT is passed.
        {"10 for i = 3 to 1 : print \"x\" : next i : print i\n", "3\n"},
        {"10 for x = 1 to 2 step .5 : print x; \" \"; : next x\n", "1 1.5 2 "},
        {"10 for j = 5 to 1 step -2 : print j; : next : print\n", "531\n"},
        {"10 for i = 1 to 2 : for j = 1 to 2 : print i; j; \" \"; : next j, i\n", "11 12 21 22 "},
        // A FOR of a looping variable starts it afresh: the stack does not fill.
        {"10 for i = 1 to 2\n20 n = n + 1 : if n < 50 then 10\n30 print n\n", "50\n"},
        {"10 next\n", "error 2: NEXT without FOR"},
    };
    expect_all(cases, std::size(cases));
}

TEST(Classic, ArraysTheirBoundsAndTheirErrors) {
    const lang_case cases[] = {
        {"10 a(3) = 5 : print a(3); a(10)\n", "50\n"},
        {"10 a(3) = 5 : print a(11)\n", "error 4: A(11) is outside A(0 to 10)"},
        {"10 dim m(2, 3) : m(2, 3) = 7 : print m(2, 3) : print m(3, 0)\n",
         "7\nerror 4: M(3, 0) is outside M(0 to 2, 0 to 3)"},
        {"10 dim n$(2) : n$(2) = \"x\" : print n$(2); n$(0); \"|\"\n", "x|\n"},
        {"10 dim a(5) : dim a(6)\n",
         "error 4: DIM A: the array exists already (DIM comes before its first use, once)"},
        {"10 dim a(-1)\n", "error 4: DIM A: a bound of -1; bounds run from 0 up"},
        {"10 dim a(3) : print a(1, 1)\n", "error 4: A has 1 dimension"},
        {"10 dim t(20000)\n",
         "error 6: out of memory: DIM T(20000) needs 160,008 bytes, 65,280 free"},
    };
    expect_all(cases, std::size(cases));
}

TEST(Classic, TextsAndTheirFunctions) {
    const lang_case cases[] = {
        {"10 a$ = \"HELLO WORLD\"\n20 print left$(a$, 5); \"|\"; right$(a$, 0); \"|\"; "
         "mid$(a$, 7); \"|\"; mid$(a$, 30); \"|\"; instr(a$, \"O\"); instr(6, a$, \"O\")\n",
         "HELLO||WORLD||58\n"},
        {"10 print asc(\"A\"); chr$(66); len(\"\"); \"a\" + \"b\"\n", "65B0ab\n"},
        {"10 a$ = \"x\"\n20 for i = 1 to 8 : a$ = a$ + a$ : next\n",
         "error 5: a text longer than 255 characters"},
        {"10 print chr$(0)\n", "error 4: a number out of range: CHR$ takes a code of 1 to 255"},
        {"10 print mid$(\"abc\", 0)\n",
         "error 4: a number out of range: MID$ takes a start of 1 or more"},
        {"10 print asc(\"\")\n",
         "error 4: a number out of range: ASC takes a text of 1 byte or more"},
        {"10 a = \"x\"\n", "error 2: a text where a number is wanted"},
        {"10 print len(5)\n", "error 2: a number where a text is wanted"},
    };
    expect_all(cases, std::size(cases));
}

// Texts churned in an array until the arena's free part runs out many times: the compaction
// keeps every live text whole, and what it frees is room for an array afterwards.
TEST(Classic, TextsSurviveTheArenasCompaction) {
    const std::string got = run(
        "10 dim a$(50)\n20 for k = 1 to 400\n"
        "30 for i = 0 to 50 : a$(i) = left$(a$(i) + chr$(65 + (i + k) mod 26), 200) : next i\n"
        "40 next k\n50 for i = 0 to 50 step 25 : print len(a$(i)); mid$(a$(i), 190, 5) : next i\n"
        "60 dim b(6000) : print \"room\"\n");
    // Each text ends with the letters of its last 200 turns: k = 201..400, from 65 + (i + k).
    EXPECT_EQ(got, "200IJKLM\n200HIJKL\n200GHIJK\nroom\n");
}

TEST(Classic, DataOnDefFnAndStop) {
    const lang_case cases[] = {
        {"10 read a, b$, c : print a; b$; c\n20 data 1.5, \"x, y\", -2\n", "1.5x, y-2\n"},
        {"10 read a : restore 40 : read b : print a; b\n30 data 1\n40 data 2\n", "12\n"},
        {"10 read a, b\n20 data 1\n", "error 13: READ past the last DATA item"},
        {"10 read a\n20 data abc\n", "error 4: the DATA item 'abc' is no number"},
        {"10 on 0 goto 30 : print \"fell\"\n20 on 2 gosub 40, 50 : print \"back\" : end\n"
         "30 print \"no\"\n40 print \"no\"\n50 print \"fifty\" : return\n",
         "fell\nfifty\nback\n"},
        {"10 def fna(x) = x * 2 + y\n20 x = 5 : y = 1\n30 print fna(3); x\n", "75\n"},
        {"10 print fnb(1)\n", "error 2: FNB has no DEF FNB"},
        {"10 print \"a\"; : stop : print \"b\"\n", "a\nbreak in line 10\n"},
        {"10 gosub 30\n20 end\n30 return : print \"x\"\n", ""},
        {"10 return\n", "error 2: RETURN with no GOSUB to return to"},
    };
    expect_all(cases, std::size(cases));
}

TEST(Classic, NamesAndLinesAsTyped) {
    const lang_case cases[] = {
        // Keywords first, names of any length and case, all their letters counting.
        {"10 FORI=1TO3:PRINTI;:NEXT\n", "123"},
        {"10 sc = 1 : scr = 2 : Sc2$ = \"t\" : print SC; scr; sc2$\n", "12t\n"},
        {"10 ? \"short\" ' a comment\n", "short\n"},
        // A statement that does not read runs no part of itself; the lines before it ran.
        {"10 print \"a\"\n20 print 1 +\n", "a\nerror 2: "},
        {"10 print 1 #\n", "error 2: "},
        {"10 prnt a\n", "error 2: 'prnt' is no statement"},
        {"10 then\n", "error 3: 'then' is no statement"},
        {"10 print 1\r\n20 print\t2\r\n", "1\n2\n"},
        {"10 print 7", "7\n"}, // the last line without its line feed
    };
    expect_all(cases, std::size(cases));
}

TEST(Classic, NestingIsBoundedAtItsDepth) {
    std::string deep = "10 a = ";
    for (int i = 0; i < 200; ++i)
        deep += "(";
    deep += "1";
    for (int i = 0; i < 200; ++i)
        deep += ")";
    EXPECT_EQ(run(deep + "\n"), "error 5: expression nested more than 128 deep");
    std::string fits = "10 print ";
    for (int i = 0; i < 120; ++i)
        fits += "abs(";
    fits += "-1";
    for (int i = 0; i < 120; ++i)
        fits += ")";
    EXPECT_EQ(run(fits + "\n"), "1\n");
}

} // namespace
