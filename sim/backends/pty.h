// COM1 on a pseudo-terminal: a client opens its device (or the symbolic link LINK) as it
// would a board's /dev/ttyACM0. The simulator keeps the device's far end open itself, so a
// client closing does not end the run and another may open it; what COM1 sends while no
// client reads waits in the pseudo-terminal (a few KB, then it is dropped as on a wire; the
// first drop and, at the end, how many are said on standard error).
// A client's bytes are taken at line rate: one that writes faster waits, as on a real port.
#pragma once

#include "backends/backend.h"
#include "backends/paced_input.h"

#include <functional>
#include <memory>
#include <string>

namespace larkfirm::sim {

class PtyBackend : public Com1Backend {
  public:
    // Opens the pseudo-terminal and makes LINK (if not empty) a symbolic link to it.
    // Throws std::runtime_error (LINK exists and is not a symbolic link, no pty).
    explicit PtyBackend(std::string link = "");
    ~PtyBackend() override;
    bool live() const override { return true; }
    void start(Com1Line& line, Pacer* pacer) override;
    void transmitted(uint8_t byte) override;
    void finish() override;
    const std::string& device() const { return device_; }
    uint64_t dropped() const { return dropped_; }
    // With standard input a terminal: its button key (Ctrl-B) presses or releases the button;
    // the terminal takes single keys without echo meanwhile, Ctrl-C still ends the run.
    void set_button_key(std::function<void()> f) { button_key_ = std::move(f); }

  private:
    void readable();
    void key_readable();
    std::function<void()> button_key_;
    std::unique_ptr<class RawTerminal> keys_;
    std::string link_, device_;
    int master_ = -1, slave_ = -1;
    Com1Line* line_ = nullptr;
    Pacer* pacer_ = nullptr; // for the button keys
    PacedInput input_;
    uint64_t dropped_ = 0;
    uint64_t reported_ = 0; // dropped_ when the total was last said
};

} // namespace larkfirm::sim
