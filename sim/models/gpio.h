// A GPIO port: mode, type, speed, pull, data and alternate-function registers.
#pragma once

#include "models/model.h"

#include <array>

namespace larkfirm::sim {

namespace gpio_reg {
constexpr uint32_t MODER = 0x00, OTYPER = 0x04, OSPEEDR = 0x08, PUPDR = 0x0C, IDR = 0x10,
                   ODR = 0x14, BSRR = 0x18, LCKR = 0x1C, AFRL = 0x20, AFRH = 0x24;
} // namespace gpio_reg

class Gpio : public Peripheral {
  public:
    struct Props {
        char port = 'A'; // A..K
        uint32_t base = 0;
        RccBit clock{};
        RccBit reset{};
    };
    // Pins out of reset in alternate function (the debug port) differ by port.
    Gpio(Machine& m, Props props);
    void reset() override;
    uint32_t read(uint32_t offset, bool guest) override;
    void write(uint32_t offset, uint32_t value) override;
    RegisterNames registers() const override;
    unsigned mode(unsigned pin) const { return (regs_[0] >> (2 * pin)) & 3; }
    // The board drives input pin `pin` (an input reads this level whatever its pull).
    void drive_input(unsigned pin, bool high);
    unsigned af(unsigned pin) const { return (regs_[pin < 8 ? 8 : 9] >> (4 * (pin & 7))) & 0xF; }

  private:
    char port_;
    std::array<uint32_t, 10> regs_{};       // MODER..AFRH by word index
    uint32_t driven_ = 0, driven_high_ = 0; // pins the board drives, and which of them high
};

} // namespace larkfirm::sim
