// MPU registers, stored as written.
#include "models/mpu.h"
#include "core/machine.h"

namespace larkfirm::sim {

void Mpu::reset() {
    ctrl_ = rnr_ = 0;
    rbar_.fill(0);
    rasr_.fill(0);
}

// Offsets from 0xE000ED90.
uint32_t Mpu::read(uint32_t offset) {
    unsigned r = rnr_ & 7;
    switch (offset) {
    case 0x00:
        return 0x00000800; // TYPE: 8 unified regions
    case 0x04:
        return ctrl_;
    case 0x08:
        return rnr_;
    case 0x0C:
    case 0x14:
    case 0x1C:
    case 0x24:
        return (rbar_[r] & ~0x1Fu) | r;
    case 0x10:
    case 0x18:
    case 0x20:
    case 0x28:
        return rasr_[r];
    default:
        return 0;
    }
}

void Mpu::write(uint32_t offset, uint32_t value) {
    switch (offset) {
    case 0x04:
        ctrl_ = value & 7;
        break;
    case 0x08:
        if ((value & 0xFF) >= 8)
            m_.warn_once("MPU_RNR written with region " + std::to_string(value & 0xFF) +
                         " (8 regions)");
        rnr_ = value & 0xFF;
        break;
    case 0x0C:
    case 0x14:
    case 0x1C:
    case 0x24:
        if (value & 0x10) rnr_ = value & 0xF; // VALID: the REGION field selects the region
        rbar_[rnr_ & 7] = value & ~0x1Fu;
        break;
    case 0x10:
    case 0x18:
    case 0x20:
    case 0x28:
        rasr_[rnr_ & 7] = value & 0x173FFF3Fu;
        break;
    default:
        break;
    }
}

} // namespace larkfirm::sim
