// The BASIC interpreter: one program line per mirel_run. State is module-level, once per process.
#pragma once

#include "mirel_profile.h"

enum {
    MIREL_PREPARSE_ERR = 1,
    MIREL_UNEXPECTED_TOKEN = 2,
    MIREL_INVALID_KEYWORD = 3,
    MIREL_INVALID_DATA = 4,
    MIREL_OVERFLOW = 5,
    MIREL_OUT_OF_MEMORY = 6,
    // The console language's board statements.
    MIREL_NO_SUCH_PIN = 7,    // SETPIN or PIN with a name that is no pin of the board
    MIREL_PIN_RESERVED = 8,   // a pin COM1 or the debugger needs
    MIREL_PIN_INPUT_ONLY = 9, // the button as an output
    MIREL_BAD_TIME = 10,      // PAUSE below 0 or above a day
    MIREL_END_OF_INPUT = 11,  // INPUT with no more input to come (the PC's standard input ended)
    // The console language's own.
    MIREL_DIVISION_BY_ZERO = 12,
    MIREL_OUT_OF_DATA = 13, // READ past the last DATA item
    MIREL_ERROR_LAST = MIREL_OUT_OF_DATA,
};

// Why a run error happened, where it is known (kept only in builds with the console language).
enum {
    MIREL_CAUSE_NONE = 0,
    MIREL_CAUSE_TEXT_FOR_NUMBER, // a text where a number is wanted
    MIREL_CAUSE_RIGHT_COUNT,     // RIGHT$ with a count below 1
    MIREL_CAUSE_TEXT_LONG,       // a joined text longer than a text holds
    MIREL_CAUSE_GOSUB_DEEP,      // GOSUB nested deeper than the stack
    MIREL_CAUSE_FOR_DEEP,        // FOR nested deeper than the stack
    MIREL_CAUSE_RETURN,          // RETURN with no GOSUB to return to
    MIREL_CAUSE_NO_STATEMENT,    // a keyword or word that starts no statement
};

constexpr int MAX_STRINGLEN = 85; // bytes per text buffer, NUL included
constexpr int MAX_GOSUB_STACK_DEPTH = 10;
constexpr int MAX_FOR_STACK_DEPTH = 4;
constexpr int MAX_VARNUM = 26;

struct for_state {
    int line_after_for;
    int for_variable;
    int to;
    int step;
};

extern "C" {
void mirel_init(char* program, int mode);
void mirel_run(void);
int mirel_finished(void);
int mirel_failed(void);
void mirel_set_int_var(int varnum, int value);
int mirel_get_int_var(int varnum);
void mirel_set_str_var(int varnum, const char* ptr);
char* mirel_get_str_var(int varnum);

// Read-only views for tests, the fuzzer and the host runner.
int mirel_gosub_depth(void);
int mirel_for_depth(void);
// Line number of the line the latest mirel_run started, -1 before the first.
int mirel_current_line(void);
// Text buffer i: 0 string, 1 strbuf1, 2 strbuf2, 3..28 a$..z$; null for any other i.
const char* mirel_text_buffer(int i);
#if MIREL_HAS_CONSOLE
// After a run error: the cause (MIREL_CAUSE_*), the token where the statement code met it in
// *at (null when a decoded line failed), and the start of the line that ran in *line (null when
// the step began off a line number).
int mirel_error_token(const char** at, const char** line);
#endif
}
