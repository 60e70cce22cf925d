// The console profile's board I/O, beyond mirel_port.h: pins, waiting, keys and typed lines.
// Only the console profile calls these. The board implements them in console/console_io.cpp,
// the PC in host/mirel_port_io_host.cpp. Pins are rows of BOARD_PINS (kx_board.h), by index.
#pragma once

#include <cstdint>

enum {
    MIREL_PIN_DIN = 0,
    MIREL_PIN_DIN_PULLUP = 1,
    MIREL_PIN_DIN_PULLDOWN = 2,
    MIREL_PIN_DOUT = 3,
    MIREL_PIN_AIN = 4,
};

// Which edges of a pin raise its interrupt (SETPIN ... INTH, INTL, INTB).
enum {
    MIREL_EDGE_NONE = 0,
    MIREL_EDGE_RISING = 1,
    MIREL_EDGE_FALLING = 2,
    MIREL_EDGE_BOTH = 3,
};

extern "C" {
// Sets row `pin` up as an input (with its pull) or an output (at the level its latch holds).
void mirel_port_pin_setup(int pin, int mode);
// The level row `pin` shows: 0 or 1.
int mirel_port_pin_read(int pin);
// Drives an output to `level`; before SETPIN ... DOUT, the level it will start with.
void mirel_port_pin_write(int pin, int level);
// SETPIN ... AIN: the pin in analog mode, the converter ready. Rows with an ADC channel only.
void mirel_port_pin_analog(int pin);
// One 12-bit conversion of the pin's channel: 0..4095.
int mirel_port_adc_read(int pin);
// The counting clock of timer TIMn in Hz, as the board's clock tree gives it.
uint32_t mirel_port_timer_hz(int timer);
// Drives the pin from its timer channel: counter clock / (psc + 1), period arr + 1 counts, high
// for the first ccr counts (0: steady low; ccr > arr: steady high). Rows with a timer only.
void mirel_port_pwm_start(int pin, uint32_t psc, uint32_t arr, uint32_t ccr);
// The pin back to an input, its timer stopped once no pin uses it.
void mirel_port_pwm_stop(int pin);
// Counts the chosen edges (MIREL_EDGE_*) of the pin on its EXTI line, pin number = line; NONE
// stops counting. The pin is an input already.
void mirel_port_pin_edges(int pin, int edges);
// Edges counted on EXTI line `line` since start-up, wrapping at 2^32.
uint32_t mirel_port_edge_count(int line);
// Every pin a program touched back as it was at reset (an input), the LED off; PWM, analog
// inputs and edge counting stopped.
void mirel_port_pins_reset(void);
// Sleeps until something may have changed: the next tick or a received byte.
void mirel_port_idle(void);
// The next key typed (a byte), or -1 when none waits. Never waits.
int mirel_port_key(void);
// Reads one line with echo and erase into buf (at most size - 1 bytes and a NUL): its length,
// MIREL_PORT_LINE_BREAK after a Ctrl-C, MIREL_PORT_LINE_END when no more input can come.
int mirel_port_read_line(char* buf, int size);
// mirel_port_read_line for an INPUT that takes interrupts: MIREL_PORT_LINE_INTERRUPT when one
// waits (mirel_io_interrupt_waiting) before the line ends, keeping what was typed. `more` 0 starts
// a new line; 1 goes on with the line kept; 2 does too, typing the kept part out again first
// (after a routine printed and the prompt was shown again).
int mirel_port_read_line_taking(char* buf, int size, int more);
}

constexpr int MIREL_PORT_LINE_BREAK = -1;
constexpr int MIREL_PORT_LINE_END = -2;
constexpr int MIREL_PORT_LINE_INTERRUPT = -3;
