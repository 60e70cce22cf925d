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

struct com_port {
    UART_NAME_t name;
    bool used; // its USE_UARTn switch
    UART_HandleTypeDef* handle;
    uintptr_t instance;
    uint32_t baud;
    uintptr_t tx_port;
    uint16_t tx_pin;
    uintptr_t rx_port;
    uint16_t rx_pin;
    uint32_t alternate;
    void (*clock_enable)();
    IRQn_Type irq;
};

// A port's descriptor from its board row (kx_board.h).
#define KX_PORT_BASE(port) reinterpret_cast<uintptr_t>(port)
#define KX_PORT(name, used, handle, baud, row)                                                     \
    {                                                                                              \
        name, used, handle, BOARD_UART_FIELD(INSTANCE, row), baud,                                 \
            KX_PORT_BASE(BOARD_UART_FIELD(TX_PORT, row)), BOARD_UART_FIELD(TX_PIN, row),           \
            KX_PORT_BASE(BOARD_UART_FIELD(RX_PORT, row)), BOARD_UART_FIELD(RX_PIN, row),           \
            BOARD_UART_FIELD(AF, row),                                                             \
            [] {                                                                                   \
                BOARD_UART_FIELD(CLOCK_ENABLE, row)                                                \
                ();                                                                                \
            },                                                                                     \
            BOARD_UART_FIELD(IRQ, row)                                                             \
    }

const com_port PORTS[] = {
    KX_PORT(COM1, USE_UART1 != 0, &UartHandle1, COM1_BAUD, BOARD_COM1),
    KX_PORT(COM6, USE_UART6 != 0, &UartHandle6, COM6_BAUD, BOARD_COM6),
    KX_PORT(COM7, USE_UART7 != 0, &UartHandle7, COM7_BAUD, BOARD_COM7),
};
static_assert(sizeof PORTS / sizeof PORTS[0] == 3, "one descriptor per UART_NAME_t");

#undef KX_PORT
#undef KX_PORT_BASE

UART_HandleTypeDef* p_handle(UART_NAME_t uart) {
    for (const com_port& p : PORTS)
        if (p.name == uart) return p.handle;
    return nullptr;
}

GPIO_TypeDef* gpio(uintptr_t base) {
    return reinterpret_cast<GPIO_TypeDef*>(base);
}

// Clocks and pins of one port: both port clocks, the peripheral clock, then TX and RX pin.
void P_BSP_COM_Init(const com_port& p) {
    KX_System_ClockEnable(gpio(p.tx_port));
    KX_System_ClockEnable(gpio(p.rx_port));
    p.clock_enable();
    GPIO_InitTypeDef GPIO_InitStruct = {};
    GPIO_InitStruct.Pin = p.tx_pin;
    GPIO_InitStruct.Mode = GPIO_MODE_AF_PP;
    GPIO_InitStruct.Speed = GPIO_SPEED_FAST;
    GPIO_InitStruct.Pull = GPIO_PULLUP;
    GPIO_InitStruct.Alternate = p.alternate;
    HAL_GPIO_Init(gpio(p.tx_port), &GPIO_InitStruct);

    GPIO_InitStruct.Pin = p.rx_pin;
    GPIO_InitStruct.Mode = GPIO_MODE_AF_PP;
    GPIO_InitStruct.Alternate = p.alternate;
    HAL_GPIO_Init(gpio(p.rx_port), &GPIO_InitStruct);
}

void p_handle_init(const com_port& p) {
    UART_HandleTypeDef& h = *p.handle;
    h.Instance = reinterpret_cast<USART_TypeDef*>(p.instance);
    h.Init.BaudRate = p.baud;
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

// The receive interrupt of one port.
void P_ISR_COM_Init(const com_port& p) {
    __HAL_UART_ENABLE_IT(p.handle, UART_IT_RXNE);
    HAL_NVIC_SetPriority(p.irq, 0, 0);
    HAL_NVIC_EnableIRQ(p.irq);
}

// The one set-up path of a port.
void p_open(const com_port& p) {
    P_BSP_COM_Init(p);
    p_handle_init(p);
    P_ISR_COM_Init(p);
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
#endif
#if USE_UART6
    rx_rd_ptr6 = 0;
    rx_wr_ptr6 = 0;
#endif
#if USE_UART7
    rx_rd_ptr7 = 0;
    rx_wr_ptr7 = 0;
#endif
    for (const com_port& p : PORTS)
        if (p.used) p_open(p);
}

static inline HAL_StatusTypeDef p_transmit(UART_HandleTypeDef* h, const uint8_t* p, uint16_t n) {
    return HAL_UART_Transmit(h, p, n, UART_TX_TIMEOUT);
}

void KX_Uart_SendByte(UART_NAME_t uart, uint8_t wert) {
    UART_HandleTypeDef* h = p_handle(uart);
    if (h == nullptr) return;
    (void)p_transmit(h, &wert, 1);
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
            if (p_transmit(h, bytes, piece) != HAL_OK) break;
            bytes += piece;
            length -= piece;
        }
    }
    const UART_LINE_END_t end = KX_Uart_LineEnd(end_cmd);
    for (uint8_t i = 0; i < end.count; ++i)
        KX_Uart_SendByte(uart, end.bytes[i]);
}

// Each used port's receive interrupt, under the vector table's name from its board row.
#define KX_RX_HANDLER(row, buf, wr_ptr)                                                            \
    KX_RX_HANDLER_NAMED(BOARD_UART_FIELD(HANDLER, row), BOARD_UART_FIELD(INSTANCE, row), buf,      \
                        wr_ptr)
#define KX_RX_HANDLER_NAMED(handler, instance, buf, wr_ptr)                                        \
    CHIP_HANDLER(handler) void handler(void) {                                                     \
        p_receive(reinterpret_cast<USART_TypeDef*>(instance), buf, wr_ptr);                        \
    }
#if USE_UART1
KX_RX_HANDLER(BOARD_COM1, rx_buf1, rx_wr_ptr1)
#endif
#if USE_UART6
KX_RX_HANDLER(BOARD_COM6, rx_buf6, rx_wr_ptr6)
#endif
#if USE_UART7
KX_RX_HANDLER(BOARD_COM7, rx_buf7, rx_wr_ptr7)
#endif
#undef KX_RX_HANDLER
#undef KX_RX_HANDLER_NAMED

} // extern "C"
