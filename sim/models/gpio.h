// A GPIO port: mode, type, speed, pull, data and alternate-function registers.
#pragma once

#include "models/model.h"

#include <array>
#include <functional>
#include <optional>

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
    // The level the board drives `pin` to, when it does.
    std::optional<bool> driven(unsigned pin) const {
        if (!((driven_ >> pin) & 1)) return std::nullopt;
        return ((driven_high_ >> pin) & 1) != 0;
    }
    // The board stops driving input `pin`: its pull (or nothing) decides its level again.
    void release_input(unsigned pin);
    // A peripheral's output on `pin` in alternate function `af` is at `level`: the pin shows it
    // while it is in alternate-function mode with that function selected.
    void drive_af(unsigned pin, unsigned af, bool level);
    unsigned af(unsigned pin) const { return (regs_[pin < 8 ? 8 : 9] >> (4 * (pin & 7))) & 0xF; }
    // Levels of the 16 pins as the outside sees them (and IDR reads them).
    uint32_t levels() const;
    // Called with the pins whose level changed (a mask) after every register write or drive
    // that changed one, and once with mask 0 at every reset (the board learns the reset time).
    using LevelListener = std::function<void(uint32_t changed, uint32_t levels)>;
    void on_level_change(LevelListener listener) { listener_ = std::move(listener); }

  private:
    void levels_may_have_changed(bool reset = false);
    char port_;
    LevelListener listener_;
    uint32_t last_levels_ = 0;
    std::array<uint32_t, 10> regs_{};       // MODER..AFRH by word index
    uint32_t driven_ = 0, driven_high_ = 0; // pins the board drives, and which of them high
    std::array<uint8_t, 16> af_source_{};   // the function a peripheral drives each pin with, +1
    uint32_t af_high_ = 0;                  // and that output's level
};

} // namespace larkfirm::sim
