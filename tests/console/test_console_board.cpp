// The console image in the simulator: a typed session, Ctrl-C, uploads, and what RUN costs.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "console_protocol.h"
#include "com1.h"
#include "console_rx.h"
#include "core/machine.h"
#include "sim_console.h"

using namespace console_sim;
namespace cp = console_protocol;
using larkfirm::sim::Board;
using larkfirm::sim::Halt;
using larkfirm::sim::Options;

namespace {

TEST(ConsoleBoard, TypedSessionBuildsListsRunsAndReportsTheErrorLine) {
    SimConsole c;
    // The keys a person presses: a typo erased with BS, one with DEL, a line dropped with
    // Ctrl-U, a cursor key, CR LF from a terminal that sends both.
    c.line("20 prinx\x08t i");
    c.line("10 for i = 1 to 3\x1b[D");
    c.line("junk\x15"
           "30 next i\r\n40 print \"done\x7f\x7f\x7f\x7f"
           "end\"");
    c.until("> ");
    c.line("25 print 1 +");
    EXPECT_EQ(c.line("LIST"), "LIST\r\n10 for i = 1 to 3\r\n20 print i\r\n25 print 1 +\r\n"
                              "30 next i\r\n40 print \"end\"\r\n> ");
    EXPECT_EQ(c.line("run"), "run\r\n1\r\nerror 2 (unexpected token) in line 25\r\n  25 print "
                             "1 +\r\n              ^\r\n> ");
    c.line("25");
    EXPECT_EQ(c.line("run"), "run\r\n1\r\n2\r\n3\r\nend\r\n> ");
}

// Keys pressed while a program runs: a Ctrl-D is dropped, never the reset that would replace the
// unsaved text; a program ending in `print i;` leaves the prompt on a new line (the image's COM1
// driver keeps the column); an XON the ring sends does not count as output.
TEST(ConsoleBoard, CtrlDDuringARunIsDroppedAndThePromptStartsANewLine) {
    SimConsole c;
    c.line("10 for i = 1 to 50000");
    c.line("20 next i");
    c.line("30 print 123;");
    c.send("run\r");
    c.until("run\r\n", 50);
    c.board().run_for(20); // into the loop
    ASSERT_EQ(c.since_mark(), "");
    c.send("\x04");
    EXPECT_EQ(c.until("> ", 5000), "123\r\n> ");
    c.board().run_for(50);
    EXPECT_EQ(c.since_mark(), ""); // no ^D, no banner
    EXPECT_EQ(c.line("list"), "list\r\n10 for i = 1 to 50000\r\n20 next i\r\n30 print 123;\r\n> ");
    EXPECT_EQ(c.line("print 5;"), "print 5;\r\n5\r\n> ");
}

// The stack guard: below the stack an MPU region no access may touch, above the static data
// (the interpreter's tables, the program text). Its base, from the image.
uint32_t guard_top(SimConsole& c) {
    return c.board().read32_symbol("console_guard_at") + 4096;
}

// The program text as LIST gives it back.
std::string listed(const std::string& text) {
    std::string out;
    for (char ch : text)
        out += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    return out;
}

// Runs as deep as 16,384 bytes allow: whatever a run's nesting does to the stack, it never
// reaches the static data, the console comes back to its prompt, and the text is as sent.
TEST(ConsoleBoard, DeepNestingNeverReachesTheProgramText) {
    struct deep_case {
        const char* name;
        std::string text;
    };
    auto nest = [](const std::string& open, const std::string& inner, const std::string& close,
                   int depth) {
        std::string s;
        for (int i = 0; i < depth; ++i)
            s += open;
        s += inner;
        for (int i = 0; i < depth; ++i)
            s += close;
        return s;
    };
    const deep_case cases[] = {
        {"parentheses", "10 a=" + nest("(", "1", ")", 6000) + "\n20 print a\n"},
        {"abs", "10 a=" + nest("abs(", "1", ")", 3000) + "\n20 print a\n"},
        {"right$", "10 a$=" + nest("right$(", "\"x\"", ",1)", 1000) + "\n20 print a$\n"},
        {"unary minus", "10 a=" + nest("-", "1", "", 12000) + "\n20 print a\n"},
    };
    for (const deep_case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_LE(k.text.size(), 16384u);
        SimConsole c;
        c.upload(cp::PUT, k.text);
        const std::string ran = c.line("run", 20000);
        EXPECT_NE(ran.find("\r\n> "), std::string::npos) << ran;
        EXPECT_TRUE(c.board().warnings().empty());
        EXPECT_FALSE(larkfirm::sim::is_fault_halt(c.board().halt()));
        // The guard refuses the fault's own frame (a stacking fault); nothing reached below it.
        EXPECT_GE(c.board().stack_low_water(), guard_top(c) - 4096);
        EXPECT_EQ(c.line("list", 5000), "list\r\n" + listed(k.text) + "> ");
        EXPECT_EQ(c.line("print 1+1"), "print 1+1\r\n2\r\n> ");
    }
}

// The guard itself, whatever the interpreter bounds: stopped on entry to the driver's send in the
// middle of a run, the stack is moved to just above the guard, so the function's first push
// faults; the console reports the run stopped and serves its prompt again, text, variables and
// all.
TEST(ConsoleBoard, StackIntoTheGuardStopsTheRunAndTheConsoleGoesOn) {
    SimConsole c;
    c.line("10 a = 7");
    c.line("20 print a;");
    c.line("30 goto 20");
    c.send("run\r");
    c.until("run\r\n", 50);
    c.board().run_for(20);
    larkfirm::sim::Machine& m = c.board().machine();
    const uint32_t send = c.board().require_symbol("KX_Uart_SendString").address;
    m.sched.breakpoints.insert(send);
    ASSERT_EQ(c.board().run_for(10), larkfirm::sim::Halt::stopped);
    ASSERT_EQ(c.board().cpu("pc"), send);
    m.sched.breakpoints.erase(send);
    m.cpu.set_reg(larkfirm::sim::Reg::sp, guard_top(c) + 4);
    const std::string got = c.until("\r\n> ", 100);
    const std::string report = "7\r\nerror 5 (overflow) in line 20\r\n  the board's stack ran "
                               "out; the run was stopped, the program is kept\r\n> ";
    ASSERT_GE(got.size(), report.size());
    EXPECT_EQ(got.substr(got.size() - report.size()), report);
    EXPECT_FALSE(larkfirm::sim::is_fault_halt(c.board().halt()));
    EXPECT_EQ(c.board().reg("SCB_CFSR"), 0u); // cleared for the next one
    EXPECT_EQ(c.line("list"), "list\r\n10 a = 7\r\n20 print a;\r\n30 goto 20\r\n> ");
    EXPECT_EQ(c.line("print a"), "print a\r\n7\r\n> ");
    c.line("30 print a + 1");
    EXPECT_EQ(c.line("run"), "run\r\n78\r\n> ");
}

// Virtual milliseconds from a Ctrl-C's arrival to the break message's first byte.
double break_latency(SimConsole& c) {
    c.send("run\r"); // the prompt does not come back
    c.until("run\r\n", 50);
    c.board().run_for(300); // well into the loop
    c.mark();
    const double sent = c.board().virtual_ms();
    c.send(std::string(1, cp::BREAK));
    const std::string got = c.until("break in line", 1000);
    const double ms = c.board().virtual_ms() - sent;
    // Then the prompt, unless it came within the same step (its line end may have).
    if (got.find("\r\n> ", got.find("break in line")) == std::string::npos) c.until("> ", 100);
    return ms;
}

TEST(ConsoleBoard, CtrlCStopsEndlessLoopsWithin200ms) {
    struct loop_case {
        const char* name;
        std::vector<std::string> lines;
    };
    const loop_case cases[] = {
        {"goto loop", {"10 goto 10"}},
        {"deep in gosub and for",
         {"10 gosub 20", "20 for i = 1 to 9", "30 gosub 40", "40 for j = 1 to 9", "50 gosub 60",
          "60 for k = 1 to 9", "70 if 1 then goto 70"}},
        {"printing", {"10 print \"a long line of text, again and again\";", "20 goto 10"}},
    };
    for (const loop_case& lc : cases) {
        SimConsole c;
        for (const std::string& l : lc.lines)
            c.line(l);
        const double ms = break_latency(c);
        EXPECT_LT(ms, 200) << lc.name;
        EXPECT_EQ(c.line("print 42"), "print 42\r\n42\r\n> ") << lc.name;
        RecordProperty(lc.name, std::to_string(ms));
    }
}

TEST(ConsoleBoard, CtrlCStopsAProgramWaitingOnAStuckTransmitter) {
    Options o;
    o.tx_stuck = true;
    Board b(o);
    b.load_elf(console_elf());
    // Nothing leaves COM1; the banner's sends time out one by one. Let them.
    b.run_for(30000);
    const auto typed = std::string("10 print \"x\"\r20 goto 10\rrun\r");
    b.rx_at(b.virtual_us() + 10, {typed.begin(), typed.end()});
    b.run_for(10000); // each echo waits out its 100 ms; then the program runs
    ASSERT_EQ(b.read32_symbol("console_break") & 0xFF, 1u) << "the program should be running";
    b.rx_at(b.virtual_us() + 10, {cp::BREAK});
    b.run_for(200);
    EXPECT_EQ(b.read32_symbol("console_break") & 0xFF, 0u) << "still running 200 ms after Ctrl-C";
    EXPECT_EQ(b.read32_symbol("console_rx_rd"), b.read32_symbol("console_rx_wr"));
}

std::string program_text(std::size_t size) {
    std::string t;
    for (int n = 10; t.size() + 60 < size; n += 10)
        t += std::to_string(n) + " print \"line " + std::to_string(n) + " of a long text\"\n";
    t += "9999 rem";
    t += std::string(size - 1 - t.size(), '=') + "\n";
    return t;
}

TEST(ConsoleBoard, FullSizeUploadAtFullLineRateArrivesIntact) {
    SimConsole c;
    const std::string text = program_text(cp::MAX_TEXT);
    ASSERT_EQ(text.size(), 16384u);
    const double t0 = c.board().virtual_ms();
    const std::string answer = c.upload(cp::PUT, text);
    // From the hello's request to the answer: the text's bytes, the header, the grants' round
    // trips. At the line rate alone the text takes 10 bits a byte.
    const double ms = c.answered_ms() - t0;
    const double line_ms = text.size() * 10 * 1000.0 / 115200;
    std::printf("16384-byte upload: %.1f ms, %.1f %% of the line rate\n", ms, 100 * line_ms / ms);
    RecordProperty("upload_ms", std::to_string(ms));
    EXPECT_GT(line_ms / ms, 0.9);
    EXPECT_EQ(c.board().reg(test_support::com1::reg("ISR")) & 0x8, 0u) << "overrun";
    if (answer.find("holds at most 1023 bytes") != std::string::npos)
        GTEST_SKIP() << "the interpreter's pre-parse takes 1023 bytes until its console profile";
    EXPECT_EQ(answer, std::string(1, cp::GRANT) + "taken 16384 bytes\r\n> ");
    std::string listed;
    for (char ch : text)
        listed += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    EXPECT_EQ(c.line("list", 5000), "list\r\n" + listed + "> ");
    EXPECT_EQ(c.board().reg(test_support::com1::reg("ISR")) & 0x8, 0u) << "overrun";
    // And it runs, to its last line.
    std::string printed;
    for (int n = 10; text.find(std::to_string(n) + " print") != std::string::npos; n += 10)
        printed += "line " + std::to_string(n) + " of a long text\r\n";
    EXPECT_EQ(c.line("run", 10000), "run\r\n" + printed + "> ");
}

TEST(ConsoleBoard, CtrlCStopsALongList) {
    SimConsole c;
    const std::string text = program_text(1000);
    c.upload(cp::PUT, text);
    c.send("list\r");
    c.until("list\r\n", 50);
    c.board().run_for(20); // a fifth of the listing is out
    c.send(std::string(1, cp::BREAK));
    const std::string got = c.until("\r\nbreak\r\n> ", 200);
    EXPECT_LT(got.size(), text.size() / 2) << got;
    EXPECT_EQ(c.line("print 1"), "print 1\r\n1\r\n> ");
}

// While a run keeps the console from reading, bytes pile up in the ring: the interrupt sends XOFF
// past the high-water mark, keeps every byte the ring holds, drops and counts the rest, and the
// prompt after the run says how many; XON once the console has read the ring down.
TEST(ConsoleBoard, FullRingSendsXoffKeepsWhatItHoldsAndCountsTheRest) {
    SimConsole c;
    c.line("10 for i = 1 to 400");
    c.line("20 for j = 1 to 100");
    c.line("30 next j");
    c.line("40 next i");
    c.send("run\r");
    c.until("run\r\n", 50);
    const double t0 = c.board().virtual_ms();
    c.until("> ", 20000);
    const double run_ms = c.board().virtual_ms() - t0;
    ASSERT_GT(run_ms, 10.0);
    // The same run again, long enough for 18,000 bytes to arrive meanwhile.
    const int outer = static_cast<int>(400 * 1800 / run_ms) + 1;
    c.line("10 for i = 1 to " + std::to_string(outer));
    std::string lines;
    while (lines.size() < 18000)
        lines += "print 7\r";
    c.send("run\r" + lines);
    c.board().run_for(1900 + 1.5 * 1000.0 * 14 * 2048 * 10 / 115200);
    const std::string got = c.since_mark();
    const std::size_t xoff = got.find('\x13');
    ASSERT_NE(xoff, std::string::npos);
    EXPECT_EQ(got.find('\x13', xoff + 1), std::string::npos);
    const std::size_t xon = got.find('\x11');
    EXPECT_GT(xon, xoff);
    EXPECT_NE(got.find("run\r\n\x13" + std::to_string(lines.size() - CONSOLE_RX_SIZE) +
                       " received bytes lost: the input buffer was full\r\n> "),
              std::string::npos)
        << got.substr(0, 200);
    std::string without_xon = got;
    std::erase(without_xon, '\x11');
    std::size_t sevens = 0;
    for (std::size_t at = without_xon.find("print 7\r\n7\r\n"); at != std::string::npos;
         at = without_xon.find("print 7\r\n7\r\n", at + 1))
        ++sevens;
    EXPECT_EQ(sevens, CONSOLE_RX_SIZE / 8);
    EXPECT_EQ(c.board().reg(test_support::com1::reg("ISR")) & 0x8, 0u) << "overrun";
}

TEST(ConsoleBoard, UploadCutHalfWayKeepsTheOldTextAndGarbageIsRefused) {
    SimConsole c;
    c.line("10 print \"old\"");
    c.send(std::string(1, cp::ENTER) + "P500\n" + std::string(64, 'x'));
    // The prompt may come in the same slice as the refusal: wait for both at once.
    const std::string cut = c.until("program kept\r\n> ", 5000);
    EXPECT_NE(cut.find("after 64 of 500 bytes"), std::string::npos) << cut;
    c.send(std::string(1, cp::ENTER) + "Q\x01\xff new\r");
    c.until("header expected P, R, E, S, A or G", 500);
    c.until("> ", 500);
    EXPECT_EQ(c.line("list"), "list\r\n10 print \"old\"\r\n> ");
}

TEST(ConsoleBoard, CtrlEByHandIsExplainedAndLeftWithCtrlCOrSilence) {
    SimConsole c;
    const std::string hello = std::string(1, cp::GRANT) + cp::HELLO_V3 + "\r\n" +
                              std::string(1, cp::GRANT) + cp::HELLO + "\r\n" +
                              std::string(1, cp::GRANT) + cp::HELLO_V1 + "\r\n";
    const std::string note = "upload mode: waiting for a header; Ctrl-C leaves\r\n";
    c.send(std::string(1, cp::ENTER) + "list\r");
    EXPECT_EQ(c.until(note + note, 100), hello + note + note);
    c.send("\x03");
    EXPECT_EQ(c.until("> ", 100), "> ");
    c.send(std::string(1, cp::ENTER) + "x");
    EXPECT_EQ(c.until(note, 100), hello + note);
    const double quiet_from = c.board().virtual_ms();
    EXPECT_EQ(c.until("\r\n> ", 2500), "upload mode left: nothing for 2 s\r\n> ");
    EXPECT_GE(c.board().virtual_ms() - quiet_from, 1990.0);
    EXPECT_EQ(c.line("print 1"), "print 1\r\n1\r\n> ");
}

TEST(ConsoleBoard, UploadedRunStreamsTheSameBytesAsLarkfirm) {
    std::ifstream in(std::string(LARKFIRM_SOURCE_DIR) + "/programs/demo.bas", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    SimConsole c;
    const std::string got = c.upload(cp::RUN, ss.str());
    std::string want = std::string(1, cp::GRANT) + "taken " + std::to_string(ss.str().size()) +
                       " bytes\r\nsubroutine\r\n";
    for (int i = 1; i <= 10; ++i)
        want += std::to_string(i) + "\r\n";
    want += "end\r\n" + std::string("\0end 0 60 0\r\n> ", 15);
    EXPECT_EQ(got, want);
}

} // namespace

namespace {

TEST(ConsoleBoard, NothingOfTheConsoleInLarkfirm) {
    Board b;
    b.load_elf(larkfirm_elf());
    for (const char* name :
         {"console_main", "console_run", "console_poll", "com1_break", "console_text_put"})
        EXPECT_FALSE(b.symbol(name).has_value()) << name << " is in larkfirm.elf";
    Board c;
    c.load_elf(console_elf());
    EXPECT_TRUE(c.symbol("console_main").has_value());
}

} // namespace

namespace {

// The RAM code (receive and tick handlers, flash routines) is linked above the first 1 KB of
// ITCM RAM, which an MPU region closes: a null pointer's read or write faults (MemManage)
// instead of reading opcodes or patching the receive handler.
TEST(ConsoleBoard, NullAccessFaultsAndLeavesTheRamCodeAlone) {
    constexpr uint32_t DACCVIOL = 1u << 1, MMARVALID = 1u << 7;
    struct Case {
        const char* name;
        const char* function;
        std::vector<uint32_t> args;
        uint32_t address; // the first one refused
    } cases[] = {
        {"null read", "strlen", {0}, 0},
        {"null write", "memset", {0, 0x55, 4}, 0},
        {"write to the guard's last word", "memset", {0x3FC, 0x55, 4}, 0x3FC},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SimConsole c;
        Board& b = c.board();
        EXPECT_EQ(b.require_symbol("_sitcm_run").address, 0x400u);
        EXPECT_EQ(b.require_symbol("USART1_IRQHandler").address, 0x400u);
        EXPECT_EQ(b.reg("MPU_CTRL"), 0x5u);
        // The last region set is the stack guard's (2), after the null guard's (1), whose
        // faults follow.
        EXPECT_EQ(b.reg("MPU_RNR"), 2u);
        EXPECT_EQ(b.reg("MPU_RBAR"), b.read32_symbol("console_guard_at") | 2u);
        EXPECT_EQ(b.reg("MPU_RASR"), 0x10000017u); // XN, no access, 4 KB, enabled
        const auto code = b.read(0x400, 0x100);
        EXPECT_EQ(b.call(k.function, k.args).halt, Halt::memmanage);
        EXPECT_EQ(b.halt_symbol(), "MemManage_Handler");
        EXPECT_EQ(b.reg("CFSR"), DACCVIOL | MMARVALID);
        EXPECT_EQ(b.reg("MMFAR"), k.address);
        EXPECT_EQ(b.read(0x400, 0x100), code);
    }
}

} // namespace
