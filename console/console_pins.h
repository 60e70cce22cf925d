// What the pin drivers of the console image share (console_io.cpp, console_analog.cpp): a row of
// BOARD_PINS opened for use, its reset state saved so mirel_port_pins_reset puts it back.
#pragma once

#include "kx_chip.h"

#include <cstdint>

// The row's port, clocked, its reset state saved the first time.
GPIO_TypeDef* console_pin_open(int row);
// Sets `mask` bits at `shift` of a register to `value`.
inline void console_set_field(volatile uint32_t& reg, uint32_t shift, uint32_t mask,
                              uint32_t value) {
    reg = (reg & ~(mask << shift)) | ((value & mask) << shift);
}
// The analog inputs, timers and pin interrupts stopped (before the pins are put back).
void console_analog_reset();
