// System bring-up and the processor's exception handlers.
#include "stm32_kx_system.h"

namespace {

// 200 MHz needs 6 wait states at 2.7-3.6 V; 5 is only good up to 180 MHz.
constexpr uint32_t SYSTEM_FLASH_LATENCY = FLASH_LATENCY_6;
// Without over-drive scale 1 allows 180 MHz: the same 1 MHz PLL input, VCO 360 MHz, P /2.
constexpr uint32_t FALLBACK_PLLN = 360;
constexpr uint32_t FALLBACK_FLASH_LATENCY = FLASH_LATENCY_5;
// A regulator that never reports its scale may have stayed at scale 3, which allows 144 MHz:
// VCO 288 MHz, P /2, 4 wait states.
constexpr uint32_t SCALE3_PLLN = 288;
constexpr uint32_t SCALE3_FLASH_LATENCY = FLASH_LATENCY_4;

void P_MPU_Config(void) {
    HAL_MPU_Disable();

    MPU_Region_InitTypeDef MPU_InitStruct;
    MPU_InitStruct.Enable = MPU_REGION_ENABLE;
    MPU_InitStruct.Number = MPU_REGION_NUMBER0;
    // The core ignores the base bits below the size: this covers 0x20000000-0x2003FFFF. These
    // values are kept as they are although write-through cacheable memory is what Cortex-M7 r0p1
    // erratum 1259864 concerns: the cache never holds 0x20000000-0x2000FFFF (DTCM), where the
    // link keeps all static data and the reserved heap, and the stack lies above 0x20040000,
    // outside the region.
    MPU_InitStruct.BaseAddress = SRAM1_BASE;
    MPU_InitStruct.Size = MPU_REGION_SIZE_256KB;
    MPU_InitStruct.SubRegionDisable = 0x00;
    MPU_InitStruct.TypeExtField = MPU_TEX_LEVEL0;
    MPU_InitStruct.AccessPermission = MPU_REGION_FULL_ACCESS;
    MPU_InitStruct.DisableExec = MPU_INSTRUCTION_ACCESS_ENABLE;
    MPU_InitStruct.IsShareable = MPU_ACCESS_NOT_SHAREABLE;
    MPU_InitStruct.IsCacheable = MPU_ACCESS_CACHEABLE;
    MPU_InitStruct.IsBufferable = MPU_ACCESS_NOT_BUFFERABLE;
    HAL_MPU_ConfigRegion(&MPU_InitStruct);

#if defined(LARKFIRM_HANDLERS_IN_RAM)
    // Null guard: with code in ITCM RAM a null pointer would read opcodes or patch a handler.
    // The link keeps 0x000-0x3FF empty; closed to every access it faults (MemManage) instead.
    MPU_InitStruct.Number = MPU_REGION_NUMBER1;
    MPU_InitStruct.BaseAddress = 0;
    MPU_InitStruct.Size = MPU_REGION_SIZE_1KB;
    MPU_InitStruct.AccessPermission = MPU_REGION_NO_ACCESS;
    MPU_InitStruct.DisableExec = MPU_INSTRUCTION_ACCESS_DISABLE;
    MPU_InitStruct.IsCacheable = MPU_ACCESS_NOT_CACHEABLE;
    HAL_MPU_ConfigRegion(&MPU_InitStruct);
#endif

    HAL_MPU_Enable(MPU_PRIVILEGED_DEFAULT);
}

void P_CPU_CACHE_ENABLE(void) {
    SCB_InvalidateICache();
    SCB->CCR = SCB->CCR | SCB_CCR_BP_Msk;
    __DSB();
    SCB_EnableICache();
    // Entered with the data cache on (a debugger's run without reset), its dirty lines hold
    // stack and data: write them back rather than drop them.
    if ((SCB->CCR & SCB_CCR_DC_Msk) != 0) {
        SCB_CleanInvalidateDCache();
    } else {
        SCB_EnableDCache(); // invalidates first
    }
}

// Sets the running crystal's PLL again at `plln` and waits for lock.
bool relock_pll(RCC_OscInitTypeDef& osc, uint32_t plln) {
    osc.OscillatorType = RCC_OSCILLATORTYPE_NONE;
    osc.PLL.PLLN = plln;
    return HAL_RCC_OscConfig(&osc) == HAL_OK;
}

// Every wait in here is bounded on the tick HAL_Init started. Only a clock that is actually
// reached gets its wait states and over-drive: without a crystal (or PLL lock) nothing past the
// oscillator step runs, so the chip keeps HSI at 16 MHz with 0 wait states and over-drive off.
// The regulator reaches the scale VOS selects only once the PLL runs (VOSRDY); until it reports
// that, the clock stays at what scale 3 allows (144 MHz). When over-drive never becomes ready,
// the PLL is slowed to 180 MHz before the switch. The dividers stay /4 and /2, and the tick and
// the baud divider follow the clock.
void P_SystemClock_Config(void) {
    __HAL_RCC_PWR_CLK_ENABLE();
    __HAL_PWR_VOLTAGESCALING_CONFIG(PWR_REGULATOR_VOLTAGE_SCALE1);

    RCC_OscInitTypeDef RCC_OscInitStruct = {};
    RCC_OscInitStruct.OscillatorType = RCC_OSCILLATORTYPE_HSE;
    RCC_OscInitStruct.HSEState = RCC_HSE_ON;
    RCC_OscInitStruct.PLL.PLLState = RCC_PLL_ON;
    RCC_OscInitStruct.PLL.PLLSource = RCC_PLLSOURCE_HSE;
    RCC_OscInitStruct.PLL.PLLM = 25;
    RCC_OscInitStruct.PLL.PLLN = 400;
    RCC_OscInitStruct.PLL.PLLP = RCC_PLLP_DIV2;
    RCC_OscInitStruct.PLL.PLLQ = 8;
    if (HAL_RCC_OscConfig(&RCC_OscInitStruct) != HAL_OK) return;

    uint32_t latency = SYSTEM_FLASH_LATENCY;
    bool scale_ready = chip_voltage_scale_wait() == HAL_OK;
    if (scale_ready && HAL_PWREx_EnableOverDrive() != HAL_OK) {
        chip_overdrive_off(); // still on HSI here, so this is allowed
        if (!relock_pll(RCC_OscInitStruct, FALLBACK_PLLN)) return;
        latency = FALLBACK_FLASH_LATENCY;
        scale_ready = chip_voltage_scale_wait() == HAL_OK; // the PLL restarted, and the scale
    }
    if (!scale_ready) {
        if (!relock_pll(RCC_OscInitStruct, SCALE3_PLLN)) return;
        latency = SCALE3_FLASH_LATENCY;
    }

    RCC_ClkInitTypeDef RCC_ClkInitStruct = {};
    RCC_ClkInitStruct.ClockType =
        RCC_CLOCKTYPE_SYSCLK | RCC_CLOCKTYPE_HCLK | RCC_CLOCKTYPE_PCLK1 | RCC_CLOCKTYPE_PCLK2;
    RCC_ClkInitStruct.SYSCLKSource = RCC_SYSCLKSOURCE_PLLCLK;
    RCC_ClkInitStruct.AHBCLKDivider = RCC_SYSCLK_DIV1;
    RCC_ClkInitStruct.APB1CLKDivider = RCC_HCLK_DIV4;
    RCC_ClkInitStruct.APB2CLKDivider = RCC_HCLK_DIV2;
    (void)HAL_RCC_ClockConfig(&RCC_ClkInitStruct, latency);
}

struct PortClock {
    uintptr_t base;
    uint32_t enable_bit;
};

constexpr PortClock PORT_CLOCKS[] = {
    {GPIOA_BASE, RCC_AHB1ENR_GPIOAEN}, {GPIOB_BASE, RCC_AHB1ENR_GPIOBEN},
    {GPIOC_BASE, RCC_AHB1ENR_GPIOCEN}, {GPIOD_BASE, RCC_AHB1ENR_GPIODEN},
    {GPIOE_BASE, RCC_AHB1ENR_GPIOEEN}, {GPIOF_BASE, RCC_AHB1ENR_GPIOFEN},
    {GPIOG_BASE, RCC_AHB1ENR_GPIOGEN}, {GPIOH_BASE, RCC_AHB1ENR_GPIOHEN},
    {GPIOI_BASE, RCC_AHB1ENR_GPIOIEN}, {GPIOJ_BASE, RCC_AHB1ENR_GPIOJEN},
    {GPIOK_BASE, RCC_AHB1ENR_GPIOKEN},
};

// Only a reset leaves these.
[[noreturn]] inline void stop_here() {
    for (;;) {
        asm volatile("");
    }
}

} // namespace

extern "C" {

void KX_System_Init(void) {
    P_MPU_Config();
    P_CPU_CACHE_ENABLE();
    (void)HAL_Init();
    P_SystemClock_Config();
}

void KX_System_ClockEnable(GPIO_TypeDef* LED_PORT) {
    const auto port = reinterpret_cast<uintptr_t>(LED_PORT);
    for (const PortClock& pc : PORT_CLOCKS) {
        if (port == pc.base) chip_set_and_read_back(RCC->AHB1ENR, pc.enable_bit);
    }
}

void NMI_Handler(void) {}
void HardFault_Handler(void) {
    stop_here();
}
void MemManage_Handler(void) {
    stop_here();
}
void BusFault_Handler(void) {
    stop_here();
}
void UsageFault_Handler(void) {
    stop_here();
}
void SVC_Handler(void) {}
void DebugMon_Handler(void) {}
void PendSV_Handler(void) {}

} // extern "C"
