// The line editor inside the console on the PC: sequences split between reads, the history of
// the prompt's lines (and not of INPUT's), EDIT, and the wait of a statement reading a line.
#include "console_fixture.h"

#include "console.h"
#include "console_text.h"
#include "text.h"

using namespace console_test;
using test_support::printable;

namespace {

class ConsoleEdit : public ConsoleTest {};

const std::string LEFT = "\x1b[D", UP = "\x1b[A", HOME = "\x1b[H", DEL = "\x1b[3~";

TEST_F(ConsoleEdit, ASequenceSplitBetweenReadsIsOneKey) {
    for (const char* part : {"10 ac\x1b", "[", "D", "b\r"})
        type(part);
    for (const char* part : {"20 ac\x1bO", "Db\r"})
        type(part);
    EXPECT_EQ(std::string(console_text()), "10 abc\n20 abc\n");
}

TEST_F(ConsoleEdit, UpBringsBackThePromptsLinesButNotInputsAnswers) {
    type("print 1\rprint 2\r");
    char answer[16];
    arrive("secret\r");
    EXPECT_EQ(console_read_line(answer, sizeof answer), 6);
    sent_since_mark();
    // Newest first, of the same length: no erase needed.
    EXPECT_EQ(printable(type(UP + UP + "\r")), printable("print 2\x1b[7Dprint 1\r\n1\r\n> "));
    // An abandoned line is not kept; a line too long is not either.
    type("print 2\x03");
    type(std::string(300, 'x') + "\r");
    EXPECT_EQ(type(UP + "\r"), "print 1\r\n1\r\n> ");
}

TEST_F(ConsoleEdit, EditPutsAProgramLineIntoTheEditor) {
    type("10 print \"helo\"\r20 end\r");
    // After the prompt the line as typed, the cursor at its end; Enter stores the change.
    EXPECT_EQ(type("edit 10\r"), "edit 10\r\n> 10 print \"helo\"");
    type(LEFT + LEFT + "l\r");
    // Another number makes a copy under it.
    EXPECT_EQ(type("Edit 20\r\n"), "Edit 20\r\n> 20 end"); // CR LF is one line end
    EXPECT_EQ(printable(type(HOME + DEL + "3\r")),
              printable("\x1b[6D0 end \x1b[6D30 end\x1b[5D\r\n> "));
    EXPECT_EQ(std::string(console_text()), "10 print \"hello\"\n20 end\n30 end\n");
    // The edited line is in the history like any typed one.
    type(UP + "\r");
    EXPECT_EQ(std::string(console_text()), "10 print \"hello\"\n20 end\n30 end\n");

    struct refusal {
        std::string line;
        std::string answer;
    } cases[] = {
        {"edit", "EDIT takes a line number: EDIT 20"},
        {"edit x", "EDIT takes a line number: EDIT 20"},
        {"edit 10 20", "EDIT takes a line number: EDIT 20"},
        {"edit 123456", "EDIT takes a line number: EDIT 20"},
        {"edit 70", "no line 70 in the program"},
    };
    for (const refusal& r : cases)
        EXPECT_EQ(type(r.line + "\r"), r.line + "\r\n" + r.answer + "\r\n> ") << r.line;
    // Lines the editor cannot hold or show, from an upload: refused, the text untouched.
    const std::string text = "10 rem" + std::string(294, 'x') + "\n20 print \"a\tb\"\n30\n";
    console_text_set(text.data(), static_cast<uint32_t>(text.size()));
    EXPECT_EQ(type("edit 10\r"), "edit 10\r\nline 10 is 300 bytes, more than a typed line holds "
                                 "(255); not editable, LIST shows it\r\n> ");
    EXPECT_EQ(type("edit 20\r"), "edit 20\r\nline 20 is 14 bytes with a control byte (a tab, a "
                                 "CR) in them; not editable, LIST shows it\r\n> ");
    // A bare number is a line too (a typed one would have deleted it).
    EXPECT_EQ(type("edit 30\r"), "edit 30\r\n> 30");
    type("\x15\r");
    EXPECT_EQ(std::string(console_text()), text);
}

// Keys that came in one write with EDIT's line were typed before the line was shown: they are
// no edit of it, and a recalled line they landed in would replace the program line.
TEST_F(ConsoleEdit, KeysTypedAheadOfEditStayOutOfTheRecalledLine) {
    type("30 print 3\r");
    const std::string refused = "keys typed ahead: line 30 not put into the editor, EDIT it again";
    EXPECT_EQ(type("edit 30\rlist\r"), "edit 30\r\n" + refused + "\r\n> list\r\n30 print 3\r\n> ");
    EXPECT_EQ(type("edit 30\r\nx"), "edit 30\r\n" + refused + "\r\n> x");
    type("\x15\r");
    EXPECT_EQ(std::string(console_text()), "30 print 3\n");
}

int idle_calls;
void idle_then_type() {
    if (++idle_calls == 3) arrive("ok\r");
}

TEST_F(ConsoleEdit, ReadLineWaitsThroughTheIdleHook) {
    char line[8];
    idle_calls = 0;
    EXPECT_EQ(console_read_line(line, sizeof line, idle_then_type), 2);
    EXPECT_STREQ(line, "ok");
    EXPECT_EQ(idle_calls, 3);
    EXPECT_EQ(sent_since_mark(), "ok\r\n");
    // The prompt's editor is itself again afterwards.
    EXPECT_EQ(type("print 3\r"), "print 3\r\n3\r\n> ");
}

} // namespace
