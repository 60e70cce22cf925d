// The console profile's board statements on the console image in the simulator: the example
// programs with the pin log checked, Ctrl-C in PAUSE and INPUT, the pins put back by RUN, NEW
// and a stop, and the errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "console_protocol.h"
#include "sim_console.h"
#include "vcd_read.h"
#include "scratch.h"

using namespace console_sim;
namespace cp = console_protocol;
using larkfirm::sim::Options;
using larkfirm::sim::PinState;

namespace {

std::string temp(const std::string& name) {
    return test_support::scratch("console_pins_" + name);
}

std::vector<std::string> program_lines(const std::string& file) {
    std::ifstream in(std::string(LARKFIRM_SOURCE_DIR) + "/programs/" + file);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    EXPECT_FALSE(lines.empty()) << file;
    return lines;
}

void type_program(SimConsole& c, const std::string& file) {
    for (const std::string& l : program_lines(file))
        c.line(l);
}

PinState pin(SimConsole& c, const std::string& name) {
    for (const PinState& p : c.board().pins())
        if (p.name == name) return p;
    ADD_FAILURE() << "no pin " << name;
    return {};
}

// Presses Ctrl-C and returns the virtual ms until the prompt after the break message.
double break_to_prompt(SimConsole& c) {
    c.mark();
    const double sent = c.board().virtual_ms();
    c.send(std::string(1, cp::BREAK));
    c.until("break in line", 100);
    c.until("> ", 100);
    return c.board().virtual_ms() - sent;
}

TEST(ConsolePins, BlinkKeepsItsPeriodAndCtrlCLeavesTheLedOff) {
    SimConsole c;
    type_program(c, "blink.bas");
    const std::string log = temp("blink.vcd");
    ASSERT_EQ(c.board().open_pin_log(log), "");
    c.send("run\r");
    c.until("run\r\n", 50);
    c.board().run_for(2100);
    EXPECT_LE(break_to_prompt(c), 10.5); // the Ctrl-C's own frame is 0.09 ms of it
    EXPECT_FALSE(pin(c, "LED").level);
    ASSERT_EQ(c.board().close_pin_log(), "");
    const auto led = read_vcd(log)["LED"];
    ASSERT_GE(led.size(), 9u); // the start, then at least four periods
    for (size_t i = 2; i + 1 < led.size(); ++i) {
        const double half_ms = double(led[i].first - led[i - 1].first) / 1e6;
        EXPECT_NEAR(half_ms, 250.0, 2.5) << "change " << i;
        EXPECT_NE(led[i].second, led[i - 1].second);
    }
    const double period =
        double(led[led.size() - 2].first - led[2].first) / 1e6 / ((led.size() - 4) / 2.0);
    EXPECT_NEAR(period, 500.0, 5.0);
    EXPECT_EQ(led.back().second, 0); // off after the stop
    std::remove(log.c_str());
}

TEST(ConsolePins, SavedBlinkBlinksAfterAReset) {
    const std::string image = temp("blink.flash");
    std::remove(image.c_str());
    {
        SimConsole c;
        type_program(c, "blink.bas");
        c.line("save");
        EXPECT_EQ(c.line("autorun on"), "autorun on\r\nautorun on\r\n> ");
        c.board().save_flash_image(image);
    }
    SimConsole c(Options{}, false);
    c.board().load_flash_image(image);
    c.board().reset();
    c.until("Ctrl-C skips it\r\n", 100);
    c.board().run_for(2500); // the autorun window, then the blinking
    EXPECT_GE(pin(c, "LED").changes, 4u);
    std::remove(image.c_str());
}

TEST(ConsolePins, ButtonPressesAreCountedAndShownOnTheLed) {
    Options o;
    // Presses from 500 ms on: the program is typed and running by then.
    for (int i = 0; i < 3; ++i) {
        o.pins.push_back({"BUTTON", true, 1500.0 + 300 * i});
        o.pins.push_back({"BUTTON", false, 1600.0 + 300 * i});
    }
    SimConsole c(o);
    type_program(c, "button.bas");
    c.send("run\r");
    c.until("run\r\n", 50);
    ASSERT_LT(c.board().virtual_ms(), 1400) << "typing took too long for the presses";
    c.board().run_for(2500 - c.board().virtual_ms());
    EXPECT_EQ(c.since_mark(), "presses: 1\r\npresses: 2\r\npresses: 3\r\n");
    EXPECT_EQ(pin(c, "LED").changes, 6u); // on and off with each press
    break_to_prompt(c);
}

TEST(ConsolePins, GuessAsksUntilRightAndAsksAgainAfterANonNumber) {
    SimConsole c;
    type_program(c, "guess.bas");
    c.send("run\r");
    c.until("guess (1-100)? ", 100);
    c.send("twelve\r");
    EXPECT_EQ(c.until("guess (1-100)? ", 100),
              "twelve\r\n?redo from start: a number is wanted\r\nguess (1-100)? ");
    int low = 1, high = 100;
    for (int tries = 0; tries < 8; ++tries) {
        const int g = (low + high) / 2;
        c.send(std::to_string(g) + "\r");
        c.board().run_for(20); // the echo, the answer and the next question, or the end
        const std::string got = c.since_mark();
        c.mark();
        const std::string echo = std::to_string(g) + "\r\n";
        if (got == echo + "right, in " + std::to_string(tries + 1) + " guesses\r\n> ") return;
        const bool higher = got == echo + "higher\r\nguess (1-100)? ";
        ASSERT_TRUE(higher || got == echo + "lower\r\nguess (1-100)? ") << got;
        (higher ? low : high) = higher ? g + 1 : g - 1;
    }
    ADD_FAILURE() << "no right guess in 8 tries";
}

TEST(ConsolePins, CtrlCInPauseOrInputReachesThePromptWithin10ms) {
    const char* cases[] = {"10 pause 60000", "10 input a", "10 input \"name\"; n$"};
    for (const char* program : cases) {
        SCOPED_TRACE(program);
        SimConsole c;
        c.line(program);
        c.send("run\r");
        c.until("run\r\n", 50);
        c.board().run_for(300);
        EXPECT_LE(break_to_prompt(c), 10.0);
    }
}

TEST(ConsolePins, StatementsAndTheirErrors) {
    struct Case {
        std::vector<std::string> lines;
        std::string output; // after "run\r\n", up to the prompt
    } cases[] = {
        {{"10 timer = 0", "20 pause 100", "30 print timer"}, "100\r\n"},
        {{"10 timer = -5", "20 if timer < 0 then print \"wrapped\""}, "wrapped\r\n"},
        {{"10 pin(\"D2\") = 1", "20 setpin \"d2\", dout", "30 print pin(\"D2\")"}, "1\r\n"},
        {{"10 setpin \"D8\", din, pullup", "20 print pin(\"D8\")",
          "30 setpin \"D8\", din, pulldown", "40 print pin(\"D8\")"},
         "1\r\n0\r\n"},
        {{"10 print pin(\"A0\")"}, "0\r\n"}, // not set up: an input
        // Each error names the pin or the range, under its line and a caret.
        {{"10 setpin \"BUTTON\", dout"},
         "error 9 (pin is input only) in line 10\r\n  10 setpin \"BUTTON\", dout\r\n     ^\r\n"
         "  an input only: \"BUTTON\"\r\n"},
        {{"10 pin(\"button\") = 1"},
         "error 9 (pin is input only) in line 10\r\n  10 pin(\"button\") = 1\r\n     ^\r\n"
         "  an input only: \"button\"\r\n"},
        {{"10 setpin \"PA9\", dout"},
         "error 8 (pin reserved) in line 10\r\n  10 setpin \"PA9\", dout\r\n     ^\r\n"
         "  reserved for COM1 or the debugger: \"PA9\"\r\n"},
        // A PRINT that fails stops where it fails: nothing of the failed item is shown.
        {{"10 print \"x\"; pin(\"PA13\"); \"y\""},
         "x\r\nerror 8 (pin reserved) in line 10\r\n  10 print \"x\"; pin(\"PA13\"); \"y\"\r\n"
         "                ^\r\n  reserved for COM1 or the debugger: \"PA13\"\r\n"},
        {{"10 setpin \"D16\", din"},
         "error 7 (no such pin) in line 10\r\n  10 setpin \"D16\", din\r\n     ^\r\n"
         "  no pin is called \"D16\"\r\n"},
        {{"10 setpin \"LED \", dout"},
         "error 7 (no such pin) in line 10\r\n  10 setpin \"LED \", dout\r\n     ^\r\n"
         "  no pin is called \"LED \"\r\n"},
        {{"10 print pin(13)"},
         "error 2 (unexpected token) in line 10\r\n  10 print pin(13)\r\n               ^\r\n"
         "  a number where a text is wanted\r\n"},
        {{"10 pause -1"},
         "error 10 (time out of range) in line 10\r\n  10 pause -1\r\n     ^\r\n"
         "  PAUSE takes 0 to 86400000 ms\r\n"},
        {{"10 pause 86400 * 1000 + 1"},
         "error 10 (time out of range) in line 10\r\n  10 pause 86400 * 1000 + 1\r\n     ^\r\n"
         "  PAUSE takes 0 to 86400000 ms\r\n"},
        {{"10 setpin \"LED\", pullup"},
         "error 2 (unexpected token) in line 10\r\n  10 setpin \"LED\", pullup\r\n"
         "                   ^\r\n"},
        {{"10 k$ = inkey$", "20 print \"[\"; k$; \"]\""}, "[]\r\n"},
    };
    for (const Case& k : cases) {
        SimConsole c;
        for (const std::string& l : k.lines)
            c.line(l);
        SCOPED_TRACE(k.lines.front());
        EXPECT_EQ(c.line("run", 3000), "run\r\n" + k.output + "> ");
    }
}

TEST(ConsolePins, InkeyTakesTheWaitingKeyWithoutWaiting) {
    SimConsole c;
    c.line("10 k$ = inkey$");
    c.line("20 if k$ = \"\" then goto 10");
    c.line("30 print \"got \"; k$");
    c.send("run\r");
    c.until("run\r\n", 50);
    c.board().run_for(50);
    c.send("x");
    EXPECT_EQ(c.until("\r\n> ", 100), "got x\r\n> ");
}

TEST(ConsolePins, RunNewAndAStopPutThePinsBack) {
    SimConsole c;
    c.line("10 setpin \"LED\", dout");
    c.line("20 pin(\"LED\") = 1");
    c.line("30 setpin \"D2\", din, pullup");
    c.line("run");
    EXPECT_TRUE(pin(c, "LED").level); // a program's end keeps them
    EXPECT_TRUE(pin(c, "D2").level);
    c.line("new");
    EXPECT_FALSE(pin(c, "LED").level);
    EXPECT_FALSE(pin(c, "D2").level);
    EXPECT_EQ(c.board().reg("GPIOI_MODER") & (3u << 2), 0u); // PI1 an input again
    c.line("10 setpin \"LED\", dout");
    c.line("20 pin(\"LED\") = 1");
    c.line("run");
    c.line("10 print pin(\"LED\")"); // RUN starts from the pins as reset left them
    c.line("20 rem");
    EXPECT_EQ(c.line("run"), "run\r\n0\r\n> ");
}

} // namespace
