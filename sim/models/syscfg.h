// SYSCFG: which GPIO port each EXTI line listens to (EXTICR1..4); the memory remap and the
// other registers are kept, not acted on.
#pragma once

#include "models/model.h"

#include <array>

namespace larkfirm::sim {

class Syscfg : public Peripheral {
  public:
    struct Props {
        uint32_t base = 0x40013800;
        RccBit clock{};
        RccBit reset{};
    };
    Syscfg(Machine& m, Props props);
    void reset() override;
    uint32_t read(uint32_t offset, bool guest) override;
    void write(uint32_t offset, uint32_t value) override;
    RegisterNames registers() const override;

    // The port ('A'..'K') EXTI line `line` (0..15) listens to.
    char line_port(unsigned line) const;

  private:
    std::array<uint32_t, 8> regs_{}; // MEMRMP, PMC, EXTICR1..4, CMPCR by word
};

} // namespace larkfirm::sim
