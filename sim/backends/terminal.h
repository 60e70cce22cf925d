// Raw mode for a terminal, undone on every way out: the destructor, exit(), and fatal
// signals (the handler restores the terminal, then lets the signal take its course).
#pragma once

namespace larkfirm::sim {

class RawTerminal {
  public:
    // Puts `fd` in raw mode when it is a terminal (else does nothing). `keep_signals`: only
    // single keys without echo, Ctrl-C and the other signal keys still act.
    explicit RawTerminal(int fd, bool keep_signals = false);
    ~RawTerminal();
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;
    bool active() const { return active_; }
    void restore();

  private:
    int fd_;
    bool active_ = false;
};

// Sets `fd`'s terminal to raw 8-bit bytes at 115200 baud (a pseudo-terminal's far end).
bool make_raw(int fd);

} // namespace larkfirm::sim
