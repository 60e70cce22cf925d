// The console's program text: numbered lines kept sorted, as typed.
#include "console_text.h"

namespace {

CONSOLE_SRAM char text[CONSOLE_TEXT_MAX + 1];
uint32_t length;

// Where the line starting at `at` ends: its line feed, or the end of the text.
uint32_t line_end(uint32_t at) {
    while (at < length && text[at] != '\n')
        ++at;
    return at;
}

// Moves text[from, length) to start at `to`; the caller has checked the room.
void shift_tail(uint32_t from, uint32_t to) {
    const uint32_t n = length - from;
    if (to > from) {
        for (uint32_t i = n; i > 0; --i)
            text[to + i - 1] = text[from + i - 1];
    } else {
        for (uint32_t i = 0; i < n; ++i)
            text[to + i] = text[from + i];
    }
    length = to + n;
    text[length] = '\0';
}

} // namespace

const char* console_text(void) {
    return text;
}

uint32_t console_text_length(void) {
    return length;
}

uint32_t console_text_free(void) {
    return CONSOLE_TEXT_MAX - length;
}

void console_text_clear(void) {
    length = 0;
    text[0] = '\0';
}

void console_text_set(const char* src, uint32_t n) {
    if (n > CONSOLE_TEXT_MAX) n = CONSOLE_TEXT_MAX;
    for (uint32_t i = 0; i < n; ++i)
        text[i] = src[i];
    length = n;
    text[n] = '\0';
}

console_linenum console_parse_linenum(const char* p, uint32_t n) {
    console_linenum r{0, 0};
    // Counting stops past the lexer's limit, so a long run of digits cannot wrap the value.
    while (r.digits < n && r.digits <= CONSOLE_LINENUM_DIGITS && p[r.digits] >= '0' &&
           p[r.digits] <= '9') {
        r.value = r.value * 10 + static_cast<uint32_t>(p[r.digits] - '0');
        ++r.digits;
    }
    while (r.digits < n && p[r.digits] >= '0' && p[r.digits] <= '9')
        ++r.digits;
    return r;
}

console_linenum console_line_number(const char* line, uint32_t n) {
    uint32_t blanks = 0;
    while (blanks < n && line[blanks] == ' ')
        ++blanks;
    return console_parse_linenum(line + blanks, n - blanks);
}

console_edit_result console_text_put(uint32_t number, const char* line, uint32_t n) {
    // A line numbered `number` anywhere is replaced; otherwise the new line goes before the
    // first line with a greater number. An uploaded text may hold lines in any order or
    // without numbers; they stay where they are.
    uint32_t at = length;
    uint32_t old_end = 0;
    bool found = false;
    for (uint32_t p = 0; p < length && !found;) {
        const uint32_t end = line_end(p);
        const uint32_t next = end < length ? end + 1 : end;
        const console_linenum ln = console_line_number(text + p, end - p);
        if (ln.digits > 0 && ln.value == number) {
            found = true;
            at = p;
            old_end = next;
        } else if (ln.digits > 0 && ln.value > number && at == length) {
            at = p;
        }
        p = next;
    }
    if (n == 0) {
        if (found) shift_tail(old_end, at);
        return CONSOLE_EDIT_OK;
    }
    // A text whose last line has no line feed gets one before a line appended after it.
    const bool lead_lf = at == length && length > 0 && text[length - 1] != '\n';
    const uint32_t old_n = found ? old_end - at : 0;
    const uint32_t new_n = n + 1 + (lead_lf ? 1 : 0);
    if (length - old_n + new_n > CONSOLE_TEXT_MAX) return CONSOLE_EDIT_TOO_LONG;
    shift_tail(at + old_n, at + new_n);
    uint32_t w = at;
    if (lead_lf) text[w++] = '\n';
    for (uint32_t i = 0; i < n; ++i)
        text[w++] = line[i];
    text[w] = '\n';
    return CONSOLE_EDIT_OK;
}

void console_text_lines(uint32_t from, uint32_t to, bool (*emit)(const char* line, uint32_t n)) {
    uint32_t at = 0;
    while (at < length) {
        const uint32_t end = line_end(at);
        const console_linenum ln = console_line_number(text + at, end - at);
        if (ln.value >= from && ln.value <= to && !emit(text + at, end - at)) return;
        at = end < length ? end + 1 : end;
    }
}
