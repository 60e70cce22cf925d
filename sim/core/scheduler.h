// The scheduler: the virtual clock (one instruction = one core cycle at HCLK), the event
// queue, the run loop that runs the core in slices up to the next event, the polling-loop
// skipper, and pacing to wall time in live runs.
//
// How a debugger plugs in (all of it works between instructions; nothing here needs the
// debugger to know the engine):
// - Stop on request: request_stop_async(cause) may be called from any thread (or a signal
//   handler); the core stops before its next instruction and run_until() returns
//   Halt::stopped with stop_cause() == cause. A sleeping live run is woken through the
//   pacer. Virtual time does not move while run_until() is not running.
// - Single step: step() runs exactly one instruction (or takes the exception that is due)
//   and returns Halt::stopped with StopCause::step, or the halt that came first.
// - Code breakpoints: breakpoints is a set of addresses; the core stops before executing
//   one (StopCause::breakpoint, stop_pc()). The flash image is never written. A run that
//   starts on a breakpoint executes it first.
// - Memory access observation: Bus::observe() reports guest loads and stores in a range; an
//   observer that calls request_stop(StopCause::watchpoint) stops the core after that
//   access's instruction.
// - Reads and writes of memory and registers without side effects: Bus::read/write,
//   Board::reg, Cpu::reg. Between run_until() calls the core state is consistent: pc() is
//   the next instruction, exceptions are taken or pending.
#pragma once

#include "core/code_info.h"
#include "core/engine.h"
#include "larkfirm_sim.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace larkfirm::sim {

struct Machine;
class Pacer;
namespace own {
class OwnEngine;
}

struct Event {
    uint64_t id;
    uint64_t at_ps;
    std::function<void()> fire;
};

// user: a debugger's interrupt; end: the run is ended from outside (escape key, signal).
enum class StopCause { none, request, user, breakpoint, watchpoint, step, end };

class Scheduler {
  public:
    explicit Scheduler(Machine& m) : m_(m), code_(m) {}
    void reset();
    // A system reset: the chip's pending events go, the clock and the stimuli stay.
    void system_reset();

    // --- virtual clock ---
    uint64_t n = 0; // instructions (= core cycles) since reset
    uint64_t now_ps() const { return seg_ps_ + (n - seg_n_) * period_ps_; }
    uint64_t now_us() const { return now_ps() / 1000000; }
    uint64_t period_ps() const { return period_ps_; }
    // HCLK is now `hz` (the RCC model calls it when the clock tree may have changed).
    void clock_changed(uint32_t hz);

    // --- events ---
    // `stimulus`: input from outside still to come keeps a run from ending idle.
    uint64_t schedule(uint64_t at_ps, std::function<void()> fire, bool stimulus = false);
    void cancel(uint64_t id);
    bool stimulus_pending() const;

    // --- running ---
    // Runs until a halt, or virtual time `limit_ps`.
    Halt run_until(uint64_t limit_ps);
    // One instruction (or the exception entry that is due).
    Halt step();
    // Ends the current slice before the next instruction (models call it on register
    // writes so the run loop looks at the new state).
    void request_stop() {
        stop_now_ = true;
        slice_end_ = 0; // the engine's loop looks at the count only
    }
    void request_stop(StopCause cause);
    // Thread- and signal-safe.
    void request_stop_async(StopCause cause);
    // Drops an asynchronous request that came too late for the run it was meant for.
    void cancel_async_stop() { async_stop_.store(false); }
    StopCause stop_cause() const { return cause_; }

    Halt halt = Halt::none;
    uint32_t halt_pc = 0;
    uint32_t pc = 0;                     // where the next slice starts
    std::optional<uint32_t> call_return; // call(): magic return address
    std::chrono::steady_clock::duration wall{};
    bool fp_denied = true; // CPACR denies CP10/CP11: trap FP instructions
    bool reset_requested = false;

    // A memory array is busy (Machine::busy_array): each instruction fetch asks it first.
    bool array_busy = false;

    // The lowest-SP figure reads SP only after an instruction that may write it; with this set,
    // before every instruction (the reference a test holds the decoding to).
    bool sp_every_instruction = false;

    // --- debugger seams ---
    std::set<uint32_t> breakpoints;

    // --- live runs ---
    // With a pacer, virtual time never runs ahead of wall time, the core does not end a
    // run by idling, and the run sleeps while nothing is due.
    void set_pacer(Pacer* p) { pacer_ = p; }
    Pacer* pacer() const { return pacer_; }

    // The engine's code hook (before each instruction).
    void on_code(uint32_t addr, uint32_t size);
    void on_trap(Trap t, uint32_t at);
    // An encoding the engine does not execute: the run stops, naming it.
    void on_unknown(uint32_t at, uint32_t encoding, bool wide);
    // An FP instruction while CPACR denies the FPU, met by an engine that counted it already.
    void fp_trapped(uint32_t at) {
        --n;
        nocp_pc_ = at;
    }
    // The instruction just counted never issued (it is undefined).
    void uncount() { --n; }
    void on_bad_mem(uint32_t addr, bool write);
    void mmio_bus_error() { mmio_bus_error_ = true; }

  private:
    friend class own::OwnEngine; // runs what on_code does inline
    bool run_slice(uint64_t end);
    bool skip_poll_loop(uint64_t target);
    void settle_slice(); // what the core's exit from a slice means (slice_end.cpp)
    void settle_error(RunEnd e);
    bool at_branch_to_self(uint32_t addr);
    bool after_wfi(uint32_t addr);
    void fire_due_events();
    uint64_t until(uint64_t at_ps) const;
    void pace(uint64_t target_n, bool waiting = false);
    uint64_t idle_slack() const;
    void pace_passes(uint64_t passes, uint64_t period);

    Machine& m_;
    CodeInfo code_;
    // SP may have moved since it was last read (the instruction before wrote it, or the
    // slice has just begun): read it before the next instruction.
    bool sp_dirty_ = true;
    bool watching_ = false; // see watched_stop()
    bool watched_stop(uint32_t addr, uint8_t info);
    bool gated(uint32_t addr, uint32_t size, uint8_t info);
    void issue(uint32_t addr, uint8_t info);
    void settle_fpca();
    uint64_t seg_n_ = 0, seg_ps_ = 0, period_ps_ = 0;
    uint32_t core_hz_ = 0;
    std::vector<Event> events_;
    std::vector<uint64_t> stimulus_ids_;
    uint64_t next_event_id_ = 1;
    uint64_t limit_ps_ = 0;
    Pacer* pacer_ = nullptr;

    // slice control (per-instruction counter in the code hook)
    uint64_t slice_end_ = 0;

  public:
    // For an engine that cannot stop wherever it is asked to (the borrowed one, inside an IT
    // block) and must know beforehand: the instructions the slice may still run, and whether
    // the core may stop before the instruction at `addr` (a breakpoint, the probe's PC, one
    // on_code looks at before it runs).
    uint64_t slice_left() const { return stop_now_ || n >= slice_end_ ? 0 : slice_end_ - n; }
    bool stops_before(uint32_t addr) {
        return addr == watch_pc_ || (!breakpoints.empty() && breakpoints.count(addr)) ||
               (code_.at(addr) & gate_);
    }
    // Such an engine stopped before `addr` on its own: what on_code would see there (the
    // probe's PC come round again).
    void stopped_before(uint32_t addr) {
        if (addr == watch_pc_ && n != watch_from_) watch_hit_ = true;
    }
    // Set by such an engine while a stop asked for now would only take effect later (at the IT
    // block's end): the slice goes on and counts its instructions.
    bool hold_slice = false;

  private:
    bool stop_now_ = false;
    std::atomic<bool> async_stop_{false};
    std::atomic<StopCause> async_cause_{StopCause::none};
    StopCause cause_ = StopCause::none;
    uint32_t stop_pc_ = 0;
    uint64_t resume_n_ = ~0ull; // a breakpoint at the resume point is run through once
    uint32_t resume_pc_ = 0;
    bool stepping_ = false;
    uint64_t step_from_ = 0;
    uint32_t last_pc_ = 0;
    bool watch_unmask_ = false; // something pending is masked: stop after CPSIE/MSR
    bool prev_unmask_ = false;
    static constexpr uint32_t kNoWatch = 0xFFFFFFFF;
    static constexpr uint64_t kProbe = 256; // instructions per polling-loop probe
    uint32_t watch_pc_ = kNoWatch;          // stop when this PC comes round again
    uint64_t watch_from_ = 0;
    bool watch_hit_ = false;
    bool wfi_end_ = false;   // the last slice ended early at a WFI, nothing else on the way
    bool spin_check_ = true; // stop when an instruction repeats at once (b .)
    bool spun_ = false;
    std::optional<uint32_t> nocp_pc_;
    std::optional<Trap> pending_trap_;
    uint32_t intr_pc_ = 0;
    std::optional<uint32_t> bad_addr_;
    bool mmio_bus_error_ = false;
    bool returned_ = false;

  public:
    // The stores of a polling-loop pass under check: did one change memory?
    struct StoreCheck {
        static constexpr size_t kMaxBytes = 1024;
        Machine* m = nullptr;
        bool active = false;
        bool changed = false;
        std::vector<std::pair<uint32_t, uint8_t>> first; // address, byte before the pass
    };

  private:
    StoreCheck store_check_;

  public:
    uint32_t stop_pc() const { return stop_pc_; }
    uint32_t last_pc() const { return last_pc_; }

    // An FP instruction needs a look before it runs: CPACR denies it, a lazy FP save is due,
    // or FPCCR/FPDSCR ask for more than the plain path does (Exceptions::update_fp_gate).
    bool fp_gate = true;
    bool div_trap = false;     // CCR.DIV_0_TRP
    bool unalign_trap = false; // CCR.UNALIGN_TRP
    // fp_gate or div_trap changed: which instructions on_code looks at before they run.
    void update_gate() {
        gate_ = code_info::event | code_info::control | (fp_gate ? code_info::fp : 0) |
                (div_trap ? code_info::div : 0) | (fpca_after_ ? code_info::known : 0);
    }
    // WFE and SLEEPONEXIT: the core sleeps until what wakes it (an exception entry, an event
    // for WFE); while it sleeps no instruction runs and virtual time goes on to the next event.
    enum class Sleep : uint8_t { none, wfe, on_exit };
    Sleep sleep = Sleep::none;
    void wake() { sleep = Sleep::none; }
    void sleep_on_exit() {
        sleep = Sleep::on_exit;
        request_stop();
    }
    // WFE as an engine executes it: goes on when the event register was set (clearing it),
    // else sleeps.
    void wfe();
    void sev();             // SEV: sets the event register
    void control_written(); // an instruction wrote CONTROL

  private:
    uint8_t gate_ = code_info::event | code_info::control | code_info::fp;
    std::optional<uint32_t> resume_at_; // the engine stopped before an instruction it ran
    // CONTROL.FPCA as the instruction just run leaves it where an engine does otherwise (the
    // borrowed one sets it whatever FPCCR.ASPEN says and keeps it through MSR CONTROL).
    std::optional<bool> fpca_after_;
};

} // namespace larkfirm::sim
