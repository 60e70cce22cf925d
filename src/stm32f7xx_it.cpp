// The millisecond tick: the only writer of the chip layer's tick count.
#include "stm32f7xx_it.h"

#include "kx_chip.h"

extern "C" CHIP_HANDLER(SysTick_Handler) void SysTick_Handler(void) {
    HAL_IncTick();
    HAL_SYSTICK_IRQHandler();
}
