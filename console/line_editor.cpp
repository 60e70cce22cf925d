// The console's line editor (line_editor.h). The cursor moves by characters (a UTF-8 one of
// several bytes is one step and one column); the terminal is told only what changed, in few
// bytes at 115200 baud: a byte typed at the end is its own echo, a change inside the line
// resends the tail and steps back over it.
#include "line_editor.h"

#include <cstring>

namespace {

void (*send_fn)(const char* p, uint32_t n) = nullptr;

char line[LINE_EDITOR_MAX + 1];
uint32_t len;  // bytes kept
uint32_t cur;  // the cursor, 0..len
uint32_t over; // bytes refused past the limit, still counted as typed
uint32_t limit = LINE_EDITOR_MAX;
bool with_history;
bool last_cr; // the byte before was a CR: a LF now is the same line end

// A key's escape sequence being read.
enum : uint8_t { SEQ_NONE, SEQ_ESC, SEQ_CSI, SEQ_SS3 };
uint8_t seq;
uint16_t param;    // ESC [ n ~: n
bool param_plain;  // only digits so far
bool intermediate; // an intermediate byte (0x20..0x2F): a sequence no key of ours sends

uint8_t history[LINE_EDITOR_HISTORY_BYTES];
uint32_t history_used;
uint32_t browsing; // 0: the line being typed; k: the k-th newest line of the history
char typed_line[LINE_EDITOR_MAX + 1]; // the line being typed, while the history is browsed
uint32_t typed_len;
uint32_t typed_over;

void put(const char* p, uint32_t n) {
    if (n > 0 && send_fn != nullptr) send_fn(p, n);
}

// ESC [ n D or ESC [ n C: the cursor n columns left or right.
void move(uint32_t n, char way) {
    char s[8] = {'\x1b', '['};
    uint32_t k = 2;
    if (n >= 100) s[k++] = static_cast<char>('0' + n / 100);
    if (n >= 10) s[k++] = static_cast<char>('0' + n / 10 % 10);
    s[k++] = static_cast<char>('0' + n % 10);
    s[k++] = way;
    put(s, k);
}

// The cursor n columns left: BS for a few, ESC [ n D beyond.
void back(uint32_t n) {
    if (n <= 3)
        put("\b\b\b", n);
    else
        move(n, 'D');
}

bool continuation(uint8_t b) {
    return (b & 0xC0) == 0x80;
}

// Bytes of the UTF-8 character a lead byte starts; 1 for a byte that starts none.
uint32_t sequence_length(uint8_t b) {
    if (b >= 0xC2 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF4) return 4;
    return 1;
}

// line[i] continues a UTF-8 character begun before it: the cursor steps over it with that
// character. A continuation byte no lead byte claims (Latin-1's degree sign, 0xB0, after a
// digit) is a character of its own, one column, as the terminal shows it.
bool continues_at(uint32_t i) {
    if (!continuation(static_cast<uint8_t>(line[i]))) return false;
    for (uint32_t back = 1; back <= 3 && back <= i; ++back) {
        const uint8_t b = static_cast<uint8_t>(line[i - back]);
        if (!continuation(b)) return back < sequence_length(b);
    }
    return false;
}

// Columns the terminal gives line[from, to): one per character, however many bytes it has.
uint32_t columns(uint32_t from, uint32_t to) {
    uint32_t n = 0;
    for (uint32_t i = from; i < to; ++i)
        n += continues_at(i) ? 0 : 1;
    return n;
}

// The start of the character before `at`.
uint32_t char_before(uint32_t at) {
    do
        --at;
    while (at > 0 && continues_at(at));
    return at;
}

// The end of the character at `at`.
uint32_t char_after(uint32_t at) {
    do
        ++at;
    while (at < len && continues_at(at));
    return at;
}

// The cursor right to `to`: the bytes it passes sent again, or ESC [ n C when that is shorter.
void forward(uint32_t to) {
    if (to - cur <= 4)
        put(line + cur, to - cur);
    else
        move(columns(cur, to), 'C');
    cur = to;
}

// The shown line replaced by p[0, n), the cursor at its end.
void replace(const char* p, uint32_t n, uint32_t refused) {
    back(columns(0, cur));
    std::memmove(line, p, n);
    put(line, n);
    if (n < len) put("\x1b[K", 3);
    len = cur = n;
    over = refused;
}

void insert(uint8_t b) {
    if (len >= limit) {
        if (over == 0) put("\a", 1); // the first byte too many rings once
        ++over;
        return;
    }
    std::memmove(line + cur + 1, line + cur, len - cur);
    line[cur] = static_cast<char>(b);
    ++len;
    if (cur + 1 == len) { // at the end: its echo, and the terminal puts a character together
        put(line + cur, 1);
        ++cur;
        return;
    }
    // Inside: the tail again, from the start of the character the byte belongs to (shown as
    // one column while it is incomplete).
    uint32_t from = cur;
    if (continues_at(cur)) {
        from = char_before(cur);
        back(1);
    }
    put(line + from, len - from);
    ++cur;
    back(columns(cur, len));
}

// The bytes [from, to) out of the line, the cursor at `from` (already there on the terminal).
void cut(uint32_t from, uint32_t to) {
    std::memmove(line + from, line + to, len - to);
    len -= to - from;
    cur = from;
    put(line + cur, len - cur);
    put(" ", 1);
    back(columns(cur, len) + 1);
}

void erase_left() {
    if (over > 0) { // a refused byte was the last one typed
        --over;
        return;
    }
    if (cur == 0) return;
    back(1);
    cut(char_before(cur), cur);
}

// Delete counts as BS does: a refused byte goes first, so the count the limit is checked
// against never exceeds what is shown and typed.
void erase_under() {
    if (over > 0) {
        --over;
        return;
    }
    if (cur < len) cut(cur, char_after(cur));
}

// Where the k-th newest history line starts (its length byte), or -1 when there are fewer.
int32_t history_entry(uint32_t k) {
    uint32_t end = history_used;
    for (uint32_t i = 1; i < k; ++i) {
        if (end == 0) return -1;
        end -= history[end - 1] + 2U;
    }
    if (end == 0) return -1;
    return static_cast<int32_t>(end - history[end - 1] - 2U);
}

void show_entry(int32_t at) {
    replace(reinterpret_cast<const char*>(history) + at + 1, history[at], 0);
}

void history_up() {
    const int32_t at = with_history ? history_entry(browsing + 1) : -1;
    if (at < 0) {
        put("\a", 1); // nothing older
        return;
    }
    if (browsing == 0) {
        std::memcpy(typed_line, line, len);
        typed_len = len;
        typed_over = over;
    }
    ++browsing;
    show_entry(at);
}

void history_down() {
    if (browsing == 0) return;
    --browsing;
    if (browsing == 0)
        replace(typed_line, typed_len, typed_over);
    else
        show_entry(history_entry(browsing));
}

void cursor_key(uint8_t b) {
    switch (b) {
    case 'A':
        history_up();
        break;
    case 'B':
        history_down();
        break;
    case 'C':
        if (cur < len) forward(char_after(cur));
        break;
    case 'D':
        if (cur > 0) {
            back(1);
            cur = char_before(cur);
        }
        break;
    case 'H':
        back(columns(0, cur));
        cur = 0;
        break;
    case 'F':
        forward(len);
        break;
    default:
        break; // another key (F1 is ESC O P): nothing
    }
}

// ESC [ n ~: Home 1 or 7, Delete 3, End 4 or 8; the rest (Insert, Page Up, F5...) nothing.
void tilde_key() {
    if (!param_plain) return;
    if (param == 1 || param == 7)
        cursor_key('H');
    else if (param == 4 || param == 8)
        cursor_key('F');
    else if (param == 3)
        erase_under();
}

// The byte inside a sequence: true when it belonged to it. A control byte cuts a sequence short
// and counts on its own, as does a byte after a lone ESC that is not [ or O.
bool sequence_byte(uint8_t b) {
    switch (seq) {
    case SEQ_ESC:
        seq = b == '[' ? SEQ_CSI : b == 'O' ? SEQ_SS3 : SEQ_NONE;
        param = 0;
        param_plain = true;
        intermediate = false;
        return seq != SEQ_NONE;
    case SEQ_CSI:
        if (b >= 0x20 && b <= 0x3F) { // parameters, then intermediates
            if (b <= 0x2F) {
                intermediate = true;
            } else if (b >= '0' && b <= '9' && param_plain && !intermediate) {
                if (param < 1000) param = static_cast<uint16_t>(param * 10 + (b - '0'));
            } else {
                param_plain = false; // ';' and modifiers (Ctrl-Left is ESC [ 1 ; 5 D)
            }
            return true;
        }
        seq = SEQ_NONE;
        if (b < 0x40 || b > 0x7E) return false;
        if (intermediate) return true;
        if (b == '~')
            tilde_key();
        else
            cursor_key(b);
        return true;
    case SEQ_SS3:
        seq = SEQ_NONE;
        if (b < 0x20 || b > 0x7E) return false;
        cursor_key(b);
        return true;
    default:
        return false;
    }
}

} // namespace

void line_editor_output(void (*send)(const char* p, uint32_t n)) {
    send_fn = send;
}

void line_editor_reset(void) {
    seq = SEQ_NONE;
    last_cr = false;
    history_used = 0;
    line_editor_begin(LINE_EDITOR_MAX, true);
}

void line_editor_begin(uint32_t max, bool history_on) {
    len = cur = over = 0;
    limit = max < LINE_EDITOR_MAX ? max : LINE_EDITOR_MAX;
    with_history = history_on;
    browsing = 0;
}

line_editor_event line_editor_key(uint8_t b) {
    if (seq != SEQ_NONE && sequence_byte(b)) return LINE_EDITOR_MORE;
    const bool after_cr = last_cr;
    last_cr = b == '\r';
    switch (b) {
    case '\n':
        if (after_cr) return LINE_EDITOR_MORE;
        [[fallthrough]];
    case '\r':
        put("\r\n", 2);
        return LINE_EDITOR_ENTER;
    case 0x08:
    case 0x7F:
        erase_left();
        return LINE_EDITOR_MORE;
    case 0x15: // Ctrl-U
        replace("", 0, 0);
        return LINE_EDITOR_MORE;
    case 0x03: // Ctrl-C
        forward(len);
        return LINE_EDITOR_BREAK;
    case 0x04:
        return len == 0 && over == 0 ? LINE_EDITOR_CTRL_D : LINE_EDITOR_MORE;
    case 0x05:
        return LINE_EDITOR_CTRL_E;
    case 0x1B:
        seq = SEQ_ESC;
        return LINE_EDITOR_MORE;
    default:
        break;
    }
    if (b >= 0x20) insert(b); // other control bytes, tab among them, are ignored
    return LINE_EDITOR_MORE;
}

void line_editor_type(const char* p, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (static_cast<uint8_t>(p[i]) >= 0x20 && p[i] != 0x7F) insert(static_cast<uint8_t>(p[i]));
}

const char* line_editor_text(void) {
    line[len] = '\0';
    return line;
}

uint32_t line_editor_length(void) {
    return len;
}

uint32_t line_editor_typed(void) {
    return len + over;
}

void line_editor_remember(void) {
    uint32_t blank = 0;
    while (blank < len && line[blank] == ' ')
        ++blank;
    if (blank == len) return;
    const int32_t newest = history_entry(1);
    if (newest >= 0 && history[newest] == len && std::memcmp(history + newest + 1, line, len) == 0)
        return;
    while (history_used + len + 2 > LINE_EDITOR_HISTORY_BYTES) {
        const uint32_t oldest = history[0] + 2U;
        std::memmove(history, history + oldest, history_used - oldest);
        history_used -= oldest;
    }
    history[history_used] = static_cast<uint8_t>(len);
    std::memcpy(history + history_used + 1, line, len);
    history[history_used + len + 1] = static_cast<uint8_t>(len);
    history_used += len + 2;
}
