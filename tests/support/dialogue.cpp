/*
 * Runs a child process over two pipes: the constructor forks and execs it, write() feeds its
 * standard input, and read_until() and wait() both draw output through read_some(), which appends
 * to out_. A descriptor becomes -1 once closed and pid_ once the child is reaped, so the
 * destructor kills and closes only what is left.
 */
#include "dialogue.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support {

Dialogue::Dialogue(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                   const std::filesystem::path& stderr_to) {
    int in[2], out[2];
    // O_CLOEXEC drops the child's spare copies of the pipe ends at exec, while the dup2 copies on
    // 0, 1 and 2 survive. Otherwise the child would hold the write end of its own input and never
    // see it end.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        setpgid(0, 0);
        dup2(in[0], 0);
        dup2(out[1], 1);
        if (stderr_to.empty()) {
            dup2(out[1], 2);
        } else {
            int fd = open(stderr_to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) dup2(fd, 2);
        }
        if (chdir(cwd.c_str()) != 0) _exit(127);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    // Parent and child both set the group, so it exists whichever runs first; kill(-pid_) depends
    // on it.
    setpgid(pid_, pid_);
    close(in[0]);
    // While the parent kept this write end open, reading would never reach end of output.
    close(out[1]);
    in_ = in[1];
    out_fd_ = out[0];
    // Applies to the whole process: writing to a child that has gone then fails with an error, and
    // write() returns, instead of the signal ending the test.
    signal(SIGPIPE, SIG_IGN);
}

Dialogue::~Dialogue() {
    if (pid_ > 0) {
        kill(-pid_, SIGKILL);
        reap();
    }
    if (in_ >= 0) close(in_);
    if (out_fd_ >= 0) close(out_fd_);
}

void Dialogue::write(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size() && in_ >= 0) {
        ssize_t n = ::write(in_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

void Dialogue::close_input() {
    if (in_ >= 0) close(in_);
    in_ = -1;
}

// True means "try again", even when a signal interrupted the call and nothing was read. False
// means the deadline, an error or end of output; only the read that ends the output sets out_fd_
// to -1, which is how wait() tells them apart.
bool Dialogue::read_some(std::chrono::steady_clock::time_point deadline) {
    if (out_fd_ < 0) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{out_fd_, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) return true;
    if (r <= 0) return false;
    char buf[4096];
    ssize_t n = read(out_fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) return true;
    if (n <= 0) {
        close(out_fd_);
        out_fd_ = -1;
        return false;
    }
    out_.append(buf, static_cast<size_t>(n));
    return true;
}

bool Dialogue::read_until(const std::string& suffix, size_t from, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    auto done = [&] {
        // The length test keeps a suffix from matching text before `from`: with from 10 and a
        // 2-byte suffix, at least 12 bytes must be there.
        return out_.size() >= from + suffix.size() &&
               out_.compare(out_.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    while (!done()) {
        if (!read_some(deadline)) return done();
    }
    return true;
}

int Dialogue::wait(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    close_input();
    while (out_fd_ >= 0) {
        if (!read_some(deadline) && out_fd_ >= 0) {
            kill(-pid_, SIGKILL);
            reap();
            return -1;
        }
    }
    // Output closed: the child (or the last of its group holding the pipe) is on its way out.
    return reap();
}

void Dialogue::terminate() {
    // Signals the child alone, not its group, and does not reap it.
    if (pid_ > 0) kill(pid_, SIGTERM);
}

int Dialogue::reap() {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // Death by signal is reported as a shell does: SIGKILL, 9, gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

} // namespace test_support
