// FLASH interface registers: ACR (latency, ART, prefetch); the rest is stored.
#include "models/flash.h"
#include "core/machine.h"
#include "models/rcc.h"

namespace larkfirm::sim {

FlashIf::FlashIf(Machine& m, Props props)
    : Peripheral(m, ModelInfo{.name = "FLASH", .base = props.base, .size = 0x400}) {}

void FlashIf::reset() {
    acr_ = sr_ = 0;
    cr_ = 0x80000000;     // LOCK
    optcr_ = 0x0FFFAAFD;  // option bytes as shipped (not used by the model)
    optcr1_ = 0x00400080; // BOOT_ADD1 0x0040, BOOT_ADD0 0x0080
}

RegisterNames FlashIf::registers() const {
    using namespace flash_reg;
    return {{"ACR", ACR}, {"SR", SR}, {"CR", CR}, {"OPTCR", OPTCR}, {"OPTCR1", OPTCR1}};
}

uint32_t FlashIf::read(uint32_t offset, bool) {
    switch (offset) {
    case 0x00:
        return acr_;
    case 0x0C:
        return sr_;
    case 0x10:
        return cr_;
    case 0x14:
        return optcr_;
    case 0x18:
        return optcr1_;
    default:
        return 0;
    }
}

void FlashIf::write(uint32_t offset, uint32_t value) {
    if (offset == 0x00) {
        if ((value & (1u << 11)) && (acr_ & (1u << 9)))
            m_.warn_once("FLASH_ACR.ARTRST set while the ART is on");
        acr_ = value & 0xB0Fu;
        m_.rcc->check_clocks();
    } else if (offset == 0x04 || offset == 0x08) {
        m_.warn_once("flash programming keys written: programming is not modelled");
    }
}

} // namespace larkfirm::sim
