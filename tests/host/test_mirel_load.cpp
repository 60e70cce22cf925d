// The load/run/explain interface: the board's load rules, the refusal record and its sentence,
// the run loop and how a run ended.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host_uart.h"
#include "mirel_io.h"
#include "mirel_load.h"
#include "stm32_kx_uart.h"

namespace {

// The interpreter keeps pointing into the buffer after a load, so it lives here.
char buffer[2048];

// Resets the captured output and the UART first, so each load starts with an empty COM1. The text
// goes over as pointer and size, which lets a NUL inside it reach the loader. The capacity may not
// exceed the 2048 bytes of buffer.
int load(const std::string& text, std::size_t capacity = 1024) {
    host_uart::reset();
    KX_Uart_Init();
    return mirel_load(buffer, capacity, text.data(), text.size());
}

// The 'z' fill makes an untouched byte visible. The text is 11 bytes long, so 11 to 63 must have
// been cleared and 64 must still hold its 'z'.
TEST(MirelLoad, ClearsTheWholeBufferAndCopiesTheText) {
    std::memset(buffer, 'z', sizeof buffer);
    ASSERT_EQ(load("10 print 1\n", 64), MIREL_LOAD_OK);
    // Only the line number is compared, because the pre-parse inside the load rewrites the keyword
    // print in place.
    EXPECT_EQ(std::string(buffer, 3), "10 ");
    for (int i = 11; i < 64; ++i)
        ASSERT_EQ(buffer[i], 0) << i;
    EXPECT_EQ(buffer[64], 'z'); // nothing past the capacity
    mirel_refusal why;
    mirel_explain(&why);
    EXPECT_EQ(why.kind, MIREL_REFUSED_NONE);
    EXPECT_EQ(mirel_index_fault(), nullptr);
}

// Too long for the board, or for the caller's buffer: refused before the buffer is touched.
TEST(MirelLoad, SizeLimits) {
    // A text fits when its length is below the capacity, since the closing NUL takes one byte: 9
    // in 10 loads, 10 in 10 does not. Apart from that, 1023 is the longest text accepted here,
    // even with 2048 bytes of room.
    struct size_case {
        std::size_t length;
        std::size_t capacity;
        int result;
    };
    const size_case cases[] = {
        {1023, 1024, MIREL_LOAD_OK},
        {1024, 1024, MIREL_LOAD_TOO_LONG},
        {1024, 2048, MIREL_LOAD_TOO_LONG}, // the board's limit, whatever the buffer
        {9, 10, MIREL_LOAD_OK},
        {10, 10, MIREL_LOAD_TOO_LONG},
        {0, 1, MIREL_LOAD_OK},
        {0, 0, MIREL_LOAD_TOO_LONG},
    };
    for (const size_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " in " + std::to_string(c.capacity));
        std::memset(buffer, 'z', sizeof buffer);
        // The frame "10 rem " plus the line feed is 8 bytes, so length 9 gets a single x. Length 0
        // needs its own branch because 0 - 8 would wrap around in size_t; a new row with a length
        // from 1 to 7 would hit the same wrap.
        const std::string text =
            c.length == 0 ? "" : "10 rem " + std::string(c.length - 8, 'x') + "\n";
        ASSERT_EQ(text.size(), c.length);
        EXPECT_EQ(load(text, c.capacity), c.result);
        mirel_refusal why;
        mirel_explain(&why);
        if (c.result == MIREL_LOAD_OK) {
            EXPECT_EQ(why.kind, MIREL_REFUSED_NONE);
            continue;
        }
        // The first byte must still be 'z' after a refusal. For length 0 in capacity 0 this also
        // shows that not even the closing NUL was written.
        EXPECT_EQ(buffer[0], 'z');
        EXPECT_EQ(why.kind, MIREL_REFUSED_TOO_LONG);
        EXPECT_EQ(why.length, c.length);
        char text_out[200];
        // Only the part with the length is searched for, so the rest of the sentence may change
        // without breaking this test.
        EXPECT_NE(std::string(mirel_refusal_text(&why, text_out, sizeof text_out))
                      .find("program is " + std::to_string(c.length) + " bytes"),
                  std::string::npos);
    }
}

// One refused text with the record and sentence it must give. pass is 0 when the text is refused
// before the pre-parse, else the number of the failing pass. text_line counts every line of the
// text from 1, while line is the BASIC number, or -1 when none has been seen. after_line is 1 when
// the faulty line has no number itself and line names the last one before it.
struct refusal_case {
    const char* name;
    std::string text;
    int result;
    int kind;
    int pass;
    std::size_t offset; // npos: not checked
    int text_line;
    int line;
    int after_line;
    std::vector<int> missing;
    std::vector<int> duplicated;
    std::string sentence;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// refusal_case. Without it a failure would print the raw bytes of the struct.
void PrintTo(const refusal_case& c, std::ostream* os) {
    *os << c.name;
}

// Every row becomes a test of its own, so a failed ASSERT_EQ ends that row and the others still
// run.
class Refusal : public ::testing::TestWithParam<refusal_case> {};

TEST_P(Refusal, RecordAndSentence) {
    const refusal_case& c = GetParam();
    ASSERT_EQ(load(c.text), c.result);
    mirel_refusal why;
    mirel_explain(&why);
    EXPECT_EQ(why.kind, c.kind);
    EXPECT_EQ(why.pass, c.pass);
    if (c.offset != std::string::npos) {
        EXPECT_EQ(why.offset, c.offset);
    }
    // Missing or doubled jump lines belong to the text as a whole and not to one place, so the
    // zeros in those rows are fillers and are not compared.
    if (c.kind != MIREL_REFUSED_JUMP_LINES) {
        EXPECT_EQ(why.text_line, c.text_line);
        EXPECT_EQ(why.line, c.line);
        EXPECT_EQ(why.after_line, c.after_line);
    }
    // The record holds plain arrays with a count; the vectors take just the filled part. Order
    // matters: goto 99 before gosub 77 must give 99, 77.
    EXPECT_EQ(std::vector<int>(why.missing, why.missing + why.missing_count), c.missing);
    EXPECT_EQ(std::vector<int>(why.duplicated, why.duplicated + why.duplicated_count),
              c.duplicated);
    char out[512];
    EXPECT_EQ(std::string(mirel_refusal_text(&why, out, sizeof out)), c.sentence);
}

constexpr auto any = std::string::npos;

// Rows with a NUL give std::string an explicit length, because the constructor from a bare literal
// would stop at that byte. Offsets count from 0 over the whole text: in Tab, 11 bytes of the first
// line plus the 8 of "20 a = 3" make 19.
const refusal_case refusal_cases[] = {
    {"NulAfterALine",
     std::string("10 print 1\n\0 20 print 2\n", 23),
     MIREL_LOAD_NUL,
     MIREL_REFUSED_NUL,
     0,
     11,
     2,
     10,
     1,
     {},
     {},
     "NUL byte at offset 11, in text line 2 (after BASIC line 10); the board would take it as "
     "the end of the program"},
    {"NulFirst",
     std::string("\0", 1),
     MIREL_LOAD_NUL,
     MIREL_REFUSED_NUL,
     0,
     0,
     1,
     -1,
     0,
     {},
     {},
     "NUL byte at offset 0, in text line 1; the board would take it as the end of the program"},
    {"Tab",
     "10 print 1\n20 a = 3\t\n",
     MIREL_LOAD_PREPARSE,
     MIREL_REFUSED_BYTE,
     1,
     19,
     2,
     20,
     0,
     {},
     {},
     "first pass failed: a tab (only blanks may stand between tokens) in text line 2 (BASIC "
     "line 20)"},
    {"UnclosedQuote",
     "10 print 1\n20 print \"abc\n30 end\n",
     MIREL_LOAD_PREPARSE,
     MIREL_REFUSED_QUOTE,
     1,
     20,
     2,
     20,
     0,
     {},
     {},
     "first pass failed: the closing quote is missing; the literal starts in text line 2 "
     "(BASIC line 20)"},
    {"ByteInAnUnnumberedLine",
     "10 print 1\n\n  x = 1 ~\n",
     MIREL_LOAD_PREPARSE,
     MIREL_REFUSED_BYTE,
     1,
     20,
     3,
     10,
     1,
     {},
     {},
     "first pass failed: '~', which starts no token in text line 3 (after BASIC line 10)"},
    {"ByteBeforeAnyLineNumber",
     "\x7f",
     MIREL_LOAD_PREPARSE,
     MIREL_REFUSED_BYTE,
     1,
     0,
     1,
     -1,
     0,
     {},
     {},
     "first pass failed: byte 0x7F, which starts no token in text line 1"},
    {"MissingTargets",
     "10 print 1\n20 goto 99\n30 gosub 77\n40 goto 10\n",
     MIREL_LOAD_PREPARSE,
     MIREL_REFUSED_JUMP_LINES,
     3,
     any,
     0,
     0,
     0,
     {99, 77},
     {},
     "third pass failed: jump to a line that does not exist: 99, 77"},
    {"DuplicatedTarget",
     "10 goto 50\n50 print 1\n50 print 2\n",
     MIREL_LOAD_PREPARSE,
     MIREL_REFUSED_JUMP_LINES,
     3,
     any,
     0,
     0,
     0,
     {},
     {50},
     "third pass failed: line number a jump needs occurs more than once: 50"},
    {"MissingAndDuplicated",
     "10 goto 50\n20 goto 60\n50 end\n50 end\n",
     MIREL_LOAD_PREPARSE,
     MIREL_REFUSED_JUMP_LINES,
     3,
     any,
     0,
     0,
     0,
     {60},
     {50},
     "third pass failed: jump to a line that does not exist: 60; line number a jump needs "
     "occurs more than once: 50"},
};

// The row's name becomes part of the test name, so it must be unique and hold no blanks or
// punctuation.
INSTANTIATE_TEST_SUITE_P(MirelLoad, Refusal, ::testing::ValuesIn(refusal_cases),
                         [](const auto& p) { return std::string(p.param.name); });

// A size of 12 leaves 11 characters and the NUL, which is exactly "third pass " with its blank.
// The 'z' fill beforehand means the NUL has to come from the call. With size 0 the buffer pointer
// still comes back.
TEST(MirelLoad, SentenceIsCutToTheGivenSize) {
    ASSERT_EQ(load("10 goto 99\n"), MIREL_LOAD_PREPARSE);
    mirel_refusal why;
    mirel_explain(&why);
    char out[12];
    std::memset(out, 'z', sizeof out);
    EXPECT_EQ(std::string(mirel_refusal_text(&why, out, sizeof out)), "third pass ");
    EXPECT_EQ(mirel_refusal_text(&why, out, 0), out); // nothing written
}

// Both languages' explanations cut alike: the text that fits, its NUL, not a byte more.
TEST(MirelLoad, ExplanationIsCutToTheGivenSize) {
    struct cut_case {
        const char* text;
        int console;
    };
    const cut_case cases[] = {
        {"10 a = \"x\"\n", 0},   // a text where a number is wanted
        {"10 print 1 / 0\n", 1}, // division by zero
    };
    for (const cut_case& c : cases) {
        SCOPED_TRACE(c.text);
        mirel_select_console_profile(c.console);
        const std::string text = c.text;
        ASSERT_EQ(load(text), MIREL_LOAD_OK);
        mirel_run_lines(100, nullptr, nullptr);
        ASSERT_GT(mirel_failed(), 0);
        char whole[MIREL_EXPLAIN_MAX];
        const std::string full =
            mirel_error_explain(text.data(), text.size(), "\n", whole, sizeof whole);
        ASSERT_NE(full.find("  ^\n"), std::string::npos) << full;
        for (std::size_t size :
             {std::size_t{0}, std::size_t{1}, std::size_t{9}, full.size(), full.size() + 1}) {
            SCOPED_TRACE(size);
            char out[MIREL_EXPLAIN_MAX + 1];
            std::memset(out, 'z', sizeof out);
            EXPECT_EQ(mirel_error_explain(text.data(), text.size(), "\n", out, size), out);
            if (size > 0) {
                EXPECT_EQ(std::string(out), full.substr(0, size - 1));
            }
            for (std::size_t i = size; i < sizeof out; ++i)
                ASSERT_EQ(out[i], 'z') << i;
        }
        mirel_select_console_profile(0);
    }
}

// max_lines 0 means no cap. lines counts steps, including the one that fails, and code 2 is the
// number of MIREL_UNEXPECTED_TOKEN.
struct outcome_case {
    const char* name;
    std::string text;
    std::uint64_t max_lines;
    std::uint64_t lines;
    int state;
    int code;
    int line;
    int after_line;
};

TEST(MirelRunLines, OutcomeNamesTheLine) {
    const outcome_case cases[] = {
        {"ends", "10 print 1\n20 end\n30 print 2\n", 0, 2, MIREL_ENDED, 0, 20, 0},
        {"end of text", "10 print 1\n", 0, 1, MIREL_ENDED, 0, 10, 0},
        {"empty program still runs a step", "", 0, 1, MIREL_ENDED, 0, -1, 0},
        {"line count", "10 goto 10\n", 5, 5, MIREL_RUNNING, 0, 10, 0},
        {"error in a numbered line", "10 print 1\n20 return\n", 0, 2, MIREL_ERROR, 2, 20, 0},
        {"rest of the same line", "10 print \"a\" + \"b\"\n", 0, 2, MIREL_ERROR, 2, 10, 0},
        {"empty line after 10", "10 print 1\n\n20 print 2\n", 0, 2, MIREL_ERROR, 2, 10, 1},
        {"unnumbered line after 10", "10 goto x\nprint 1\n", 0, 2, MIREL_ERROR, 2, 10, 1},
        {"no line number at all", "print 1\n", 0, 1, MIREL_ERROR, 2, -1, 0},
    };
    for (const outcome_case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(load(c.text), MIREL_LOAD_OK);
        EXPECT_EQ(mirel_run_lines(c.max_lines, nullptr, nullptr), c.lines);
        const mirel_run_state s = mirel_outcome();
        EXPECT_EQ(s.state, c.state);
        EXPECT_EQ(s.code, c.code);
        EXPECT_EQ(s.line, c.line);
        EXPECT_EQ(s.after_line, c.after_line);
    }
}

TEST(MirelRunLines, EachLineHookSeesEveryLineAndCanStop) {
    ASSERT_EQ(load("10 print 1\n20 goto 10\n"), MIREL_LOAD_OK);
    struct counter {
        int lines = 0;
        std::vector<int> seen;
    } c;
    // The lambda captures nothing, so it converts to a plain function pointer; its state travels
    // through the context pointer.
    auto hook = [](void* context) {
        auto* k = static_cast<counter*>(context);
        k->seen.push_back(mirel_current_line());
        return ++k->lines == 3 ? 1 : 0;
    };
    EXPECT_EQ(mirel_run_lines(0, hook, &c), 3u);
    EXPECT_EQ(c.seen, (std::vector<int>{10, 20, 10}));
    EXPECT_EQ(mirel_outcome().state, MIREL_RUNNING);
    EXPECT_EQ(host_uart::captured(), "1\r\n1\r\n");
}

TEST(MirelErrorName, EveryCode) {
    const std::pair<int, const char*> names[] = {
        {MIREL_PREPARSE_ERR, "pre-parse error"},
        {MIREL_UNEXPECTED_TOKEN, "unexpected token"},
        {MIREL_INVALID_KEYWORD, "invalid keyword"},
        {MIREL_INVALID_DATA, "invalid data"},
        {MIREL_OVERFLOW, "overflow"},
        {MIREL_OUT_OF_MEMORY, "out of memory"},
        {MIREL_NO_SUCH_PIN, "no such pin"},
        {MIREL_PIN_RESERVED, "pin reserved"},
        {MIREL_PIN_INPUT_ONLY, "pin is input only"},
        {MIREL_BAD_TIME, "time out of range"},
        {MIREL_END_OF_INPUT, "end of input"},
        {MIREL_DIVISION_BY_ZERO, "division by zero"},
        {MIREL_OUT_OF_DATA, "out of DATA"},
        {MIREL_IO_NOT_ANALOG, "pin has no analog input"},
        {MIREL_IO_NOT_SET_ANALOG, "pin not set up with AIN"},
        {MIREL_IO_NOT_PWM, "pin has no PWM"},
        {MIREL_IO_BAD_FREQUENCY, "frequency out of range"},
        {MIREL_IO_BAD_DUTY, "duty out of range"},
        {MIREL_IO_TIMER_SHARED, "timer runs at another frequency"},
        {MIREL_IO_LINE_TAKEN, "interrupt line taken"},
        {MIREL_IO_BAD_TICK, "tick out of range"},
        {MIREL_IO_NO_INTERRUPT, "IRETURN without interrupt"},
        {MIREL_IO_BAD_LINE, "no such line"},
        {0, "unknown error"},
        {MIREL_IO_BAD_LINE + 1, "unknown error"},
        {-1, "unknown error"},
    };
    for (const auto& [code, name] : names)
        EXPECT_STREQ(mirel_error_name(code), name) << code;
}

} // namespace
