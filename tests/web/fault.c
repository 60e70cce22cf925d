// An image that faults at once (an undefined instruction, taken as a HardFault), for the
// page's halt path: the page hears of the halt, and RESET runs the image again.
#include <stdint.h>

extern uint32_t _estack;

void Reset_Handler(void) {
    __asm volatile("udf #0");
    for (;;) {
    }
}

void Fault_Handler(void) {
    for (;;) {
    }
}

typedef void (*vector_t)(void);

__attribute__((section(".isr_vector"), used)) const vector_t vectors[16] = {
    [0] = (vector_t)&_estack, [1] = Reset_Handler, [2 ... 15] = Fault_Handler};
