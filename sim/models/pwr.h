// PWR: regulator voltage scale and over-drive.
#pragma once

#include "models/model.h"

namespace larkfirm::sim {

namespace pwr_reg {
constexpr uint32_t CR1 = 0x00, CSR1 = 0x04, CR2 = 0x08, CSR2 = 0x0C;
} // namespace pwr_reg

class Pwr : public Peripheral {
  public:
    struct Props {
        uint32_t base = 0x40007000;
        RccBit clock{rcc_reg::APB1ENR, 28};
        RccBit reset{rcc_reg::APB1RSTR, 28};
    };
    Pwr(Machine& m, Props props);
    void reset() override;
    uint32_t read(uint32_t offset, bool guest) override;
    void write(uint32_t offset, uint32_t value) override;
    RegisterNames registers() const override;
    bool overdrive() const { return (csr1_ & (3u << 16)) == (3u << 16); }
    unsigned vos() const { return (cr1_ >> 14) & 3; }
    // The regulator is at the scale VOS selects (VOSRDY). Until then it may still be at scale 3.
    bool scale_ready() const;
    // Fault injection: ODRDY (and so ODSWRDY) never becomes ready.
    void inject_no_overdrive(bool on) { inject_no_overdrive_ = on; }
    // Fault injection: the regulator never reports its scale (VOSRDY stays 0).
    void inject_no_vosrdy(bool on) { inject_no_vosrdy_ = on; }

  private:
    uint32_t cr1_ = 0, csr1_ = 0, cr2_ = 0, csr2_ = 0;
    uint64_t od_event_ = 0, odsw_event_ = 0;
    bool inject_no_overdrive_ = false;
    bool inject_no_vosrdy_ = false;
};

} // namespace larkfirm::sim
