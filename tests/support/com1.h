// COM1's registers, interrupt and pins by name, as the simulated board wires it
// (larkfirm::sim::com1_wiring()): a test never spells out which USART the console is.
#pragma once

#include <cstdint>
#include <string>

#include "larkfirm_sim.h"

namespace test_support::com1 {

inline const larkfirm::sim::Com1Wiring& wiring() {
    return larkfirm::sim::com1_wiring();
}
// One of its USART's registers: reg("CR1") is "USART1_CR1" while COM1 is USART1.
inline std::string reg(const char* name) {
    return wiring().usart + "_" + name;
}
inline unsigned irq() {
    return wiring().irq;
}
// Its receive handler as the vector table names it.
inline std::string handler() {
    return wiring().usart + "_IRQHandler";
}
// The NVIC enable register and bit, and the priority register, of its interrupt.
inline std::string nvic_iser() {
    return "NVIC_ISER" + std::to_string(irq() / 32);
}
inline uint32_t nvic_bit() {
    return 1u << (irq() % 32);
}
inline std::string nvic_ipr() {
    return "NVIC_IPR" + std::to_string(irq());
}

// A GPIO register of a pin and the pin's field in it: 2 bits a pin in MODER, OSPEEDR and
// PUPDR, 4 bits in AFRL (pins 0..7) or AFRH (8..15).
struct PinField {
    std::string reg;
    unsigned shift;
    uint32_t mask; // at the field's place
};
inline PinField pin_field(char port, unsigned pin, const char* reg) {
    const std::string r(reg);
    const std::string gpio = std::string("GPIO") + port + "_";
    if (r == "AFR") {
        const unsigned shift = 4 * (pin % 8);
        return {gpio + (pin < 8 ? "AFRL" : "AFRH"), shift, 0xFu << shift};
    }
    return {gpio + r, 2 * pin, 0x3u << (2 * pin)};
}

} // namespace test_support::com1
