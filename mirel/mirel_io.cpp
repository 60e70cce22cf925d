// The console profile's board statements on the port (mirel_port_io.h). Pin names and what each
// pin may be come from the board description, so the board and the PC refuse the same things.
#include "mirel_io.h"

#include "kx_board.h"
#include "mirel.h"
#include "mirel_port.h"
#include "mirel_port_io.h"

namespace {

struct pin_row {
    const char* name;
    int use;
    char port;
    uint8_t pin;
};
#define MIREL_PIN_ROW(name, port, pin, use) {name, use, #port[0], pin},
constexpr pin_row pin_rows[] = {BOARD_PINS(MIREL_PIN_ROW)};
#undef MIREL_PIN_ROW
constexpr int PIN_ROWS = sizeof pin_rows / sizeof pin_rows[0];

// TIMER reads the clock less this; TIMER = n moves it.
uint32_t timer_base;

bool same_name(const char* typed, const char* name) {
    for (; *typed != '\0' && *name != '\0'; ++typed, ++name) {
        char c = *typed;
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (c != *name) return false;
    }
    return *typed == '\0' && *name == '\0';
}

// 0 and the row in *row, or the error for the name and what the statement wants of it.
int pin_for(const char* name, bool output, int* row) {
    *row = mirel_io_pin_find(name);
    if (*row < 0) return MIREL_NO_SUCH_PIN;
    const int use = pin_rows[*row].use;
    if (use == BOARD_PIN_RESERVED) return MIREL_PIN_RESERVED;
    if (output && use != BOARD_PIN_IO) return MIREL_PIN_INPUT_ONLY;
    return 0;
}

// A decimal integer with optional blanks around it and a sign: true and *value when the whole
// line is one that fits 32 bits.
bool parse_number(const char* p, int* value) {
    while (*p == ' ')
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (*p < '0' || *p > '9') return false;
    int64_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        if (v > 2147483648LL) return false;
    }
    while (*p == ' ')
        ++p;
    if (*p != '\0') return false;
    if (negative) v = -v;
    if (v > 2147483647LL) return false;
    *value = static_cast<int>(v);
    return true;
}

int read_line(const char* prompt, char* text, int size) {
    mirel_port_write(prompt != nullptr ? prompt : "? ");
    const int n = mirel_port_read_line(text, size);
    if (n == MIREL_PORT_LINE_END) return MIREL_END_OF_INPUT;
    if (n < 0) return MIREL_PORT_LINE_BREAK;
    return 0;
}

} // namespace

int mirel_io_pin_find(const char* name) {
    for (int i = 0; i < PIN_ROWS; ++i)
        if (same_name(name, pin_rows[i].name)) return i;
    return -1;
}

int mirel_io_pin_count() {
    return PIN_ROWS;
}

const char* mirel_io_pin_name(int row) {
    return pin_rows[row].name;
}

bool mirel_io_pin_usable(int row) {
    return pin_rows[row].use != BOARD_PIN_RESERVED;
}

int mirel_io_pin_home(int row) {
    for (int i = 0; i < row; ++i)
        if (pin_rows[i].port == pin_rows[row].port && pin_rows[i].pin == pin_rows[row].pin)
            return i;
    return row;
}

int mirel_io_setpin(const char* name, int mode) {
    int row = 0;
    const int err = pin_for(name, mode == MIREL_PIN_DOUT, &row);
    if (err != 0) return err;
    mirel_port_pin_setup(row, mode);
    return 0;
}

int mirel_io_pin_read(const char* name, int* level) {
    int row = 0;
    const int err = pin_for(name, false, &row);
    if (err != 0) return err;
    *level = mirel_port_pin_read(row);
    return 0;
}

int mirel_io_pin_write(const char* name, int level) {
    int row = 0;
    const int err = pin_for(name, true, &row);
    if (err != 0) return err;
    mirel_port_pin_write(row, level != 0 ? 1 : 0);
    return 0;
}

int mirel_io_pause(int ms) {
    if (ms < 0 || ms > MIREL_PAUSE_MAX_MS) return MIREL_BAD_TIME;
    const uint32_t start = mirel_port_millis();
    while (mirel_port_millis() - start < static_cast<uint32_t>(ms)) {
        if (mirel_port_break() != 0) return 0;
        mirel_port_idle();
    }
    return 0;
}

int mirel_io_timer() {
    return static_cast<int>(mirel_port_millis() - timer_base);
}

void mirel_io_timer_set(int value) {
    timer_base = mirel_port_millis() - static_cast<uint32_t>(value);
}

int mirel_io_input_number(const char* prompt, int* value) {
    char line[MAX_STRINGLEN];
    for (;;) {
        const int got = read_line(prompt, line, sizeof line);
        if (got != 0) return got;
        if (parse_number(line, value)) return 0;
    }
}

int mirel_io_input_text(const char* prompt, char* text, int size) {
    return read_line(prompt, text, size);
}

const char* mirel_io_inkey() {
    static char key[2];
    const int b = mirel_port_key();
    key[0] = b >= 0 ? static_cast<char>(b) : '\0';
    key[1] = '\0';
    return key;
}
