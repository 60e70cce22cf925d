// The STM32F746 discovery board: which model sits where, which USART and pins COM1 is, the
// 25 MHz crystal, the named pins (LD1, the USER button, the Arduino header), and the fault
// injections and stimuli of the options. The wiring (discovery.cpp) reads these tables.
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

// The chip's USARTs: base, interrupt, the APB they hang on, their enable and reset bit (the same
// in RCC_APBxENR and RCC_APBxRSTR), their USARTxSEL field in RCC_DCKCFGR2.
struct ChipUsart {
    const char* name;
    uint32_t base;
    unsigned irq;
    bool apb2;
    unsigned rcc_bit;
    unsigned kernel_sel_shift;
};
inline constexpr ChipUsart kChipUsarts[] = {
    {"USART1", 0x40011000, 37, true, 4, 0},
    {"USART6", 0x40011400, 71, true, 5, 10},
    {"UART7", 0x40007800, 82, false, 30, 12},
};

// A serial port of the board: its USART and the pins it is wired to, with their alternate
// function.
struct BoardUart {
    const char* usart;
    char tx_port;
    unsigned tx_pin;
    char rx_port;
    unsigned rx_pin;
    unsigned af;
};
// COM1, the console: the ST-LINK's virtual COM port.
inline constexpr BoardUart kCom1 = {"USART1", 'A', 9, 'B', 7, 7};

struct Discovery {
    // Puts the chip's models on the machine and wires the board.
    Discovery(Machine& m, const Options& options);
    ~Discovery();
    std::unique_ptr<Com1Line> com1;
    std::unique_ptr<Pins> pins;
};

} // namespace larkfirm::sim
