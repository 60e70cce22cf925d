// The run loop: events, exceptions, slices of the core up to the next event, idling, the
// polling-loop skipper, stop requests and pacing to wall time.
#include "core/scheduler.h"
#include "core/machine.h"
#include "core/pacer.h"
#include "models/flash.h"
#include "models/systick.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace larkfirm::sim {
namespace {

constexpr uint64_t kMaxSlice = 4u << 20;
constexpr uint64_t kLiveSlicePs = 1000000000ull;  // 1 ms: how far a live slice may run ahead
constexpr uint64_t kIdleSlackPs = 20000000000ull; // 20 ms: how far behind a waiting core may fall

Halt spin_reason(unsigned exc) {
    switch (exc) {
    case kHardFault:
        return Halt::hardfault;
    case kMemManage:
        return Halt::memmanage;
    case kBusFault:
        return Halt::busfault;
    case kUsageFault:
        return Halt::usagefault;
    default:
        return Halt::default_handler;
    }
}

// Watches the stores of one polling-loop pass and keeps the bytes they overwrite first, so
// that the pass can be checked to leave memory as it found it (a stack slot written twice in
// a pass, with a different value each time, still counts as unchanged). The engine calls a
// store hook before the store. Cheaper than comparing all of RAM before and after.
void on_store_check(void* ud, uint32_t addr, unsigned size, bool, uint32_t) {
    auto* c = static_cast<Scheduler::StoreCheck*>(ud);
    if (!c->active || c->changed || size == 0 || size > 8) return;
    const uint8_t* p = c->m->bus.host_ptr(uint32_t(addr), uint32_t(size));
    if (!p) return; // a register block: counted as an MMIO write
    for (unsigned i = 0; i < size; ++i) {
        uint32_t a = addr + i;
        bool seen = std::any_of(c->first.begin(), c->first.end(),
                                [a](const auto& f) { return f.first == a; });
        if (seen) continue;
        if (c->first.size() == Scheduler::StoreCheck::kMaxBytes) {
            c->changed = true; // too much written to be an idle loop
            return;
        }
        c->first.emplace_back(a, p[i]);
    }
}

} // namespace

void Scheduler::reset() {
    events_.clear();
    stimulus_ids_.clear();
    n = seg_n_ = seg_ps_ = 0;
    array_busy = false;
    core_hz_ = 0;
    halt = Halt::none;
    halt_pc = 0;
    call_return.reset();
    returned_ = false;
    reset_requested = false;
    wall = {};
    fp_denied = fp_gate = true;
    div_trap = unalign_trap = false;
    sleep = Sleep::none;
    resume_at_.reset();
    fpca_after_.reset();
    update_gate();
    watch_unmask_ = prev_unmask_ = false;
    stop_now_ = false;
    cause_ = StopCause::none;
}

void Scheduler::system_reset() {
    std::erase_if(events_, [this](const Event& e) {
        return std::find(stimulus_ids_.begin(), stimulus_ids_.end(), e.id) == stimulus_ids_.end();
    });
    std::erase_if(stimulus_ids_, [this](uint64_t id) {
        return std::none_of(events_.begin(), events_.end(),
                            [id](const Event& e) { return e.id == id; });
    });
    array_busy = false;
    halt = Halt::none;
    halt_pc = 0;
    call_return.reset();
    returned_ = false;
    reset_requested = false;
    fp_denied = fp_gate = true;
    div_trap = unalign_trap = false;
    sleep = Sleep::none;
    resume_at_.reset();
    fpca_after_.reset();
    update_gate();
    watch_unmask_ = prev_unmask_ = false;
    stop_now_ = true;
}

void Scheduler::clock_changed(uint32_t hz) {
    if (hz == core_hz_) return;
    seg_ps_ = now_ps();
    seg_n_ = n;
    core_hz_ = hz;
    period_ps_ = (1000000000000ull + hz / 2) / hz;
    request_stop();
}

uint64_t Scheduler::schedule(uint64_t at_ps, std::function<void()> fire, bool stimulus) {
    uint64_t id = next_event_id_++;
    events_.push_back({id, at_ps, std::move(fire)});
    if (stimulus) stimulus_ids_.push_back(id);
    request_stop();
    return id;
}

void Scheduler::cancel(uint64_t id) {
    std::erase_if(events_, [id](const Event& e) { return e.id == id; });
}

bool Scheduler::stimulus_pending() const {
    for (auto& e : events_)
        if (std::find(stimulus_ids_.begin(), stimulus_ids_.end(), e.id) != stimulus_ids_.end())
            return true;
    return false;
}

void Scheduler::request_stop(StopCause cause) {
    stop_now_ = true;
    slice_end_ = 0;
    cause_ = cause;
}

void Scheduler::request_stop_async(StopCause cause) {
    async_cause_.store(cause);
    async_stop_.store(true);
    if (pacer_) pacer_->wake();
}

void Scheduler::on_code(uint32_t addr, uint32_t size) {
    if (!hold_slice &&
        (stop_now_ || n >= slice_end_ || async_stop_.load(std::memory_order_relaxed))) {
        m_.cpu.stop();
        return;
    }
    const uint8_t info = code_.at(addr);
    if (watching_ && watched_stop(addr, info)) return;
    if (addr == last_pc_ && spin_check_) {
        // A one-instruction loop: let the run loop look at it.
        spun_ = true;
        m_.cpu.stop();
        return;
    }
    if (info & gate_) [[unlikely]] {
        if (gated(addr, size, info)) return;
    }
    issue(addr, info);
}

// The instruction at addr runs: count it, and what the count implies.
void Scheduler::issue(uint32_t addr, uint8_t info) {
    if (array_busy) m_.busy_array->guest_read(addr);
    if (addr < Bus::kItcmSize || addr >= Bus::kRamBase) m_.bus.note_ram_code(addr);
    // SP before each instruction (a frame reserved and never written counts too): it can
    // only have moved if the instruction before may write it.
    if (sp_dirty_) m_.note_sp();
    sp_dirty_ = sp_every_instruction || !(info & code_info::known) || (info & code_info::sp_write);
    ++n;
    last_pc_ = addr;
}

namespace {
// Whether an IT block skips the instruction the core is at (its condition fails).
bool it_skips(uint32_t xpsr) {
    const uint32_t it = ((xpsr >> 25) & 3) | (((xpsr >> 10) & 0x3F) << 2);
    if (!(it & 0xF)) return false;
    static constexpr uint16_t kPass[16] = {
        0xF0F0, 0x0F0F, 0xCCCC, 0x3333, 0xFF00, 0x00FF, 0xAAAA, 0x5555,
        0x0C0C, 0xF3F3, 0xAA55, 0x55AA, 0x0A05, 0xF5FA, 0xFFFF, 0xFFFF,
    };
    return !((kPass[(it >> 4) & 15] >> (xpsr >> 28)) & 1);
}
} // namespace

void Scheduler::settle_fpca() {
    const uint32_t control = m_.cpu.reg(Reg::control);
    m_.cpu.set_reg(Reg::control, *fpca_after_ ? (control | 4u) : (control & ~4u));
    fpca_after_.reset();
    update_gate();
}

void Scheduler::control_written() {
    m_.exc.update_fp_gate();
}

void Scheduler::sev() {
    m_.exc.event = true;
}

void Scheduler::wfe() {
    if (m_.exc.event)
        m_.exc.event = false;
    else
        sleep = Sleep::wfe;
}

// What the engine does not do itself before the instructions gate_ names: CPACR and the lazy FP
// save for FP instructions, DIV_0_TRP, the event register. True when the instruction was
// taken care of here (trapped, or run) and the engine stops before it.
bool Scheduler::gated(uint32_t addr, uint32_t size, uint8_t info) {
    if (fpca_after_) {
        settle_fpca();
        if (!(info & gate_)) return false;
    }
    if (info & code_info::fp) {
        if (size != 4 || it_skips(m_.cpu.reg(Reg::xpsr))) return false;
        if (fp_denied) {
            nocp_pc_ = addr;
            m_.cpu.stop();
            return true;
        }
        const uint32_t control = m_.cpu.reg(Reg::control);
        if (!m_.exc.fp_check(addr)) {
            m_.cpu.stop();
            return true;
        }
        if (((m_.cpu.reg(Reg::control) ^ control) & 4) && (m_.exc.fpdscr & kFpdscrBits) &&
            !hold_slice) {
            // A new FP context with modes from FPDSCR: the engine starts again at this
            // instruction to see it (the borrowed one would take FPSCR's modes from its own
            // FPDSCR, which is 0; it cannot start again inside an IT block).
            m_.cpu.stop();
            return true;
        }
        if (!(m_.exc.fpccr & kAspen) && !(control & 4)) {
            fpca_after_ = false;
            update_gate();
        }
        return false;
    }
    if (info & code_info::control) {
        if (!it_skips(m_.cpu.reg(Reg::xpsr))) {
            const uint8_t* p = m_.bus.host_ptr(addr, 4);
            if (p) {
                fpca_after_ = bool(m_.cpu.reg(rreg(p[0] & 0xF)) & 4);
                update_gate();
            }
        }
        return false;
    }
    if (it_skips(m_.cpu.reg(Reg::xpsr))) return false;
    const uint8_t* p = m_.bus.host_ptr(addr, size);
    if (!p) return false;
    const uint16_t hw1 = uint16_t(p[0] | p[1] << 8);
    const uint16_t hw2 = size == 4 ? uint16_t(p[2] | p[3] << 8) : 0;
    if (info & code_info::div) {
        if (m_.cpu.reg(rreg(hw2 & 0xF)) != 0) return false;
        issue(addr, info);
        pending_trap_ = Trap::divbyzero;
        intr_pc_ = addr;
        m_.cpu.stop();
        return true;
    }
    if (hw1 == 0xBF40 || hw2 == 0x8004) {
        sev();
        return false;
    }
    // WFE: run here (the engine would take it for a NOP) and go on after it.
    issue(addr, info);
    wfe();
    resume_at_ = addr + size;
    m_.cpu.stop();
    return true;
}

// The checks a slice needs only while something is watched: breakpoints, a change of the
// exception masks, the polling-loop probe's PC. True when the core was stopped.
bool Scheduler::watched_stop(uint32_t addr, uint8_t info) {
    if (!breakpoints.empty() && !(n == resume_n_ && addr == resume_pc_) &&
        breakpoints.count(addr)) {
        cause_ = StopCause::breakpoint;
        stop_pc_ = addr;
        stop_now_ = true;
        m_.cpu.stop();
        return true;
    }
    if (watch_unmask_) {
        if (prev_unmask_) {
            prev_unmask_ = false;
            stop_now_ = true; // masks changed: pending exceptions may be taken now
            m_.cpu.stop();
            return true;
        }
        prev_unmask_ = info & code_info::unmask;
    }
    if (addr == watch_pc_ && n != watch_from_) {
        watch_hit_ = true;
        m_.cpu.stop();
        return true;
    }
    return false;
}

void Scheduler::on_trap(Trap t, uint32_t at) {
    pending_trap_ = t;
    intr_pc_ = at;
    m_.cpu.stop();
}

void Scheduler::on_unknown(uint32_t at, uint32_t encoding, bool wide) {
    char buf[64];
    std::snprintf(buf, sizeof buf,
                  wide ? "undefined instruction 0x%08x at 0x%08x"
                       : "undefined instruction 0x%04x at 0x%08x",
                  encoding, at);
    m_.warn(buf);
    halt = Halt::usagefault;
    halt_pc = at;
    m_.cpu.stop();
}

void Scheduler::on_bad_mem(uint32_t addr, bool) {
    bad_addr_ = addr;
}

bool Scheduler::at_branch_to_self(uint32_t addr) {
    const uint8_t* p = m_.bus.host_ptr(addr, 2);
    if (!p) return false;
    uint16_t hw1 = uint16_t(p[0] | p[1] << 8);
    if (hw1 == 0xE7FE) return true;
    const uint8_t* q = m_.bus.host_ptr(addr, 4);
    return q && hw1 == 0xF7FF && uint16_t(q[2] | q[3] << 8) == 0xBFFE;
}

// Unicorn ends a slice at WFI (and at nothing else that leaves the core well): the instruction
// before pc is one, of either width.
bool Scheduler::after_wfi(uint32_t addr) {
    const uint8_t* p = m_.bus.host_ptr(addr - 2, 2);
    if (!p) return false;
    if (uint16_t(p[0] | p[1] << 8) == 0xBF30) return true;
    const uint8_t* q = m_.bus.host_ptr(addr - 4, 4);
    return q && uint16_t(q[0] | q[1] << 8) == 0xF3AF && uint16_t(q[2] | q[3] << 8) == 0x8003;
}

void Scheduler::fire_due_events() {
    for (bool fired = true; fired;) {
        fired = false;
        uint64_t now = now_ps();
        auto it =
            std::min_element(events_.begin(), events_.end(),
                             [](const Event& a, const Event& b) { return a.at_ps < b.at_ps; });
        if (it != events_.end() && it->at_ps <= now) {
            auto fire = std::move(it->fire);
            events_.erase(it);
            fire();
            fired = true;
        }
    }
}

uint64_t Scheduler::until(uint64_t at_ps) const {
    if (at_ps == UINT64_MAX) return UINT64_MAX; // never
    uint64_t now = now_ps();
    return at_ps <= now ? n : n + (at_ps - now + period_ps_ - 1) / period_ps_;
}

// Live runs: let wall time catch up with virtual time, or move virtual time on to
// `target_n` as wall time gets there; inputs that arrive meanwhile are taken in at the
// virtual time they arrived.
void Scheduler::pace(uint64_t target_n, bool waiting) {
    if (!pacer_) {
        n = std::max(n, target_n);
        return;
    }
    uint64_t now = now_ps();
    uint64_t target = target_n > n ? now + (target_n - n) * period_ps_ : now;
    uint64_t reached = pacer_->wait(now, target, waiting ? idle_slack() : 0);
    if (target_n > n) n += std::min(target_n - n, (reached - now) / period_ps_);
    pacer_->dispatch();
}

// While the core only waits (idle or in a polling loop) and no frame is on the wire,
// wall time may run ahead a little before the run wakes to catch up.
uint64_t Scheduler::idle_slack() const {
    bool busy =
        std::any_of(m_.models.begin(), m_.models.end(), [](auto& model) { return model->busy(); });
    return busy ? 0 : kIdleSlackPs;
}

// Counts `passes` passes of a polling loop that cannot change anything as run. A live run
// counts them as wall time goes by, and stops counting at a whole pass when input comes.
void Scheduler::pace_passes(uint64_t passes, uint64_t period) {
    if (!pacer_) {
        n += passes * period;
        return;
    }
    uint64_t now = now_ps();
    uint64_t pass_ps = period * period_ps_;
    uint64_t reached = pacer_->wait(now, now + passes * pass_ps, idle_slack());
    n += std::min(passes, (reached - now) / pass_ps) * period;
    pacer_->dispatch();
}

Halt Scheduler::run_until(uint64_t limit) {
    limit_ps_ = limit;
    halt = Halt::none;
    returned_ = false;
    cause_ = StopCause::none;
    resume_n_ = n;
    resume_pc_ = pc;
    auto t0 = std::chrono::steady_clock::now();
    if (pacer_) pacer_->anchor(now_ps());
    while (halt == Halt::none) {
        if (async_stop_.exchange(false)) {
            cause_ = async_cause_.load();
            halt = Halt::stopped;
            halt_pc = pc;
            break;
        }
        if (cause_ != StopCause::none) {
            halt = Halt::stopped;
            halt_pc = cause_ == StopCause::breakpoint ? stop_pc_ : pc;
            break;
        }
        if (reset_requested) m_.system_reset();
        fire_due_events();
        std::optional<uint64_t> tick_at = m_.systick->update();
        m_.exc.refresh_lines();
        uint32_t before = pc;
        m_.exc.take_pending();
        if (halt != Halt::none) break;
        if (stepping_ && (n != step_from_ || pc != before)) {
            cause_ = StopCause::step;
            halt = Halt::stopped;
            halt_pc = pc;
            break;
        }
        watch_unmask_ = m_.exc.something_masked();
        prev_unmask_ = false;

        // Next instruction count at which something happens.
        uint64_t next = n + kMaxSlice;
        for (auto& e : events_)
            next = std::min(next, until(e.at_ps));
        if (tick_at) next = std::min(next, *tick_at);
        uint64_t limit_n = until(limit_ps_);
        next = std::min(next, limit_n);
        if (stepping_) next = n + 1;

        // Asleep (WFE, SLEEPONEXIT): an event wakes a WFE; an exception entry (taken above)
        // wakes either. Else nothing runs until the next event.
        if (sleep == Sleep::wfe && m_.exc.event) {
            m_.exc.event = false;
            sleep = Sleep::none;
        }
        if (sleep == Sleep::on_exit && m_.exc.something_masked()) sleep = Sleep::none;
        if (sleep != Sleep::none) {
            if (n >= limit_n) {
                halt = Halt::time_limit;
                halt_pc = pc;
                break;
            }
            pace(std::max(next, n + 1), true);
            continue;
        }

        if (at_branch_to_self(pc)) {
            bool busy = std::any_of(m_.models.begin(), m_.models.end(),
                                    [](auto& model) { return model->busy(); });
            unsigned exc = m_.exc.current();
            // The loop counts as run once, however the slice before it ended.
            if (last_pc_ != pc) ++n;
            last_pc_ = pc;
            // A live run does not end idle: input may still come.
            if (!busy && (exc != 0 || (!pacer_ && !stimulus_pending()))) {
                halt = exc == 0 ? Halt::idle : spin_reason(exc);
                halt_pc = pc;
                break;
            }
            // Nothing can move this loop until the next event: skip ahead to it.
            if (n >= limit_n) {
                halt = Halt::time_limit;
                halt_pc = pc;
                break;
            }
            pace(std::max(next, n + 1), true);
            continue;
        }
        if (n >= limit_n) {
            halt = Halt::time_limit;
            halt_pc = pc;
            break;
        }
        uint64_t target = std::max(next, n + 1);
        wfi_end_ = false;
        if (m_.skip_poll_loops && !stepping_ && target - n > 8 * kProbe &&
            !skip_poll_loop(target) && !wfi_end_)
            continue;
        // A live slice runs at most a millisecond ahead of wall time.
        if (pacer_) target = std::min(target, std::max(until(now_ps() + kLiveSlicePs), n + 1));
        if (!wfi_end_ && halt == Halt::none && n < target) run_slice(target);
        if (wfi_end_ && !m_.exc.something_masked()) {
            // WFI (a probe pass of the loop skipper may have run it too): the core sleeps until
            // an interrupt, and only an event can raise one.
            pace(target, true);
            continue;
        }
        if (pacer_) pace(n);
    }
    wall += std::chrono::steady_clock::now() - t0;
    return halt;
}

Halt Scheduler::step() {
    stepping_ = true;
    step_from_ = n;
    Halt h = run_until(now_ps() + 1000000000000ull);
    stepping_ = false;
    return h;
}

// Runs the core up to instruction count `end`. True when it simply got there (or hit the
// watched PC) with nothing else happening on the way.
bool Scheduler::run_slice(uint64_t end) {
    slice_end_ = end;
    stop_now_ = false;
    pending_trap_.reset();
    bad_addr_.reset();
    nocp_pc_.reset();
    mmio_bus_error_ = false;
    watch_hit_ = false;
    last_pc_ = 0xFFFFFFFF;
    spun_ = false;
    sp_dirty_ = true;
    watching_ = !breakpoints.empty() || watch_unmask_ || watch_pc_ != kNoWatch;
    RunEnd e = m_.cpu.start(pc);
    pc = m_.cpu.pc();
    if (fpca_after_) settle_fpca();
    if (resume_at_) {
        pc = *resume_at_;
        resume_at_.reset();
    }
    // A conditional one-instruction loop is not a halt: run it in full slices.
    spin_check_ = !(spun_ && !at_branch_to_self(pc));
    m_.note_sp();
    bool clean = e == RunEnd::ok && !pending_trap_ && !nocp_pc_ && !mmio_bus_error_ && !stop_now_ &&
                 !spun_ && sleep == Sleep::none;
    wfi_end_ = clean && n < end && !watch_hit_ && after_wfi(pc);
    settle_slice();
    if (e != RunEnd::ok) settle_error(e);
    return clean;
}

// A polling loop waiting for the next event repeats the same core state: same PC, same
// registers, same RAM, no register writes. Once two passes match, the passes up to the
// event are counted instead of run; they could not have done anything else.
bool Scheduler::skip_poll_loop(uint64_t target) {
    static constexpr Reg kState[] = {
        Reg::r0, Reg::r1,   Reg::r2,      Reg::r3,      Reg::r4,        Reg::r5,      Reg::r6,
        Reg::r7, Reg::r8,   Reg::r9,      Reg::r10,     Reg::r11,       Reg::r12,     Reg::sp,
        Reg::lr, Reg::xpsr, Reg::primask, Reg::basepri, Reg::faultmask, Reg::control, Reg::fpscr};
    constexpr size_t kCount = std::size(kState) + 32;
    static const std::array<Reg, kCount> ids = [] {
        std::array<Reg, kCount> a{};
        size_t k = 0;
        for (Reg id : kState)
            a[k++] = id;
        for (unsigned i = 0; i < 32; ++i)
            a[k++] = sreg(i);
        return a;
    }();
    using State = std::array<uint32_t, kCount>;
    auto snapshot = [&] {
        State out{};
        m_.cpu.read_regs(ids.data(), out.data(), int(kCount));
        return out;
    };
    // One more pass from the watched PC. nullopt: the slice ended for another reason, which
    // the run loop must look at.
    auto pass = [&](uint64_t writes) -> std::optional<bool> {
        watch_pc_ = pc;
        watch_from_ = n;
        bool clean = run_slice(n + kProbe);
        watch_pc_ = kNoWatch;
        if (!clean || wfi_end_) return std::nullopt;
        return watch_hit_ && writes == m_.bus.mmio_writes;
    };
    // Often the core already is in the loop (back from the tick's handler): one pass from
    // here shows it. If not, that pass has taken the core further on; look again from there.
    uint64_t writes = m_.bus.mmio_writes;
    State first = snapshot();
    auto again = pass(writes);
    if (!again) return false;
    if (!*again || snapshot() != first) {
        writes = m_.bus.mmio_writes;
        first = snapshot();
        again = pass(writes);
        if (!again) return false;
        if (!*again || snapshot() != first) return true; // no loop, or its registers change
    }
    // Registers repeat: check that memory does too over one more pass, in which no store may
    // change a byte.
    store_check_.m = &m_;
    store_check_.active = true;
    store_check_.changed = false;
    store_check_.first.clear();
    int hook = m_.cpu.add_access_hook(0, 0xFFFFFFFF, 2, on_store_check, &store_check_);
    uint64_t n1 = n;
    again = pass(writes);
    m_.cpu.remove_access_hook(hook);
    store_check_.active = false;
    if (!again) return false;
    for (const auto& [a, byte] : store_check_.first) {
        const uint8_t* p = m_.bus.host_ptr(a, 1);
        if (p && *p != byte) store_check_.changed = true;
    }
    if (!*again || snapshot() != first || store_check_.changed) return true;
    uint64_t period = n - n1;
    uint64_t passes = (target - n) / period;
    if (passes >= 2) pace_passes(passes - 1, period);
    return true;
}

} // namespace larkfirm::sim
