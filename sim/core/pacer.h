// Real-time pacing of live runs: virtual time may not run ahead of wall time, so the run
// sleeps until wall time catches up, waking early when an input (a terminal, a
// pseudo-terminal, a signal) has something or wake() is called.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace larkfirm::sim {

class Pacer {
  public:
    Pacer();
    ~Pacer();
    Pacer(const Pacer&) = delete;
    Pacer& operator=(const Pacer&) = delete;

    // Wall time from now on corresponds to virtual time `now_ps` (start of a run, or the
    // end of a halt: time that passed while halted does not count).
    void anchor(uint64_t now_ps);
    // Virtual time wall time has reached.
    uint64_t wall_ps() const;
    // Sleeps until wall time reaches `target_ps` + `slack_ps` or an input is readable or
    // wake() is called; returns the virtual time reached, clamped to [now_ps, target_ps].
    // With slack, virtual time falls behind by up to that much and catches up in a burst:
    // fewer wake-ups while the core only waits for its next tick.
    uint64_t wait(uint64_t now_ps, uint64_t target_ps, uint64_t slack_ps = 0);
    // Runs the handlers of readable inputs, without waiting.
    void dispatch();
    void add_input(int fd, std::function<void()> on_readable);
    void remove_input(int fd);
    // From any thread or a signal handler.
    void wake();

  private:
    struct Input {
        int fd;
        std::function<void()> on_readable;
    };
    bool poll_inputs(int64_t timeout_ns);
    std::chrono::steady_clock::time_point origin_{};
    std::chrono::steady_clock::time_point last_poll_{};
    std::vector<Input> inputs_;
    int wake_pipe_[2] = {-1, -1};
    std::vector<int> ready_;
};

} // namespace larkfirm::sim
