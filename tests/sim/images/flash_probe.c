// Probe image of the FLASH model: register and array accesses the tests call one by one, and
// code in RAM that works while the flash is busy.
#include <stdint.h>

#include "regs.h"

#define RAMFN __attribute__((section(".ramfn"), noinline, used))

extern uint32_t _sidata, _sdata, _edata, _sbss, _ebss, _estack;

volatile uint32_t data_word = 0x12345678; // .data: RAM, set again by every reset

void Reset_Handler(void);
void Fault_Handler(void) {
    for (;;) {
    }
}
void Idle_Handler(void) {}

typedef void (*vector_t)(void);
__attribute__((section(".isr_vector"), used)) const vector_t vectors[16] = {
    [0] = (vector_t)&_estack, [1] = Reset_Handler, [2 ... 15] = Idle_Handler,
    [3] = Fault_Handler,      [4] = Fault_Handler, [5] = Fault_Handler,
    [6] = Fault_Handler,
};

void Reset_Handler(void) {
    for (uint32_t *s = &_sidata, *d = &_sdata; d < &_edata;)
        *d++ = *s++;
    for (uint32_t* d = &_sbss; d < &_ebss;)
        *d++ = 0;
    for (;;) {
    }
}

void poke(uint32_t addr, uint32_t v) {
    REG(addr) = v;
    __asm volatile("dsb");
}
void poke16(uint32_t addr, uint32_t v) {
    *(volatile uint16_t*)addr = (uint16_t)v;
    __asm volatile("dsb");
}
void poke8(uint32_t addr, uint32_t v) {
    *(volatile uint8_t*)addr = (uint8_t)v;
    __asm volatile("dsb");
}
uint32_t peek(uint32_t addr) {
    return REG(addr);
}
// Bus fault handlers on, so a bus error halts in its own handler.
void enable_fault_handlers(void) {
    REG(0xE000ED24) |= 7u << 16;
}

// Starts an erase of `sector` at parallelism `psize` and polls BSY without touching flash;
// returns the number of polls.
RAMFN uint32_t ram_erase_poll(uint32_t sector, uint32_t psize) {
    FLASH_CR = (1u << 1) | (sector << 3) | (psize << 8);
    FLASH_CR = FLASH_CR | (1u << 16);
    __asm volatile("dsb");
    uint32_t polls = 0;
    while (FLASH_SR & (1u << 16))
        ++polls;
    return polls;
}

// Starts the same erase, then reads `addr` (in flash): returns SR as the read completes.
RAMFN uint32_t ram_erase_read(uint32_t sector, uint32_t addr) {
    FLASH_CR = (1u << 1) | (sector << 3) | (2u << 8);
    FLASH_CR = FLASH_CR | (1u << 16);
    __asm volatile("dsb");
    (void)REG(addr);
    return FLASH_SR;
}
