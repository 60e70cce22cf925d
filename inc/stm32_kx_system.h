// System bring-up: MPU region, caches and branch prediction, the 1 ms tick, the 200 MHz clock
// tree, GPIO port clocks, and the processor's fault and system exception handlers.
#pragma once

#include "kx_chip.h"

extern "C" {
void KX_System_Init(void);
void KX_System_ClockEnable(GPIO_TypeDef* LED_PORT);

void NMI_Handler(void);
void HardFault_Handler(void);
void MemManage_Handler(void);
void BusFault_Handler(void);
void UsageFault_Handler(void);
void SVC_Handler(void);
void DebugMon_Handler(void);
void PendSV_Handler(void);
}
