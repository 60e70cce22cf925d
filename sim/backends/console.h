// COM1 on this terminal: standard input goes to RX (raw mode when it is a terminal, where
// Ctrl-] ends the run), COM1's bytes go to standard output as they leave. Standard input
// that is not a terminal is fed at line rate; its end does not end the run. Standard output
// that cannot be written ends it. On a terminal the button key (PinStatus::kButtonKey,
// Ctrl-B) is not sent: it presses or releases the button.
#pragma once

#include "backends/backend.h"
#include "backends/paced_input.h"
#include "backends/terminal.h"

#include <functional>
#include <memory>

namespace larkfirm::sim {

class ConsoleBackend : public Com1Backend {
  public:
    static constexpr uint8_t kEscape = 0x1D; // Ctrl-]
    ConsoleBackend(int in_fd = 0, int out_fd = 1);
    ~ConsoleBackend() override;
    bool live() const override { return true; }
    void start(Com1Line& line, Pacer* pacer) override;
    void transmitted(uint8_t byte) override;
    void finish() override;
    bool terminal() const { return tty_; }
    // Called for each button key typed on the terminal.
    void set_button_key(std::function<void()> f) { button_key_ = std::move(f); }
    // errno of the first failed write of COM1's bytes (0: none failed).
    int write_error() const { return write_error_; }

  private:
    void readable();
    std::function<void()> button_key_;
    int in_, out_;
    bool tty_;
    std::unique_ptr<RawTerminal> raw_;
    Com1Line* line_ = nullptr;
    PacedInput input_;
    int write_error_ = 0;
    bool mid_line_ = false; // the last byte COM1 sent was not a line feed
};

} // namespace larkfirm::sim
