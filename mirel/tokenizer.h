// Lexer and pre-parser of the BASIC interpreter. One lexer exists; its state is module-level.
#pragma once

#include <cstdint>

#include "mirel_profile.h"

// Token codes. A new token goes last, before TOKENIZER_COUNT, and then needs its row in TOKENS
// (tokenizer.cpp); a keyword also its row in keywords[] and a case in the interpreter's
// statement() or factor(). The static_asserts in tokenizer.cpp refuse to build until the tables
// agree. The default language's codes end with TOKENIZER_RIGHTSTR and never change; the console
// language's follow it, compiled only where that language is (MIREL_HAS_CONSOLE), so its
// keywords take rows in console_keywords[] rather than keywords[].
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
#if MIREL_HAS_CONSOLE
    // The console language's tokens go here, after the default language's: see the steps at
    // console_keywords[] in tokenizer.cpp.
    TOKENIZER_PAUSE,
    TOKENIZER_TIMER,
    TOKENIZER_INPUT,
    TOKENIZER_INKEY,
    TOKENIZER_SETPIN,
    TOKENIZER_PIN,
    TOKENIZER_DIN,
    TOKENIZER_DOUT,
    TOKENIZER_PULLUP,
    TOKENIZER_PULLDOWN,
#endif
    TOKENIZER_COUNT, // not a token: the number of codes, which every per-token table has
};
static_assert(TOKENIZER_CR == 31 && TOKENIZER_RIGHTSTR == 39,
              "token codes are part of the lexer's interface");
// The default language's codes: 0 .. TOKENIZER_DEFAULT_COUNT - 1.
constexpr int TOKENIZER_DEFAULT_COUNT = TOKENIZER_RIGHTSTR + 1;

struct keyword_token {
    const char* keyword;
    int token;
};

// Keyword rows 0..15 plus the terminator. ORDER: the row number is stored in rewritten program
// text (0x80 + row), so rows keep their places; a new keyword is appended.
constexpr int TOKENIZER_KEYWORD_ROWS = 16;
extern const keyword_token keywords[TOKENIZER_KEYWORD_ROWS + 1];

#if MIREL_HAS_CONSOLE
// The console language's keyword rows, numbered on from the default language's: row
// TOKENIZER_KEYWORD_ROWS + i is console_keywords[i]. Plus the terminator.
constexpr int TOKENIZER_CONSOLE_KEYWORD_ROWS = 10;
extern const keyword_token console_keywords[TOKENIZER_CONSOLE_KEYWORD_ROWS + 1];
#else
constexpr int TOKENIZER_CONSOLE_KEYWORD_ROWS = 0;
#endif

// The board's program buffer holds at most this many bytes of text, and its NUL. Every loader,
// the build and the lexer's kept tokens take the limit from here.
constexpr int MAX_PROGRAM_LEN = 1023;

constexpr int MAX_NUMLEN = 6;
constexpr int MAX_HEXLEN = 7;
constexpr int MAX_LINENUM_BUFFER_DEPTH = 100;
// Entries the line index has room for, and how many the language in force may use.
constexpr int LINENUM_CAPACITY =
    MIREL_HAS_CONSOLE ? MIREL_CONSOLE_INDEX_MAX : MAX_LINENUM_BUFFER_DEPTH;
inline int linenum_limit() {
    return profile_pick(MAX_LINENUM_BUFFER_DEPTH, MIREL_CONSOLE_INDEX_MAX);
}
// Bytes of text the language in force takes.
inline int program_limit() {
    return profile_pick(MAX_PROGRAM_LEN, MIREL_CONSOLE_PROGRAM_MAX);
}

struct linenum_buffer {
    int line_nr;
    char* lineptr; // first digit of the line's number; null until the third pass finds the line
};

// The line index, built by tokenizer_pre_parse: in the default language the first 100 jump
// targets in the order the text names them; in the console language every target, sorted by
// number.
extern linenum_buffer linenum_stack[LINENUM_CAPACITY];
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
// The index entry of linenum among the first `used` entries, as a jump finds it, or -1.
int tokenizer_index_find(int linenum, int used);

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
#if MIREL_HAS_CONSOLE
// The console language keeps no tokens: this counts its successful pre-parses instead, and is 0
// while the lexer reads another text than the latest one pre-parsed.
extern unsigned text_generation;
#endif
} // namespace tokenizer_state

// Changes each time a pre-parse starts keeping tokens; 0 while none are kept. Decoded lines
// belong to the generation they were made in.
inline unsigned tokenizer_kept_generation() {
    return tokenizer_state::cache_len != 0 ? tokenizer_state::cache_generation : 0;
}
// What decoded lines belong to: the kept-token generation in the default language, the text's
// in the console language.
inline unsigned tokenizer_text_generation() {
#if MIREL_HAS_CONSOLE
    if (console_profile()) return tokenizer_state::text_generation;
#endif
    return tokenizer_kept_generation();
}
// Leaves the lexer exactly as a read that lands on p does: nextptr at prev_end first (a read of
// the end or of an unreadable byte leaves it there), then the token at p, read as the first on
// its line or not. p lies in the kept text.
void tokenizer_land(char* p, char* prev_end, bool first_on_line);
