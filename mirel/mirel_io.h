// The console profile's board statements, their portable half: pin names and rules, PAUSE,
// TIMER, INPUT and INKEY$ on the port of mirel_port_io.h. The statements' syntax is in mirel.cpp;
// these take evaluated values and return 0 or an error code. Console profile only.
#pragma once

#include <cstdint>

// Longest PAUSE: one day. Longer (or negative) is an error, not a wait nobody meant.
constexpr int MIREL_PAUSE_MAX_MS = 86400000;

// The row of BOARD_PINS a text names (any letter case), or -1.
int mirel_io_pin_find(const char* name);
// The rows themselves, for the PC's port, which models the pins in memory: how many, a row's
// name, whether a program may use it, and the first row naming the same pin (LED and D13).
int mirel_io_pin_count();
const char* mirel_io_pin_name(int row);
bool mirel_io_pin_usable(int row);
int mirel_io_pin_home(int row);
// SETPIN name, mode (a MIREL_PIN_* of mirel_port_io.h).
int mirel_io_setpin(const char* name, int mode);
// PIN(name): the level into *level.
int mirel_io_pin_read(const char* name, int* level);
// PIN(name) = level.
int mirel_io_pin_write(const char* name, int level);

// PAUSE ms: waits, ended early by a break.
int mirel_io_pause(int ms);
// TIMER and TIMER = n: milliseconds since start-up (or since it was set), wrapping at 2^32.
int mirel_io_timer();
void mirel_io_timer_set(int value);

// INPUT: prints the prompt (or "? " for none) and reads a line; a number for an integer
// variable, asked again until the line is one. 0, or MIREL_PORT_LINE_BREAK (nothing set),
// or an error code when no more input can come.
int mirel_io_input_number(const char* prompt, int* value);
int mirel_io_input_text(const char* prompt, char* text, int size);
// INKEY$: the waiting key as a one-character text, or the empty text.
const char* mirel_io_inkey();
