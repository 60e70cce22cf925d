// What the GDB server needs from the thing it debugs. The board adapter implements it on
// the machine; the protocol tests implement it with a fake.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace larkfirm::sim::gdb {

// Breakpoint and watchpoint kinds, numbered as the Z packets number them.
enum class PointKind { software = 0, hardware = 1, write = 2, read = 3, access = 4 };

// Why the target stopped after a resume.
struct Stop {
    enum class Why {
        step,        // a single step completed
        breakpoint,  // at a breakpoint, before its instruction (kind software or hardware)
        watchpoint,  // after an access to a watched range (kind write, read or access)
        interrupted, // the debugger asked it to stop (Ctrl-C)
        idle,        // the core spins in thread mode: the program has ended
        fault,       // the core spins in a fault or unhandled-interrupt handler
        time_limit,  // the run's virtual time limit is reached
        ended,       // the run was ended from outside (a signal to the simulator)
    };
    Stop() = default;
    Stop(Why w, PointKind k = PointKind::software, uint32_t address = 0, std::string text = {})
        : why(w), kind(k), data_address(address), detail(std::move(text)) {}
    Why why = Why::interrupted;
    PointKind kind = PointKind::software;
    uint32_t data_address = 0; // watchpoint: the watched address that was accessed
    std::string detail;        // idle and fault: the halt's name and where ("hardfault at ...")
};

class Target {
  public:
    virtual ~Target() = default;
    // Registers by their number in the target description (tdesc.h); values up to 64 bits.
    virtual uint64_t read_register(unsigned regno) = 0;
    virtual void write_register(unsigned regno, uint64_t value) = 0;
    // Reads without side effects on peripherals. Returns how many bytes from `address` on
    // could be read (stops at the first that cannot).
    virtual size_t read_memory(uint32_t address, uint8_t* out, size_t length) = 0;
    // False when any byte of the range cannot be written (nothing is written then).
    virtual bool write_memory(uint32_t address, const uint8_t* in, size_t length) = 0;
    // False when the target cannot set this point.
    virtual bool insert_point(PointKind kind, uint32_t address, uint32_t length) = 0;
    virtual bool remove_point(PointKind kind, uint32_t address, uint32_t length) = 0;
    // A debugger that went without removing its points leaves none behind.
    virtual void remove_all_points() = 0;
    // Runs (one instruction when `step`) until something stops it. `interrupted` is called
    // often while running; it returns true when the debugger wants the target to stop.
    virtual Stop resume(bool step, const std::function<bool()>& interrupted) = 0;
};

} // namespace larkfirm::sim::gdb
