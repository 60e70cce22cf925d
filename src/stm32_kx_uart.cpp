// Serial console driver: polled send through the chip layer, interrupt-driven receive ring.
#include "stm32_kx_uart.h"
#include "stm32_kx_system.h"

#include <cstddef>

extern "C" {
#if USE_UART1
volatile uint8_t rx_buf1[RX_BUF_SIZE];
volatile uint32_t rx_wr_ptr1;
volatile uint32_t rx_rd_ptr1;
#endif
#if USE_UART6
volatile uint8_t rx_buf6[RX_BUF_SIZE];
volatile uint32_t rx_wr_ptr6;
volatile uint32_t rx_rd_ptr6;
#endif
#if USE_UART7
volatile uint8_t rx_buf7[RX_BUF_SIZE];
volatile uint32_t rx_wr_ptr7;
volatile uint32_t rx_rd_ptr7;
#endif
}

namespace {

UART_HandleTypeDef UartHandle1;
UART_HandleTypeDef UartHandle6;
UART_HandleTypeDef UartHandle7;

constexpr uint32_t MAX_TRANSFER = 0xFFFF; // the layer counts a transfer in 16 bits

UART_HandleTypeDef* p_handle(UART_NAME_t uart) {
    switch (uart) {
    case COM1:
        return &UartHandle1;
    case COM6:
        return &UartHandle6;
    case COM7:
        return &UartHandle7;
    default:
        return nullptr;
    }
}

void p_pins_init(GPIO_TypeDef* tx_port, uint16_t tx_pin, GPIO_TypeDef* rx_port, uint16_t rx_pin,
                 uint32_t alternate) {
    GPIO_InitTypeDef GPIO_InitStruct = {};
    GPIO_InitStruct.Pin = tx_pin;
    GPIO_InitStruct.Mode = GPIO_MODE_AF_PP;
    GPIO_InitStruct.Speed = GPIO_SPEED_FAST;
    GPIO_InitStruct.Pull = GPIO_PULLUP;
    GPIO_InitStruct.Alternate = alternate;
    HAL_GPIO_Init(tx_port, &GPIO_InitStruct);

    GPIO_InitStruct.Pin = rx_pin;
    GPIO_InitStruct.Mode = GPIO_MODE_AF_PP;
    GPIO_InitStruct.Alternate = alternate;
    HAL_GPIO_Init(rx_port, &GPIO_InitStruct);
}

void P_BSP_COM_Init(UART_NAME_t uart) {
    if (uart == COM1) {
        KX_System_ClockEnable(COM1_TX_PORT);
        KX_System_ClockEnable(COM1_RX_PORT);
        __HAL_RCC_USART1_CLK_ENABLE();
        p_pins_init(COM1_TX_PORT, COM1_TX_PIN, COM1_RX_PORT, COM1_RX_PIN, GPIO_AF7_USART1);
    } else if (uart == COM6) {
        KX_System_ClockEnable(COM6_TX_PORT);
        KX_System_ClockEnable(COM6_RX_PORT);
        __HAL_RCC_USART6_CLK_ENABLE();
        p_pins_init(COM6_TX_PORT, COM6_TX_PIN, COM6_RX_PORT, COM6_RX_PIN, GPIO_AF8_USART6);
    } else if (uart == COM7) {
        KX_System_ClockEnable(COM7_TX_PORT);
        KX_System_ClockEnable(COM7_RX_PORT);
        __HAL_RCC_UART7_CLK_ENABLE();
        p_pins_init(COM7_TX_PORT, COM7_TX_PIN, COM7_RX_PORT, COM7_RX_PIN, GPIO_AF8_UART7);
    }
}

void p_handle_init(UART_HandleTypeDef& h, USART_TypeDef* instance, uint32_t baud) {
    h.Instance = instance;
    h.Init.BaudRate = baud;
    h.Init.WordLength = UART_WORDLENGTH_8B;
    h.Init.StopBits = UART_STOPBITS_1;
    h.Init.Parity = UART_PARITY_NONE;
    h.Init.HwFlowCtl = UART_HWCONTROL_NONE;
    h.Init.Mode = UART_MODE_TX_RX;
    h.Init.OverSampling = UART_OVERSAMPLING_8;
    h.Init.OneBitSampling = UART_ONE_BIT_SAMPLE_DISABLE;
    h.AdvancedInit.AdvFeatureInit = UART_ADVFEATURE_NO_INIT;
    (void)HAL_UART_Init(&h);
}

void P_ISR_COM_Init(UART_NAME_t uart) {
    IRQn_Type irq;
    if (uart == COM1) {
        irq = USART1_IRQn;
    } else if (uart == COM6) {
        irq = USART6_IRQn;
    } else if (uart == COM7) {
        irq = UART7_IRQn;
    } else {
        return;
    }
    __HAL_UART_ENABLE_IT(p_handle(uart), UART_IT_RXNE);
    HAL_NVIC_SetPriority(irq, 0, 0);
    HAL_NVIC_EnableIRQ(irq);
}

// One receive interrupt. The byte goes into the ring unchanged. With RXNEIE set, an overrun holds
// the interrupt line up even when RXNE is clear, so the error flags seen are cleared as well;
// otherwise the handler would be re-entered for ever and starve the program.
[[maybe_unused]] inline void p_receive(USART_TypeDef* u, volatile uint8_t* buf,
                                       volatile uint32_t& wr_ptr) {
    const uint32_t isr = u->ISR;
    if ((isr & USART_ISR_RXNE) != 0) {
        const auto byte = static_cast<uint8_t>(u->RDR & 0xFFU);
        uint32_t idx = wr_ptr;
        buf[idx] = byte;
        idx = idx + 1U;
        if (idx >= RX_BUF_SIZE) idx = 0;
        wr_ptr = idx;
    }
    // The clear bits in ICR sit at the flags' positions in ISR.
    const uint32_t errors = isr & (USART_ISR_PE | USART_ISR_FE | USART_ISR_NE | USART_ISR_ORE);
    if (errors != 0) {
        u->ICR = errors;
        (void)u->ISR; // answered only once the write above has reached the USART
    }
    // The line is level-type: the return waits until the flags are really clear, or the handler
    // would be entered once more.
    __DSB();
}

} // namespace

extern "C" {

// The ring is empty before its interrupt is on: a byte that comes early waits in RDR and is the
// first one stored.
void KX_Uart_Init(void) {
#if USE_UART1
    rx_rd_ptr1 = 0;
    rx_wr_ptr1 = 0;
    P_BSP_COM_Init(COM1);
    p_handle_init(UartHandle1, USART1, COM1_BAUD);
    P_ISR_COM_Init(COM1);
#endif
#if USE_UART6
    rx_rd_ptr6 = 0;
    rx_wr_ptr6 = 0;
    P_BSP_COM_Init(COM6);
    p_handle_init(UartHandle6, USART6, COM6_BAUD);
    P_ISR_COM_Init(COM6);
#endif
#if USE_UART7
    rx_rd_ptr7 = 0;
    rx_wr_ptr7 = 0;
    P_BSP_COM_Init(COM7);
    p_handle_init(UartHandle7, UART7, COM7_BAUD);
    P_ISR_COM_Init(COM7);
#endif
}

void KX_Uart_SendByte(UART_NAME_t uart, uint8_t wert) {
    UART_HandleTypeDef* h = p_handle(uart);
    if (h == nullptr) return;
    (void)HAL_UART_Transmit(h, &wert, 1, UART_TX_TIMEOUT);
}

void KX_Uart_SendString(UART_NAME_t uart, const char* ptr, UART_LASTBYTE_t end_cmd) {
    UART_HandleTypeDef* h = p_handle(uart);
    if (h == nullptr) return;
    if (ptr != nullptr) {
        // A 16-bit count would never find the NUL of a 64 KB text; longer texts go in pieces.
        size_t length = 0;
        while (ptr[length] != '\0')
            ++length;
        const auto* bytes = reinterpret_cast<const uint8_t*>(ptr);
        while (length > 0) {
            const auto piece = static_cast<uint16_t>(length > MAX_TRANSFER ? MAX_TRANSFER : length);
            if (HAL_UART_Transmit(h, bytes, piece, UART_TX_TIMEOUT) != HAL_OK) break;
            bytes += piece;
            length -= piece;
        }
    }
    const UART_LINE_END_t end = KX_Uart_LineEnd(end_cmd);
    for (uint8_t i = 0; i < end.count; ++i)
        KX_Uart_SendByte(uart, end.bytes[i]);
}

#if USE_UART1
CHIP_HANDLER(USART1_IRQHandler) void USART1_IRQHandler(void) {
    p_receive(USART1, rx_buf1, rx_wr_ptr1);
}
#endif
#if USE_UART6
CHIP_HANDLER(USART6_IRQHandler) void USART6_IRQHandler(void) {
    p_receive(USART6, rx_buf6, rx_wr_ptr6);
}
#endif
#if USE_UART7
CHIP_HANDLER(UART7_IRQHandler) void UART7_IRQHandler(void) {
    p_receive(UART7, rx_buf7, rx_wr_ptr7);
}
#endif

} // extern "C"
