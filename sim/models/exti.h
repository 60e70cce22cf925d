// EXTI lines 0-15 (the GPIO lines; SYSCFG picks each line's port): edge detection on the
// selected edges, the mask, software triggers and the pending register, with the interrupt
// lines of the chip (EXTI0..4, EXTI9_5, EXTI15_10).
#pragma once

#include "models/model.h"

namespace larkfirm::sim {

namespace exti_reg {
constexpr uint32_t IMR = 0x00, EMR = 0x04, RTSR = 0x08, FTSR = 0x0C, SWIER = 0x10, PR = 0x14;
} // namespace exti_reg

class Exti : public Peripheral {
  public:
    struct Props {
        uint32_t base = 0x40013C00;
    };
    Exti(Machine& m, Props props);
    void reset() override;
    uint32_t read(uint32_t offset, bool guest) override;
    void write(uint32_t offset, uint32_t value) override;
    RegisterNames registers() const override;
    bool irq_level(unsigned index) const override;

    // The level on GPIO line `line` changed (the port SYSCFG routes to it).
    void line_changed(unsigned line, bool level);
    uint64_t edges_taken() const { return taken_; }

  private:
    uint32_t imr_ = 0, emr_ = 0, rtsr_ = 0, ftsr_ = 0, pr_ = 0;
    uint64_t taken_ = 0;
};

} // namespace larkfirm::sim
