// FLASH interface registers: ACR (latency, ART, prefetch); the rest is stored.
#pragma once

#include "models/model.h"

namespace larkfirm::sim {

namespace flash_reg {
constexpr uint32_t ACR = 0x00, KEYR = 0x04, OPTKEYR = 0x08, SR = 0x0C, CR = 0x10, OPTCR = 0x14,
                   OPTCR1 = 0x18;
} // namespace flash_reg

class FlashIf : public Peripheral {
  public:
    struct Props {
        uint32_t base = 0x40023C00;
    };
    FlashIf(Machine& m, Props props);
    void reset() override;
    uint32_t read(uint32_t offset, bool guest) override;
    void write(uint32_t offset, uint32_t value) override;
    RegisterNames registers() const override;
    unsigned latency() const { return acr_ & 0xF; }

  private:
    uint32_t acr_ = 0, sr_ = 0, cr_ = 0, optcr_ = 0, optcr1_ = 0;
};

} // namespace larkfirm::sim
