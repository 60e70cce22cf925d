// NVIC registers: enable, pending, active and priority of device interrupts 0..97.
#include "models/nvic.h"
#include "core/machine.h"

namespace larkfirm::sim {

uint32_t Nvic::read(uint32_t offset, unsigned size) {
    if (offset >= 0x400 && offset < 0x400 + kIrqCount) {
        uint32_t v = 0;
        for (unsigned i = 0; i < size && offset + i < 0x400 + kIrqCount; ++i)
            v |= uint32_t(m_.exc.prio_byte[kIrq0 + offset - 0x400 + i]) << (8 * i);
        return v;
    }
    if (offset < 0x100 || offset >= 0x320) return 0;
    unsigned word = (offset & 0x7F) / 4;
    unsigned kind = (offset - 0x100) / 0x80; // 0 ISER, 1 ICER, 2 ISPR, 3 ICPR, 4 IABR
    uint32_t v = 0;
    for (unsigned b = 0; b < 32; ++b) {
        unsigned irq = word * 32 + b;
        if (irq >= kIrqCount) break;
        bool bit = kind <= 1   ? m_.exc.enabled[irq]
                   : kind <= 3 ? m_.exc.pending[kIrq0 + irq]
                               : m_.exc.active[kIrq0 + irq];
        if (bit) v |= 1u << b;
    }
    return v;
}

void Nvic::write(uint32_t offset, unsigned size, uint32_t value) {
    if (offset >= 0x400 && offset < 0x400 + kIrqCount) {
        // Four priority bits are implemented: the low nibble reads 0.
        for (unsigned i = 0; i < size && offset + i < 0x400 + kIrqCount; ++i)
            m_.exc.prio_byte[kIrq0 + offset - 0x400 + i] = uint8_t((value >> (8 * i)) & 0xF0);
        return;
    }
    if (offset >= 0xE00 && offset < 0xE04) { // STIR, seen from the SCS base
        if ((value & 0x1FF) < kIrqCount) m_.set_pending(kIrq0 + (value & 0x1FF));
        return;
    }
    if (offset < 0x100 || offset >= 0x300) return; // IABR is read-only
    unsigned word = (offset & 0x7F) / 4;
    unsigned kind = (offset - 0x100) / 0x80;
    for (unsigned b = 0; b < 32; ++b) {
        unsigned irq = word * 32 + b;
        if (irq >= kIrqCount || !(value & (1u << b))) continue;
        switch (kind) {
        case 0:
            m_.exc.enabled[irq] = true;
            break;
        case 1:
            m_.exc.enabled[irq] = false;
            break;
        case 2:
            m_.exc.pending[kIrq0 + irq] = true;
            break;
        case 3:
            m_.exc.pending[kIrq0 + irq] = false;
            break;
        }
    }
    m_.refresh_lines(); // a level request that is still asserted pends again
}

} // namespace larkfirm::sim
