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

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

// The pins are the core's rows (mirel_io.h): one table of names for board and PC.
const int PIN_COUNT = mirel_io_pin_count();

struct pin_state {
    bool output = false;
    bool latch = false;
    int pull = 0;       // 0 none, 1 up, 2 down
    int outside = -1;   // level driven from outside (--pin), -1 none
    bool shown = false; // the level last reported on stderr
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

int level_of(const pin_state& s) {
    if (s.output) return s.latch ? 1 : 0;
    if (s.outside >= 0) return s.outside;
    return s.pull == 1 ? 1 : 0;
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
    return true;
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

void set_virtual_millis(uint32_t ms) {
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
        s.output = false;
        s.latch = false;
        s.pull = reset_pull(i);
        if (was_on) pin_line(i, 0);
        s.shown = false;
    }
}

void mirel_port_idle(void) {
    // Before every real wait the output so far goes out, so a pipe sees it as it is printed.
    if (!g_fast) host_uart::flush();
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

int mirel_port_read_line(char* buf, int size) {
    // The terminal (or whatever feeds standard input) did the echo and erase already.
    host_uart::flush(); // the prompt, before the answer is waited for
    int n = 0;
    for (;;) {
        if (mirel_port_break() != 0) return MIREL_PORT_LINE_BREAK;
        if (g_input_ended) return n > 0 ? n : MIREL_PORT_LINE_END;
        pollfd p{0, POLLIN, 50};
        const int ready = poll(&p, 1, 50);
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
}
