// Probe functions for lazy FP stacking, the CCR traps, the event register (WFE, SEV,
// SLEEPONEXIT, the hints of both widths) and faults while stacking or unstacking, linked with
// the probe into an image of their own. fp_setup() moves the vector table to RAM to give IRQ
// 8-15 their handlers here.
#include <stdint.h>

#include "regs.h"

#define SCB_VTOR REG(0xE000ED08)
#define SCB_SCR REG(0xE000ED10)
#define SCB_CCR REG(0xE000ED14)

typedef void (*vector_t)(void);

volatile uint32_t fp_rec[12];
volatile uint32_t fp_use;
volatile uint32_t wake_count, thread_spins;
__attribute__((aligned(512))) static vector_t ram_vectors[32];

void fp_irq8(void);
void fp_irq9(void);
void fp_irq10(void);
void fp_irq11(void);
void wake_irq12(void);
void wake_irq13(void);
void fp_irq14(void);
void stack_irq15(void);

void fp_setup(void) {
    const vector_t* flash = (const vector_t*)SCB_VTOR;
    for (unsigned i = 0; i < 32; ++i)
        ram_vectors[i] = flash[i];
    ram_vectors[16 + 8] = fp_irq8;
    ram_vectors[16 + 9] = fp_irq9;
    ram_vectors[16 + 10] = fp_irq10;
    ram_vectors[16 + 11] = fp_irq11;
    ram_vectors[16 + 12] = wake_irq12;
    ram_vectors[16 + 13] = wake_irq13;
    ram_vectors[16 + 14] = fp_irq14;
    ram_vectors[16 + 15] = stack_irq15;
    SCB_VTOR = (uint32_t)ram_vectors;
    NVIC_IPR(9) = 0x80; // nested: IRQ 9 is pre-empted by 10 and 11
    NVIC_IPR(10) = 0x40;
    NVIC_IPR(11) = 0x40;
    NVIC_ISER0 = 0xFFu << 8;
    for (unsigned i = 0; i < 12; ++i)
        fp_rec[i] = 0;
    __asm volatile("dsb\n isb");
}

// IRQ 8 records FPCCR, FPCAR, its frame, EXC_RETURN and the frame's S0 slot at entry; with
// fp_use set it then runs one FP instruction (S0 = fp_use) and records FPCCR and the S0, S15
// and FPSCR slots once more.
__attribute__((naked)) void fp_irq8(void) {
    __asm volatile("ldr r1, =fp_rec\n"
                   "ldr r2, =0xE000EF34\n"
                   "ldr r3, [r2]\n str r3, [r1, #0]\n"
                   "ldr r3, [r2, #4]\n str r3, [r1, #4]\n"
                   "mov r3, sp\n str r3, [r1, #8]\n"
                   "str lr, [r1, #12]\n"
                   "ldr r3, [sp, #0x20]\n str r3, [r1, #16]\n"
                   "ldr r3, =fp_use\n ldr r3, [r3]\n"
                   "cbz r3, 1f\n"
                   "vmov s0, r3\n"
                   "ldr r3, [r2]\n str r3, [r1, #20]\n"
                   "ldr r3, [sp, #0x20]\n str r3, [r1, #24]\n"
                   "ldr r3, [sp, #0x5C]\n str r3, [r1, #28]\n"
                   "ldr r3, [sp, #0x60]\n str r3, [r1, #32]\n"
                   "1: bx lr\n");
}

// Thread FP state (S0, S15, FPSCR) live when IRQ 8 comes, with LSPEN as asked and the slots
// below SP filled with 0xDEADBEEF. Returns 1 when the thread's FP state survived; fp_rec[9]:
// FPCCR after the return.
__attribute__((naked)) uint32_t fp_lazy_test(uint32_t lspen __attribute__((unused)),
                                             uint32_t use __attribute__((unused))) {
    __asm volatile("push {r4, lr}\n"
                   "ldr r2, =fp_use\n str r1, [r2]\n"
                   "ldr r2, =0xE000EF34\n ldr r3, [r2]\n"
                   "bic r3, r3, #0x40000000\n"
                   "orr r3, r3, r0, lsl #30\n"
                   "str r3, [r2]\n"
                   "ldr r0, =0x3fc00000\n vmov s0, r0\n"
                   "ldr r0, =0x40490fdb\n vmov s15, r0\n"
                   "ldr r0, =0x00c00001\n vmsr fpscr, r0\n"
                   "ldr r0, =0xdeadbeef\n"
                   "sub r1, sp, #0x80\n"
                   "2: str r0, [r1], #4\n cmp r1, sp\n bne 2b\n"
                   "ldr r0, =0xE000E200\n movs r1, #1\n lsl r1, r1, #8\n str r1, [r0]\n"
                   "dsb\n isb\n"
                   "ldr r1, =fp_rec\n ldr r3, [r2]\n str r3, [r1, #36]\n"
                   "movs r0, #0\n"
                   "vmov r1, s0\n ldr r3, =0x3fc00000\n cmp r1, r3\n bne 1f\n"
                   "vmov r1, s15\n ldr r3, =0x40490fdb\n cmp r1, r3\n bne 1f\n"
                   "vmrs r1, fpscr\n ldr r3, =0x00c00001\n cmp r1, r3\n bne 1f\n"
                   "movs r0, #1\n"
                   "1: pop {r4, pc}\n");
}

// Nested: IRQ 9 (no FP yet) is pre-empted by IRQ 10, whose FP instruction saves the thread's
// state into IRQ 9's frame; then IRQ 9 uses the FPU and is pre-empted by IRQ 11, which does
// not. fp_rec: [0] IRQ 9's frame, [1] [2] [3] FPCAR, FPCCR at entry and after its FP
// instruction, [4] EXC_RETURN of IRQ 10, [5] [6] [7] FPCCR, FPCAR, EXC_RETURN of IRQ 11,
// [8] its frame, [9] 1 when IRQ 9's S0 survived IRQ 11.
__attribute__((naked)) void fp_irq9(void) {
    __asm volatile("ldr r1, =fp_rec\n"
                   "mov r3, sp\n str r3, [r1, #0]\n"
                   "ldr r0, =0xE000E200\n movs r3, #1\n lsl r3, r3, #10\n str r3, [r0]\n"
                   "dsb\n isb\n"
                   "ldr r3, =0x40e00000\n vmov s0, r3\n"
                   "movs r3, #1\n lsl r3, r3, #11\n str r3, [r0]\n"
                   "dsb\n isb\n"
                   "vmov r2, s0\n ldr r3, =0x40e00000\n"
                   "movs r0, #0\n cmp r2, r3\n it eq\n moveq r0, #1\n"
                   "str r0, [r1, #36]\n"
                   "bx lr\n");
}
__attribute__((naked)) void fp_irq10(void) {
    __asm volatile("ldr r1, =fp_rec\n"
                   "ldr r2, =0xE000EF34\n"
                   "ldr r3, [r2, #4]\n str r3, [r1, #4]\n"
                   "ldr r3, [r2]\n str r3, [r1, #8]\n"
                   "movs r3, #0\n vmov s0, r3\n vmov s15, r3\n"
                   "ldr r3, [r2]\n str r3, [r1, #12]\n"
                   "str lr, [r1, #16]\n"
                   "bx lr\n");
}
__attribute__((naked)) void fp_irq11(void) {
    __asm volatile("ldr r1, =fp_rec\n"
                   "ldr r2, =0xE000EF34\n"
                   "ldr r3, [r2]\n str r3, [r1, #20]\n"
                   "ldr r3, [r2, #4]\n str r3, [r1, #24]\n"
                   "str lr, [r1, #28]\n"
                   "mov r3, sp\n str r3, [r1, #32]\n"
                   "bx lr\n");
}

// The thread's S0 and S15 live, then IRQ 9. Returns 1 when they survived.
__attribute__((naked)) uint32_t fp_nested_test(void) {
    __asm volatile("ldr r0, =0x3fc00000\n vmov s0, r0\n"
                   "ldr r0, =0x40490fdb\n vmov s15, r0\n"
                   "ldr r0, =0xE000E200\n movs r1, #1\n lsl r1, r1, #9\n str r1, [r0]\n"
                   "dsb\n isb\n"
                   "movs r0, #0\n"
                   "vmov r1, s0\n ldr r3, =0x3fc00000\n cmp r1, r3\n bne 1f\n"
                   "vmov r1, s15\n ldr r3, =0x40490fdb\n cmp r1, r3\n bne 1f\n"
                   "movs r0, #1\n"
                   "1: bx lr\n");
}

// IRQ 14 runs one FP instruction and touches nothing else.
__attribute__((naked)) void fp_irq14(void) {
    __asm volatile("vmov s0, r0\n bx lr\n");
}

// IRQ 14 with its FP slots at `slots`: with `mpu` in a 32-byte read-only MPU region there, else
// where the stores fail on the bus (past the end of RAM). The lazy save faults. Does not return
// when the fault is taken.
__attribute__((naked)) uint32_t fp_lazy_fault_test(uint32_t slots __attribute__((unused)),
                                                   uint32_t mpu __attribute__((unused))) {
    __asm volatile("push {r4, lr}\n"
                   "mov r4, r0\n"
                   "cbz r1, 1f\n"
                   "ldr r0, =0xE000ED98\n movs r1, #0\n str r1, [r0]\n"
                   "str r4, [r0, #4]\n"
                   "ldr r1, =0x06000009\n str r1, [r0, #8]\n" // 32 bytes, read-only
                   "movs r1, #5\n str r1, [r0, #-4]\n"        // ENABLE | PRIVDEFENA
                   "dsb\n isb\n"
                   "1: mov r3, sp\n add r2, r4, #0x48\n mov sp, r2\n"
                   "vmov s0, r1\n"
                   "ldr r0, =0xE000E200\n movs r1, #1\n lsl r1, r1, #14\n str r1, [r0]\n"
                   "dsb\n isb\n"
                   "mov sp, r3\n"
                   "movs r0, #1\n"
                   "pop {r4, pc}\n");
}

// FPCCR.ASPEN and FPDSCR as given, FPSCR 0, CONTROL.FPCA cleared, then one FP instruction.
// Returns CONTROL.FPCA | FPSCR's AHP, DN, FZ and RMode after it.
__attribute__((naked)) uint32_t new_fp_context(uint32_t aspen __attribute__((unused)),
                                               uint32_t fpdscr __attribute__((unused))) {
    __asm volatile("movs r2, #0\n vmsr fpscr, r2\n"
                   "ldr r2, =0xE000EF34\n str r1, [r2, #8]\n"
                   "ldr r3, [r2]\n bic r3, r3, #0x80000000\n orr r3, r3, r0, lsl #31\n"
                   "str r3, [r2]\n"
                   "mrs r1, control\n bic r1, r1, #4\n msr control, r1\n isb\n"
                   "vmov s1, r0\n"
                   "mrs r0, control\n and r0, r0, #4\n"
                   "vmrs r1, fpscr\n and r1, r1, #0x07C00000\n orr r0, r0, r1\n"
                   "ldr r3, [r2]\n orr r3, r3, #0x80000000\n str r3, [r2]\n"
                   "bx lr\n");
}

// CCR's trap bits (3 UNALIGN_TRP, 4 DIV_0_TRP) as given.
void set_traps(uint32_t bits) {
    SCB_CCR = (SCB_CCR & ~0x18u) | (bits & 0x18u);
    __asm volatile("dsb\n isb");
}
__attribute__((naked)) uint32_t udiv_by(uint32_t a __attribute__((unused)),
                                        uint32_t b __attribute__((unused))) {
    __asm volatile("udiv r0, r0, r1\n bx lr\n");
}
__attribute__((naked)) uint32_t sdiv_by(uint32_t a __attribute__((unused)),
                                        uint32_t b __attribute__((unused))) {
    __asm volatile("sdiv r0, r0, r1\n bx lr\n");
}
__attribute__((naked)) uint32_t ldr_at(uint32_t a __attribute__((unused))) {
    __asm volatile("ldr r0, [r0]\n bx lr\n");
}
__attribute__((naked)) uint32_t ldrh_at(uint32_t a __attribute__((unused))) {
    __asm volatile("ldrh r0, [r0]\n bx lr\n");
}
__attribute__((naked)) uint32_t str_at(uint32_t a __attribute__((unused))) {
    __asm volatile("str r0, [r0]\n ldr r0, [r0]\n bx lr\n");
}
__attribute__((naked)) uint32_t ldrd_at(uint32_t a __attribute__((unused))) {
    __asm volatile("ldrd r2, r3, [r0]\n mov r0, r2\n bx lr\n");
}
__attribute__((naked)) uint32_t ldm_at(uint32_t a __attribute__((unused))) {
    __asm volatile("ldm r0, {r2, r3}\n mov r0, r2\n bx lr\n");
}
__attribute__((naked)) uint32_t ldrex_at(uint32_t a __attribute__((unused))) {
    __asm volatile("ldrex r0, [r0]\n bx lr\n");
}

// --- the event register ---

void wake_irq12(void) {
    wake_count++;
}

// IRQ 13 records the thread's spins at each entry; the second clears SLEEPONEXIT.
void wake_irq13(void) {
    fp_rec[wake_count & 3] = thread_spins;
    if (++wake_count == 2) SCB_SCR &= ~2u;
}

// SEV, then WFE: goes on at once. Returns the handler's runs.
uint32_t sev_wfe(void) {
    wake_count = 0;
    __asm volatile("sev\n wfe" ::: "memory");
    return wake_count;
}

// The same, and a second WFE that sleeps until IRQ 12.
uint32_t wfe_wait(void) {
    wake_count = 0;
    __asm volatile("sev\n wfe\n wfe" ::: "memory");
    return wake_count;
}

// The same with PRIMASK set and SEVONPEND as given: only a pending interrupt can wake the WFE
// (without SEVONPEND it sleeps on). Returns 10 * (IRQ 12 pending when it woke) + runs after
// CPSIE.
uint32_t wfe_masked(uint32_t sevonpend) {
    wake_count = 0;
    SCB_SCR = sevonpend ? 0x10u : 0;
    __asm volatile("cpsid i\n sev\n wfe\n wfe" ::: "memory");
    uint32_t pending = (NVIC_ISPR0 >> 12) & 1;
    __asm volatile("cpsie i\n isb" ::: "memory");
    return 10 * pending + wake_count;
}

// Spins counting until IRQ 13 ran twice, with SLEEPONEXIT as given.
uint32_t sleep_on_exit_test(uint32_t on) {
    wake_count = 0;
    thread_spins = 0;
    SCB_SCR = on ? 2u : 0;
    while (wake_count < 2)
        thread_spins++;
    return wake_count;
}

// --- the hints of both widths ---

// WFI of either width, with IRQ 12 to come: returns the handler's runs.
uint32_t wfi_narrow(void) {
    wake_count = 0;
    __asm volatile("wfi.n" ::: "memory");
    return wake_count;
}
uint32_t wfi_wide(void) {
    wake_count = 0;
    __asm volatile("wfi.w" ::: "memory");
    return wake_count;
}
// SEV.W, then WFE.W twice: the second sleeps until IRQ 12.
uint32_t wfe_wide(void) {
    wake_count = 0;
    __asm volatile("sev.w\n wfe.w\n wfe.w" ::: "memory");
    return wake_count;
}
// YIELD.W and NOP.W run on.
__attribute__((naked)) uint32_t yield_wide(void) {
    __asm volatile("yield.w\n movs r0, #7\n bx lr\n");
}
__attribute__((naked)) uint32_t nop_wide(void) {
    __asm volatile("nop.w\n movs r0, #7\n bx lr\n");
}

// --- faults while stacking and unstacking ---

volatile uint32_t unstack_at; // where IRQ 15 moves SP before it returns (0: it does not)

// IRQ 15 counts its runs in fp_rec[10], then returns from unstack_at when that is set.
__attribute__((naked)) void stack_irq15(void) {
    __asm volatile("ldr r1, =fp_rec\n ldr r2, [r1, #40]\n adds r2, #1\n str r2, [r1, #40]\n"
                   "ldr r0, =unstack_at\n ldr r0, [r0]\n"
                   "cbz r0, 1f\n mov sp, r0\n"
                   "1: bx lr\n");
}

// With `rasr`, MPU region 0 over the 32 bytes at `at` with those rights (the default map
// elsewhere); CONTROL.FPCA cleared, so frames are basic.
static void guard_32(uint32_t at, uint32_t rasr) {
    if (rasr) {
        REG(0xE000ED98) = 0;
        REG(0xE000ED9C) = at;
        REG(0xE000EDA0) = rasr;
        REG(0xE000ED94) = 5; // ENABLE | PRIVDEFENA
    }
    __asm volatile("mrs r3, control\n bic r3, r3, #4\n msr control, r3\n dsb\n isb" ::
                       : "r3", "memory");
}

// IRQ 15 at priority `prio` comes with SP at `sp`, whose frame (the 32 bytes below) the MPU
// refuses with `rasr`, or the bus where it is past RAM. Does not return when a fault is taken.
__attribute__((naked)) uint32_t stack_fault_irq(uint32_t sp __attribute__((unused)),
                                                uint32_t rasr __attribute__((unused)),
                                                uint32_t prio __attribute__((unused))) {
    __asm volatile("push {r4-r6, lr}\n"
                   "mov r4, r0\n mov r5, r2\n"
                   "sub r0, r4, #32\n bl guard_32_at\n"
                   "ldr r0, =0xE000E40F\n strb r5, [r0]\n"
                   "mov r6, sp\n mov sp, r4\n"
                   "ldr r0, =0xE000E200\n movs r1, #1\n lsl r1, r1, #15\n str r1, [r0]\n"
                   "dsb\n isb\n"
                   "mov sp, r6\n"
                   "movs r0, #1\n"
                   "pop {r4-r6, pc}\n");
}
void guard_32_at(uint32_t at, uint32_t rasr) {
    guard_32(at, rasr);
}

// NMI with SP at `sp`, past RAM. Does not return when a fault is taken or the core locks up.
__attribute__((naked)) uint32_t stack_fault_nmi(uint32_t sp __attribute__((unused))) {
    __asm volatile("push {r4, lr}\n mov r4, r0\n"
                   "movs r0, #0\n movs r1, #0\n bl guard_32_at\n"
                   "mov r3, sp\n mov sp, r4\n"
                   "ldr r0, =0xE000ED04\n movs r1, #1\n lsl r1, r1, #31\n str r1, [r0]\n"
                   "dsb\n isb\n"
                   "mov sp, r3\n movs r0, #1\n pop {r4, pc}\n");
}

// An undefined instruction with SP at `sp`, past RAM: the fault's own frame cannot be pushed.
__attribute__((naked)) uint32_t stack_fault_udf(uint32_t sp __attribute__((unused))) {
    __asm volatile("push {r4, lr}\n mov r4, r0\n"
                   "movs r0, #0\n movs r1, #0\n bl guard_32_at\n"
                   "mov r3, sp\n mov sp, r4\n"
                   "udf #0\n"
                   "mov sp, r3\n movs r0, #1\n pop {r4, pc}\n");
}

// IRQ 15 returns with SP at `at`, whose 32 bytes the MPU refuses with `rasr` (or the bus,
// past RAM). Does not return when a fault is taken.
uint32_t unstack_fault_irq(uint32_t at, uint32_t rasr) {
    guard_32(at, rasr);
    unstack_at = at;
    NVIC_ISPR0 = 1u << 15;
    __asm volatile("dsb\n isb" ::: "memory");
    unstack_at = 0;
    return 1;
}
