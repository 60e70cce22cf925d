// The line editor on its own: bytes in, the line and the echo out, for every key and each form
// of its sequence, the history and the long-line limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "line_editor.h"
#include "text.h"

namespace {

std::string echo;

void capture(const char* p, uint32_t n) {
    echo.append(p, n);
}

struct outcome {
    std::string line;
    std::string echo;
    line_editor_event last = LINE_EDITOR_MORE;
};

class LineEditor : public testing::Test {
  protected:
    void SetUp() override {
        line_editor_output(capture);
        line_editor_reset();
        echo.clear();
    }
    void TearDown() override { line_editor_output(nullptr); }

    // Feeds the keys a byte at a time up to the first event; then a new line begins. The line
    // goes into the history only when `remember`, as the prompt does after Enter.
    static outcome feed(const std::string& keys, uint32_t limit = LINE_EDITOR_MAX,
                        bool history = true, bool remember = false) {
        echo.clear();
        outcome o;
        for (char c : keys) {
            o.last = line_editor_key(static_cast<uint8_t>(c));
            if (o.last != LINE_EDITOR_MORE) break;
        }
        o.line = line_editor_text();
        o.echo = echo;
        if (remember && o.last == LINE_EDITOR_ENTER) line_editor_remember();
        line_editor_begin(limit, history);
        return o;
    }
    static void enter(const std::vector<std::string>& lines) {
        for (const std::string& l : lines)
            feed(l + "\r", LINE_EDITOR_MAX, true, true);
    }
};

using test_support::printable;

const std::string LEFT = "\x1b[D", RIGHT = "\x1b[C", UP = "\x1b[A", DOWN = "\x1b[B";
const std::string HOME = "\x1b[H", END = "\x1b[F", DEL = "\x1b[3~";

struct key_case {
    const char* name;
    std::string keys; // up to and with the CR
    std::string line;
    const char* echo; // null: not checked
};

TEST_F(LineEditor, EachKeyInEachForm) {
    const key_case cases[] = {
        {"plain", "abc\r", "abc", "abc\r\n"},
        {"Left, insert inside", "ac" + LEFT + "b\r", "abc", "ac\bbc\b\r\n"},
        {"Left, application mode", "ac\x1bODb\r", "abc", nullptr},
        {"Left at the start", "a" + LEFT + LEFT + "b\r", "ba", "a\bba\b\r\n"},
        {"Right resends the byte passed", "abc" + LEFT + LEFT + RIGHT + "X\r", "abXc",
         "abc\b\bbXc\b\r\n"},
        {"Right, application mode", "ab" + LEFT + "\x1bOC" + "c\r", "abc", nullptr},
        {"Right at the end", "ab" + RIGHT + "c\r", "abc", "abc\r\n"},
        {"Home ESC [ H", "bc" + HOME + "a\r", "abc", "bc\b\babc\b\b\r\n"},
        {"Home ESC [ 1 ~", "bc\x1b[1~a\r", "abc", nullptr},
        {"Home ESC O H", "bc\x1bOHa\r", "abc", nullptr},
        {"Home ESC [ 7 ~", "bc\x1b[7~a\r", "abc", nullptr},
        {"End ESC [ F", "bc" + HOME + "a" + END + "d\r", "abcd", "bc\b\babc\b\bbcd\r\n"},
        {"End ESC [ 4 ~", "bc" + HOME + "a\x1b[4~d\r", "abcd", nullptr},
        {"End ESC O F", "bc" + HOME + "a\x1bOFd\r", "abcd", nullptr},
        {"End ESC [ 8 ~", "bc" + HOME + "a\x1b[8~d\r", "abcd", nullptr},
        {"a long tail steps back with ESC [ n D", "abcdef" + HOME + "X\r", "Xabcdef",
         "abcdef\x1b[6DXabcdef\x1b[6D\r\n"},
        {"End over a long tail: ESC [ n C", "abcdef" + HOME + END + "\r", "abcdef",
         "abcdef\x1b[6D\x1b[6C\r\n"},
        {"Delete under the cursor", "abc" + HOME + DEL + "\r", "bc", "abc\b\b\bbc \b\b\b\r\n"},
        {"Delete at the end", "ab" + DEL + "\r", "ab", "ab\r\n"},
        {"BS inside", "abc" + LEFT + "\b\r", "ac", "abc\b\bc \b\b\r\n"},
        {"DEL at the end", "abc\x7f\r", "ab", "abc\b \b\r\n"},
        {"BS at the start", "ab" + HOME + "\x7f\r", "ab", "ab\b\b\r\n"},
        {"Ctrl-U from inside", "abcd" + LEFT + LEFT + "\x15x\r", "x", "abcd\b\b\b\b\x1b[Kx\r\n"},
        {"Ctrl-D inside a line",
         "ab\x04"
         "c\r",
         "abc", "abc\r\n"},
        {"tab and other control bytes", "a\tb\x01\x1a\r", "ab", "ab\r\n"},
        // A UTF-8 character of two bytes is one step and one column.
        {"Left over a character of two bytes", "\xc3\xa9" + LEFT + "x\r", "x\xc3\xa9",
         "\xc3\xa9\bx\xc3\xa9\b\r\n"},
        {"Right over it resends it", "\xc3\xa9" + HOME + RIGHT + "\r", "\xc3\xa9",
         "\xc3\xa9\b\xc3\xa9\r\n"},
        {"BS erases it whole", "a\xc3\xa9\x7f\r", "a", "a\xc3\xa9\b \b\r\n"},
        {"Delete erases it whole", "\xc3\xa9x" + HOME + DEL + "\r", "x", "\xc3\xa9x\b\bx \b\b\r\n"},
        {"typed inside, redrawn from its first byte", "ab" + LEFT + "\xc3\xa9\r",
         "a\xc3\xa9"
         "b",
         "ab\b\xc3"
         "b\b\b\xc3\xa9"
         "b\b\r\n"},
        // A byte 0x80-0xBF that no lead byte claims (Latin-1 text) is a character of one
        // column; after a complete character it stays one.
        {"Left over a lone continuation byte", "a\xb0" + LEFT + "x\r", "ax\xb0",
         "a\xb0\bx\xb0\b\r\n"},
        {"Home over it counts its column", "1\xb0" + HOME + "x\r", "x1\xb0",
         "1\xb0\b\bx1\xb0\b\b\r\n"},
        {"BS after a complete character erases it alone", "\xc3\xa9\xb0\x7f\r", "\xc3\xa9",
         "\xc3\xa9\xb0\b \b\r\n"},
        {"LF ends a line", "ab\n", "ab", "ab\r\n"},
        // Sequences no key here sends, or keys with no use: swallowed whole.
        {"F5 ESC [ 1 5 ~", "a\x1b[15~b\r", "ab", "ab\r\n"},
        {"Insert ESC [ 2 ~", "a\x1b[2~b\r", "ab", "ab\r\n"},
        {"F1 ESC O P", "a\x1bOPb\r", "ab", "ab\r\n"},
        {"private parameters", "a\x1b[?1;2cb\r", "ab", "ab\r\n"},
        {"an intermediate byte", "a\x1b[1 Db\r", "ab", "ab\r\n"},
        {"Ctrl-Left acts as Left", "ac\x1b[1;5Db\r", "abc", nullptr},
        {"Delete with a modifier is not Delete", "ab" + LEFT + "\x1b[3;5~\r", "ab", nullptr},
        // A lone ESC is no sequence unless [ or O follows.
        {"lone ESC before a letter", "a\x1bxb\r", "axb", "axb\r\n"},
        {"lone ESC before ESC [ D", "ab\x1b\x1b[Dc\r", "acb", nullptr},
        {"ESC then CR ends the line", "ab\x1b\r", "ab", "ab\r\n"},
        {"a control byte cuts ESC [ short", "ab\x1b[\x7f\r", "a", nullptr},
        {"a control byte cuts ESC O short", "ab\x1bO\x7f\r", "a", nullptr},
    };
    for (const key_case& c : cases) {
        const outcome o = feed(c.keys);
        EXPECT_EQ(o.last, LINE_EDITOR_ENTER) << c.name;
        EXPECT_EQ(o.line, c.line) << c.name;
        if (c.echo != nullptr) {
            EXPECT_EQ(printable(o.echo), printable(c.echo)) << c.name;
        }
    }
}

TEST_F(LineEditor, EventsForTheCaller) {
    outcome o = feed("ab" + HOME + "\x03");
    EXPECT_EQ(o.last, LINE_EDITOR_BREAK);
    EXPECT_EQ(printable(o.echo), printable("ab\b\bab")); // to the end, for the ^C after it
    EXPECT_EQ(feed("\x04").last, LINE_EDITOR_CTRL_D);
    EXPECT_EQ(feed("x\x7f\x04").last, LINE_EDITOR_CTRL_D); // empty again
    EXPECT_EQ(feed("ab\x05").last, LINE_EDITOR_CTRL_E);
    // An LF right after a CR is the same end, also when the next line begins between them.
    EXPECT_EQ(feed("a\r").last, LINE_EDITOR_ENTER);
    o = feed("\nb\r");
    EXPECT_EQ(o.line, "b");
    EXPECT_EQ(printable(o.echo), printable("b\r\n"));
}

TEST_F(LineEditor, LongLineWithTheCursorInside) {
    const std::string full(LINE_EDITOR_MAX, 'x');
    echo.clear();
    for (char c : full + HOME + LEFT + "yz")
        line_editor_key(static_cast<uint8_t>(c));
    // Neither byte is kept or shown; the first one rings, once.
    EXPECT_EQ(std::string(line_editor_text()), full);
    EXPECT_EQ(line_editor_typed(), LINE_EDITOR_MAX + 2);
    EXPECT_EQ(printable(echo), printable(full + "\x1b[255D\a"));
    // BS takes back a refused byte first: nothing on the screen changes.
    echo.clear();
    line_editor_key('\b');
    EXPECT_EQ(line_editor_typed(), LINE_EDITOR_MAX + 1);
    EXPECT_EQ(echo, "");
    // Delete takes back the other refused byte as BS does, then erases under the cursor: room
    // for a byte typed now, kept in the middle.
    for (char c : RIGHT + DEL + DEL + "w")
        line_editor_key(static_cast<uint8_t>(c));
    EXPECT_EQ(line_editor_typed(), LINE_EDITOR_MAX);
    EXPECT_EQ(std::string(line_editor_text()), "xw" + std::string(LINE_EDITOR_MAX - 2, 'x'));
    // 20 bytes past the limit, then BS or Delete (at the start, inside, at the end): each press
    // takes back a refused byte before it erases a shown one, so the count the limit is checked
    // against is what is shown once the line fits again.
    auto times = [](int n, const std::string& key) {
        std::string keys;
        for (int i = 0; i < n; ++i)
            keys += key;
        return keys;
    };
    const struct {
        const char* name;
        std::string keys;
        uint32_t shown; // and counted as typed
    } erases[] = {
        {"20 BS", times(20, "\b"), LINE_EDITOR_MAX},
        {"35 BS", times(35, "\b"), LINE_EDITOR_MAX - 15},
        {"20 Delete at the start", HOME + times(20, DEL), LINE_EDITOR_MAX},
        {"35 Delete at the start", HOME + times(35, DEL), LINE_EDITOR_MAX - 15},
        {"35 Delete inside", HOME + RIGHT + RIGHT + times(35, DEL), LINE_EDITOR_MAX - 15},
        {"35 Delete at the end", times(35, DEL), LINE_EDITOR_MAX},
    };
    for (const auto& c : erases) {
        line_editor_begin(LINE_EDITOR_MAX, false);
        for (char k : std::string(LINE_EDITOR_MAX + 20, 'x') + c.keys)
            line_editor_key(static_cast<uint8_t>(k));
        EXPECT_EQ(line_editor_length(), c.shown) << c.name;
        EXPECT_EQ(line_editor_typed(), c.shown) << c.name;
    }
    // A smaller limit (INPUT's) holds the same way.
    line_editor_begin(4, false);
    EXPECT_EQ(feed("abcdef\r", 4, false).line, "abcd");
}

TEST_F(LineEditor, HistoryUpDownAndBackToTheLineBeingTyped) {
    enter({"one", "two", "three"});
    struct history_case {
        const char* name;
        std::string keys;
        std::string line;
    } cases[] = {
        {"Up: the newest", UP + "\r", "three"},
        {"Up Up Up: the oldest", UP + UP + UP + "\r", "one"},
        {"past the oldest it stays", UP + UP + UP + UP + UP + "\r", "one"},
        {"Up Up Down", UP + UP + DOWN + "\r", "three"},
        {"Down past the newest: the line being typed", "par" + UP + UP + DOWN + DOWN + "t\r",
         "part"},
        {"Down with nothing browsed", "ab" + DOWN + "\r", "ab"},
        {"application mode", "\x1bOA\x1bOA\x1bOB\r", "three"},
        {"a recalled line is edited", UP + LEFT + "X\r", "threXe"},
    };
    for (const history_case& c : cases) {
        line_editor_reset();
        enter({"one", "two", "three"});
        EXPECT_EQ(feed(c.keys).line, c.line) << c.name;
    }
    // The redraw: back to the start of the line, the recalled text, the rest erased.
    line_editor_reset();
    enter({"xy"});
    outcome o = feed("abc" + LEFT + UP + "\r");
    EXPECT_EQ(printable(o.echo), printable("abc\b\b\bxy\x1b[K\r\n"));
    // Past the oldest: the bell, and nothing else.
    o = feed(UP + UP + "\r");
    EXPECT_EQ(printable(o.echo), printable("xy\a\r\n"));
    // Without the history (INPUT): nothing comes back.
    line_editor_begin(LINE_EDITOR_MAX, false);
    EXPECT_EQ(feed("ab" + UP + "\r").line, "ab");
}

TEST_F(LineEditor, HistoryKeepsNoBlankLinesNoRepeatsAndDropsTheOldest) {
    enter({"a", "", "   ", "b", "b", "a", "b"});
    // Newest first: b a b a; the blank lines and the repeated b are not there.
    EXPECT_EQ(feed(UP + "\r").line, "b");
    EXPECT_EQ(feed(UP + UP + "\r").line, "a");
    EXPECT_EQ(feed(UP + UP + UP + "\r").line, "b");
    EXPECT_EQ(feed(UP + UP + UP + UP + "\r").line, "a");
    EXPECT_EQ(feed(UP + UP + UP + UP + UP + "\r").line, "a");
    // Recalled and entered unchanged, a line is not kept twice.
    feed(UP + "\r", LINE_EDITOR_MAX, true, true);
    EXPECT_EQ(feed(UP + UP + "\r").line, "a");

    // Eight lines of the longest length all fit; a ninth drops the oldest.
    line_editor_reset();
    std::vector<std::string> longest(9);
    for (std::size_t i = 0; i < longest.size(); ++i)
        longest[i].assign(LINE_EDITOR_MAX, static_cast<char>('1' + i));
    enter({longest.begin(), longest.end() - 1});
    std::string up8;
    for (int i = 0; i < 8; ++i)
        up8 += UP;
    EXPECT_EQ(feed(up8 + "\r").line, longest[0]);
    enter({longest[8]});
    EXPECT_EQ(feed(up8 + UP + "\r").line, longest[1]);
    EXPECT_EQ(feed(UP + "\r").line, longest[8]);

    // Short lines: many more than eight (150 of these take 1,590 bytes).
    line_editor_reset();
    for (int i = 0; i < 150; ++i)
        enter({"print " + std::to_string(i)});
    std::string up150;
    for (int i = 0; i < 150; ++i)
        up150 += UP;
    EXPECT_EQ(feed(up150 + UP + "\r").line, "print 0");
}

} // namespace
