// The board around the chip (STM32F746 discovery): the one description of what is wired where.
// The serial driver builds its port table and receive handler from the rows here; the chip layer
// gets the crystal through the build (chip/CMakeLists.txt). Macros in chip layer names, so that
// this header needs nothing of the chip layer: they expand where the driver uses them.
#pragma once

// ---- Clock ----
// The external crystal (HSE).
#define BOARD_HSE_VALUE 25000000UL

// ---- Serial ports ----
// One row per USART the board brings out, fields in this order:
//   instance base, TX port, TX pin, RX port, RX pin, alternate function, clock enable (a
//   function-like macro of the chip layer), IRQ number, IRQ handler (the vector table's name).
// Read a field with BOARD_UART_FIELD(NAME, row), e.g. BOARD_UART_FIELD(IRQ, BOARD_COM1).
#define BOARD_USART1_ST_LINK                                                                       \
    USART1_BASE, GPIOA, GPIO_PIN_9, GPIOB, GPIO_PIN_7, GPIO_AF7_USART1,                            \
        __HAL_RCC_USART1_CLK_ENABLE, USART1_IRQn, USART1_IRQHandler
#define BOARD_USART6_ARDUINO_D1_D0                                                                 \
    USART6_BASE, GPIOC, GPIO_PIN_6, GPIOC, GPIO_PIN_7, GPIO_AF8_USART6,                            \
        __HAL_RCC_USART6_CLK_ENABLE, USART6_IRQn, USART6_IRQHandler
#define BOARD_UART7_ARDUINO_A4_A5                                                                  \
    UART7_BASE, GPIOF, GPIO_PIN_7, GPIOF, GPIO_PIN_6, GPIO_AF8_UART7, __HAL_RCC_UART7_CLK_ENABLE,  \
        UART7_IRQn, UART7_IRQHandler

// Which row each of the driver's ports is. COM1 is the console: the ST-LINK's virtual COM port.
#define BOARD_COM1 BOARD_USART1_ST_LINK
#define BOARD_COM6 BOARD_USART6_ARDUINO_D1_D0
#define BOARD_COM7 BOARD_UART7_ARDUINO_A4_A5

#define BOARD_UART_FIELD(name, ...) BOARD_UART_FIELD_(BOARD_UART_##name, __VA_ARGS__)
#define BOARD_UART_FIELD_(field, ...) field(__VA_ARGS__)
#define BOARD_UART_INSTANCE(i, tp, tn, rp, rn, af, clk, irq, h) i
#define BOARD_UART_TX_PORT(i, tp, tn, rp, rn, af, clk, irq, h) tp
#define BOARD_UART_TX_PIN(i, tp, tn, rp, rn, af, clk, irq, h) tn
#define BOARD_UART_RX_PORT(i, tp, tn, rp, rn, af, clk, irq, h) rp
#define BOARD_UART_RX_PIN(i, tp, tn, rp, rn, af, clk, irq, h) rn
#define BOARD_UART_AF(i, tp, tn, rp, rn, af, clk, irq, h) af
#define BOARD_UART_CLOCK_ENABLE(i, tp, tn, rp, rn, af, clk, irq, h) clk
#define BOARD_UART_IRQ(i, tp, tn, rp, rn, af, clk, irq, h) irq
#define BOARD_UART_HANDLER(i, tp, tn, rp, rn, af, clk, irq, h) h

// ---- Pins ----
// The pins a program names (SETPIN, PIN): the user LED, the user button, the Arduino header, and
// COM1's and the debugger's pins, which no program may take. One row each:
//   X(name, port letter, pin number, use)
// with use BOARD_PIN_IO (input or output), BOARD_PIN_IN (input only: the button, which the board
// drives) or BOARD_PIN_RESERVED (neither). The port letter pastes onto the chip layer's GPIO
// names where the board side expands a row; the PC uses names and uses only.
#define BOARD_PIN_IO 0
#define BOARD_PIN_IN 1
#define BOARD_PIN_RESERVED 2
#define BOARD_PINS(X)                                                                              \
    X("LED", I, 1, BOARD_PIN_IO)       /* LD1, on while high; also D13 */                          \
    X("BUTTON", I, 11, BOARD_PIN_IN)   /* USER, high while pressed (external pull-down) */         \
    X("D0", C, 7, BOARD_PIN_IO)                                                                    \
    X("D1", C, 6, BOARD_PIN_IO)                                                                    \
    X("D2", G, 6, BOARD_PIN_IO)                                                                    \
    X("D3", B, 4, BOARD_PIN_IO)                                                                    \
    X("D4", G, 7, BOARD_PIN_IO)                                                                    \
    X("D5", I, 0, BOARD_PIN_IO)                                                                    \
    X("D6", H, 6, BOARD_PIN_IO)                                                                    \
    X("D7", I, 3, BOARD_PIN_IO)                                                                    \
    X("D8", I, 2, BOARD_PIN_IO)                                                                    \
    X("D9", A, 15, BOARD_PIN_IO)                                                                   \
    X("D10", A, 8, BOARD_PIN_IO)                                                                   \
    X("D11", B, 15, BOARD_PIN_IO)                                                                  \
    X("D12", B, 14, BOARD_PIN_IO)                                                                  \
    X("D13", I, 1, BOARD_PIN_IO)                                                                   \
    X("D14", B, 9, BOARD_PIN_IO)                                                                   \
    X("D15", B, 8, BOARD_PIN_IO)                                                                   \
    X("A0", A, 0, BOARD_PIN_IO)                                                                    \
    X("A1", F, 10, BOARD_PIN_IO)                                                                   \
    X("A2", F, 9, BOARD_PIN_IO)                                                                    \
    X("A3", F, 8, BOARD_PIN_IO)                                                                    \
    X("A4", F, 7, BOARD_PIN_IO)                                                                    \
    X("A5", F, 6, BOARD_PIN_IO)                                                                    \
    X("PA9", A, 9, BOARD_PIN_RESERVED)   /* COM1 TX */                                             \
    X("PB7", B, 7, BOARD_PIN_RESERVED)   /* COM1 RX */                                             \
    X("PA13", A, 13, BOARD_PIN_RESERVED) /* SWDIO */                                               \
    X("PA14", A, 14, BOARD_PIN_RESERVED) /* SWCLK */
