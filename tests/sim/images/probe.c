// Probe image: small functions the simulator's tests call one by one through the library.
#include <stdint.h>

#include "regs.h"

volatile uint32_t ticks;
volatile char log_buf[16];
volatile uint32_t log_len;
volatile uint32_t irq3_xpsr, irq3_sp;
volatile uint32_t irq4_lr;
volatile uint32_t svc_count;
volatile uint8_t rx_buf[8];
volatile uint32_t rx_count;
volatile uint32_t data_word = 0x12345678; // .data: copied by the reset path

static void log_char(char c) {
    if (log_len < sizeof log_buf) log_buf[log_len++] = c;
}

void SysTick_Handler(void) {
    ticks++;
}
void SVC_Handler(void) {
    svc_count++;
}

// IRQ0 (priority 8) pends IRQ1 (priority 4, pre-empts) and IRQ2 (priority 8, tail-chains).
void IRQ0_Handler(void) {
    log_char('A');
    NVIC_ISPR0 = 1u << 1;
    __asm volatile("dsb\n isb");
    NVIC_ISPR0 = 1u << 2;
    __asm volatile("dsb\n isb");
    log_char('a');
}
void IRQ1_Handler(void) {
    log_char('B');
}
void IRQ2_Handler(void) {
    log_char('C');
}

// IRQ3 records the frame it was entered with.
__attribute__((naked)) void IRQ3_Handler(void) {
    __asm volatile("mov r0, sp\n"
                   "b irq3_record\n");
}
void irq3_record(uint32_t* frame) {
    irq3_sp = (uint32_t)frame;
    irq3_xpsr = frame[7];
}

// IRQ4 overwrites the caller-saved FP registers and records its EXC_RETURN.
__attribute__((naked)) void IRQ4_Handler(void) {
    __asm volatile("ldr r1, =irq4_lr\n"
                   "str lr, [r1]\n"
                   "movs r0, #0\n"
                   "vmov s0, r0\n"
                   "vmov s15, r0\n"
                   "vmsr fpscr, r0\n"
                   "bx lr\n");
}

void USART1_IRQHandler(void) {
    // Reads only when RXNE is set, like the firmware's handler; ORE is never cleared.
    if (USART1_ISR & (1u << 5)) {
        uint8_t b = (uint8_t)USART1_RDR;
        if (rx_count < sizeof rx_buf) rx_buf[rx_count] = b;
        rx_count++;
    }
}

// --- serial ---

// brr, oversampling by 8 if over8, TX pin PA9 with alternate function `af`, GPIOA clock on
// if `gpio_clock`. Returns 1 once TEACK is seen.
uint32_t uart_setup(uint32_t brr, uint32_t over8, uint32_t af, uint32_t gpio_clock) {
    if (gpio_clock) RCC_AHB1ENR |= 1u;
    (void)RCC_AHB1ENR;
    GPIOA_AFRH = (GPIOA_AFRH & ~0xF0u) | ((af & 0xF) << 4);
    GPIOA_MODER = (GPIOA_MODER & ~(3u << 18)) | (2u << 18);
    RCC_APB2ENR |= 1u << 4;
    (void)RCC_APB2ENR;
    USART1_CR1 = 0;
    USART1_BRR = brr;
    USART1_CR1 = (over8 ? 1u << 15 : 0) | (1u << 3) | (1u << 2) | 1u;
    for (uint32_t i = 0; i < 100000; ++i)
        if (USART1_ISR & (1u << 21)) return 1;
    return 0;
}

// Sends one byte; 1 when TC came, 0 on a time-out.
uint32_t uart_send(uint32_t byte) {
    uint32_t i = 0;
    while (!(USART1_ISR & (1u << 7)))
        if (++i > 1000000) return 0;
    USART1_TDR = byte;
    while (!(USART1_ISR & (1u << 6)))
        if (++i > 1000000) return 0;
    return 1;
}

// Receiver on PB7 with the RXNE interrupt at priority 0.
void rx_enable(void) {
    RCC_AHB1ENR |= 2u;
    (void)RCC_AHB1ENR;
    GPIOB_AFRL = (GPIOB_AFRL & ~0xF0000000u) | (7u << 28);
    GPIOB_MODER = (GPIOB_MODER & ~(3u << 14)) | (2u << 14);
    USART1_CR1 |= 1u << 5;
    NVIC_IPR(37) = 0;
    NVIC_ISER1 = 1u << 5;
}

// --- clocks ---

// Starts the crystal; returns the polls it took, 0 when it never became ready.
uint32_t hse_start(uint32_t max_polls) {
    RCC_CR |= 1u << 16;
    for (uint32_t i = 1; i <= max_polls; ++i)
        if (RCC_CR & (1u << 17)) return i;
    return 0;
}

// 25 MHz crystal -> 200 MHz SYSCLK, HCLK/4 and HCLK/2 for the buses. 1 on success.
uint32_t clock_200mhz(uint32_t latency, uint32_t overdrive) {
    if (!hse_start(1000000)) return 0;
    RCC_APB1ENR |= 1u << 28;
    (void)RCC_APB1ENR;
    PWR_CR1 |= 3u << 14;
    RCC_PLLCFGR = (1u << 22) | 25u | (400u << 6) | (0u << 16) | (8u << 24);
    RCC_CR |= 1u << 24;
    while (!(RCC_CR & (1u << 25))) {
    }
    if (overdrive) {
        PWR_CR1 |= 1u << 16;
        while (!(PWR_CSR1 & (1u << 16))) {
        }
        PWR_CR1 |= 1u << 17;
        while (!(PWR_CSR1 & (1u << 17))) {
        }
    }
    FLASH_ACR = (FLASH_ACR & ~0xFu) | latency;
    (void)FLASH_ACR;
    RCC_CFGR = (RCC_CFGR & ~0xFCF3u) | (5u << 10) | (4u << 13) | 2u;
    while (((RCC_CFGR >> 2) & 3u) != 2u) {
    }
    return 1;
}

// --- SysTick ---

// ctrl 7: core clock, 3: HCLK/8; 0 means 7.
void systick_start(uint32_t reload, uint32_t ctrl) {
    SYST_RVR = reload;
    SYST_CVR = 0;
    SCB_SHPR3 = (SCB_SHPR3 & 0x00FFFFFFu) | 0xF0000000u;
    SYST_CSR = ctrl ? ctrl : 7;
}

// Waits until `n` more ticks have come.
void wait_ticks(uint32_t n) {
    uint32_t start = ticks;
    while (ticks - start < n) {
    }
}

// --- exceptions ---

// Returns the order in which the handlers ran.
uint32_t nest_test(void) {
    SCB_AIRCR = 0x05FA0300u; // 4 bits of group priority
    NVIC_IPR(0) = 0x80;
    NVIC_IPR(1) = 0x40;
    NVIC_IPR(2) = 0x80;
    NVIC_ISER0 = 7u;
    log_len = 0;
    NVIC_ISPR0 = 1u;
    __asm volatile("dsb\n isb");
    return log_len;
}

// Pends IRQ3 with the stack 4 bytes off 8-byte alignment; 1 if the callee-saved state and
// SP came back intact.
__attribute__((naked)) uint32_t align_test(void) {
    __asm volatile("push {r4-r6, lr}\n"
                   "sub sp, #4\n"
                   "mov r4, sp\n"
                   "ldr r0, =0xE000E100\n"
                   "movs r1, #8\n"
                   "str r1, [r0]\n" // enable IRQ3
                   "ldr r0, =0xE000E200\n"
                   "movs r5, #0x55\n"
                   "mov r12, r5\n"
                   "movs r2, #0x22\n"
                   "movs r3, #0x33\n"
                   "str r1, [r0]\n" // pend IRQ3
                   "dsb\n isb\n"
                   "movs r0, #0\n"
                   "mov r6, sp\n cmp r4, r6\n bne 1f\n"
                   "cmp r2, #0x22\n bne 1f\n"
                   "cmp r3, #0x33\n bne 1f\n"
                   "cmp r12, r5\n bne 1f\n"
                   "movs r0, #1\n"
                   "1: add sp, #4\n"
                   "pop {r4-r6, pc}\n");
}

// IRQ0 pended with PRIMASK set: runs only once CPSIE re-opens. Returns
// 10 * (log before cpsie) + (log right after cpsie).
uint32_t primask_test(void) {
    NVIC_IPR(0) = 0x80;
    NVIC_IPR(1) = 0x40;
    NVIC_IPR(2) = 0x80;
    NVIC_ISER0 = 7u;
    log_len = 0;
    __asm volatile("cpsid i");
    NVIC_ISPR0 = 1u;
    __asm volatile("dsb\n isb");
    uint32_t before = log_len;
    __asm volatile("cpsie i");
    uint32_t after = log_len;
    return 10 * before + after;
}

// The thread holds live FP values when IRQ4 comes: 1 if they survive it.
__attribute__((naked)) uint32_t fp_frame_test(void) {
    __asm volatile("ldr r0, =0x3fc00000\n"
                   "vmov s0, r0\n"
                   "vmov s15, r0\n"
                   "ldr r0, =0xE000E100\n"
                   "movs r1, #16\n"
                   "str r1, [r0]\n"
                   "ldr r0, =0xE000E200\n"
                   "str r1, [r0]\n"
                   "dsb\n isb\n"
                   "movs r0, #0\n"
                   "vmov r1, s0\n"
                   "vmov r2, s15\n"
                   "ldr r3, =0x3fc00000\n"
                   "cmp r1, r3\n bne 1f\n"
                   "cmp r2, r3\n bne 1f\n"
                   "movs r0, #1\n"
                   "1: bx lr\n");
}

// The stack runs off the bottom of RAM when IRQ3 comes.
__attribute__((naked)) void stack_overflow_irq(void) {
    __asm volatile("ldr r1, =0x20000010\n"
                   "mov sp, r1\n"
                   "ldr r0, =0xE000E100\n"
                   "movs r1, #8\n"
                   "str r1, [r0]\n"
                   "ldr r0, =0xE000E200\n"
                   "str r1, [r0]\n"
                   "dsb\n isb\n"
                   "b .\n");
}

// Pushes four words below `sp` on a stack moved there, then returns on its own.
__attribute__((naked)) void push_at(uint32_t sp __attribute__((unused))) {
    __asm volatile("mov r12, sp\n"
                   "mov sp, r0\n"
                   "push {r4-r7}\n"
                   "mov sp, r12\n"
                   "bx lr\n");
}

uint32_t svc_test(void) {
    __asm volatile("svc #1");
    return svc_count;
}

void enable_fault_handlers(void) {
    SCB_SHCSR |= 7u << 16;
}
uint32_t read_word(uint32_t addr) {
    return *(volatile uint32_t*)addr;
}
void write_word(uint32_t addr, uint32_t value) {
    *(volatile uint32_t*)addr = value;
}
void undefined_instruction(void) {
    __asm volatile(".short 0xde00");
}
void fpu_off(void) {
    SCB_CPACR &= ~0xF00000u;
    __asm volatile("dsb\n isb");
}
__attribute__((noinline)) float fp_scale(float x) {
    return x * 3.0f;
}
__attribute__((noinline)) uint32_t fp_test(uint32_t x) {
    return (uint32_t)fp_scale((float)x);
}
uint32_t fp_after_fpu_off(uint32_t x) {
    fpu_off();
    return fp_test(x);
}
void write_flash(void) {
    *(volatile uint32_t*)0x08000100 = 1;
}
void enable_irq(uint32_t n) {
    REG(0xE000E100 + 4 * (n >> 5)) = 1u << (n & 31);
}
int32_t divide(int32_t a, int32_t b) {
    return a / b;
}

int main(void) {
    NVIC_ISER0 = 1u << 5;      // enabled, but no handler of its own: Default_Handler
    uart_setup(0x8B, 0, 7, 1); // 16 MHz / 139 = 115108 baud
    const char* text = "ok\r\n";
    for (const char* p = text; *p; ++p)
        uart_send((uint8_t)*p);
    for (;;) {
    }
}
