// A run error explained: the line as written, a caret under the token where it failed, and
// the cause where one is known. The runner's stderr and the console print the same words.
// The default build keeps no error place, so this file holds nothing there.
#include "mirel_load.h"

#if MIREL_HAS_CONSOLE

#include "classic/classic.h"
#include "mirel_internal.h"
#include "text_out.h"

namespace {

bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Where keyword `kw` stands in source[from, to) outside quotes: the last place at or before
// `before`, or the first when before < 0; -1 when it does not.
long find_keyword(const char* source, std::size_t from, std::size_t to, const char* kw,
                  long before) {
    long found = -1;
    bool quoted = false;
    for (std::size_t i = from; i < to; ++i) {
        if (source[i] == '"') quoted = !quoted;
        if (quoted) continue;
        std::size_t k = 0;
        while (kw[k] != 0 && i + k < to && upper(source[i + k]) == kw[k])
            ++k;
        if (kw[k] != 0) continue;
        if (before < 0) return static_cast<long>(i);
        if (static_cast<long>(i) > before) break;
        found = static_cast<long>(i);
    }
    return found;
}

// The keyword a cause is about, or null.
const char* cause_keyword(int cause) {
    switch (cause) {
    case MIREL_CAUSE_RIGHT_COUNT:
        return "RIGHT$";
    case MIREL_CAUSE_GOSUB_DEEP:
        return "GOSUB";
    case MIREL_CAUSE_FOR_DEEP:
        return "FOR";
    case MIREL_CAUSE_RETURN:
        return "RETURN";
    case MIREL_CAUSE_TEXT_LONG:
        return "+";
    default:
        return nullptr;
    }
}

// Causes only the explanation tells, from the text around the place.
enum {
    CAUSE_NO_LINE_NUMBER = 100, // a line run without its line number
    CAUSE_NEXT_VARIABLE,        // NEXT without the variable of its FOR
};

// A decoded line sets the error code alone; its few errors each have one cause.
int cause_of_decoded(int code) {
    if (code == MIREL_UNEXPECTED_TOKEN) return MIREL_CAUSE_RETURN;
    if (code == MIREL_INVALID_DATA) return MIREL_CAUSE_RIGHT_COUNT;
    if (code != MIREL_OVERFLOW) return MIREL_CAUSE_NONE;
    if (mirel_gosub_depth() >= MAX_GOSUB_STACK_DEPTH) return MIREL_CAUSE_GOSUB_DEEP;
    if (mirel_for_depth() >= MAX_FOR_STACK_DEPTH) return MIREL_CAUSE_FOR_DEEP;
    return MIREL_CAUSE_TEXT_LONG;
}

// The text line holding offset pos: [ls, le), without its line end (LF or CR LF).
void text_line_around(const char* source, std::size_t length, std::size_t pos, std::size_t& ls,
                      std::size_t& le) {
    ls = pos;
    while (ls > 0 && source[ls - 1] != '\n')
        --ls;
    le = pos;
    while (le < length && source[le] != '\n')
        ++le;
    if (le > ls && source[le - 1] == '\r') --le;
}

} // namespace

extern "C" int mirel_error_place(const char* source, std::size_t length, std::size_t* offset) {
    const int code = mirel_failed();
    if (console_profile()) {
        const long at = classic_error_offset();
        if (code <= MIREL_PREPARSE_ERR || source == nullptr || at < 0 ||
            static_cast<std::size_t>(at) > length)
            return -1;
        *offset = static_cast<std::size_t>(at);
        return classic_error_is_no_statement() ? MIREL_CAUSE_NO_STATEMENT : MIREL_CAUSE_NONE;
    }
    // The default language's statement code makes no code past MIREL_OUT_OF_MEMORY.
    if (code <= MIREL_PREPARSE_ERR || code > MIREL_OUT_OF_MEMORY || source == nullptr) return -1;

    const char* at = nullptr;
    const char* line = nullptr;
    int cause = mirel_error_token(&at, &line);
    if (at == nullptr) cause = cause_of_decoded(code);
    const char* base = mirel_state::program_ptr;
    const char* where = at != nullptr ? at : line != nullptr ? line : tokenizer_ptr();
    if (base == nullptr || where < base || static_cast<std::size_t>(where - base) > length)
        return -1;
    std::size_t pos = static_cast<std::size_t>(where - base);

    // The text line holding the place; a place on the line end points just past the text.
    std::size_t ls, le;
    text_line_around(source, length, pos, ls, le);
    if (pos > le) pos = le;

    if (const char* kw = cause_keyword(cause)) {
        const long k =
            find_keyword(source, ls, le, kw, at != nullptr ? static_cast<long>(pos) : -1);
        if (k >= 0) pos = static_cast<std::size_t>(k);
    }
    // A word the lexer read as variables where a statement starts: `prnt a` fails on its `r`.
    std::size_t word = pos;
    if (cause == MIREL_CAUSE_NONE && code == MIREL_UNEXPECTED_TOKEN && pos < le &&
        is_letter(source[pos])) {
        while (word > ls && is_letter(source[word - 1]))
            --word;
        std::size_t i = ls;
        while (i < word && (source[i] == ' ' || (source[i] >= '0' && source[i] <= '9')))
            ++i;
        if (i == word && word < pos) {
            cause = MIREL_CAUSE_NO_STATEMENT;
            pos = word;
        }
    }

    if (cause == MIREL_CAUSE_NONE && code == MIREL_UNEXPECTED_TOKEN) {
        std::size_t i = ls;
        while (i < le && source[i] == ' ')
            ++i;
        if (i == pos && (i == le || source[i] < '0' || source[i] > '9')) {
            cause = CAUSE_NO_LINE_NUMBER;
        } else {
            std::size_t j = pos;
            while (j > ls && source[j - 1] == ' ')
                --j;
            if (j >= ls + 4 && find_keyword(source, j - 4, j, "NEXT", -1) >= 0 &&
                (j == ls + 4 || !is_letter(source[j - 5])))
                cause = CAUSE_NEXT_VARIABLE;
        }
    }
    *offset = pos;
    return cause;
}

namespace {

// The explanation for the failing line, its first `skip` bytes left out of the view (the "0 "
// the console puts before a typed statement). A line longer than MIREL_EXPLAIN_COLUMNS shows
// that many bytes around the place, "..." where it is cut.
char* explain(const char* source, std::size_t length, std::size_t skip, const char* eol, char* out,
              std::size_t size) {
    text_out o{out, size, 0};
    if (size > 0) out[0] = 0;
    std::size_t pos = 0;
    const int cause = mirel_error_place(source, length, &pos);
    if (cause < 0) return out;
    std::size_t ls, le;
    text_line_around(source, length, pos, ls, le);
    ls = ls + skip < le ? ls + skip : le;
    if (pos < ls) pos = ls;

    std::size_t from = ls;
    std::size_t to = le;
    if (le - ls > MIREL_EXPLAIN_COLUMNS) {
        const std::size_t half = MIREL_EXPLAIN_COLUMNS / 2;
        from = pos - ls > half ? pos - half : ls;
        if (from > le - MIREL_EXPLAIN_COLUMNS) from = le - MIREL_EXPLAIN_COLUMNS;
        to = from + MIREL_EXPLAIN_COLUMNS;
    }
    o.put("  ");
    if (from > ls) o.put("...");
    for (std::size_t i = from; i < to; ++i) {
        const char c = source[i];
        o.put(c == '\t' || static_cast<unsigned char>(c) >= 0x20 ? c : '?');
    }
    if (to < le) o.put("...");
    o.put(eol);
    o.put(from > ls ? "     " : "  ");
    for (std::size_t i = from; i < pos; ++i)
        o.put(source[i] == '\t' ? '\t' : ' ');
    o.put('^');
    o.put(eol);

    if (console_profile()) {
        char words[160];
        classic_error_cause(words, sizeof words);
        if (words[0] != 0) {
            o.put("  ");
            o.put(words);
            o.put(eol);
        }
        return out;
    }
    switch (cause) {
    case MIREL_CAUSE_TEXT_FOR_NUMBER:
        o.put("  a text where a number is wanted");
        break;
    case MIREL_CAUSE_RIGHT_COUNT:
        o.put("  a number out of range: RIGHT$ takes a count of 1 or more");
        break;
    case MIREL_CAUSE_TEXT_LONG:
        o.put("  a text longer than ");
        o.number(MAX_STRINGLEN - 1);
        o.put(" characters");
        break;
    case MIREL_CAUSE_GOSUB_DEEP:
        o.put("  GOSUB nested more than ");
        o.number(MAX_GOSUB_STACK_DEPTH);
        o.put(" deep");
        break;
    case MIREL_CAUSE_FOR_DEEP:
        o.put("  FOR nested more than ");
        o.number(MAX_FOR_STACK_DEPTH);
        o.put(" deep");
        break;
    case MIREL_CAUSE_RETURN:
        o.put("  RETURN with no GOSUB to return to");
        break;
    case MIREL_CAUSE_NO_STATEMENT: {
        o.put("  '");
        std::size_t i = pos;
        while (i < le && i - pos < MIREL_EXPLAIN_WORD && (is_letter(source[i]) || source[i] == '$'))
            o.put(source[i++]);
        if (i < le && (is_letter(source[i]) || source[i] == '$')) o.put("...");
        o.put("' is no statement");
        break;
    }
    case CAUSE_NO_LINE_NUMBER:
        o.put("  a line without its line number");
        break;
    case CAUSE_NEXT_VARIABLE:
        o.put("  NEXT wants the variable of its FOR");
        break;
    default:
        return out;
    }
    o.put(eol);
    return out;
}

} // namespace

extern "C" char* mirel_error_explain(const char* source, std::size_t length, const char* eol,
                                     char* out, std::size_t size) {
    return explain(source, length, 0, eol, out, size);
}

extern "C" char* mirel_error_explain_typed(const char* source, std::size_t length, std::size_t skip,
                                           const char* eol, char* out, std::size_t size) {
    return explain(source, length, skip, eol, out, size);
}

#endif
