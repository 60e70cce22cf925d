// The STM32F746 discovery board: which model sits where, which USART and pins COM1 is, the
// 25 MHz crystal, the named pins (LD1, the USER button, the Arduino header), and the fault
// injections and stimuli of the options. The wiring (discovery.cpp) reads these tables.
#pragma once

#include "board_pins.h"
#include "larkfirm_sim.h"

#include <array>
#include <cstddef>

#include <memory>

namespace larkfirm::sim {

struct Machine;
class Com1Line;
class Usart;
class Pins;

// A pin of the board a person (or a test) can see or touch, by name, and what it can be: all
// of it from the one pin table (BOARD_PINS in inc/kx_board.h, read through inc/board_pins.h).
struct BoardPin {
    const char* name;
    char port; // 'A'..'K'
    unsigned pin;
    bool drivable; // the outside may drive it (--pin): header pins and the button, not the LED
    int adc;       // ADC3 channel, -1 for none
    unsigned timer, channel, af; // its PWM output (TIMn channel in alternate function af), 0s
};

namespace detail {
// The table's rows a person can touch: every row but the reserved ones (the debugger's pins,
// COM1's). The LED is shown but not driven.
constexpr size_t board_pin_rows_shown() {
    size_t n = 0;
    for (const board_pin_row& r : board_pin_rows)
        n += r.use != BOARD_PIN_RESERVED;
    return n;
}
constexpr auto make_board_pins() {
    std::array<BoardPin, board_pin_rows_shown()> out{};
    size_t n = 0;
    for (const board_pin_row& r : board_pin_rows) {
        if (r.use == BOARD_PIN_RESERVED) continue;
        const bool led = r.name[0] == 'L' && r.name[1] == 'E' && r.name[2] == 'D' && !r.name[3];
        out[n++] = {r.name, r.port, r.pin, !led, r.adc, r.timer, r.channel, r.af};
    }
    return out;
}
} // namespace detail

// LD1 is active high on PI1 (also D13); the USER button on PI11 reads high while pressed
// (an external pull-down holds it low); the Arduino Uno connector as the board routes it.
inline constexpr auto kBoardPins = detail::make_board_pins();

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

// The chip's timers the board's pins and a periodic tick can use: base, interrupt lines (an
// advanced timer's update line first, then its capture/compare line), bus and enable bit (the
// same in RCC_APBxENR and RCC_APBxRSTR), kind, counter width, output channels.
struct ChipTimer {
    const char* name;
    uint32_t base;
    unsigned irq, cc_irq; // cc_irq: advanced timers only
    bool apb2;
    unsigned rcc_bit;
    int kind; // 0 basic, 1 general-purpose, 2 advanced
    unsigned bits, channels;
};
inline constexpr ChipTimer kChipTimers[] = {
    {"TIM1", 0x40010000, 25, 27, true, 0, 2, 16, 4},
    {"TIM2", 0x40000000, 28, 0, false, 0, 1, 32, 4},
    {"TIM3", 0x40000400, 29, 0, false, 1, 1, 16, 4},
    {"TIM4", 0x40000800, 30, 0, false, 2, 1, 16, 4},
    {"TIM5", 0x40000C00, 50, 0, false, 3, 1, 32, 4},
    {"TIM6", 0x40001000, 54, 0, false, 4, 0, 16, 0},
    {"TIM7", 0x40001400, 55, 0, false, 5, 0, 16, 0},
    {"TIM8", 0x40010400, 44, 46, true, 1, 2, 16, 4},
    {"TIM12", 0x40001800, 43, 0, false, 6, 1, 16, 2},
};

// Every PWM pin of the table names one of these timers, with a channel it has.
static_assert(
    [] {
        for (const BoardPin& p : kBoardPins) {
            if (p.timer == 0) continue;
            bool found = false;
            for (const ChipTimer& t : kChipTimers) {
                unsigned n = 0;
                for (const char* c = t.name + 3; *c; ++c)
                    n = n * 10 + unsigned(*c - '0');
                found = found || (n == p.timer && p.channel <= t.channels);
            }
            if (!found) return false;
        }
        return true;
    }(),
    "a PWM pin of BOARD_PINS names a timer or channel the simulator has no model of");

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
// COM1, the console: the ST-LINK's virtual COM port, as BOARD_COM1 names it.
inline constexpr BoardUart kCom1 = {board_com1_usart,   board_com1_tx_port, board_com1_tx_pin,
                                    board_com1_rx_port, board_com1_rx_pin,  board_com1_af};

struct Discovery {
    // Puts the chip's models on the machine and wires the board.
    Discovery(Machine& m, const Options& options);
    ~Discovery();
    std::unique_ptr<Com1Line> com1;
    std::unique_ptr<Pins> pins;
};

} // namespace larkfirm::sim
