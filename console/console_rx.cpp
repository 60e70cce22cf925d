// The console image's receive ring, its drop count, XON/XOFF and the Ctrl-C mark.
#include "console_rx.h"

#include "stm32_kx_uart.h"

extern "C" {
volatile uint8_t console_rx_buf[CONSOLE_RX_SIZE];
volatile uint32_t console_rx_wr;
volatile uint32_t console_rx_rd;
volatile uint32_t console_rx_dropped;
volatile uint8_t console_rx_xoff;
volatile uint8_t console_tx_held;
volatile uint8_t console_break;
volatile uint32_t console_break_at;
}

namespace {

uint32_t reported; // console_rx_dropped when the latest loss was reported

// XON once the reader has brought the ring down to the low mark.
void flow_check() {
    if (console_rx_xoff != 0 && console_rx_wr - console_rx_rd <= CONSOLE_RX_XON_AT) {
        console_rx_xoff = 0;
        KX_Uart_SendByte(COM1, CONSOLE_XON);
    }
}

} // namespace

void console_rx_reset(void) {
    console_break = 0;
    console_tx_held = 0;
    console_rx_rd = console_rx_wr;
    console_rx_xoff = 0;
    reported = console_rx_dropped;
}

int console_rx_next(void) {
    const uint32_t rd = console_rx_rd;
    if (rd == console_rx_wr) return -1;
    const int b = console_rx_buf[rd & (CONSOLE_RX_SIZE - 1)];
    console_rx_rd = rd + 1;
    flow_check();
    return b;
}

uint32_t console_rx_lost(void) {
    const uint32_t now = console_rx_dropped;
    const uint32_t lost = now - reported;
    reported = now;
    return lost;
}

uint32_t console_rx_unread(void) {
    return console_rx_wr - console_rx_rd;
}

int console_rx_peek(void) {
    const uint32_t rd = console_rx_rd;
    return rd == console_rx_wr ? -1 : console_rx_buf[rd & (CONSOLE_RX_SIZE - 1)];
}

bool console_rx_take_through(uint8_t b) {
    const uint32_t wr = console_rx_wr;
    for (uint32_t at = console_rx_rd; at != wr; ++at) {
        if (console_rx_buf[at & (CONSOLE_RX_SIZE - 1)] == b) {
            console_rx_rd = at + 1;
            flow_check();
            return true;
        }
    }
    return false;
}

void console_break_arm(void) {
    const uint32_t wr = console_rx_wr;
    for (uint32_t at = console_rx_rd; at != wr; ++at) {
        if (console_rx_buf[at & (CONSOLE_RX_SIZE - 1)] == CONSOLE_CTRL_C) {
            console_break_at = at + 1;
            console_break = 2;
            return;
        }
    }
    console_break = 1;
    // A Ctrl-C that came between the look and the arming has been stored but not marked.
    for (uint32_t at = wr; at != console_rx_wr; ++at) {
        if (console_rx_buf[at & (CONSOLE_RX_SIZE - 1)] == CONSOLE_CTRL_C && console_break == 1) {
            console_break_at = at + 1;
            console_break = 2;
        }
    }
}

void console_break_disarm(void) {
    if (console_break == 2) console_rx_rd = console_break_at;
    console_break = 0;
    console_tx_held = 0;
    flow_check();
}
