// The fast path: the core counts whole translated blocks (one callback per block), and only
// code that must be seen one instruction at a time runs under the per-instruction hook:
// the block in which a slice ends, breakpoints, the polling-loop probe's watched PC, FP
// while CPACR denies it, fetches while the flash is busy, mask changes, code that reaches
// register blocks (its timing and the stops its writes ask for are per instruction), RAM
// code, and SP writes the decoder cannot follow. Counts, times and SP's lowest value come
// out as they would one instruction at a time.
#include "core/machine.h"
#include "core/scheduler.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace larkfirm::sim {
namespace {

void on_block_cb(uc_engine*, uint64_t addr, uint32_t size, void* ud) {
    static_cast<Scheduler*>(ud)->on_block(uint32_t(addr), size);
}

void on_code_cb(uc_engine*, uint64_t addr, uint32_t size, void* ud) {
    static_cast<Scheduler*>(ud)->on_code(uint32_t(addr), size);
}

bool in_flash(uint32_t addr) {
    return addr - Bus::kFlashBase < Bus::kFlashSize || addr - Bus::kFlashItcm < Bus::kFlashSize;
}

bool register_address(uint32_t v) {
    return (v >= 0x40000000u && v < 0x60000000u) || (v >= 0xE0000000u && v < 0xE0100000u);
}

// [begin, end) against sorted, disjoint ranges: wholly inside them, or partly.
template <class R>
bool covered(const std::vector<R>& list, uint32_t begin, uint32_t end, bool& partial) {
    uint32_t at = begin;
    partial = false;
    for (const R& r : list) {
        if (r.end <= at) continue;
        if (r.begin >= end) break;
        if (r.begin > at) {
            partial = true;
            return false;
        }
        at = r.end;
        if (at >= end) return true;
        partial = true;
    }
    return false;
}

} // namespace

void Scheduler::attach() {
    // A fresh engine: no hooks, nothing translated.
    exact_.clear();
    temp_.clear();
    want_exact_.clear();
    want_temp_.clear();
    global_ = false;
    blocks_->clear();
    code_gen_ = m_.cpu.code_gen;
    fn_regs_.assign(m_.functions.size(), -1);
    fn_state_.assign(m_.functions.size(), kUnknown);
    fn_runs_.assign(m_.functions.size(), 0);
    fn_calls_.assign(m_.functions.size(), 0);
    promote_ = -1;
    cur_exact_ = true;
    sp_dirty_ = false;
    inexact = 0;
    // LARKFIRM_SIM_REFERENCE=1: every instruction through the code hook, SP read before each.
    const char* ref = std::getenv("LARKFIRM_SIM_REFERENCE");
    reference = ref && *ref && std::string_view(ref) != "0";
    // LARKFIRM_SIM_FAST=1: count whole blocks. Not yet the default: on the console image's
    // bring-up its count still parts from the one-by-one run's.
    const char* fast = std::getenv("LARKFIRM_SIM_FAST");
    one_by_one = reference || !(fast && *fast && std::string_view(fast) != "0");
    block_hook_ = m_.cpu.add_hook(UC_HOOK_BLOCK, reinterpret_cast<void*>(on_block_cb), this);
}

// Nothing of the block has run; the PC the engine reports then may be the instruction
// before it.
void Scheduler::stop_before_block(uint32_t addr) {
    block_stop_pc_ = addr;
    m_.cpu.stop();
}

void Scheduler::on_block(uint32_t addr, uint32_t size) {
    bool partial_any = false;
    if (in_it(addr) && !global_ && !covered_any(addr, addr + size, partial_any)) {
        // Inside an IT's instructions, counted at the IT: one instruction at a time to its end.
        want_temp_.emplace_back(addr, addr + size);
        it_resume_ = true;
        stop_before_block(addr);
        return;
    }
    if (!in_it(addr) &&
        (stop_now_ || n >= slice_end_ || async_stop_.load(std::memory_order_relaxed))) {
        stop_before_block(addr);
        return;
    }
    if (sp_dirty_) {
        m_.note_sp();
        sp_dirty_ = false;
    }
    blk_addr_ = addr;
    blk_size_ = size;
    blk_n0_ = n;
    if (global_) {
        cur_exact_ = true;
        return;
    }
    if (m_.cpu.code_gen != code_gen_) {
        code_gen_ = m_.cpu.code_gen;
        blocks_->clear();
    }
    BlockInfo& b = blocks_->find(addr, size);
    if (b.gen != blocks_->gen) {
        b.addr = addr;
        b.size = size;
        classify(b);
        if (!want_exact_.empty() || !want_temp_.empty()) {
            b.gen = 0; // decided again once the hooks are in
            stop_before_block(addr);
            return;
        }
    }
    if (b.exact) {
        cur_exact_ = true;
        if (b.fn >= 0 && fn_state_[size_t(b.fn)] == kProbation && probation_over(b)) {
            // Ran long enough one instruction at a time without reaching a register block.
            promote_ = b.fn;
            stop_before_block(addr);
        }
        return;
    }
    if (watch_unmask_ && prev_unmask_) {
        prev_unmask_ = false;
        stop_now_ = true; // masks changed: pending exceptions may be taken now
        stop_before_block(addr);
        return;
    }
    const bool singly =
        n + b.insns > slice_end_ || watch_pc_ - addr < size || (spin_check_ && addr == last_pc_) ||
        (fp_denied && b.fp) || (watch_unmask_ && b.unmask_mid) || array_busy ||
        (!breakpoints.empty() && breakpoints.lower_bound(addr) != breakpoints.end() &&
         *breakpoints.lower_bound(addr) < addr + size);
    if (singly) {
        want_temp_.emplace_back(addr, addr + size);
        stop_before_block(addr);
        return;
    }
    if (b.sp_low < 0) {
        const uint32_t sp = m_.cpu.reg(UC_ARM_REG_SP) + uint32_t(b.sp_low);
        if (sp >= Bus::kRamBase && sp <= Bus::kRamBase + Bus::kRamSize)
            m_.min_sp = std::min(m_.min_sp, sp);
    }
    n += b.insns;
    it_addr_ = b.it_addr;
    it_end_ = b.it_end;
    last_pc_ = b.last;
    prev_unmask_ = watch_unmask_ && b.unmask_last;
    cur_exact_ = false;
}

// A function on probation goes to the fast path once it has run kProbationBlocks blocks and
// been entered kProbationCalls times without reaching a register block (a function run once,
// a bring-up step waiting in a loop before it writes a register, stays as it is).
bool Scheduler::probation_over(const BlockInfo& b) {
    const size_t fn = size_t(b.fn);
    const Symbol& f = m_.functions[fn];
    if (b.addr == f.address || b.addr == f.address - Bus::kFlashBase + Bus::kFlashItcm)
        ++fn_calls_[fn];
    return ++fn_runs_[fn] >= kProbationBlocks && fn_calls_[fn] >= kProbationCalls;
}

// A block seen for the first time (or since the ranges changed): runs whole, or asks for a
// range to run one instruction at a time.
void Scheduler::classify(BlockInfo& b) {
    uint32_t avail = b.size + 16;
    const uint8_t* code = m_.bus.host_ptr(b.addr, avail);
    if (!code) {
        avail = b.size;
        code = m_.bus.host_ptr(b.addr, avail);
    }
    BlockCache::decode(b, code, avail);
    b.gen = blocks_->gen;
    bool partial = false;
    b.fn = -1;
    if (covered_any(b.addr, b.addr + b.size, partial)) {
        b.exact = true;
        int fn = function_of(b.addr, b.size);
        if (fn >= 0 && fn_state_[size_t(fn)] == kProbation) b.fn = fn;
        return;
    }
    bool partial_exact = false;
    covered(exact_, b.addr, b.addr + b.size, partial_exact);
    if (partial && !partial_exact) {
        want_temp_.emplace_back(b.addr, b.addr + b.size); // hooks the rest of it
        return;
    }
    if (partial || b.sp_dynamic) {
        want_exact_.emplace_back(b.addr, b.addr + b.size);
        return;
    }
    if (b.addr < Bus::kItcmSize) {
        want_exact_.emplace_back(Bus::kItcmBase, Bus::kItcmSize);
        return;
    }
    if (b.addr >= Bus::kRamBase) {
        want_exact_.emplace_back(Bus::kRamBase, Bus::kRamBase + Bus::kRamSize);
        return;
    }
    int fn = function_of(b.addr, b.size);
    if (fn < 0) {
        want_exact_.emplace_back(b.addr, b.addr + b.size);
        return;
    }
    if (touches_registers(fn) || fn_state_[size_t(fn)] != kClean) {
        // A function that takes a register block's address as an argument is only seen
        // doing so: each runs one instruction at a time until it has shown it does not.
        if (fn_state_[size_t(fn)] == kUnknown) fn_state_[size_t(fn)] = kProbation;
        const Symbol& f = m_.functions[size_t(fn)];
        const uint32_t alias =
            b.addr - Bus::kFlashItcm < Bus::kFlashSize ? Bus::kFlashItcm : Bus::kFlashBase;
        const uint32_t begin = f.address - Bus::kFlashBase + alias;
        want_exact_.emplace_back(begin, begin + f.size);
    }
}

// The function holding all of [addr, addr + size) (through either view of flash), or -1.
int Scheduler::function_of(uint32_t addr, uint32_t size) const {
    if (addr - Bus::kFlashItcm < Bus::kFlashSize) addr = addr - Bus::kFlashItcm + Bus::kFlashBase;
    const auto& fs = m_.functions;
    auto it = std::upper_bound(fs.begin(), fs.end(), addr,
                               [](uint32_t a, const Symbol& s) { return a < s.address; });
    if (it == fs.begin()) return -1;
    --it;
    if (uint64_t(addr) + size > uint64_t(it->address) + it->size) return -1;
    return int(it - fs.begin());
}

// A function that names a register block (in a literal or a MOVT) reaches one.
bool Scheduler::touches_registers(int fn) {
    if (size_t(fn) >= fn_regs_.size()) fn_regs_.resize(m_.functions.size(), -1);
    int8_t& known = fn_regs_[size_t(fn)];
    if (known >= 0) return known;
    const Symbol& f = m_.functions[size_t(fn)];
    const uint8_t* p = m_.bus.host_ptr(f.address, f.size);
    known = 1;
    if (!p || f.address - Bus::kFlashBase >= Bus::kFlashSize) return true;
    known = 0;
    auto literal = [&](uint32_t at) { // a word the function loads PC-relative
        if (at < f.address || at + 4 > f.address + f.size) return false;
        const uint8_t* w = p + (at - f.address);
        return register_address(uint32_t(w[0] | w[1] << 8 | w[2] << 16) | uint32_t(w[3]) << 24);
    };
    for (uint32_t off = 0; off + 2 <= f.size && !known;) {
        const uint16_t hw1 = uint16_t(p[off] | p[off + 1] << 8);
        const bool is32 = is_wide(hw1);
        const uint16_t hw2 = is32 && off + 4 <= f.size ? uint16_t(p[off + 2] | p[off + 3] << 8) : 0;
        const uint32_t base = (f.address + off + 4) & ~3u;
        if (!is32 && (hw1 & 0xF800) == 0x4800) { // LDR Rt, [PC, #imm]
            known = literal(base + (hw1 & 0xFFu) * 4);
        } else if (is32 && (hw1 & 0xFF7F) == 0xF85F) { // LDR.W Rt, [PC, #+/-imm]
            const uint32_t imm = hw2 & 0xFFFu;
            known = literal(hw1 & 0x80 ? base + imm : base - imm);
        } else if (is32 && (hw1 & 0xFBF0) == 0xF2C0) { // MOVT
            const uint32_t imm16 =
                (hw1 & 0xFu) << 12 | (hw1 >> 10 & 1u) << 11 | (hw2 >> 12 & 7u) << 8 | (hw2 & 0xFFu);
            known = register_address(imm16 << 16);
        }
        off += is32 ? 4 : 2;
    }
    return known;
}

void Scheduler::want_exact_here(uint32_t addr, uint32_t size) {
    int fn = in_flash(addr) ? function_of(addr, size) : -1;
    if (fn < 0) {
        want_exact_.emplace_back(addr, addr + size);
        return;
    }
    const Symbol& f = m_.functions[size_t(fn)];
    const uint32_t alias =
        addr - Bus::kFlashItcm < Bus::kFlashSize ? Bus::kFlashItcm : Bus::kFlashBase;
    const uint32_t begin = f.address - Bus::kFlashBase + alias;
    want_exact_.emplace_back(begin, begin + f.size);
}

// Against both kinds of range together (a block may lie partly in each).
bool Scheduler::covered_any(uint32_t begin, uint32_t end, bool& partial) const {
    std::vector<Range> all = exact_;
    all.insert(all.end(), temp_.begin(), temp_.end());
    std::sort(all.begin(), all.end(),
              [](const Range& a, const Range& b) { return a.begin < b.begin; });
    return covered(all, begin, end, partial);
}

void Scheduler::note_mmio() {
    if (cur_exact_) {
        if (!global_) {
            int fn = function_of(blk_addr_, blk_size_);
            if (fn >= 0) fn_state_[size_t(fn)] = kRegisters;
        }
        return;
    }
    ++inexact;
    want_exact_here(blk_addr_, blk_size_);
    stop_now_ = true; // at the next block, where the PC is known
}

// A fault the core raised inside a block counted whole: count up to the faulting
// instruction only.
void Scheduler::fix_fault_count(uint32_t at_pc) {
    if (cur_exact_ || at_pc - blk_addr_ >= blk_size_) return;
    const uint8_t* p = m_.bus.host_ptr(blk_addr_, blk_size_);
    if (!p) return;
    uint64_t count = 0;
    for (uint32_t off = 0; off < at_pc - blk_addr_;) {
        off += is_wide(uint16_t(p[off] | p[off + 1] << 8)) ? 4 : 2;
        ++count;
    }
    n = blk_n0_ + count + 1;
    last_pc_ = at_pc;
}

// Puts in the ranges the last run asked for. True when it asked for any.
bool Scheduler::apply_wanted() {
    if (promote_ >= 0) {
        const Symbol& f = m_.functions[size_t(promote_)];
        fn_state_[size_t(promote_)] = kClean;
        promote_ = -1;
        drop_temp();
        for (uint32_t alias : {Bus::kFlashBase, Bus::kFlashItcm}) {
            const uint32_t begin = f.address - Bus::kFlashBase + alias, end = begin + f.size;
            std::erase_if(exact_, [&](const Range& r) {
                if (r.begin < begin || r.end > end) return false;
                if (r.hook) m_.cpu.remove_hook(r.hook);
                m_.cpu.forget_code(r.begin, r.end - r.begin);
                return true;
            });
        }
        blocks_->clear();
        if (want_exact_.empty() && want_temp_.empty()) return true;
    }
    if (want_exact_.empty() && want_temp_.empty()) return false;
    if (!want_exact_.empty()) {
        drop_temp(); // kept disjoint: the whole-run ranges go in first
        for (auto [b, e] : want_exact_)
            hook_range(exact_, b, e);
    }
    for (auto [b, e] : want_temp_)
        hook_range(temp_, b, e);
    want_exact_.clear();
    want_temp_.clear();
    blocks_->clear();
    return true;
}

// Hooks the parts of [begin, end) no range covers yet, and drops what was translated there.
void Scheduler::hook_range(std::vector<Range>& list, uint32_t begin, uint32_t end) {
    std::vector<std::pair<uint32_t, uint32_t>> taken;
    for (const auto* l : {&exact_, &temp_})
        for (const Range& r : *l)
            taken.emplace_back(r.begin, r.end);
    std::sort(taken.begin(), taken.end());
    uint32_t at = begin;
    auto add = [&](uint32_t b, uint32_t e) {
        if (b >= e) return;
        uc_hook h = global_ ? 0
                            : m_.cpu.add_hook(UC_HOOK_CODE, reinterpret_cast<void*>(on_code_cb),
                                              this, b, e - 1);
        m_.cpu.forget_code(b, e - b);
        list.push_back({b, e, h, ++range_age_});
    };
    for (auto [b, e] : taken) {
        if (e <= at) continue;
        if (b >= end) break;
        add(at, std::min(b, end));
        at = std::max(at, e);
    }
    if (at < end) add(at, end);
    std::sort(list.begin(), list.end(),
              [](const Range& a, const Range& b) { return a.begin < b.begin; });
}

// The ranges kept for single blocks: a few stay hooked, so that a loop whose slices keep
// ending in the same blocks (an idle core between ticks) does not translate them anew each
// time; the oldest go first.
void Scheduler::trim_temp() {
    if (temp_.size() <= kKeptTemp) return;
    std::vector<Range> by_age = temp_;
    std::sort(by_age.begin(), by_age.end(),
              [](const Range& a, const Range& b) { return a.age < b.age; });
    for (size_t i = 0; i + kKeptTemp < by_age.size(); ++i) {
        const Range& r = by_age[i];
        if (r.hook) m_.cpu.remove_hook(r.hook);
        m_.cpu.forget_code(r.begin, r.end - r.begin);
        std::erase_if(temp_, [&](const Range& t) { return t.begin == r.begin && t.end == r.end; });
    }
    blocks_->clear();
}

void Scheduler::drop_temp() {
    for (const Range& r : temp_) {
        if (r.hook) m_.cpu.remove_hook(r.hook);
        m_.cpu.forget_code(r.begin, r.end - r.begin);
    }
    temp_.clear();
    blocks_->clear();
}

// Everything one instruction at a time (memory observers, the reference run).
void Scheduler::set_global(bool on) {
    if (on == global_) return;
    drop_temp();
    if (on) {
        for (Range& r : exact_) {
            m_.cpu.remove_hook(r.hook);
            r.hook = 0;
        }
        global_hook_ = m_.cpu.add_hook(UC_HOOK_CODE, reinterpret_cast<void*>(on_code_cb), this);
        // The code hook does all the block hook would: one call per instruction is enough.
        m_.cpu.remove_hook(block_hook_);
        block_hook_ = 0;
    } else {
        m_.cpu.remove_hook(global_hook_);
        global_hook_ = 0;
        block_hook_ = m_.cpu.add_hook(UC_HOOK_BLOCK, reinterpret_cast<void*>(on_block_cb), this);
        for (Range& r : exact_)
            r.hook = m_.cpu.add_hook(UC_HOOK_CODE, reinterpret_cast<void*>(on_code_cb), this,
                                     r.begin, r.end - 1);
    }
    global_ = on;
    m_.cpu.forget_all_code();
    blocks_->clear();
}

} // namespace larkfirm::sim
