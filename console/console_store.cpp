// The console's SAVE, LOAD and AUTORUN, and the autorun window at reset.
#include "console_store.h"

#include "console.h"
#include "console_protocol.h"
#include "console_rx.h"
#include "console_text.h"
#include "kx_store.h"
#include "kx_store_board.h"
#include "stm32_kx_uart.h"

#include <cstring>

namespace {

// Ties the program text in RAM to the record in the flash store. At reset the newest record is
// copied into the text, the banner reports it, and a record marked autorun is run once a window
// for Ctrl-C has passed. The commands check their argument, call the store and answer on COM1.
// console_store_init must come first: until it sets g_store, lookups here find nothing and a save
// is refused.
bool g_button = false; // held at reset
bool g_store = false;  // attached

void send_line(const char* s) {
    KX_Uart_SendString(COM1, s, CRLF);
}

// Testing g_store first keeps the store from being searched when it did not attach. On false, r is
// not filled in and must not be read.
bool newest(KX_StoreRecord* r) {
    return g_store && kx_store_find(r);
}

// Appends s to out (size bytes, kept NUL-terminated) at *at.
void put(char* out, uint32_t size, uint32_t* at, const char* s) {
    // The + 1 keeps a byte for the NUL, so text that does not fit is cut, not overrun. size must
    // be at least 1.
    while (*s != '\0' && *at + 1 < size)
        out[(*at)++] = *s++;
    out[*at] = '\0';
}

void put_number(char* out, uint32_t size, uint32_t* at, uint32_t v) {
    // Ten digits for the largest value, 4294967295, and the NUL fit in 12 bytes.
    char digits[12];
    char* q = digits + sizeof digits;
    *--q = '\0';
    // Digits come out lowest first, so they are stored backwards from the end: 407 stores 7, 0, 4
    // and reads "407". Testing after the body gives 0 its one digit.
    do {
        *--q = static_cast<char>('0' + v % 10u);
        v /= 10u;
    } while (v != 0);
    put(out, size, at, q);
}

// Only `a` is folded to upper case, so `upper` must already be in capitals.
bool same_word(const char* a, const char* upper) {
    for (; *a != '\0' && *upper != '\0'; ++a, ++upper) {
        const char c = (*a >= 'a' && *a <= 'z') ? static_cast<char>(*a - 32) : *a;
        if (c != *upper) return false;
    }
    // Both words must end together: "on" matches "ON", but "o" and "one" do not.
    return *a == '\0' && *upper == '\0';
}

// Looks through the ring for Ctrl-C without taking other bytes; takes everything up to it.
bool take_break() {
    return console_rx_take_through(console_protocol::BREAK);
}

} // namespace

void console_store_init(void) {
    g_store = KX_Store_Init();
    g_button = KX_Button_Held();
    // The saved program is the program text from reset on; autorun only decides whether it runs.
    KX_StoreRecord r;
    // A record longer than the text buffer is passed over, because console_text_set would cut it
    // silently.
    if (newest(&r) && r.length <= CONSOLE_TEXT_MAX) console_text_set(r.text, r.length);
}

void console_store_banner(void) {
    KX_StoreRecord r;
    if (!newest(&r)) {
        send_line("no saved program");
        return;
    }
    console_send("saved program: ");
    console_send_number(static_cast<int32_t>(r.length));
    send_line(r.autorun ? " bytes, autorun on" : " bytes, autorun off");
    if (!r.autorun) return;
    if (r.length > CONSOLE_TEXT_MAX) { // a record another image wrote: kept, not run
        console_send("saved program is ");
        console_send_number(static_cast<int32_t>(r.length));
        console_send(" bytes; this board takes ");
        console_send_number(static_cast<int32_t>(CONSOLE_TEXT_MAX));
        send_line(": not run");
    } else if (g_button) {
        send_line("USER button held: autorun skipped");
    } else {
        send_line("autorun in 1 s; Ctrl-C skips it");
    }
}

bool console_autorun_due(void) {
    KX_StoreRecord r;
    return !g_button && newest(&r) && r.autorun && r.length <= CONSOLE_TEXT_MAX;
}

void console_autorun(void) {
    KX_StoreRecord r;
    if (!console_autorun_due() || !newest(&r)) return;
    const uint32_t start = HAL_GetTick();
    // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFF00 to
    // 0x00000100 it gives 512 ms.
    while (HAL_GetTick() - start < CONSOLE_AUTORUN_WINDOW_MS) {
        if (take_break()) {
            send_line("autorun skipped");
            return;
        }
    }
    console_report_run(console_run(0));
}

// `what` always ends up holding one message, cut to fit if need be, so what_size must be at least
// 1. On -1 it holds the bare reason, and the caller adds any words around it.
int console_save(int autorun, char* what, uint32_t what_size) {
    uint32_t at = 0;
    what[0] = '\0';
    if (!g_store) {
        put(what, what_size, &at, kx_store_error_text(KX_STORE_ERR_NO_FLASH));
        return -1;
    }
    KX_StoreRecord r;
    const bool have = kx_store_find(&r);
    // A negative argument keeps the flag of the newest record; with no record yet, that means off.
    const bool flag = autorun < 0 ? (have && r.autorun) : autorun > 0;
    const uint32_t n = console_text_length();
    // kx_store_save accepts a length of 0 and would write an empty record over the older slot, so
    // the refusal has to come here.
    if (n == 0) {
        // An empty SAVE is nearly always a NEW forgotten; ERASE removes the saved program.
        put(what, what_size, &at, "nothing to save; the saved program is kept");
        return -1;
    }
    const KX_StoreResult res = kx_store_save(console_text(), n, flag);
    if (res.status == KX_STORE_FAILED) {
        put(what, what_size, &at, kx_store_error_text(res.error));
        return -1;
    }
    put(what, what_size, &at,
        res.status == KX_STORE_UNCHANGED ? "saved program unchanged, " : "saved ");
    put_number(what, what_size, &at, n);
    put(what, what_size, &at, flag ? " bytes, autorun on" : " bytes, autorun off");
    return 0;
}

void console_cmd_save(const char* args) {
    if (*args != '\0') {
        send_line("SAVE takes no arguments");
        return;
    }
    // The longest success message, with a ten-digit length, takes 54 characters and the NUL.
    char what[80];
    // With an empty text the reason is already a full sentence, so it goes out without "save
    // failed" around it.
    if (console_save(-1, what, sizeof what) == 0 || console_text_length() == 0) {
        send_line(what);
        return;
    }
    console_send("save failed: ");
    console_send(what);
    send_line("; the saved program is kept");
}

void console_cmd_erase(const char* args) {
    if (*args != '\0') {
        send_line("ERASE takes no arguments");
        return;
    }
    // Only the flash record goes; the program text in RAM stays and can be saved again.
    const KX_StoreResult res = g_store ? kx_store_erase() : KX_StoreResult{};
    if (res.status == KX_STORE_UNCHANGED) {
        send_line("no saved program");
    } else if (res.status == KX_STORE_FAILED) {
        console_send("erase failed: ");
        send_line(kx_store_error_text(g_store ? res.error : KX_STORE_ERR_NO_FLASH));
    } else {
        send_line("saved program erased");
    }
}

void console_cmd_reset(const char* args) {
    if (*args != '\0') {
        send_line("RESET takes no arguments");
        return;
    }
    KX_Board_Reset();
}

void console_cmd_load(const char* args) {
    if (*args != '\0') {
        send_line("LOAD takes no arguments");
        return;
    }
    KX_StoreRecord r;
    if (!newest(&r)) {
        send_line("no saved program");
        return;
    }
    // Checked before console_text_set, which would cut the program to size without a word. The
    // current text is kept on refusal.
    if (r.length > CONSOLE_TEXT_MAX) {
        console_send("saved program is ");
        console_send_number(static_cast<int32_t>(r.length));
        console_send(" bytes; this console holds at most ");
        console_send_number(static_cast<int32_t>(CONSOLE_TEXT_MAX));
        send_line("; not loaded");
        return;
    }
    console_text_set(r.text, r.length);
    console_send("loaded ");
    console_send_number(static_cast<int32_t>(r.length));
    send_line(" bytes");
}

void console_cmd_autorun(const char* args) {
    KX_StoreRecord r;
    const bool have = newest(&r);
    if (*args == '\0') {
        // Without an argument the command only reports the flag and writes nothing.
        send_line(!have ? "no saved program" : r.autorun ? "autorun on" : "autorun off");
        return;
    }
    const bool on = same_word(args, "ON");
    if (!on && !same_word(args, "OFF")) {
        send_line("AUTORUN takes ON or OFF");
        return;
    }
    if (!have) {
        send_line("no saved program: SAVE one first");
        return;
    }
    // The flag is part of the record, so a change writes the whole program again into the other
    // slot. Asking for the setting it already has writes nothing and is answered like a change.
    const KX_StoreResult res = kx_store_set_autorun(on);
    if (res.status == KX_STORE_FAILED) {
        console_send("save failed: ");
        console_send(kx_store_error_text(res.error));
        send_line("; the saved program is kept");
        return;
    }
    send_line(on ? "autorun on" : "autorun off");
}
