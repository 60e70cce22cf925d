// The console's input on the PC: the receive ring when it fills, XON/XOFF, typed-ahead bytes,
// and the line editor's and the prompt's answers to odd input.
#include "console_fixture.h"

#include "console.h"
#include "console_rx.h"
#include "console_text.h"
#include "host_uart.h"
#include "text.h"

using namespace console_test;

namespace {

class Input : public ConsoleTest {
  protected:
    std::string cmd(const std::string& line) {
        const std::string sent = type(line + "\r");
        const std::string echo = line + "\r\n";
        return sent.compare(0, echo.size(), echo) == 0 ? sent.substr(echo.size()) : sent;
    }
};

std::size_t count(const std::string& s, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
        ++n;
    return n;
}

TEST_F(Input, FullRingDropsAndCountsNewBytesAndThePromptSaysHowMany) {
    // More than the ring holds arrives while the console reads nothing (as during a run).
    std::string lines;
    while (lines.size() < CONSOLE_RX_SIZE + 800)
        lines += "print 7\r";
    arrive(lines);
    const std::string early = sent_since_mark();
    // XOFF went out once, when the unread bytes passed the high-water mark; nothing else yet.
    EXPECT_EQ(early, std::string(1, CONSOLE_XOFF));
    console_poll();
    const std::string sent = sent_since_mark();
    // The unread bytes were never overwritten: the first CONSOLE_RX_SIZE bytes all ran.
    std::string without_xon = sent;
    std::erase(without_xon, static_cast<char>(CONSOLE_XON));
    EXPECT_EQ(count(without_xon, "print 7\r\n7\r\n"), CONSOLE_RX_SIZE / 8);
    // The first prompt after the loss says how many; later ones do not repeat it.
    const std::string lost = std::to_string(lines.size() - CONSOLE_RX_SIZE) +
                             " received bytes lost: the input buffer was full\r\n> ";
    EXPECT_EQ(sent.find("7\r\n" + lost), std::string("print 7\r\n").size())
        << test_support::printable(sent.substr(0, 80));
    EXPECT_EQ(count(sent, "lost"), 1u);
    // XON once, when the reader had brought the ring down to the low mark.
    EXPECT_EQ(count(sent, std::string(1, CONSOLE_XON)), 1u);
    EXPECT_EQ(count(sent, std::string(1, CONSOLE_XOFF)), 0u);
    EXPECT_EQ(cmd("print 8"), "8\r\n> ");
}

TEST_F(Input, TypedAheadBytesSurviveAStatementAndARun) {
    // One write: the statement runs while the next line is already waiting in the ring.
    EXPECT_EQ(type("a=7\r20 print \"twenty\"\r"), "a=7\r\n> 20 print \"twenty\"\r\n> ");
    EXPECT_EQ(std::string(console_text()), "20 print \"twenty\"\n");
    EXPECT_EQ(type("run\rprint a\r"), "run\r\ntwenty\r\n> print a\r\n0\r\n> ");
}

TEST_F(Input, EscapeStartsASequenceOnlyWithBracketOrO) {
    struct key_case {
        const char* name;
        std::string keys;
        std::string text; // the line as kept
    };
    const key_case cases[] = {
        {"lone ESC before a letter", "10 a\x1b=1", "10 a=1"},
        {"ESC ESC then a cursor key", "10 b\x1b\x1b[C=2", "10 b=2"},
        {"cursor key", "10 c\x1b[C=3", "10 c=3"},
        {"application cursor key", "10 d\x1bOC=4", "10 d=4"},
        {"Delete key", "10 e\x1b[3~=5", "10 e=5"},
    };
    for (const key_case& c : cases) {
        type("new\r");
        type(c.keys + "\r");
        EXPECT_EQ(std::string(console_text()), c.text + "\n") << c.name;
    }
}

// What a statement reading the keyboard gets: a line through the editor, or -1 on Ctrl-C.
TEST_F(Input, ReadLineGoesThroughTheEditor) {
    char line[16];
    arrive("12x\x7f"
           "3\x1b[D\r");
    EXPECT_EQ(console_read_line(line, sizeof line), 3);
    EXPECT_STREQ(line, "123");
    EXPECT_EQ(sent_since_mark(), "12x\b \b3\b\r\n");
    arrive("a long line of text\r");
    EXPECT_EQ(console_read_line(line, sizeof line), 15);
    EXPECT_STREQ(line, "a long line of ");
    sent_since_mark();
    arrive("half\x03more\r");
    EXPECT_EQ(console_read_line(line, sizeof line), -1);
    EXPECT_EQ(console_read_line(line, sizeof line), 4);
    EXPECT_STREQ(line, "more");
    // Nothing of it ran as a command.
    EXPECT_EQ(console_text_length(), 0u);
}

TEST_F(Input, OddLinesGetTheirOwnReason) {
    EXPECT_EQ(cmd("-5 print"), "line numbers run from 0 to 99999: -5 is not one; not taken\r\n> ");
    EXPECT_EQ(console_text_length(), 0u);
    EXPECT_EQ(cmd("print -5"), "-5\r\n> ");
    EXPECT_EQ(cmd("list 9-3"),
              "LIST range runs backwards: 9 is after 3; LIST 3-9 lists them\r\n> ");
    // A text from elsewhere (a flash record) may hold a NUL: LIST shows it and what follows.
    const std::string with_nul("10 print \"a\0b\"\n20 end\n", 22);
    console_text_set(with_nul.data(), static_cast<uint32_t>(with_nul.size()));
    EXPECT_EQ(cmd("list"), "10 print \"a^@b\"\r\n20 end\r\n> ");
}

} // namespace
