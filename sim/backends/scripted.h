// The default COM1 backend: bytes given in advance arrive at a virtual time, back to back;
// what leaves TX is only recorded (the command prints it when the run ends).
#pragma once

#include "backends/backend.h"

#include <vector>

namespace larkfirm::sim {

class ScriptedBackend : public Com1Backend {
  public:
    ScriptedBackend(std::vector<uint8_t> rx, uint64_t rx_at_ps)
        : rx_(std::move(rx)), rx_at_ps_(rx_at_ps) {}
    bool live() const override { return false; }
    void on_reset(Com1Line& line) override;
    void transmitted(uint8_t) override {}

  private:
    std::vector<uint8_t> rx_;
    uint64_t rx_at_ps_;
};

} // namespace larkfirm::sim
