// SysTick: a 24-bit down-counter on the core clock (CLKSOURCE 1) or HCLK/8 (CLKSOURCE 0).
#pragma once

#include <cstdint>
#include <optional>

namespace larkfirm::sim {

struct Machine;

namespace systick_reg {
constexpr uint32_t CSR = 0x0, RVR = 0x4, CVR = 0x8, CALIB = 0xC; // from 0xE000E010
} // namespace systick_reg

class SysTick {
  public:
    explicit SysTick(Machine& m) : m_(m) {}
    void reset();
    uint32_t read(uint32_t offset, bool guest);
    void write(uint32_t offset, uint32_t value);
    // Pends SysTick for wraps up to now; returns the instruction count of the next wrap.
    std::optional<uint64_t> update();

  private:
    uint64_t ticks_since_base() const;
    uint64_t wraps_until(uint64_t ticks) const;
    uint32_t value() const;
    void rebase();
    Machine& m_;
    uint32_t csr_ = 0, rvr_ = 0;
    bool countflag_ = false;
    uint64_t base_n_ = 0;
    uint32_t base_val_ = 0;
    uint64_t wraps_seen_ = 0;
};

} // namespace larkfirm::sim
