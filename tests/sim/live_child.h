// Test helpers for live runs of the command: start it with chosen standard streams, read
// with a deadline, wait for its end, and a termios client for a pseudo-terminal.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace live {

struct Child {
    pid_t pid = -1;
    int in = -1;  // write end of its stdin (when piped)
    int out = -1; // read end of its stdout (when piped)
    int err = -1; // read end of its stderr
};

// fd -1 for stdin/stdout: a pipe to the test.
inline Child spawn(const std::vector<std::string>& args, int stdin_fd = -1, int stdout_fd = -1) {
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2];
    if (stdin_fd < 0 && pipe(in) != 0) return {};
    if (stdout_fd < 0 && pipe(out) != 0) return {};
    if (pipe(err) != 0) return {};
    Child c;
    c.pid = fork();
    if (c.pid == 0) {
        dup2(stdin_fd >= 0 ? stdin_fd : in[0], 0);
        dup2(stdout_fd >= 0 ? stdout_fd : out[1], 1);
        dup2(err[1], 2);
        // Only the ends it was given: a read end left open here would keep its own output
        // from ever being closed.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            if (fd > 2) close(fd);
        if (stdin_fd >= 0) setsid(); // a terminal of its own
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (stdin_fd < 0) {
        close(in[0]);
        c.in = in[1];
    }
    if (stdout_fd < 0) {
        close(out[1]);
        c.out = out[0];
    }
    close(err[1]);
    c.err = err[0];
    return c;
}

// Reads until `want` bytes came, `until` appears, or `ms` passed.
inline std::string read_for(int fd, size_t want, int ms, const std::string& until = "") {
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got.size() < want && (until.empty() || got.find(until) == std::string::npos)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        end - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, int(left)) <= 0) continue;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, size_t(n));
    }
    return got;
}

// Exit status, 128 + signal when killed, -1 when it did not end within `ms`.
inline int wait_exit(pid_t pid, int ms, rusage* usage = nullptr) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        int status = 0;
        rusage ru{};
        pid_t r = wait4(pid, &status, WNOHANG, &ru);
        if (r == pid) {
            if (usage) *usage = ru;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

inline bool still_running(pid_t pid) {
    int status;
    return waitpid(pid, &status, WNOHANG) == 0;
}

inline bool wait_for_path(const std::string& path, int ms) {
    for (int t = 0; t < ms; t += 10) {
        struct stat st {};
        if (stat(path.c_str(), &st) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Opens a serial device as a terminal program would: raw, 115200, without flushing what
// is already waiting in it.
inline int open_serial(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) return -1;
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    cfsetispeed(&t, B115200);
    cfsetospeed(&t, B115200);
    tcsetattr(fd, TCSANOW, &t);
    return fd;
}

inline double seconds(const timeval& t) {
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

} // namespace live
