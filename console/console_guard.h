// The console image's stack guard: an MPU region no access may touch, between the stack and the
// static data below it (the interpreter's tables, the program text), so a run that would grow the
// stack into them faults instead, and the console comes back to its prompt with the text intact.
#pragma once

#include <cstdint>

constexpr uint32_t CONSOLE_GUARD_BYTES = 4096; // more than any one frame of the image

// After the bring-up (its MPU regions): the guard region above the static data, and the fault
// handlers that recover from a hit, in the vector table in RAM.
void console_guard_init(void);

// The guard's lowest address, and the stack's room above it.
uint32_t console_guard_base(void);
uint32_t console_stack_bytes(void);

extern "C" {
// In thread mode on a fresh stack after a stack fault: reports it, then serves the prompt for
// ever. Console code (console.cpp).
[[noreturn]] void console_after_stack_fault(void);
}
