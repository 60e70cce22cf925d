// Serial console driver: COM1 (the board's console UART, kx_board.h), 115200 8N1, polled send,
// ring receive.
// This part of the interface is portable: the interpreter sends through it on the board and the PC.
#pragma once

#include <cstdint>

#define USE_UART1 1
#define USE_UART6 0
#define USE_UART7 0

typedef enum { COM1 = 0, COM6 = 1, COM7 = 2 } UART_NAME_t;
typedef enum { NONE = 0, LFCR = 1, CRLF = 2, LF = 3, CR = 4 } UART_LASTBYTE_t;

// The bytes KX_Uart_SendString appends after the text, one send each; any other mode adds none.
struct UART_LINE_END_t {
    uint8_t count;
    uint8_t bytes[2];
};
constexpr UART_LINE_END_t KX_Uart_LineEnd(UART_LASTBYTE_t end_cmd) {
    switch (end_cmd) {
    case LFCR:
        return {2, {0x0A, 0x0D}};
    case CRLF:
        return {2, {0x0D, 0x0A}};
    case LF:
        return {1, {0x0A, 0}};
    case CR:
        return {1, {0x0D, 0}};
    default:
        return {0, {0, 0}};
    }
}
typedef enum { RX_EMPTY = 0, RX_READY = 1, RX_FULL = 2 } UART_RXSTATUS_t;

constexpr uint32_t COM1_BAUD = 115200;
constexpr uint32_t COM6_BAUD = 115200;
constexpr uint32_t COM7_BAUD = 115200;
constexpr uint32_t UART_TX_TIMEOUT = 100; // ms ticks per wait
constexpr uint32_t RX_BUF_SIZE = 100;
constexpr uint8_t RX_FIRST_CHR = 0x20;
constexpr uint8_t RX_LAST_CHR = 0x7E;
constexpr uint8_t RX_END_CHR = 0x0D;

extern "C" {
void KX_Uart_Init(void);
void KX_Uart_SendByte(UART_NAME_t uart, uint8_t wert);
void KX_Uart_SendString(UART_NAME_t uart, const char* ptr, UART_LASTBYTE_t end_cmd);

#if USE_UART1
extern volatile uint8_t rx_buf1[RX_BUF_SIZE];
extern volatile uint32_t rx_wr_ptr1;
extern volatile uint32_t rx_rd_ptr1;
#endif
}

// Board-only part: each COM port's receive handler, named by its row in the board header.
#if defined(LARKFIRM_BOARD)
#include "kx_chip.h"

#include "kx_board.h" // which USART, pins and handler each COM port is

extern "C" {
#if USE_UART1
void BOARD_UART_FIELD(HANDLER, BOARD_COM1)(void);
#endif
#if USE_UART6
void BOARD_UART_FIELD(HANDLER, BOARD_COM6)(void);
extern volatile uint8_t rx_buf6[RX_BUF_SIZE];
extern volatile uint32_t rx_wr_ptr6;
extern volatile uint32_t rx_rd_ptr6;
#endif
#if USE_UART7
void BOARD_UART_FIELD(HANDLER, BOARD_COM7)(void);
extern volatile uint8_t rx_buf7[RX_BUF_SIZE];
extern volatile uint32_t rx_wr_ptr7;
extern volatile uint32_t rx_rd_ptr7;
#endif
}
#endif
