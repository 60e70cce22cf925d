// Register blocks, base addresses and bit names of the STM32F746 parts this firmware touches.
// Only what the board modules and the chip layer use is here.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Memory map ----
#define FLASH_BASE 0x08000000UL
// Inclusive last byte, not one past the end: chip_flash_program_word compares against FLASH_END -
// 3, so 0x080FFFFC is the highest word it accepts.
#define FLASH_END 0x080FFFFFUL
#define RAMDTCM_BASE 0x20000000UL
#define SRAM1_BASE 0x20010000UL
#define SRAM2_BASE 0x2004C000UL

#define PWR_BASE 0x40007000UL
#define UART7_BASE 0x40007800UL
#define USART1_BASE 0x40011000UL
#define USART6_BASE 0x40011400UL
#define GPIOA_BASE 0x40020000UL
#define GPIOB_BASE 0x40020400UL
#define GPIOC_BASE 0x40020800UL
#define GPIOD_BASE 0x40020C00UL
#define GPIOE_BASE 0x40021000UL
#define GPIOF_BASE 0x40021400UL
#define GPIOG_BASE 0x40021800UL
#define GPIOH_BASE 0x40021C00UL
#define GPIOI_BASE 0x40022000UL
#define GPIOJ_BASE 0x40022400UL
#define GPIOK_BASE 0x40022800UL
#define RCC_BASE 0x40023800UL
// The interface registers, apart from FLASH_BASE, which is the memory array itself. Swapping the
// two would send register writes into the array.
#define FLASH_R_BASE 0x40023C00UL

#define SysTick_BASE 0xE000E010UL
#define NVIC_BASE 0xE000E100UL
#define SCB_BASE 0xE000ED00UL
#define MPU_BASE 0xE000ED90UL
#define SCB_CACHEOP_BASE 0xE000EF50UL

// ---- Register blocks ----
typedef struct {
    // Volatile makes the compiler perform each access as written. Status polling and repeated
    // writes to one register depend on that.
    volatile uint32_t CR;         // 0x00
    volatile uint32_t PLLCFGR;    // 0x04
    volatile uint32_t CFGR;       // 0x08
    volatile uint32_t CIR;        // 0x0C
    volatile uint32_t AHB1RSTR;   // 0x10
    volatile uint32_t AHB2RSTR;   // 0x14
    volatile uint32_t AHB3RSTR;   // 0x18
    // Reserved words hold the hardware gaps open. AHB3RSTR ends at 0x1C, so one word is needed to
    // put APB1RSTR at 0x20.
    uint32_t reserved0;           // 0x1C
    volatile uint32_t APB1RSTR;   // 0x20
    volatile uint32_t APB2RSTR;   // 0x24
    uint32_t reserved1[2];        // 0x28
    volatile uint32_t AHB1ENR;    // 0x30
    volatile uint32_t AHB2ENR;    // 0x34
    volatile uint32_t AHB3ENR;    // 0x38
    uint32_t reserved2;           // 0x3C
    volatile uint32_t APB1ENR;    // 0x40
    volatile uint32_t APB2ENR;    // 0x44
    uint32_t reserved3[2];        // 0x48
    volatile uint32_t AHB1LPENR;  // 0x50
    volatile uint32_t AHB2LPENR;  // 0x54
    volatile uint32_t AHB3LPENR;  // 0x58
    uint32_t reserved4;           // 0x5C
    volatile uint32_t APB1LPENR;  // 0x60
    volatile uint32_t APB2LPENR;  // 0x64
    uint32_t reserved5[2];        // 0x68
    volatile uint32_t BDCR;       // 0x70
    volatile uint32_t CSR;        // 0x74
    uint32_t reserved6[2];        // 0x78
    volatile uint32_t SSCGR;      // 0x80
    volatile uint32_t PLLI2SCFGR; // 0x84
    volatile uint32_t PLLSAICFGR; // 0x88
    volatile uint32_t DCKCFGR1;   // 0x8C
    volatile uint32_t DCKCFGR2;   // 0x90
} RCC_TypeDef;

typedef struct {
    volatile uint32_t CR1;
    volatile uint32_t CSR1;
    volatile uint32_t CR2;
    volatile uint32_t CSR2;
} PWR_TypeDef;

typedef struct {
    volatile uint32_t ACR;
    volatile uint32_t KEYR;
    volatile uint32_t OPTKEYR;
    volatile uint32_t SR;
    volatile uint32_t CR;
    volatile uint32_t OPTCR;
    volatile uint32_t OPTCR1;
} FLASH_TypeDef;

typedef struct {
    volatile uint32_t MODER;
    volatile uint32_t OTYPER;
    volatile uint32_t OSPEEDR;
    volatile uint32_t PUPDR;
    volatile uint32_t IDR;
    volatile uint32_t ODR;
    // Write 1 in the low half to set a pin, in the high half to clear it: 1 << 5 raises pin 5, 1
    // << 21 lowers it. Zeros change nothing, so no read-modify-write of ODR is needed, and an
    // interrupt can't lose an update.
    volatile uint32_t BSRR;
    volatile uint32_t LCKR;
    // Four bits per pin, pins 0 to 7 in AFR[0] and 8 to 15 in AFR[1]. Pin 9 is therefore bits 4 to
    // 7 of AFR[1].
    volatile uint32_t AFR[2];
} GPIO_TypeDef;

typedef struct {
    volatile uint32_t CR1;  // 0x00
    volatile uint32_t CR2;  // 0x04
    volatile uint32_t CR3;  // 0x08
    volatile uint32_t BRR;  // 0x0C
    volatile uint32_t GTPR; // 0x10
    volatile uint32_t RTOR; // 0x14
    volatile uint32_t RQR;  // 0x18
    volatile uint32_t ISR;  // 0x1C
    // Error flags are cleared by writing ones here, not by writing ISR. The ICR bits sit at the
    // same positions as the ISR flags they clear.
    volatile uint32_t ICR;  // 0x20
    volatile uint32_t RDR;  // 0x24
    volatile uint32_t TDR;  // 0x28
} USART_TypeDef;

typedef struct {
    volatile uint32_t CTRL;
    volatile uint32_t LOAD;
    volatile uint32_t VAL;
    volatile uint32_t CALIB;
} SysTick_Type;

typedef struct {
    // Interrupt n is bit n % 32 of word n / 32: UART7, number 82, is ISER[2] bit 18. Writing zeros
    // has no effect, so a plain store enables one interrupt without disturbing the others.
    volatile uint32_t ISER[8]; // 0x000
    uint32_t reserved0[24];
    volatile uint32_t ICER[8]; // 0x080
    uint32_t reserved1[24];
    volatile uint32_t ISPR[8]; // 0x100
    uint32_t reserved2[24];
    volatile uint32_t ICPR[8]; // 0x180
    uint32_t reserved3[24];
    volatile uint32_t IABR[8]; // 0x200
    // IABR ends at 0x220; 56 words are 0xE0 bytes, which brings IP to 0x300.
    uint32_t reserved4[56];
    // One byte per interrupt, indexed by its number. This chip implements just the upper four
    // bits, so priority 5 is stored as 0x50.
    volatile uint8_t IP[240]; // 0x300
} NVIC_Type;

typedef struct {
    volatile uint32_t CPUID;   // 0x00
    volatile uint32_t ICSR;    // 0x04
    volatile uint32_t VTOR;    // 0x08
    volatile uint32_t AIRCR;   // 0x0C
    volatile uint32_t SCR;     // 0x10
    volatile uint32_t CCR;     // 0x14
    // System exceptions keep their priorities here, not in NVIC IP. The index is the IRQn value
    // plus 12: SysTick at -1 uses byte 11, MemoryManagement at -12 uses byte 0.
    volatile uint8_t SHPR[12]; // 0x18: exceptions 4..15
    volatile uint32_t SHCSR;   // 0x24
    volatile uint32_t CFSR;    // 0x28
    volatile uint32_t HFSR;    // 0x2C
    volatile uint32_t DFSR;    // 0x30
    volatile uint32_t MMFAR;   // 0x34
    volatile uint32_t BFAR;    // 0x38
    volatile uint32_t AFSR;    // 0x3C
    uint32_t reserved0[14];    // 0x40: feature registers
    volatile uint32_t CLIDR;   // 0x78
    volatile uint32_t CTR;     // 0x7C
    // Describes the cache currently selected in CSSELR, so write the selection, then a barrier,
    // before reading the geometry.
    volatile uint32_t CCSIDR;  // 0x80
    volatile uint32_t CSSELR;  // 0x84
    volatile uint32_t CPACR;   // 0x88
} SCB_Type;

typedef struct {
    volatile uint32_t ICIALLU; // 0xEF50
    uint32_t reserved0;
    volatile uint32_t ICIMVAU;  // 0xEF58
    // Discards the line holding the written address without saving it, so dirty data there is
    // lost. DCCMVAC writes a line back and keeps it; DCCIMVAC writes it back and then discards it.
    volatile uint32_t DCIMVAC;  // 0xEF5C
    volatile uint32_t DCISW;    // 0xEF60
    volatile uint32_t DCCMVAU;  // 0xEF64
    volatile uint32_t DCCMVAC;  // 0xEF68
    volatile uint32_t DCCSW;    // 0xEF6C
    volatile uint32_t DCCIMVAC; // 0xEF70
    volatile uint32_t DCCISW;   // 0xEF74
} SCB_CacheOp_Type;

typedef struct {
    volatile uint32_t TYPE;
    volatile uint32_t CTRL;
    // Selects the region that RBAR and RASR refer to, so set it before touching either.
    volatile uint32_t RNR;
    volatile uint32_t RBAR;
    volatile uint32_t RASR;
} MPU_Type;

// The analog inputs, the timers' PWM outputs and the pin interrupts of the console image.
typedef struct {
    volatile uint32_t SR;    // 0x00
    volatile uint32_t CR1;   // 0x04
    volatile uint32_t CR2;   // 0x08
    volatile uint32_t SMPR1; // 0x0C
    volatile uint32_t SMPR2; // 0x10
    volatile uint32_t JOFR[4];
    volatile uint32_t HTR;
    volatile uint32_t LTR;
    volatile uint32_t SQR1; // 0x2C
    volatile uint32_t SQR2;
    volatile uint32_t SQR3; // 0x34
    volatile uint32_t JSQR;
    volatile uint32_t JDR[4];
    volatile uint32_t DR; // 0x4C
} ADC_TypeDef;

typedef struct {
    volatile uint32_t CSR;
    volatile uint32_t CCR; // 0x04
    volatile uint32_t CDR;
} ADC_Common_TypeDef;

typedef struct {
    volatile uint32_t CR1;    // 0x00
    volatile uint32_t CR2;    // 0x04
    volatile uint32_t SMCR;   // 0x08
    volatile uint32_t DIER;   // 0x0C
    volatile uint32_t SR;     // 0x10
    volatile uint32_t EGR;    // 0x14
    volatile uint32_t CCMR1;  // 0x18
    volatile uint32_t CCMR2;  // 0x1C
    volatile uint32_t CCER;   // 0x20
    volatile uint32_t CNT;    // 0x24
    volatile uint32_t PSC;    // 0x28
    volatile uint32_t ARR;    // 0x2C
    volatile uint32_t RCR;    // 0x30
    volatile uint32_t CCR[4]; // 0x34..0x40
    volatile uint32_t BDTR;   // 0x44
} TIM_TypeDef;

typedef struct {
    volatile uint32_t IMR;   // 0x00
    volatile uint32_t EMR;   // 0x04
    volatile uint32_t RTSR;  // 0x08
    volatile uint32_t FTSR;  // 0x0C
    volatile uint32_t SWIER; // 0x10
    volatile uint32_t PR;    // 0x14
} EXTI_TypeDef;

typedef struct {
    volatile uint32_t MEMRMP;    // 0x00
    volatile uint32_t PMC;       // 0x04
    volatile uint32_t EXTICR[4]; // 0x08..0x14
} SYSCFG_TypeDef;

#define ADC3_BASE 0x40012200UL
#define ADC_COMMON_BASE 0x40012300UL
#define EXTI_BASE 0x40013C00UL
#define SYSCFG_BASE 0x40013800UL
#define ADC3 ((ADC_TypeDef*)ADC3_BASE)
#define ADC_COMMON ((ADC_Common_TypeDef*)ADC_COMMON_BASE)
#define EXTI ((EXTI_TypeDef*)EXTI_BASE)
#define SYSCFG ((SYSCFG_TypeDef*)SYSCFG_BASE)

#define RCC_APB2ENR_ADC3EN (1UL << 10)
#define RCC_APB2ENR_SYSCFGEN (1UL << 14)
#define ADC_SR_EOC (1UL << 1)
#define ADC_CR2_ADON (1UL << 0)
#define ADC_CR2_SWSTART (1UL << 30)
#define ADC_CCR_ADCPRE_Pos 16
#define TIM_CR1_CEN (1UL << 0)
#define TIM_CR1_ARPE (1UL << 7)
#define TIM_EGR_UG (1UL << 0)
#define TIM_BDTR_MOE (1UL << 15)

static_assert(offsetof(ADC_TypeDef, SQR1) == 0x2C && offsetof(ADC_TypeDef, SQR3) == 0x34 &&
              offsetof(ADC_TypeDef, DR) == 0x4C);
static_assert(offsetof(TIM_TypeDef, PSC) == 0x28 && offsetof(TIM_TypeDef, CCR) == 0x34 &&
              offsetof(TIM_TypeDef, BDTR) == 0x44);
static_assert(offsetof(EXTI_TypeDef, PR) == 0x14 && offsetof(SYSCFG_TypeDef, EXTICR) == 0x08);

// A field added or dropped ahead of these offsets stops the build here instead of silently
// shifting later registers.
static_assert(offsetof(RCC_TypeDef, AHB1ENR) == 0x30 && offsetof(RCC_TypeDef, APB1ENR) == 0x40 &&
              offsetof(RCC_TypeDef, APB2ENR) == 0x44 && offsetof(RCC_TypeDef, DCKCFGR2) == 0x90);
static_assert(offsetof(USART_TypeDef, ISR) == 0x1C && offsetof(USART_TypeDef, TDR) == 0x28);
static_assert(offsetof(GPIO_TypeDef, AFR) == 0x20);
static_assert(offsetof(NVIC_Type, IP) == 0x300);
static_assert(offsetof(SCB_Type, SHPR) == 0x18 && offsetof(SCB_Type, SHCSR) == 0x24 &&
              offsetof(SCB_Type, CLIDR) == 0x78 && offsetof(SCB_Type, CPACR) == 0x88);
static_assert(offsetof(SCB_CacheOp_Type, DCISW) == 0x10 &&
              offsetof(SCB_CacheOp_Type, DCCISW) == 0x24);

#define RCC ((RCC_TypeDef*)RCC_BASE)
#define PWR ((PWR_TypeDef*)PWR_BASE)
#define FLASH ((FLASH_TypeDef*)FLASH_R_BASE)
#define GPIOA ((GPIO_TypeDef*)GPIOA_BASE)
#define GPIOB ((GPIO_TypeDef*)GPIOB_BASE)
#define GPIOC ((GPIO_TypeDef*)GPIOC_BASE)
#define GPIOD ((GPIO_TypeDef*)GPIOD_BASE)
#define GPIOE ((GPIO_TypeDef*)GPIOE_BASE)
#define GPIOF ((GPIO_TypeDef*)GPIOF_BASE)
#define GPIOG ((GPIO_TypeDef*)GPIOG_BASE)
#define GPIOH ((GPIO_TypeDef*)GPIOH_BASE)
#define GPIOI ((GPIO_TypeDef*)GPIOI_BASE)
#define GPIOJ ((GPIO_TypeDef*)GPIOJ_BASE)
#define GPIOK ((GPIO_TypeDef*)GPIOK_BASE)
#define USART1 ((USART_TypeDef*)USART1_BASE)
#define USART6 ((USART_TypeDef*)USART6_BASE)
#define UART7 ((USART_TypeDef*)UART7_BASE)
#define SysTick ((SysTick_Type*)SysTick_BASE)
#define NVIC ((NVIC_Type*)NVIC_BASE)
#define SCB ((SCB_Type*)SCB_BASE)
#define SCB_CACHEOP ((SCB_CacheOp_Type*)SCB_CACHEOP_BASE)
#define MPU ((MPU_Type*)MPU_BASE)

// ---- Interrupt numbers (negative: processor exceptions) ----
typedef enum {
    // Each value is the exception number minus 16, so the vector table index is IRQn + 16:
    // MemoryManagement is entry 4 and UART7 entry 98.
    MemoryManagement_IRQn = -12,
    BusFault_IRQn = -11,
    UsageFault_IRQn = -10,
    SVCall_IRQn = -5,
    DebugMonitor_IRQn = -4,
    PendSV_IRQn = -2,
    SysTick_IRQn = -1,
    USART1_IRQn = 37,
    USART6_IRQn = 71,
    UART7_IRQn = 82,
} IRQn_Type;

// ---- RCC ----
#define RCC_CR_HSION (1UL << 0)
#define RCC_CR_HSIRDY (1UL << 1)
#define RCC_CR_HSEON (1UL << 16)
#define RCC_CR_HSERDY (1UL << 17)
#define RCC_CR_HSEBYP (1UL << 18)
#define RCC_CR_CSSON (1UL << 19)
#define RCC_CR_PLLON (1UL << 24)
#define RCC_CR_PLLRDY (1UL << 25)

#define RCC_PLLCFGR_PLLM_Msk 0x3FUL
#define RCC_PLLCFGR_PLLN_Pos 6
#define RCC_PLLCFGR_PLLN_Msk (0x1FFUL << RCC_PLLCFGR_PLLN_Pos)
#define RCC_PLLCFGR_PLLP_Pos 16
// Holds a code, not the divider: 0, 1, 2 and 3 divide by 2, 4, 6 and 8.
#define RCC_PLLCFGR_PLLP_Msk (0x3UL << RCC_PLLCFGR_PLLP_Pos)
#define RCC_PLLCFGR_PLLSRC (1UL << 22)
#define RCC_PLLCFGR_PLLQ_Pos 24
#define RCC_PLLCFGR_PLLQ_Msk (0xFUL << RCC_PLLCFGR_PLLQ_Pos)

#define RCC_CFGR_SW_Msk 0x3UL
// SW requests a system clock and SWS reports the one in use. Wait for SWS to match before turning
// off the old source.
#define RCC_CFGR_SWS_Pos 2
#define RCC_CFGR_SWS_Msk (0x3UL << RCC_CFGR_SWS_Pos)
#define RCC_CFGR_HPRE_Pos 4
#define RCC_CFGR_HPRE_Msk (0xFUL << RCC_CFGR_HPRE_Pos)
#define RCC_CFGR_PPRE1_Pos 10
#define RCC_CFGR_PPRE1_Msk (0x7UL << RCC_CFGR_PPRE1_Pos)
#define RCC_CFGR_PPRE2_Pos 13
#define RCC_CFGR_PPRE2_Msk (0x7UL << RCC_CFGR_PPRE2_Pos)

// Port enables follow the order of the bases, one bit per 0x400 step: GPIOH is port 7, at
// GPIOA_BASE + 0x1C00 and bit 7. A port's registers don't respond until its bit is set.
#define RCC_AHB1ENR_GPIOAEN (1UL << 0)
#define RCC_AHB1ENR_GPIOBEN (1UL << 1)
#define RCC_AHB1ENR_GPIOCEN (1UL << 2)
#define RCC_AHB1ENR_GPIODEN (1UL << 3)
#define RCC_AHB1ENR_GPIOEEN (1UL << 4)
#define RCC_AHB1ENR_GPIOFEN (1UL << 5)
#define RCC_AHB1ENR_GPIOGEN (1UL << 6)
#define RCC_AHB1ENR_GPIOHEN (1UL << 7)
#define RCC_AHB1ENR_GPIOIEN (1UL << 8)
#define RCC_AHB1ENR_GPIOJEN (1UL << 9)
#define RCC_AHB1ENR_GPIOKEN (1UL << 10)
#define RCC_APB1ENR_PWREN (1UL << 28)
#define RCC_APB1ENR_UART7EN (1UL << 30)
#define RCC_APB2ENR_USART1EN (1UL << 4)
#define RCC_APB2ENR_USART6EN (1UL << 5)

#define RCC_DCKCFGR2_USART1SEL_Pos 0
#define RCC_DCKCFGR2_USART6SEL_Pos 10
#define RCC_DCKCFGR2_UART7SEL_Pos 12

// ---- PWR ----
#define PWR_CR1_VOS_Msk (0x3UL << 14)
// Over-drive comes on in two steps: set ODEN and wait for ODRDY, then set ODSWEN and wait for
// ODSWRDY.
#define PWR_CR1_ODEN (1UL << 16)
#define PWR_CR1_ODSWEN (1UL << 17)
#define PWR_CSR1_VOSRDY (1UL << 14)
#define PWR_CSR1_ODRDY (1UL << 16)
#define PWR_CSR1_ODSWRDY (1UL << 17)

// ---- FLASH ----
#define FLASH_ACR_LATENCY_Msk 0xFUL
#define FLASH_ACR_PRFTEN (1UL << 8)
#define FLASH_ACR_ARTEN (1UL << 9)
#define FLASH_ACR_ARTRST (1UL << 11)
#define FLASH_KEY1 0x45670123UL
#define FLASH_KEY2 0xCDEF89ABUL
#define FLASH_SR_EOP (1UL << 0)
#define FLASH_SR_OPERR (1UL << 1)
#define FLASH_SR_WRPERR (1UL << 4)
#define FLASH_SR_PGAERR (1UL << 5)
#define FLASH_SR_PGPERR (1UL << 6)
#define FLASH_SR_ERSERR (1UL << 7)
#define FLASH_SR_BSY (1UL << 16)
// Equals 0xF2. EOP is left out because it marks success; ram_take_errors adds it to the mask when
// clearing. The positions match the CHIP_FLASH_ error codes, so these bits can be returned
// unchanged.
#define FLASH_SR_ERRORS                                                                            \
    (FLASH_SR_OPERR | FLASH_SR_WRPERR | FLASH_SR_PGAERR | FLASH_SR_PGPERR | FLASH_SR_ERSERR)
#define FLASH_CR_PG (1UL << 0)
#define FLASH_CR_SER (1UL << 1)
#define FLASH_CR_MER (1UL << 2)
// Sector 5 becomes 5 << 3, or 0x28. Clear the whole field first, or an earlier sector's bits would
// mix into the number.
#define FLASH_CR_SNB_Pos 3
#define FLASH_CR_SNB_Msk (0xFUL << FLASH_CR_SNB_Pos)
#define FLASH_CR_PSIZE_Msk (0x3UL << 8)
#define FLASH_CR_PSIZE_X32 (0x2UL << 8)
#define FLASH_CR_STRT (1UL << 16)
#define FLASH_CR_EOPIE (1UL << 24)
#define FLASH_CR_ERRIE (1UL << 25)
// Software can set this bit but not clear it; the key pair written to KEYR does that.
#define FLASH_CR_LOCK (1UL << 31)

// ---- USART ----
#define USART_CR1_UE (1UL << 0)
#define USART_CR1_RE (1UL << 2)
#define USART_CR1_TE (1UL << 3)
#define USART_CR1_RXNEIE (1UL << 5)
#define USART_CR1_TCIE (1UL << 6)
#define USART_CR1_TXEIE (1UL << 7)
#define USART_CR1_PEIE (1UL << 8)
#define USART_CR1_PS (1UL << 9)
// Parity takes the top bit of the word, so eight data bits plus parity need the nine-bit length,
// M0 set and M1 clear.
#define USART_CR1_PCE (1UL << 10)
#define USART_CR1_M0 (1UL << 12)
#define USART_CR1_OVER8 (1UL << 15)
#define USART_CR1_M1 (1UL << 28)
#define USART_CR2_CLKEN (1UL << 11)
#define USART_CR2_STOP_Msk (0x3UL << 12)
#define USART_CR2_LINEN (1UL << 14)
#define USART_CR3_EIE (1UL << 0)
#define USART_CR3_IREN (1UL << 1)
#define USART_CR3_HDSEL (1UL << 3)
#define USART_CR3_SCEN (1UL << 5)
#define USART_CR3_RTSE (1UL << 8)
#define USART_CR3_CTSE (1UL << 9)
#define USART_CR3_ONEBIT (1UL << 11)
#define USART_ISR_PE (1UL << 0)
#define USART_ISR_FE (1UL << 1)
#define USART_ISR_NE (1UL << 2)
// While RXNEIE is set an overrun also raises the interrupt, so a handler that checks RXNE alone
// and never writes ORECF can be re-entered endlessly.
#define USART_ISR_ORE (1UL << 3)
#define USART_ISR_RXNE (1UL << 5)
// TXE means TDR can take another byte; TC means the last one has fully left the line. Wait for TC
// before disabling the transmitter.
#define USART_ISR_TC (1UL << 6)
#define USART_ISR_TXE (1UL << 7)
#define USART_ISR_TEACK (1UL << 21)
#define USART_ICR_PECF (1UL << 0)
#define USART_ICR_FECF (1UL << 1)
#define USART_ICR_NCF (1UL << 2)
#define USART_ICR_ORECF (1UL << 3)

// ---- System control ----
#define SCB_AIRCR_VECTKEY (0x05FAUL << 16)
#define SCB_AIRCR_PRIGROUP_Pos 8
#define SCB_AIRCR_PRIGROUP_Msk (0x7UL << SCB_AIRCR_PRIGROUP_Pos)
#define SCB_AIRCR_SYSRESETREQ (1UL << 2)
#define SCB_CCR_UNALIGN_TRP_Msk (1UL << 3)
#define SCB_CCR_DIV_0_TRP_Msk (1UL << 4)
#define SCB_CCR_DC_Msk (1UL << 16)
#define SCB_CCR_IC_Msk (1UL << 17)
#define SCB_CCR_BP_Msk (1UL << 18)
#define SCB_SHCSR_MEMFAULTENA_Msk (1UL << 16)
// Full access to both floating-point coprocessor fields, bits 20 to 23. Set it, then issue
// barriers, before the first floating-point instruction, which would otherwise fault.
#define SCB_CPACR_CP10_CP11_FULL (0xFUL << 20)

#define SysTick_CTRL_ENABLE_Msk (1UL << 0)
#define SysTick_CTRL_TICKINT_Msk (1UL << 1)
#define SysTick_CTRL_CLKSOURCE_Msk (1UL << 2)
// The counter is 24 bits wide and a period lasts LOAD + 1 cycles: 1000 cycles need 999.
#define SysTick_LOAD_RELOAD_Msk 0xFFFFFFUL

#define MPU_CTRL_ENABLE_Msk (1UL << 0)

// ---- Barriers ----
inline void __DSB() {
    // Waits until earlier memory accesses finish; the memory clobber also stops the compiler
    // moving accesses across it. The ITCM routines spell the instruction out, since an inline
    // function may still be emitted as a call into flash.
    asm volatile("dsb 0xF" ::: "memory");
}
inline void __ISB() {
    // Refetches the instructions that follow, so they run under a changed VTOR or cache setting.
    asm volatile("isb 0xF" ::: "memory");
}
inline void __DMB() {
    // Orders memory accesses against each other without waiting for them to complete, so it can't
    // replace __DSB before a step that relies on completion.
    asm volatile("dmb 0xF" ::: "memory");
}
