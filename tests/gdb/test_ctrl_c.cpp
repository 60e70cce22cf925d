// Ctrl-C typed at gdb-multiarch's terminal stops the running core through the protocol; the
// session then goes on (registers, kill). gdb runs on a pseudo-terminal of this test, as it
// would on a person's; the console image waits for input long enough to be interrupted.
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

// Reads the terminal until `want` has appeared (true) or `seconds` have passed.
bool read_until(int fd, std::string& seen, const std::string& want, double seconds) {
    auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (seen.find(want) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(left.count())) <= 0) continue;
        char buf[512];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return seen.find(want) != std::string::npos;
        seen.append(buf, size_t(n));
    }
    return true;
}

} // namespace

TEST(GdbCtrlC, StopsTheRunningCoreAndTheSessionGoesOn) {
    const std::string image = std::string(LARKFIRM_FIRMWARE_DIR) + "/larkfirm-console.elf";
    const std::string log = std::string(LARKFIRM_WORK_DIR) + "/ctrl_c_sim.log";
    // The simulator, held at reset, on a free port; its messages to a file.
    pid_t sim = 0;
    {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> args{LARKFIRM_SIM_EXE, "--gdb",   "0",  "-S",
                                      "--max-ms",       "1000000", image};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&sim, argv[0], &fa, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&fa);
    }
    // The port gdb is to connect to, from the simulator's "waiting for gdb on ..." line.
    const std::string prefix = "waiting for gdb on 127.0.0.1:";
    auto port_of = [&](const std::string& text) -> std::string {
        const auto at = text.find(prefix);
        if (at == std::string::npos) return {};
        const auto digits = text.substr(at + prefix.size());
        return digits.substr(0, digits.find_first_not_of("0123456789"));
    };
    std::string text;
    for (int i = 0; i < 200 && port_of(text).empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        text = slurp(log);
    }
    ASSERT_FALSE(port_of(text).empty()) << text;
    std::string target = "target remote 127.0.0.1:" + port_of(text);

    int term = -1;
    pid_t gdb = forkpty(&term, nullptr, nullptr, nullptr);
    ASSERT_GE(gdb, 0);
    if (gdb == 0) {
        execlp("gdb-multiarch", "gdb-multiarch", "-q", "-nx", "-ex", "set pagination off", "-ex",
               "set confirm off", "-ex", "set style enabled off", image.c_str(), "-ex",
               target.c_str(), nullptr);
        _exit(127);
    }
    std::string seen;
    auto say = [&](const std::string& line) { (void)!::write(term, line.data(), line.size()); };
    EXPECT_TRUE(read_until(term, seen, "Reset_Handler", 20)) << seen;
    say("continue\n");
    EXPECT_TRUE(read_until(term, seen, "Continuing.", 10)) << seen;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    say("\x03");
    EXPECT_TRUE(read_until(term, seen, "received signal SIGINT", 10)) << seen;
    // It may stop anywhere in the console's wait (its poll, the break check, a tick), so only
    // the prompt is awaited; the expression below shows the session goes on.
    seen.erase(0, seen.find("received signal SIGINT"));
    EXPECT_TRUE(read_until(term, seen, "(gdb) ", 10)) << seen;
    say("print 6 * 7\n");
    EXPECT_TRUE(read_until(term, seen, "= 42", 10)) << seen;
    say("kill\n");
    EXPECT_TRUE(read_until(term, seen, "killed", 10)) << seen;
    say("quit\n");
    read_until(term, seen, "<end>", 5);

    int status = 0;
    for (int i = 0; i < 100 && waitpid(sim, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (waitpid(sim, &status, WNOHANG) == 0) {
        kill(sim, SIGKILL);
        waitpid(sim, &status, 0);
        ADD_FAILURE() << "the simulator did not end after kill";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << slurp(log);
    kill(gdb, SIGKILL);
    waitpid(gdb, nullptr, 0);
    close(term);
}
