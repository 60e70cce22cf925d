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
};

extern "C" {
// Sets row `pin` up as an input (with its pull) or an output (at the level its latch holds).
void mirel_port_pin_setup(int pin, int mode);
// The level row `pin` shows: 0 or 1.
int mirel_port_pin_read(int pin);
// Drives an output to `level`; before SETPIN ... DOUT, the level it will start with.
void mirel_port_pin_write(int pin, int level);
// Every pin a program touched back as it was at reset (an input), the LED off.
void mirel_port_pins_reset(void);
// Sleeps until something may have changed: the next tick or a received byte.
void mirel_port_idle(void);
// The next key typed (a byte), or -1 when none waits. Never waits.
int mirel_port_key(void);
// Reads one line with echo and erase into buf (at most size - 1 bytes and a NUL): its length,
// MIREL_PORT_LINE_BREAK after a Ctrl-C, MIREL_PORT_LINE_END when no more input can come.
int mirel_port_read_line(char* buf, int size);
}

constexpr int MIREL_PORT_LINE_BREAK = -1;
constexpr int MIREL_PORT_LINE_END = -2;
