// RCC: oscillators, PLL, system clock switch, prescalers, clock enables and resets.
#pragma once

#include "larkfirm_sim.h"
#include "models/model.h"

#include <array>

namespace larkfirm::sim {

namespace rcc_reg {
constexpr uint32_t CR = 0x00, PLLCFGR = 0x04, CFGR = 0x08, CIR = 0x0C, AHB2RSTR = 0x14,
                   AHB3RSTR = 0x18, AHB2ENR = 0x34, AHB3ENR = 0x38, BDCR = 0x70, CSR = 0x74,
                   PLLI2SCFGR = 0x84, PLLSAICFGR = 0x88, DCKCFGR1 = 0x8C, DCKCFGR2 = 0x90;
} // namespace rcc_reg

class Rcc : public Peripheral {
  public:
    struct Props {
        uint32_t base = 0x40023800;
        uint32_t hse_hz = 25000000; // the crystal fitted on the board
        bool hse_starts = true;     // false: the crystal never oscillates (HSERDY stays 0)
    };
    Rcc(Machine& m, Props props);
    void reset() override;
    uint32_t read(uint32_t offset, bool guest) override;
    void write(uint32_t offset, uint32_t value) override;
    RegisterNames registers() const override;

    Clocks clocks() const;
    uint32_t pll_hz() const;
    bool hse_ready() const { return (cr_ & (1u << 17)) != 0; }
    bool pll_ready() const { return (cr_ & (1u << 25)) != 0; }
    bool enabled(RccBit bit) const;
    // Kernel clock of a USART whose selection field sits at `sel_shift` of DCKCFGR2.
    uint32_t usart_kernel_hz(unsigned sel_shift, bool apb2) const;
    void check_clocks(); // limits and flash latency

  private:
    void start_hse();
    void start_pll();
    void switch_clock();
    Props props_;
    uint32_t cr_ = 0, pllcfgr_ = 0, cfgr_ = 0, cir_ = 0;
    std::array<uint32_t, 0x100> other_{}; // other registers by word index
    uint64_t hse_event_ = 0, pll_event_ = 0;
};

} // namespace larkfirm::sim
