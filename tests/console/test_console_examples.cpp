// The examples of analog inputs, PWM, ticks and pin interrupts (programs/dimmer.bas,
// ticker.bas, presses.bas) on the console image in the simulator, their pin logs checked; and
// the latency from a pin's edge to the first statement of its interrupt routine.
#include <gtest/gtest.h>

#include <cmath>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "dialogue.h"
#include "scratch.h"
#include "sim_console.h"
#include "vcd_read.h"

using namespace console_sim;
using larkfirm::sim::Options;

namespace {

std::vector<std::string> program_lines(const std::string& file) {
    std::ifstream in(std::string(LARKFIRM_SOURCE_DIR) + "/programs/" + file);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    EXPECT_FALSE(lines.empty()) << file;
    return lines;
}

void type_lines(SimConsole& c, const std::vector<std::string>& lines) {
    for (const std::string& l : lines)
        c.line(l);
}

// Runs what was typed for `ms` of virtual time with the pin log on; the log's changes.
VcdChanges run_logged(SimConsole& c, const std::string& name, double ms) {
    const std::string log = test_support::scratch("examples_" + name + ".vcd");
    EXPECT_EQ(c.board().open_pin_log(log), "");
    c.send("run\r");
    c.until("run\r\n", 50);
    c.board().run_for(ms);
    EXPECT_EQ(c.board().close_pin_log(), "");
    VcdChanges v = read_vcd(log);
    std::remove(log.c_str());
    return v;
}

// The periods and high times of a PWM pin's log from `from_ns` to `to_ns`, in ns.
struct wave {
    double period = 0, high = 0;
    int periods = 0;
};
wave measure(const std::vector<std::pair<uint64_t, int>>& edges, uint64_t from_ns, uint64_t to_ns) {
    wave w;
    std::vector<uint64_t> rises, falls;
    for (const auto& [t, level] : edges)
        if (t >= from_ns && t <= to_ns) (level ? rises : falls).push_back(t);
    if (rises.size() < 3) return w;
    w.periods = int(rises.size()) - 1;
    w.period = double(rises.back() - rises.front()) / w.periods;
    double high = 0;
    int n = 0;
    for (uint64_t r : rises)
        for (uint64_t f : falls)
            if (f > r) {
                if (r != rises.back()) {
                    high += double(f - r);
                    ++n;
                }
                break;
            }
    w.high = n ? high / n : 0;
    return w;
}

TEST(ConsoleExamples, DimmerFollowsTheVoltageOnA0) {
    Options o;
    o.pins = {{"A0", false, 0, 0.825}, {"A0", true, 400, 2.475}}; // a quarter, then three
    SimConsole c(o);
    type_lines(c, program_lines("dimmer.bas"));
    const double started = c.board().virtual_ms();
    auto v = run_logged(c, "dimmer", 800);
    const auto& d9 = v["D9"];
    const uint64_t t0 = uint64_t(started * 1e6);
    for (const auto& [from, to, duty] : {std::tuple{t0 + 100000000, t0 + 300000000, 25.0},
                                         std::tuple{uint64_t(500e6), uint64_t(750e6), 75.0}}) {
        const wave w = measure(d9, from, to);
        ASSERT_GT(w.periods, 100) << duty;
        EXPECT_NEAR(w.period, 1e6, 1e6 * 0.005) << duty;
        EXPECT_NEAR(100 * w.high / w.period, duty, duty * 0.005) << "measured " << w.high;
    }
}

TEST(ConsoleExamples, TickerBlinksEvery250msWhileTheMainLoopCounts) {
    SimConsole c;
    type_lines(c, program_lines("ticker.bas"));
    auto v = run_logged(c, "ticker", 1100);
    const auto& led = v["LED"];
    ASSERT_GE(led.size(), 5u);
    for (size_t i = 2; i < led.size(); ++i)
        EXPECT_NEAR(double(led[i].first - led[i - 1].first) / 1e6, 250.0, 2.5) << i;
    c.send("\x03");
    c.until("> ", 100);
    c.line("print n");
    // The main loop ran on between the ticks: thousands of turns.
    const std::string shown = c.line("print n > 10000");
    EXPECT_NE(shown.find("-1"), std::string::npos) << shown;
}

TEST(ConsoleExamples, PressesCountsEveryPress) {
    Options o;
    // Eight presses, some 3 ms apart (quicker than a loop turn of 100 ms PAUSE).
    const double at[] = {300, 320, 600, 603, 606, 609, 900, 1200};
    for (double t : at) {
        o.pins.push_back({"BUTTON", true, t, -1});
        o.pins.push_back({"BUTTON", false, t + 1, -1});
    }
    SimConsole c(o);
    type_lines(c, program_lines("presses.bas"));
    c.send("run\r");
    c.until("8 presses\r\n", 3000);
    c.send("\x03");
    c.until("> ", 100);
    EXPECT_EQ(c.line("print p"), "print p\r\n8\r\n> ");
}

// An edge to the first statement of its routine, while the main loop spins: the LED's rise
// after the button's, in the pin log.
TEST(ConsoleExamples, InterruptLatencyFromEdgeToRoutine) {
    Options o;
    SimConsole c(o);
    type_lines(c, {"10 setpin \"LED\", dout", "20 setpin \"BUTTON\", inth, 100", "30 goto 30",
                   "100 pin(\"LED\") = 1", "110 pin(\"LED\") = 0", "120 ireturn"});
    const std::string log = test_support::scratch("examples_latency.vcd");
    ASSERT_EQ(c.board().open_pin_log(log), "");
    c.send("run\r");
    c.until("run\r\n", 50);
    double worst = 0, best = 1e9, sum = 0;
    for (int i = 0; i < 20; ++i) {
        c.board().run_for(3.0 + 0.0137 * i); // edges at varying points of the loop
        c.board().drive_pin("BUTTON", true);
        c.board().run_for(1);
        c.board().drive_pin("BUTTON", false);
    }
    c.board().run_for(1);
    ASSERT_EQ(c.board().close_pin_log(), "");
    auto v = read_vcd(log);
    std::remove(log.c_str());
    const auto& button = v["BUTTON"];
    const auto& led = v["LED"];
    std::vector<uint64_t> presses, lit;
    for (const auto& [t, level] : button)
        if (level) presses.push_back(t);
    for (const auto& [t, level] : led)
        if (level) lit.push_back(t);
    ASSERT_EQ(presses.size(), 20u);
    ASSERT_GE(lit.size(), 20u);
    for (size_t i = 0; i < presses.size(); ++i) {
        const double us = double(lit[lit.size() - 20 + i] - presses[i]) / 1000;
        EXPECT_GT(us, 0);
        worst = std::max(worst, us);
        best = std::min(best, us);
        sum += us;
    }
    std::printf("interrupt latency, edge to the routine's first statement done: %.2f to %.2f us, "
                "mean %.2f us\n",
                best, worst, sum / 20);
    EXPECT_LT(worst, 20.0);
}

// INPUT takes interrupts while it waits: a tick's routine counts, and prints once, which shows
// the prompt again with what was typed so far; the answer keeps the bytes typed before it.
const std::vector<std::string> input_ticks = {"10 c = 0",
                                              "20 settick 20, 100",
                                              "30 input \"n\"; a",
                                              "40 print \"a=\"; a; \" counted:\"; c > 4",
                                              "50 end",
                                              "100 c = c + 1",
                                              "110 if c = 3 then print \"tick\"",
                                              "120 ireturn"};

TEST(ConsoleExamples, InputTakesInterruptsOnTheBoard) {
    SimConsole c;
    type_lines(c, input_ticks);
    c.send("run\r");
    c.until("n? ", 100);
    c.send("4");
    // The routine's line, then the prompt and the kept 4 again.
    c.until("tick\r\nn? 4", 500);
    c.board().run_for(100);
    c.send("2\r");
    const std::string shown = c.until("> ", 200);
    EXPECT_NE(shown.find("a=42 counted:-1"), std::string::npos) << shown;
}

TEST(ConsoleExamples, InputTakesInterruptsOnThePc) {
    std::string text;
    for (const std::string& l : input_ticks)
        text += l + "\n";
    const std::string file = test_support::scratch("input_ticks.bas");
    std::ofstream(file) << text;
    test_support::Dialogue d({MIREL_BINARY, "--console-image", file}, LARKFIRM_SOURCE_DIR);
    using std::chrono::milliseconds;
    ASSERT_TRUE(d.read_until("n? ", 0, milliseconds(5000))) << d.output();
    d.write("4");
    // The terminal keeps the typed 4 itself: the prompt alone is shown again.
    ASSERT_TRUE(d.read_until("tick\r\nn? ", 0, milliseconds(5000))) << d.output();
    std::this_thread::sleep_for(milliseconds(100));
    d.write("2\n");
    EXPECT_EQ(d.wait(milliseconds(5000)), 0);
    EXPECT_NE(d.output().find("a=42 counted:-1"), std::string::npos) << d.output();
    std::remove(file.c_str());
}

} // namespace
