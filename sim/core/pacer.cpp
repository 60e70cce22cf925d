// Pacing with poll(2): the sleep ends at the wall-time deadline, on input, or on wake().
#include "core/pacer.h"

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace larkfirm::sim {

Pacer::Pacer() {
    if (pipe2(wake_pipe_, O_NONBLOCK | O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make the pacer's wake-up pipe");
}

Pacer::~Pacer() {
    close(wake_pipe_[0]);
    close(wake_pipe_[1]);
}

void Pacer::anchor(uint64_t now_ps) {
    origin_ = std::chrono::steady_clock::now() -
              std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                  std::chrono::nanoseconds(now_ps / 1000));
}

uint64_t Pacer::wall_ps() const {
    auto d = std::chrono::steady_clock::now() - origin_;
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) * 1000;
}

bool Pacer::poll_inputs(int64_t timeout_ns) {
    std::vector<pollfd> fds;
    fds.push_back({wake_pipe_[0], POLLIN, 0});
    for (auto& in : inputs_)
        fds.push_back({in.fd, POLLIN, 0});
    timespec ts{timeout_ns / 1000000000, timeout_ns % 1000000000};
    int r = ::ppoll(fds.data(), fds.size(), &ts, nullptr);
    ready_.clear();
    if (r <= 0) return false;
    if (fds[0].revents) {
        char buf[64];
        while (::read(wake_pipe_[0], buf, sizeof buf) > 0) {
        }
    }
    for (size_t i = 1; i < fds.size(); ++i)
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) ready_.push_back(fds[i].fd);
    return true;
}

uint64_t Pacer::wait(uint64_t now_ps, uint64_t target_ps, uint64_t slack_ps) {
    uint64_t wake_at = target_ps > UINT64_MAX - slack_ps ? UINT64_MAX : target_ps + slack_ps;
    // Behind wall time: catch up at once. Ahead: sleep, with the slack on top.
    if (wall_ps() >= target_ps) return target_ps;
    for (;;) {
        uint64_t wall = wall_ps();
        if (wall >= wake_at) return target_ps;
        // At most a second at a time; rounded up, so the deadline is never early.
        uint64_t left_ns = std::min<uint64_t>((wake_at - wall + 999) / 1000, 1000000000ull);
        if (poll_inputs(int64_t(left_ns))) return std::clamp(wall_ps(), now_ps, target_ps);
    }
}

void Pacer::dispatch() {
    if (inputs_.empty()) return;
    if (ready_.empty()) {
        // A core that stops often (a register write per pass of a loop) calls this often:
        // look for input at most every 200 us of wall time, not at every stop.
        auto now = std::chrono::steady_clock::now();
        if (now - last_poll_ < std::chrono::microseconds(200)) return;
        last_poll_ = now;
        poll_inputs(0);
    }
    std::vector<int> ready;
    ready.swap(ready_);
    for (int fd : ready) {
        // A handler may remove its own input: call a copy.
        std::function<void()> handler;
        for (auto& in : inputs_)
            if (in.fd == fd) handler = in.on_readable;
        if (handler) handler();
    }
}

void Pacer::add_input(int fd, std::function<void()> on_readable) {
    inputs_.push_back({fd, std::move(on_readable)});
}

void Pacer::remove_input(int fd) {
    std::erase_if(inputs_, [fd](const Input& in) { return in.fd == fd; });
}

void Pacer::wake() {
    char c = 1;
    ssize_t r = ::write(wake_pipe_[1], &c, 1);
    (void)r;
}

} // namespace larkfirm::sim
