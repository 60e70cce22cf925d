// What the interpreter needs of a board, and all it may use of one: text out, a millisecond
// clock, a break flag. Implemented once for the board (src/mirel_port_board.cpp, on the serial
// driver and the tick) and once for the PC (host/host_uart.cpp, host/mirel_port_host.cpp).
#pragma once

#include <cstdint>

#include "stm32_kx_uart.h" // KX_Uart_SendString: text leaves through the serial driver's COM1

// Text out on the console, then nothing or CR LF. Inline, so the board's code calls the driver
// directly, as it always did.
inline void mirel_port_write(const char* text) {
    KX_Uart_SendString(COM1, text, NONE);
}
inline void mirel_port_write_line(const char* text) {
    KX_Uart_SendString(COM1, text, CRLF);
}

extern "C" {
// Milliseconds since start-up; wraps after 2^32.
uint32_t mirel_port_millis(void);
// Nonzero once the user has asked the running program to stop.
int mirel_port_break(void);
}
