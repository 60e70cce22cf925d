// Chip support layer for the STM32F746, register-level.
#include "kx_chip.h"

extern "C" {
// Millisecond tick. Written only by HAL_IncTick (SysTick, priority 15); one aligned word, so a
// single load is always consistent. External so that a test can place it next to the wrap.
volatile uint32_t chip_tick_count = 0;
}

namespace {

// Indexed by the raw HPRE field. Codes 0 to 7 leave SYSCLK undivided, and 8 to 15 divide by 2 up
// to 512. The chip has no divide by 32, so code 11 shifts by 4 (16) and code 12 by 6 (64).
constexpr uint8_t AHB_SHIFT[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 6, 7, 8, 9};
constexpr uint8_t APB_SHIFT[8] = {0, 0, 0, 0, 1, 2, 3, 4};
constexpr uint32_t NVIC_PRIO_BITS = 4;
// The SWS codes stay at their place in CFGR (bits 3:2), so they compare with the masked register
// without a shift.
constexpr uint32_t CFGR_SWS_HSI = 0x0;
constexpr uint32_t CFGR_SWS_HSE = 0x4;
constexpr uint32_t CFGR_SWS_PLL = 0x8;

// Waits until (reg & mask) == want. False when more than limit ticks went by first; the unsigned
// difference stays right across the tick counter's wrap.
bool wait_bits(const volatile uint32_t& reg, uint32_t mask, uint32_t want, uint32_t limit) {
    // The condition is tested before the clock, so bits that already match succeed even with limit
    // 0. The tick must be advancing during the wait, or only a match ends the loop. Across a wrap,
    // start 0xFFFFFFFE and now 3 give 5 elapsed ticks.
    const uint32_t start = HAL_GetTick();
    while ((reg & mask) != want) {
        if (HAL_GetTick() - start > limit) return false;
    }
    return true;
}

uint32_t hclk_from(uint32_t sysclk) {
    return sysclk >> AHB_SHIFT[(RCC->CFGR & RCC_CFGR_HPRE_Msk) >> RCC_CFGR_HPRE_Pos];
}

// Kernel clock of a USART as DCKCFGR2 selects it; 0 for a block this layer does not know.
uint32_t uart_kernel_clock(const USART_TypeDef* usart) {
    // USART1 and USART6 sit on APB2 and UART7 on APB1, so the bus clock differs as well as the
    // selector field.
    uint32_t sel_pos = 0;
    uint32_t bus = 0;
    if (usart == USART1) {
        sel_pos = RCC_DCKCFGR2_USART1SEL_Pos;
        bus = HAL_RCC_GetPCLK2Freq();
    } else if (usart == USART6) {
        sel_pos = RCC_DCKCFGR2_USART6SEL_Pos;
        bus = HAL_RCC_GetPCLK2Freq();
    } else if (usart == UART7) {
        sel_pos = RCC_DCKCFGR2_UART7SEL_Pos;
        bus = HAL_RCC_GetPCLK1Freq();
    } else {
        // A clock of 0 gives uart_brr a divider of 0, which it refuses, so HAL_UART_Init ends in
        // HAL_ERROR for an unknown block.
        return 0;
    }
    switch ((RCC->DCKCFGR2 >> sel_pos) & 0x3U) {
    case 0:
        return bus;
    case 1:
        return HAL_RCC_GetSysClockFreq();
    case 2:
        return HSI_VALUE;
    default:
        return LSE_VALUE;
    }
}

// BRR image for the baud rate, rounded to the nearest divider; 0 when the rate cannot be made.
uint32_t uart_brr(uint32_t fck, uint32_t baud, bool over8) {
    if (baud == 0) return 0;
    // Oversampling by 8 counts the divider in half steps, hence the doubled clock. For 108 MHz and
    // 115200 baud: 216000000 / 115200 = 1875 = 0x753; the low nibble 3 becomes 1 and BRR is 0x751.
    const uint64_t scaled = over8 ? 2ULL * fck : fck;
    const uint64_t div = (scaled + baud / 2) / baud;
    // BRR holds 16 bits, and a divider below 16 is less than the USART can run with.
    if (div < 16 || div > 0xFFFF) return 0;
    const auto d = static_cast<uint32_t>(div);
    // With oversampling by 8 the low nibble moves down one bit and BRR[3] stays 0.
    return over8 ? (d & 0xFFF0U) | ((d & 0xFU) >> 1) : d;
}

// Puts the handle back to ready and unlocked so that a later transmit can start. The receive
// interrupt is switched off too, so a caller that receives by interrupt has to enable it again
// after a timeout.
HAL_StatusTypeDef uart_tx_timeout(UART_HandleTypeDef* huart) {
    USART_TypeDef* u = huart->Instance;
    u->CR1 = u->CR1 & ~(USART_CR1_TXEIE | USART_CR1_RXNEIE | USART_CR1_PEIE);
    u->CR3 = u->CR3 & ~USART_CR3_EIE;
    huart->gState = HAL_UART_STATE_READY;
    huart->Lock = HAL_UNLOCKED;
    return HAL_TIMEOUT;
}

uint8_t encode_priority(uint32_t preempt, uint32_t sub) {
    // The split between pre-emption and sub-priority comes from AIRCR, so the grouping must be set
    // before any priority is encoded. Group 3 gives 4 and 0 bits: pre-emption 15 becomes 0xF0.
    // Group 5 gives 2 and 2 bits: pre-emption 1 with sub-priority 2 becomes 0x60.
    const uint32_t group = (SCB->AIRCR & SCB_AIRCR_PRIGROUP_Msk) >> SCB_AIRCR_PRIGROUP_Pos;
    const uint32_t preempt_bits = (7 - group) > NVIC_PRIO_BITS ? NVIC_PRIO_BITS : 7 - group;
    const uint32_t sub_bits = (group + NVIC_PRIO_BITS) < 7 ? 0 : group + NVIC_PRIO_BITS - 7;
    // Values too large for their field are cut, not clamped: with 4 pre-emption bits, 16 turns
    // into 0, the most urgent level.
    const uint32_t value =
        ((preempt & ((1U << preempt_bits) - 1)) << sub_bits) | (sub & ((1U << sub_bits) - 1));
    return static_cast<uint8_t>(value << (8 - NVIC_PRIO_BITS));
}

// Every line of the L1 data cache, by set and way, through the maintenance register `op`
// (invalidate, or clean and invalidate).
void dcache_by_set_way(volatile uint32_t& op) {
    SCB->CSSELR = 0; // level 1 data cache
    // The selection must have taken effect before CCSIDR is read, or the geometry could be another
    // cache's.
    __DSB();
    const uint32_t ccsidr = SCB->CCSIDR;
    // CCSIDR stores sets and ways minus one, and the line size as log2(words) minus 2. Fields 31,
    // 3 and 1 mean 32 sets, 4 ways and 32-byte lines (line_shift 5), 4 KB in all.
    const uint32_t sets = ((ccsidr >> 13) & 0x7FFFU) + 1U;
    const uint32_t ways = ((ccsidr >> 3) & 0x3FFU) + 1U;
    const uint32_t line_shift = (ccsidr & 0x7U) + 4U;
    uint32_t way_bits = 0;
    while ((1U << way_bits) < ways)
        ++way_bits;
    for (uint32_t set = sets; set-- > 0;) {
        for (uint32_t way = ways; way-- > 0;) {
            // The way number is left-justified in the word: with 4 ways, way 3 and set 31 give
            // 0xC00003E0. A direct-mapped cache has no way bits, and a shift by 32 would be
            // undefined, so it gets 0.
            const uint32_t way_field = way_bits == 0 ? 0 : way << (32U - way_bits);
            op = way_field | (set << line_shift);
        }
    }
    // The barriers hold the caller until all the line operations have finished.
    __DSB();
    __ISB();
}

} // namespace

extern "C" {

// ---- Init and tick ----

HAL_StatusTypeDef HAL_Init(void) {
#if ART_ACCLERATOR_ENABLE
    FLASH->ACR = FLASH->ACR | FLASH_ACR_ARTEN;
#endif
    // Must come before HAL_InitTick, whose priority is encoded with the grouping in force.
    HAL_NVIC_SetPriorityGrouping(NVIC_PRIORITYGROUP_4);
    const HAL_StatusTypeDef tick = HAL_InitTick(TICK_INT_PRIORITY);
    // The hook runs even when the tick could not be set up; the caller learns of that from the
    // returned status alone.
    HAL_MspInit();
    return tick;
}

HAL_StatusTypeDef HAL_InitTick(uint32_t TickPriority) {
    // SysTick counts reload + 1 cycles, so 16 MHz gives 15999. An HCLK below 1000 Hz, including
    // the 0 of an invalid PLL setting, wraps to 0xFFFFFFFF and fails the 24-bit check below.
    const uint32_t reload = HAL_RCC_GetHCLKFreq() / 1000U - 1U;
    if (reload > SysTick_LOAD_RELOAD_Msk) return HAL_ERROR;
    SysTick->LOAD = reload;
    // SHPR[11] is SysTick's own priority byte. It is set to the lowest level before the timer
    // starts, so no tick can run at a more urgent one before the requested priority is written
    // below.
    SCB->SHPR[11] = static_cast<uint8_t>(((1U << NVIC_PRIO_BITS) - 1) << (8 - NVIC_PRIO_BITS));
    // Any write clears the counter, so the first period has its full length.
    SysTick->VAL = 0;
    SysTick->CTRL = SysTick_CTRL_CLKSOURCE_Msk | SysTick_CTRL_TICKINT_Msk | SysTick_CTRL_ENABLE_Msk;
    HAL_NVIC_SetPriority(SysTick_IRQn, TickPriority, 0);
    return HAL_OK;
}

__attribute__((weak)) void HAL_MspInit(void) {}

CHIP_HANDLER(HAL_IncTick) void HAL_IncTick(void) {
    // The load and the store are separate, so a second caller at another priority could lose a
    // tick.
    chip_tick_count = chip_tick_count + 1U;
}

uint32_t HAL_GetTick(void) {
    return chip_tick_count;
}

// Only passes on to the callback; the tick count moves through HAL_IncTick, not here.
CHIP_HANDLER(HAL_SYSTICK_IRQHandler) void HAL_SYSTICK_IRQHandler(void) {
    HAL_SYSTICK_Callback();
}

CHIP_HANDLER(HAL_SYSTICK_Callback) __attribute__((weak)) void HAL_SYSTICK_Callback(void) {}

// ---- NVIC ----

void HAL_NVIC_SetPriorityGrouping(uint32_t PriorityGroup) {
    uint32_t v = SCB->AIRCR;
    // The upper half of AIRCR takes a key, and the core ignores a write without it. It does not
    // read back as that key, so the old bits are cleared before VECTKEY goes in.
    v &= ~(0xFFFF0000U | SCB_AIRCR_PRIGROUP_Msk);
    v |= SCB_AIRCR_VECTKEY | ((PriorityGroup & 0x7U) << SCB_AIRCR_PRIGROUP_Pos);
    SCB->AIRCR = v;
}

void HAL_NVIC_SetPriority(IRQn_Type IRQn, uint32_t PreemptPriority, uint32_t SubPriority) {
    const uint8_t byte = encode_priority(PreemptPriority, SubPriority);
    const auto n = static_cast<int32_t>(IRQn);
    if (n >= 0) {
        NVIC->IP[n] = byte;
    } else {
        // Core exceptions have negative numbers and live in SHPR, which starts at exception 4.
        // SysTick is -1: the low nibble 15 minus 4 gives byte 11.
        SCB->SHPR[(static_cast<uint32_t>(n) & 0xFU) - 4U] = byte;
    }
}

void HAL_NVIC_EnableIRQ(IRQn_Type IRQn) {
    const auto n = static_cast<int32_t>(IRQn);
    if (n < 0) return;
    // Writing 1 enables and writing 0 does nothing, so other interrupts keep their state without a
    // read first. IRQ 37 is bit 5 of word 1. Core exceptions have no bit here and were turned away
    // above.
    NVIC->ISER[static_cast<uint32_t>(n) >> 5] = 1U << (static_cast<uint32_t>(n) & 31U);
}

// ---- MPU ----

void HAL_MPU_Disable(void) {
    // Accesses already under way complete under the old protection before the MPU goes off.
    __DMB();
    SCB->SHCSR = SCB->SHCSR & ~SCB_SHCSR_MEMFAULTENA_Msk;
    MPU->CTRL = MPU->CTRL & ~MPU_CTRL_ENABLE_Msk;
}

void HAL_MPU_ConfigRegion(const MPU_Region_InitTypeDef* MPU_Init) {
    // RNR selects the region that RBAR and RASR then refer to, so it has to be written first.
    MPU->RNR = MPU_Init->Number;
    if (MPU_Init->Enable != MPU_REGION_DISABLE) {
        // The base must be a multiple of the region size. It goes in before RASR, whose lowest bit
        // switches the region on. Size code N means 2^(N+1) bytes: 0x09 is 1 KB and 0x11 is 256
        // KB.
        MPU->RBAR = MPU_Init->BaseAddress;
        MPU->RASR = (uint32_t{MPU_Init->DisableExec} & 1U) << 28 |
                    (uint32_t{MPU_Init->AccessPermission} & 7U) << 24 |
                    (uint32_t{MPU_Init->TypeExtField} & 7U) << 19 |
                    (uint32_t{MPU_Init->IsShareable} & 1U) << 18 |
                    (uint32_t{MPU_Init->IsCacheable} & 1U) << 17 |
                    (uint32_t{MPU_Init->IsBufferable} & 1U) << 16 |
                    uint32_t{MPU_Init->SubRegionDisable} << 8 |
                    (uint32_t{MPU_Init->Size} & 0x1FU) << 1 | (uint32_t{MPU_Init->Enable} & 1U);
    } else {
        MPU->RBAR = 0;
        MPU->RASR = 0;
    }
}

void HAL_MPU_Enable(uint32_t MPU_Control) {
    // MPU_PRIVILEGED_DEFAULT in MPU_Control keeps the default memory map for privileged code
    // outside the regions. Without it such an access faults. The barriers below make the new map
    // hold from the next instruction on.
    MPU->CTRL = MPU_Control | MPU_CTRL_ENABLE_Msk;
    SCB->SHCSR = SCB->SHCSR | SCB_SHCSR_MEMFAULTENA_Msk;
    __DSB();
    __ISB();
}

// ---- Caches ----

void SCB_InvalidateICache(void) {
    // Finishes earlier writes, which may be new code, before the old instructions are dropped. The
    // second pair waits for the invalidation and refetches what the pipeline already holds.
    __DSB();
    __ISB();
    SCB_CACHEOP->ICIALLU = 0;
    __DSB();
    __ISB();
}

void SCB_EnableICache(void) {
    // Cache contents are undefined after reset, so stale lines must go before the first lookup.
    SCB_InvalidateICache();
    SCB->CCR = SCB->CCR | SCB_CCR_IC_Msk;
    __DSB();
    __ISB();
}

// Discards lines without writing them back, so data that exists only in the cache is lost.
// SCB_CleanInvalidateDCache writes dirty lines to memory first.
void SCB_InvalidateDCache(void) {
    dcache_by_set_way(SCB_CACHEOP->DCISW);
}

void SCB_CleanInvalidateDCache(void) {
    dcache_by_set_way(SCB_CACHEOP->DCCISW);
}

void SCB_EnableDCache(void) {
    // Invalidating a running cache would drop its dirty lines.
    if ((SCB->CCR & SCB_CCR_DC_Msk) != 0) return;
    SCB_InvalidateDCache();
    SCB->CCR = SCB->CCR | SCB_CCR_DC_Msk;
    __DSB();
    __ISB();
}

// ---- Clocks ----

uint32_t HAL_RCC_GetSysClockFreq(void) {
    // Reads SWS, the source the hardware reports in use, not the one requested in SW.
    switch (RCC->CFGR & RCC_CFGR_SWS_Msk) {
    case CFGR_SWS_HSE:
        return HSE_VALUE;
    case CFGR_SWS_PLL: {
        const uint32_t cfg = RCC->PLLCFGR;
        // The 64-bit product matters: 16 MHz * 432 is 6912000000, beyond 32 bits; with M 16 and P
        // 2 the result is 216 MHz. PLLP codes 0 to 3 stand for 2, 4, 6 and 8, so only M can make
        // the divisor zero.
        const uint64_t src = (cfg & RCC_PLLCFGR_PLLSRC) != 0 ? HSE_VALUE : HSI_VALUE;
        const uint32_t m = cfg & RCC_PLLCFGR_PLLM_Msk;
        const uint32_t n = (cfg & RCC_PLLCFGR_PLLN_Msk) >> RCC_PLLCFGR_PLLN_Pos;
        const uint32_t p = (((cfg & RCC_PLLCFGR_PLLP_Msk) >> RCC_PLLCFGR_PLLP_Pos) + 1U) * 2U;
        if (m == 0) return 0;
        return static_cast<uint32_t>(src * n / (uint64_t{m} * p));
    }
    default:
        return HSI_VALUE;
    }
}

uint32_t HAL_RCC_GetHCLKFreq(void) {
    // Every HCLK query, and so every PCLK query, also refreshes SystemCoreClock from the
    // registers.
    SystemCoreClock = hclk_from(HAL_RCC_GetSysClockFreq());
    return SystemCoreClock;
}

uint32_t HAL_RCC_GetPCLK1Freq(void) {
    return HAL_RCC_GetHCLKFreq() >>
           APB_SHIFT[(RCC->CFGR & RCC_CFGR_PPRE1_Msk) >> RCC_CFGR_PPRE1_Pos];
}

uint32_t HAL_RCC_GetPCLK2Freq(void) {
    return HAL_RCC_GetHCLKFreq() >>
           APB_SHIFT[(RCC->CFGR & RCC_CFGR_PPRE2_Msk) >> RCC_CFGR_PPRE2_Pos];
}

HAL_StatusTypeDef HAL_RCC_OscConfig(const RCC_OscInitTypeDef* RCC_OscInitStruct) {
    if (RCC_OscInitStruct == nullptr) return HAL_ERROR;
    const RCC_OscInitTypeDef& o = *RCC_OscInitStruct;
    // Only the external oscillator and the main PLL are handled by this layer.
    if ((o.OscillatorType & ~RCC_OSCILLATORTYPE_HSE) != 0) return HAL_ERROR;

    if ((o.OscillatorType & RCC_OSCILLATORTYPE_HSE) != 0) {
        const uint32_t sws = RCC->CFGR & RCC_CFGR_SWS_Msk;
        // HSE counts as in use when it feeds SYSCLK directly or through the PLL. It then cannot be
        // switched off, and a request for on or bypass leaves it as it is.
        const bool hse_in_use = sws == CFGR_SWS_HSE ||
                                (sws == CFGR_SWS_PLL && (RCC->PLLCFGR & RCC_PLLCFGR_PLLSRC) != 0);
        if (hse_in_use) {
            if (o.HSEState == RCC_HSE_OFF) return HAL_ERROR;
        } else {
            if (o.HSEState == RCC_HSE_ON) {
                RCC->CR = RCC->CR | RCC_CR_HSEON;
            } else if (o.HSEState == RCC_HSE_BYPASS) {
                RCC->CR = RCC->CR | RCC_CR_HSEBYP; // writable only while HSE is off
                RCC->CR = RCC->CR | RCC_CR_HSEON;
            } else {
                RCC->CR = RCC->CR & ~RCC_CR_HSEON;
                RCC->CR = RCC->CR & ~RCC_CR_HSEBYP;
            }
            // Switching off waits for HSERDY to drop, and switching on waits for it to rise.
            const uint32_t want = o.HSEState == RCC_HSE_OFF ? 0 : RCC_CR_HSERDY;
            if (!wait_bits(RCC->CR, RCC_CR_HSERDY, want, HSE_STARTUP_TIMEOUT)) return HAL_TIMEOUT;
        }
    }

    if (o.PLL.PLLState != RCC_PLL_NONE) {
        // The PLL must not be stopped while the core runs from it; the caller has to move SYSCLK
        // to HSI or HSE first.
        if ((RCC->CFGR & RCC_CFGR_SWS_Msk) == CFGR_SWS_PLL) return HAL_ERROR;
        RCC->CR = RCC->CR & ~RCC_CR_PLLON;
        // PLLCFGR may only be written while the PLL is off, so the ready flag has to fall before
        // the new factors go in.
        if (!wait_bits(RCC->CR, RCC_CR_PLLRDY, 0, PLL_TIMEOUT_VALUE)) return HAL_TIMEOUT;
        if (o.PLL.PLLState == RCC_PLL_ON) {
            constexpr uint32_t fields = RCC_PLLCFGR_PLLM_Msk | RCC_PLLCFGR_PLLN_Msk |
                                        RCC_PLLCFGR_PLLP_Msk | RCC_PLLCFGR_PLLSRC |
                                        RCC_PLLCFGR_PLLQ_Msk;
            // Turns the divider into its field code: 2 becomes 0, 4 becomes 1, 8 becomes 3.
            const uint32_t p_code = (o.PLL.PLLP >> 1) - 1U;
            // Reserved bits keep their reset values.
            RCC->PLLCFGR = (RCC->PLLCFGR & ~fields) | (o.PLL.PLLSource & RCC_PLLCFGR_PLLSRC) |
                           (o.PLL.PLLM & RCC_PLLCFGR_PLLM_Msk) |
                           ((o.PLL.PLLN << RCC_PLLCFGR_PLLN_Pos) & RCC_PLLCFGR_PLLN_Msk) |
                           ((p_code << RCC_PLLCFGR_PLLP_Pos) & RCC_PLLCFGR_PLLP_Msk) |
                           ((o.PLL.PLLQ << RCC_PLLCFGR_PLLQ_Pos) & RCC_PLLCFGR_PLLQ_Msk);
            RCC->CR = RCC->CR | RCC_CR_PLLON;
            if (!wait_bits(RCC->CR, RCC_CR_PLLRDY, RCC_CR_PLLRDY, PLL_TIMEOUT_VALUE)) {
                return HAL_TIMEOUT;
            }
        }
    }
    return HAL_OK;
}

HAL_StatusTypeDef HAL_PWREx_EnableOverDrive(void) {
    // Without its bus clock the PWR block would ignore the writes below.
    __HAL_RCC_PWR_CLK_ENABLE();
    PWR->CR1 = PWR->CR1 | PWR_CR1_ODEN;
    if (!wait_bits(PWR->CSR1, PWR_CSR1_ODRDY, PWR_CSR1_ODRDY, PWR_OVERDRIVE_TIMEOUT_VALUE)) {
        return HAL_TIMEOUT;
    }
    // The switch to over-drive may be requested only after ODRDY. A timeout in either step leaves
    // the bits set so far as they are; chip_overdrive_off clears them.
    PWR->CR1 = PWR->CR1 | PWR_CR1_ODSWEN;
    if (!wait_bits(PWR->CSR1, PWR_CSR1_ODSWRDY, PWR_CSR1_ODSWRDY, PWR_OVERDRIVE_TIMEOUT_VALUE)) {
        return HAL_TIMEOUT;
    }
    return HAL_OK;
}

// chip_voltage_scaling_config only writes the scale; this is the separate wait for the regulator
// to reach it.
HAL_StatusTypeDef chip_voltage_scale_wait(void) {
    return wait_bits(PWR->CSR1, PWR_CSR1_VOSRDY, PWR_CSR1_VOSRDY, PWR_VOSRDY_TIMEOUT_VALUE)
               ? HAL_OK
               : HAL_TIMEOUT;
}

HAL_StatusTypeDef HAL_RCC_ClockConfig(const RCC_ClkInitTypeDef* RCC_ClkInitStruct,
                                      uint32_t FLatency) {
    if (RCC_ClkInitStruct == nullptr || FLatency > FLASH_ACR_LATENCY_Msk) return HAL_ERROR;
    const RCC_ClkInitTypeDef& c = *RCC_ClkInitStruct;

    // More wait states before a faster clock, fewer only after a slower one.
    if (FLatency > (FLASH->ACR & FLASH_ACR_LATENCY_Msk)) {
        FLASH->ACR = (FLASH->ACR & ~FLASH_ACR_LATENCY_Msk) | FLatency;
        // Reading back confirms that the flash took the new wait states before the clock may rise.
        if ((FLASH->ACR & FLASH_ACR_LATENCY_Msk) != FLatency) return HAL_ERROR;
    }
    const bool set_pclk1 = (c.ClockType & RCC_CLOCKTYPE_PCLK1) != 0;
    const bool set_pclk2 = (c.ClockType & RCC_CLOCKTYPE_PCLK2) != 0;
    uint32_t src = 0;
    if ((c.ClockType & RCC_CLOCKTYPE_SYSCLK) != 0) {
        src = c.SYSCLKSource & RCC_CFGR_SW_Msk;
        uint32_t ready = RCC_CR_HSIRDY;
        if (src == RCC_SYSCLKSOURCE_HSE) ready = RCC_CR_HSERDY;
        if (src == RCC_SYSCLKSOURCE_PLLCLK) ready = RCC_CR_PLLRDY;
        // Refused before anything but the latency has changed.
        if (src > RCC_SYSCLKSOURCE_PLLCLK || (RCC->CR & ready) == 0) return HAL_ERROR;
    }
    // Both APB buses at their slowest while HCLK changes, so that neither runs above its limit
    // between the switch and the final dividers.
    if (set_pclk1) RCC->CFGR = RCC->CFGR | RCC_CFGR_PPRE1_Msk;
    if (set_pclk2) RCC->CFGR = RCC->CFGR | RCC_CFGR_PPRE2_Msk;
    if ((c.ClockType & RCC_CLOCKTYPE_HCLK) != 0) {
        // The AHB divider is in place before the source switches, so HCLK does not run undivided
        // from the new clock in between.
        RCC->CFGR = (RCC->CFGR & ~RCC_CFGR_HPRE_Msk) | (c.AHBCLKDivider & RCC_CFGR_HPRE_Msk);
    }
    // From here a failure is recorded instead of returned, so that the APB dividers below are
    // still set and the buses do not stay at their slowest.
    HAL_StatusTypeDef status = HAL_OK;
    if ((c.ClockType & RCC_CLOCKTYPE_SYSCLK) != 0) {
        RCC->CFGR = (RCC->CFGR & ~RCC_CFGR_SW_Msk) | src;
        // SWS mirrors SW two bits higher: the PLL is 2 in SW and 8 in SWS.
        if (!wait_bits(RCC->CFGR, RCC_CFGR_SWS_Msk, src << RCC_CFGR_SWS_Pos,
                       CLOCKSWITCH_TIMEOUT_VALUE)) {
            status = HAL_TIMEOUT;
        }
    }
    // If the switch was not confirmed, the clock may still be the faster one, so the higher
    // latency stays.
    if (status == HAL_OK && FLatency < (FLASH->ACR & FLASH_ACR_LATENCY_Msk)) {
        FLASH->ACR = (FLASH->ACR & ~FLASH_ACR_LATENCY_Msk) | FLatency;
        if ((FLASH->ACR & FLASH_ACR_LATENCY_Msk) != FLatency) status = HAL_ERROR;
    }
    if (set_pclk1) {
        RCC->CFGR = (RCC->CFGR & ~RCC_CFGR_PPRE1_Msk) | (c.APB1CLKDivider & RCC_CFGR_PPRE1_Msk);
    }
    if (set_pclk2) {
        // Both APB dividers use the PPRE1 encoding, and PPRE2 lies three bits higher:
        // RCC_HCLK_DIV2, 0x1000, becomes 0x8000.
        RCC->CFGR =
            (RCC->CFGR & ~RCC_CFGR_PPRE2_Msk) | ((c.APB2CLKDivider << 3) & RCC_CFGR_PPRE2_Msk);
    }
    if (status != HAL_OK) return status;
    return HAL_InitTick(TICK_INT_PRIORITY); // also refreshes SystemCoreClock
}

// ---- GPIO ----

void HAL_GPIO_Init(GPIO_TypeDef* GPIOx, const GPIO_InitTypeDef* GPIO_Init) {
    if (GPIOx == nullptr || GPIO_Init == nullptr) return;
    // The low two bits of Mode are the MODER code and bit 4 selects open drain, so 0x12 is an
    // open-drain alternate function with mode 2.
    const uint32_t mode = GPIO_Init->Mode & 0x3U;
    for (uint32_t pos = 0; pos < 16; ++pos) {
        if ((GPIO_Init->Pin & (1U << pos)) == 0) continue;
        const uint32_t two = pos * 2U;
        if (mode == GPIO_MODE_AF_PP) {
            // Each AFR word covers eight pins with four bits apiece: pin 9 is AFR[1], shift 4. The
            // function is chosen before MODER hands the pin over, so the pin does not briefly
            // carry another peripheral's signal.
            const uint32_t shift = (pos & 7U) * 4U;
            volatile uint32_t& afr = GPIOx->AFR[pos >> 3];
            afr = (afr & ~(0xFU << shift)) | ((GPIO_Init->Alternate & 0xFU) << shift);
        }
        GPIOx->MODER = (GPIOx->MODER & ~(0x3U << two)) | (mode << two);
        if (mode == 1U || mode == 2U) { // output or alternate function
            GPIOx->OSPEEDR = (GPIOx->OSPEEDR & ~(0x3U << two)) | ((GPIO_Init->Speed & 0x3U) << two);
            GPIOx->OTYPER = (GPIOx->OTYPER & ~(1U << pos)) | (((GPIO_Init->Mode >> 4) & 1U) << pos);
        }
        GPIOx->PUPDR = (GPIOx->PUPDR & ~(0x3U << two)) | ((GPIO_Init->Pull & 0x3U) << two);
    }
}

// ---- UART ----

HAL_StatusTypeDef HAL_UART_Init(UART_HandleTypeDef* huart) {
    if (huart == nullptr || huart->Instance == nullptr) return HAL_ERROR;
    if (huart->AdvancedInit.AdvFeatureInit != UART_ADVFEATURE_NO_INIT) return HAL_ERROR;
    // The hook runs only for a handle in the reset state, so a new handle must start zeroed.
    // Initialising again with other settings skips it.
    if (huart->gState == HAL_UART_STATE_RESET) {
        huart->Lock = HAL_UNLOCKED;
        HAL_UART_MspInit(huart);
    }
    USART_TypeDef* u = huart->Instance;
    const UART_InitTypeDef& in = huart->Init;
    const bool over8 = (in.OverSampling & USART_CR1_OVER8) != 0;
    // Worked out after the hook, so that clock settings made there count, and before any USART
    // register is written, so that an impossible rate leaves the block untouched.
    const uint32_t brr = uart_brr(uart_kernel_clock(u), in.BaudRate, over8);
    if (brr == 0) return HAL_ERROR;

    huart->gState = HAL_UART_STATE_BUSY;
    // Frame format, oversampling and BRR can be written only while the USART is disabled.
    u->CR1 = u->CR1 & ~USART_CR1_UE;
    constexpr uint32_t cr1_fields = USART_CR1_M0 | USART_CR1_M1 | USART_CR1_PCE | USART_CR1_PS |
                                    USART_CR1_TE | USART_CR1_RE | USART_CR1_OVER8;
    // The Init values already are CR1 bits, so they are simply joined; the mask keeps stray bits
    // out of the interrupt enables.
    u->CR1 = (u->CR1 & ~cr1_fields) |
             ((in.WordLength | in.Parity | in.Mode | in.OverSampling) & cr1_fields);
    u->CR2 = (u->CR2 & ~USART_CR2_STOP_Msk) | (in.StopBits & USART_CR2_STOP_Msk);
    constexpr uint32_t cr3_fields = USART_CR3_RTSE | USART_CR3_CTSE | USART_CR3_ONEBIT;
    u->CR3 = (u->CR3 & ~cr3_fields) | ((in.HwFlowCtl | in.OneBitSampling) & cr3_fields);
    u->BRR = brr;
    // Clears LIN, clock output, smartcard, half-duplex and IrDA, leaving plain asynchronous mode
    // whatever was set before.
    u->CR2 = u->CR2 & ~(USART_CR2_LINEN | USART_CR2_CLKEN);
    u->CR3 = u->CR3 & ~(USART_CR3_SCEN | USART_CR3_HDSEL | USART_CR3_IREN);
    u->CR1 = u->CR1 | USART_CR1_UE;

    // This USART reports TEACK only; it has no receiver acknowledge flag to wait for.
    HAL_StatusTypeDef status = HAL_OK;
    // A receive-only setup has no transmitter to acknowledge, so it skips the wait.
    if ((u->CR1 & USART_CR1_TE) != 0 &&
        !wait_bits(u->ISR, USART_ISR_TEACK, USART_ISR_TEACK, UART_TEACK_TIMEOUT_VALUE)) {
        status = HAL_TIMEOUT;
    }
    // The handle becomes ready even after a timeout; only the returned status tells the
    // difference.
    huart->gState = HAL_UART_STATE_READY;
    huart->Lock = HAL_UNLOCKED;
    return status;
}

__attribute__((weak)) void HAL_UART_MspInit(UART_HandleTypeDef* huart) {
    (void)huart;
}

HAL_StatusTypeDef HAL_UART_Transmit(UART_HandleTypeDef* huart, const uint8_t* pData, uint16_t Size,
                                    uint32_t Timeout) {
    // A handle that HAL_UART_Init has not made ready is still in the reset state and gets HAL_BUSY
    // as well.
    if (huart == nullptr || huart->gState != HAL_UART_STATE_READY) return HAL_BUSY;
    if (pData == nullptr || Size == 0) return HAL_ERROR;
    if (huart->Lock == HAL_LOCKED) return HAL_BUSY;
    huart->Lock = HAL_LOCKED;
    huart->gState = HAL_UART_STATE_BUSY_TX;
    USART_TypeDef* u = huart->Instance;
    for (uint16_t i = 0; i < Size; ++i) {
        // Timeout starts afresh for each byte, so it bounds one wait and not the whole transfer.
        if (!wait_bits(u->ISR, USART_ISR_TXE, USART_ISR_TXE, Timeout)) {
            return uart_tx_timeout(huart);
        }
        u->TDR = pData[i];
    }
    // TXE only says that the data register is empty. TC says the last frame has left the line
    // driver, so after HAL_OK the caller may change the baud rate or stop the USART without
    // cutting it short.
    if (!wait_bits(u->ISR, USART_ISR_TC, USART_ISR_TC, Timeout)) return uart_tx_timeout(huart);
    huart->gState = HAL_UART_STATE_READY;
    huart->Lock = HAL_UNLOCKED;
    return HAL_OK;
}

} // extern "C"
