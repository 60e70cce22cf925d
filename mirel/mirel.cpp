// The BASIC interpreter: run state, expressions, PRINT, assignment and control flow.
// It reads the program only through the lexer and writes only through its port (mirel_port.h).
#include "mirel.h"
#include "mirel_digits.h"
#include "mirel_internal.h"
#if MIREL_HAS_CONSOLE
#include "classic/classic.h"
#endif

#include <cstdint>
#include <cstring>

#include "mirel_port.h"
#include "tokenizer.h"

static_assert(sizeof(int) == 4, "BASIC integers are 32 bits");

namespace mirel_state {

char* program_ptr;
int ended;
int failed;
int int_var[MAX_VARNUM];
char str_var[MAX_VARNUM][MAX_STRINGLEN];
// Each string variable's length, known where the text is made, so copying needs no search.
int str_len[MAX_VARNUM];
int gosub_stack[MAX_GOSUB_STACK_DEPTH];
int gosub_stack_ptr;
for_state for_stack[MAX_FOR_STACK_DEPTH];
int for_stack_ptr;
uint16_t gosub_land[MAX_GOSUB_STACK_DEPTH];
uint16_t for_land[MAX_FOR_STACK_DEPTH];

} // namespace mirel_state

#if defined(MIREL_PROFILE_SWITCH)
namespace mirel_profile_state {
bool console_on = false;
}
#endif

namespace {

using namespace mirel_state;

constexpr int MAX_TEXT = MAX_STRINGLEN - 1; // characters a text may hold

char string[MAX_STRINGLEN];
char strbuf1[MAX_STRINGLEN];
char strbuf2[MAX_STRINGLEN];
// Lengths of the text strpart returned last and of the result of strexpr.
int part_len;
int strbuf1_len;
// Where the latest mirel_run found its line number; decoded only when someone asks.
const char* line_start;

// The current token, mirrored from the lexer: the evaluator looks at it several times per token
// read, and each look would be a call into the lexer's module. Every lexer move made here goes
// through the lex_* steps below, which refresh it; mirel_run refreshes it before each line, so
// a lexer moved by anyone else between lines is seen as it stands.
int tok;

#if MIREL_HAS_CONSOLE
// Where the statement code met the latest error and why, for the explanation; null when a
// decoded line failed (the explanation then works from the line and the code).
const char* fail_at;
int fail_cause;
#endif

// Only the error path pays for the record; the default build keeps none.
[[gnu::always_inline]] inline void fail(int code, int cause) {
#if MIREL_HAS_CONSOLE
    if (failed != code) {
        fail_at = tokenizer_state::ptr;
        fail_cause = cause;
    }
#else
    (void)cause;
#endif
    failed = code;
}

// The lexer's token and end test read in place, as tokenizer_token and tokenizer_finished
// would: on the board they are calls into another file, and they run for nearly every token.
inline void lex_sync() {
    tok = tokenizer_state::current_token;
}
inline bool lex_finished() {
    return *tokenizer_state::ptr == '\0' || tokenizer_state::current_token == TOKENIZER_ENDOFINPUT;
}
inline void lex_next() {
    tokenizer_next();
    lex_sync();
}
inline void lex_skipline() {
    tokenizer_skipline();
    lex_sync();
}
inline void lex_init(char* program) {
    tokenizer_init(program);
    lex_sync();
}
inline int lex_jumpfast(int linenum) {
    const int found = tokenizer_jumpfast(linenum);
    if (found == 1) lex_sync();
    return found;
}

inline bool valid_var(int varnum) {
    return static_cast<unsigned>(varnum) < MAX_VARNUM;
}

// Copies at most MAX_TEXT characters and the NUL; returns the length copied. The library's
// search and block copy beat a byte loop on every text; memmove, because a text may be copied
// onto itself (strbuf1 back into strbuf1).
inline int copy_text(char* dest, const char* src) {
    const void* nul = std::memchr(src, 0, MAX_TEXT);
    const int n = nul != nullptr ? static_cast<int>(static_cast<const char*>(nul) - src) : MAX_TEXT;
    std::memmove(dest, src, static_cast<size_t>(n));
    dest[n] = 0;
    return n;
}

// A text of known length n (at most MAX_TEXT), with its NUL.
inline int copy_known(char* dest, const char* src, int n) {
    std::memmove(dest, src, static_cast<size_t>(n));
    dest[n] = 0;
    return n;
}

// A scan over the rest of a line stops where the lexer cannot go further: a token it cannot
// read, or the end of the text. Right after a read the lexer stands on the token's first byte,
// which is the NUL only for the end token, so tokenizer_finished would tell nothing more here
// (only tokenizer_hexnum moves off a token's start, and its caller always reads on at once).
inline bool scan_stops(int token) {
    return token == TOKENIZER_CR || token == TOKENIZER_ENDOFINPUT || token == TOKENIZER_ERROR;
}

// After a good pre-parse an unreadable byte can stand only in a comment that a scan passes
// over; the scan then skips the rest of the line, as it would if the comment read as tokens.
inline int scan_past_comment(int token) {
    if (token != TOKENIZER_ERROR) return token;
    lex_skipline();
    return tok;
}

int expr();
const char* strexpr();
void statement();

void accept(int token) {
    if (tok == token) {
        lex_next();
    } else {
        tokenizer_error_print();
        fail(MIREL_UNEXPECTED_TOKEN, MIREL_CAUSE_NONE);
    }
}

// ---- integer expressions ----

int varfactor() {
    int r = mirel_get_int_var(tokenizer_variable_num());
    accept(TOKENIZER_VARIABLE);
    return r;
}

int cmd_abs() {
    accept(TOKENIZER_ABS);
    accept(TOKENIZER_LEFTPAREN);
    int r = expr();
    accept(TOKENIZER_RIGHTPAREN);
    return r < 0 ? wrap_neg(r) : r;
}

// factor and term are inlined into their callers: most operands are one number or variable,
// and the call layers cost more than the operand itself.
[[gnu::always_inline]] inline int factor() {
    bool negate = false;
    if (tok == TOKENIZER_MINUS) {
        negate = true;
        accept(TOKENIZER_MINUS);
    }
    int r;
    switch (tok) {
    case TOKENIZER_NUMBER:
        r = tokenizer_num();
        accept(TOKENIZER_NUMBER);
        break;
    case TOKENIZER_HEXNUM:
        r = tokenizer_hexnum();
        accept(TOKENIZER_HEXNUM);
        break;
    case TOKENIZER_VARIABLE:
        r = varfactor();
        break;
    case TOKENIZER_LEFTPAREN:
        accept(TOKENIZER_LEFTPAREN);
        r = expr();
        accept(TOKENIZER_RIGHTPAREN);
        break;
    case TOKENIZER_ABS:
        r = cmd_abs();
        break;
    default:
        fail(MIREL_UNEXPECTED_TOKEN,
             tok == TOKENIZER_STRING || tok == TOKENIZER_STRINGVAR || tok == TOKENIZER_RIGHTSTR
                 ? MIREL_CAUSE_TEXT_FOR_NUMBER
                 : MIREL_CAUSE_NONE);
        r = 0;
        break;
    }
    return negate ? wrap_neg(r) : r;
}

[[gnu::always_inline]] inline int term() {
    int r = factor();
    for (;;) {
        int op = tok;
        if (op != TOKENIZER_ASTR && op != TOKENIZER_SLASH && op != TOKENIZER_MOD) return r;
        lex_next();
        int right = factor();
        if (op == TOKENIZER_ASTR)
            r = wrap_mul(r, right);
        else if (op == TOKENIZER_SLASH)
            r = int_div(r, right);
        else
            r = int_mod(r, right);
    }
}

int expr() {
    int r = term();
    for (;;) {
        int op = tok;
        switch (op) {
        case TOKENIZER_PLUS:
        case TOKENIZER_MINUS:
        case TOKENIZER_AND:
        case TOKENIZER_OR:
        case TOKENIZER_XOR:
            break;
        default:
            return r;
        }
        lex_next();
        int right = term();
        switch (op) {
        case TOKENIZER_PLUS:
            r = wrap_add(r, right);
            break;
        case TOKENIZER_MINUS:
            r = wrap_sub(r, right);
            break;
        case TOKENIZER_AND:
            r &= right;
            break;
        case TOKENIZER_OR:
            r |= right;
            break;
        default:
            r ^= right;
            break;
        }
    }
}

int relation() {
    int r = expr();
    for (;;) {
        int op = tok;
        if (op != TOKENIZER_LT && op != TOKENIZER_GT && op != TOKENIZER_EQ) return r;
        lex_next();
        int right = expr();
        if (op == TOKENIZER_LT)
            r = r < right;
        else if (op == TOKENIZER_GT)
            r = r > right;
        else
            r = r == right;
    }
}

// ---- string expressions ----

const char* cmd_rightstr() {
    strbuf2[0] = 0;
    const char* result = strbuf2;
    accept(TOKENIZER_RIGHTSTR);
    accept(TOKENIZER_LEFTPAREN);
    const char* s = strexpr(); // strbuf1; the count below touches no text buffer
    int length = strbuf1_len;
    accept(TOKENIZER_COMMA);
    int count = expr();
    if (count < 1) fail(MIREL_INVALID_DATA, MIREL_CAUSE_RIGHT_COUNT);
    accept(TOKENIZER_RIGHTPAREN);
    if (failed == 0 && length > 0) {
        if (count >= length) {
            result = s;
            part_len = length;
        } else {
            std::memcpy(strbuf2, s + (length - count), static_cast<size_t>(count) + 1);
            result = strbuf2;
            part_len = count;
        }
    } else {
        // The empty text, also when a RIGHT$ nested in the argument has written strbuf2 since.
        strbuf2[0] = 0;
        part_len = 0;
    }
    return result;
}

const char* strpart() {
    switch (tok) {
    case TOKENIZER_STRING:
        string[0] = 0; // a literal the lexer cannot copy reads as the empty text, not stale text
        tokenizer_string(string, MAX_TEXT);
        part_len = static_cast<int>(std::strlen(string));
        lex_next();
        return string;
    case TOKENIZER_STRINGVAR: {
        const int var = tokenizer_variable_num();
        const char* r = mirel_get_str_var(var);
        part_len = valid_var(var) ? str_len[var] : 0;
        lex_next();
        return r;
    }
    case TOKENIZER_RIGHTSTR:
        return cmd_rightstr(); // sets part_len
    default:
        fail(MIREL_UNEXPECTED_TOKEN, MIREL_CAUSE_NONE);
        part_len = 0;
        return "";
    }
}

const char* strexpr() {
    const char* first = strpart();
    // A single part goes straight into the result buffer: the copy through s1 guards the first
    // part only against the parts after it, and there are none.
    if (tok != TOKENIZER_PLUS) {
        strbuf1_len = copy_known(strbuf1, first, part_len);
        return strbuf1;
    }
    char s1[MAX_STRINGLEN + 1];
    int len1 = copy_known(s1, first, part_len);
    while (tok == TOKENIZER_PLUS) {
        lex_next();
        // The part stays valid until the next strpart, so it is appended straight from its buffer.
        const char* part = strpart();
        int len2 = part_len;
        if (len1 + len2 > MAX_TEXT) {
            fail(MIREL_OVERFLOW, MIREL_CAUSE_TEXT_LONG);
        } else {
            std::memcpy(s1 + len1, part, static_cast<size_t>(len2) + 1);
            len1 += len2;
        }
    }
    std::memcpy(strbuf1, s1, static_cast<size_t>(len1) + 1);
    strbuf1_len = len1;
    return strbuf1;
}

int strrelation() {
    int r = 0;
    char s1[MAX_STRINGLEN + 1];
    strexpr();
    copy_known(s1, strbuf1, strbuf1_len);
    for (;;) {
        int op = tok;
        if (op != TOKENIZER_LT && op != TOKENIZER_GT && op != TOKENIZER_EQ) return r;
        lex_next();
        int c = std::strcmp(s1, strexpr()); // compared before anything can overwrite strbuf1
        if ((op == TOKENIZER_LT && c < 0) || (op == TOKENIZER_GT && c > 0) ||
            (op == TOKENIZER_EQ && c == 0))
            r = 1;
    }
}

// ---- PRINT ----

void string_to_cmd(const char* ptr, uint8_t mode) {
    if (mode == 0) {
        mirel_port_write(ptr);
    } else if (mode == 2) {
        mirel_port_write_line(ptr);
    } else {
        mirel_port_write(" ");
        mirel_port_write_line(ptr);
    }
}

// Written into `string`, where the formatted item has always been: the digits are made at the
// end of a buffer, then moved to the front in one copy, NUL included.
void print_int(int value) {
    char digits[12];
    const char* p = int_digits(digits, value);
    std::memcpy(string, p, static_cast<size_t>(digits + sizeof digits - p));
    string_to_cmd(string, 0);
}

void print_statement() {
    int newline = 1;
    accept(TOKENIZER_PRINT);
    do {
        int t = tok;
        if (t == TOKENIZER_STRING) {
            string[0] = 0;
            tokenizer_string(string, MAX_TEXT);
            string_to_cmd(string, 0);
            newline = 1;
            lex_next();
        } else if (t == TOKENIZER_LEFTPAREN) {
            print_int(expr());
            newline = 1;
        } else if (t == TOKENIZER_COMMA) {
            string_to_cmd("", 1);
            newline = 0;
            lex_next();
        } else if (t == TOKENIZER_SEMICOLON) {
            newline = 0;
            lex_next();
        } else {
            int cls = tokenizer_is_expr();
            if (cls == 1) {
                print_int(expr());
            } else if (cls == 2) {
                strexpr();
                copy_known(string, strbuf1, strbuf1_len);
                string_to_cmd(string, 0);
            } else {
                break;
            }
            newline = 1;
        }
        // The end token also covers the lexer standing on the NUL (see scan_stops).
    } while (tok != TOKENIZER_CR && tok != TOKENIZER_ENDOFINPUT);
    if (newline == 1) string_to_cmd("", 2);
    if (tok != TOKENIZER_ELSE) lex_next();
}

// ---- assignment and control flow ----

// Abandons the rest of the line.
void skipelse() {
    do {
        lex_next();
    } while (!scan_stops(tok));
    if (scan_past_comment(tok) == TOKENIZER_CR) accept(TOKENIZER_CR);
}

void jump_linenum(int linenum) {
    if (lex_jumpfast(linenum) == 1) return;
    lex_init(program_ptr);
    while (tok == TOKENIZER_LINENUM) {
        if (tokenizer_num() == linenum) return;
        lex_skipline();
        lex_next();
    }
    // End of text (no such line) or a token that is no line number: stop where the lexer is.
}

void let_statement() {
    int t = tok;
    if (t == TOKENIZER_VARIABLE) {
        int var = tokenizer_variable_num();
        accept(TOKENIZER_VARIABLE);
        accept(TOKENIZER_EQ);
        mirel_set_int_var(var, expr());
    } else if (t == TOKENIZER_STRINGVAR) {
        int var = tokenizer_variable_num();
        accept(TOKENIZER_STRINGVAR);
        accept(TOKENIZER_EQ);
        strexpr();
        // As mirel_set_str_var, with the length already known.
        if (valid_var(var))
            str_len[var] = copy_known(str_var[var], strbuf1, strbuf1_len);
        else
            failed = MIREL_INVALID_DATA;
    } else {
        fail(MIREL_UNEXPECTED_TOKEN, MIREL_CAUSE_NONE);
    }
    if (tok != TOKENIZER_ELSE) accept(TOKENIZER_CR);
}

void if_statement() {
    int r = 0;
    accept(TOKENIZER_IF);
    int cls = tokenizer_is_expr();
    if (cls == 1 || tok == TOKENIZER_LEFTPAREN)
        r = relation();
    else if (cls == 2)
        r = strrelation();
    else
        fail(MIREL_UNEXPECTED_TOKEN, MIREL_CAUSE_NONE);
    if (tok == TOKENIZER_THEN) accept(TOKENIZER_THEN);

    if (r != 0) {
        statement();
        if (tok == TOKENIZER_ELSE) skipelse();
        return;
    }
    int t;
    do {
        lex_next();
        t = tok;
    } while (t != TOKENIZER_ELSE && !scan_stops(t));
    t = scan_past_comment(t);
    if (t == TOKENIZER_ELSE) {
        lex_next();
        statement();
    } else if (t == TOKENIZER_CR) {
        lex_next();
    }
}

void goto_statement() {
    accept(TOKENIZER_GOTO);
    jump_linenum(tokenizer_num());
}

void gosub_statement() {
    accept(TOKENIZER_GOSUB);
    int linenum = tokenizer_num();
    accept(TOKENIZER_NUMBER);
    if (tok == TOKENIZER_ELSE)
        skipelse();
    else
        accept(TOKENIZER_CR);
    if (gosub_stack_ptr >= MAX_GOSUB_STACK_DEPTH) {
        fail(MIREL_OVERFLOW, MIREL_CAUSE_GOSUB_DEEP);
        return;
    }
    gosub_land[gosub_stack_ptr] = 0;
    gosub_stack[gosub_stack_ptr++] = tokenizer_num(); // the line after the GOSUB line
    jump_linenum(linenum);
}

void return_statement() {
    accept(TOKENIZER_RETURN);
    if (gosub_stack_ptr <= 0) {
        fail(MIREL_UNEXPECTED_TOKEN, MIREL_CAUSE_RETURN);
        return;
    }
    --gosub_stack_ptr;
    jump_linenum(gosub_stack[gosub_stack_ptr]);
}

void for_statement() {
    int step = 1;
    accept(TOKENIZER_FOR);
    int for_variable = tokenizer_variable_num();
    accept(TOKENIZER_VARIABLE);
    accept(TOKENIZER_EQ);
    mirel_set_int_var(for_variable, expr());
    accept(TOKENIZER_TO);
    int to = expr();
    int t = tok;
    if (t == TOKENIZER_ELSE) {
        skipelse();
    } else if (t == TOKENIZER_STEP) {
        accept(TOKENIZER_STEP);
        step = expr();
        if (step <= 0) step = 1;
        if (tok == TOKENIZER_ELSE)
            skipelse();
        else
            accept(TOKENIZER_CR);
    } else {
        accept(TOKENIZER_CR);
    }
    if (for_stack_ptr >= MAX_FOR_STACK_DEPTH) {
        fail(MIREL_OVERFLOW, MIREL_CAUSE_FOR_DEEP);
        return;
    }
    for_land[for_stack_ptr] = 0;
    for_state& f = for_stack[for_stack_ptr++];
    f.line_after_for = tokenizer_num();
    f.for_variable = for_variable;
    f.to = to;
    f.step = step;
}

void next_statement() {
    accept(TOKENIZER_NEXT);
    int var = tokenizer_variable_num();
    accept(TOKENIZER_VARIABLE);
    if (for_stack_ptr > 0 && for_stack[for_stack_ptr - 1].for_variable == var) {
        const for_state& f = for_stack[for_stack_ptr - 1];
        int ist = mirel_get_int_var(var);
        int soll = f.to;
        if (ist < soll) {
            int v = wrap_add(ist, f.step);
            mirel_set_int_var(var, v);
            if (v <= soll) {
                jump_linenum(f.line_after_for);
                return;
            }
        } else if (ist > soll) {
            int v = wrap_sub(ist, f.step);
            mirel_set_int_var(var, v);
            if (v >= soll) {
                jump_linenum(f.line_after_for);
                return;
            }
        }
        --for_stack_ptr;
    }
    accept(TOKENIZER_CR);
}

void end_statement() {
    accept(TOKENIZER_END);
    ended = 1;
}

void rem_statement() {
    lex_skipline();
    accept(TOKENIZER_CR);
}

// One case per keyword that starts a statement (the KIND_KEYWORD rows of TOKENS in
// tokenizer.cpp); a keyword without its case is an invalid keyword at run time.
void statement() {
    if (failed != 0) return;
    switch (tok) {
    case TOKENIZER_VARIABLE:
    case TOKENIZER_STRINGVAR:
        let_statement();
        break;
    case TOKENIZER_LET:
        accept(TOKENIZER_LET);
        let_statement();
        break;
    case TOKENIZER_PRINT:
        print_statement();
        break;
    case TOKENIZER_IF:
        if_statement();
        break;
    case TOKENIZER_FOR:
        for_statement();
        break;
    case TOKENIZER_NEXT:
        next_statement();
        break;
    case TOKENIZER_GOTO:
        goto_statement();
        break;
    case TOKENIZER_GOSUB:
        gosub_statement();
        break;
    case TOKENIZER_RETURN:
        return_statement();
        break;
    case TOKENIZER_END:
        end_statement();
        break;
    case TOKENIZER_REM:
        rem_statement();
        break;
    default:
        fail(MIREL_INVALID_KEYWORD, MIREL_CAUSE_NO_STATEMENT);
        break;
    }
}

void linenum_statement() {
    accept(TOKENIZER_LINENUM);
    statement();
}

} // namespace

void mirel_state::jump_to_line(int linenum) {
    jump_linenum(linenum);
}

extern "C" {

int mirel_console_profile(void) {
    return console_profile() ? 1 : 0;
}

#if defined(MIREL_PROFILE_SWITCH)
void mirel_select_console_profile(int on) {
    mirel_profile_state::console_on = on != 0;
}
#endif

void mirel_init(char* program, int mode) {
#if MIREL_HAS_CONSOLE
    if (console_profile()) {
        classic_init(program, mode);
        return;
    }
#endif
    program_ptr = program;
    gosub_stack_ptr = 0;
    for_stack_ptr = 0;
    ended = 0;
    failed = 0;
    line_start = nullptr;
#if MIREL_HAS_CONSOLE
    fail_at = nullptr;
    fail_cause = MIREL_CAUSE_NONE;
#endif
    if (tokenizer_pre_parse(program) != 0)
        failed = MIREL_PREPARSE_ERR;
    else
        lines_build(program);
    lex_sync();
    if (mode == 0) {
        for (int i = 0; i < MAX_VARNUM; ++i) {
            int_var[i] = 0;
            str_var[i][0] = 0;
            str_len[i] = 0;
        }
    }
}

void mirel_run(void) {
#if MIREL_HAS_CONSOLE
    if (console_profile()) {
        classic_run();
        return;
    }
#endif
    if (lex_finished()) return;
    lex_sync();
    line_start = tok == TOKENIZER_LINENUM ? tokenizer_state::ptr : nullptr;
    if (line_start != nullptr && failed == 0 && lines_run()) return;
    linenum_statement();
}

int mirel_finished(void) {
#if MIREL_HAS_CONSOLE
    if (console_profile()) return classic_finished();
#endif
    return (ended != 0 || lex_finished() || failed != 0) ? 1 : 0;
}

int mirel_failed(void) {
#if MIREL_HAS_CONSOLE
    if (console_profile()) return classic_failed();
#endif
    return failed;
}

void mirel_set_int_var(int varnum, int value) {
    if (valid_var(varnum))
        int_var[varnum] = value;
    else
        failed = MIREL_INVALID_DATA;
}

int mirel_get_int_var(int varnum) {
    if (valid_var(varnum)) return int_var[varnum];
    failed = MIREL_INVALID_DATA;
    return 0;
}

void mirel_set_str_var(int varnum, const char* ptr) {
    if (valid_var(varnum))
        str_len[varnum] = copy_text(str_var[varnum], ptr); // bounded whatever the caller passes
    else
        failed = MIREL_INVALID_DATA;
}

char* mirel_get_str_var(int varnum) {
    string[0] = 0;
    if (valid_var(varnum))
        copy_known(string, str_var[varnum], str_len[varnum]);
    else
        failed = MIREL_INVALID_DATA;
    return string;
}

int mirel_gosub_depth(void) {
#if MIREL_HAS_CONSOLE
    if (console_profile()) return classic_gosub_depth();
#endif
    return gosub_stack_ptr;
}

int mirel_for_depth(void) {
#if MIREL_HAS_CONSOLE
    if (console_profile()) return classic_for_depth();
#endif
    return for_stack_ptr;
}

int mirel_current_line(void) {
#if MIREL_HAS_CONSOLE
    if (console_profile()) return classic_current_line();
#endif
    if (line_start == nullptr) return -1;
    int n = 0;
    for (int i = 0; i < MAX_NUMLEN - 1 && line_start[i] >= '0' && line_start[i] <= '9'; ++i)
        n = n * 10 + (line_start[i] - '0');
    return n;
}

#if MIREL_HAS_CONSOLE
int mirel_error_token(const char** at, const char** line) {
    *at = fail_at;
    *line = line_start;
    return fail_cause;
}
#endif

const char* mirel_text_buffer(int i) {
    if (i == 0) return string;
    if (i == 1) return strbuf1;
    if (i == 2) return strbuf2;
    if (i >= 3 && i < 3 + MAX_VARNUM) return str_var[i - 3];
    return nullptr;
}
}
