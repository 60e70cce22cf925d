#include "machine_target.h"
#include "core/machine.h"
#include "larkfirm_sim.h"
#include "tdesc.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

namespace larkfirm::sim::gdb {
namespace {

constexpr Reg kSystemIds[] = {Reg::msp,     Reg::psp,       Reg::primask,
                              Reg::basepri, Reg::faultmask, Reg::control};

// The core register behind a description number; nullopt for the PC (the scheduler's) and
// the D registers (two S registers each).
std::optional<Reg> reg_of(unsigned regno) {
    if (regno < 15) return rreg(regno);
    if (regno == kRegPc) return std::nullopt;
    if (regno == kRegXpsr) return Reg::xpsr;
    if (regno < kRegFpscr) return std::nullopt;
    if (regno == kRegFpscr) return Reg::fpscr;
    if (regno < kRegMsp) return sreg(regno - kRegS0);
    return kSystemIds[regno - kRegMsp];
}

bool is_d(unsigned regno) {
    return regno >= kRegD0 && regno < kRegFpscr;
}

std::string where(Machine& m, uint32_t pc) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", pc);
    std::string sym = m.symbol_at(pc);
    return std::string(buf) + (sym.empty() ? "" : " in " + sym);
}

} // namespace

MachineTarget::MachineTarget(Board& board) : board_(board), m_(board.machine()) {}

MachineTarget::~MachineTarget() {
    // The observers capture `this` and sit in a machine this object only refers to, so they must
    // not outlive it.
    remove_all_points();
}

uint64_t MachineTarget::read_register(unsigned regno) {
    if (regno >= kRegisters.size()) return 0;
    if (is_d(regno)) {
        unsigned d = regno - kRegD0;
        return m_.cpu.reg(sreg(2 * d)) | uint64_t(m_.cpu.reg(sreg(2 * d + 1))) << 32;
    }
    auto id = reg_of(regno);
    if (!id) return m_.sched.pc;
    return m_.cpu.reg(*id);
}

void MachineTarget::write_register(unsigned regno, uint64_t value) {
    if (regno >= kRegisters.size()) return;
    if (is_d(regno)) {
        unsigned d = regno - kRegD0;
        m_.cpu.set_reg(sreg(2 * d), uint32_t(value));
        m_.cpu.set_reg(sreg(2 * d + 1), uint32_t(value >> 32));
        return;
    }
    auto id = reg_of(regno);
    if (!id) {
        m_.sched.pc = uint32_t(value) & ~1u;
        return;
    }
    // The exception number belongs to the exception engine, not to the debugger.
    if (regno == kRegXpsr) value = (value & ~0x1FFull) | (m_.cpu.reg(*id) & 0x1FFu);
    m_.cpu.set_reg(*id, uint32_t(value));
}

size_t MachineTarget::read_memory(uint32_t address, uint8_t* out, size_t length) {
    // The whole range is tried first. If the bus refuses it, single bytes are read up to the first
    // refusal, so a 16-byte read that starts 4 bytes before the end of readable memory returns 4.
    if (m_.bus.read(address, out, uint32_t(length))) return length;
    size_t got = 0;
    while (got < length && m_.bus.read(address + uint32_t(got), out + got, 1))
        ++got;
    return got;
}

bool MachineTarget::write_memory(uint32_t address, const uint8_t* in, size_t length) {
    return length == 0 || m_.bus.write(address, in, uint32_t(length));
}

bool MachineTarget::insert_point(PointKind kind, uint32_t address, uint32_t length) {
    if (kind == PointKind::software || kind == PointKind::hardware) {
        address &= ~1u;
        // A new entry starts with both counts at zero. Repeated inserts are counted, so each needs
        // its own removal.
        auto& [sw, hw] = code_[address];
        (kind == PointKind::software ? sw : hw) += 1;
        m_.sched.breakpoints.insert(address);
        return true;
    }
    // Refuses an empty range and one that wraps: 0xFFFFFFFE with length 4 would end at 1.
    if (length == 0 || address + (length - 1) < address) return false;
    unsigned accesses = kind == PointKind::write  ? Bus::store
                        : kind == PointKind::read ? Bus::load
                                                  : Bus::load | Bus::store;
    // Unicorn matches an access by its first byte: start early enough to see a wide access
    // that begins below the range and reaches into it.
    uint32_t begin = address >= 3 ? address - 3 : 0;
    // The last watched byte, inclusive. For 0x20000010 and length 4 the observer covers 0x2000000D
    // to 0x20000013.
    uint32_t end = address + (length - 1);
    int id = m_.bus.observe(begin, end, accesses,
                            [this, kind, address, end](uint32_t a, unsigned size, bool, uint32_t) {
                                // Drops accesses seen just because of the early start: a byte at
                                // 0x2000000F ends below 0x20000010, but a word at 0x2000000E
                                // reaches into it and is reported as 0x20000010.
                                if (a > end || a + (size - 1) < address) return;
                                if (!hit_) hit_ = std::pair{kind, a < address ? address : a};
                                m_.sched.request_stop(StopCause::watchpoint);
                            });
    watches_.push_back({kind, address, length, id});
    return true;
}

bool MachineTarget::remove_point(PointKind kind, uint32_t address, uint32_t length) {
    if (kind == PointKind::software || kind == PointKind::hardware) {
        address &= ~1u;
        auto it = code_.find(address);
        if (it == code_.end()) return false;
        unsigned& count = kind == PointKind::software ? it->second.first : it->second.second;
        // Keeps the unsigned count from wrapping when this kind was never inserted here.
        if (count == 0) return false;
        // The scheduler stops at the address until the last point of either kind is gone.
        if (--count == 0 && it->second.first + it->second.second == 0) {
            code_.erase(it);
            m_.sched.breakpoints.erase(address);
        }
        return true;
    }
    // Kind, address and length must all match, and one call removes one watch even if there are
    // duplicates.
    for (auto it = watches_.begin(); it != watches_.end(); ++it)
        if (it->kind == kind && it->address == address && it->length == length) {
            m_.bus.unobserve(it->id);
            watches_.erase(it);
            return true;
        }
    return false;
}

void MachineTarget::remove_all_points() {
    // Counts do not matter here: every address leaves the scheduler's set, however often it was
    // inserted.
    for (auto& [address, counts] : code_)
        m_.sched.breakpoints.erase(address);
    code_.clear();
    for (const Watch& w : watches_)
        m_.bus.unobserve(w.id);
    watches_.clear();
}

Stop MachineTarget::stop_of_halt() {
    Scheduler& s = m_.sched;
    switch (s.halt) {
    case Halt::stopped:
        switch (s.stop_cause()) {
        case StopCause::breakpoint: {
            // Where both kinds share an address, the stop is reported as software.
            auto it = code_.find(s.halt_pc);
            bool hw = it != code_.end() && it->second.first == 0;
            return Stop{Stop::Why::breakpoint, hw ? PointKind::hardware : PointKind::software};
        }
        case StopCause::watchpoint:
            // Without a recorded hit the stop did not come from one of these watches, so there is
            // no address to report.
            if (hit_) return Stop{Stop::Why::watchpoint, hit_->first, hit_->second};
            return Stop{Stop::Why::interrupted};
        case StopCause::step:
            return Stop{Stop::Why::step};
        case StopCause::end:
            return Stop{Stop::Why::ended};
        default:
            return Stop{Stop::Why::interrupted};
        }
    case Halt::idle:
        return Stop{Stop::Why::idle, {}, 0, "idle at " + where(m_, s.halt_pc)};
    case Halt::time_limit:
        return Stop{Stop::Why::time_limit,
                    {},
                    0,
                    std::to_string(m_.now_us() / 1000) + " ms at " + where(m_, s.halt_pc)};
    case Halt::none:
    case Halt::returned:
        return Stop{Stop::Why::interrupted};
    // The halt name must come first in the detail: the session picks the signal from its prefix.
    default:
        return Stop{Stop::Why::fault,
                    {},
                    0,
                    std::string(halt_name(s.halt)) + " at " + where(m_, s.halt_pc)};
    }
}

Stop MachineTarget::resume(bool step, const std::function<bool()>& interrupted) {
    hit_.reset();
    if (step) {
        board_.step();
        return stop_of_halt();
    }
    // The run loop has no idea of sockets: a second thread watches for the debugger and
    // stops the core from outside, which the scheduler allows from any thread.
    std::atomic<bool> done{false}, asked{false};
    // A request already there is taken before the first instruction, however fast the run
    // would otherwise get to its end before the watcher's first look.
    if (interrupted()) {
        asked.store(true);
        m_.sched.request_stop_async(StopCause::user);
    }
    std::thread watcher([&] {
        while (!done.load() && !asked.load()) {
            if (interrupted()) {
                asked.store(true);
                m_.sched.request_stop_async(StopCause::user);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    board_.run();
    done.store(true);
    watcher.join();
    // A request that came as the run ended for another reason would stop the next one.
    if (asked.load()) m_.sched.cancel_async_stop();
    return stop_of_halt();
}

} // namespace larkfirm::sim::gdb
