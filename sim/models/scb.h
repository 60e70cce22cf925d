// SCB: system control block registers (CPUID, ICSR, VTOR, AIRCR, CCR, SHPR, SHCSR, fault
// status, cache identification, CPACR, FPU context control). The exception engine holds the
// state entry, return and sleep read (SCR, FPCCR, FPCAR, FPDSCR).
#pragma once

#include <cstdint>

namespace larkfirm::sim {

struct Machine;

class Scb {
  public:
    explicit Scb(Machine& m) : m_(m) {}
    void reset();
    uint32_t read(uint32_t offset, unsigned size, bool guest);
    void write(uint32_t offset, unsigned size, uint32_t value);
    uint32_t ccr() const { return ccr_; }
    uint32_t cpacr() const { return cpacr_; }

  private:
    Machine& m_;
    uint32_t ccr_ = 0, cpacr_ = 0, csselr_ = 0;
    uint32_t actlr_ = 0, itcmcr_ = 0, dtcmcr_ = 0, ahbpcr_ = 0, cacr_ = 0, ahbscr_ = 0;
};

} // namespace larkfirm::sim
