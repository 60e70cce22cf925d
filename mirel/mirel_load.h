// Loading, running and explaining a program: the one way every host drives the interpreter
// (the board's program host, the console, the runner `mirel`, the fuzzer, the tests).
//
//   mirel_load      the text into the caller's buffer with the board's rules, then pre-parse
//                   (mirel_load_check is its first step: the rules alone)
//   mirel_explain   why the latest load was refused: pass, byte offset, line, jump lines
//   mirel_run_lines run lines until the run ends or a line count is reached
//   mirel_outcome   how the run ended: still running, ended, or an error code and its line
//   mirel_error_name, mirel_refusal_text: the words every host prints for them
//
// Portable: no board header, no heap. State is module-level, one program at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mirel.h"
#include "tokenizer.h"

enum {
    MIREL_LOAD_OK = 0,
    MIREL_LOAD_PREPARSE = MIREL_PREPARSE_ERR, // the pre-parser refused it (mirel_failed() is 1)
    MIREL_LOAD_TOO_LONG = 2,                  // more than MAX_PROGRAM_LEN bytes, or than fit
    MIREL_LOAD_NUL = 3,                       // a NUL inside the text
};

enum {
    MIREL_REFUSED_NONE = 0,   // the latest load succeeded
    MIREL_REFUSED_TOO_LONG,   // `length` bytes do not fit
    MIREL_REFUSED_NUL,        // NUL at `offset`
    MIREL_REFUSED_BYTE,       // pre-parse: no token starts at `offset`
    MIREL_REFUSED_QUOTE,      // pre-parse: the literal starting at `offset` has no closing quote
    MIREL_REFUSED_JUMP_LINES, // pre-parse pass 3: `missing` and `duplicated` jump lines
    MIREL_REFUSED_CODE_FULL,  // console language: the compiled code passes `limit` bytes
};

struct mirel_refusal {
    int kind;           // MIREL_REFUSED_*
    int pass;           // pre-parse pass that failed: 1 keyword exchange, 2 jump targets, 3 line
                        // index; 0 for a refusal before the pre-parse
    std::size_t length; // bytes of text given
    std::size_t limit;  // most bytes of text the buffer takes
    std::size_t offset; // the byte to blame (NUL, unreadable byte, opening quote); else length
    int text_line;      // 1-based line of the text holding offset
    int line;           // BASIC line number the place belongs to, -1 before the first one
    int after_line;     // 1: the place is in an unnumbered text line after `line`
    int missing_count;  // jump targets no line carries
    int missing[MAX_LINENUM_BUFFER_DEPTH];
    int duplicated_count; // lines a jump needs that occur more than once
    int duplicated[MAX_LINENUM_BUFFER_DEPTH];
};

enum {
    MIREL_RUNNING = 0, // lines remain (a line count stopped it, or nothing ran yet)
    MIREL_ENDED = 1,   // END, or the end of the text, without error
    MIREL_ERROR = 2,   // `code` is the error
};

struct mirel_run_state {
    int state;      // MIREL_RUNNING, MIREL_ENDED, MIREL_ERROR
    int code;       // mirel_failed()
    int line;       // the line the latest run step belongs to, -1 before the first line number
    int after_line; // 1: that step started in an unnumbered text line after `line`
};

extern "C" {

// The first step of mirel_load: checks the board's rules for `length` bytes of `text` in a
// buffer of `capacity` bytes and remembers the load for mirel_explain. Returns MIREL_LOAD_OK,
// MIREL_LOAD_TOO_LONG or MIREL_LOAD_NUL; buf is not touched.
int mirel_load_check(char* buf, std::size_t capacity, const char* text, std::size_t length);

// Fills `why` for the latest mirel_load. Call it before anything else moves the lexer, while the
// loaded text is still at hand: it reads the buffer and the line index as the refused pre-parse
// left them (and then moves the lexer itself), and for a refused NUL the text given. After a
// successful load, kind is MIREL_REFUSED_NONE.
void mirel_explain(mirel_refusal* why);

// One sentence for a refusal, without a line end, e.g. "third pass failed: jump to a line that
// does not exist: 99". Cut to fit `size` bytes with its NUL; returns `out`.
char* mirel_refusal_text(const mirel_refusal* why, char* out, std::size_t size);

// Bytes that always hold mirel_refusal_text's sentence whole, its NUL included: the longest is
// both lists of jump lines full, each entry a number of at most 11 characters and ", ".
constexpr std::size_t MIREL_REFUSAL_TEXT_MAX = 128 + 2 * MAX_LINENUM_BUFFER_DEPTH * 13;

// How the run stands now. The line of an error in a step that began off a line number comes
// from where the lexer stopped, so ask before anything else moves it.
mirel_run_state mirel_outcome(void);

// "unexpected token" for MIREL_UNEXPECTED_TOKEN and so on; "unknown error" for other codes.
const char* mirel_error_name(int code);

#if MIREL_HAS_CONSOLE
// The longest part of a failing line an explanation shows (the longest line a person types at
// the console): a longer one is cut around the place, "..." marking each cut end. A word that
// is no statement is named by at most MIREL_EXPLAIN_WORD letters.
constexpr std::size_t MIREL_EXPLAIN_COLUMNS = 255;
constexpr std::size_t MIREL_EXPLAIN_WORD = 40;
// Bytes that hold any explanation with line ends of up to two bytes, and its NUL: the line and
// the caret's line, each with its indent, cut marks and line end, and the cause.
constexpr std::size_t MIREL_EXPLAIN_MAX = 2 * (2 + 3 + MIREL_EXPLAIN_COLUMNS + 3 + 2) + 100;

// After a run error (not a pre-parse one), while the lexer stands where the run ended: the
// text line where it failed, taken from `source` (the `length` bytes that were loaded, before
// the pre-parse rewrote its copy), a caret under the failing token and the cause where one is
// known, each line indented two blanks and ended by `eol`. Empty when there is nothing to
// show. Cut to fit `size` bytes with its NUL; returns `out`.
char* mirel_error_explain(const char* source, std::size_t length, const char* eol, char* out,
                          std::size_t size);
// The place and cause mirel_error_explain shows: the cause (MIREL_CAUSE_*, or one only the
// explanation tells, above them), the failing token's offset in *offset; -1 when there is no
// place to show.
int mirel_error_place(const char* source, std::size_t length, std::size_t* offset);
// As mirel_error_explain, with the first `skip` bytes of the failing line left out of the view
// and the caret placed in what is left: the "0 " the console puts before a statement typed at
// its prompt, so the explanation shows the line as typed.
char* mirel_error_explain_typed(const char* source, std::size_t length, std::size_t skip,
                                const char* eol, char* out, std::size_t size);
#endif

// Lines in the jump index the latest successful pre-parse built.
int mirel_jump_index_lines(void);

// A self-check for the fuzzer and the tests, after a successful load: null when the jump index
// holds 0..MAX_LINENUM_BUFFER_DEPTH entries, each inside the loaded text or without a position
// yet; otherwise what is wrong.
const char* mirel_index_fault(void);
}

// Puts `length` bytes of `text` into `buf` as the board's program host does: the whole buffer
// (`capacity` bytes) cleared, the text and its NUL copied from index 0 upwards, then
// mirel_init(buf, 0), which pre-parses it in place. At most MAX_PROGRAM_LEN bytes, and no more
// than capacity - 1; a text that is too long or holds a NUL is refused before buf is touched.
// Returns MIREL_LOAD_*. Inline, so that a host reaches mirel_init and mirel_failed by name.
inline int mirel_load(char* buf, std::size_t capacity, const char* text, std::size_t length) {
    const int refused = mirel_load_check(buf, capacity, text, length);
    if (refused != MIREL_LOAD_OK) return refused;
    for (std::size_t i = 0; i < capacity; ++i)
        buf[i] = 0;
    for (std::size_t i = 0; i < length; ++i)
        buf[i] = text[i];
    buf[length] = 0;
    mirel_init(buf, 0);
    return mirel_failed() > 0 ? MIREL_LOAD_PREPARSE : MIREL_LOAD_OK;
}

// Runs program lines, one mirel_run each, the first even when the run has already finished,
// until mirel_finished() says so or `max_lines` lines have run (0: no limit). `each_line`, when
// given, is called after every line with `context`; a result other than 0 stops the run.
// Returns the lines run. Inline, so that a host reaches mirel_run and mirel_finished by name.
inline std::uint64_t mirel_run_lines(std::uint64_t max_lines, int (*each_line)(void* context),
                                     void* context) {
    std::uint64_t lines = 0;
    do {
        if (max_lines != 0 && lines == max_lines) break;
        mirel_run();
        ++lines;
        if (each_line != nullptr && each_line(context) != 0) break;
    } while (mirel_finished() == 0);
    return lines;
}
