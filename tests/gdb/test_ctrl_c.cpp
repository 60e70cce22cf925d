// gdb-multiarch on a pseudo-terminal of this test, as on a person's: Ctrl-C typed at it stops
// the running core through the protocol and the session goes on; a signal that ends the
// simulator's run ends the session too, whether the core runs or gdb holds it. The console
// image waits for input long enough for all of that.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The simulator held at reset on a free port, and gdb attached to it on a terminal.
class GdbOnTerminal {
  public:
    explicit GdbOnTerminal(const std::string& name) {
        image_ = std::string(LARKFIRM_FIRMWARE_DIR) + "/larkfirm-console.elf";
        log_ = std::string(LARKFIRM_WORK_DIR) + "/" + name + "_sim.log";
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> args{LARKFIRM_SIM_EXE, "--gdb",   "0",   "-S",
                                      "--max-ms",       "1000000", image_};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&sim_, argv[0], &fa, nullptr, argv.data(), environ) != 0) sim_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        // The port, from the simulator's "waiting for gdb on 127.0.0.1:PORT" line (no regex:
        // the sanitizer build refuses <regex> under warnings as errors).
        const std::string prefix = "waiting for gdb on 127.0.0.1:";
        auto port_of = [&](const std::string& text) -> std::string {
            size_t at = text.find(prefix);
            if (at == std::string::npos) return {};
            std::string digits = text.substr(at + prefix.size());
            return digits.substr(0, digits.find_first_not_of("0123456789"));
        };
        std::string text;
        for (int i = 0; sim_ > 0 && i < 200 && port_of(text).empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            text = slurp(log_);
        }
        if (port_of(text).empty()) return;
        std::string target = "target remote 127.0.0.1:" + port_of(text);
        gdb_ = forkpty(&term_, nullptr, nullptr, nullptr);
        if (gdb_ == 0) {
            execlp("gdb-multiarch", "gdb-multiarch", "-q", "-nx", "-ex", "set pagination off",
                   "-ex", "set confirm off", "-ex", "set style enabled off", image_.c_str(), "-ex",
                   target.c_str(), nullptr);
            _exit(127);
        }
        ready_ = gdb_ > 0 && expect("Reset_Handler", 20);
    }
    ~GdbOnTerminal() {
        if (gdb_ > 0) {
            kill(gdb_, SIGKILL);
            waitpid(gdb_, nullptr, 0);
        }
        if (term_ >= 0) close(term_);
        if (sim_ > 0 && waitpid(sim_, nullptr, WNOHANG) == 0) {
            kill(sim_, SIGKILL);
            waitpid(sim_, nullptr, 0);
        }
    }
    bool ready() const { return ready_; }
    void say(const std::string& text) { (void)!::write(term_, text.data(), text.size()); }
    // Reads the terminal until `want` has appeared (true) or `seconds` have passed.
    bool expect(const std::string& want, double seconds = 10) {
        auto end = Clock::now() + std::chrono::duration<double>(seconds);
        while (seen_.find(want, from_) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (left.count() <= 0) return false;
            pollfd p{term_, POLLIN, 0};
            if (::poll(&p, 1, int(left.count())) <= 0) continue;
            char buf[512];
            ssize_t n = ::read(term_, buf, sizeof buf);
            if (n <= 0) break;
            seen_.append(buf, size_t(n));
        }
        size_t at = seen_.find(want, from_);
        if (at == std::string::npos) return false;
        from_ = at + want.size();
        return true;
    }
    const std::string& seen() const { return seen_; }
    pid_t sim() const { return sim_; }
    std::string log() const { return slurp(log_); }
    // The simulator's exit status, or -1 when it has not ended within 5 s.
    int sim_exit() {
        int status = 0;
        for (int i = 0; i < 100; ++i) {
            if (waitpid(sim_, &status, WNOHANG) == sim_) {
                sim_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }

  private:
    std::string image_, log_, seen_;
    size_t from_ = 0;
    pid_t sim_ = -1, gdb_ = -1;
    int term_ = -1;
    bool ready_ = false;
};

// Continues, waits, and interrupts with the Ctrl-C key.
void run_then_ctrl_c(GdbOnTerminal& g) {
    g.say("continue\n");
    EXPECT_TRUE(g.expect("Continuing.")) << g.seen();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    g.say("\x03");
    EXPECT_TRUE(g.expect("received signal SIGINT")) << g.seen();
    EXPECT_TRUE(g.expect("(gdb)")) << g.seen();
}

} // namespace

TEST(GdbCtrlC, StopsTheRunningCoreAndTheSessionGoesOn) {
    GdbOnTerminal g("ctrl_c");
    ASSERT_TRUE(g.ready()) << g.seen() << g.log();
    run_then_ctrl_c(g);
    g.say("print 6 * 7\n");
    EXPECT_TRUE(g.expect("= 42")) << g.seen();
    // Once more: a second Ctrl-C is not left over from the first.
    run_then_ctrl_c(g);
    g.say("kill\n");
    EXPECT_TRUE(g.expect("killed")) << g.seen();
    EXPECT_EQ(g.sim_exit(), 2) << g.log(); // a kill before a halt
}

TEST(GdbCtrlC, ASignalToTheSimulatorEndsTheSessionToo) {
    {
        // While the core runs: gdb hears that the program exited.
        GdbOnTerminal g("term_running");
        ASSERT_TRUE(g.ready()) << g.seen() << g.log();
        g.say("continue\n");
        EXPECT_TRUE(g.expect("Continuing.")) << g.seen();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(g.sim(), SIGTERM);
        EXPECT_TRUE(g.expect("exited normally")) << g.seen();
        EXPECT_EQ(g.sim_exit(), 0) << g.log();
        EXPECT_NE(g.log().find("stopped at"), std::string::npos) << g.log(); // the summary
    }
    {
        // While gdb holds it: the connection closes.
        GdbOnTerminal g("term_held");
        ASSERT_TRUE(g.ready()) << g.seen() << g.log();
        run_then_ctrl_c(g);
        kill(g.sim(), SIGTERM);
        EXPECT_EQ(g.sim_exit(), 0) << g.log();
        g.say("stepi\n"); // must ask the target
        // "Remote connection closed", or "Target disconnected" when the write meets a reset.
        EXPECT_TRUE(g.expect("emote c") || g.seen().find("disconnected") != std::string::npos)
            << g.seen();
    }
}
