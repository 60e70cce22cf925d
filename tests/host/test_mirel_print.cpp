// PRINT: the exact bytes COM1 carries.
#include "test_mirel_helpers.h"

namespace {

using mirel_test::run;

struct PrintCase {
    const char* program;
    const char* bytes;
    int error;
};

const PrintCase print_cases[] = {
    {"10 print \"a\"\n", "a\r\n", 0},
    {"10 print 1;2\n", "12\r\n", 0},
    {"10 print 1,2\n", "1 \r\n2\r\n", 0},
    {"10 print\n", "\r\n", 0},
    {"10 print 1;\n", "1", 0},
    {"10 print 1,\n", "1 \r\n", 0},
    {"10 print ;\n", "", 0},
    {"10 print ,\n", " \r\n", 0},
    {"10 print -5\n", "-5\r\n", 0},
    {"10 print 1 2\n", "12\r\n", 0},
    {"10 print \"x\" \"y\"\n", "xy\r\n", 0},
    {"10 print (1+2)*3\n", "9\r\n", 0},
    {"10 print 0x1F\n", "31\r\n", 0},
    {"10 print abs(-7)\n", "7\r\n", 0},
    {"10 a$ = \"end\"\n20 print a$\n", "end\r\n", 0},
    {"10 a$ = \"end\"\n20 print a$ + \"!\"\n", "end!\r\n", 0},
    {"10 print right$(\"subroutine\", 7)\n", "routine\r\n", 0},
    {"10 print \"a\" + \"b\"\n", "a\r\n", MIREL_UNEXPECTED_TOKEN},
    {"10 print 1 < 2\n", "1\r\n", MIREL_UNEXPECTED_TOKEN},
    {"10 print \"\"\n", "\r\n", 0},
    {"10 print \"a\";\n20 print \"b\"\n", "ab\r\n", 0},
    {"10 a = 0x8000 * 0x8000 * 2\n20 print a\n", "-2147483648\r\n", 0},
    {"10 print 2147483647 + 1\n", "", MIREL_PREPARSE_ERR}, // six digits
    {"10 print 32767 * 65536 + 65535\n", "2147483647\r\n", 0},
    // The last line without its line feed still prints and ends cleanly.
    {"10 print 7", "7\r\n", 0},
    {"10 print \"a\";", "a", 0},
    {"10 print 0x1F", "31\r\n", 0},
    {"10 print 1 + 0x2", "3\r\n", 0},
    // An error in an item still prints the value the evaluator returned.
    {"10 print 1 + (2\n", "3\r\n", MIREL_UNEXPECTED_TOKEN},
    {"10 print right$(\"ab\", 0)\n", "\r\n", MIREL_INVALID_DATA},
};

TEST(MirelPrint, BytesOnCom1) {
    for (const PrintCase& c : print_cases) {
        auto r = run(c.program);
        EXPECT_EQ(r.com1, c.bytes) << c.program;
        EXPECT_EQ(r.error, c.error) << c.program;
        EXPECT_FALSE(r.capped) << c.program;
    }
}

TEST(MirelPrint, LongLiteralIsCutTo84Characters) {
    const std::string s90 = std::string(84, 'm') + "123456";
    auto r = run("10 print \"" + s90 + "\"\n");
    EXPECT_EQ(r.com1, std::string(84, 'm') + "\r\n");
    EXPECT_EQ(r.error, 0);
}

// A literal the lexer cannot copy (its closing quote gone once the pre-parse had passed, as in
// a buffer changed under the interpreter) must not print or store the text left over from an
// earlier literal: it reads as the empty text.
TEST(MirelPrint, UnclosedLiteralNeverReusesStaleText) {
    struct Case {
        const char* program; // its last quote is removed after mirel_init
        const char* com1;
        int error;
        const char* b; // b$ at the end
    };
    const Case cases[] = {
        // The last line, without its line feed, runs through the statement code: the earlier
        // literal of the same line is what the text buffer still holds.
        {"10 print \"zz\";\"abc\"", "zz\r\n", 0, ""},
        {"10 b$ = \"zz\" + \"abc\"", "", MIREL_UNEXPECTED_TOKEN, "zz"},
        {"10 print \"zz\"\n20 print \"abc\"", "zz\r\n\r\n", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        std::memset(mirel_test::program_text, 0, sizeof mirel_test::program_text);
        std::strcpy(mirel_test::program_text, c.program);
        host_uart::reset();
        KX_Uart_Init();
        mirel_init(mirel_test::program_text, 0);
        ASSERT_EQ(mirel_failed(), 0) << "the closed literal passes the pre-parse";
        *std::strrchr(mirel_test::program_text, '"') = '\0';
        for (int lines = 0; !mirel_finished() && lines < 10; ++lines)
            mirel_run();
        EXPECT_EQ(host_uart::captured(), c.com1);
        EXPECT_EQ(mirel_failed(), c.error);
        EXPECT_EQ(mirel_test::str_var('b'), c.b);
    }
}

} // namespace
