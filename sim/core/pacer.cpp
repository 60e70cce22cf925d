// Pacing with poll(2): the sleep ends at the wall-time deadline, on input, or on wake().
#include "core/pacer.h"

#include <fcntl.h>
#include <poll.h>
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

bool Pacer::poll_inputs(int timeout_ms) {
    std::vector<pollfd> fds;
    fds.push_back({wake_pipe_[0], POLLIN, 0});
    for (auto& in : inputs_)
        fds.push_back({in.fd, POLLIN, 0});
    int r = ::poll(fds.data(), fds.size(), timeout_ms);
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

uint64_t Pacer::wait(uint64_t now_ps, uint64_t target_ps) {
    for (;;) {
        uint64_t wall = wall_ps();
        if (wall >= target_ps) return target_ps;
        // poll() counts in milliseconds: round up, so the deadline is never early.
        uint64_t left_ps = target_ps - wall;
        int timeout = int(std::min<uint64_t>((left_ps + 999999999ull) / 1000000000ull, 1000));
        if (poll_inputs(timeout)) return std::clamp(wall_ps(), now_ps, target_ps);
    }
}

void Pacer::dispatch() {
    if (inputs_.empty()) return;
    if (ready_.empty()) poll_inputs(0);
    std::vector<int> ready;
    ready.swap(ready_);
    for (int fd : ready)
        for (auto& in : inputs_)
            if (in.fd == fd) {
                in.on_readable();
                break;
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
