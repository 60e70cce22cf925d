// The PC side of the console profile's I/O (mirel_port_io.h): pins held in memory, each output
// change one line on standard error; keys and lines from standard input; waiting in real time,
// or in virtual time with host_port::set_fast.
#include "mirel_port_io.h"

#include "host_port.h"
#include "host_uart.h"
#include "mirel_io.h"
#include "mirel_port.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// The pins are the core's rows (mirel_io.h): one table of names for board and PC.
const int PIN_COUNT = mirel_io_pin_count();

struct pin_state {
    bool output = false;
    bool latch = false;
    int pull = 0;                       // 0 none, 1 up, 2 down
    int outside = -1;                   // level driven from outside (--pin), -1 none
    double volts = -1;                  // or a voltage driven from outside, -1 none
    bool shown = false;                 // the level last reported on stderr
    bool analog = false;                // SETPIN ... AIN
    bool pwm = false;                   // driven by its timer
    uint32_t psc = 0, arr = 0, ccr = 0; // with these figures
    int edges = 0;                      // MIREL_EDGE_* counted on its EXTI line
};
std::vector<pin_state> state(PIN_COUNT);

// The pull a pin has out of reset: the debug port's JTDI (D9, PA15) and NJTRST (D3, PB4) come
// up with their pull-ups on, so they read 1 on the board until a program sets them up.
int reset_pull(int pin) {
    const std::string name = mirel_io_pin_name(pin);
    return name == "D3" || name == "D9" ? 1 : 0;
}

bool pulls_set = false;
void set_reset_pulls() {
    if (pulls_set) return;
    pulls_set = true;
    for (int i = 0; i < PIN_COUNT; ++i)
        state[i].pull = reset_pull(i);
}

bool g_fast = false;
uint32_t g_virtual_ms = 0;
uint32_t g_virtual_us = 0; // microseconds of lines run, below the next millisecond
uint32_t g_virtual_limit = 0;
bool g_input_ended = false;
std::string* g_pin_sink = nullptr;

// One output change: a line on standard error, or into the sink a host gave.
void pin_line(int pin, int level) {
    char line[64];
    std::snprintf(line, sizeof line, "pin %s = %d at %u ms\n", mirel_io_pin_name(pin), level,
                  mirel_port_millis());
    if (g_pin_sink != nullptr) {
        *g_pin_sink += line;
        return;
    }
    std::fputs(line, stderr);
    std::fflush(stderr);
}

// A voltage reads high from half the supply up.
constexpr double kVdd = 3.3;

int level_of(const pin_state& s) {
    if (s.output) return s.latch ? 1 : 0;
    if (s.volts >= 0) return s.volts >= kVdd / 2 ? 1 : 0;
    if (s.outside >= 0) return s.outside;
    return s.pull == 1 ? 1 : 0;
}

// Changes from outside still to come (--pin NAME=VALUE@MS), in time order.
struct pin_change {
    uint32_t at_ms;
    int home;
    int level;    // -1 when a voltage
    double volts; // -1 when a level
};
std::vector<pin_change> changes;
size_t next_change = 0;
uint32_t edge_counts[16];

void drive(int home, int level, double volts) {
    pin_state& s = state[home];
    const int before = level_of(s);
    s.outside = level;
    s.volts = volts;
    const int after = level_of(s);
    if (s.output || s.pwm || before == after) return;
    if ((after != 0 && (s.edges & MIREL_EDGE_RISING) != 0) ||
        (after == 0 && (s.edges & MIREL_EDGE_FALLING) != 0))
        ++edge_counts[mirel_io_pin_line(home)];
}

// Applies the changes whose time has come.
void apply_due() {
    if (next_change >= changes.size()) return;
    const uint32_t now = mirel_port_millis();
    while (next_change < changes.size() && changes[next_change].at_ms <= now) {
        const pin_change& c = changes[next_change++];
        drive(c.home, c.level, c.volts);
    }
}

// "1000", "2.5", "0.125": at most three decimals, no trailing zeros.
std::string decimal(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.3f", v);
    std::string out = text;
    while (!out.empty() && out.back() == '0')
        out.pop_back();
    if (!out.empty() && out.back() == '.') out.pop_back();
    return out;
}

void pwm_line(int pin, const std::string& what) {
    const std::string line = "pwm " + std::string(mirel_io_pin_name(pin)) + " = " + what + " at " +
                             std::to_string(mirel_port_millis()) + " ms\n";
    if (g_pin_sink != nullptr) {
        *g_pin_sink += line;
        return;
    }
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

void report(int pin) {
    pin_state& s = state[mirel_io_pin_home(pin)];
    const int level = level_of(s);
    if (!s.output || level == (s.shown ? 1 : 0)) return;
    s.shown = level != 0;
    pin_line(pin, level);
}

} // namespace

namespace host_port {

pin_caps pin_capabilities(const std::string& name) {
    pin_caps caps;
    const int row = mirel_io_pin_find(name.c_str());
    if (row < 0) return caps;
    caps.exists = true;
    caps.digital_input = mirel_io_pin_usable(row) && std::string(mirel_io_pin_name(row)) != "LED";
    return caps;
}

bool set_pin(const std::string& name, int level) {
    const int row = mirel_io_pin_find(name.c_str());
    if (row < 0 || !pin_capabilities(name).digital_input) return false;
    state[mirel_io_pin_home(row)].outside = level;
    state[mirel_io_pin_home(row)].volts = -1;
    return true;
}

std::string add_pin(const std::string& item) {
    const auto eq = item.find('=');
    const auto at = item.find('@', eq == std::string::npos ? 0 : eq);
    std::string name = item.substr(0, eq);
    for (char& ch : name)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
    const std::string value = eq == std::string::npos
                                  ? ""
                                  : item.substr(eq + 1, at == std::string::npos ? at : at - eq - 1);
    const std::string usage =
        "--pin wants NAME=LEVEL (0 or 1), NAME=VOLTS (with a point: 1.65) or either @MS, got '" +
        item + "'";
    int level = -1;
    double volts = -1;
    if (value == "0" || value == "1") {
        level = value == "1" ? 1 : 0;
    } else {
        char* end = nullptr;
        volts = std::strtod(value.c_str(), &end);
        if (value.find('.') == std::string::npos || end != value.c_str() + value.size() ||
            !(volts >= 0 && volts <= kVdd))
            return value.find('.') != std::string::npos && end == value.c_str() + value.size()
                       ? "--pin: a voltage from 0 to 3.3, got '" + item + "'"
                       : usage;
    }
    double ms = 0;
    bool timed = false;
    if (at != std::string::npos) {
        char* end = nullptr;
        const std::string t = item.substr(at + 1);
        ms = std::strtod(t.c_str(), &end);
        if (t.empty() || end != t.c_str() + t.size() || !(ms >= 0 && ms < 4294967296.0))
            return "--pin: a time in milliseconds after @, got '" + item + "'";
        timed = true;
    }
    const pin_caps caps = pin_capabilities(name);
    if (!caps.digital_input)
        return "--pin: '" + item.substr(0, eq) + "' is " +
               (caps.exists ? "not a pin the outside can drive" : "no pin") +
               " (BUTTON, D0..D15, A0..A5)";
    const int row = mirel_io_pin_find(name.c_str());
    const int home = mirel_io_pin_home(row);
    if (!timed) {
        state[home].outside = level;
        state[home].volts = volts;
        return "";
    }
    const pin_change c{static_cast<uint32_t>(ms), home, level, volts};
    auto pos = changes.begin() + static_cast<std::ptrdiff_t>(next_change);
    while (pos != changes.end() && pos->at_ms <= c.at_ms)
        ++pos;
    changes.insert(pos, c);
    return "";
}

void clear_pins() {
    for (pin_state& s : state) {
        s.outside = -1;
        s.volts = -1;
    }
    changes.clear();
    next_change = 0;
}

void set_fast(bool on) {
    g_fast = on;
}

bool fast() {
    return g_fast;
}

uint32_t virtual_millis() {
    return g_virtual_ms;
}

void line_done() {
    if (!g_fast || !mirel_io_interrupts_armed()) return;
    if (++g_virtual_us < 1000) return;
    g_virtual_us = 0;
    ++g_virtual_ms;
    if (g_virtual_limit != 0 && g_virtual_ms >= g_virtual_limit) host_port::request_break(true);
}

void set_virtual_millis(uint32_t ms) {
    g_virtual_us = 0;
    g_virtual_ms = ms;
}

void set_virtual_limit(uint32_t ms) {
    g_virtual_limit = ms;
}

void capture_pins(std::string* sink) {
    g_pin_sink = sink;
}

} // namespace host_port

extern "C" {

void mirel_port_pin_setup(int pin, int mode) {
    set_reset_pulls();
    if (pin < 0 || pin >= PIN_COUNT) return;
    pin_state& s = state[mirel_io_pin_home(pin)];
    s.output = mode == MIREL_PIN_DOUT;
    s.pull = mode == MIREL_PIN_DIN_PULLUP ? 1 : mode == MIREL_PIN_DIN_PULLDOWN ? 2 : 0;
    report(pin);
}

int mirel_port_pin_read(int pin) {
    set_reset_pulls();
    if (pin < 0 || pin >= PIN_COUNT) return 0;
    apply_due();
    return level_of(state[mirel_io_pin_home(pin)]);
}

void mirel_port_pin_write(int pin, int level) {
    set_reset_pulls();
    if (pin < 0 || pin >= PIN_COUNT) return;
    state[mirel_io_pin_home(pin)].latch = level != 0;
    report(pin);
}

void mirel_port_pins_reset(void) {
    pulls_set = true;
    for (int i = 0; i < PIN_COUNT; ++i) {
        pin_state& s = state[i];
        const bool was_on = s.output && s.latch;
        if (s.pwm) pwm_line(i, "off");
        s.output = false;
        s.latch = false;
        s.pull = reset_pull(i);
        s.analog = false;
        s.pwm = false;
        s.edges = 0;
        if (was_on) pin_line(i, 0);
        s.shown = false;
    }
}

void mirel_port_pin_analog(int pin) {
    if (pin < 0 || pin >= PIN_COUNT) return;
    pin_state& s = state[mirel_io_pin_home(pin)];
    s.output = false;
    s.pull = 0;
    s.analog = true;
}

int mirel_port_adc_read(int pin) {
    if (pin < 0 || pin >= PIN_COUNT) return 0;
    apply_due();
    const pin_state& s = state[mirel_io_pin_home(pin)];
    const double v = s.volts >= 0 ? s.volts : s.outside == 1 ? kVdd : 0.0;
    const long raw = std::lround(v / kVdd * MIREL_IO_ADC_MAX);
    return static_cast<int>(std::clamp(raw, 0L, static_cast<long>(MIREL_IO_ADC_MAX)));
}

uint32_t mirel_port_timer_hz(int timer) {
    // The board's clock tree after bring-up: APB2 timers 200 MHz, APB1 timers 100 MHz.
    const bool apb2 = timer == 1 || timer == 8 || (timer >= 9 && timer <= 11);
    return apb2 ? 200000000U : 100000000U;
}

void mirel_port_pwm_start(int pin, uint32_t psc, uint32_t arr, uint32_t ccr) {
    if (pin < 0 || pin >= PIN_COUNT) return;
    pin_state& s = state[mirel_io_pin_home(pin)];
    // The same figures again (a loop that sets them each turn) are no change.
    if (s.pwm && s.psc == psc && s.arr == arr && s.ccr == ccr) return;
    s.pwm = true;
    s.psc = psc;
    s.arr = arr;
    s.ccr = ccr;
    s.output = false;
    const double counts = (static_cast<double>(psc) + 1) * (static_cast<double>(arr) + 1);
    const double hz = mirel_port_timer_hz(mirel_io_pin_timer(pin)) / counts;
    const double duty = std::min(100.0, 100.0 * ccr / (static_cast<double>(arr) + 1));
    pwm_line(pin, decimal(hz) + " Hz " + decimal(duty) + " %");
}

void mirel_port_pwm_stop(int pin) {
    if (pin < 0 || pin >= PIN_COUNT) return;
    pin_state& s = state[mirel_io_pin_home(pin)];
    if (!s.pwm) return;
    s.pwm = false;
    s.psc = s.arr = s.ccr = 0;
    pwm_line(pin, "off");
}

void mirel_port_pin_edges(int pin, int edges) {
    if (pin < 0 || pin >= PIN_COUNT) return;
    apply_due();
    state[mirel_io_pin_home(pin)].edges = edges;
}

uint32_t mirel_port_edge_count(int line) {
    apply_due();
    return line >= 0 && line < 16 ? edge_counts[line] : 0;
}

void mirel_port_idle(void) {
    // Before every real wait the output so far goes out, so a pipe sees it as it is printed.
    if (!g_fast) host_uart::flush();
    apply_due();
    if (g_fast) {
        ++g_virtual_ms;
        if (g_virtual_limit != 0 && g_virtual_ms >= g_virtual_limit) host_port::request_break(true);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

int mirel_port_key(void) {
    host_uart::flush();
    if (g_input_ended) return -1;
    pollfd p{0, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || (p.revents & (POLLIN | POLLHUP)) == 0) return -1;
    unsigned char b = 0;
    const ssize_t got = ::read(0, &b, 1);
    if (got <= 0) {
        g_input_ended = true;
        return -1;
    }
    return b;
}

namespace {

// Reads a line as mirel_port_read_line; with `taking`, MIREL_PORT_LINE_INTERRUPT when an interrupt
// waits first, the bytes read so far kept in `kept` for the next call.
int read_line(char* buf, int size, bool taking, int more) {
    // The terminal (or whatever feeds standard input) did the echo and erase already, and shows
    // what was typed again itself: `more` 2 needs nothing more here.
    static std::string kept;
    host_uart::flush(); // the prompt, before the answer is waited for
    int n = 0;
    if (more != 0 && size > 0) {
        n = static_cast<int>(
            std::min<std::size_t>(kept.size(), static_cast<std::size_t>(size - 1)));
        std::memcpy(buf, kept.data(), static_cast<std::size_t>(n));
        buf[n] = '\0';
    }
    kept.clear();
    for (;;) {
        if (mirel_port_break() != 0) return MIREL_PORT_LINE_BREAK;
        if (g_input_ended) return n > 0 ? n : MIREL_PORT_LINE_END;
        if (taking && mirel_io_interrupt_waiting()) {
            kept.assign(buf, static_cast<std::size_t>(n));
            return MIREL_PORT_LINE_INTERRUPT;
        }
        // While interrupts are on, their times are looked at every millisecond.
        const int wait = taking && mirel_io_interrupts_armed() ? 1 : 50;
        pollfd p{0, POLLIN, 0};
        const int ready = poll(&p, 1, wait);
        if (ready < 0) continue; // a signal: look at the break again
        if (ready == 0) continue;
        unsigned char b = 0;
        const ssize_t got = ::read(0, &b, 1);
        if (got <= 0) {
            g_input_ended = true;
            buf[n] = '\0';
            continue;
        }
        if (b == '\n') {
            if (n > 0 && buf[n - 1] == '\r') --n;
            buf[n] = '\0';
            return n;
        }
        if (n < size - 1) buf[n++] = static_cast<char>(b);
        buf[n] = '\0';
    }
}

} // namespace

int mirel_port_read_line(char* buf, int size) {
    return read_line(buf, size, false, 0);
}

int mirel_port_read_line_taking(char* buf, int size, int more) {
    return read_line(buf, size, true, more);
}
}
