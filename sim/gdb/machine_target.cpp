/*
 * Carries out a debugger's requests on the simulated machine. Register numbers go through uc_id()
 * to Unicorn, except the PC, which is the scheduler's. Code points are counted per address in
 * code_ and mirrored in the scheduler's breakpoint set, while data points become bus observers
 * that note the first hit in hit_ and stop the core. resume() clears hit_, runs or steps the
 * board, and stop_of_halt() then turns the scheduler's halt, its stop cause and hit_ into the Stop
 * that is returned.
 */
#include "machine_target.h"
#include "core/machine.h"
#include "larkfirm_sim.h"
#include "tdesc.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <unicorn/unicorn.h>

namespace larkfirm::sim::gdb {
namespace {

// Indexed directly by description numbers 0 to 14, so the order must stay R0 to R12, SP, LR.
constexpr int kCoreIds[] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                            UC_ARM_REG_R4,  UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                            UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                            UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR};
// Indexed by regno - kRegMsp: the order must match the description's system registers.
constexpr int kSystemIds[] = {UC_ARM_REG_MSP,     UC_ARM_REG_PSP,       UC_ARM_REG_PRIMASK,
                              UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK, UC_ARM_REG_CONTROL};

// The Unicorn register behind a description number, or -1 for the PC (the scheduler's).
int uc_id(unsigned regno) {
    // The tests run in ascending order and each relies on the ones before it: kRegD0 + 3 falls
    // through to the D bank and gives D3. There is no upper bound here, so callers check regno
    // against kRegisters first.
    if (regno < 15) return kCoreIds[regno];
    if (regno == kRegPc) return -1;
    if (regno == kRegXpsr) return UC_ARM_REG_XPSR;
    if (regno < kRegFpscr) return UC_ARM_REG_D0 + int(regno - kRegD0);
    if (regno == kRegFpscr) return UC_ARM_REG_FPSCR;
    if (regno < kRegMsp) return UC_ARM_REG_S0 + int(regno - kRegS0);
    return kSystemIds[regno - kRegMsp];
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
    int id = uc_id(regno);
    // The next slice starts at the scheduler's pc, so that is the value to show and to change.
    if (id < 0) return m_.sched.pc;
    uint64_t v = 0;
    if (kRegisters[regno].bits == 64) {
        uc_reg_read(m_.cpu.engine(), id, &v);
        return v;
    }
    return m_.cpu.reg(id);
}

void MachineTarget::write_register(unsigned regno, uint64_t value) {
    if (regno >= kRegisters.size()) return;
    int id = uc_id(regno);
    if (id < 0) {
        // Bit 0 is the Thumb marker, not part of the address: 0x08000101 is stored as 0x08000100.
        m_.sched.pc = uint32_t(value) & ~1u;
        return;
    }
    if (kRegisters[regno].bits == 64) {
        uc_reg_write(m_.cpu.engine(), id, &value);
        return;
    }
    // The exception number belongs to the exception engine, not to the debugger.
    if (regno == kRegXpsr) value = (value & ~0x1FFull) | (m_.cpu.reg(id) & 0x1FFu);
    // With exception number 3 active, a write of 0x61000000 to xPSR arrives here as 0x61000003.
    m_.cpu.set_reg(id, uint32_t(value));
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
    // A hit left from the previous run would otherwise be reported for this one.
    hit_.reset();
    if (step) {
        board_.step();
        return stop_of_halt();
    }
    // The run loop has no idea of sockets: a second thread watches for the debugger and
    // stops the core from outside, which the scheduler allows from any thread.
    std::atomic<bool> done{false}, asked{false};
    // `interrupted` runs on this thread while the caller is inside board_.run(), so the state it
    // touches needs no lock as long as the caller stays there until the join. After one request
    // the thread ends and does not ask again.
    std::thread watcher([&] {
        while (!done.load()) {
            if (interrupted()) {
                asked.store(true);
                m_.sched.request_stop_async(StopCause::user);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    board_.run();
    // Must precede the join, or a run that ends without an interrupt would wait for the watcher
    // forever.
    done.store(true);
    watcher.join();
    // A request that came as the run ended for another reason would stop the next one.
    if (asked.load()) m_.sched.cancel_async_stop();
    return stop_of_halt();
}

} // namespace larkfirm::sim::gdb
