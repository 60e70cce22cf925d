// A GPIO port (A..K): mode, type, speed, pull, data and alternate-function registers.
#include "models/gpio.h"
#include "core/machine.h"

namespace larkfirm::sim {

// Keeps the port's registers in an array indexed by byte offset / 4 and works out pin levels from
// them on demand. Register writes, reset and the board's drive calls all end in
// levels_may_have_changed(), which compares fresh levels with the last reported ones and calls the
// listener. IDR has no stored value: reading it runs levels().
Gpio::Gpio(Machine& m, Props props)
    : Peripheral(m, ModelInfo{.name = std::string("GPIO") + props.port,
                              .base = props.base,
                              .size = 0x400,
                              .clock = props.clock,
                              .reset = props.reset}),
      port_(props.port) {}

void Gpio::reset() {
    // The board's drive state is kept: an outside signal goes on through a reset of the port.
    regs_.fill(0);
    if (port_ == 'A') { // debug pins PA13-15
        regs_[0] = 0xA8000000;
        regs_[2] = 0x0C000000;
        // Two bits per pin: pins 13 and 15 get 1 (pull-up) and pin 14 gets 2, so levels() gives
        // 0xA000 if nothing is driven.
        regs_[3] = 0x64000000;
    } else if (port_ == 'B') { // PB3-4
        regs_[0] = 0x00000280;
        regs_[2] = 0x000000C0;
        regs_[3] = 0x00000100;
    }
    levels_may_have_changed(true);
}

void Gpio::levels_may_have_changed(bool reset) {
    const uint32_t now = levels();
    const uint32_t changed = now ^ last_levels_;
    // Stored before the listener runs, so a listener that drives a pin in turn is compared with
    // the new levels.
    last_levels_ = now;
    if (listener_ && (changed || reset)) listener_(changed, now);
}

void Gpio::drive_input(unsigned pin, bool high) {
    driven_ |= 1u << pin;
    driven_high_ = (driven_high_ & ~(1u << pin)) | (uint32_t(high) << pin);
    levels_may_have_changed();
}

void Gpio::release_input(unsigned pin) {
    driven_ &= ~(1u << pin);
    driven_high_ &= ~(1u << pin);
    levels_may_have_changed();
}

void Gpio::drive_af(unsigned pin, unsigned af, bool level) {
    af_source_[pin] = uint8_t(af + 1);
    af_high_ = (af_high_ & ~(1u << pin)) | (uint32_t(level) << pin);
    levels_may_have_changed();
}

RegisterNames Gpio::registers() const {
    using namespace gpio_reg;
    return {{"MODER", MODER}, {"OTYPER", OTYPER}, {"OSPEEDR", OSPEEDR},
            {"PUPDR", PUPDR}, {"IDR", IDR},       {"ODR", ODR},
            {"LCKR", LCKR},   {"AFRL", AFRL},     {"AFRH", AFRH}};
}

uint32_t Gpio::levels() const {
    // Outputs read back their latch; inputs with a pull-up read 1.
    uint32_t v = 0;
    for (unsigned pin = 0; pin < 16; ++pin) {
        unsigned md = mode(pin);
        unsigned pull = (regs_[3] >> (2 * pin)) & 3;
        bool level = (md == 1 || md == 2) ? ((regs_[5] >> pin) & 1) : pull == 1;
        if (md == 2 && pull == 1) level = true;
        if (md == 2 && af_source_[pin] == af(pin) + 1) level = (af_high_ >> pin) & 1;
        if (md == 0 && (driven_ >> pin) & 1) level = (driven_high_ >> pin) & 1;
        if (level) v |= 1u << pin;
    }
    return v;
}

uint32_t Gpio::read(uint32_t offset, bool) {
    if (offset == 0x10) return levels();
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
        // Clearing comes before setting, so set wins: 0x00010001 leaves pin 0 high.
        regs_[5] = (regs_[5] & ~(value >> 16)) | (value & 0xFFFF);
        break;
    case 0x1C:
        regs_[7] = value & 0x1FFFF;
        break;
    default:
        if (offset / 4 < regs_.size()) regs_[offset / 4] = value;
        break;
    }
    levels_may_have_changed();
}

} // namespace larkfirm::sim
