// Program host: owns the stored BASIC program and the RAM buffer it runs from.
#pragma once

#include <cstdint>

#include "kx_types.h"
#include "tokenizer.h"

#define USE_UART_AT_PRINT 1
#if USE_UART_AT_PRINT
#include "stm32_kx_uart.h"
#endif

// The program text and its NUL. A bench build with the console language holds its size.
#if defined(MIREL_PROFILE_CONSOLE)
constexpr uint32_t BASIC_RAM_SIZE = MIREL_CONSOLE_PROGRAM_MAX + 1;
#else
constexpr uint32_t BASIC_RAM_SIZE = MAX_PROGRAM_LEN + 1;
#endif

extern "C" {
extern char basic_ram[BASIC_RAM_SIZE];
ErrorStatus KX_Mirel_Init(void);
ErrorStatus KX_Mirel_Run(void);
}
