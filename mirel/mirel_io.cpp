// The console profile's board statements on the port (mirel_port_io.h). Pin names and what each
// pin may be come from the board description, so the board and the PC refuse the same things.
#include "mirel_io.h"

#include "board_pins.h"
#include "mirel.h"
#include "mirel_port.h"
#include "mirel_port_io.h"

static_assert(MIREL_IO_NOT_ANALOG == MIREL_ERROR_LAST + 1, "the board codes follow mirel.h's");

namespace {

const board_pin_row* const pin_rows = board_pin_rows;
constexpr int PIN_ROWS = board_pin_count;

void drop_extra(int home);
void rearm();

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
    return board_pin_home(row);
}

int mirel_io_pin_timer(int row) {
    return board_pin_rows[row].timer;
}

int mirel_io_pin_line(int row) {
    return board_pin_rows[row].pin;
}

int mirel_io_setpin(const char* name, int mode) {
    int row = 0;
    const int err = pin_for(name, mode == MIREL_PIN_DOUT, &row);
    if (err != 0) return err;
    // DIN and DOUT end what the pin was beyond them: PWM, AIN, its interrupt.
    drop_extra(board_pin_home(row));
    rearm();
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

// ---- Analog inputs, PWM, pin interrupts, ticks ----

bool mirel_io_armed;

namespace {

// What a program made of each pin beyond DIN and DOUT, by home row.
enum pin_use : uint8_t { USE_PLAIN, USE_ANALOG, USE_PWM };
struct pin_extra {
    pin_use use;
    uint8_t edges;       // MIREL_EDGE_*
    int line;            // its routine
    uint32_t seen;       // mirel_port_edge_count when last looked at
    uint8_t pending;     // edges waiting for the routine
    mirel_pwm_plan plan; // while USE_PWM
};
pin_extra extra[board_pin_count];

struct tick {
    uint32_t period; // 0: off
    uint32_t due;    // mirel_port_millis of the next tick
    int line;
    bool pending;
};
tick ticks[MIREL_IO_TICKS];

// Edges a pin may hold back while its routine waits its turn; more are overruns.
constexpr uint8_t PENDING_MAX = 16;

bool& armed = mirel_io_armed; // a tick or a pin interrupt is on
bool in_routine;              // an interrupt routine runs until IRETURN
uint32_t overruns;
char detail[64];

void detail_add(int& n, const char* text) {
    for (; *text != '\0' && n < static_cast<int>(sizeof detail) - 1; ++text)
        detail[n++] = *text;
    detail[n] = '\0';
}

void detail_number(int& n, uint32_t v) {
    char digits[24];
    int d = 0;
    do {
        digits[d++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    char text[24];
    for (int i = 0; i < d; ++i)
        text[i] = digits[d - 1 - i];
    text[d] = '\0';
    detail_add(n, text);
}

// "1000 Hz", "2.5 Hz", "0.001 Hz": millihertz without trailing zeros.
void detail_hz(int& n, uint64_t mhz) {
    detail_number(n, static_cast<uint32_t>(mhz / 1000));
    uint32_t frac = static_cast<uint32_t>(mhz % 1000);
    if (frac != 0) {
        char text[5] = {'.', static_cast<char>('0' + frac / 100),
                        static_cast<char>('0' + frac / 10 % 10), static_cast<char>('0' + frac % 10),
                        '\0'};
        for (int i = 3; i > 1 && text[i] == '0'; --i)
            text[i] = '\0';
        detail_add(n, text);
    }
    detail_add(n, " Hz");
}

// 0 and the home row of a pin a program may use, or the error.
int usable_home(const char* name, int* home) {
    int row = 0;
    const int err = pin_for(name, false, &row);
    if (err != 0) return err;
    *home = board_pin_home(row);
    return 0;
}

// The pin loses what it was beyond DIN or DOUT (before it becomes something else).
void drop_extra(int home) {
    pin_extra& e = extra[home];
    if (e.use == USE_PWM) mirel_port_pwm_stop(home);
    if (e.edges != MIREL_EDGE_NONE) mirel_port_pin_edges(home, MIREL_EDGE_NONE);
    e = pin_extra{};
}

void rearm() {
    armed = false;
    for (const tick& t : ticks)
        armed = armed || t.period != 0;
    for (const pin_extra& e : extra)
        armed = armed || e.edges != MIREL_EDGE_NONE;
}

// Brings the pending counts up to now.
void collect() {
    const uint32_t now = mirel_port_millis();
    for (tick& t : ticks) {
        if (t.period == 0 || static_cast<int32_t>(now - t.due) < 0) continue;
        if (t.pending) ++overruns;
        t.pending = true;
        t.due += t.period;
        // Ticks missed in a long statement are overruns, not a burst of late routines.
        if (static_cast<int32_t>(now - t.due) >= 0) {
            const uint32_t behind = (now - t.due) / t.period + 1;
            overruns += behind;
            t.due += behind * t.period;
        }
    }
    for (int i = 0; i < board_pin_count; ++i) {
        pin_extra& e = extra[i];
        if (e.edges == MIREL_EDGE_NONE) continue;
        const uint32_t count = mirel_port_edge_count(board_pin_rows[i].pin);
        uint32_t fresh = count - e.seen;
        e.seen = count;
        const uint32_t room = PENDING_MAX - e.pending;
        if (fresh > room) {
            overruns += fresh - room;
            fresh = room;
        }
        e.pending = static_cast<uint8_t>(e.pending + fresh);
    }
}

} // namespace

const char* mirel_io_error_text(int code) {
    switch (code) {
    case MIREL_IO_NOT_ANALOG:
        return "pin has no analog input";
    case MIREL_IO_NOT_SET_ANALOG:
        return "pin not set up with AIN";
    case MIREL_IO_NOT_PWM:
        return "pin has no PWM";
    case MIREL_IO_BAD_FREQUENCY:
        return "frequency out of range";
    case MIREL_IO_BAD_DUTY:
        return "duty out of range";
    case MIREL_IO_TIMER_SHARED:
        return "timer runs at another frequency";
    case MIREL_IO_LINE_TAKEN:
        return "interrupt line taken";
    case MIREL_IO_BAD_TICK:
        return "tick out of range";
    case MIREL_IO_NO_INTERRUPT:
        return "IRETURN without interrupt";
    case MIREL_IO_BAD_LINE:
        return "no such line";
    default:
        return nullptr;
    }
}

const char* mirel_io_error_detail() {
    return detail;
}

int mirel_io_setpin_analog(const char* name) {
    detail[0] = '\0';
    int home = 0;
    const int err = usable_home(name, &home);
    if (err != 0) return err;
    if (board_pin_rows[home].adc == BOARD_NO_ADC) return MIREL_IO_NOT_ANALOG;
    drop_extra(home);
    rearm();
    extra[home].use = USE_ANALOG;
    mirel_port_pin_analog(home);
    return 0;
}

bool mirel_io_pin_is_analog(const char* name) {
    const int row = mirel_io_pin_find(name);
    return row >= 0 && extra[board_pin_home(row)].use == USE_ANALOG;
}

int mirel_io_adc(const char* name, int* raw) {
    int home = 0;
    const int err = usable_home(name, &home);
    if (err != 0) return err;
    if (board_pin_rows[home].adc == BOARD_NO_ADC) return MIREL_IO_NOT_ANALOG;
    if (extra[home].use != USE_ANALOG) return MIREL_IO_NOT_SET_ANALOG;
    *raw = mirel_port_adc_read(home);
    return 0;
}

int mirel_io_pin_volts(const char* name, float* volts) {
    int raw = 0;
    const int err = mirel_io_adc(name, &raw);
    if (err != 0) return err;
    *volts = static_cast<float>(raw) * (static_cast<float>(MIREL_IO_VREF_MV) / 1000.0F) /
             static_cast<float>(MIREL_IO_ADC_MAX);
    return 0;
}

int mirel_io_pwm_plan(uint32_t clock_hz, int bits, uint64_t mhz, uint32_t mduty,
                      mirel_pwm_plan* plan) {
    if (mduty > MIREL_IO_DUTY_FULL) return MIREL_IO_BAD_DUTY;
    const uint64_t clock_mhz = static_cast<uint64_t>(clock_hz) * 1000U;
    if (clock_hz == 0 || mhz < MIREL_IO_PWM_MIN_MHZ || mhz > clock_mhz / 2U)
        return MIREL_IO_BAD_FREQUENCY;
    // The longest period the counter holds, one count short of its wrap so that a steady high
    // (ccr = arr + 1) still fits.
    const uint64_t max_counts = bits >= 32 ? 0xFFFFFFFFULL : 0xFFFFULL;
    const uint64_t counts = clock_mhz / mhz; // at prescaler 1
    uint64_t div = (counts + max_counts - 1U) / max_counts;
    if (div == 0) div = 1;
    if (div > 0x10000U) return MIREL_IO_BAD_FREQUENCY;
    // The period nearest the frequency asked for: round(clock / (div * hz)).
    const uint64_t step = div * mhz;
    uint64_t period = (clock_mhz + step / 2U) / step;
    if (period > max_counts) period = max_counts;
    if (period < 2U) period = 2U;
    uint64_t high = (period * mduty + MIREL_IO_DUTY_FULL / 2U) / MIREL_IO_DUTY_FULL;
    if (mduty > 0U && high == 0U) high = 1U;
    if (mduty < MIREL_IO_DUTY_FULL && high >= period) high = period - 1U;
    plan->psc = static_cast<uint32_t>(div - 1U);
    plan->arr = static_cast<uint32_t>(period - 1U);
    plan->ccr = static_cast<uint32_t>(high);
    const uint64_t total = div * period;
    plan->mhz = (clock_mhz + total / 2U) / total;
    plan->mduty = static_cast<uint32_t>((high * MIREL_IO_DUTY_FULL + period / 2U) / period);
    return 0;
}

int mirel_io_pwm(const char* name, uint64_t mhz, uint32_t mduty) {
    detail[0] = '\0';
    int home = 0;
    const int err = usable_home(name, &home);
    if (err != 0) return err;
    const board_pin_row& r = board_pin_rows[home];
    if (r.timer == 0) return MIREL_IO_NOT_PWM;
    mirel_pwm_plan plan{};
    const int bad = mirel_io_pwm_plan(mirel_port_timer_hz(r.timer), board_timer_bits(r.timer), mhz,
                                      mduty, &plan);
    if (bad != 0) return bad;
    for (int i = 0; i < board_pin_count; ++i) {
        if (i == home || extra[i].use != USE_PWM || board_pin_rows[i].timer != r.timer) continue;
        const mirel_pwm_plan& other = extra[i].plan;
        if (other.psc == plan.psc && other.arr == plan.arr) continue;
        int n = 0;
        detail_add(n, board_pin_rows[i].name);
        detail_add(n, " runs TIM");
        detail_number(n, r.timer);
        detail_add(n, " at ");
        detail_hz(n, other.mhz);
        return MIREL_IO_TIMER_SHARED;
    }
    if (extra[home].use != USE_PWM) {
        drop_extra(home);
        rearm();
    }
    extra[home].use = USE_PWM;
    extra[home].plan = plan;
    mirel_port_pwm_start(home, plan.psc, plan.arr, plan.ccr);
    return 0;
}

const mirel_pwm_plan* mirel_io_pwm_running(const char* name) {
    const int row = mirel_io_pin_find(name);
    if (row < 0) return nullptr;
    const pin_extra& e = extra[board_pin_home(row)];
    return e.use == USE_PWM ? &e.plan : nullptr;
}

int mirel_io_pwm_off(const char* name) {
    int home = 0;
    const int err = usable_home(name, &home);
    if (err != 0) return err;
    if (board_pin_rows[home].timer == 0) return MIREL_IO_NOT_PWM;
    if (extra[home].use == USE_PWM) drop_extra(home);
    return 0;
}

int mirel_io_setpin_interrupt(const char* name, int edges, int line, int pull) {
    detail[0] = '\0';
    int home = 0;
    const int err = usable_home(name, &home);
    if (err != 0) return err;
    if (line < 1) return MIREL_IO_BAD_LINE;
    const board_pin_row& r = board_pin_rows[home];
    for (int i = 0; i < board_pin_count; ++i) {
        if (i == home || extra[i].edges == MIREL_EDGE_NONE || board_pin_rows[i].pin != r.pin)
            continue;
        int n = 0;
        detail_add(n, board_pin_rows[i].name);
        detail_add(n, " and ");
        detail_add(n, r.name);
        detail_add(n, " are both EXTI line ");
        detail_number(n, r.pin);
        return MIREL_IO_LINE_TAKEN;
    }
    drop_extra(home);
    mirel_port_pin_setup(home, pull == MIREL_PIN_DIN_PULLUP     ? MIREL_PIN_DIN_PULLUP
                               : pull == MIREL_PIN_DIN_PULLDOWN ? MIREL_PIN_DIN_PULLDOWN
                                                                : MIREL_PIN_DIN);
    pin_extra& e = extra[home];
    e.edges = static_cast<uint8_t>(edges & MIREL_EDGE_BOTH);
    e.line = line;
    mirel_port_pin_edges(home, e.edges);
    e.seen = mirel_port_edge_count(r.pin);
    rearm();
    return 0;
}

int mirel_io_settick(int period_ms, int line, int n) {
    if (n < 1 || n > MIREL_IO_TICKS || period_ms < 0 || period_ms > MIREL_PAUSE_MAX_MS)
        return MIREL_IO_BAD_TICK;
    tick& t = ticks[n - 1];
    if (period_ms == 0) {
        t = tick{};
    } else {
        if (line < 1) return MIREL_IO_BAD_LINE;
        t = {static_cast<uint32_t>(period_ms),
             mirel_port_millis() + static_cast<uint32_t>(period_ms), line, false};
    }
    rearm();
    return 0;
}

namespace {

// The first interrupt that waits: its routine's line, taken when `take`, or 0 for none.
int first_waiting(bool take) {
    if (!armed || in_routine) return 0;
    collect();
    int line = 0;
    for (tick& t : ticks)
        if (t.pending) {
            line = t.line;
            if (take) t.pending = false;
            break;
        }
    for (pin_extra& e : extra) {
        if (line != 0) break;
        if (e.pending != 0) {
            line = e.line;
            if (take) --e.pending;
        }
    }
    if (take && line != 0) in_routine = true;
    return line;
}

} // namespace

int mirel_io_interrupt_take(int* line) {
    const int taken = first_waiting(true);
    if (taken == 0) return 0;
    *line = taken;
    return 1;
}

bool mirel_io_interrupt_waiting() {
    return first_waiting(false) != 0;
}

int mirel_io_ireturn() {
    if (!in_routine) return MIREL_IO_NO_INTERRUPT;
    in_routine = false;
    return 0;
}

bool mirel_io_in_interrupt() {
    return in_routine;
}

uint32_t mirel_io_overruns() {
    return overruns;
}

void mirel_io_stop_interrupts() {
    if (!armed && !in_routine && overruns == 0) return;
    for (int i = 0; i < board_pin_count; ++i)
        if (extra[i].edges != MIREL_EDGE_NONE) {
            mirel_port_pin_edges(i, MIREL_EDGE_NONE);
            extra[i].edges = MIREL_EDGE_NONE;
            extra[i].pending = 0;
        }
    for (tick& t : ticks)
        t = tick{};
    armed = false;
    in_routine = false;
    overruns = 0;
}

void mirel_io_board_reset() {
    for (pin_extra& e : extra)
        e = pin_extra{};
    for (tick& t : ticks)
        t = tick{};
    armed = false;
    in_routine = false;
    overruns = 0;
    detail[0] = '\0';
    mirel_port_pins_reset();
}

int mirel_io_pause_from(uint32_t start, int ms) {
    if (ms < 0 || ms > MIREL_PAUSE_MAX_MS) return MIREL_BAD_TIME;
    while (mirel_port_millis() - start < static_cast<uint32_t>(ms)) {
        if (mirel_port_break() != 0) return 0;
        if (mirel_io_interrupt_waiting()) return 1;
        mirel_port_idle();
    }
    return 0;
}
