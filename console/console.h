// The console of the larkfirm-console image: banner, line editor, commands, immediate
// statements, RUN with Ctrl-C, and the upload protocol (console_upload.h). It reads COM1's
// receive ring through the ring's read index rx_rd_ptr1 and writes through the serial driver.
//
// Adding a command: one row in `commands` in console.cpp (name, handler, help line); the
// handler gets the rest of the line with blanks trimmed. Start-up work (for example a program
// kept in flash) goes into console_main between console_banner() and the first console_poll().
#pragma once

#include <cstdint>

#include "mirel_load.h"

constexpr uint32_t CONSOLE_LINE_MAX = 255; // bytes of one typed line

extern "C" {
// The millisecond tick: the chip layer's on the board, a stand-in in host tests.
uint32_t HAL_GetTick(void);

// Board entry after bring-up: serial port, banner, then serve COM1 for ever.
void console_main(void);
}

// Opens the serial port and resets the console's state (the program text included).
void console_init(void);
// Name, version, free program bytes, then the prompt.
void console_banner(void);
// Handles every byte now in the receive ring; a RUN or an upload's run goes to its end first.
// Also drops an upload that has been silent too long.
void console_poll(void);

constexpr int CONSOLE_BREAK = 130; // console_run's result after a Ctrl-C

extern "C" {
// Reports how a run ended, as RUN does: "break in line L", "error N (name) in line L", or
// nothing after a clean end.
void console_report_run(int code);

// Runs a fresh copy of the program text to its end, a Ctrl-C or an error. Returns 0, the
// interpreter's error code 1..6 or CONSOLE_BREAK. `stream`: a tool is listening, keep-alive
// frames go out during the run and no message is printed. C linkage: the board tests call it.
int console_run(int stream);
// The line the latest run's last step belonged to, -1 before the first line number; and 1 when
// that step was in an unnumbered text line after it.
int console_run_line(void);
int console_run_after_line(void);
}

// After a run error, before anything else moves the lexer: the failing line of the program
// text, a caret under the place and the cause (mirel_error_explain), lines ended by `eol`;
// empty when there is no place to show. Valid until the next explanation.
const char* console_run_explanation(const char* eol);

// Loads a copy of text[0, n) into the run buffer as RUN would; returns MIREL_LOAD_OK or why not
// (MIREL_LOAD_PREPARSE, _TOO_LONG, _NUL), and then `why` gets the reason as the runner words it
// ("error 1 (pre-parse error): third pass failed: ..."), NUL-terminated.
int console_preparse(const char* text, uint32_t n, char* why, uint32_t why_size);

// Bytes that hold `why` whole, as the PC's runner prints it: "error 1 (pre-parse error): " and
// the longest reason (every missing jump target listed).
constexpr uint32_t CONSOLE_WHY_MAX = 32 + MIREL_REFUSAL_TEXT_MAX;

// For a statement that reads the keyboard (the next byte if any: console_rx_next in
// console_rx.h). Reads one line through the prompt's line editor (line_editor.h: echo, the
// cursor keys, erase; no history) into out, NUL-terminated, at most size - 1 bytes (bytes past
// that ring the bell and are not kept); waits for its bytes, calling `idle` meanwhile
// (console_while_waiting when null). Returns its length, or -1 after a Ctrl-C (the byte, or the
// mark of the run it is called from). With `stop`, asked while no byte waits: -2 when it says
// so, the line kept in the editor; the next call with `more` 1 goes on with it, with 2 types it
// out again first (0 starts a new line).
int console_read_line(char* out, uint32_t size, void (*idle)(void) = nullptr,
                      bool (*stop)(void) = nullptr, int more = 0);

// While a program waits (PAUSE, INPUT): what the console must go on doing meanwhile (the
// keep-alive frames of a tool's run).
void console_while_waiting(void);

// The next byte of COM1's receive ring, or -1 when none waits (a program's INPUT and INKEY$).
int console_next_byte(void);

// Sends a NUL-terminated text, or n bytes of any text, on COM1.
void console_send(const char* s);
void console_send_bytes(const char* p, uint32_t n);
void console_send_number(int32_t v);
void console_prompt(void);
