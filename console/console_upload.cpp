// The console's side of the upload protocol: header, windows of data, end byte, answer.
#include "console_upload.h"

#include "console.h"
#include "console_protocol.h"
#include "console_rx.h"
#include "console_store.h"
#include "console_text.h"
#include "kx_store.h"
#include "mirel_load.h"
#include "stm32_kx_uart.h"

namespace cp = console_protocol;

namespace {

// drain: after a refusal, bytes still coming are dropped until the line is quiet, so the rest of
// a bad upload never reaches the line editor as commands.
enum class state : uint8_t { off, header, data, end, drain };

static_assert(cp::MAX_TEXT == CONSOLE_TEXT_MAX, "the hello states the text store's size");
static_assert(cp::WHY_FRAME_MAX == 4 + 2 + 3 + MIREL_EXPLAIN_COLUMNS + 3,
              "a why frame holds the longest line an explanation shows");
static_assert(cp::WINDOW * cp::AHEAD * 8 <= CONSOLE_RX_SIZE,
              "the bytes granted ahead fit the receive ring many times");

constexpr uint32_t QUIET_MS = 200;

state st = state::off;
uint8_t mode;         // the header's letter
uint32_t digits;      // length digits read so far
uint32_t expected;    // text length from the header
uint32_t got;         // text bytes received
uint32_t in_window;   // text bytes since the last grant
uint32_t grants_left; // grants the text still needs beyond those sent
uint32_t last_ms;     // when the last byte came
uint32_t quiet_ms;    // drain: the quiet that ends it
bool person;          // bytes no tool sends came before a header: someone typed Ctrl-E

constexpr const char* PERSON_NOTE = "upload mode: waiting for a header; Ctrl-C leaves";
// The text being received; the program text stays untouched until the whole upload passed.
CONSOLE_SRAM char incoming[CONSOLE_TEXT_MAX + 1];

void send_crlf() {
    KX_Uart_SendString(COM1, "", CRLF);
}

// Refusal line: REFUSE, the reason's word, a blank, the explanation; then the rest is drained.
void refuse(const char* word, const char* text) {
    st = state::drain;
    quiet_ms = QUIET_MS;
    KX_Uart_SendByte(COM1, cp::REFUSE);
    console_send(word);
    console_send(" ");
    console_send(text);
    send_crlf();
}

void refuse_number(const char* word, const char* before, uint32_t v, const char* after) {
    st = state::drain;
    quiet_ms = QUIET_MS;
    KX_Uart_SendByte(COM1, cp::REFUSE);
    console_send(word);
    console_send(" ");
    console_send(before);
    console_send_number(static_cast<int32_t>(v));
    console_send(after);
    send_crlf();
}

// Silence in the middle of the text: how far it got.
void refuse_silence() {
    st = state::drain;
    KX_Uart_SendByte(COM1, cp::REFUSE);
    console_send(cp::WHY_SILENCE);
    console_send(" nothing for 2 s after ");
    console_send_number(static_cast<int32_t>(got));
    console_send(" of ");
    console_send_number(static_cast<int32_t>(expected));
    console_send(" bytes; upload dropped, program kept");
    send_crlf();
}

// The run error's explanation, a frame per line, before the end frame.
void send_why_frames() {
    const char* why = console_run_explanation("\n");
    for (uint32_t k = 0; k < cp::WHY_FRAMES && *why != '\0'; ++k) {
        uint32_t n = 0;
        while (why[n] != '\0' && why[n] != '\n')
            ++n;
        KX_Uart_SendByte(COM1, cp::FRAME);
        console_send(cp::FRAME_WHY);
        console_send_bytes(why, n);
        send_crlf();
        why += why[n] == '\n' ? n + 1 : n;
    }
}

void finish() {
    st = state::off;
    static char why[CONSOLE_WHY_MAX];
    const int loaded = console_preparse(incoming, got, why, sizeof why);
    if (loaded != MIREL_LOAD_OK) {
        refuse(loaded == MIREL_LOAD_NUL        ? cp::WHY_NUL
               : loaded == MIREL_LOAD_PREPARSE ? cp::WHY_PREPARSE
                                               : cp::WHY_TOO_LONG,
               why);
        return;
    }
    console_text_set(incoming, got);
    KX_Uart_SendByte(COM1, cp::GRANT);
    console_send("taken ");
    console_send_number(static_cast<int32_t>(got));
    console_send(" bytes");
    send_crlf();
    if (mode == cp::SAVE || mode == cp::SAVE_AUTORUN) {
        char what[80];
        if (console_save(mode == cp::SAVE_AUTORUN ? 1 : 0, what, sizeof what) == 0) {
            KX_Uart_SendByte(COM1, cp::GRANT);
        } else {
            KX_Uart_SendByte(COM1, cp::REFUSE);
            console_send(cp::WHY_SAVE);
            console_send(" ");
        }
        console_send(what);
        send_crlf();
    }
    if (mode == cp::RUN || mode == cp::EXPLAIN) {
        const int code = console_run(1);
        if (mode == cp::EXPLAIN && code != CONSOLE_BREAK && code > MIREL_PREPARSE_ERR)
            send_why_frames();
        KX_Uart_SendByte(COM1, cp::FRAME);
        console_send("end ");
        if (code == CONSOLE_BREAK)
            console_send("break");
        else
            console_send_number(code);
        console_send(" ");
        console_send_number(console_run_line());
        console_send(console_run_after_line() != 0 ? " 1" : " 0");
        send_crlf();
    }
    console_prompt();
}

// A fetch: the program text, or (which 1) the saved program, sent as it is.
void send_text(uint32_t which) {
    st = state::off;
    const char* text = console_text();
    uint32_t length = console_text_length();
    KX_StoreRecord saved;
    if (which == 1) {
        if (!kx_store_find(&saved)) {
            refuse(cp::WHY_NONE, "no saved program");
            return;
        }
        text = saved.text;
        length = saved.length;
    }
    KX_Uart_SendByte(COM1, cp::GRANT);
    console_send("text ");
    console_send_number(static_cast<int32_t>(length));
    console_send(" bytes");
    if (which == 1) console_send(saved.autorun ? ", autorun on" : ", autorun off");
    send_crlf();
    // The bytes as stored, a NUL too (only a flash record can hold one): exactly the announced
    // count. console_send_bytes would show a NUL as ^@, one byte more.
    for (uint32_t at = 0; at < length;) {
        uint32_t run = 0;
        while (at + run < length && text[at + run] != '\0')
            ++run;
        console_send_bytes(text + at, run);
        at += run;
        if (at < length) {
            KX_Uart_SendByte(COM1, 0);
            ++at;
        }
    }
    console_prompt();
}

void leave_after_silence() {
    console_send("upload mode left: nothing for 2 s");
    send_crlf();
    console_prompt();
}

void header_byte(uint8_t b) {
    if (mode == 0 && b == cp::BREAK) { // the tool gave up before its header
        st = state::off;
        console_prompt();
        return;
    }
    if (mode == 0) {
        // Once a person is known to be typing, no header starts: only Ctrl-C or silence leave.
        if (!person && (b == cp::PUT || b == cp::RUN || b == cp::EXPLAIN || b == cp::SAVE ||
                        b == cp::SAVE_AUTORUN || b == cp::GET)) {
            mode = b;
            return;
        }
        // A tool's header starts with a capital letter; anything else is a person who pressed
        // Ctrl-E by hand, told where they are once, and again at each Enter.
        if (!person && b >= 'A' && b <= 'Z') {
            refuse(cp::WHY_HEADER, "expected P, R, E, S, A or G, a length and a line feed");
            return;
        }
        if (!person || b == '\r') {
            person = true;
            console_send(PERSON_NOTE);
            send_crlf();
        }
        return;
    }
    if (b >= '0' && b <= '9' && digits < cp::MAX_DIGITS) {
        expected = expected * 10 + (b - '0');
        ++digits;
        return;
    }
    if (b != '\n' || digits == 0 || (mode == cp::GET && expected > 1)) {
        refuse(cp::WHY_HEADER, "expected P, R, E, S, A or G, a length and a line feed");
        return;
    }
    if (mode == cp::GET) return send_text(expected);
    if (expected > CONSOLE_TEXT_MAX) {
        refuse_number(cp::WHY_TOO_LONG, "program is ", expected,
                      " bytes; this board takes at most 16384");
        return;
    }
    got = 0;
    in_window = 0;
    st = expected == 0 ? state::end : state::data;
    // One grant per window, at most AHEAD of them ahead of the text; an empty text has one.
    grants_left = expected == 0 ? 1 : (expected + cp::WINDOW - 1) / cp::WINDOW;
    for (uint32_t i = 0; i < cp::AHEAD && grants_left > 0; ++i, --grants_left)
        KX_Uart_SendByte(COM1, cp::GRANT);
}

} // namespace

void console_upload_reset(void) {
    st = state::off;
}

bool console_upload_active(void) {
    return st != state::off;
}

void console_upload_enter(uint32_t now_ms) {
    st = state::header;
    person = false;
    mode = 0;
    digits = 0;
    expected = 0;
    last_ms = now_ms;
    KX_Uart_SendByte(COM1, cp::GRANT);
    console_send(cp::HELLO_V3);
    send_crlf();
    KX_Uart_SendByte(COM1, cp::GRANT);
    console_send(cp::HELLO);
    send_crlf();
    KX_Uart_SendByte(COM1, cp::GRANT);
    console_send(cp::HELLO_V1);
    send_crlf();
}

void console_upload_byte(uint8_t b, uint32_t now_ms) {
    last_ms = now_ms;
    switch (st) {
    case state::header:
        header_byte(b);
        break;
    case state::data:
        incoming[got++] = static_cast<char>(b);
        if (got == expected) {
            st = state::end;
        } else if (++in_window == cp::WINDOW) {
            in_window = 0;
            if (grants_left > 0) {
                --grants_left;
                KX_Uart_SendByte(COM1, cp::GRANT);
            }
        }
        break;
    case state::end:
        if (b == cp::END)
            finish();
        else
            refuse(cp::WHY_END, "no end byte after the text; nothing taken");
        break;
    case state::drain:
        // A person's Ctrl-C, or a new tool's first byte: the prompt at once.
        if (b == cp::BREAK) {
            st = state::off;
            console_prompt();
        }
        break;
    case state::off:
        break;
    }
}

void console_upload_idle(uint32_t now_ms) {
    if (st == state::drain && now_ms - last_ms >= quiet_ms) {
        st = state::off;
        console_prompt();
        return;
    }
    if (st == state::off || st == state::drain || now_ms - last_ms < cp::SILENCE_MS) return;
    // A sender that stalled this long may go on later: what it sends then is dropped until the
    // line has been as quiet again, so it never reaches the line editor as commands.
    if (st == state::header && person) {
        st = state::off;
        leave_after_silence();
        return;
    }
    if (st == state::header) {
        refuse(cp::WHY_SILENCE, "nothing for 2 s; upload dropped, program kept");
    } else {
        refuse_silence();
    }
    last_ms = now_ms;
    quiet_ms = cp::SILENCE_MS;
}
