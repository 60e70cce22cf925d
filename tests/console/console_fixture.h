// The console on the PC: the test plays the receive interrupt and the millisecond tick.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "text.h"

namespace console_test {

extern uint32_t now_ms; // what HAL_GetTick returns

// Bytes into the receive ring as the interrupt would put them (marking a Ctrl-C during a run,
// dropping and counting bytes on a full ring, sending XOFF past its high-water mark).
void arrive(const std::string& bytes);

class ConsoleTest : public testing::Test {
  protected:
    void SetUp() override;
    // Types the keys, lets the console handle them, returns what it sent meanwhile.
    std::string type(const std::string& keys);
    // Lets `ms` pass with no byte coming, polling on the way; returns what was sent.
    std::string wait(uint32_t ms);
    std::string sent_since_mark();

  private:
    std::size_t mark_ = 0;
};

} // namespace console_test
