// The console language: a classic line-numbered BASIC with numbers that have fractions, texts of
// up to 255 bytes, arrays, DATA, DEF FN and the board statements. A program is compiled once,
// when it is loaded, into a compact code that the run executes without reading the text again.
//
// Hosts do not call this directly: they go through mirel_load.h and mirel.h, which forward here
// while the console language is in force (mirel_profile.h). Module-level state, no heap.
#pragma once

#include <cstddef>
#include <cstdint>

struct mirel_refusal;

// Compiles the NUL-ended text at `program` (which stays in place: the run reads its literals and
// DATA there). mode 0: a new run, every variable gone; mode 1: a line typed at the console, the
// variables of the run before kept. classic_failed() is 1 when the load was refused.
void classic_init(char* program, int mode);
// Runs one step: from the line the run stands on up to the start of the next line reached (a
// jump, the next line, a loop's turn back), or to the end.
void classic_run(void);
int classic_finished(void);
int classic_failed(void);
// The line the latest step began in, -1 before the first; after_line 1 when that step began in a
// text line without a number (it belongs after the line given).
int classic_current_line(void);
int classic_after_line(void);
int classic_gosub_depth(void);
int classic_for_depth(void);

// After a refused load: why.
void classic_explain(mirel_refusal* why);
// Lines the latest successful load compiled.
int classic_lines(void);
// Null when the compiled program's tables are sound; else what is wrong (fuzzer, tests).
const char* classic_fault(void);
// After a run error: the byte offset in the loaded text to put the caret under, or -1, and the
// cause in words into out (empty when none is known).
long classic_error_offset(void);
void classic_error_cause(char* out, std::size_t size);
// True when a run error's explanation names a word that is no statement (the console then says
// "unknown command" for a typed line).
bool classic_error_is_no_statement(void);
// True when the loaded line (mode 1) holds a statement that needs the program's lines: GOTO,
// GOSUB, RETURN, ON, FOR or NEXT.
bool classic_needs_program(void);

// The arena that holds variables, arrays and texts: bytes in use and free.
std::uint32_t classic_arena_used(void);
std::uint32_t classic_arena_size(void);
