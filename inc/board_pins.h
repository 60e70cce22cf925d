// The board's pin table (BOARD_PINS of kx_board.h) as constants every side reads: the
// firmware's pin driver, the interpreter's pin rules (board and PC) and the simulator's wiring.
// The table's rules are checked here, at compile time, where each of them reads it.
#pragma once

#include "kx_board.h"

#include <cstdint>

struct board_pin_row {
    const char* name;
    char port; // 'A'..'K'
    uint8_t pin;
    uint8_t use;     // BOARD_PIN_IO, _IN, _RESERVED (COM1's pins reserved whatever the row says)
    int8_t adc;      // ADC3 channel, or BOARD_NO_ADC
    uint8_t timer;   // TIMn of its PWM output, 0 for none
    uint8_t channel; // 1..4
    uint8_t af;      // the timer's alternate function on this pin
};

#define BOARD_PIN_ROW_(name, port, pin, use, adc, timer, channel, af)                              \
    {name,    #port[0],                                                                            \
     pin,     static_cast<uint8_t>(BOARD_PIN_IS_COM1(#port[0], pin) ? BOARD_PIN_RESERVED : (use)), \
     adc,     timer,                                                                               \
     channel, af},
inline constexpr board_pin_row board_pin_rows[] = {BOARD_PINS(BOARD_PIN_ROW_)};
#undef BOARD_PIN_ROW_
inline constexpr int board_pin_count = sizeof board_pin_rows / sizeof board_pin_rows[0];

// COM1's name and pins as plain values.
inline constexpr const char* board_com1_usart = BOARD_UART_FIELD(NAME_TEXT, BOARD_COM1);
inline constexpr char board_com1_tx_port = BOARD_UART_FIELD(TX_PORT_LETTER, BOARD_COM1);
inline constexpr unsigned board_com1_tx_pin = BOARD_UART_FIELD(TX_PIN_NUMBER, BOARD_COM1);
inline constexpr char board_com1_rx_port = BOARD_UART_FIELD(RX_PORT_LETTER, BOARD_COM1);
inline constexpr unsigned board_com1_rx_pin = BOARD_UART_FIELD(RX_PIN_NUMBER, BOARD_COM1);
inline constexpr unsigned board_com1_af = BOARD_UART_FIELD(AF_NUMBER, BOARD_COM1);

// The first row naming the same pin as `row` (LED and D13 are one pin).
constexpr int board_pin_home(int row) {
    for (int i = 0; i < row; ++i)
        if (board_pin_rows[i].port == board_pin_rows[row].port &&
            board_pin_rows[i].pin == board_pin_rows[row].pin)
            return i;
    return row;
}

// The timers the chip has (TIM1..TIM14; TIM6 and TIM7 have no outputs) and their channels.
constexpr int board_timer_channels(int timer) {
    switch (timer) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 8:
        return 4;
    case 9:
    case 12:
        return 2;
    case 10:
    case 11:
    case 13:
    case 14:
        return 1;
    default:
        return 0;
    }
}

// The width of a timer's counter: TIM2 and TIM5 count 32 bits, the others 16.
constexpr int board_timer_bits(int timer) {
    return timer == 2 || timer == 5 ? 32 : 16;
}

namespace board_pins_check {

constexpr bool same_text(const char* a, const char* b) {
    for (; *a != '\0' && *a == *b; ++a, ++b) {
    }
    return *a == *b;
}

constexpr bool names_unique() {
    for (int i = 0; i < board_pin_count; ++i)
        for (int j = i + 1; j < board_pin_count; ++j)
            if (same_text(board_pin_rows[i].name, board_pin_rows[j].name)) return false;
    return true;
}

// Two names of one pin say the same about it.
constexpr bool aliases_agree() {
    for (int i = 0; i < board_pin_count; ++i) {
        const board_pin_row& a = board_pin_rows[i];
        const board_pin_row& h = board_pin_rows[board_pin_home(i)];
        if (a.use != h.use || a.adc != h.adc || a.timer != h.timer || a.channel != h.channel)
            return false;
    }
    return true;
}

constexpr bool fields_in_range() {
    for (const board_pin_row& r : board_pin_rows) {
        if (r.port < 'A' || r.port > 'K' || r.pin > 15) return false;
        if (r.adc != BOARD_NO_ADC && (r.adc < 0 || r.adc > 15)) return false;
        if (r.timer != 0 &&
            (r.channel < 1 || r.channel > board_timer_channels(r.timer) || r.af < 1 || r.af > 15))
            return false;
        if (r.timer == 0 && (r.channel != 0 || r.af != 0)) return false;
    }
    return true;
}

// One timer channel drives one pin.
constexpr bool channels_distinct() {
    for (int i = 0; i < board_pin_count; ++i)
        for (int j = i + 1; j < board_pin_count; ++j) {
            const board_pin_row& a = board_pin_rows[i];
            const board_pin_row& b = board_pin_rows[j];
            if (a.timer != 0 && a.timer == b.timer && a.channel == b.channel &&
                board_pin_home(j) != i)
                return false;
        }
    return true;
}

// Reserved pins (the debugger's, COM1's) offer nothing else: no analog input, no PWM.
constexpr bool reserved_plain() {
    for (const board_pin_row& r : board_pin_rows)
        if (r.use == BOARD_PIN_RESERVED && (r.adc != BOARD_NO_ADC || r.timer != 0)) return false;
    return true;
}

constexpr bool com1_pins_differ() {
    return board_com1_tx_port != board_com1_rx_port || board_com1_tx_pin != board_com1_rx_pin;
}

} // namespace board_pins_check

static_assert(board_pins_check::names_unique(), "BOARD_PINS: two rows with one name");
static_assert(board_pins_check::aliases_agree(), "BOARD_PINS: two names of one pin disagree");
static_assert(board_pins_check::fields_in_range(),
              "BOARD_PINS: a port, pin, ADC channel or timer channel the chip does not have");
static_assert(board_pins_check::channels_distinct(), "BOARD_PINS: one timer channel on two pins");
static_assert(board_pins_check::reserved_plain(),
              "BOARD_PINS: a pin COM1 or the debugger holds also offers an analog input or PWM; "
              "move COM1 or drop the row's analog channel and timer");
static_assert(board_pins_check::com1_pins_differ(), "BOARD_COM1: TX and RX on one pin");
