// PC stand-in of the serial driver: the same send rules as on the board, with COM1's bytes
// recorded instead of put on a wire.
#include "host_uart.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>

#include "stm32_kx_uart.h"

namespace {

bool com1_open; // the board's transfer call refuses a port whose handle was never set up
bool echo;
int inits;
int stdout_error; // the first failed write's errno: the bytes after it go nowhere
std::string com1;

// Stand-in of the chip layer's transfer: refused on an unopened port and for length 0.
void transmit(UART_NAME_t uart, const uint8_t* data, size_t length) {
    if (uart != COM1 || !com1_open || length == 0) return;
    // Streaming runs (the runner) may print without end: keep nothing in memory then.
    if (echo) {
        if (stdout_error == 0 && std::fwrite(data, 1, length, stdout) != length)
            stdout_error = errno != 0 ? errno : EIO;
    } else {
        com1.append(reinterpret_cast<const char*>(data), length);
    }
}

} // namespace

extern "C" {

volatile uint8_t rx_buf1[RX_BUF_SIZE];
volatile uint32_t rx_wr_ptr1;
volatile uint32_t rx_rd_ptr1;

void KX_Uart_Init(void) {
    // COM6 and COM7 are switched off in this build and stay closed.
    com1_open = USE_UART1 != 0;
    ++inits;
    rx_rd_ptr1 = 0;
    rx_wr_ptr1 = 0;
}

void KX_Uart_SendByte(UART_NAME_t uart, uint8_t wert) {
    transmit(uart, &wert, 1);
}

void KX_Uart_SendString(UART_NAME_t uart, const char* ptr, UART_LASTBYTE_t end_cmd) {
    // As the board driver: the whole text goes out (it splits texts longer than one 16-bit
    // transfer into pieces), and a null text sends only its line end.
    if (ptr != nullptr) {
        size_t length = 0;
        while (ptr[length] != 0)
            ++length;
        transmit(uart, reinterpret_cast<const uint8_t*>(ptr), length);
    }
    const UART_LINE_END_t end = KX_Uart_LineEnd(end_cmd);
    for (uint8_t i = 0; i < end.count; ++i)
        KX_Uart_SendByte(uart, end.bytes[i]);
}
}

namespace host_uart {

void reset() {
    com1.clear();
    com1_open = false;
    inits = 0;
    stdout_error = 0;
}

const std::string& captured() {
    return com1;
}

void set_stdout(bool on) {
    echo = on;
}

int init_calls() {
    return inits;
}

int write_error() {
    return stdout_error;
}

int flush() {
    if (std::fflush(stdout) != 0 && stdout_error == 0) stdout_error = errno != 0 ? errno : EIO;
    return stdout_error;
}

} // namespace host_uart
