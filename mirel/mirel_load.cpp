// Loading, explaining and judging a run: see mirel_load.h. Everything that reads the line index
// or the lexer's position to explain something lives here, so no host needs to.
#include "mirel_load.h"

#include <cstring>

#include "text_out.h"

#if MIREL_HAS_CONSOLE
#include "classic/classic.h"
#include "mirel_io.h"
#endif

namespace {

// The latest load, for mirel_explain and mirel_outcome.
char* load_buf = nullptr; // the buffer the interpreter works on
std::size_t load_len = 0;
std::size_t load_limit = 0;
int load_status = MIREL_LOAD_OK;
std::size_t nul_at = 0;
const char* load_text = nullptr; // the caller's text, read again only to place a refused NUL

// Offset of p in the loaded text, or load_len + 1 when p lies elsewhere.
std::size_t offset_of(const char* p) {
    const auto base = reinterpret_cast<std::uintptr_t>(load_buf);
    const auto q = reinterpret_cast<std::uintptr_t>(p);
    return load_buf != nullptr && q >= base && q - base <= load_len ? q - base : load_len + 1;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The line number a text line starts with (blanks first allowed, as the lexer skips them), or -1.
int number_at_line_start(const char* text, std::size_t start, std::size_t len) {
    std::size_t i = start;
    while (i < len && text[i] == ' ')
        ++i;
    int n = 0;
    int digits = 0;
    for (; i < len && digits < MAX_NUMLEN - 1 && is_digit(text[i]); ++digits, ++i)
        n = n * 10 + (text[i] - '0');
    return digits > 0 ? n : -1;
}

struct place {
    int text_line;
    int line;
    int after_line;
};

// Which text line holds offset pos, and which BASIC line that place belongs to: the number its
// own text line starts with, else the nearest earlier one (after_line), else -1.
place place_of(const char* text, std::size_t len, std::size_t pos) {
    if (pos > len) pos = len;
    std::size_t start = pos;
    while (start > 0 && text[start - 1] != '\n')
        --start;
    place p{1, -1, 0};
    for (std::size_t i = 0; i < start; ++i)
        if (text[i] == '\n') ++p.text_line;
    p.line = number_at_line_start(text, start, len);
    while (p.line < 0 && start > 0) {
        // The text line before: from its own start up to the line feed at start - 1.
        std::size_t prev = start - 1;
        while (prev > 0 && text[prev - 1] != '\n')
            --prev;
        p.line = number_at_line_start(text, prev, start - 1);
        p.after_line = 1;
        start = prev;
    }
    if (p.line < 0) p.after_line = 0;
    return p;
}

// Pass 3 read every line number: count how often each indexed line occurs, as that pass reads
// line starts (in run mode, over the rewritten text).
void count_jump_lines(mirel_refusal* why) {
    int seen[MAX_LINENUM_BUFFER_DEPTH] = {};
    const int entries =
        linenum_stack_ptr < MAX_LINENUM_BUFFER_DEPTH ? linenum_stack_ptr : MAX_LINENUM_BUFFER_DEPTH;
    tokenizer_init(load_buf);
    // Each pass of the loop moves the lexer on by at least one byte, so the text bounds it.
    for (std::size_t guard = 0; guard <= 4 * (load_len + 1); ++guard) {
        const int t = tokenizer_token();
        if (t == TOKENIZER_ERROR || t == TOKENIZER_ENDOFINPUT || tokenizer_finished()) break;
        if (t == TOKENIZER_LINENUM) {
            const int n = tokenizer_num();
            for (int e = 0; e < entries; ++e) {
                if (linenum_stack[e].line_nr == n) {
                    ++seen[e];
                    break;
                }
            }
            tokenizer_skipline();
        }
        tokenizer_next();
    }
    for (int e = 0; e < entries; ++e) {
        if (seen[e] == 0 && why->missing_count < MAX_LINENUM_BUFFER_DEPTH)
            why->missing[why->missing_count++] = linenum_stack[e].line_nr;
        if (seen[e] > 1 && why->duplicated_count < MAX_LINENUM_BUFFER_DEPTH)
            why->duplicated[why->duplicated_count++] = linenum_stack[e].line_nr;
    }
}

void put_place(text_out& w, const mirel_refusal* why) {
    w.put("in text line ");
    w.number(why->text_line);
    if (why->line >= 0) {
        w.put(why->after_line != 0 ? " (after BASIC line " : " (BASIC line ");
        w.number(why->line);
        w.put(')');
    }
}

#if MIREL_HAS_DEFAULT
// What the byte at the refusal's offset is, and why the lexer cannot start a token there.
void put_byte(text_out& w, const mirel_refusal* why) {
    const auto b = static_cast<unsigned char>(
        load_buf != nullptr && why->offset < load_len ? load_buf[why->offset] : 0);
    if (why->offset >= why->length) {
        w.put("a token that cannot be read");
    } else if (b >= '0' && b <= '9') {
        w.put("a number with too many digits (decimal: at most 5; hexadecimal: at most 4 after "
              "0x)");
    } else if (b == '\t') {
        w.put("a tab (only blanks may stand between tokens)");
    } else if (b == '\r') {
        w.put("a carriage return (lines must end with LF alone, not CR LF)");
    } else if (b == ' ' && why->offset == 0) {
        w.put("a blank at the very start of the text");
    } else if (b >= 'A' && b <= 'Z') {
        w.put("upper-case '");
        w.put(static_cast<char>(b));
        w.put("' that begins no keyword (variables are lower case)");
    } else if (b > ' ' && b < 0x7F) {
        w.put('\'');
        w.put(static_cast<char>(b));
        w.put("', which starts no token");
    } else {
        static constexpr char hex[] = "0123456789ABCDEF";
        w.put("byte 0x");
        w.put(hex[b >> 4]);
        w.put(hex[b & 15U]);
        w.put(", which starts no token");
    }
}
#endif

void put_list(text_out& w, const int* values, int count) {
    for (int i = 0; i < count; ++i) {
        if (i > 0) w.put(", ");
        w.number(values[i]);
    }
}

} // namespace

extern "C" {

int mirel_load_check(char* buf, std::size_t capacity, const char* text, std::size_t length) {
    load_buf = buf;
    load_text = text;
    load_len = length;
    load_limit = capacity > 0 ? capacity - 1 : 0;
    if (load_limit > static_cast<std::size_t>(program_limit())) load_limit = program_limit();
    nul_at = 0;
    // capacity 0 holds not even the NUL.
    if (buf == nullptr || capacity == 0 || length > load_limit || (text == nullptr && length > 0)) {
        load_status = MIREL_LOAD_TOO_LONG;
        return load_status;
    }
    const void* nul = length > 0 ? std::memchr(text, 0, length) : nullptr;
    if (nul != nullptr) {
        nul_at = static_cast<std::size_t>(static_cast<const char*>(nul) - text);
        load_status = MIREL_LOAD_NUL;
        return load_status;
    }
    load_status = MIREL_LOAD_OK;
    return load_status;
}

void mirel_explain(mirel_refusal* why) {
    if (why == nullptr) return;
    std::memset(why, 0, sizeof *why);
    why->length = load_len;
    why->limit = load_limit;
    why->offset = load_len;
    why->line = -1;
    if (load_status == MIREL_LOAD_TOO_LONG) {
        why->kind = MIREL_REFUSED_TOO_LONG;
        return;
    }
    if (load_status == MIREL_LOAD_NUL) {
        why->kind = MIREL_REFUSED_NUL;
        why->offset = nul_at;
        const place p = place_of(load_text, load_len, nul_at);
        why->text_line = p.text_line;
        why->line = p.line;
        why->after_line = p.after_line;
        return;
    }
    if (mirel_failed() != MIREL_PREPARSE_ERR || load_buf == nullptr) return; // loaded
#if MIREL_HAS_CONSOLE
    if (console_profile()) {
        classic_explain(why);
        return;
    }
#endif
    why->pass = tokenizer_failed_pass();
    const std::size_t pos = offset_of(tokenizer_ptr());
    const bool unreadable = tokenizer_token() == TOKENIZER_ERROR;
    if (why->pass == 3 && !(unreadable && pos < load_len)) {
        why->kind = MIREL_REFUSED_JUMP_LINES;
        count_jump_lines(why);
        return;
    }
    why->kind = pos < load_len && load_buf[pos] == '"' ? MIREL_REFUSED_QUOTE : MIREL_REFUSED_BYTE;
    why->offset = pos < load_len ? pos : load_len;
    const place p = place_of(load_buf, load_len, why->offset);
    why->text_line = p.text_line;
    why->line = p.line;
    why->after_line = p.after_line;
}

char* mirel_refusal_text(const mirel_refusal* why, char* out, std::size_t size) {
    text_out w{out, size, 0};
    if (size > 0) out[0] = 0;
    if (why == nullptr) return out;
    switch (why->kind) {
    case MIREL_REFUSED_NONE:
        w.put("loaded");
        break;
    case MIREL_REFUSED_CODE_FULL:
        w.put("the program compiles to more than ");
        w.number(static_cast<long long>(why->limit));
        w.put(" bytes of code and tables; make it shorter");
        break;
    case MIREL_REFUSED_TOO_LONG:
        w.put("program is ");
        w.number(static_cast<long long>(why->length));
        w.put(" bytes; the board's buffer holds at most ");
        w.number(static_cast<long long>(why->limit));
        w.put(" bytes and the NUL");
        break;
    case MIREL_REFUSED_NUL:
        w.put("NUL byte at offset ");
        w.number(static_cast<long long>(why->offset));
        w.put(", ");
        put_place(w, why);
        w.put("; the board would take it as the end of the program");
        break;
#if MIREL_HAS_DEFAULT
    // Only the default language's pre-parse refuses a byte or a literal; the console image
    // keeps none of their words.
    case MIREL_REFUSED_BYTE:
    case MIREL_REFUSED_QUOTE:
#endif
    case MIREL_REFUSED_JUMP_LINES:
        w.put(why->pass == 1 ? "first" : why->pass == 2 ? "second" : "third");
        w.put(" pass failed: ");
        if (why->kind == MIREL_REFUSED_JUMP_LINES) {
            if (why->missing_count > 0) {
                w.put("jump to a line that does not exist: ");
                put_list(w, why->missing, why->missing_count);
            }
            if (why->duplicated_count > 0) {
                if (why->missing_count > 0) w.put("; ");
                w.put("line number a jump needs occurs more than once: ");
                put_list(w, why->duplicated, why->duplicated_count);
            }
            if (why->missing_count == 0 && why->duplicated_count == 0)
                w.put("the line index does not match the program's lines");
        }
#if MIREL_HAS_DEFAULT
        else if (why->kind == MIREL_REFUSED_QUOTE) {
            w.put("the closing quote is missing; the literal starts ");
            put_place(w, why);
        } else {
            put_byte(w, why);
            if (why->offset < why->length) {
                w.put(why->pass == 3 ? " in a line that does not begin with a line number, " : " ");
                put_place(w, why);
            }
        }
#endif
        break;
    default:
        w.put("refused");
        break;
    }
    return out;
}

mirel_run_state mirel_outcome(void) {
#if MIREL_HAS_CONSOLE
    if (console_profile()) {
        mirel_run_state c{MIREL_RUNNING, classic_failed(), classic_current_line(),
                          classic_after_line()};
        if (c.code > 0)
            c.state = MIREL_ERROR;
        else if (classic_finished() != 0)
            c.state = MIREL_ENDED;
        return c;
    }
#endif
    mirel_run_state s{MIREL_RUNNING, mirel_failed(), mirel_current_line(), 0};
    if (s.code > 0)
        s.state = MIREL_ERROR;
    else if (mirel_finished() != 0)
        s.state = MIREL_ENDED;
    // A step that began off a line number fails at once, with the lexer still where it began.
    if (s.line < 0 && s.state == MIREL_ERROR && s.code != MIREL_PREPARSE_ERR &&
        load_buf != nullptr) {
        const std::size_t pos = offset_of(tokenizer_ptr());
        if (pos <= load_len) {
            const place p = place_of(load_buf, load_len, pos);
            s.line = p.line;
            s.after_line = p.after_line;
        }
    }
    return s;
}

const char* mirel_error_name(int code) {
    switch (code) {
    case MIREL_PREPARSE_ERR:
        return "pre-parse error";
    case MIREL_UNEXPECTED_TOKEN:
        return "unexpected token";
    case MIREL_INVALID_KEYWORD:
        return "invalid keyword";
    case MIREL_INVALID_DATA:
        return "invalid data";
    case MIREL_OVERFLOW:
        return "overflow";
    case MIREL_OUT_OF_MEMORY:
        return "out of memory";
    case MIREL_NO_SUCH_PIN:
        return "no such pin";
    case MIREL_PIN_RESERVED:
        return "pin reserved";
    case MIREL_PIN_INPUT_ONLY:
        return "pin is input only";
    case MIREL_BAD_TIME:
        return "time out of range";
    case MIREL_END_OF_INPUT:
        return "end of input";
    case MIREL_DIVISION_BY_ZERO:
        return "division by zero";
    case MIREL_OUT_OF_DATA:
        return "out of DATA";
    default:
#if MIREL_HAS_CONSOLE
        if (const char* board = mirel_io_error_text(code)) return board;
#endif
        return "unknown error";
    }
}

int mirel_jump_index_lines(void) {
#if MIREL_HAS_CONSOLE
    if (console_profile()) return classic_lines();
#endif
    return linenum_stack_ptr;
}

const char* mirel_index_fault(void) {
#if MIREL_HAS_CONSOLE
    if (console_profile()) return classic_fault();
#endif
    if (linenum_stack_ptr < 0 || linenum_stack_ptr > MAX_LINENUM_BUFFER_DEPTH)
        return "line index count outside its room";
    for (int i = 0; i < linenum_stack_ptr; ++i) {
        const char* p = linenum_stack[i].lineptr;
        if (p != nullptr && offset_of(p) >= load_len) return "line index entry outside the text";
    }
    return nullptr;
}
}
