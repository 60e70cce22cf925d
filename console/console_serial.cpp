// COM1 for the console image, in place of the specified image's serial driver: the same port
// and line settings, but its receive interrupt feeds the console's ring (console_rx.h) and its
// sends share the transmitter with the XOFF that interrupt may send. Only COM1 is opened.
#include "console_rx.h"
#include "kx_chip.h"
#include "stm32_kx_system.h"
#include "stm32_kx_uart.h"

namespace {

// COM1's row of the board header: which USART, pins and handler.
#define COM1_FIELD(name) BOARD_UART_FIELD(name, BOARD_COM1)
USART_TypeDef* const COM1_USART = reinterpret_cast<USART_TypeDef*>(COM1_FIELD(INSTANCE));

UART_HandleTypeDef com1;

// A flow byte the interrupt could not send at once (the transmitter was busy).
volatile uint8_t flow_pending;

// The latest byte sent other than XON and XOFF, for the prompt's column; a line end at reset.
uint8_t last_sent = '\n';

inline void irq_off() {
    asm volatile("cpsid i" ::: "memory");
}
inline void irq_on() {
    asm volatile("cpsie i" ::: "memory");
}

// One byte, after any flow byte still pending. TXE is tested and TDR written with interrupts off,
// so the interrupt never writes TDR between the two. False after a Ctrl-C during a run (the
// send is dropped) or when the transmitter stays busy for UART_TX_TIMEOUT. While the reader
// holds the console with XOFF it waits, and the time-out starts again after its XON.
bool send_byte(uint8_t b) {
    uint32_t start = HAL_GetTick();
    for (;;) {
        if (console_break_seen()) return false;
        if (console_tx_held != 0) {
            start = HAL_GetTick();
            continue;
        }
        irq_off();
        if ((COM1_USART->ISR & USART_ISR_TXE) != 0) {
            const uint8_t flow = flow_pending;
            flow_pending = 0;
            COM1_USART->TDR = flow != 0 ? flow : b;
            irq_on();
            if (flow == 0) {
                if (b != CONSOLE_XON && b != CONSOLE_XOFF) last_sent = b;
                return true;
            }
            continue;
        }
        irq_on();
        if (HAL_GetTick() - start > UART_TX_TIMEOUT) return false;
    }
}

// The end of a send: the last byte is out on the line when it returns, as the driver's sends.
void wait_sent() {
    const uint32_t start = HAL_GetTick();
    while ((COM1_USART->ISR & USART_ISR_TC) == 0) {
        if (console_break_seen() || HAL_GetTick() - start > UART_TX_TIMEOUT) return;
    }
}

} // namespace

bool console_tx_line_start(void) {
    return last_sent == '\n' || last_sent == '\r';
}

extern "C" {

// Pins, line settings, then the receive interrupt, as the driver opens a port; the ring is
// emptied before the interrupt is on.
void KX_Uart_Init(void) {
    console_rx_reset();
    KX_System_ClockEnable(COM1_FIELD(TX_PORT));
    KX_System_ClockEnable(COM1_FIELD(RX_PORT));
    COM1_FIELD(CLOCK_ENABLE)();
    GPIO_InitTypeDef pin = {};
    pin.Pin = COM1_FIELD(TX_PIN);
    pin.Mode = GPIO_MODE_AF_PP;
    pin.Speed = GPIO_SPEED_FAST;
    pin.Pull = GPIO_PULLUP;
    pin.Alternate = COM1_FIELD(AF);
    HAL_GPIO_Init(COM1_FIELD(TX_PORT), &pin);
    pin.Pin = COM1_FIELD(RX_PIN);
    HAL_GPIO_Init(COM1_FIELD(RX_PORT), &pin);

    com1.Instance = COM1_USART;
    com1.Init.BaudRate = COM1_BAUD;
    com1.Init.WordLength = UART_WORDLENGTH_8B;
    com1.Init.StopBits = UART_STOPBITS_1;
    com1.Init.Parity = UART_PARITY_NONE;
    com1.Init.HwFlowCtl = UART_HWCONTROL_NONE;
    com1.Init.Mode = UART_MODE_TX_RX;
    com1.Init.OverSampling = UART_OVERSAMPLING_8;
    com1.Init.OneBitSampling = UART_ONE_BIT_SAMPLE_DISABLE;
    com1.AdvancedInit.AdvFeatureInit = UART_ADVFEATURE_NO_INIT;
    (void)HAL_UART_Init(&com1);

    __HAL_UART_ENABLE_IT(&com1, UART_IT_RXNE);
    HAL_NVIC_SetPriority(COM1_FIELD(IRQ), 0, 0);
    HAL_NVIC_EnableIRQ(COM1_FIELD(IRQ));
}

void KX_Uart_SendByte(UART_NAME_t uart, uint8_t wert) {
    if (uart == COM1 && send_byte(wert)) wait_sent();
}

void KX_Uart_SendString(UART_NAME_t uart, const char* ptr, UART_LASTBYTE_t end_cmd) {
    if (uart != COM1) return;
    bool sent = false;
    if (ptr != nullptr) {
        for (; *ptr != '\0'; ++ptr) {
            if (!send_byte(static_cast<uint8_t>(*ptr))) break;
            sent = true;
        }
    }
    if (sent) wait_sent();
    const UART_LINE_END_t end = KX_Uart_LineEnd(end_cmd);
    for (uint8_t i = 0; i < end.count; ++i)
        KX_Uart_SendByte(uart, end.bytes[i]);
}

// Runs from RAM: it must go on while a SAVE erases. The error flags are cleared as in the
// driver's handler, or an overrun would hold the line up for ever.
// Under the vector table's name from COM1's row (expanded before CHIP_HANDLER names its section).
#define CONSOLE_RX_HANDLER(handler) CHIP_HANDLER(handler) void handler(void)
#define CONSOLE_RX_HANDLER_OF(row) CONSOLE_RX_HANDLER(BOARD_UART_FIELD(HANDLER, row))
CONSOLE_RX_HANDLER_OF(BOARD_COM1) {
    USART_TypeDef* const u = COM1_USART;
    const uint32_t isr = u->ISR;
    if ((isr & USART_ISR_RXNE) != 0) {
        const uint8_t flow = console_rx_put(static_cast<uint8_t>(u->RDR & 0xFFU));
        if (flow != 0) flow_pending = flow;
    }
    if (flow_pending != 0 && (u->ISR & USART_ISR_TXE) != 0) {
        u->TDR = flow_pending;
        flow_pending = 0;
    }
    const uint32_t errors = isr & (USART_ISR_PE | USART_ISR_FE | USART_ISR_NE | USART_ISR_ORE);
    if (errors != 0) {
        u->ICR = errors;
        (void)u->ISR;
    }
    __DSB();
}

} // extern "C"
