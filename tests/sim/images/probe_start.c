// Vector table and reset path of the simulator's probe image.
#include <stdint.h>

// Only the addresses of these symbols matter: the linker places them, and & yields a section bound
// or the stack top.
extern uint32_t _sidata, _sdata, _edata, _sbss, _ebss, _estack;
int main(void);

void Reset_Handler(void);
void NMI_Handler(void) {}
void HardFault_Handler(void) {
    for (;;) {
    }
}
void MemManage_Handler(void) {
    for (;;) {
    }
}
void BusFault_Handler(void) {
    for (;;) {
    }
}
void UsageFault_Handler(void) {
    for (;;) {
    }
}
void Default_Handler(void) {
    for (;;) {
    }
}
void SVC_Handler(void);
void PendSV_Handler(void) {}
void SysTick_Handler(void);
void IRQ0_Handler(void);
void IRQ1_Handler(void);
void IRQ2_Handler(void);
void IRQ3_Handler(void);
void IRQ4_Handler(void);
void USART1_IRQHandler(void);

typedef void (*vector_t)(void);

// Slot 0 is the initial stack pointer, not a function. Later designators override earlier ones, so
// the range has to precede the IRQ entries: slot 53 (16 + 37) first gets Default_Handler, then
// USART1_IRQHandler. Slots not listed, such as 7, stay null.
__attribute__((section(".isr_vector"), used)) const vector_t vectors[114] = {
    [0] = (vector_t)&_estack, [1] = Reset_Handler,     [2] = NMI_Handler,
    [3] = HardFault_Handler,  [4] = MemManage_Handler, [5] = BusFault_Handler,
    [6] = UsageFault_Handler, [11] = SVC_Handler,      [12] = Default_Handler,
    [14] = PendSV_Handler,    [15] = SysTick_Handler,  [16 ... 113] = Default_Handler,
    [16 + 0] = IRQ0_Handler,  [16 + 1] = IRQ1_Handler, [16 + 2] = IRQ2_Handler,
    [16 + 3] = IRQ3_Handler,  [16 + 4] = IRQ4_Handler, [16 + 37] = USART1_IRQHandler,
};

void Reset_Handler(void) {
    for (uint32_t *s = &_sidata, *d = &_sdata; d < &_edata;)
        *d++ = *s++;
    for (uint32_t* d = &_sbss; d < &_ebss;)
        *d++ = 0;
    *(volatile uint32_t*)0xE000ED88 |= 0xF00000u; // FPU access
    // The barriers make the FPU enable take effect before main, where a floating-point instruction
    // could otherwise still fault.
    __asm volatile("dsb\n isb");
    main();
    for (;;) {
    }
}
