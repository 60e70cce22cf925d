// The console image's receive path: COM1's bytes in a ring the interrupt fills and the console
// reads, the count of bytes dropped when it was full, XON/XOFF, and the Ctrl-C mark of a run.
//
// The ring never overwrites an unread byte: when it is full a new byte is dropped and counted,
// and the next prompt says how many were lost. Past CONSOLE_RX_XOFF_AT unread bytes the
// interrupt sends XOFF; once the reader has brought them down to CONSOLE_RX_XON_AT it sends XON.
// A sender that ignores them (no flow control) still loses nothing while the ring has room.
//
// Portable: the board's interrupt (console_serial.cpp) and the PC's tests call console_rx_put.
#pragma once

#include <cstdint>

#include "mirel_profile.h"

// As big as a whole program: a paste of the longest text at full line rate cannot fill it even
// if the console took nothing meanwhile. A power of two, so the counts may wrap.
constexpr uint32_t CONSOLE_RX_SIZE = 16384;
static_assert((CONSOLE_RX_SIZE & (CONSOLE_RX_SIZE - 1)) == 0, "the ring's size is a power of two");
static_assert(CONSOLE_RX_SIZE >= static_cast<uint32_t>(MIREL_CONSOLE_PROGRAM_MAX),
              "a paste of the longest program fits the ring");
// Room left above the mark for what is in flight when XOFF goes out: a few bytes on a UART,
// whole 64-byte packets through a USB virtual COM port, and what waits in a pseudo-terminal
// when the board is a simulator that runs late on a busy PC (0.7 s of the line rate).
constexpr uint32_t CONSOLE_RX_XOFF_AT = CONSOLE_RX_SIZE / 2;
constexpr uint32_t CONSOLE_RX_XON_AT = CONSOLE_RX_SIZE / 4;

constexpr uint8_t CONSOLE_XON = 0x11;  // DC1
constexpr uint8_t CONSOLE_XOFF = 0x13; // DC3
constexpr uint8_t CONSOLE_CTRL_C = 0x03;

extern "C" {
// Counts, not indices: the slot is count % CONSOLE_RX_SIZE, unread bytes wr - rd.
extern volatile uint8_t console_rx_buf[CONSOLE_RX_SIZE];
extern volatile uint32_t console_rx_wr;      // the interrupt's
extern volatile uint32_t console_rx_rd;      // the reader's
extern volatile uint32_t console_rx_dropped; // bytes dropped on a full ring, ever (wraps)
extern volatile uint8_t console_rx_xoff;     // 1 from XOFF to XON
// 1 from an XOFF the far end sent during a run (or a LIST) to its XON: the console's sends
// wait, so a reader that cannot keep up loses nothing. Cleared by a Ctrl-C and at the run's
// end, so a reader that went away never holds the prompt.
extern volatile uint8_t console_tx_held;
// 0 no run, 1 a run (or a LIST) goes on, 2 a Ctrl-C came during it. While it is 2, the
// console's COM1 sends are dropped, so a line waiting on a stuck transmitter ends at once.
extern volatile uint8_t console_break;
extern volatile uint32_t console_break_at; // console_rx_wr just after that Ctrl-C

// Empties the ring and clears the marks and counts.
void console_rx_reset(void);

// The next unread byte, or -1 when there is none; sends XON once the ring has drained.
int console_rx_next(void);

// Received bytes dropped since the latest call.
uint32_t console_rx_lost(void);

// Bytes waiting unread, and the first of them (-1 when none); nothing is taken.
uint32_t console_rx_unread(void);
int console_rx_peek(void);

// Takes the waiting bytes up to and including the first `b` among them and returns true; with
// no `b` waiting takes nothing and returns false.
bool console_rx_take_through(uint8_t b);

// A run's start: the mark is armed; a Ctrl-C already waiting in the ring counts as one that came
// during the run. No byte is taken.
void console_break_arm(void);
// A run's end: the mark is cleared. After a Ctrl-C the bytes up to it are dropped; every other
// byte stays for the line editor.
void console_break_disarm(void);
}

// Whether the latest byte sent on COM1 other than XON and XOFF was a CR or LF (or none was
// sent): the terminal's cursor is at the start of a line. COM1's driver keeps it.
bool console_tx_line_start(void);

inline bool console_break_seen() {
    return console_break == 2;
}

// One received byte, from the interrupt: into the ring, or dropped and counted when it is full;
// a Ctrl-C during a run sets the mark either way. Returns XOFF when it must go out now, else 0.
// Inline, so the interrupt handler that runs from RAM carries it whole.
__attribute__((always_inline)) inline uint8_t console_rx_put(uint8_t b) {
    // During a run XON and XOFF are the reader's flow control, never input (INPUT and INKEY$
    // do not see them); at the prompt and in an upload every byte is kept.
    if (console_break != 0 && (b == CONSOLE_XOFF || b == CONSOLE_XON)) {
        console_tx_held = b == CONSOLE_XOFF ? 1 : 0;
        return 0;
    }
    if (b == CONSOLE_CTRL_C) console_tx_held = 0;
    const uint32_t wr = console_rx_wr;
    const uint32_t unread = wr - console_rx_rd;
    const bool kept = unread < CONSOLE_RX_SIZE;
    if (kept) {
        console_rx_buf[wr & (CONSOLE_RX_SIZE - 1)] = b;
        console_rx_wr = wr + 1;
    } else {
        console_rx_dropped = console_rx_dropped + 1;
    }
    if (b == CONSOLE_CTRL_C && console_break == 1) {
        console_break = 2;
        console_break_at = console_rx_wr;
    }
    if (unread + 1 >= CONSOLE_RX_XOFF_AT && console_rx_xoff == 0) {
        console_rx_xoff = 1;
        return CONSOLE_XOFF;
    }
    return 0;
}
