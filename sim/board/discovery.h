// The STM32F746 discovery board: which model sits where, COM1 = USART1 on PA9/PB7, the
// 25 MHz crystal, the named pins (LD1, the USER button, the Arduino header), and the fault
// injections and stimuli of the options.
#pragma once

#include "larkfirm_sim.h"

#include <memory>

namespace larkfirm::sim {

struct Machine;
class Com1Line;
class Usart;
class Pins;

// A pin of the board a person (or a test) can see or touch, by name.
struct BoardPin {
    const char* name;
    char port; // 'A'..'K'
    unsigned pin;
    bool drivable; // the outside may drive it (--pin): header pins and the button, not the LED
};

// LD1 is active high on PI1 (also D13); the USER button on PI11 reads high while pressed
// (an external pull-down holds it low); the Arduino Uno connector as the board routes it.
inline constexpr BoardPin kBoardPins[] = {
    {"LED", 'I', 1, false}, {"BUTTON", 'I', 11, true}, {"D0", 'C', 7, true},
    {"D1", 'C', 6, true},   {"D2", 'G', 6, true},      {"D3", 'B', 4, true},
    {"D4", 'G', 7, true},   {"D5", 'I', 0, true},      {"D6", 'H', 6, true},
    {"D7", 'I', 3, true},   {"D8", 'I', 2, true},      {"D9", 'A', 15, true},
    {"D10", 'A', 8, true},  {"D11", 'B', 15, true},    {"D12", 'B', 14, true},
    {"D13", 'I', 1, true},  {"D14", 'B', 9, true},     {"D15", 'B', 8, true},
    {"A0", 'A', 0, true},   {"A1", 'F', 10, true},     {"A2", 'F', 9, true},
    {"A3", 'F', 8, true},   {"A4", 'F', 7, true},      {"A5", 'F', 6, true},
};

struct Discovery {
    // Puts the chip's models on the machine and wires the board.
    Discovery(Machine& m, const Options& options);
    ~Discovery();
    std::unique_ptr<Com1Line> com1;
    std::unique_ptr<Pins> pins;
};

} // namespace larkfirm::sim
