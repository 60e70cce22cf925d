// The console image's stack guard (console_guard.h). A push or store into the guard raises
// MemManage (HardFault when it came with interrupts masked); the handler takes it for a stack
// fault only when it came from thread mode and the guard is what was hit, and then, on no stack
// of the faulting run's, builds a fresh exception frame at the top of RAM that returns to
// thread mode in recover(). Any other fault goes on to the image's own handler.
#include "console_guard.h"

#include "kx_chip.h"

extern "C" {
extern uint32_t _esram_bss; // the end of the static data the stack grows down towards
extern uint32_t _estack;
void HardFault_Handler(void);
void MemManage_Handler(void);
}

namespace {

constexpr uint32_t EXC_HARDFAULT = 3;
constexpr uint32_t EXC_MEMMANAGE = 4;
constexpr uint8_t GUARD_REGION = 2; // above the image's RAM region 0 and its null guard 1
static_assert(CONSOLE_GUARD_BYTES == 4096, "the region size below is 4 KB");
constexpr uint8_t MPU_REGION_SIZE_4KB = 0x0B;

} // namespace

// Read by the handlers before they touch any stack.
extern "C" uint32_t console_guard_at;

uint32_t console_guard_at;

uint32_t console_guard_base(void) {
    return console_guard_at;
}

uint32_t console_stack_bytes(void) {
    return reinterpret_cast<uint32_t>(&_estack) - (console_guard_at + CONSOLE_GUARD_BYTES);
}

extern "C" {

// Thread mode, the fresh frame popped: interrupts may have been masked where the fault came.
[[noreturn]] void console_guard_recover(void) {
    asm volatile("cpsie i\n\tmsr basepri, %0" ::"r"(0) : "memory");
    console_after_stack_fault();
}

// The handlers, for MemManage and HardFault alike, use registers only until the stack is
// replaced. Ours when EXC_RETURN is 0xFFFFFFF9 or 0xFFFFFFE9 (from thread mode) and CFSR holds
// MSTKERR (bit 4: a frame that could not be pushed, which only the main stack in the guard
// gives) or MMARVALID (bit 7) with MMFAR inside the guard. Then CFSR and HFSR are cleared,
// FPCCR.LSPACT too (no lazy FP state may be saved into the guard), and a frame at the top of RAM
// returns to thread mode in console_guard_recover.
void console_guard_memmanage(void);
void console_guard_hardfault(void);

asm(R"(
    .syntax unified
    .thumb
    .macro guard_entry name, fallback
    .pushsection .text.\name,"ax",%progbits
    .global \name
    .type \name, %function
    .thumb_func
\name:
    mvn r1, #6
    cmp lr, r1
    beq 1f
    mvn r1, #22
    cmp lr, r1
    bne 3f
1:  ldr r0, =0xE000ED28
    ldr r1, [r0]
    tst r1, #0x10
    bne 2f
    tst r1, #0x80
    beq 3f
    ldr r2, =0xE000ED34
    ldr r2, [r2]
    ldr r3, =console_guard_at
    ldr r3, [r3]
    subs r2, r2, r3
    cmp r2, #4096
    bhs 3f
2:  str r1, [r0]
    ldr r0, =0xE000ED2C
    ldr r1, [r0]
    str r1, [r0]
    ldr r0, =0xE000EF34
    ldr r1, [r0]
    bic r1, r1, #1
    str r1, [r0]
    ldr r0, =_estack
    sub r0, r0, #32
    msr msp, r0
    movs r1, #0
    str r1, [r0, #0]
    str r1, [r0, #4]
    str r1, [r0, #8]
    str r1, [r0, #12]
    str r1, [r0, #16]
    str r1, [r0, #20]
    ldr r1, =console_guard_recover
    bic r1, r1, #1
    str r1, [r0, #24]
    mov r1, #0x01000000
    str r1, [r0, #28]
    mvn lr, #6
    bx lr
3:  b \fallback
    .ltorg
    .size \name, .-\name
    .popsection
    .endm

    guard_entry console_guard_memmanage, MemManage_Handler
    guard_entry console_guard_hardfault, HardFault_Handler
)");

} // extern "C"

void console_guard_init(void) {
    const uint32_t end = reinterpret_cast<uint32_t>(&_esram_bss);
    console_guard_at = (end + CONSOLE_GUARD_BYTES - 1) & ~(CONSOLE_GUARD_BYTES - 1);
    HAL_MPU_Disable();
    MPU_Region_InitTypeDef r;
    r.Enable = MPU_REGION_ENABLE;
    r.Number = GUARD_REGION;
    r.BaseAddress = console_guard_at;
    r.Size = MPU_REGION_SIZE_4KB;
    r.SubRegionDisable = 0;
    r.TypeExtField = MPU_TEX_LEVEL0;
    r.AccessPermission = MPU_REGION_NO_ACCESS;
    r.DisableExec = MPU_INSTRUCTION_ACCESS_DISABLE;
    r.IsShareable = MPU_ACCESS_NOT_SHAREABLE;
    r.IsCacheable = MPU_ACCESS_NOT_CACHEABLE;
    r.IsBufferable = MPU_ACCESS_NOT_BUFFERABLE;
    HAL_MPU_ConfigRegion(&r);
    HAL_MPU_Enable(MPU_PRIVILEGED_DEFAULT);
    // The table chip_ram_code_init copied to RAM.
    auto* const vectors = reinterpret_cast<volatile uint32_t*>(SCB->VTOR);
    vectors[EXC_MEMMANAGE] = reinterpret_cast<uint32_t>(&console_guard_memmanage);
    vectors[EXC_HARDFAULT] = reinterpret_cast<uint32_t>(&console_guard_hardfault);
    __DSB();
    __ISB();
}
