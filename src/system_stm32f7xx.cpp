// First C++ code after reset: FPU access, clock registers at their reset values, vector table.
#include "kx_chip.h"

namespace {
constexpr uint32_t VECT_TAB_OFFSET = 0x00;
constexpr uint32_t RCC_CR_CLEAR_HSE_CSS_PLL = 0xFEF6FFFFU; // HSEON, CSSON, PLLON off
constexpr uint32_t RCC_PLLCFGR_RESET = 0x24003010U;
} // namespace

extern "C" {

uint32_t SystemCoreClock = HSI_VALUE;

// Runs before the FPU is usable: integer code only up to the CPACR write.
void SystemInit(void) {
    SCB->CPACR = SCB->CPACR | SCB_CPACR_CP10_CP11_FULL;
    __DSB();
    __ISB();

    RCC->CR = RCC->CR | RCC_CR_HSION;
    RCC->CFGR = 0;
    RCC->CR = RCC->CR & RCC_CR_CLEAR_HSE_CSS_PLL;
    RCC->PLLCFGR = RCC_PLLCFGR_RESET;
    RCC->CR = RCC->CR & ~RCC_CR_HSEBYP;
    RCC->CIR = 0;

    SCB->VTOR = FLASH_BASE | VECT_TAB_OFFSET;
}

} // extern "C"
