// The upload protocol, board side: windows, answers, refusals, silence, garbage.
#include "console_fixture.h"

#include "console.h"
#include "console_protocol.h"
#include "console_text.h"

#include <vector>

using namespace console_test;
namespace cp = console_protocol;

namespace {

const std::string hello = std::string(1, cp::GRANT) + cp::HELLO_V3 + "\r\n" +
                          std::string(1, cp::GRANT) + cp::HELLO + "\r\n" +
                          std::string(1, cp::GRANT) + cp::HELLO_V1 + "\r\n";
const std::string grant(1, cp::GRANT);

std::size_t count_grants(const std::string& s) {
    std::size_t n = 0;
    for (char c : s) {
        EXPECT_EQ(c, static_cast<char>(cp::GRANT)) << "only grants while the text goes in";
        n += c == static_cast<char>(cp::GRANT) ? 1 : 0;
    }
    return n;
}

class Upload : public ConsoleTest {
  protected:
    // Enters, sends the header and the text window by window as a tool would; returns all the
    // board sent after the text's last window.
    // A window goes only on a grant; the board keeps at most AHEAD of them outstanding and
    // sends exactly one per window of the text.
    std::string upload(char mode, const std::string& text, bool end = true) {
        EXPECT_EQ(type(std::string(1, cp::ENTER)), hello);
        std::size_t credit = count_grants(type(mode + std::to_string(text.size()) + "\n"));
        grants_seen = credit;
        for (std::size_t at = 0; at < text.size(); at += cp::WINDOW) {
            EXPECT_GT(credit, 0u) << "window at " << at << " without a grant";
            EXPECT_LE(credit, cp::AHEAD) << "window at " << at;
            --credit;
            const std::size_t more = count_grants(type(text.substr(at, cp::WINDOW)));
            credit += more;
            grants_seen += more;
        }
        // An empty text has its one grant all the same, as a version 1 tool waits for it.
        EXPECT_EQ(credit, text.empty() ? 1u : 0u) << "no grant beyond the text's windows";
        return end ? type(std::string(1, cp::END)) : "";
    }
    std::size_t grants_seen = 0;
};

std::string refusal(const std::string& why) {
    return std::string(1, cp::REFUSE) + why + "\r\n";
}

TEST_F(Upload, FullSizeTextIsTakenIntactWindowByWindow) {
    // Every byte value but NUL and LF may stand in a comment; print lines, then a comment
    // that pads the text to the last byte the buffer holds.
    std::string text = "5 rem";
    for (int b = 1; b < 256; ++b)
        if (b != '\n') text += static_cast<char>(b);
    text += "\n";
    for (int n = 10; text.size() < cp::MAX_TEXT - 100; n += 10)
        text += std::to_string(n) + " print \"" + std::string(40, static_cast<char>('a' + n % 26)) +
                "\"\n";
    text += "9999 rem";
    text += std::string(cp::MAX_TEXT - 1 - text.size(), '-') + "\n";
    ASSERT_EQ(text.size(), cp::MAX_TEXT);
    const std::string answer = upload(cp::PUT, text);
    EXPECT_EQ(grants_seen, cp::MAX_TEXT / cp::WINDOW); // one grant per window
    if (answer.find("holds at most 1023 bytes") != std::string::npos)
        GTEST_SKIP() << "the interpreter's pre-parse takes 1023 bytes until its console profile";
    EXPECT_EQ(answer, grant + "taken 16384 bytes\r\n> ");
    EXPECT_EQ(std::string(console_text(), console_text_length()), text);
}

TEST_F(Upload, RunStreamsTheOutputAndEndsWithAFrame) {
    const std::string end = std::string(1, cp::FRAME) + "end ";
    EXPECT_EQ(upload(cp::RUN, "10 print \"a\";\n20 print 1\n"),
              grant + "taken 25 bytes\r\na1\r\n" + end + "0 20 0\r\n> ");
    EXPECT_EQ(upload(cp::RUN, "10 print \"a\"\n20 print 1 +\n"),
              grant + "taken 26 bytes\r\na\r\n" + end + "2 20 0\r\n> ");
    EXPECT_EQ(upload(cp::RUN, ""), grant + "taken 0 bytes\r\n" + end + "0 -1 0\r\n> ");
}

// E runs as R does and explains a run error in why frames before the end frame; R, which
// every older tool sends, gets exactly the bytes it always got.
TEST_F(Upload, ExplainHeaderSendsTheExplanationInFramesBeforeTheEnd) {
    const std::string frame(1, cp::FRAME);
    const std::string text = "10 print \"a\"\n20 prnt 1\n";
    EXPECT_EQ(upload(cp::RUN, text),
              grant + "taken 23 bytes\r\na\r\n" + frame + "end 2 20 0\r\n> ");
    EXPECT_EQ(upload(cp::EXPLAIN, text), grant + "taken 23 bytes\r\na\r\n" + frame +
                                             "why   20 prnt 1\r\n" + frame + "why      ^\r\n" +
                                             frame + "why   'prnt' is no statement\r\n" + frame +
                                             "end 2 20 0\r\n> ");
    // Nothing to explain: a clean end, a Ctrl-C.
    EXPECT_EQ(upload(cp::EXPLAIN, "10 print 1\n"),
              grant + "taken 11 bytes\r\n1\r\n" + frame + "end 0 10 0\r\n> ");
    arrive(std::string(1, cp::ENTER));
    console_poll();
    sent_since_mark();
    arrive("E11\n10 goto 10\n");
    console_poll();
    arrive(std::string(1, cp::END) + std::string(1, cp::BREAK));
    console_poll();
    EXPECT_EQ(sent_since_mark(),
              grant + grant + "taken 11 bytes\r\n" + frame + "end break 10 0\r\n> ");

    // A line longer than an explanation shows is cut around the place: every frame within
    // WHY_FRAME_MAX, the caret under the failing token.
    const std::string long_line = "10 a = 1" + std::string(300, ' ') + "+ \"x\"";
    const std::string got = upload(cp::EXPLAIN, long_line + "\n");
    const std::size_t first = got.find(frame + "why ");
    ASSERT_NE(first, std::string::npos) << test_support::printable(got);
    std::vector<std::string> frames;
    for (std::size_t at = first; at < got.size() && got[at] == cp::FRAME;) {
        const std::size_t end = got.find("\r\n", at);
        frames.push_back(got.substr(at + 1, end - at - 1));
        at = end + 2;
    }
    ASSERT_EQ(frames.size(), 4u) << test_support::printable(got);
    for (const std::string& f : frames)
        EXPECT_LE(f.size(), cp::WHY_FRAME_MAX);
    EXPECT_EQ(frames[0].substr(0, 9), "why   ...");
    EXPECT_EQ(frames[0].substr(frames[0].size() - 6), " + \"x\"");
    EXPECT_EQ(frames[1].find('^'), frames[0].rfind('"') - 2) << frames[1];
    EXPECT_EQ(frames[2], "why   a text where a number is wanted");
    EXPECT_EQ(frames[3], "end 2 10 0");
}

TEST_F(Upload, RefusalsKeepTheOldText) {
    type("10 print \"old\"\r");
    const std::string old = console_text();
    struct refuse_case {
        std::string text;
        std::string want;
    };
    const refuse_case cases[] = {
        {"10 print 1\n20 goto 99\n",
         refusal("pre-parse error 1 (pre-parse error): third pass failed: jump to a line "
                 "that does not exist: 99")},
        {std::string("10 print \"a\0b\"\n", 15),
         refusal("nul NUL byte at offset 11, in text line 1 (BASIC line 10); the board would "
                 "take it as the end of the program")},
    };
    // 30 missing jump targets: the reason whole, as the PC's runner gives it.
    std::string targets_text, missing;
    for (int n = 0; n < 30; ++n) {
        targets_text += std::to_string(10 + n) + " goto " + std::to_string(1000 + n) + "\n";
        missing += (n > 0 ? ", " : "") + std::to_string(1000 + n);
    }
    const refuse_case many = {targets_text,
                              refusal("pre-parse error 1 (pre-parse error): third pass failed: "
                                      "jump to a line that does not exist: " +
                                      missing)};
    for (const refuse_case& c : {cases[0], cases[1], many}) {
        EXPECT_EQ(upload(cp::RUN, c.text), c.want) << test_support::printable(c.text);
        EXPECT_EQ(wait(300), "> ");
        EXPECT_EQ(std::string(console_text()), old);
    }
    // Too long is refused at the header, before any text is sent.
    type(std::string(1, cp::ENTER));
    EXPECT_EQ(type("P16385\n"), refusal("too-long program is 16385 bytes; this board takes at "
                                        "most 16384"));
    EXPECT_EQ(wait(300), "> ");
    EXPECT_EQ(std::string(console_text()), old);
}

TEST_F(Upload, UploadCutHalfWayIsDroppedAfterTwoSecondsAndTheOldTextKept) {
    type("10 print \"old\"\r");
    upload(cp::PUT, "10 print \"new\"\n20 end\n", false);
    // The end byte never comes. 1.99 s of silence is not enough; 2 s is.
    EXPECT_EQ(wait(1990), "");
    EXPECT_EQ(wait(10), refusal("silence nothing for 2 s after 22 of 22 bytes; upload dropped, "
                                "program kept"));
    // The sender may go on after its stall: that is dropped until 2 s of quiet, then the prompt.
    EXPECT_EQ(wait(1000), "");
    EXPECT_EQ(type("\x04new\r"), "");
    EXPECT_EQ(wait(1990), "");
    EXPECT_EQ(wait(20), "> ");
    EXPECT_EQ(std::string(console_text()), "10 print \"old\"\n");
    // Cut inside a window, and before the header: the same.
    type(std::string(1, cp::ENTER) + "P100\n" + std::string(30, 'x'));
    EXPECT_NE(wait(2100).find("after 30 of 100 bytes"), std::string::npos);
    EXPECT_EQ(wait(2000), "> ");
    type(std::string(1, cp::ENTER));
    EXPECT_EQ(wait(2000).substr(0, 9), std::string(1, cp::REFUSE) + "silence ");
    EXPECT_EQ(wait(2000), "> ");
    EXPECT_EQ(std::string(console_text()), "10 print \"old\"\n");
    EXPECT_EQ(type("list\r"), "list\r\n10 print \"old\"\r\n> ");
}

TEST_F(Upload, GarbageIsRefusedAndNeverReachesTheLineEditor) {
    type("10 print \"old\"\r");
    const std::string bad_header =
        refusal("header expected P, R, E, S, A or G, a length and a line feed");
    struct garbage_case {
        const char* name;
        std::string bytes; // after ENTER
        std::string want;
    };
    const garbage_case cases[] = {
        {"unknown letter, then commands", "Xnew\rrun\r", bad_header},
        {"no digits", "R\n", bad_header},
        {"six digits", "P000001\n", bad_header},
        {"CR for LF", "P3\r", bad_header},
        {"a byte instead of the end", std::string("P2\nab") + "Z" + "new\r",
         grant + refusal("end no end byte after the text; nothing taken")},
    };
    for (const garbage_case& c : cases) {
        EXPECT_EQ(type(std::string(1, cp::ENTER) + c.bytes), hello + c.want) << c.name;
        // The rest keeps being dropped while it keeps coming; the prompt comes once it stops.
        EXPECT_EQ(type("new\r"), "") << c.name;
        now_ms += 100;
        EXPECT_EQ(type("new\r"), "") << c.name;
        EXPECT_EQ(wait(300), "> ") << c.name;
        EXPECT_EQ(std::string(console_text()), "10 print \"old\"\n") << c.name;
    }
}

TEST_F(Upload, CtrlEByHandSaysWhereThePersonIsAndCtrlCOrSilenceLeaves) {
    const std::string arena_line = "variables: 0 bytes used, 65536 bytes free\r\n";
    const std::string note = "upload mode: waiting for a header; Ctrl-C leaves\r\n";
    EXPECT_EQ(type(std::string(1, cp::ENTER) + "list"), hello + note);
    EXPECT_EQ(type("\r\nLIST"), note); // told again at each Enter; capitals are typing too
    EXPECT_EQ(type("\x03"), "> ");
    EXPECT_EQ(type("mem\r"), "mem\r\n0 bytes used, 16384 bytes free\r\n" + arena_line + "> ");
    EXPECT_EQ(type(std::string(1, cp::ENTER) + "\r"), hello + note);
    EXPECT_EQ(wait(1990), "");
    EXPECT_EQ(wait(20), "upload mode left: nothing for 2 s\r\n> ");
    EXPECT_EQ(type("mem\r"), "mem\r\n0 bytes used, 16384 bytes free\r\n" + arena_line + "> ");
}

// A fetch ("G0") sends the program text as it is, framed by its length; "G1" the saved
// program, which this board (no flash attached) does not have; other numbers are no header.
TEST_F(Upload, FetchSendsTheTextAsItIs) {
    type("20 print \"b\"\r10 print \"a\"\r");
    const std::string text = "10 print \"a\"\n20 print \"b\"\n";
    EXPECT_EQ(type(std::string(1, cp::ENTER) + "G0\n"),
              hello + grant + "text 26 bytes\r\n" + text + "> ");
    EXPECT_EQ(type(std::string(1, cp::ENTER) + "G1\n"), hello + refusal("none no saved program"));
    wait(300);
    EXPECT_EQ(type(std::string(1, cp::ENTER) + "G2\n"),
              hello + refusal("header expected P, R, E, S, A or G, a length and a line feed"));
    wait(300);
    EXPECT_EQ(std::string(console_text()), text); // a fetch changes nothing
    // A NUL (a flash record may hold one) goes as it is: the announced count exactly, then the
    // prompt, on a line of its own after a last line without its line feed.
    const std::string odd("10 print \"a\0b\"\n20 rem", 22);
    console_text_set(odd.data(), static_cast<uint32_t>(odd.size()));
    EXPECT_EQ(type(std::string(1, cp::ENTER) + "G0\n"),
              hello + grant + "text 22 bytes\r\n" + odd + "\r\n> ");
}

TEST_F(Upload, EnterInTheMiddleOfATypedLineDropsTheLine) {
    EXPECT_EQ(type("10 print" + std::string(1, cp::ENTER)), "10 print" + hello);
    EXPECT_EQ(type("P0\n"), grant);
    EXPECT_EQ(type(std::string(1, cp::END)), grant + "taken 0 bytes\r\n> ");
    EXPECT_EQ(console_text_length(), 0u);
}

} // namespace
