// Lexer and pre-parser of the BASIC interpreter. One lexer exists; its state is module-level.
#pragma once

#include <cstdint>

#include "mirel_profile.h"

// Token codes of the default language, the only one this lexer reads (the console language has
// its own, mirel/classic/). They end with TOKENIZER_RIGHTSTR and never change; each has its row
// in TOKENS (tokenizer.cpp), a keyword also its row in keywords[], and the static_asserts there
// refuse to build until the tables agree.
enum {
    TOKENIZER_ERROR = 0,
    TOKENIZER_ENDOFINPUT,
    TOKENIZER_NUMBER,
    TOKENIZER_STRING,
    TOKENIZER_VARIABLE,
    TOKENIZER_LET,
    TOKENIZER_PRINT,
    TOKENIZER_IF,
    TOKENIZER_THEN,
    TOKENIZER_ELSE,
    TOKENIZER_FOR,
    TOKENIZER_TO,
    TOKENIZER_NEXT,
    TOKENIZER_GOTO,
    TOKENIZER_GOSUB,
    TOKENIZER_RETURN,
    TOKENIZER_END,
    TOKENIZER_COMMA,
    TOKENIZER_SEMICOLON,
    TOKENIZER_PLUS,
    TOKENIZER_MINUS,
    TOKENIZER_AND,
    TOKENIZER_OR,
    TOKENIZER_ASTR,
    TOKENIZER_SLASH,
    TOKENIZER_MOD,
    TOKENIZER_LEFTPAREN,
    TOKENIZER_RIGHTPAREN,
    TOKENIZER_LT,
    TOKENIZER_GT,
    TOKENIZER_EQ,
    TOKENIZER_CR,
    TOKENIZER_LINENUM,
    TOKENIZER_HEXNUM,
    TOKENIZER_STEP,
    TOKENIZER_REM,
    TOKENIZER_XOR,
    TOKENIZER_STRINGVAR,
    TOKENIZER_ABS,
    TOKENIZER_RIGHTSTR,
    TOKENIZER_COUNT, // not a token: the number of codes, which every per-token table has
};
static_assert(TOKENIZER_CR == 31 && TOKENIZER_RIGHTSTR == 39 && TOKENIZER_COUNT == 40,
              "token codes are part of the lexer's interface");

struct keyword_token {
    const char* keyword;
    int token;
};

// Keyword rows 0..15 plus the terminator. ORDER: the row number is stored in rewritten program
// text (0x80 + row), so rows keep their places; a new keyword is appended.
constexpr int TOKENIZER_KEYWORD_ROWS = 16;
extern const keyword_token keywords[TOKENIZER_KEYWORD_ROWS + 1];

// The board's program buffer holds at most this many bytes of text, and its NUL. Every loader,
// the build and the lexer's kept tokens take the limit from here.
constexpr int MAX_PROGRAM_LEN = 1023;

constexpr int MAX_NUMLEN = 6;
constexpr int MAX_HEXLEN = 7;
constexpr int MAX_LINENUM_BUFFER_DEPTH = 100;
// Bytes of text the language in force takes (the load's rule for both languages).
inline int program_limit() {
    return profile_pick(MAX_PROGRAM_LEN, MIREL_CONSOLE_PROGRAM_MAX);
}

struct linenum_buffer {
    int line_nr;
    char* lineptr; // first digit of the line's number; null until the third pass finds the line
};

// The line index, built by tokenizer_pre_parse: the first 100 jump targets in the order the text
// names them.
extern linenum_buffer linenum_stack[MAX_LINENUM_BUFFER_DEPTH];
extern int linenum_stack_ptr;

extern "C" {
void tokenizer_init(char* program);
void tokenizer_next(void);
int tokenizer_token(void);
int tokenizer_is_expr(void);
int tokenizer_num(void);
int tokenizer_hexnum(void);
void tokenizer_string(char* dest, int len);
int tokenizer_variable_num(void);
int tokenizer_finished(void);
void tokenizer_skipline(void);
void tokenizer_error_print(void);
void tokenizer_set_expression(void);

// 0 success, 1/2/3 the pass that failed.
int tokenizer_pre_parse(char* program);
// What the latest tokenizer_pre_parse returned.
int tokenizer_failed_pass(void);
// 1 and the lexer on that line's number, or 0 and nothing moved.
int tokenizer_jumpfast(int linenum);

// Tests and the fuzzer: read in pre-parse (0) or run (any other value, stored as 1) mode.
void tokenizer_set_parser_mode(int mode);

// Read-only views of the lexer for tests, the fuzzer and the host runner.
const char* tokenizer_ptr(void);
const char* tokenizer_nextptr(void);
int tokenizer_parser_mode(void);
}

// The interpreter's wider interface, for its decoded lines (mirel_lines.cpp) and its per-line
// checks: the lexer's position and token, read (and, after a decoded line, set) in place.
namespace tokenizer_state {
extern char* ptr;
extern char* nextptr;
extern char* next_start;
extern int current_token;
extern uintptr_t cache_len;
extern unsigned cache_generation;
} // namespace tokenizer_state

// Changes each time a pre-parse starts keeping tokens; 0 while none are kept. Decoded lines
// belong to the generation they were made in.
inline unsigned tokenizer_kept_generation() {
    return tokenizer_state::cache_len != 0 ? tokenizer_state::cache_generation : 0;
}
// Leaves the lexer exactly as a read that lands on p does: nextptr at prev_end first (a read of
// the end or of an unreadable byte leaves it there), then the token at p, read as the first on
// its line or not. p lies in the kept text.
void tokenizer_land(char* p, char* prev_end, bool first_on_line);
