// Decoded lines against the statement code: every program runs twice, once as mirel_run runs it
// (decoded lines where it has them) and once with the lexer's kept tokens switched off, which
// leaves every line to the statement code. After every line both must agree on everything a
// host or a test can see: COM1, the error code, the lexer's position and token, the variables
// and the stack depths.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "host_run.h"
#include "host_uart.h"
#include "mirel.h"
#include "mirel_internal.h"
#include "program_gen.h"
#include "stm32_kx_mirel.h"
#include "stm32_kx_uart.h"
#include "tokenizer.h"
#include "programs.h"
#include "text.h"

namespace reliability {
namespace {

constexpr long LINE_CAP = 20000;

// The text: basic_ram in the default language, a buffer of the console image's size in its.
char console_ram[MIREL_CONSOLE_PROGRAM_MAX + 1];
char* ram = basic_ram;

struct Snapshot {
    long ptr, nextptr;
    int token, failed, finished, gosub, fors;
    size_t com1;
    int vars[MAX_VARNUM];
    std::string texts;
    bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot() {
    Snapshot s{};
    s.ptr = tokenizer_ptr() - ram;
    s.nextptr = tokenizer_nextptr() - ram;
    s.token = tokenizer_token();
    s.failed = mirel_failed();
    s.finished = mirel_finished();
    s.gosub = mirel_gosub_depth();
    s.fors = mirel_for_depth();
    s.com1 = host_uart::captured().size();
    for (int i = 0; i < MAX_VARNUM; ++i) {
        s.vars[i] = mirel_get_int_var(i);
        s.texts += mirel_text_buffer(3 + i);
        s.texts += '|';
    }
    return s;
}

struct Run {
    std::vector<Snapshot> lines;
    std::string com1;
    int decoded = 0;
};

Run run(const std::string& text, bool decoded, bool console) {
    mirel_select_console_profile(console ? 1 : 0);
    ram = console ? console_ram : basic_ram;
    const size_t size = console ? sizeof console_ram : BASIC_RAM_SIZE;
    std::memset(ram, 0, size);
    std::memcpy(ram, text.data(), std::min(text.size(), size - 1));
    host_uart::reset();
    KX_Uart_Init();
    Run r;
    tokenizer_set_parser_mode(0);
    mirel_init(ram, 0);
    r.decoded = lines_decoded();
    if (!decoded) tokenizer_set_parser_mode(1); // kept tokens off: no decoded line runs
    r.lines.push_back(snapshot());
    if (mirel_failed() == 0) {
        for (long n = 0; n < LINE_CAP && mirel_finished() == 0; ++n) {
            mirel_run();
            r.lines.push_back(snapshot());
        }
    }
    r.com1 = host_uart::captured();
    mirel_select_console_profile(0);
    return r;
}

// Runs both ways; returns how many lines were decoded.
int expect_same(const std::string& name, const std::string& text, bool console = false) {
    const Run fast = run(text, true, console);
    const Run plain = run(text, false, console);
    EXPECT_EQ(fast.com1, plain.com1) << name << "\n" << text;
    const size_t n = std::min(fast.lines.size(), plain.lines.size());
    for (size_t i = 0; i < n; ++i) {
        if (!(fast.lines[i] == plain.lines[i])) {
            const Snapshot& a = fast.lines[i];
            const Snapshot& b = plain.lines[i];
            ADD_FAILURE() << name << ": differs after " << i << " lines: ptr " << a.ptr << "/"
                          << b.ptr << ", nextptr " << a.nextptr << "/" << b.nextptr << ", token "
                          << a.token << "/" << b.token << ", failed " << a.failed << "/" << b.failed
                          << ", gosub " << a.gosub << "/" << b.gosub << ", for " << a.fors << "/"
                          << b.fors << ", COM1 " << a.com1 << "/" << b.com1 << "\n"
                          << text;
            return fast.decoded;
        }
    }
    EXPECT_EQ(fast.lines.size(), plain.lines.size()) << name << "\n" << text;
    return fast.decoded;
}

using test_support::read_file;

// The forms whose decoded run is easiest to get wrong: what the statement code does after an
// error inside a line, at an ELSE, at the text's edges and at the stacks' limits.
const char* const CASES[] = {
    // an error in a text comparison: the statement after THEN does not run
    "10 a$ = \"0123456789012345678901234567890123456789012345678901234567890123456789\"\n"
    "20 if a$ + a$ = \"x\" then print \"no\" else print \"no\"\n30 print \"after\"\n",
    "10 if right$(\"ab\", 0) = \"\" then print \"t\" else print \"e\"\n20 print \"z\"\n",
    // errors that leave the line going on
    "10 a$ = \"0123456789012345678901234567890123456789012345678901234567890123456789\"\n"
    "20 print a$ + a$; right$(\"xyz\", 2); \"q\"\n",
    "10 a$ = \"01234567890123456789012345678901234567890123456789012345678901234567890123456\"\n"
    "20 b$ = a$ + a$ + \"1234567\"\n30 print b$\n",
    // END and RETURN before an ELSE, after THEN and after ELSE
    "10 if 1 then end else print \"x\"\n20 print \"y\"\n",
    "10 if 0 then print \"x\" else end\n20 print \"y\"\n",
    "10 if 1 then return else print \"x\"\n20 print \"y\"\n",
    "10 return\n20 print \"y\"\n",
    // PRINT forms: adjacent items, commas, a PRINT stopped by ELSE
    "10 x = 5\n20 print 1 2 x; -x, \"a\" x\n30 print\n40 print ,\n50 print ;\n",
    "10 if 1 then print \"a\"; else print \"b\"\n20 if 0 then print \"a\" else print \"b\";\n"
    "30 print (1) + 2; abs(-3)\n",
    // an IF after THEN, ended on a next line that starts with ELSE (found by the fuzzer)
    "10 if 1 then if 1 then print 1 else print 2\n else print 3\n20 print 4\n"
    "30 if 1 then x = 1\nelse print 5\n40 print 6\n",
    // nested IFs and chained comparisons
    "10 a = 1\n20 b = 0\n30 if a then if b then print \"1\" else print \"2\"\n"
    "40 if b then if a then print \"3\" else print \"4\"\n50 if 1 < 2 < 3 then print \"5\"\n"
    "60 if \"a\" < \"b\" = \"c\" then print \"6\"\n70 if \"b\" > \"a\" = \"b\" then print \"7\"\n",
    // integer edges and folded constants
    "10 a = -2147483647 - 1\n20 print a / -1; \" \"; a % -1; \" \"; 7 / 0; \" \"; 7 % 0\n"
    "30 b = 99999 * 99999 * 99999 + 99999 * 3\n40 print b; \" \"; -b; abs(a)\n",
    // stack limits: the 11th GOSUB, the 5th FOR
    "10 gosub 20\n20 gosub 10\n",
    "10 for a = 1 to 2\n20 for b = 1 to 2\n30 for c = 1 to 2\n40 for d = 1 to 2\n"
    "50 for e = 1 to 2\n60 print \"x\"\n",
    // FOR counting down, a NEXT for another variable, a NEXT with no FOR
    "10 for i = 5 to 1\n20 print i;\n30 next i\n40 next j\n50 for k = 1 to 9 step -2\n"
    "60 print k;\n70 next k\n80 print \"end\"\n",
    // a FOR and a GOSUB whose next line is a comment, and the end of the text after them
    "10 gosub 100\n20 rem back\n30 for i = 1 to 2\n40 rem body\n50 next i\n60 end\n"
    "100 print \"sub\"\n110 return\n",
    "10 for i = 1 to 3\n",
    "10 gosub 20\n20 return\n",
    // blanks before line numbers and before the NUL, a last line without its line feed
    "10 x = 1\n   20 print x\n30 goto 20   \n",
    "10 print \"a\"\n20 print \"b\"",
    "10 x = 1\n20 print x\n   ",
    // a literal that spans a line feed, and a jump into it
    "10 print \"a\n20 b\"\n30 goto 20\n",
    // a jump to a line with a comment, a jump to the last line
    "10 goto 30\n20 print \"no\"\n30 rem here\n40 print \"yes\"\n",
    "10 goto 20\n20 print \"last\"",
    // texts at the length limit, RIGHT$ nested and compared on both sides
    "10 a$ = \"abc\"\n20 b$ = right$(right$(a$ + \"def\" + a$, 7) + right$(a$, 2), 4)\n"
    "30 if right$(a$ + b$, 3) = right$(b$ + a$ + b$, 3) then print \"eq\"\n"
    "40 if right$(a$ + b$, 3) < right$(b$ + a$, 5) then print \"lt\"\n50 print b$; a$\n",
};

TEST(DecodedLines, EdgeCasesAgreeWithTheStatementCode) {
    for (const char* text : CASES)
        expect_same("case", text);
}

TEST(DecodedLines, RepositoryProgramsAgreeAndBenchLinesAreDecoded) {
    for (const auto& path : test_support::repository_programs()) {
        if (std::filesystem::file_size(path) > 1023) continue;
        const std::string text = read_file(path);
        const int decoded = expect_same(path.string(), text);
        if (!test_support::in_dir(path, "bench/programs")) continue;
        // Every line but the comments: nothing in the bench set needs the statement code.
        int lines = 0;
        for (size_t pos = 0; pos < text.size(); pos = text.find('\n', pos) + 1) {
            if (text.compare(text.find(' ', pos) + 1, 4, "rem ") != 0) ++lines;
            if (text.find('\n', pos) == std::string::npos) break;
        }
        EXPECT_EQ(decoded, lines) << path;
    }
}

TEST(DecodedLines, GeneratedProgramsAgree) {
    long decoded = 0;
    for (uint64_t seed = 1; seed <= 1000; ++seed)
        decoded += expect_same("seed " + std::to_string(seed), generate_program(seed));
    EXPECT_GT(decoded, 1000 * 5) << "the generated programs hardly reach decoded lines";
}

} // namespace
} // namespace reliability
