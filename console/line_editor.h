// The console's line editor: one line with a cursor, the keys terminals send for it, and the
// history of typed lines. Portable: it takes bytes and writes plain VT100 (BS, ESC [ K,
// ESC [ n D) through the send function it is given, so the PC's tests drive it with byte
// strings. The prompt and a program's INPUT both read their lines through it.
#pragma once

#include <cstdint>

constexpr uint32_t LINE_EDITOR_MAX = 255; // bytes of one line, as CONSOLE_LINE_MAX

// The history keeps lines as [length][bytes][length] in one store of this many bytes, the
// oldest dropped first: eight lines of the longest length always fit, and far more short ones.
constexpr uint32_t LINE_EDITOR_HISTORY_BYTES = 8 * (LINE_EDITOR_MAX + 2);

enum line_editor_event : uint8_t {
    LINE_EDITOR_MORE = 0, // nothing for the caller yet
    LINE_EDITOR_ENTER,    // the line ended (CR LF already echoed): line_editor_text()
    LINE_EDITOR_BREAK,    // Ctrl-C; the cursor was moved to the line's end first
    LINE_EDITOR_CTRL_D,   // Ctrl-D on an empty line (inside a line it does nothing)
    LINE_EDITOR_CTRL_E,   // Ctrl-E, the upload protocol's first byte
};

// Where the echo and the redraws go.
void line_editor_output(void (*send)(const char* p, uint32_t n));

// Everything back as at power-up: an empty line, no sequence half-read, the history empty.
void line_editor_reset(void);

// A new empty line of at most `limit` bytes (LINE_EDITOR_MAX at most); Up and Down browse the
// history only `with_history`. A byte past the limit is not kept: the first one rings the bell,
// and line_editor_typed() counts them all.
void line_editor_begin(uint32_t limit, bool with_history);

// Takes one received byte. A key's escape sequence may come a byte at a time.
line_editor_event line_editor_key(uint8_t b);

// Puts text into the line at the cursor as if it had been typed (printable bytes only).
void line_editor_type(const char* p, uint32_t n);

const char* line_editor_text(void); // the line, NUL-terminated
uint32_t line_editor_length(void);  // its bytes
uint32_t line_editor_typed(void);   // its bytes and those refused past the limit

// Keeps the line in the history, unless it is blank or the same as the newest one there.
void line_editor_remember(void);
