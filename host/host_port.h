// The PC side of the interpreter's port (mirel_port.h): what a host tool sets for it.
#pragma once

#include <cstdint>
#include <string>

namespace host_port {
// Sets or clears the break flag mirel_port_break reports (a runner's SIGINT, a test).
void request_break(bool on);

// The console profile's I/O (mirel_port_io_host.cpp).
// What the outside may do to the pin NAME (as a program writes it): the one place `--pin`
// asks. The LED's wire is the board's own: it is never an input, as in the simulator.
struct pin_caps {
    bool exists = false;        // a row of the board's pins
    bool digital_input = false; // may be driven to 0 or 1
};
pin_caps pin_capabilities(const std::string& name);
// Drives a pin from outside (`--pin NAME=LEVEL`); false for a pin no one may drive.
bool set_pin(const std::string& name, int level);
// `--pin NAME=VALUE[@MS]`: VALUE 0 or 1 a level, a number with a point a voltage (0 to 3.3: what
// an analog pin converts; a digital read sees it high from 1.65 V); with @MS from that time on
// the program's clock, so that a pin interrupt sees the edge. "" or why the item is refused.
std::string add_pin(const std::string& item);
// Forgets every level, voltage and timed change given from outside (a host that runs many
// programs starts each with none).
void clear_pins();
// Virtual time: waits take no time, the clock counts the milliseconds waited.
void set_fast(bool on);
bool fast();
uint32_t virtual_millis();
// A line ran. In virtual time, while a tick or a pin interrupt is on, each line counts a
// microsecond, so that a busy main loop sees its ticks and edges come (a board's line takes
// about that); otherwise lines take no virtual time, as before.
void line_done();
// Sets the virtual clock (a host that runs many programs starts each at 0).
void set_virtual_millis(uint32_t ms);
// In virtual time, a break is requested once the clock reaches `ms` (0: never), so that a long
// PAUSE ends early; the fuzzer bounds a program's waiting with it.
void set_virtual_limit(uint32_t ms);
// The lines that report output pins go to *sink instead of standard error (null: back to
// standard error).
void capture_pins(std::string* sink);
} // namespace host_port
