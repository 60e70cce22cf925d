// The scheduler: the virtual clock (one instruction = one core cycle at HCLK), the event
// queue, the run loop that runs the core in slices up to the next event, the polling-loop
// skipper, and pacing to wall time in live runs.
//
// How a debugger plugs in (all of it works between instructions; nothing here needs the
// debugger to know Unicorn):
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

#include "core/blocks.h"
#include "larkfirm_sim.h"

#include <unicorn/unicorn.h>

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

struct Event {
    uint64_t id;
    uint64_t at_ps;
    std::function<void()> fire;
};

// user: a debugger's interrupt; end: the run is ended from outside (escape key, signal).
enum class StopCause { none, request, user, breakpoint, watchpoint, step, end };

class Scheduler {
  public:
    explicit Scheduler(Machine& m) : blocks_(std::make_unique<BlockCache>()), m_(m) {}
    void reset();
    // Puts the hooks into a freshly opened engine (fast_path.cpp).
    void attach();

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
    void request_stop() { stop_now_ = true; }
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

    // --- debugger seams ---
    std::set<uint32_t> breakpoints;

    // --- live runs ---
    // With a pacer, virtual time never runs ahead of wall time, the core does not end a
    // run by idling, and the run sleeps while nothing is due.
    void set_pacer(Pacer* p) { pacer_ = p; }
    Pacer* pacer() const { return pacer_; }

    // Unicorn's block hook (one call per translated block) and code hook (one call per
    // instruction, only where code runs one instruction at a time).
    void on_block(uint32_t addr, uint32_t size);
    void on_code(uint32_t addr, uint32_t size);
    // A guest access reached a register block (or the flash array while it is closed).
    void note_mmio();
    // Every instruction through the code hook and SP read before each: the reference the
    // fast path is checked against (LARKFIRM_SIM_REFERENCE=1 at reset).
    bool reference = false;
    // Every instruction through the code hook (the default; SP is still followed by decoding).
    bool one_by_one = true;
    // Register-block accesses met in code the fast path had run as a whole block: each is
    // timed at the end of its block (at most one block late). The code is then run one
    // instruction at a time for the rest of the run.
    uint64_t inexact = 0;
    void on_intr(uint32_t intno);
    void on_bad_mem(uint32_t addr, bool write);
    void mmio_bus_error() { mmio_bus_error_ = true; }

  private:
    // --- the fast path (fast_path.cpp) ---
    // Code run one instruction at a time is covered by code-hook ranges [begin, end): for
    // the whole run (register-block code, RAM code, blocks whose SP writes cannot be
    // followed) or for one slice (the block in which the slice ends, a breakpoint, ...).
    struct Range {
        uint32_t begin, end;
        uc_hook hook;
        uint64_t age;
    };
    static constexpr size_t kKeptTemp = 8;
    static constexpr uint64_t kShortSlice = 4096;
    static constexpr int kMaxRestarts = 64;
    uint64_t range_age_ = 0;
    void trim_temp();
    void classify(BlockInfo& b);
    void stop_before_block(uint32_t addr);
    bool covered_any(uint32_t begin, uint32_t end, bool& partial) const;
    // (it_addr_, it_end_): the instructions of the last IT, counted with it.
    bool in_it(uint32_t addr) const { return addr > it_addr_ && addr < it_end_; }
    uint32_t it_addr_ = 0, it_end_ = 0;
    bool it_resume_ = false;
    std::optional<uint32_t> block_stop_pc_;
    void want_exact_here(uint32_t addr, uint32_t size);
    bool apply_wanted();
    void hook_range(std::vector<Range>& list, uint32_t begin, uint32_t end);
    void drop_temp();
    void set_global(bool on);
    int function_of(uint32_t addr, uint32_t size) const;
    bool touches_registers(int fn);
    void fix_fault_count(uint32_t at_pc);
    std::vector<Range> exact_, temp_;
    std::vector<std::pair<uint32_t, uint32_t>> want_exact_, want_temp_;
    bool global_ = false;
    uc_hook global_hook_ = 0, block_hook_ = 0;
    std::unique_ptr<BlockCache> blocks_;
    uint64_t code_gen_ = 0;
    std::vector<int8_t> fn_regs_; // per function: -1 not looked at, 0 no, 1 yes
    enum FnState : uint8_t { kUnknown, kProbation, kClean, kRegisters };
    static constexpr uint32_t kProbationBlocks = 256;
    std::vector<FnState> fn_state_;
    std::vector<uint32_t> fn_runs_, fn_calls_;
    static constexpr uint32_t kProbationCalls = 4;
    bool probation_over(const BlockInfo& b);
    int promote_ = -1;
    bool cur_exact_ = true; // the block running now goes one instruction at a time
    uint32_t blk_addr_ = 0, blk_size_ = 0;
    uint64_t blk_n0_ = 0;
    bool sp_dirty_ = false; // the instruction before may have moved SP

    bool run_slice(uint64_t end);
    bool skip_poll_loop(uint64_t target);
    void settle_slice(); // what the core's exit from a slice means (slice_end.cpp)
    void settle_error(int err);
    bool at_branch_to_self(uint32_t addr);
    void fire_due_events();
    uint64_t until(uint64_t at_ps) const;
    void pace(uint64_t target_n, bool waiting = false);
    uint64_t idle_slack() const;
    void pace_passes(uint64_t passes, uint64_t period);

    Machine& m_;
    uint64_t seg_n_ = 0, seg_ps_ = 0, period_ps_ = 0;
    uint32_t core_hz_ = 0;
    std::vector<Event> events_;
    std::vector<uint64_t> stimulus_ids_;
    uint64_t next_event_id_ = 1;
    uint64_t limit_ps_ = 0;
    Pacer* pacer_ = nullptr;

    // slice control (per-instruction counter in the code hook)
    uint64_t slice_end_ = 0;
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
    bool spin_check_ = true; // stop when an instruction repeats at once (b .)
    bool spun_ = false;
    std::optional<uint32_t> nocp_pc_;
    int pending_intr_ = -1;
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
};

} // namespace larkfirm::sim
