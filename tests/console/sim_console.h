// The console image in the simulator, driven as a person or a tool would over COM1.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "larkfirm_sim.h"

namespace console_sim {

std::string console_elf(); // build/firmware/larkfirm-console.elf
std::string larkfirm_elf();

class SimConsole {
  public:
    // Boots the image until its banner and first prompt are out (with `wait` false: loads it
    // and leaves it at reset, for a test that sets up flash or input first).
    explicit SimConsole(larkfirm::sim::Options options = {}, bool wait = true);
    larkfirm::sim::Board& board() { return *board_; }

    // Bytes start arriving 10 us from now, or after those still arriving, back to back at the
    // line rate.
    void send(const std::string& bytes);
    // Runs until what came since the last mark ends with (or holds) `needle`, at most max_ms.
    // Returns it and moves the mark; "" and a test failure if it never came.
    std::string until(const std::string& needle, double max_ms = 2000);
    // Types a line (keys then CR) and waits for the next prompt; returns what came.
    std::string line(const std::string& keys, double max_ms = 2000);
    std::string since_mark() const;
    void mark();

    // The tool's side of an upload, at full line rate within each window. Returns all that
    // came after the last window, up to the prompt.
    std::string upload(char mode, const std::string& text);
    // Virtual time at which the latest upload's answer began.
    double answered_ms() const { return answered_ms_; }

  private:
    std::unique_ptr<larkfirm::sim::Board> board_;
    std::size_t mark_ = 0;
    uint64_t line_free_us_ = 0; // when the bytes sent so far have all arrived
    double answered_ms_ = 0;
};

} // namespace console_sim
