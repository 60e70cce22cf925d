// Live COM1 backends of the command: a pseudo-terminal a termios client opens, and this
// terminal (a pipe, or a terminal in raw mode that is restored however the run ends).
#include "live_child.h"
#include "probe.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <pty.h>
#include "scratch.h"

#include "backends/pin_status.h"

namespace {

const std::string kSim = LARKFIRM_SIM_EXE;
const std::string kEcho = LARKFIRM_ECHO_ELF;

std::string temp(const std::string& name) {
    return test_support::scratch(name);
}

nlohmann::json report(const std::string& path) {
    std::ifstream in(path);
    return nlohmann::json::parse(in);
}

} // namespace

TEST(LivePty, BurstEchoedIntactAtLineRateAndClientsMayReopen) {
    std::string link = temp("com1"), rep = temp("pty.json");
    live::Child c = live::spawn({kSim, "--pty=" + link, "--report", rep, kEcho});
    ASSERT_TRUE(live::wait_for_path(link, 5000));
    EXPECT_NE(live::read_for(c.err, 1, 2000, "\n").find("COM1 is /dev/pts/"), std::string::npos);

    std::string burst;
    for (int i = 0; i < 1023; ++i)
        burst += char((i * 7 + 3) & 0xFF); // every byte value, NUL and XON/XOFF included
    int fd = live::open_serial(link);
    ASSERT_GE(fd, 0);
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(write(fd, burst.data(), burst.size()), ssize_t(burst.size()));
    EXPECT_EQ(live::read_for(fd, burst.size(), 5000), burst);
    // Never faster than the line: 1023 frames of 10 bits at 115200 take 88.8 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::microseconds(88000));
    close(fd); // a client closing does not end the run

    fd = live::open_serial(link);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "again", 5), 5);
    EXPECT_EQ(live::read_for(fd, 5, 2000), "again");
    close(fd);

    EXPECT_TRUE(live::still_running(c.pid));
    kill(c.pid, SIGTERM);
    EXPECT_EQ(live::wait_exit(c.pid, 5000), 0);
    EXPECT_FALSE(live::wait_for_path(link, 0)) << "the link outlived the run";
    auto j = report(rep);
    EXPECT_EQ(j["halt"], "stopped");
    EXPECT_EQ(j["com1"]["bytes"], 1028);
}

TEST(LiveConsole, PipedInputIsFedAndItsEndDoesNotEndTheRun) {
    std::string rep = temp("console.json");
    live::Child c = live::spawn({kSim, "--console", "--report", rep, kEcho});
    ASSERT_EQ(write(c.in, "abc\n", 4), 4);
    EXPECT_EQ(live::read_for(c.out, 4, 3000), "abc\n");
    close(c.in);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(live::still_running(c.pid));
    kill(c.pid, SIGINT);
    EXPECT_EQ(live::wait_exit(c.pid, 5000), 0);
    std::string err = live::read_for(c.err, 4096, 1000);
    EXPECT_NE(err.find("larkfirm-sim: stopped at "), std::string::npos) << err;
    EXPECT_EQ(report(rep)["com1"]["bytes"], 4);
}

TEST(LiveConsole, TerminalIsRestoredOnEveryWayOut) {
    struct Case {
        const char* how;
        int signal; // 0: the escape key
        int exit_code;
    } cases[] = {
        {"escape key", 0, 0},
        {"SIGTERM", SIGTERM, 0},
        {"SIGHUP", SIGHUP, 0},
        {"SIGQUIT (fatal)", SIGQUIT, 128 + SIGQUIT},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.how);
        int master = -1, slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        termios before{};
        tcgetattr(slave, &before);
        ASSERT_TRUE(before.c_lflag & ICANON);
        live::Child c = live::spawn({kSim, "--console", kEcho}, slave, slave);
        EXPECT_NE(live::read_for(c.err, 4096, 3000, "ends the run").find("Ctrl-]"),
                  std::string::npos);
        termios during{};
        tcgetattr(slave, &during);
        EXPECT_FALSE(during.c_lflag & (ICANON | ECHO));
        ASSERT_EQ(write(master, "hi", 2), 2); // typed keys reach the board and come back
        EXPECT_EQ(live::read_for(master, 2, 3000), "hi");
        if (k.signal)
            kill(c.pid, k.signal);
        else
            ASSERT_EQ(write(master, "\x1d", 1), 1);
        EXPECT_EQ(live::wait_exit(c.pid, 5000), k.exit_code);
        termios after{};
        tcgetattr(slave, &after);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_oflag, before.c_oflag);
        close(master);
        close(slave);
        close(c.err);
    }
}

// A writer faster than the line waits, as on a real 115200 port: in a second the simulator
// takes about what the line carries plus what the pipe or pseudo-terminal holds, never the
// megabytes a writer could push, and every byte it took comes back from the echo image in
// order, the last of them soon after the writer stops.
TEST(LiveInput, AFastWriterWaitsForTheLineAndNothingIsLost) {
    struct Case {
        const char* backend;
        size_t buffer; // what the kernel holds between the writer and the simulator
    } cases[] = {{"--pty", 18 << 10}, {"--console", 4 << 10}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.backend);
        std::string link = temp("paced");
        bool pty = std::string(k.backend) == "--pty";
        live::Child c = live::spawn({kSim, pty ? "--pty=" + link : "--console", kEcho});
        int to = c.in, from = c.out;
        if (pty) {
            ASSERT_TRUE(live::wait_for_path(link, 5000));
            to = from = live::open_serial(link);
            ASSERT_GE(to, 0);
        }
        if (!pty) fcntl(to, F_SETPIPE_SZ, 4096);
        fcntl(to, F_SETFL, fcntl(to, F_GETFL) | O_NONBLOCK);
        std::atomic<size_t> taken{0};
        std::thread writer([&] {
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            char block[4096];
            while (std::chrono::steady_clock::now() < end) {
                for (size_t i = 0; i < sizeof block; ++i)
                    block[i] = char('a' + (taken + i) % 26);
                ssize_t n = write(to, block, sizeof block);
                if (n > 0)
                    taken += size_t(n);
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        std::string echoed = live::read_for(from, SIZE_MAX, 1000);
        writer.join();
        const size_t line = 11520;
        const bool held = taken < line + k.buffer + 8192;
        EXPECT_TRUE(held) << taken << " bytes taken: the writer was not held back";
        if (held) {
            // The backlog: what the kernel holds, at line rate, and some.
            int ms = int(double(taken - echoed.size()) / 11.52) + 2000;
            echoed += live::read_for(from, taken - echoed.size(), ms);
            EXPECT_EQ(echoed.size(), taken.load());
            size_t i = 0;
            while (i < echoed.size() && echoed[i] == char('a' + i % 26))
                ++i;
            EXPECT_EQ(i, echoed.size()) << "byte " << i << " lost or changed";
        }
        kill(c.pid, SIGTERM);
        EXPECT_EQ(live::wait_exit(c.pid, 5000), 0);
        if (pty) close(to);
    }
}

// Standard output that cannot be written ends a --console run (74), rather than a run that
// goes on for ever with nobody to see it.
TEST(LiveConsole, ClosedOutputEndsTheRun) {
    live::Child c = live::spawn({kSim, "--console", kEcho});
    close(c.out);
    ASSERT_EQ(write(c.in, "hi", 2), 2);
    EXPECT_EQ(live::wait_exit(c.pid, 5000), 74);
    std::string err = live::read_for(c.err, 4096, 1000);
    EXPECT_NE(err.find("cannot write COM1's bytes to standard output"), std::string::npos) << err;
}

// COM1's bytes that no client reads fill the pseudo-terminal and are dropped, as on a wire, but
// not in silence: the first drop is said when it happens and the count at the end.
TEST(LivePty, BytesNobodyReadsAreDroppedAndSaid) {
    std::string link = temp("com1-full");
    live::Child c = live::spawn({kSim, "--pty=" + link, kEcho});
    ASSERT_TRUE(live::wait_for_path(link, 5000));
    int fd = live::open_serial(link);
    ASSERT_GE(fd, 0);
    const std::string burst(30000, 'x'); // echoed at line rate in 2.6 s, never read
    for (std::size_t at = 0; at < burst.size();) {
        const ssize_t w = write(fd, burst.data() + at, burst.size() - at);
        ASSERT_GT(w, 0);
        at += std::size_t(w);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    std::size_t kept = 0;
    for (std::string got; !(got = live::read_for(fd, 65536, 200)).empty();)
        kept += got.size();
    ASSERT_LT(kept, burst.size()) << "the pseudo-terminal held everything: nothing to see here";
    kill(c.pid, SIGTERM);
    EXPECT_EQ(live::wait_exit(c.pid, 5000), 0);
    const std::string err = live::read_for(c.err, 8192, 1000);
    EXPECT_NE(err.find("COM1 bytes dropped: nobody reads"), std::string::npos) << err;
    EXPECT_NE(err.find(std::to_string(burst.size() - kept) + " bytes COM1 sent were dropped"),
              std::string::npos)
        << err;
    close(fd);
    close(c.err);
    close(c.in);
    close(c.out);
}

// Where a live run shows the LED and the button: the title of a terminal (its own title kept
// and given back), one line of it rewritten in place with --status-line, or a line per change
// where standard error is no terminal.
TEST(LiveStatus, TitleStatusLineOrALinePerChange) {
    using larkfirm::sim::PinStatus;
    const struct {
        const char* name;
        bool tty, line;
        std::string start, after_led, end;
    } cases[] = {
        {"title", true, false, "\x1b[22;0t\x1b]0;larkfirm-sim: LED off, BUTTON up (Ctrl-B)\x07",
         "\x1b]0;larkfirm-sim: LED on, BUTTON up (Ctrl-B)\x07",
         "\x1b]0;larkfirm-sim\x07\x1b[23;0t"},
        {"status line", true, true, "\r\x1b[2Klarkfirm-sim: LED off, BUTTON up (Ctrl-B)",
         "\r\x1b[2Klarkfirm-sim: LED on, BUTTON up (Ctrl-B)", "\r\n"},
        {"no terminal", false, true, "", "larkfirm-sim: LED on at 250.000 ms\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int m = -1, s = -1, p[2] = {-1, -1};
        if (c.tty) {
            ASSERT_EQ(openpty(&m, &s, nullptr, nullptr, nullptr), 0);
            termios t{};
            tcgetattr(s, &t);
            cfmakeraw(&t);
            tcsetattr(s, TCSANOW, &t);
        } else {
            ASSERT_EQ(pipe(p), 0);
            m = p[0];
            s = p[1];
        }
        {
            PinStatus status(s, c.line);
            EXPECT_EQ(live::read_for(m, c.start.size(), 200), c.start);
            status.changed("LED", true, 250);
            status.changed("D3", true, 260); // not shown
            EXPECT_EQ(live::read_for(m, c.after_led.size(), 200), c.after_led);
        }
        EXPECT_EQ(live::read_for(m, 64, 200), c.end);
        close(m);
        close(s);
    }
}
