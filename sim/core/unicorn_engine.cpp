// The borrowed engine behind the seam: Unicorn's ARM core as a Cortex-M7. The only file that
// names Unicorn; its hooks call the scheduler as the seam describes.
#include "core/engine.h"
#include "core/machine.h"

#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

#include <unicorn/unicorn.h>

namespace larkfirm::sim {
namespace {

int uc_id(Reg r) {
    unsigned i = unsigned(r);
    if (i <= 12) return UC_ARM_REG_R0 + int(i);
    if (r >= Reg::s0) return UC_ARM_REG_S0 + int(i - unsigned(Reg::s0));
    switch (r) {
    case Reg::sp:
        return UC_ARM_REG_SP;
    case Reg::lr:
        return UC_ARM_REG_LR;
    case Reg::pc:
        return UC_ARM_REG_PC;
    case Reg::xpsr:
        return UC_ARM_REG_XPSR;
    case Reg::msp:
        return UC_ARM_REG_MSP;
    case Reg::psp:
        return UC_ARM_REG_PSP;
    case Reg::primask:
        return UC_ARM_REG_PRIMASK;
    case Reg::basepri:
        return UC_ARM_REG_BASEPRI;
    case Reg::faultmask:
        return UC_ARM_REG_FAULTMASK;
    case Reg::control:
        return UC_ARM_REG_CONTROL;
    case Reg::fpscr:
        return UC_ARM_REG_FPSCR;
    default:
        return UC_ARM_REG_INVALID;
    }
}

Trap trap_of(uint32_t intno) {
    switch (intno) {
    case 1:
        return Trap::undefined;
    case 2:
        return Trap::svc;
    case 3:
        return Trap::prefetch_abort;
    case 4:
        return Trap::data_abort;
    case 7:
        return Trap::bkpt;
    case 8:
        return Trap::exception_exit;
    case 17:
        return Trap::nocp;
    case 18:
        return Trap::invstate;
    case 22:
        return Trap::unaligned;
    case 23:
        return Trap::divbyzero;
    default:
        return Trap::other;
    }
}

RunEnd end_of(uc_err e) {
    switch (e) {
    case UC_ERR_OK:
        return RunEnd::ok;
    case UC_ERR_FETCH_UNMAPPED:
        return RunEnd::fetch_unmapped;
    case UC_ERR_FETCH_PROT:
        return RunEnd::fetch_prot;
    case UC_ERR_READ_UNMAPPED:
        return RunEnd::read_unmapped;
    case UC_ERR_WRITE_UNMAPPED:
        return RunEnd::write_unmapped;
    case UC_ERR_READ_PROT:
        return RunEnd::read_prot;
    case UC_ERR_WRITE_PROT:
        return RunEnd::write_prot;
    case UC_ERR_INSN_INVALID:
        return RunEnd::insn_invalid;
    default:
        return RunEnd::other;
    }
}

struct Mmio {
    MmioRead read;
    void* read_data;
    MmioWrite write;
    void* write_data;
};

uint64_t mmio_read(uc_engine*, uint64_t offset, unsigned size, void* ud) {
    auto* w = static_cast<Mmio*>(ud);
    return w->read(w->read_data, uint32_t(offset), size);
}

void mmio_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* ud) {
    auto* w = static_cast<Mmio*>(ud);
    w->write(w->write_data, uint32_t(offset), size, uint32_t(value));
}

struct Watch {
    AccessHook hook;
    void* ud;
    unsigned accesses;
    uc_hook h = 0;
};

void on_access(uc_engine*, uc_mem_type type, uint64_t addr, int size, int64_t value, void* ud) {
    auto* w = static_cast<Watch*>(ud);
    bool store = type == UC_MEM_WRITE;
    if (w->accesses & (store ? 2u : 1u))
        w->hook(w->ud, uint32_t(addr), unsigned(size), store, uint32_t(value));
}

void on_code(uc_engine*, uint64_t addr, uint32_t size, void* ud);

void on_intr(uc_engine* uc, uint32_t intno, void* ud) {
    uint32_t pc = 0;
    uc_reg_read(uc, UC_ARM_REG_PC, &pc);
    static_cast<Machine*>(ud)->sched.on_trap(trap_of(intno), pc);
}

bool on_bad_mem(uc_engine*, uc_mem_type type, uint64_t addr, int size, int64_t value, void* ud) {
    auto* m = static_cast<Machine*>(ud);
    const bool store = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT;
    // A protected array (read-only to the core, closed while busy) decides about its accesses.
    const bool prot =
        type == UC_MEM_WRITE_PROT || type == UC_MEM_READ_PROT || type == UC_MEM_FETCH_PROT;
    if (prot && m->busy_array &&
        m->busy_array->guest_access(uint32_t(addr), unsigned(size), store, uint32_t(value)))
        return true;
    m->sched.on_bad_mem(uint32_t(addr), store);
    return false;
}

// Unicorn calls no hook for an instruction an IT block skips; the core issues it all the same
// (docs/simulator.md, "What an instruction count is"), so the skipped ones are counted here
// when the core goes past them. Nor does Unicorn stop where a hook asks it to inside an IT
// block: it runs on to the block's end. It does stop inside one at the end address of a run,
// with ITSTATE in xPSR, and it resumes a block from ITSTATE. So a block in which the core may
// stop (the slice's count, a breakpoint, after a store to a register block, an instruction
// on_code looks at before it runs) is run again from its IT up to that instruction; a run that
// starts inside a block (after an exception return into it, or a stop there) takes the block's rest
// from ITSTATE.
struct ItBlock {
    uint32_t addr[4] = {};
    uint8_t store[4] = {}; // a store's base register + 1; 0: no store
    unsigned count = 0, next = 0;
    uint32_t end = 0;
};

constexpr uint32_t kNoEnd = 0xFFFFFFFF;

// ITSTATE as xPSR holds it: IT[1:0] in bits 26:25, IT[7:2] in bits 15:10.
unsigned itstate(uint32_t xpsr) {
    return ((xpsr >> 25) & 3) | (((xpsr >> 10) & 0x3F) << 2);
}

// The instructions an IT mask (or ITSTATE's low nibble) leaves, the one it is at included.
unsigned it_left(unsigned mask) {
    return mask & 1 ? 4 : mask & 2 ? 3 : mask & 4 ? 2 : 1;
}

class UnicornEngine final : public Engine {
  public:
    void code(uint32_t addr, uint32_t size) {
        Scheduler& s = m_.sched;
        if (first_counted_) {
            first_counted_ = false;
            if (addr == it_.addr[0]) return; // start() ran the hook for it
        }
        if (it_.count) {
            unsigned j = it_.next;
            while (j < it_.count && it_.addr[j] != addr)
                ++j;
            if (j < it_.count) {
                s.n += j - it_.next;
                it_.next = j;
            } else {
                if (addr == it_.end) s.n += it_.count - it_.next;
                it_.count = 0;
            }
        }
        const uint16_t hw = size == 2 ? halfword(addr) : 0;
        if ((hw & 0xFF00) == 0xBF00 && (hw & 0xF)) {
            // An IT: its block from here on (a stop before the IT drops it: start() looks again).
            block_from(addr + 2, it_left(hw & 0xF));
            // The IT runs, then the block up to its instruction k.
            const uint64_t left = s.slice_left(); // 0: the hook stops before the IT itself
            if (until_ == kNoEnd && left) {
                if (auto k = stop_in_block(0, left - 1)) {
                    rerun_to_ = it_.addr[*k];
                    uc_emu_stop(uc_); // before the IT: outside the block, it takes effect
                    return;
                }
            }
        }
        const uint64_t n1 = s.n;
        // Inside an IT block (its IT done, an instruction of it next): the slice goes on.
        s.hold_slice = it_.count != 0 && it_.next < it_.count && it_.addr[it_.next] == addr;
        s.on_code(addr, size);
        s.hold_slice = false;
        if (s.n == n1) return; // not run (the slice ended first): it comes again
        if (it_.count && it_.addr[it_.next] == addr && ++it_.next == it_.count) it_.count = 0;
    }

    explicit UnicornEngine(Machine& m) : m_(m) {}
    ~UnicornEngine() override {
        if (uc_) uc_close(uc_);
    }
    EngineKind kind() const override { return EngineKind::unicorn; }

    void open() override {
        if (uc_) uc_close(uc_);
        uc_ = nullptr;
        mmio_.clear();
        watches_.clear();
        if (uc_open(UC_ARCH_ARM, uc_mode(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_) != UC_ERR_OK)
            throw std::runtime_error("cannot open the Unicorn ARM engine");
        uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M7);
        it_ = {};
        add(UC_HOOK_CODE, reinterpret_cast<void*>(on_code), this);
        add(UC_HOOK_INTR, reinterpret_cast<void*>(on_intr), &m_);
        add(UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT, reinterpret_cast<void*>(on_bad_mem), &m_);
    }

    uint32_t reg(Reg r) const override {
        uint32_t v = 0;
        uc_reg_read(uc_, uc_id(r), &v);
        return v;
    }
    void set_reg(Reg r, uint32_t value) override { uc_reg_write(uc_, uc_id(r), &value); }

    void map_ram(uint32_t base, uint32_t size, uint32_t rights, uint8_t* host) override {
        uc_mem_map_ptr(uc_, base, size, rights, host);
    }
    void map_mmio(uint32_t base, uint32_t size, MmioRead read, void* read_data, MmioWrite write,
                  void* write_data) override {
        mmio_.push_back(std::make_unique<Mmio>(Mmio{read, read_data, write, write_data}));
        uc_mmio_map(uc_, base, size, mmio_read, mmio_.back().get(), mmio_write, mmio_.back().get());
    }
    int add_access_hook(uint32_t begin, uint32_t end, unsigned accesses, AccessHook hook,
                        void* ud) override {
        auto w = std::make_unique<Watch>(Watch{hook, ud, accesses});
        int type = 0;
        if (accesses & 1) type |= UC_HOOK_MEM_READ;
        if (accesses & 2) type |= UC_HOOK_MEM_WRITE;
        w->h = add(type, reinterpret_cast<void*>(on_access), w.get(), begin, end);
        int id = next_watch_++;
        watches_[id] = std::move(w);
        return id;
    }
    void remove_access_hook(int handle) override {
        auto it = watches_.find(handle);
        if (it == watches_.end()) return;
        uc_hook_del(uc_, it->second->h);
        watches_.erase(it);
    }

    RunEnd start(uint32_t pc) override {
        Scheduler& s = m_.sched;
        first_counted_ = false;
        rerun_to_ = 0;
        uint32_t until = kNoEnd;
        it_ = {};
        if (const unsigned its = itstate(reg(Reg::xpsr)); its & 0xF) {
            // Inside a block: its first instruction through the hook now, so that a stop before
            // it (a breakpoint, the slice's end) is one.
            block_from(pc, it_left(its & 0xF));
            const uint64_t n1 = s.n;
            stopped_ = false;
            s.on_code(pc, (it_.count > 1 ? it_.addr[1] : it_.end) - pc);
            if (s.n == n1 || stopped_) return RunEnd::ok; // a stop, or the scheduler ran it
            it_.next = 1;
            first_counted_ = true;
            if (it_.count == 1)
                it_.count = 0;
            else if (auto k = stop_in_block(1, s.slice_left() + 1))
                until = it_.addr[*k];
        }
        for (;;) {
            // An end address stops only code translated after it was set; and that code keeps
            // stopping there, so it goes again afterwards.
            if (until != kNoEnd) uc_ctl_remove_cache(uc_, pc, uint64_t(until) + 2);
            until_ = until;
            last_ = uc_emu_start(uc_, pc | 1u, until, 0, 0);
            until_ = kNoEnd;
            if (until != kNoEnd) uc_ctl_remove_cache(uc_, pc, uint64_t(until) + 2);
            if (last_ != UC_ERR_OK || !rerun_to_) break;
            // Stopped before an IT whose block holds the stop: the IT again, to that instruction.
            pc = reg(Reg::pc);
            until = rerun_to_;
            rerun_to_ = 0;
        }
        if (last_ == UC_ERR_OK && until != kNoEnd && it_.count && reg(Reg::pc) == until) {
            unsigned j = it_.next;
            while (j < it_.count && it_.addr[j] != until)
                ++j;
            if (j < it_.count) {
                s.n += j - it_.next; // the skipped ones before the stop
                it_.next = j;
            }
            s.stopped_before(until);
        }
        return end_of(last_);
    }
    void stop() override {
        stopped_ = true;
        uc_emu_stop(uc_);
    }
    uint32_t pc() const override { return reg(Reg::pc); }
    void protect(uint32_t base, uint32_t size, uint32_t rights) override {
        if (uc_) uc_mem_protect(uc_, base, size, rights);
    }
    void forget_code(uint32_t begin, uint32_t length) override {
        if (uc_) uc_ctl_remove_cache(uc_, begin, uint64_t(begin) + length);
    }
    std::string describe(RunEnd) const override { return uc_strerror(last_); }

  private:
    uint16_t halfword(uint32_t addr) const {
        if (const uint8_t* p = m_.bus.host_ptr(addr, 2)) return uint16_t(p[0] | p[1] << 8);
        uint16_t h = 0;
        uc_mem_read(uc_, addr, &h, 2);
        return h;
    }
    // The block of `count` instructions from `first`.
    void block_from(uint32_t first, unsigned count) {
        it_ = {};
        it_.count = count;
        uint32_t a = first;
        for (unsigned i = 0; i < count; ++i) {
            const uint16_t h = halfword(a);
            it_.addr[i] = a;
            it_.store[i] = store_base(h);
            a += (h >> 11) >= 0x1D ? 4 : 2;
        }
        it_.end = a;
    }
    // The first instruction of the block, from index `from` on, before which the core may
    // stop: the slice's end (at index `slice_at`), one the scheduler may stop before, or one
    // after a store to a register block (it may end the slice, an interrupt due at once).
    std::optional<unsigned> stop_in_block(unsigned from, uint64_t slice_at) const {
        Scheduler& s = m_.sched;
        for (unsigned i = from; i < it_.count; ++i)
            if (i >= slice_at || s.stops_before(it_.addr[i]) ||
                (i && to_registers(it_.store[i - 1])))
                return i;
        return std::nullopt;
    }
    // A store's base register + 1 from its first halfword, 0 for no store (wide ones by their
    // class; FP ones with a few register moves).
    static uint8_t store_base(uint16_t h) {
        if ((h >> 11) >= 0x1D) { // the load and store classes, L (bit 4) clear
            const unsigned c = h & 0xFE00;
            const bool store = !(h & 0x10) && (c == 0xE800 || c == 0xEC00 || c == 0xED00 ||
                                               (h & 0xFF00) == 0xF800);
            return store ? uint8_t((h & 0xF) + 1) : 0;
        }
        switch (h >> 12) {
        case 0x5: // STR, STRH, STRB (register)
            return (h & 0x0E00) < 0x0600 ? uint8_t(((h >> 3) & 7) + 1) : 0;
        case 0x6: // STR, STRB, STRH (immediate)
        case 0x7:
        case 0x8:
            return !(h & 0x0800) ? uint8_t(((h >> 3) & 7) + 1) : 0;
        case 0xC: // STM
            return !(h & 0x0800) ? uint8_t(((h >> 8) & 7) + 1) : 0;
        default: // STR to SP, PUSH: the stack
            return 0;
        }
    }
    // A store through this base (+ 1) may reach a register block: the base points into the
    // peripherals or the system space as the block starts. (A store to RAM cannot end a slice;
    // and Unicorn's path for those meets a run to an end address badly.)
    bool to_registers(uint8_t base) const {
        if (!base) return false;
        const uint32_t a = reg(rreg(base - 1u));
        return (a >= 0x40000000u && a < 0x60000000u) || a >= 0xE0000000u;
    }

    uc_hook add(int type, void* callback, void* data, uint64_t begin = 1, uint64_t end = 0) {
        uc_hook h = 0;
        uc_hook_add(uc_, &h, type, callback, data, begin, end);
        return h;
    }
    Machine& m_;
    uc_engine* uc_ = nullptr;
    uc_err last_ = UC_ERR_OK;
    std::vector<std::unique_ptr<Mmio>> mmio_;
    std::map<int, std::unique_ptr<Watch>> watches_;
    int next_watch_ = 1;
    ItBlock it_;
    uint32_t until_ = kNoEnd;    // the end address of the run under way
    uint32_t rerun_to_ = 0;      // stopped before an IT: run it again up to this address
    bool first_counted_ = false; // the run's first instruction has been through the hook
    bool stopped_ = false;       // stop() since start() looked
};

void on_code(uc_engine*, uint64_t addr, uint32_t size, void* ud) {
    static_cast<UnicornEngine*>(ud)->code(uint32_t(addr), size);
}

} // namespace

std::unique_ptr<Engine> make_unicorn_engine(Machine& m) {
    return std::make_unique<UnicornEngine>(m);
}

} // namespace larkfirm::sim
