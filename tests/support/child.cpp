#include "child.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support {

RunResult run(const std::vector<std::string>& argv, const RunOptions& options) {
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return {};
    // Made before the fork: a failed exec says why on the child's stderr, where a test shows it
    // (as nobody, a build under a directory only root may enter cannot be run at all).
    const std::string cannot_run = "cannot run " + (argv.empty() ? std::string() : argv[0]) +
                                   (options.unprivileged && geteuid() == 0 ? " as nobody" : "") +
                                   ": ";
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        if (options.stdout_to != Stdout::pipe) {
            close(1);
            if (options.stdout_to == Stdout::full && open("/dev/full", O_WRONLY) != 1) _exit(126);
        }
        if (options.unprivileged && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(126);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        const char* why = std::strerror(errno);
        if (write(2, cannot_run.data(), cannot_run.size()) >= 0 &&
            write(2, why, std::strlen(why)) >= 0)
            (void)!write(2, "\n", 1);
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    RunResult r;
    std::size_t fed = 0;
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
    if (options.stdout_to != Stdout::pipe) {
        close(out[0]);
        fds[0].fd = -1;
    }
    if (options.input.empty()) {
        close(in[1]);
        fds[2].fd = -1;
    } else {
        fcntl(in[1], F_SETFL, O_NONBLOCK);
    }
    bool interrupted = false;
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        if (options.interrupt_after_ms >= 0 && !interrupted && ms >= options.interrupt_after_ms) {
            kill(pid, options.signal);
            interrupted = true;
        }
        if (ms > options.limit_s * 1000.0) {
            kill(pid, SIGKILL);
            ADD_FAILURE() << argv[0] << " hung; killed after " << options.limit_s << " s";
            break;
        }
        if (poll(fds, 3, 20) <= 0) continue; // EINTR or nothing yet: look at the clock again
        char buf[4096];
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
        if (options.close_out_after >= 0 && fds[0].fd >= 0 &&
            r.out.size() >= static_cast<std::size_t>(options.close_out_after)) {
            close(fds[0].fd); // as `| head -c N` does
            fds[0].fd = -1;
        }
        if (fds[2].fd >= 0 && fds[2].revents != 0) {
            const ssize_t n =
                write(fds[2].fd, options.input.data() + fed, options.input.size() - fed);
            if (n > 0) fed += static_cast<std::size_t>(n);
            if (n <= 0 || fed == options.input.size()) {
                close(fds[2].fd); // the child may stop reading early: a broken pipe is fine
                fds[2].fd = -1;
            }
        }
    }
    for (const pollfd& f : fds)
        if (f.fd >= 0) close(f.fd);
    int ws = 0;
    waitpid(pid, &ws, 0);
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return r;
}

} // namespace test_support
