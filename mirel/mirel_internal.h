// What the interpreter's statements (mirel.cpp) and its decoded lines (mirel_lines.cpp) share.
// Not for tests or hosts: they see the state through mirel.h.
#pragma once

#include <cstdint>

#include "mirel.h"

namespace mirel_state {

extern char* program_ptr;
extern int ended;
extern int failed;
extern int int_var[MAX_VARNUM];
extern char str_var[MAX_VARNUM][MAX_STRINGLEN];
extern int str_len[MAX_VARNUM];
extern int gosub_stack[MAX_GOSUB_STACK_DEPTH];
extern int gosub_stack_ptr;
extern for_state for_stack[MAX_FOR_STACK_DEPTH];
extern int for_stack_ptr;
// Beside each GOSUB and FOR entry: where its jump back lands (offset in the text + 1), known
// when a decoded line pushed it; 0 when the statement code pushed it, and the jump looks the
// line up by its number.
extern uint16_t gosub_land[MAX_GOSUB_STACK_DEPTH];
extern uint16_t for_land[MAX_FOR_STACK_DEPTH];

// The statement code's jump to a line by its number, lexer and all.
void jump_to_line(int linenum);

} // namespace mirel_state

// The statements and the decoded lines compute with these alone, so both give the same results.
// Internal linkage, as when each file had its own copy: the inliner then makes the same code.
namespace {

// 32-bit two's complement arithmetic, done in unsigned so no compiler sees signed overflow.
inline int wrap_add(int a, int b) {
    return static_cast<int>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int wrap_sub(int a, int b) {
    return static_cast<int>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int wrap_mul(int a, int b) {
    return static_cast<int>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int wrap_neg(int a) {
    return static_cast<int>(0u - static_cast<uint32_t>(a));
}

// The results the core's hardware divide gives with its divide-by-zero trap off.
inline int int_div(int a, int b) {
    if (b == 0) return 0;
    if (b == -1) return wrap_neg(a); // -2147483648 / -1 stays -2147483648
    return a / b;
}
inline int int_mod(int a, int b) {
    if (b == 0) return a;
    if (b == -1) return 0; // also for -2147483648
    return a % b;
}

} // namespace

// Decoded lines (mirel_lines.cpp). lines_build decodes every line it can of the text just
// pre-parsed, using the lexer and leaving it at the text's start; lines_run runs the line the
// lexer stands on if it was decoded, and tells whether it did.
void lines_build(char* program);
bool lines_run();
// How many lines the latest lines_build decoded (tests).
int lines_decoded();
