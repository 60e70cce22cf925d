// The two languages of the PC's core: the default one keeps the stored-program image's limits,
// the console one has the console image's (mirel_profile.h), and the switch changes nothing else.
#include <gtest/gtest.h>

#include <string>

#include "host_uart.h"
#include "mirel.h"
#include "mirel_load.h"
#include "mirel_profile.h"
#include "stm32_kx_uart.h"

namespace {

char buffer[MIREL_CONSOLE_PROGRAM_MAX + 1];

// Selects a language for one test and goes back to the default after it.
struct language {
    explicit language(bool console) {
        mirel_select_console_profile(console ? 1 : 0);
    }
    ~language() {
        mirel_select_console_profile(0);
    }
};

struct outcome {
    int load;
    int error;
    std::string com1;
    int gosub;
    int fors;
};

outcome run(const std::string& text, bool console) {
    language l(console);
    host_uart::reset();
    KX_Uart_Init();
    outcome o{mirel_load(buffer, sizeof buffer, text.data(), text.size()), 0, "", 0, 0};
    if (o.load == MIREL_LOAD_OK) {
        mirel_run_lines(1000000, nullptr, nullptr);
        o.error = mirel_failed();
    }
    o.com1 = host_uart::captured();
    o.gosub = mirel_gosub_depth();
    o.fors = mirel_for_depth();
    return o;
}

// FOR loops of n variables, each inside the one before.
std::string nested_fors(int n) {
    std::string t;
    for (int i = 1; i <= n; ++i)
        t += std::to_string(i) + " for v" + std::to_string(i) + " = 1 to 2\n";
    return t;
}

// Lines "1 goto 2", "2 goto 3", ... ending in a PRINT: every line a jump target.
std::string goto_chain(int lines) {
    std::string t;
    for (int i = 1; i <= lines; ++i)
        t += std::to_string(i) + " goto " + std::to_string(i + 1) + "\n";
    t += std::to_string(lines + 1) + " print \"end\"\n";
    return t;
}

} // namespace

TEST(Profile, NestingLimitsAndTheirErrorPerLanguage) {
    struct nesting_case {
        std::string program;
        bool console;
        int gosub;
        int fors;
    };
    const nesting_case cases[] = {
        {"10 gosub 10\n", false, MAX_GOSUB_STACK_DEPTH, 0},
        {"10 gosub 10\n", true, MIREL_CONSOLE_GOSUB_DEPTH, 0},
        {"10 for i = 1 to 2\n20 goto 10\n", false, 0, MAX_FOR_STACK_DEPTH},
        // The console language starts a loop of the same variable afresh, as its family does:
        // the loops that fill its stack are of different variables.
        {nested_fors(MIREL_CONSOLE_FOR_DEPTH + 1), true, 0, MIREL_CONSOLE_FOR_DEPTH},
    };
    for (const nesting_case& c : cases) {
        SCOPED_TRACE(c.program + (c.console ? " (console)" : " (default)"));
        const outcome o = run(c.program, c.console);
        ASSERT_EQ(o.load, MIREL_LOAD_OK);
        EXPECT_EQ(o.error, MIREL_OVERFLOW);
        EXPECT_EQ(o.gosub, c.gosub);
        EXPECT_EQ(o.fors, c.fors);
    }
}

TEST(Profile, ProgramLengthPerLanguage) {
    // A valid program of exactly n bytes: a comment line padded, then END.
    auto of_length = [](std::size_t n) {
        std::string t = "10 rem ";
        const std::string tail = "\n20 end\n";
        t += std::string(n - t.size() - tail.size(), 'x') + tail;
        return t;
    };
    struct length_case {
        std::size_t length;
        bool console;
        int load;
    };
    const length_case cases[] = {
        {MAX_PROGRAM_LEN, false, MIREL_LOAD_OK},
        {MAX_PROGRAM_LEN + 1, false, MIREL_LOAD_TOO_LONG},
        {MAX_PROGRAM_LEN + 1, true, MIREL_LOAD_OK},
        {MIREL_CONSOLE_PROGRAM_MAX, true, MIREL_LOAD_OK},
        {MIREL_CONSOLE_PROGRAM_MAX + 1, true, MIREL_LOAD_TOO_LONG},
    };
    for (const length_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + (c.console ? " (console)" : " (default)"));
        const std::string text = of_length(c.length);
        ASSERT_EQ(text.size(), c.length);
        const outcome o = run(text, c.console);
        EXPECT_EQ(o.load, c.load);
        if (c.load == MIREL_LOAD_OK) {
            EXPECT_EQ(o.error, 0);
        }
    }
}

TEST(Profile, EveryLineOfALongProgramIsAJumpTarget) {
    const std::string chain = goto_chain(1230); // about 16 KB, 1,230 targets
    ASSERT_LE(chain.size(), static_cast<std::size_t>(MIREL_CONSOLE_PROGRAM_MAX));
    ASSERT_GT(chain.size(), static_cast<std::size_t>(MIREL_CONSOLE_PROGRAM_MAX) - 1000);
    const outcome o = run(chain, true);
    ASSERT_EQ(o.load, MIREL_LOAD_OK);
    EXPECT_EQ(o.error, 0);
    EXPECT_EQ(o.com1, "end\r\n");
    {
        // The console language compiles every line, each one's place resolved.
        language l(true);
        ASSERT_EQ(mirel_load(buffer, sizeof buffer, chain.data(), chain.size()), MIREL_LOAD_OK);
        EXPECT_EQ(mirel_jump_index_lines(), 1231);
    }

    // Backwards, from the far end of the text: its order does not matter.
    std::string back = "1 goto 10000\n10 print \"end\"\n11 end\n";
    for (int i = 2; i <= 1000; ++i)
        back += std::to_string(i * 10) + " goto " + std::to_string(i * 10 - 10) + "\n";
    const outcome b = run(back, true);
    ASSERT_EQ(b.load, MIREL_LOAD_OK);
    EXPECT_EQ(b.error, 0);
    EXPECT_EQ(b.com1, "end\r\n");
}

TEST(Profile, AMissingTargetAmongManyIsRefusedByName) {
    std::string text = goto_chain(1000);
    text.replace(text.find("\n500 goto"), 4, "\n5000");
    language l(true);
    ASSERT_EQ(mirel_load(buffer, sizeof buffer, text.data(), text.size()), MIREL_LOAD_PREPARSE);
    mirel_refusal why;
    mirel_explain(&why);
    char reason[200];
    mirel_refusal_text(&why, reason, sizeof reason);
    EXPECT_STREQ(reason, "third pass failed: jump to a line that does not exist: 500");
}

TEST(Profile, TheDensestJumpsOfAFullTextFitTheIndex) {
    // Two targets in 8 bytes, the most a text can name (mirel_profile.h): 4,096 of them, all
    // line 1, which then occurs 2,048 times.
    std::string text;
    while (text.size() + 8 <= static_cast<std::size_t>(MIREL_CONSOLE_PROGRAM_MAX))
        text += "1gosub1\n";
    language l(true);
    ASSERT_EQ(mirel_load(buffer, sizeof buffer, text.data(), text.size()), MIREL_LOAD_PREPARSE);
    EXPECT_EQ(mirel_jump_index_lines(), 2048); // the lines compiled
    mirel_refusal why;
    mirel_explain(&why);
    char reason[200];
    mirel_refusal_text(&why, reason, sizeof reason);
    EXPECT_STREQ(reason, "third pass failed: line number a jump needs occurs more than once: 1");
}

TEST(Profile, ConsoleOnlyInTheConsoleLanguage) {
    EXPECT_EQ(mirel_console_profile(), 0);
    language l(true);
    EXPECT_EQ(mirel_console_profile(), 1);
}
