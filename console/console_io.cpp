// The board side of the console profile's I/O (mirel_port_io.h): the pins of BOARD_PINS on the
// GPIO registers, WFI between ticks, keys and typed lines from COM1's receive ring.
#include "mirel_port_io.h"

#include "console.h"
#include "console_pins.h"
#include "kx_board.h"
#include "kx_chip.h"
#include "mirel_io.h"
#include "mirel_port.h"
#include "stm32_kx_uart.h"

namespace {

struct board_pin {
    uint32_t base; // the GPIO port's registers
    uint8_t pin;
    uint8_t port_index; // 0 for A: its clock enable bit in AHB1ENR
};

#define CONSOLE_PIN_ROW(name, port, pin, ...) {GPIO##port##_BASE, pin, #port[0] - 'A'},
constexpr board_pin pins[] = {BOARD_PINS(CONSOLE_PIN_ROW)};
#undef CONSOLE_PIN_ROW
constexpr int PIN_COUNT = sizeof pins / sizeof pins[0];
static_assert(PIN_COUNT <= 32, "touched is a 32-bit mask");

// The reset state of each pin a program touched, to put back: MODER and PUPDR codes, OTYPER,
// OSPEEDR, the ODR latch and the alternate function (PWM changes it; D3 and D9 come up as the
// debug port's AF0).
struct saved_pin {
    uint8_t mode, pull, type, speed, latch, af;
};
saved_pin saved[PIN_COUNT];
uint32_t touched;

bool same_pin(int a, int b) {
    return pins[a].base == pins[b].base && pins[a].pin == pins[b].pin;
}

GPIO_TypeDef* port_of(int i) {
    return reinterpret_cast<GPIO_TypeDef*>(pins[i].base);
}

GPIO_TypeDef* open_pin(int i) {
    const board_pin& p = pins[i];
    chip_set_and_read_back(RCC->AHB1ENR, 1UL << p.port_index);
    if ((touched & (1UL << i)) == 0) {
        // LED and D13 are one pin: its reset state is saved once.
        bool found = false;
        for (int j = 0; j < PIN_COUNT && !found; ++j)
            if ((touched & (1UL << j)) != 0 && same_pin(i, j)) {
                saved[i] = saved[j];
                found = true;
            }
        if (!found) {
            GPIO_TypeDef* g = port_of(i);
            const uint32_t two = 2U * p.pin;
            saved[i] = {static_cast<uint8_t>((g->MODER >> two) & 3U),
                        static_cast<uint8_t>((g->PUPDR >> two) & 3U),
                        static_cast<uint8_t>((g->OTYPER >> p.pin) & 1U),
                        static_cast<uint8_t>((g->OSPEEDR >> two) & 3U),
                        static_cast<uint8_t>((g->ODR >> p.pin) & 1U),
                        static_cast<uint8_t>((g->AFR[p.pin >> 3] >> (4U * (p.pin & 7U))) & 15U)};
        }
        touched |= 1UL << i;
    }
    return port_of(i);
}

void set_field(volatile uint32_t& reg, uint32_t shift, uint32_t mask, uint32_t value) {
    console_set_field(reg, shift, mask, value);
}

} // namespace

GPIO_TypeDef* console_pin_open(int row) {
    return open_pin(row);
}

extern "C" {

void mirel_port_pin_setup(int pin, int mode) {
    if (pin < 0 || pin >= PIN_COUNT) return;
    GPIO_TypeDef* g = open_pin(pin);
    const uint32_t n = pins[pin].pin;
    if (mode == MIREL_PIN_DOUT) {
        // Push-pull, low speed; the latch already holds the level to start with.
        set_field(g->OTYPER, n, 1U, 0U);
        set_field(g->OSPEEDR, 2U * n, 3U, 0U);
        set_field(g->PUPDR, 2U * n, 3U, 0U);
        set_field(g->MODER, 2U * n, 3U, 1U);
        return;
    }
    const uint32_t pull = mode == MIREL_PIN_DIN_PULLUP     ? 1U
                          : mode == MIREL_PIN_DIN_PULLDOWN ? 2U
                                                           : 0U;
    set_field(g->MODER, 2U * n, 3U, 0U);
    set_field(g->PUPDR, 2U * n, 3U, pull);
}

int mirel_port_pin_read(int pin) {
    if (pin < 0 || pin >= PIN_COUNT) return 0;
    const board_pin& p = pins[pin];
    chip_set_and_read_back(RCC->AHB1ENR, 1UL << p.port_index);
    return static_cast<int>((port_of(pin)->IDR >> p.pin) & 1U);
}

void mirel_port_pin_write(int pin, int level) {
    if (pin < 0 || pin >= PIN_COUNT) return;
    GPIO_TypeDef* g = open_pin(pin);
    const uint32_t bit = 1UL << pins[pin].pin;
    g->BSRR = level != 0 ? bit : bit << 16;
}

void mirel_port_pins_reset(void) {
    console_analog_reset();
    for (int i = 0; i < PIN_COUNT; ++i) {
        if ((touched & (1UL << i)) == 0) continue;
        GPIO_TypeDef* g = port_of(i);
        const uint32_t n = pins[i].pin;
        const saved_pin& s = saved[i];
        // An input first: an output stops driving before its latch, pull and function change;
        // then the mode it had.
        set_field(g->MODER, 2U * n, 3U, 0U);
        set_field(g->AFR[n >> 3], 4U * (n & 7U), 15U, s.af);
        set_field(g->PUPDR, 2U * n, 3U, s.pull);
        set_field(g->OTYPER, n, 1U, s.type);
        set_field(g->OSPEEDR, 2U * n, 3U, s.speed);
        g->BSRR = s.latch != 0 ? 1UL << n : 1UL << (n + 16U);
        set_field(g->MODER, 2U * n, 3U, s.mode);
    }
    touched = 0;
}

void mirel_port_idle(void) {
    console_while_waiting();
    // The tick (every ms) or a received byte wakes the core.
    __asm volatile("wfi" ::: "memory");
}

int mirel_port_key(void) {
    for (;;) {
        const int b = console_next_byte();
        if (b != 0x03) return b; // a Ctrl-C is the break, not a key
    }
}

int mirel_port_read_line(char* buf, int size) {
    // The prompt's editor reads the line; the waits between bytes keep a tool's frames coming.
    if (size <= 0) return MIREL_PORT_LINE_BREAK;
    const int n = console_read_line(buf, static_cast<uint32_t>(size), mirel_port_idle);
    return n < 0 ? MIREL_PORT_LINE_BREAK : n;
}

int mirel_port_read_line_taking(char* buf, int size, int more) {
    if (size <= 0) return MIREL_PORT_LINE_BREAK;
    const int n = console_read_line(buf, static_cast<uint32_t>(size), mirel_port_idle,
                                    mirel_io_interrupt_waiting, more);
    if (n == -2) return MIREL_PORT_LINE_INTERRUPT;
    return n < 0 ? MIREL_PORT_LINE_BREAK : n;
}
}
