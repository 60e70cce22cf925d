// Our own minimal chip support layer for the STM32F746: the operations, records and constants the
// board modules call, written register-level. Nothing here is used by the portable interpreter.
#pragma once

#include <cstdint>

#include "kx_chip_regs.h"

// ---- Layer configuration ----
// The crystal is the board's, not the chip's: the build hands its frequency to this layer
// (chip/CMakeLists.txt reads it from the board description).
#if !defined(CHIP_HSE_HZ)
#error "chip layer: CHIP_HSE_HZ, the board's crystal frequency, is not set"
#endif
#define HSE_VALUE CHIP_HSE_HZ
#define HSI_VALUE 16000000UL
#define LSE_VALUE 32768UL
#define TICK_INT_PRIORITY 0x0FUL
#define ART_ACCLERATOR_ENABLE 1
#define USE_RTOS 0

// Wait limits in ms ticks.
#define HSE_STARTUP_TIMEOUT 5000UL
#define PLL_TIMEOUT_VALUE 100UL
#define PWR_OVERDRIVE_TIMEOUT_VALUE 1000UL
// The regulator reaching its scale after PLL lock: bounded like the over-drive steps.
#define PWR_VOSRDY_TIMEOUT_VALUE 1000UL
#define CLOCKSWITCH_TIMEOUT_VALUE 5000UL
// TEACK follows TE within a few kernel clocks; a second is far beyond any working USART.
#define UART_TEACK_TIMEOUT_VALUE 1000UL

// Handlers, and what they call, that must go on while the flash is busy: linked into ITCM RAM in
// an image built with LARKFIRM_HANDLERS_IN_RAM (copied there by chip_ram_code_init), plain flash
// code otherwise.
#if defined(LARKFIRM_HANDLERS_IN_RAM)
#define CHIP_HANDLER(name) __attribute__((section(".ramcode." #name), noinline))
#else
#define CHIP_HANDLER(name)
#endif

typedef enum { HAL_OK = 0, HAL_ERROR = 1, HAL_BUSY = 2, HAL_TIMEOUT = 3 } HAL_StatusTypeDef;
typedef enum { HAL_UNLOCKED = 0, HAL_LOCKED = 1 } HAL_LockTypeDef;

// ---- NVIC ----
#define NVIC_PRIORITYGROUP_4 0x3UL // 4 bits pre-emption, no sub-priority

// ---- MPU ----
typedef struct {
    uint8_t Enable;
    uint8_t Number;
    uint32_t BaseAddress;
    uint8_t Size;
    uint8_t SubRegionDisable;
    uint8_t TypeExtField;
    uint8_t AccessPermission;
    uint8_t DisableExec;
    uint8_t IsShareable;
    uint8_t IsCacheable;
    uint8_t IsBufferable;
} MPU_Region_InitTypeDef;

#define MPU_REGION_ENABLE 0x01U
#define MPU_REGION_DISABLE 0x00U
#define MPU_REGION_NUMBER0 0x00U
#define MPU_REGION_NUMBER1 0x01U
#define MPU_REGION_SIZE_1KB 0x09U
#define MPU_REGION_SIZE_256KB 0x11U
#define MPU_TEX_LEVEL0 0x00U
#define MPU_REGION_NO_ACCESS 0x00U
#define MPU_REGION_FULL_ACCESS 0x03U
#define MPU_INSTRUCTION_ACCESS_ENABLE 0x00U
#define MPU_INSTRUCTION_ACCESS_DISABLE 0x01U
#define MPU_ACCESS_NOT_SHAREABLE 0x00U
#define MPU_ACCESS_NOT_CACHEABLE 0x00U
#define MPU_ACCESS_CACHEABLE 0x01U
#define MPU_ACCESS_NOT_BUFFERABLE 0x00U
#define MPU_PRIVILEGED_DEFAULT 0x04UL

// ---- RCC / PWR / FLASH ----
typedef struct {
    uint32_t PLLState;
    uint32_t PLLSource;
    uint32_t PLLM;
    uint32_t PLLN;
    uint32_t PLLP;
    uint32_t PLLQ;
} RCC_PLLInitTypeDef;

typedef struct {
    uint32_t OscillatorType;
    uint32_t HSEState;
    uint32_t LSEState;
    uint32_t HSIState;
    uint32_t HSICalibrationValue;
    uint32_t LSIState;
    RCC_PLLInitTypeDef PLL;
} RCC_OscInitTypeDef;

typedef struct {
    uint32_t ClockType;
    uint32_t SYSCLKSource;
    uint32_t AHBCLKDivider;
    uint32_t APB1CLKDivider;
    uint32_t APB2CLKDivider;
} RCC_ClkInitTypeDef;

#define RCC_OSCILLATORTYPE_NONE 0x0UL
#define RCC_OSCILLATORTYPE_HSE 0x1UL
#define RCC_HSE_OFF 0x0UL
#define RCC_HSE_ON RCC_CR_HSEON
#define RCC_HSE_BYPASS (RCC_CR_HSEBYP | RCC_CR_HSEON)
#define RCC_PLL_NONE 0x0UL
#define RCC_PLL_OFF 0x1UL
#define RCC_PLL_ON 0x2UL
#define RCC_PLLSOURCE_HSI 0x0UL
#define RCC_PLLSOURCE_HSE RCC_PLLCFGR_PLLSRC
#define RCC_PLLP_DIV2 2UL

#define RCC_CLOCKTYPE_SYSCLK 0x1UL
#define RCC_CLOCKTYPE_HCLK 0x2UL
#define RCC_CLOCKTYPE_PCLK1 0x4UL
#define RCC_CLOCKTYPE_PCLK2 0x8UL
#define RCC_SYSCLKSOURCE_HSI 0x0UL
#define RCC_SYSCLKSOURCE_HSE 0x1UL
#define RCC_SYSCLKSOURCE_PLLCLK 0x2UL
#define RCC_SYSCLK_DIV1 0x00UL
#define RCC_HCLK_DIV2 0x1000UL
#define RCC_HCLK_DIV4 0x1400UL

#define FLASH_LATENCY_4 4UL
#define FLASH_LATENCY_5 5UL
#define FLASH_LATENCY_6 6UL

#define PWR_REGULATOR_VOLTAGE_SCALE1 PWR_CR1_VOS_Msk

// ---- GPIO ----
typedef struct {
    uint32_t Pin;
    uint32_t Mode;
    uint32_t Pull;
    uint32_t Speed;
    uint32_t Alternate;
} GPIO_InitTypeDef;

#define GPIO_PIN_6 0x0040U
#define GPIO_PIN_7 0x0080U
#define GPIO_PIN_9 0x0200U
#define GPIO_MODE_AF_PP 0x02UL
#define GPIO_SPEED_FAST 0x02UL
#define GPIO_PULLUP 0x01UL
#define GPIO_AF7_USART1 0x07UL
#define GPIO_AF8_USART6 0x08UL
#define GPIO_AF8_UART7 0x08UL

// ---- UART ----
typedef struct {
    uint32_t BaudRate;
    uint32_t WordLength;
    uint32_t StopBits;
    uint32_t Parity;
    uint32_t Mode;
    uint32_t HwFlowCtl;
    uint32_t OverSampling;
    uint32_t OneBitSampling;
} UART_InitTypeDef;

typedef struct {
    uint32_t AdvFeatureInit; // only "no advanced feature" is supported
} UART_AdvFeatureInitTypeDef;

typedef enum {
    HAL_UART_STATE_RESET = 0x00,
    HAL_UART_STATE_READY = 0x20,
    HAL_UART_STATE_BUSY = 0x24,
    HAL_UART_STATE_BUSY_TX = 0x21,
} HAL_UART_StateTypeDef;

typedef struct {
    USART_TypeDef* Instance;
    UART_InitTypeDef Init;
    UART_AdvFeatureInitTypeDef AdvancedInit;
    HAL_LockTypeDef Lock;
    volatile HAL_UART_StateTypeDef gState;
} UART_HandleTypeDef;

#define UART_WORDLENGTH_8B 0x0UL
#define UART_STOPBITS_1 0x0UL
#define UART_PARITY_NONE 0x0UL
#define UART_HWCONTROL_NONE 0x0UL
#define UART_MODE_TX_RX (USART_CR1_TE | USART_CR1_RE)
#define UART_OVERSAMPLING_8 USART_CR1_OVER8
#define UART_ONE_BIT_SAMPLE_DISABLE 0x0UL
#define UART_ADVFEATURE_NO_INIT 0x0UL
#define UART_IT_RXNE USART_CR1_RXNEIE // CR1 enable bits

// ---- Operations ----
extern "C" {
extern uint32_t SystemCoreClock;

HAL_StatusTypeDef HAL_Init(void);
HAL_StatusTypeDef HAL_InitTick(uint32_t TickPriority);
void HAL_MspInit(void);
void HAL_IncTick(void);
uint32_t HAL_GetTick(void);
void HAL_SYSTICK_IRQHandler(void);
void HAL_SYSTICK_Callback(void);

void HAL_NVIC_SetPriorityGrouping(uint32_t PriorityGroup);
void HAL_NVIC_SetPriority(IRQn_Type IRQn, uint32_t PreemptPriority, uint32_t SubPriority);
void HAL_NVIC_EnableIRQ(IRQn_Type IRQn);

void HAL_MPU_Disable(void);
void HAL_MPU_ConfigRegion(const MPU_Region_InitTypeDef* MPU_Init);
void HAL_MPU_Enable(uint32_t MPU_Control);

void SCB_InvalidateICache(void);
void SCB_EnableICache(void);
void SCB_InvalidateDCache(void);
void SCB_EnableDCache(void);
void SCB_CleanInvalidateDCache(void);

HAL_StatusTypeDef HAL_RCC_OscConfig(const RCC_OscInitTypeDef* RCC_OscInitStruct);
HAL_StatusTypeDef HAL_RCC_ClockConfig(const RCC_ClkInitTypeDef* RCC_ClkInitStruct,
                                      uint32_t FLatency);
uint32_t HAL_RCC_GetSysClockFreq(void);
uint32_t HAL_RCC_GetHCLKFreq(void);
uint32_t HAL_RCC_GetPCLK1Freq(void);
uint32_t HAL_RCC_GetPCLK2Freq(void);
HAL_StatusTypeDef HAL_PWREx_EnableOverDrive(void);
// Waits (bounded) until the regulator reports the voltage scale VOS selects (PWR_CSR1 VOSRDY).
HAL_StatusTypeDef chip_voltage_scale_wait(void);

void HAL_GPIO_Init(GPIO_TypeDef* GPIOx, const GPIO_InitTypeDef* GPIO_Init);

HAL_StatusTypeDef HAL_UART_Init(UART_HandleTypeDef* huart);
void HAL_UART_MspInit(UART_HandleTypeDef* huart);
HAL_StatusTypeDef HAL_UART_Transmit(UART_HandleTypeDef* huart, const uint8_t* pData, uint16_t Size,
                                    uint32_t Timeout);
}

// ---- Enable operations: set the bit, then read it back so the bus has switched it on ----
inline void chip_set_and_read_back(volatile uint32_t& reg, uint32_t bits) {
    reg = reg | bits;
    uint32_t readback = reg & bits;
    (void)readback;
}

#define __HAL_RCC_PWR_CLK_ENABLE() chip_set_and_read_back(RCC->APB1ENR, RCC_APB1ENR_PWREN)
#define __HAL_RCC_USART1_CLK_ENABLE() chip_set_and_read_back(RCC->APB2ENR, RCC_APB2ENR_USART1EN)
#define __HAL_RCC_USART6_CLK_ENABLE() chip_set_and_read_back(RCC->APB2ENR, RCC_APB2ENR_USART6EN)
#define __HAL_RCC_UART7_CLK_ENABLE() chip_set_and_read_back(RCC->APB1ENR, RCC_APB1ENR_UART7EN)

inline void chip_voltage_scaling_config(uint32_t scale) {
    PWR->CR1 = (PWR->CR1 & ~PWR_CR1_VOS_Msk) | (scale & PWR_CR1_VOS_Msk);
    uint32_t readback = PWR->CR1 & PWR_CR1_VOS_Msk;
    (void)readback;
}
#define __HAL_PWR_VOLTAGESCALING_CONFIG(scale) chip_voltage_scaling_config(scale)

// Leaves over-drive: switch first, then the regulator. Allowed only while SYSCLK is HSI or HSE.
inline void chip_overdrive_off() {
    PWR->CR1 = PWR->CR1 & ~PWR_CR1_ODSWEN;
    PWR->CR1 = PWR->CR1 & ~PWR_CR1_ODEN;
}

#define __HAL_UART_ENABLE_IT(handle, it) chip_set_and_read_back((handle)->Instance->CR1, (it))
