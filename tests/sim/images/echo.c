// Echo image for the live COM1 backends: every byte received on USART1 (PB7) is sent back
// (PA9) by polling, at 115200 8N1 on the 16 MHz internal oscillator.
#include <stdint.h>

#include "regs.h"

// Handlers the shared start-up file names; the echo loop needs none of them.
void SVC_Handler(void) {}
void SysTick_Handler(void) {}
void IRQ0_Handler(void) {}
void IRQ1_Handler(void) {}
void IRQ2_Handler(void) {}
void IRQ3_Handler(void) {}
void IRQ4_Handler(void) {}
void USART1_IRQHandler(void) {}

int main(void) {
    RCC_AHB1ENR |= 3u; // GPIOA, GPIOB
    (void)RCC_AHB1ENR;
    GPIOA_AFRH = (GPIOA_AFRH & ~0xF0u) | (7u << 4);
    GPIOA_MODER = (GPIOA_MODER & ~(3u << 18)) | (2u << 18);
    GPIOB_AFRL = (GPIOB_AFRL & ~0xF0000000u) | (7u << 28);
    GPIOB_MODER = (GPIOB_MODER & ~(3u << 14)) | (2u << 14);
    RCC_APB2ENR |= 1u << 4;
    (void)RCC_APB2ENR;
    // 16 MHz / 138 = 115942 baud: a little faster than the far end's 115200, so a stream
    // without pauses is echoed without an overrun.
    USART1_BRR = 0x8A;
    USART1_CR1 = (1u << 3) | (1u << 2) | 1u; // TE, RE, UE
    for (;;) {
        while (!(USART1_ISR & (1u << 5))) { // RXNE
        }
        uint32_t byte = USART1_RDR;
        while (!(USART1_ISR & (1u << 7))) { // TXE
        }
        USART1_TDR = byte;
    }
}
