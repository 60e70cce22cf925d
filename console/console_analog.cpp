// The board side of the console profile's analog inputs, PWM and pin interrupts
// (mirel_port_io.h): ADC3 single conversions, the header's timers in PWM mode 1, EXTI lines
// routed by SYSCFG. Which pin has which channel comes from the pin table (board_pins.h).
#include "board_pins.h"
#include "console_pins.h"
#include "kx_chip.h"
#include "mirel_port_io.h"

namespace {

// ---- timers ----

struct chip_timer {
    uint8_t number;
    uint32_t base;
    bool apb2;
    uint8_t enable_bit; // in RCC APB1ENR or APB2ENR
};
// The timers with outputs that BOARD_PINS may name (the check below says when one is missing).
constexpr chip_timer timers[] = {
    {1, 0x40010000UL, true, 0},   {2, 0x40000000UL, false, 0}, {3, 0x40000400UL, false, 1},
    {4, 0x40000800UL, false, 2},  {5, 0x40000C00UL, false, 3}, {8, 0x40010400UL, true, 1},
    {12, 0x40001800UL, false, 6},
};

constexpr bool table_timers_known() {
    for (const board_pin_row& r : board_pin_rows) {
        if (r.timer == 0) continue;
        bool found = false;
        for (const chip_timer& t : timers)
            found = found || t.number == r.timer;
        if (!found) return false;
    }
    return true;
}
static_assert(table_timers_known(), "BOARD_PINS names a timer this driver does not know");

const chip_timer* timer_of(int number) {
    for (const chip_timer& t : timers)
        if (t.number == number) return &t;
    return nullptr;
}

TIM_TypeDef* regs_of(const chip_timer& t) {
    return reinterpret_cast<TIM_TypeDef*>(t.base);
}

// The channels each timer drives now, one bit per channel, by position in timers[].
uint8_t running[sizeof timers / sizeof timers[0]];

int index_of(const chip_timer& t) {
    return static_cast<int>(&t - timers);
}

// APB prescaler code 0..7 of CFGR PPREx: /1 below 4, then /2, /4, /8, /16.
uint32_t apb_divider(uint32_t code) {
    return code < 4U ? 1U : 1U << (code - 3U);
}

// OCxM codes: frozen, force inactive, force active, PWM mode 1.
constexpr uint32_t OCM_FROZEN = 0U, OCM_LOW = 4U, OCM_HIGH = 5U, OCM_PWM1 = 6U;
constexpr uint32_t OC_PRELOAD = 1U << 3;

void set_channel_mode(TIM_TypeDef* tim, uint32_t channel, uint32_t mode) {
    volatile uint32_t& ccmr = channel <= 2U ? tim->CCMR1 : tim->CCMR2;
    const uint32_t shift = ((channel - 1U) & 1U) * 8U;
    // OCxM [6:4] and its fourth bit [16], OCxPE [3], CCxS [1:0] = 00 (output).
    console_set_field(ccmr, shift, 0x7FU, ((mode & 7U) << 4) | OC_PRELOAD);
    console_set_field(ccmr, 16U + shift, 1U, 0U);
}

// ---- ADC3 ----

bool adc_on;
// 480 ADC cycles of sampling: 19.7 us a conversion at 25 MHz, time for a potentiometer's
// source resistance to charge the sampling capacitor.
constexpr uint32_t SAMPLING_CODE = 7U;

void delay_cycles(uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        __asm volatile("nop");
}

void adc_start() {
    if (adc_on) return;
    chip_set_and_read_back(RCC->APB2ENR, RCC_APB2ENR_ADC3EN);
    // PCLK2 (100 MHz after bring-up) / 4: 25 MHz, inside the 36 MHz the converter allows.
    console_set_field(ADC_COMMON->CCR, ADC_CCR_ADCPRE_Pos, 3U, 1U);
    ADC3->CR1 = 0U; // 12 bits, one channel
    ADC3->CR2 = ADC_CR2_ADON;
    delay_cycles(1000U); // tSTAB, 3 us at most
    adc_on = true;
}

// ---- EXTI ----

volatile uint32_t edge_counts[16];
// A line was set up since the last reset: only then does the reset touch EXTI.
bool exti_used;

// The NVIC line of EXTI line n.
int exti_irq(int line) {
    if (line <= 4) return 6 + line;
    return line <= 9 ? 23 : 40;
}

// Counts the lines of `lines` that are pending and clears them; PR read back and a DSB before
// the return, so the interrupt is not taken twice.
__attribute__((always_inline)) inline void serve(uint32_t lines) {
    const uint32_t pr = EXTI->PR & lines;
    EXTI->PR = pr;
    for (uint32_t n = 0; n < 16U; ++n)
        if ((pr & (1UL << n)) != 0) edge_counts[n] = edge_counts[n] + 1U;
    (void)EXTI->PR;
    __DSB();
}

} // namespace

extern "C" {

// One handler for the seven EXTI vectors: it serves whatever lines are pending and unmasked,
// which are only ever those of the vector taken or of one about to be.
CHIP_HANDLER(console_exti_irq) void console_exti_irq(void) {
    serve(EXTI->IMR & 0xFFFFUL);
}
void EXTI0_IRQHandler(void) __attribute__((alias("console_exti_irq"), nothrow));
void EXTI1_IRQHandler(void) __attribute__((alias("console_exti_irq"), nothrow));
void EXTI2_IRQHandler(void) __attribute__((alias("console_exti_irq"), nothrow));
void EXTI3_IRQHandler(void) __attribute__((alias("console_exti_irq"), nothrow));
void EXTI4_IRQHandler(void) __attribute__((alias("console_exti_irq"), nothrow));
void EXTI9_5_IRQHandler(void) __attribute__((alias("console_exti_irq"), nothrow));
void EXTI15_10_IRQHandler(void) __attribute__((alias("console_exti_irq"), nothrow));

void mirel_port_pin_analog(int pin) {
    if (pin < 0 || pin >= board_pin_count || board_pin_rows[pin].adc == BOARD_NO_ADC) return;
    adc_start();
    const uint32_t ch = static_cast<uint32_t>(board_pin_rows[pin].adc);
    if (ch <= 9U)
        console_set_field(ADC3->SMPR2, 3U * ch, 7U, SAMPLING_CODE);
    else
        console_set_field(ADC3->SMPR1, 3U * (ch - 10U), 7U, SAMPLING_CODE);
    GPIO_TypeDef* g = console_pin_open(pin);
    const uint32_t n = board_pin_rows[pin].pin;
    console_set_field(g->PUPDR, 2U * n, 3U, 0U);
    console_set_field(g->MODER, 2U * n, 3U, 3U);
}

int mirel_port_adc_read(int pin) {
    if (pin < 0 || pin >= board_pin_count || board_pin_rows[pin].adc == BOARD_NO_ADC) return 0;
    adc_start();
    ADC3->SQR1 = 0U; // one conversion
    ADC3->SQR3 = static_cast<uint32_t>(board_pin_rows[pin].adc);
    ADC3->CR2 = ADC3->CR2 | ADC_CR2_SWSTART;
    // 492 ADC cycles are 20 us; a converter that never ends (no clock) gives 0, not a hang.
    for (uint32_t spins = 0; (ADC3->SR & ADC_SR_EOC) == 0U; ++spins)
        if (spins > 200000U) return 0;
    return static_cast<int>(ADC3->DR & 0xFFFU);
}

uint32_t mirel_port_timer_hz(int timer) {
    const chip_timer* t = timer_of(timer);
    if (t == nullptr) return 0;
    const uint32_t cfgr = RCC->CFGR;
    const uint32_t code = t->apb2 ? (cfgr & RCC_CFGR_PPRE2_Msk) >> RCC_CFGR_PPRE2_Pos
                                  : (cfgr & RCC_CFGR_PPRE1_Msk) >> RCC_CFGR_PPRE1_Pos;
    const uint32_t div = apb_divider(code);
    // SystemCoreClock is HCLK (AHB /1); a timer on a divided APB counts at twice its clock.
    const uint32_t pclk = SystemCoreClock / div;
    return div == 1U ? pclk : 2U * pclk;
}

void mirel_port_pwm_start(int pin, uint32_t psc, uint32_t arr, uint32_t ccr) {
    if (pin < 0 || pin >= board_pin_count) return;
    const board_pin_row& r = board_pin_rows[pin];
    const chip_timer* t = timer_of(r.timer);
    if (t == nullptr) return;
    chip_set_and_read_back(t->apb2 ? RCC->APB2ENR : RCC->APB1ENR, 1UL << t->enable_bit);
    TIM_TypeDef* tim = regs_of(*t);
    const uint32_t ch = r.channel;
    uint8_t& on = running[index_of(*t)];
    set_channel_mode(tim, ch, ccr == 0U ? OCM_LOW : ccr > arr ? OCM_HIGH : OCM_PWM1);
    tim->CCR[ch - 1U] = ccr;
    if (on == 0U || tim->PSC != psc || tim->ARR != arr) {
        // A new period starts at once rather than after the old one (up to a second) ends.
        tim->CR1 = TIM_CR1_ARPE;
        tim->PSC = psc;
        tim->ARR = arr;
        tim->EGR = TIM_EGR_UG;
        tim->SR = 0U;
    }
    tim->CCER = tim->CCER | (1UL << (4U * (ch - 1U)));
    if (t->number == 1 || t->number == 8) tim->BDTR = tim->BDTR | TIM_BDTR_MOE;
    tim->CR1 = TIM_CR1_ARPE | TIM_CR1_CEN;
    on = static_cast<uint8_t>(on | (1U << ch));
    // The pin last: the channel drives it from its first count.
    GPIO_TypeDef* g = console_pin_open(pin);
    const uint32_t n = r.pin;
    console_set_field(g->AFR[n >> 3], 4U * (n & 7U), 15U, r.af);
    console_set_field(g->OTYPER, n, 1U, 0U);
    console_set_field(g->OSPEEDR, 2U * n, 3U, 2U);
    console_set_field(g->PUPDR, 2U * n, 3U, 0U);
    console_set_field(g->MODER, 2U * n, 3U, 2U);
}

void mirel_port_pwm_stop(int pin) {
    if (pin < 0 || pin >= board_pin_count) return;
    const board_pin_row& r = board_pin_rows[pin];
    const chip_timer* t = timer_of(r.timer);
    if (t == nullptr) return;
    uint8_t& on = running[index_of(*t)];
    if ((on & (1U << r.channel)) == 0U) return;
    GPIO_TypeDef* g = console_pin_open(pin);
    console_set_field(g->MODER, 2U * r.pin, 3U, 0U); // an input again
    TIM_TypeDef* tim = regs_of(*t);
    tim->CCER = tim->CCER & ~(1UL << (4U * (r.channel - 1U)));
    set_channel_mode(tim, r.channel, OCM_FROZEN);
    on = static_cast<uint8_t>(on & ~(1U << r.channel));
    if (on == 0U) tim->CR1 = 0U;
}

void mirel_port_pin_edges(int pin, int edges) {
    if (pin < 0 || pin >= board_pin_count) return;
    const board_pin_row& r = board_pin_rows[pin];
    const uint32_t line = r.pin, bit = 1UL << line;
    if (edges == MIREL_EDGE_NONE && !exti_used) return;
    exti_used = true;
    EXTI->IMR = EXTI->IMR & ~bit;
    EXTI->RTSR = (EXTI->RTSR & ~bit) | ((edges & MIREL_EDGE_RISING) != 0 ? bit : 0U);
    EXTI->FTSR = (EXTI->FTSR & ~bit) | ((edges & MIREL_EDGE_FALLING) != 0 ? bit : 0U);
    if (edges == MIREL_EDGE_NONE) return;
    chip_set_and_read_back(RCC->APB2ENR, RCC_APB2ENR_SYSCFGEN);
    console_pin_open(pin);
    console_set_field(SYSCFG->EXTICR[line >> 2], 4U * (line & 3U), 15U,
                      static_cast<uint32_t>(r.port - 'A'));
    EXTI->PR = bit;
    EXTI->IMR = EXTI->IMR | bit;
    const IRQn_Type irq = static_cast<IRQn_Type>(exti_irq(static_cast<int>(line)));
    // Below COM1's receive interrupt, above the tick: an edge is counted within a microsecond.
    HAL_NVIC_SetPriority(irq, 1, 0);
    HAL_NVIC_EnableIRQ(irq);
}

uint32_t mirel_port_edge_count(int line) {
    return line >= 0 && line < 16 ? edge_counts[line] : 0U;
}
}

void console_analog_reset() {
    // The lines masked first, so that no edge of a pin being put back is counted.
    if (exti_used) {
        EXTI->IMR = EXTI->IMR & ~0xFFFFUL;
        EXTI->RTSR = EXTI->RTSR & ~0xFFFFUL;
        EXTI->FTSR = EXTI->FTSR & ~0xFFFFUL;
        EXTI->PR = 0xFFFFUL;
        exti_used = false;
    }
    for (const chip_timer& t : timers) {
        uint8_t& on = running[index_of(t)];
        if (on == 0U) continue;
        TIM_TypeDef* tim = regs_of(t);
        tim->CR1 = 0U;
        tim->CCER = 0U;
        on = 0U;
    }
}
