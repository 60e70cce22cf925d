// A live backend's input, read only while COM1's queue has room. While it is full the input
// is not watched, so its writer waits (a pipe or a pseudo-terminal fills up) as it would on
// a real 115200 port; nothing is dropped on this side and the queue stays short.
#pragma once

#include <cstddef>
#include <functional>

namespace larkfirm::sim {

class Com1Line;
class Pacer;

class PacedInput {
  public:
    PacedInput() = default;
    ~PacedInput() { stop(); }
    PacedInput(const PacedInput&) = delete;
    PacedInput& operator=(const PacedInput&) = delete;

    // Watches `fd` with `pacer`; `on_readable` reads it (at most room() bytes).
    void start(int fd, Com1Line& line, Pacer& pacer, std::function<void()> on_readable);
    // Bytes the handler may take now.
    std::size_t room() const;
    // After the handler has passed what it read to the line: stop watching while it is full.
    void pause_if_full();
    // For good (the input ended, or the run): idempotent.
    void stop();
    bool active() const { return pacer_ != nullptr; }

  private:
    void resume();
    int fd_ = -1;
    Com1Line* line_ = nullptr;
    Pacer* pacer_ = nullptr;
    std::function<void()> on_readable_;
    bool watching_ = false;
};

} // namespace larkfirm::sim
