// The console on the PC: typed sessions, commands, immediate statements, RUN and Ctrl-C.
#include "console_fixture.h"

#include "console.h"
#include "console_store.h"
#include "console_text.h"
#include "host_uart.h"
#include "kx_store.h"
#include "kx_store_board.h"

using namespace console_test;

extern int host_board_resets; // counted by the PC's stand-in for the board's reset

namespace {

// Only what follows the echo of the typed line: the command's own answer and the prompt.
std::string answer(const std::string& sent, const std::string& keys) {
    const std::string echo = keys.substr(0, keys.find_first_of("\r\n")) + "\r\n";
    if (sent.compare(0, echo.size(), echo) != 0) return "<no echo> " + sent;
    return sent.substr(echo.size());
}

class Console : public ConsoleTest {
  protected:
    std::string cmd(const std::string& line) { return answer(type(line + "\r"), line + "\r"); }
};

TEST(ConsoleBanner, NamesTheImageVersionAndFreeBytes) {
    host_uart::reset();
    console_init();
    console_banner();
    EXPECT_EQ(host_uart::captured(), "larkfirm-console " LARKFIRM_VERSION
                                     ", 16384 program bytes free; HELP lists the commands\r\n"
                                     "no saved program\r\n> ");
}

TEST_F(Console, TypedSessionWithEditingKeysBuildsListsAndRunsAProgram) {
    // Typos mended with BS and DEL, a line thrown away with Ctrl-U, another with Ctrl-C, a
    // key's sequence that does nothing there (Right at the end) taken whole, lines out of
    // order, CR, LF and CR LF ends.
    const std::string keys = "20 print \"twp\x08o\"\r"
                             "10 for i = 1 to 2\x1b[C\n"
                             "garbage\x15"
                             "30 prinnt\x7f\x7f\x7fnt i\r\n"
                             "40 next i\r"
                             "50 print \"never\"\x03"
                             "25 print \"x\"\r25\r";
    const std::string sent = type(keys);
    EXPECT_NE(sent.find("twp\b \bo"), std::string::npos) << test_support::printable(sent);
    EXPECT_NE(sent.find("garbage\x1b[7D\x1b[K"), std::string::npos);
    EXPECT_NE(sent.find("^C\r\n> "), std::string::npos);
    EXPECT_EQ(std::string(console_text()), "10 for i = 1 to 2\n20 print \"two\"\n30 print i\n"
                                           "40 next i\n");
    EXPECT_EQ(cmd("LIST"), "10 for i = 1 to 2\r\n20 print \"two\"\r\n30 print i\r\n"
                           "40 next i\r\n> ");
    EXPECT_EQ(cmd("run"), "two\r\n1\r\ntwo\r\n2\r\n> ");
}

TEST_F(Console, EachLineEndEndsOneLine) {
    struct end_case {
        const char* name;
        std::string keys;
        int prompts;
    };
    const end_case cases[] = {
        {"CR", "mem\rmem\r", 2},        {"LF", "mem\nmem\n", 2},
        {"CR LF", "mem\r\nmem\r\n", 2}, {"LF CR is two ends", "mem\n\r", 2},
        {"empty lines", "\r\r\n\n", 3},
    };
    for (const end_case& c : cases) {
        const std::string sent = type(c.keys);
        int prompts = 0;
        for (std::size_t at = sent.find("> "); at != std::string::npos;
             at = sent.find("> ", at + 1))
            ++prompts;
        EXPECT_EQ(prompts, c.prompts) << c.name << ": " << test_support::printable(sent);
    }
}

TEST_F(Console, OtherControlBytesAreIgnoredAndBytesAbove0x7FKept) {
    const std::string sent = type("10 print \"\x01\x02\t\x7\xC3\xA9\"\r");
    EXPECT_EQ(sent, "10 print \"\xC3\xA9\"\r\n> ");
    EXPECT_EQ(std::string(console_text()), "10 print \"\xC3\xA9\"\n");
}

TEST_F(Console, TooLongALineIsRefusedWhole) {
    const std::string line(CONSOLE_LINE_MAX + 5, 'a');
    const std::string sent = type("10 " + line + "\r");
    EXPECT_NE(sent.find("\a"), std::string::npos); // rings once at the limit
    EXPECT_NE(sent.find("line too long: 263 bytes, at most 255; not taken"), std::string::npos)
        << test_support::printable(sent);
    EXPECT_EQ(console_text_length(), 0u);
    // Erasing back under the limit makes the line acceptable again.
    const std::string fits = "10 " + std::string(CONSOLE_LINE_MAX - 3, 'b');
    type(fits + "cc\x08\x08\r");
    EXPECT_EQ(std::string(console_text()), fits + "\n");
    // 20 bytes over, then Delete back under from inside the line: the 20 refused bytes go
    // first, as with BS, and the line that fits again is taken as shown.
    std::string dels;
    for (int i = 0; i < 35; ++i)
        dels += "\x1b[3~";
    const std::string deleted = type("20 " + std::string(CONSOLE_LINE_MAX + 17, 'c') +
                                     "\x1b[H\x1b[C\x1b[C\x1b[C" + dels + "\r");
    EXPECT_EQ(deleted.find("line too long"), std::string::npos) << test_support::printable(deleted);
    EXPECT_EQ(std::string(console_text()),
              fits + "\n20 " + std::string(CONSOLE_LINE_MAX - 18, 'c') + "\n");
}

TEST_F(Console, CommandsInAnyCase) {
    type("10 print 1\r");
    EXPECT_EQ(cmd("MeM"), "11 bytes used, 16373 bytes free\r\nvariables: 0 bytes used, 65536 "
                          "bytes free\r\n> ");
    EXPECT_EQ(cmd("  list  "), "10 print 1\r\n> ");
    EXPECT_EQ(cmd("Run"), "1\r\n> ");
    EXPECT_NE(cmd("help").find("LIST [N | A-B]"), std::string::npos);
    EXPECT_EQ(cmd("new"), "0 bytes used, 16384 bytes free\r\n> ");
    EXPECT_EQ(cmd("list"), "> ");
    EXPECT_EQ(cmd("run 10"), "RUN takes no arguments\r\n> ");
}

TEST_F(Console, HelpNamesEveryCommandAndCtrlDAtAnEmptyLineResets) {
    const std::string help = cmd("help");
    for (const char* name : {"LIST", "RUN", "NEW", "MEM", "SAVE", "LOAD", "AUTORUN", "ERASE",
                             "RESET", "HELP", "Ctrl-D", "Ctrl-E"})
        EXPECT_NE(help.find(name), std::string::npos) << name << " in " << help;
    const int resets = host_board_resets;
    EXPECT_EQ(type("ab\x04"), "ab"); // inside a line: nothing
    EXPECT_EQ(host_board_resets, resets);
    EXPECT_EQ(type("\x15\x04"), "\b\b\x1b[K^D\r\n");
    EXPECT_EQ(host_board_resets, resets + 1);
    cmd("reset");
    EXPECT_EQ(host_board_resets, resets + 2);
}

// Ctrl-D resets only at the prompt, on an empty line: typed ahead during a run, a LIST or a
// statement, it is dropped and the program text stays.
TEST_F(Console, CtrlDTypedAheadIsDroppedNotAReset) {
    type("10 print 1\r");
    struct ahead_case {
        const char* keys;
        std::string want;
    };
    const ahead_case cases[] = {
        {"run\r\x04", "run\r\n1\r\n> "},
        {"list\r\x04", "list\r\n10 print 1\r\n> "},
        {"print 2\r\x04", "print 2\r\n2\r\n> "},
        {"run\r\x04print 3\r", "run\r\n1\r\n> print 3\r\n3\r\n> "},
    };
    const int resets = host_board_resets;
    for (const ahead_case& c : cases) {
        EXPECT_EQ(type(c.keys), c.want) << test_support::printable(c.keys);
        EXPECT_EQ(host_board_resets, resets) << test_support::printable(c.keys);
    }
    EXPECT_EQ(std::string(console_text()), "10 print 1\n");
    // Typed at the prompt afterwards, it is the reset.
    EXPECT_EQ(type("\x04"), "^D\r\n");
    EXPECT_EQ(host_board_resets, resets + 1);
}

// The prompt, and the console's own error line, start on a line of their own when a program's
// output left the cursor inside a line.
TEST_F(Console, PromptStartsOnANewLineAfterOutputWithoutALineEnd) {
    struct column_case {
        std::vector<std::string> lines;
        std::string command;
        std::string want;
    };
    const column_case cases[] = {
        {{"10 for i = 1 to 3", "20 print i;", "30 next i"}, "run", "123\r\n> "},
        {{"10 print \"a\""}, "run", "a\r\n> "},
        {{"10 rem"}, "run", "> "},
        {{}, "print 5;", "5\r\n> "},
        {{"10 print \"x\";", "20 a = \"y\""},
         "run",
         "x\r\nerror 2 (unexpected token) in line 20\r\n  20 a = \"y\"\r\n         ^\r\n"
         "  a text where a number is wanted\r\n> "},
    };
    for (const column_case& c : cases) {
        cmd("new");
        for (const std::string& l : c.lines)
            type(l + "\r");
        EXPECT_EQ(cmd(c.command), c.want) << c.command << " after " << c.lines.size() << " lines";
    }
}

// A line uploaded with blanks before its number is that line for every command, as it is for
// RUN: LIST and EDIT find it, a typed line of that number replaces it, a bare number deletes it.
TEST_F(Console, LineWithLeadingBlanksIsFoundByItsNumber) {
    const std::string up = "10 print 1\n 20 print 2\n   30 print 3\n";
    struct blank_case {
        std::string typed;
        std::string want; // the answer
        std::string text; // the program text afterwards
    };
    const blank_case cases[] = {
        {"list 20", " 20 print 2\r\n> ", up},
        {"list 20-30", " 20 print 2\r\n   30 print 3\r\n> ", up},
        {"edit 30", "> 30 print 3", up},
        {"20 print 22", "> ", "10 print 1\n20 print 22\n   30 print 3\n"},
        {"20", "> ", "10 print 1\n   30 print 3\n"},
        {"25 print 5", "> ", "10 print 1\n 20 print 2\n25 print 5\n   30 print 3\n"},
    };
    for (const blank_case& c : cases) {
        console_text_set(up.data(), static_cast<uint32_t>(up.size()));
        EXPECT_EQ(answer(type(c.typed + "\r"), c.typed), c.want) << c.typed;
        EXPECT_EQ(std::string(console_text()), c.text) << c.typed;
        type("\x15");
    }
    console_text_set(up.data(), static_cast<uint32_t>(up.size()));
    type("20 print 22\r");
    EXPECT_EQ(cmd("run"), "1\r\n22\r\n3\r\n> "); // no line twice
}

// A valid record longer than this console's text (another image wrote it), autorun on: said at
// reset, not run, and kept in flash.
TEST_F(Console, SavedProgramTooLongForTheBoardIsNotRunAndKept) {
    ASSERT_TRUE(KX_Store_Init());
    const std::string big = "10 print 1\n20 rem" + std::string(20183 - 18, 'x') + "\n";
    ASSERT_EQ(big.size(), 20183u);
    ASSERT_EQ(kx_store_save(big.data(), static_cast<uint32_t>(big.size()), true).status,
              KX_STORE_WRITTEN);
    host_uart::reset();
    console_init();
    console_store_init();
    console_banner();
    EXPECT_FALSE(console_autorun_due());
    const std::string banner = host_uart::captured();
    EXPECT_NE(banner.find("\r\nsaved program: 20183 bytes, autorun on\r\nsaved program is 20183 "
                          "bytes; this board takes 16384: not run\r\n> "),
              std::string::npos)
        << banner;
    sent_since_mark();
    EXPECT_EQ(cmd("list"), "> ");
    EXPECT_EQ(cmd("load"), "saved program is 20183 bytes; this console holds at most 16384; not "
                           "loaded\r\n> ");
    KX_StoreRecord kept;
    ASSERT_TRUE(kx_store_find(&kept));
    EXPECT_EQ(std::string(kept.text, kept.length), big);
    EXPECT_TRUE(kept.autorun);
    kx_store_erase(); // the PC's flash lasts as long as the process
}

TEST_F(Console, ListOneLineOrARange) {
    type("10 a=1\r20 b=2\r30 c=3\r40 d=4\r");
    EXPECT_EQ(cmd("list 20"), "20 b=2\r\n> ");
    EXPECT_EQ(cmd("list 15-30"), "20 b=2\r\n30 c=3\r\n> ");
    EXPECT_EQ(cmd("list 30-"), "30 c=3\r\n40 d=4\r\n> ");
    EXPECT_EQ(cmd("list -10"), "10 a=1\r\n> ");
    for (const char* bad : {"list x", "list 1-2-3", "list 123456"})
        EXPECT_NE(cmd(bad).find("LIST takes a line number or a range"), std::string::npos) << bad;
    EXPECT_EQ(cmd("list 30-20"), "LIST range runs backwards: 30 is after 20; LIST 20-30 lists "
                                 "them\r\n> ");
}

TEST_F(Console, ProgramFullIsRefusedAndLeavesTheText) {
    // Lines of 250 bytes with their line feeds, and one shorter, until 19 bytes are left.
    const uint32_t full = (CONSOLE_TEXT_MAX - 19) / 250;
    const uint32_t pad = (CONSOLE_TEXT_MAX - 19) % 250;
    ASSERT_GE(pad, 9u);
    for (uint32_t n = 100; n < 100 + full; ++n)
        type(std::to_string(n) + " rem" + std::string(250 - 8, 'x') + "\r");
    type("999 rem" + std::string(pad - 8, 'x') + "\r");
    ASSERT_EQ(console_text_free(), 19u);
    const std::string before = console_text();
    EXPECT_EQ(cmd("5 print \"twenty bytes\""), "program full: 19 bytes free, the line needs more; "
                                               "not taken\r\n> ");
    EXPECT_EQ(std::string(console_text()), before);
    EXPECT_EQ(cmd("6 print \"eighteen\""), "> ");
    EXPECT_EQ(console_text_free(), 0u);
    EXPECT_EQ(cmd("123456 print"), "line number too long: at most 5 digits\r\n> ");
}

TEST_F(Console, ImmediateStatementsRunAtOnceAndJumpsAreRefused) {
    EXPECT_EQ(cmd("print 1+2"), "3\r\n> ");
    EXPECT_EQ(cmd("LET a = 7"), "> ");
    EXPECT_EQ(cmd("a$ = \"hi\""), "> ");
    EXPECT_EQ(cmd("if a = 7 then print a$; a else print \"no\""), "hi7\r\n> ");
    const std::string refused = "GOTO, GOSUB, RETURN, FOR and NEXT work only in a program line";
    for (const char* jump : {"goto 10", "gosub 0", "return", "for i = 1 to 3", "next i",
                             "if 1 then goto 0", "if 0 then print 1 else gosub 0"}) {
        EXPECT_EQ(cmd(jump), refused + "\r\n> ") << jump;
    }
    EXPECT_EQ(cmd("print \"goto\""), "goto\r\n> ");
    EXPECT_EQ(cmd("rem goto 10"), "> ");
    // A word that is no command and no statement.
    for (const char* word : {"cls", "dir 10", "prnt a"}) {
        const std::string w(word, std::string(word).find(' ') == std::string::npos
                                      ? std::string(word).size()
                                      : std::string(word).find(' '));
        EXPECT_EQ(cmd(word), "unknown command: " + w + "; HELP lists the commands\r\n> ") << word;
    }
    // A byte that starts no token fails the statement before any of it runs; names are in any
    // letter case.
    EXPECT_EQ(cmd("print 1 #"), "error 2 (unexpected token)\r\n  print 1 #\r\n          ^\r\n> ");
    EXPECT_EQ(cmd("PRINT A"), "7\r\n> ");
    // A run clears the variables, as the board's start does.
    type("10 print a\r");
    EXPECT_EQ(cmd("run"), "0\r\n> ");
}

// A typed statement's run error: the line as typed (no "0 " it ran behind, leading blanks
// gone as execute() trims them), the caret in its column, the cause as RUN gives it.
TEST_F(Console, TypedStatementsErrorsShowTheLineAndACaret) {
    const std::string long_line = "a = 1 +" + std::string(CONSOLE_LINE_MAX - 10, ' ') + "\"x\"";
    ASSERT_EQ(long_line.size(), CONSOLE_LINE_MAX);
    struct typed_case {
        std::string line;
        std::string want;
    };
    const typed_case cases[] = {
        // A statement that does not read runs no part of itself.
        {"print 1 +", "error 2 (unexpected token)\r\n  print 1 +\r\n           ^\r\n> "},
        {"   print 1 +", "error 2 (unexpected token)\r\n  print 1 +\r\n           ^\r\n> "},
        {"a = \"x\"", "error 2 (unexpected token)\r\n  a = \"x\"\r\n      ^\r\n"
                      "  a text where a number is wanted\r\n> "},
        {"print right$(\"ab\", -1)", "error 4 (invalid data)\r\n  print right$(\"ab\", -1)\r\n"
                                     "        ^\r\n  a number out of range: RIGHT$ takes a count "
                                     "of 0 or more\r\n> "},
        {"if 1 then print \"a\" + 1",
         "error 2 (unexpected token)\r\n  if 1 then print \"a\" + "
         "1\r\n                        ^\r\n  a number where a text is wanted\r\n> "},
        // The longest line a person can type is shown whole.
        {long_line, "error 2 (unexpected token)\r\n  " + long_line + "\r\n  " +
                        std::string(CONSOLE_LINE_MAX - 3, ' ') +
                        "^\r\n  a text where a number is wanted\r\n> "},
        // The board's own errors name the pin.
        {"setpin \"PA9\", dout", "error 8 (pin reserved)\r\n  setpin \"PA9\", dout\r\n  ^\r\n"
                                 "  reserved for COM1 or the debugger: \"PA9\"\r\n> "},
        // Not a statement at all: the console's own message, as before.
        {"cls", "unknown command: cls; HELP lists the commands\r\n> "},
        // A byte that starts no token, placed by its column.
        {"print 1 #", "error 2 (unexpected token)\r\n  print 1 #\r\n          ^\r\n> "},
    };
    for (const typed_case& c : cases)
        EXPECT_EQ(cmd(c.line), c.want) << c.line;
}

TEST_F(Console, RunReportsErrorsWithTheirLine) {
    struct run_case {
        std::vector<std::string> lines;
        std::string want;
    };
    const run_case cases[] = {
        {{"10 print \"a\"", "20 print 1 +", "30 print \"b\""},
         "a\r\nerror 2 (unexpected token) in line 20\r\n  20 print 1 +\r\n"
         "              ^\r\n> "},
        {{"10 gosub 10"},
         "error 5 (overflow) in line 10\r\n  10 gosub 10\r\n     ^\r\n"
         "  GOSUB nested more than 32 deep\r\n> "},
        // The line as typed, keywords and all, under the run's rewritten copy.
        {{"10 print \"a\"", "20 Return"},
         "a\r\nerror 2 (unexpected token) in line 20\r\n  20 Return\r\n     ^\r\n"
         "  RETURN with no GOSUB to return to\r\n> "},
        {{"10 prnt a"},
         "error 2 (unexpected token) in line 10\r\n  10 prnt a\r\n     ^\r\n"
         "  'prnt' is no statement\r\n> "},
        {{"10 a = \"x\""},
         "error 2 (unexpected token) in line 10\r\n  10 a = \"x\"\r\n         ^\r\n"
         "  a text where a number is wanted\r\n> "},
        {{"10 print \"x\"", "20 goto 99"},
         "error 1 (pre-parse error): third pass failed: jump to a line that does not exist: "
         "99\r\n> "},
        // A byte that starts no token fails its line when it runs, not the whole program.
        {{"10 print \"x\"", "20 print 1 #"},
         "x\r\nerror 2 (unexpected token) in line 20\r\n  20 print 1 #\r\n             ^\r\n> "},
        {{"10 end", "20 print \"not reached\""}, "> "},
    };
    for (const run_case& c : cases) {
        cmd("new");
        for (const std::string& l : c.lines)
            type(l + "\r");
        EXPECT_EQ(cmd("run"), c.want) << c.lines[0];
        // The run worked on a copy: LIST still shows the typed text.
        std::string listed;
        for (const std::string& l : c.lines)
            listed += l + "\r\n";
        EXPECT_EQ(cmd("list"), listed + "> ");
    }
}

TEST_F(Console, CtrlCStopsAnEndlessLoopDeepInGosubAndFor) {
    type("10 gosub 20\r20 for i = 1 to 2\r30 gosub 40\r40 for j = 1 to 2\r50 goto 50\r");
    // The Ctrl-C is in the ring when the run starts: the first check between lines finds it,
    // and every other byte that came meanwhile is dropped.
    arrive("run\r");
    arrive("list\r\x03");
    console_poll();
    const std::string sent = sent_since_mark();
    EXPECT_EQ(sent, "run\r\n\r\nbreak in line 10\r\n> ") << test_support::printable(sent);
    EXPECT_EQ(cmd("print 5"), "5\r\n> ");
}

} // namespace
