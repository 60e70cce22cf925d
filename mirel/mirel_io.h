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
// A row's timer (TIMn, 0 for none) and EXTI line.
int mirel_io_pin_timer(int row);
int mirel_io_pin_line(int row);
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

// ---- Analog inputs, PWM, pin interrupts, ticks ----
// Errors of these statements, after the codes of mirel.h (MIREL_ERROR_LAST). A statement that
// names a second pin in its error leaves the words in mirel_io_error_detail().
enum {
    MIREL_IO_NOT_ANALOG = 14,     // SETPIN ..., AIN on a pin without an analog input
    MIREL_IO_NOT_SET_ANALOG = 15, // ADC(name) of a pin not set up with AIN
    MIREL_IO_NOT_PWM = 16,        // PWM on a pin no timer drives
    MIREL_IO_BAD_FREQUENCY = 17,  // PWM below 1 Hz or above what the timer can divide
    MIREL_IO_BAD_DUTY = 18,       // duty below 0 or above 100 %
    MIREL_IO_TIMER_SHARED = 19,   // another pin runs the timer at another frequency
    MIREL_IO_LINE_TAKEN = 20,     // another pin raises interrupts on the same EXTI line
    MIREL_IO_BAD_TICK = 21,       // SETTICK period or number out of range
    MIREL_IO_NO_INTERRUPT = 22,   // IRETURN outside an interrupt routine
    MIREL_IO_BAD_LINE = 23,       // an interrupt routine's line number below 1
};
// The words of an error code of this file ("pin has no analog input"), or nullptr.
const char* mirel_io_error_text(int code);
// The last error's detail naming the other pin ("D11 runs TIM12 at 1000 Hz"), or "".
const char* mirel_io_error_detail();

// The reference of the converter: 3.3 V is 4095.
constexpr int MIREL_IO_ADC_MAX = 4095;
constexpr int MIREL_IO_VREF_MV = 3300;

// SETPIN name, AIN.
int mirel_io_setpin_analog(const char* name);
// True when the pin is set up with AIN (PIN(name) then gives volts).
bool mirel_io_pin_is_analog(const char* name);
// ADC(name): the raw 12-bit conversion, 0..4095.
int mirel_io_adc(const char* name, int* raw);
// PIN(name) of an analog pin: raw * 3.3 / 4095 volts.
int mirel_io_pin_volts(const char* name, float* volts);

// How a timer makes a frequency: the plan the board and the PC share, so both report the same
// actual frequency. Integer arithmetic only: frequencies in millihertz, duty in thousandths of a
// percent (50 % is 50000).
struct mirel_pwm_plan {
    uint32_t psc;   // prescaler: counter clock = timer clock / (psc + 1)
    uint32_t arr;   // period arr + 1 counts
    uint32_t ccr;   // high for ccr counts (0 steady low, arr + 1 steady high)
    uint64_t mhz;   // the frequency the counter gives, rounded to a millihertz
    uint32_t mduty; // the duty it gives, in thousandths of a percent
};
constexpr uint64_t MIREL_IO_PWM_MIN_MHZ = 1000; // 1 Hz
constexpr uint32_t MIREL_IO_DUTY_FULL = 100000; // 100 %
// 0 and the plan with the finest period (the smallest prescaler that reaches the frequency)
// for a timer counting `clock_hz` with a `bits`-bit counter (16 or 32), or
// MIREL_IO_BAD_FREQUENCY / MIREL_IO_BAD_DUTY. Frequencies from 1 Hz to clock / 2; a duty above 0
// and below 100 % never becomes a steady level.
int mirel_io_pwm_plan(uint32_t clock_hz, int bits, uint64_t mhz, uint32_t mduty,
                      mirel_pwm_plan* plan);
// PWM name, frequency, duty (the program's duty defaults to 50 %).
int mirel_io_pwm(const char* name, uint64_t mhz, uint32_t mduty);
// The plan PWM name runs, or nullptr when it runs none.
const mirel_pwm_plan* mirel_io_pwm_running(const char* name);
// PWM name, OFF: the pin back to an input.
int mirel_io_pwm_off(const char* name);

// SETPIN name, INTH | INTL | INTB, line [, pull]: `edges` a MIREL_EDGE_* (not NONE), `pull` a
// MIREL_PIN_DIN* mode.
int mirel_io_setpin_interrupt(const char* name, int edges, int line, int pull);
// SETTICK period_ms, line [, n]: tick n (1..4) every period_ms; period 0 stops it.
constexpr int MIREL_IO_TICKS = 4;
int mirel_io_settick(int period_ms, int line, int n);
// Between statements: 1 and the routine's line in *line when an interrupt is to be taken now
// (it then counts as running until IRETURN), else 0. Cheap when nothing is armed.
int mirel_io_interrupt_take(int* line);
// A tick or a pin interrupt is on (read between every two statements, so inline).
extern bool mirel_io_armed;
inline bool mirel_io_interrupts_armed() {
    return mirel_io_armed;
}
// An interrupt waits to be taken (PAUSE and INPUT end their wait early to take it).
bool mirel_io_interrupt_waiting();
// IRETURN.
int mirel_io_ireturn();
// An interrupt routine runs (taken, no IRETURN yet).
bool mirel_io_in_interrupt();
// Interrupts lost because their source fired again before the routine took the last one.
uint32_t mirel_io_overruns();
// A new run or a typed line: the routines of the program before are gone, so its ticks and pin
// interrupts stop (PWM and the pins stay as they are) and the overrun count starts again.
void mirel_io_stop_interrupts();
// RUN, NEW and a break: every PWM, analog input, pin interrupt and tick stopped, the overrun
// count cleared, the pins back as at reset (mirel_port_pins_reset).
void mirel_io_board_reset();
// PAUSE that takes interrupts: waits until `ms` after `start` (mirel_port_millis), 0 when the
// time is up or a break came, 1 when an interrupt waits first (take it, then call again with the
// same start and ms).
int mirel_io_pause_from(uint32_t start, int ms);
