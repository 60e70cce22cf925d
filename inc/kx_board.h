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
//   kind (USART or UART) and number, TX port letter and pin, RX port letter and pin, alternate
//   function number.
// The chip layer's names (USART1_BASE, GPIOA, GPIO_PIN_9, GPIO_AF7_USART1, the clock-enable
// macro, the IRQ number and handler) are pasted from these, so a row holds no name twice. Read a
// field with BOARD_UART_FIELD(NAME, row), e.g. BOARD_UART_FIELD(IRQ, BOARD_COM1); the PC and the
// simulator read the plain fields (NAME_TEXT, TX_PORT_LETTER, ...), which need no chip layer.
#define BOARD_USART1_ST_LINK USART, 1, A, 9, B, 7, 7
#define BOARD_USART6_ARDUINO_D1_D0 USART, 6, C, 6, C, 7, 8
#define BOARD_UART7_ARDUINO_A4_A5 UART, 7, F, 7, F, 6, 8

// Which row each of the driver's ports is. COM1 is the console: the ST-LINK's virtual COM port.
// Its two pins are reserved by this line alone (BOARD_PIN_IS_COM1 below).
#define BOARD_COM1 BOARD_USART1_ST_LINK
#define BOARD_COM6 BOARD_USART6_ARDUINO_D1_D0
#define BOARD_COM7 BOARD_UART7_ARDUINO_A4_A5

#define BOARD_UART_FIELD(name, ...) BOARD_UART_FIELD_(BOARD_UART_##name, __VA_ARGS__)
#define BOARD_UART_FIELD_(field, ...) field(__VA_ARGS__)
#define BOARD_UART_INSTANCE(k, n, tp, tn, rp, rn, af) k##n##_BASE
#define BOARD_UART_TX_PORT(k, n, tp, tn, rp, rn, af) GPIO##tp
#define BOARD_UART_TX_PIN(k, n, tp, tn, rp, rn, af) GPIO_PIN_##tn
#define BOARD_UART_RX_PORT(k, n, tp, tn, rp, rn, af) GPIO##rp
#define BOARD_UART_RX_PIN(k, n, tp, tn, rp, rn, af) GPIO_PIN_##rn
#define BOARD_UART_AF(k, n, tp, tn, rp, rn, af) GPIO_AF##af##_##k##n
#define BOARD_UART_CLOCK_ENABLE(k, n, tp, tn, rp, rn, af) __HAL_RCC_##k##n##_CLK_ENABLE
#define BOARD_UART_IRQ(k, n, tp, tn, rp, rn, af) k##n##_IRQn
#define BOARD_UART_HANDLER(k, n, tp, tn, rp, rn, af) k##n##_IRQHandler
// The plain fields.
#define BOARD_UART_NAME_TEXT(k, n, tp, tn, rp, rn, af) #k #n
#define BOARD_UART_TX_PORT_LETTER(k, n, tp, tn, rp, rn, af) (#tp[0])
#define BOARD_UART_TX_PIN_NUMBER(k, n, tp, tn, rp, rn, af) tn
#define BOARD_UART_RX_PORT_LETTER(k, n, tp, tn, rp, rn, af) (#rp[0])
#define BOARD_UART_RX_PIN_NUMBER(k, n, tp, tn, rp, rn, af) rn
#define BOARD_UART_AF_NUMBER(k, n, tp, tn, rp, rn, af) af

// ---- Pins ----
// The pins a program names (SETPIN, PIN, PWM): the user LED, the user button, the Arduino
// header, and the debugger's pins and COM1's usual pins. One row each:
//   X(name, port letter, pin number, use, analog channel, timer, timer channel, timer AF)
// - use: BOARD_PIN_IO (input or output), BOARD_PIN_IN (input only: the button, which the board
//   drives) or BOARD_PIN_RESERVED (never: the debugger's SWD pins). A pin that COM1's row names
//   is reserved whatever its row says, so moving COM1 is the one line BOARD_COM1 above.
// - analog channel: the ADC3 input the pin reaches (ADC3_INn), or BOARD_NO_ADC.
// - timer, timer channel, timer AF: the PWM output the pin carries, TIMn channel c in alternate
//   function af, or 0, 0, 0. Pins on one timer share its frequency.
// - The EXTI line of a pin is its pin number (SYSCFG routes one port to each line), so it needs
//   no column; two pins with one number cannot both raise interrupts.
// The port letter pastes onto the chip layer's GPIO names where the board side expands a row; the
// PC and the simulator stringize it. The checks of the table are in board_pins.h, where every side
// reads it.
#define BOARD_PIN_IO 0
#define BOARD_PIN_IN 1
#define BOARD_PIN_RESERVED 2
#define BOARD_NO_ADC (-1)
#define BOARD_PINS(X)                                                                              \
    X("LED", I, 1, BOARD_PIN_IO, BOARD_NO_ADC, 0, 0, 0)     /* LD1, on while high; also D13 */     \
    X("BUTTON", I, 11, BOARD_PIN_IN, BOARD_NO_ADC, 0, 0, 0) /* USER, high while pressed */         \
    X("D0", C, 7, BOARD_PIN_IO, BOARD_NO_ADC, 0, 0, 0)                                             \
    X("D1", C, 6, BOARD_PIN_IO, BOARD_NO_ADC, 0, 0, 0)                                             \
    X("D2", G, 6, BOARD_PIN_IO, BOARD_NO_ADC, 0, 0, 0)                                             \
    X("D3", B, 4, BOARD_PIN_IO, BOARD_NO_ADC, 3, 1, 2)                                             \
    X("D4", G, 7, BOARD_PIN_IO, BOARD_NO_ADC, 0, 0, 0)                                             \
    X("D5", I, 0, BOARD_PIN_IO, BOARD_NO_ADC, 5, 4, 2)                                             \
    X("D6", H, 6, BOARD_PIN_IO, BOARD_NO_ADC, 12, 1, 9)                                            \
    X("D7", I, 3, BOARD_PIN_IO, BOARD_NO_ADC, 0, 0, 0)                                             \
    X("D8", I, 2, BOARD_PIN_IO, BOARD_NO_ADC, 0, 0, 0)                                             \
    X("D9", A, 15, BOARD_PIN_IO, BOARD_NO_ADC, 2, 1, 1)                                            \
    X("D10", A, 8, BOARD_PIN_IO, BOARD_NO_ADC, 1, 1, 1)                                            \
    X("D11", B, 15, BOARD_PIN_IO, BOARD_NO_ADC, 12, 2, 9)                                          \
    X("D12", B, 14, BOARD_PIN_IO, BOARD_NO_ADC, 0, 0, 0)                                           \
    X("D13", I, 1, BOARD_PIN_IO, BOARD_NO_ADC, 0, 0, 0)                                            \
    X("D14", B, 9, BOARD_PIN_IO, BOARD_NO_ADC, 0, 0, 0)                                            \
    X("D15", B, 8, BOARD_PIN_IO, BOARD_NO_ADC, 0, 0, 0)                                            \
    X("A0", A, 0, BOARD_PIN_IO, 0, 0, 0, 0)                                                        \
    X("A1", F, 10, BOARD_PIN_IO, 8, 0, 0, 0)                                                       \
    X("A2", F, 9, BOARD_PIN_IO, 7, 0, 0, 0)                                                        \
    X("A3", F, 8, BOARD_PIN_IO, 6, 0, 0, 0)                                                        \
    X("A4", F, 7, BOARD_PIN_IO, 5, 0, 0, 0)                                                        \
    X("A5", F, 6, BOARD_PIN_IO, 4, 0, 0, 0)                                                        \
    X("PA9", A, 9, BOARD_PIN_IO, BOARD_NO_ADC, 0, 0, 0)         /* COM1 TX today */                \
    X("PB7", B, 7, BOARD_PIN_IO, BOARD_NO_ADC, 0, 0, 0)         /* COM1 RX today */                \
    X("PA13", A, 13, BOARD_PIN_RESERVED, BOARD_NO_ADC, 0, 0, 0) /* SWDIO */                        \
    X("PA14", A, 14, BOARD_PIN_RESERVED, BOARD_NO_ADC, 0, 0, 0) /* SWCLK */

// A pin (port letter as a char, pin number) is one of COM1's two.
#define BOARD_PIN_IS_COM1(port, pin)                                                               \
    (((port) == BOARD_UART_FIELD(TX_PORT_LETTER, BOARD_COM1) &&                                    \
      (pin) == BOARD_UART_FIELD(TX_PIN_NUMBER, BOARD_COM1)) ||                                     \
     ((port) == BOARD_UART_FIELD(RX_PORT_LETTER, BOARD_COM1) &&                                    \
      (pin) == BOARD_UART_FIELD(RX_PIN_NUMBER, BOARD_COM1)))
