// GPIO ports A..K: mode, type, speed, pull, data and alternate-function registers.
#include "peripherals.h"

namespace larkfirm::sim {

Gpio::Gpio(Machine& m, unsigned port)
    : Peripheral(m, std::string("GPIO") + char('A' + port), 0x40020000 + 0x400 * port, 0x400),
      port_(port) {}

void Gpio::reset() {
    regs_.fill(0);
    if (port_ == 0) { // debug pins PA13-15
        // MODER and PUPDR hold two bits per pin. 0xA8000000 puts pins 15, 14 and 13 in mode 2,
        // alternate function, and 0x64000000 gives pins 15 and 13 a pull-up and pin 14 a
        // pull-down.
        regs_[0] = 0xA8000000;
        regs_[2] = 0x0C000000;
        regs_[3] = 0x64000000;
    } else if (port_ == 1) { // PB3-4
        regs_[0] = 0x00000280;
        regs_[2] = 0x000000C0;
        regs_[3] = 0x00000100;
    }
}

bool Gpio::clocked() const {
    // The port number doubles as the bit tested in the RCC register at offset 0x30.
    return m_.rcc->enabled(0x30, port_);
}

std::vector<std::pair<std::string, uint32_t>> Gpio::registers() const {
    return {{"MODER", 0x00}, {"OTYPER", 0x04}, {"OSPEEDR", 0x08}, {"PUPDR", 0x0C}, {"IDR", 0x10},
            {"ODR", 0x14},   {"LCKR", 0x1C},   {"AFRL", 0x20},    {"AFRH", 0x24}};
}

uint32_t Gpio::read(uint32_t offset, bool) {
    if (offset == 0x10) {
        // Outputs read back their latch; inputs with a pull-up read 1.
        uint32_t v = 0;
        for (unsigned pin = 0; pin < 16; ++pin) {
            unsigned md = mode(pin);
            unsigned pull = (regs_[3] >> (2 * pin)) & 3;
            bool level = (md == 1 || md == 2) ? ((regs_[5] >> pin) & 1) : pull == 1;
            // An alternate-function pin with a pull-up reads 1 whatever its ODR latch holds.
            if (md == 2 && pull == 1) level = true;
            if (level) v |= 1u << pin;
        }
        return v;
    }
    if (offset == 0x18) return 0; // BSRR is write-only
    return offset / 4 < regs_.size() ? regs_[offset / 4] : 0;
}

void Gpio::write(uint32_t offset, uint32_t value) {
    switch (offset) {
    case 0x04:
    case 0x14:
        regs_[offset / 4] = value & 0xFFFF;
        break;
    case 0x10:
        break; // IDR is read-only
    case 0x18:
        // The reset half is cleared first and the set half is OR-ed in last, so setting wins when
        // both name a pin: 0x00010001 leaves bit 0 at 1.
        regs_[5] = (regs_[5] & ~(value >> 16)) | (value & 0xFFFF);
        break;
    case 0x1C:
        regs_[7] = value & 0x1FFFF;
        break;
    default:
        if (offset / 4 < regs_.size()) regs_[offset / 4] = value;
        break;
    }
}

} // namespace larkfirm::sim
