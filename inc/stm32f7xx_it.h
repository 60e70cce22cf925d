// The millisecond tick interrupt.
#pragma once

extern "C" {
void SysTick_Handler(void);
}
