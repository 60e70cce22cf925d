// The exception engine: priorities, pre-emption, entry and return frames, tail-chaining,
// fault escalation. Unicorn only runs instructions; every exception is taken here.
#include "core/exceptions.h"
#include "core/machine.h"
#include "models/flash.h"
#include "models/mpu.h"

#include <algorithm>

namespace larkfirm::sim {
namespace {

constexpr uint32_t kForced = 1u << 30;
constexpr uint32_t kVecttbl = 1u << 1;

constexpr Reg kFrameRegs[] = {Reg::r0, Reg::r1, Reg::r2, Reg::r3, Reg::r12, Reg::lr};

const char* exception_name(unsigned exc) {
    switch (exc) {
    case kNmi:
        return "NMI";
    case kHardFault:
        return "HardFault";
    case kMemManage:
        return "MemManage";
    case kBusFault:
        return "BusFault";
    case kUsageFault:
        return "UsageFault";
    case kSvcall:
        return "SVCall";
    case kDebugMon:
        return "DebugMonitor";
    case kPendSv:
        return "PendSV";
    case kSysTick:
        return "SysTick";
    default:
        return "IRQ";
    }
}

} // namespace

void Exceptions::reset() {
    pending.fill(false);
    active.fill(false);
    prio_byte.fill(0);
    enabled.fill(false);
    entries.fill(0);
    active_stack.clear();
    prigroup = 0;
    cfsr = hfsr = mmfar = bfar = 0;
    shcsr_enables = 0;
    locked_up = false;
    fpccr = kFpccrReset;
    fpcar = fpdscr = scr = 0;
    event = false;
}

int Exceptions::priority_of(unsigned exc) const {
    if (exc == 1) return -3;
    if (exc == kNmi) return -2;
    if (exc == kHardFault) return -1;
    return prio_byte[exc];
}

int Exceptions::group_of(int prio) const {
    if (prio < 0 || prio > 255) return prio;
    return prio & int((0xFFu << (prigroup + 1)) & 0xFFu);
}

int Exceptions::execution_priority() const {
    int p = 256;
    for (unsigned exc : active_stack)
        p = std::min(p, group_of(priority_of(exc)));
    if (m_.cpu.reg(Reg::primask) & 1) p = std::min(p, 0);
    uint32_t basepri = m_.cpu.reg(Reg::basepri) & 0xF0;
    if (basepri) p = std::min(p, group_of(int(basepri)));
    if (m_.cpu.reg(Reg::faultmask) & 1) p = std::min(p, -1);
    return p;
}

bool Exceptions::exception_enabled(unsigned exc) const {
    if (exc >= kIrq0) return enabled[exc - kIrq0];
    if (exc == kMemManage) return shcsr_enables & (1u << 16);
    if (exc == kBusFault) return shcsr_enables & (1u << 17);
    if (exc == kUsageFault) return shcsr_enables & (1u << 18);
    return true;
}

namespace {
// The most urgent pending and enabled exception, and its group priority.
std::optional<std::pair<unsigned, int>> most_urgent(const Exceptions& m) {
    std::optional<std::pair<unsigned, int>> best;
    int best_prio = 0;
    for (unsigned exc = 2; exc < kExceptionCount; ++exc) {
        if (!m.pending[exc] || !m.exception_enabled(exc)) continue;
        int prio = m.priority_of(exc);
        int group = m.group_of(prio);
        // Lower group first, then lower sub-priority, then lower number.
        if (!best || group < best->second || (group == best->second && prio < best_prio)) {
            best = {exc, group};
            best_prio = prio;
        }
    }
    return best;
}
} // namespace

std::optional<unsigned> Exceptions::takeable() const {
    auto best = most_urgent(*this);
    if (best && best->second < execution_priority()) return best->first;
    return std::nullopt;
}

bool Exceptions::something_masked() const {
    auto best = most_urgent(*this);
    if (!best || best->second < execution_priority()) return false;
    int p = 256;
    for (unsigned exc : active_stack)
        p = std::min(p, group_of(priority_of(exc)));
    return best->second < p; // only the masks hold it back
}

void Exceptions::set_pending(unsigned exc) {
    if (exc < kExceptionCount) {
        if (!pending[exc] && (scr & kSevonpend)) event = true;
        pending[exc] = true;
        m_.request_stop();
    }
}

void Exceptions::refresh_lines() {
    for (auto& model : m_.models) {
        const std::vector<unsigned>& irqs = model->info().irqs;
        for (unsigned i = 0; i < irqs.size(); ++i)
            if (model->irq_level(i) && !active[kIrq0 + irqs[i]] && !pending[kIrq0 + irqs[i]]) {
                pending[kIrq0 + irqs[i]] = true;
                if (scr & kSevonpend) event = true;
            }
    }
}

void Exceptions::take_pending() {
    for (int guard = 0; guard < 64 && m_.sched.halt == Halt::none; ++guard) {
        auto exc = takeable();
        if (!exc) return;
        enter(*exc, m_.sched.pc);
    }
}

void Exceptions::fault(unsigned kind, uint32_t cfsr_bits, uint32_t return_address) {
    cfsr |= cfsr_bits;
    int exec = execution_priority();
    unsigned target = kind == kHardFault ? kind : derived_fault(kind, exec);
    if (target == kHardFault && exec <= -1) {
        // A fault while HardFault (or NMI) runs: the core locks up.
        lock_up(std::string(exception_name(kind)) + " fault at " + hex(return_address) +
                    " while the core runs at priority " + std::to_string(exec),
                return_address);
        return;
    }
    enter(target, return_address);
}

// A fault of `kind` that the context at priority `exec` cannot take (disabled, or not urgent
// enough) escalates to HardFault.
unsigned Exceptions::derived_fault(unsigned kind, int exec) {
    if (exception_enabled(kind) && group_of(priority_of(kind)) < exec) return kind;
    hfsr |= kForced;
    return kHardFault;
}

void Exceptions::lock_up(const std::string& why, uint32_t pc) {
    m_.warn("lockup: " + why);
    locked_up = true;
    m_.sched.halt = Halt::hardfault;
    m_.sched.halt_pc = pc;
    m_.sched.pc = pc;
}

// The stacking stores, privileged, as the MPU and the bus take them: a refusal by the MPU is a
// MemManage fault (MSTKERR), a bus error a BusFault (STKERR); neither gives an address. Returns
// the fault, or 0. A frame the MPU refuses anywhere is not written at all.
unsigned Exceptions::push_frame(uint32_t at, const uint32_t* words, uint32_t len) {
    for (uint32_t off = 0; off < len; off += 4)
        if (!(m_.mpu->access_at(at + off) & prot::write)) {
            cfsr |= kMstkerr;
            return kMemManage;
        }
    if (m_.bus.write(at, words, len)) return 0;
    cfsr |= kStkerr;
    return kBusFault;
}

// The unstacking loads: MUNSTKERR and UNSTKERR as above.
unsigned Exceptions::pop_frame(uint32_t at, uint32_t* words, uint32_t len) {
    for (uint32_t off = 0; off < len; off += 4)
        if (!(m_.mpu->access_at(at + off) & prot::read)) {
            cfsr |= kMunstkerr;
            return kMemManage;
        }
    if (m_.bus.read(at, words, len)) return 0;
    cfsr |= kUnstkerr;
    return kBusFault;
}

// Enters `exc` on the frame that is already stacked (a tail-chain, or a fault derived from the
// return): LR keeps `exc_return`. False when its vector cannot be read or lacks the Thumb bit.
bool Exceptions::chain_to(unsigned exc, uint32_t exc_return) {
    bool ok_vec = false;
    if (m_.busy_array) m_.busy_array->guest_read(vtor + 4 * exc);
    uint32_t vector = m_.bus.rd32(vtor + 4 * exc, &ok_vec);
    if (!ok_vec || !(vector & 1)) return false;
    pending[exc] = false;
    active[exc] = true;
    active_stack.push_back(exc);
    ++entries[exc];
    event = true;
    m_.sched.wake();
    uint32_t xpsr = m_.cpu.reg(Reg::xpsr);
    m_.cpu.set_reg(Reg::xpsr, (xpsr & ~0x1FFu) | exc);
    m_.cpu.set_reg(Reg::lr, exc_return);
    m_.sched.pc = vector & ~1u;
    return true;
}

bool Exceptions::enter(unsigned exc, uint32_t return_address) {
    uint32_t control = m_.cpu.reg(Reg::control);
    if (control & 2) m_.warn_once("thread mode on the process stack is not modelled");
    bool fp = control & 4;
    uint32_t sp = m_.cpu.reg(Reg::sp);
    uint32_t frame = fp ? 0x68 : 0x20;
    bool align = sp & 4;
    uint32_t frame_ptr = (sp - frame) & ~7u;
    uint32_t xpsr = m_.cpu.reg(Reg::xpsr);
    uint32_t words[26] = {};
    for (unsigned i = 0; i < 6; ++i)
        words[i] = m_.cpu.reg(kFrameRegs[i]);
    words[6] = return_address & ~1u;
    words[7] = (xpsr & ~(1u << 9)) | (align ? 1u << 9 : 0);
    // With LSPEN the FP slots are only reserved: the first FP instruction of the handler
    // fills them (fp_check), or the return finds them unused.
    const bool lazy = fp && (fpccr & kLspen);
    if (fp && !lazy) {
        for (unsigned i = 0; i < 16; ++i)
            words[8 + i] = m_.cpu.reg(sreg(i));
        words[24] = m_.cpu.reg(Reg::fpscr);
    }
    const int exec = execution_priority();
    unsigned taken = exc;
    if (unsigned kind = push_frame(frame_ptr, words, lazy ? 0x20 : frame)) {
        // A derived exception: the stacking fault, escalated as the interrupted context would
        // escalate it. The more urgent of it and `exc` is taken on this frame, the other stays
        // pending (the same exception is taken once). A HardFault from the stacking for
        // HardFault or NMI, or at their priority, locks the core up.
        const unsigned derived = derived_fault(kind, exec);
        if (derived == kHardFault && (exec <= -1 || priority_of(exc) <= -1)) {
            lock_up(std::string(exception_name(kind)) + " fault while stacking for " +
                        exception_name(exc) + " at " + hex(frame_ptr),
                    return_address);
            return false;
        }
        if (derived != exc) {
            if (group_of(priority_of(derived)) < group_of(priority_of(exc))) {
                set_pending(exc);
                taken = derived;
            } else {
                set_pending(derived);
            }
        }
    }
    if (lazy) note_fp_frame(frame_ptr);
    bool ok_vec = false;
    if (m_.busy_array) m_.busy_array->guest_read(vtor + 4 * taken); // a busy table waits
    uint32_t vector = m_.bus.rd32(vtor + 4 * taken, &ok_vec);
    if (!ok_vec) {
        hfsr |= kVecttbl;
        m_.warn("vector table read at " + hex(vtor + 4 * taken) + " failed");
        locked_up = true;
        m_.sched.halt = Halt::hardfault;
        m_.sched.halt_pc = return_address;
        return false;
    }
    uint32_t exc_return = 0xFFFFFFE1u | (fp ? 0 : 0x10u);
    if (active_stack.empty()) exc_return |= 0x8u;
    m_.cpu.set_reg(Reg::sp, frame_ptr);
    m_.cpu.set_reg(Reg::lr, exc_return);
    m_.cpu.set_reg(Reg::xpsr, (xpsr & 0xF80F0000u) | (1u << 24) | taken);
    m_.cpu.set_reg(Reg::control, control & ~4u);
    pending[taken] = false;
    active[taken] = true;
    active_stack.push_back(taken);
    ++entries[taken];
    event = true;
    m_.sched.wake();
    m_.min_sp = std::min(m_.min_sp, frame_ptr);
    m_.sched.pc = vector & ~1u;
    if (!(vector & 1)) {
        m_.warn(std::string(exception_name(taken)) + " vector " + hex(vector) +
                " lacks the Thumb bit");
        fault(kUsageFault, kInvstate, m_.sched.pc);
        return false;
    }
    return true;
}

void Exceptions::exception_return(uint32_t exc_return) {
    if (active_stack.empty()) {
        // In thread mode an EXC_RETURN value is just an address in the never-execute region.
        fault(kMemManage, kIaccviol, exc_return & ~1u);
        return;
    }
    unsigned low = exc_return & 0xF;
    bool to_thread = exc_return & 8;
    bool fp = !(exc_return & 0x10);
    bool valid = (low == 1 || low == 9 || low == 0xD) &&
                 (to_thread ? active_stack.size() == 1 : active_stack.size() > 1);
    if (!valid) {
        fault(kUsageFault, kInvpc, exc_return & ~1u);
        return;
    }
    if (exc_return & 4) m_.warn_once("return to the process stack is not modelled");
    unsigned exc = active_stack.back();
    active_stack.pop_back();
    active[exc] = false;
    refresh_lines();
    // Tail-chain: a pending exception that pre-empts the context we return to runs now,
    // on the frame that is already stacked.
    if (auto next = takeable())
        if (chain_to(*next, exc_return)) return;
    uint32_t sp = m_.cpu.reg(Reg::sp);
    uint32_t frame = fp ? 0x68 : 0x20;
    // FP slots still only reserved (LSPACT): the registers hold that state yet.
    const bool unsaved = fp && (fpccr & kLspact);
    uint32_t words[26] = {};
    if (unsigned kind = pop_frame(sp, words, unsaved ? 0x20 : frame)) {
        // The return is abandoned: the frame stays, and the fault is taken as a tail-chain from
        // the context it returned to, escalated as that context would escalate it.
        const int exec = execution_priority();
        const unsigned derived = derived_fault(kind, exec);
        if (derived == kHardFault && exec <= -1) {
            lock_up(std::string(exception_name(kind)) + " fault while unstacking at " + hex(sp) +
                        " to priority " + std::to_string(exec),
                    exc_return);
            return;
        }
        if (!chain_to(derived, exc_return))
            lock_up(std::string(exception_name(derived)) + " vector at " + hex(vtor + 4 * derived) +
                        " unusable after an unstacking fault",
                    exc_return);
        return;
    }
    event = true;
    for (unsigned i = 0; i < 6; ++i)
        m_.cpu.set_reg(kFrameRegs[i], words[i]);
    if (unsaved) {
        fpccr &= ~kLspact;
        update_fp_gate();
    } else if (fp) {
        for (unsigned i = 0; i < 16; ++i)
            m_.cpu.set_reg(sreg(i), words[8 + i]);
        m_.cpu.set_reg(Reg::fpscr, words[24]);
    }
    uint32_t xpsr = words[7];
    m_.cpu.set_reg(Reg::sp, sp + frame + ((xpsr & (1u << 9)) ? 4 : 0));
    uint32_t control = m_.cpu.reg(Reg::control);
    m_.cpu.set_reg(Reg::control, fp ? (control | 4u) : (control & ~4u));
    uint32_t ipsr = current();
    m_.cpu.set_reg(Reg::xpsr, (xpsr & ~0x3FFu) | ipsr);
    m_.sched.pc = words[6] & ~1u;
    if ((xpsr & 0x1FF) != ipsr)
        m_.warn_once("stacked IPSR " + std::to_string(xpsr & 0x1FF) + " does not match the " +
                     "exception returned to (" + std::to_string(ipsr) + ")");
    if (!(xpsr & (1u << 24))) {
        fault(kUsageFault, kInvstate, m_.sched.pc);
        return;
    }
    // Back in thread mode with SLEEPONEXIT: the core sleeps until an interrupt.
    if (to_thread && (scr & kSleeponexit)) m_.sched.sleep_on_exit();
}

// An entry that reserved the FP slots: where they are, and what the context it interrupted
// could take if their save faults later.
void Exceptions::note_fp_frame(uint32_t frame_ptr) {
    const int exec = execution_priority();
    const bool thread = active_stack.empty();
    uint32_t v = (fpccr & (kLspen | kAspen)) | kLspact;
    if (thread && (m_.cpu.reg(Reg::control) & 1)) v |= kFpUser;
    if (thread) v |= kFpThread;
    if (exec > -1) v |= kHfrdy;
    if ((shcsr_enables & (1u << 16)) && exec > group_of(priority_of(kMemManage))) v |= kMmrdy;
    if ((shcsr_enables & (1u << 17)) && exec > group_of(priority_of(kBusFault))) v |= kBfrdy;
    fpccr = v;
    fpcar = frame_ptr + 0x20;
    update_fp_gate();
}

// The gate is up while an FP instruction has more to do than run: NOCP, a lazy save, a new FP
// context (CONTROL.FPCA clear), or FPCCR/FPDSCR asking for what the plain path does not do.
void Exceptions::update_fp_gate() {
    const bool fpca = m_.cpu.is_open() && (m_.cpu.reg(Reg::control) & 4);
    m_.sched.fp_gate = m_.sched.fp_denied || !fpca || (fpccr & kLspact) || !(fpccr & kAspen) ||
                       (fpdscr & kFpdscrBits);
    m_.sched.update_gate();
}

bool Exceptions::fp_check(uint32_t at) {
    if ((fpccr & kLspact) && !preserve_fp(at)) return false;
    uint32_t control = m_.cpu.reg(Reg::control);
    if ((fpccr & kAspen) && !(control & 4)) {
        // A new FP context: its FPSCR modes come from FPDSCR.
        uint32_t fpscr = m_.cpu.reg(Reg::fpscr);
        m_.cpu.set_reg(Reg::fpscr, (fpscr & ~kFpdscrBits) | (fpdscr & kFpdscrBits));
        m_.cpu.set_reg(Reg::control, control | 4);
    }
    return true;
}

// The lazy save: S0-S15 and FPSCR into the slots the entry reserved, as privileged stores
// the MPU checks. A store that fails leaves the save abandoned (LSPACT clears either way) and
// pends the fault the entry found takeable (MMRDY, BFRDY, HFRDY), or locks the core up.
bool Exceptions::preserve_fp(uint32_t at) {
    uint32_t words[17];
    for (unsigned i = 0; i < 16; ++i)
        words[i] = m_.cpu.reg(sreg(i));
    words[16] = m_.cpu.reg(Reg::fpscr);
    fpccr &= ~kLspact;
    update_fp_gate();
    bool mpu_ok = true;
    for (unsigned i = 0; i < 17; ++i)
        if (!(m_.mpu->access_at(fpcar + 4 * i) & prot::write)) mpu_ok = false;
    unsigned kind = 0;
    if (!mpu_ok) {
        cfsr |= kMlsperr;
        kind = kMemManage;
    } else if (!m_.bus.write(fpcar, words, sizeof words)) {
        cfsr |= kLsperr;
        kind = kBusFault;
    } else {
        return true;
    }
    const uint32_t rdy = kind == kMemManage ? kMmrdy : kBfrdy;
    if (!(fpccr & rdy)) {
        if (!(fpccr & kHfrdy)) {
            m_.warn(std::string("lockup: ") + exception_name(kind) +
                    " fault while saving the FP state at " + hex(fpcar));
            locked_up = true;
            m_.sched.halt = Halt::hardfault;
            m_.sched.halt_pc = at;
            m_.sched.pc = at;
            m_.request_stop();
            return false;
        }
        kind = kHardFault;
        hfsr |= kForced;
    }
    set_pending(kind);
    return false;
}

} // namespace larkfirm::sim
