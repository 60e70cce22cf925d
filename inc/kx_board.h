// The board around the chip (STM32F746 discovery): the crystal and where each serial port's
// pins are wired. The chip layer takes the crystal frequency from here, the serial driver the
// pins. Macros, so that this header needs nothing of the chip layer; they expand at their use.
#pragma once

// The external crystal (HSE).
#define BOARD_HSE_VALUE 25000000UL

// COM1: USART1, the ST-LINK's virtual COM port.
#define COM1_TX_PORT GPIOA
#define COM1_TX_PIN GPIO_PIN_9
#define COM1_RX_PORT GPIOB
#define COM1_RX_PIN GPIO_PIN_7
// COM6: USART6.
#define COM6_TX_PORT GPIOC
#define COM6_TX_PIN GPIO_PIN_6
#define COM6_RX_PORT GPIOC
#define COM6_RX_PIN GPIO_PIN_7
// COM7: UART7.
#define COM7_TX_PORT GPIOF
#define COM7_TX_PIN GPIO_PIN_7
#define COM7_RX_PORT GPIOF
#define COM7_RX_PIN GPIO_PIN_6
