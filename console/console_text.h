// The console's program text: numbered lines kept sorted, as typed, at most CONSOLE_TEXT_MAX
// bytes.
#pragma once

#include <cstdint>

#include "mirel_profile.h"

constexpr uint32_t CONSOLE_TEXT_MAX = MIREL_CONSOLE_PROGRAM_MAX; // the run buffer less its NUL

// The console's program-sized buffers (the text, its run copy, an upload's text) live on the
// board in SRAM1 (the linker's .sram_bss), leaving DTCM to what must not be cached.
#if defined(LARKFIRM_BOARD)
#define CONSOLE_SRAM __attribute__((section(".sram_bss.console")))
#else
#define CONSOLE_SRAM
#endif
constexpr uint32_t CONSOLE_LINENUM_DIGITS = 5; // the lexer reads at most five digits

enum console_edit_result {
    CONSOLE_EDIT_OK = 0,
    CONSOLE_EDIT_TOO_LONG = 1, // the text would pass CONSOLE_TEXT_MAX; nothing changed
};

extern "C" {
// The text and its length; always NUL-terminated.
const char* console_text(void);
uint32_t console_text_length(void);
uint32_t console_text_free(void);

void console_text_clear(void);
// Replaces the whole text (an upload). n must be at most CONSOLE_TEXT_MAX.
void console_text_set(const char* text, uint32_t n);

// Inserts or replaces line `number` with `line` (n bytes, starting with its number, no line
// feed). An empty line deletes it; deleting a line that is not there changes nothing.
console_edit_result console_text_put(uint32_t number, const char* line, uint32_t n);

// Leading decimal digits of a line: the value, and how many there were (0: none).
struct console_linenum {
    uint32_t value;
    uint32_t digits;
};
console_linenum console_parse_linenum(const char* p, uint32_t n);
}

// The number a stored line carries: its digits after any leading blanks, as the interpreter
// reads it (an uploaded ` 20 print 2` is line 20). digits 0: an unnumbered line.
console_linenum console_line_number(const char* line, uint32_t n);

// Calls `emit` for each line whose number (console_line_number) lies in [from, to], with the
// line's bytes without its line feed, until it returns false. A line without a number counts as
// number 0.
void console_text_lines(uint32_t from, uint32_t to, bool (*emit)(const char* line, uint32_t n));
