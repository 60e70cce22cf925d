// Our own engine behind the seam: the run loop over decoded instructions, the IT state, the
// registers as the rest of the simulator reads them, traps and the slow memory path.
//
// The loop does exactly what Scheduler::on_code does before each instruction (count it, stop
// at the slice's end or on request, the branch-to-self check, the lowest SP) without calling
// it; while a debugger or a check watches (breakpoints, a busy flash, masks, SP before every
// instruction) it calls on_code itself, instruction by instruction.
#include "core/machine.h"
#include "core/own/exec.h"

#include <bit>
#include <cstdio>

namespace larkfirm::sim::own {

// Condition passes, indexed by condition, bit per NZCV value.
static constexpr uint16_t kCondTable[16] = {
    0xF0F0, 0x0F0F, 0xCCCC, 0x3333, 0xFF00, 0x00FF, 0xAAAA, 0x5555,
    0x0C0C, 0xF3F3, 0xAA55, 0x55AA, 0x0A05, 0xF5FA, 0xFFFF, 0xFFFF,
};

bool Core::cond(unsigned c) const {
    return (kCondTable[c & 15] >> (apsr >> 28)) & 1;
}

uint32_t Core::xpsr() const {
    return (apsr & 0xF80F0000u) | (epsr_t << 24) | (uint32_t(it & 3) << 25) |
           (uint32_t(it >> 2) << 10) | ipsr;
}

void Core::set_xpsr(uint32_t v) {
    apsr = v & 0xF80F0000u;
    epsr_t = (v >> 24) & 1;
    it = uint8_t(((v >> 25) & 3) | (((v >> 10) & 0x3F) << 2));
    ipsr = v & 0x1FF;
}

void Core::bx(uint32_t target) {
    if (target >= 0xFFFFFF00u) {
        // EXC_RETURN: the exception engine returns (or faults, in thread mode).
        jump(target & ~1u);
        trap(Trap::exception_exit, target & ~1u);
        return;
    }
    jump(target & ~1u);
    if (!(target & 1)) {
        epsr_t = 0; // ARM state: the next instruction takes an INVSTATE UsageFault
        trap(Trap::invstate, target & ~1u);
    }
}

void Core::end_slice() {
    stopped = true;
    m->cpu.stop();
}

void Core::trap(Trap t, uint32_t at) {
    stopped = true;
    sched->on_trap(t, at);
}

void Core::unknown() {
    stopped = true;
    faulted = true;
    sched->uncount();
    const Op* page = mem.code[pc >> Memory::kPageBits];
    const Op* cur = page ? &page[(pc & Memory::kPageMask) >> 1] : nullptr;
    uint32_t enc = cur ? (cur->len == 4 ? uint32_t(cur->hw1) << 16 | cur->hw2 : cur->hw1) : 0;
    sched->on_unknown(pc, enc, cur && cur->len == 4);
}

// CCR.UNALIGN_TRP: every unaligned halfword or word access faults. While it is set no page has a
// fast entry, so only this path needs to look.
bool Core::unaligned_trapped(uint32_t a, unsigned size) {
    if (!sched->unalign_trap || !(a & (size - 1))) return false;
    faulted = true;
    trap(Trap::unaligned, pc);
    return true;
}

uint32_t Core::slow_load(uint32_t a, unsigned size) {
    if (unaligned_trapped(a, size)) [[unlikely]]
        return 0;
    for (const Memory::Hook& h : mem.hooks())
        if ((h.accesses & 1) && a >= h.begin && a <= h.end) h.fn(h.ud, a, size, false, 0);
    // Plain memory that is here only for an observed range in its page.
    const uint32_t off = a & Memory::kPageMask;
    if (const uint8_t* p = mem.page_host(a);
        p && off <= Memory::kPage - size && (mem.rights(a) & prot::read)) {
        uint32_t v = 0;
        std::memcpy(&v, p + off, size);
        return v;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        const Memory::Region* reg = mem.region_at(a);
        if (!reg || reg->size - (a - reg->base) < size) {
            sched->on_bad_mem(a, false);
            faulted = stopped = true;
            end = RunEnd::read_unmapped;
            return 0;
        }
        if (!reg->host) return reg->read(reg->read_data, a - reg->base, size);
        if ((mem.rights(a) & prot::read) && (mem.rights(a + size - 1) & prot::read)) {
            uint32_t v = 0;
            std::memcpy(&v, reg->host + (a - reg->base), size);
            return v;
        }
        if (attempt == 0 && m->busy_array && m->busy_array->guest_access(a, size, false, 0))
            continue;
        sched->on_bad_mem(a, false);
        faulted = stopped = true;
        end = RunEnd::read_prot;
        return 0;
    }
    return 0;
}

void Core::slow_store(uint32_t a, unsigned size, uint32_t v) {
    if (unaligned_trapped(a, size)) [[unlikely]]
        return;
    for (const Memory::Hook& h : mem.hooks())
        if ((h.accesses & 2) && a >= h.begin && a <= h.end) h.fn(h.ud, a, size, true, v);
    // Plain memory that is here for an observed range or decoded code in its page.
    const uint32_t off = a & Memory::kPageMask;
    if (uint8_t* p = mem.page_host(a);
        p && off <= Memory::kPage - size && (mem.rights(a) & prot::write)) {
        if (mem.has_code(a) || mem.has_code(a - 2)) mem.forget_code(a, size);
        std::memcpy(p + off, &v, size);
        return;
    }
    const Memory::Region* reg = mem.region_at(a);
    if (!reg || reg->size - (a - reg->base) < size) {
        sched->on_bad_mem(a, true);
        faulted = stopped = true;
        end = RunEnd::write_unmapped;
        return;
    }
    if (!reg->host) {
        reg->write(reg->write_data, a - reg->base, size, v);
        return;
    }
    if ((mem.rights(a) & prot::write) && (mem.rights(a + size - 1) & prot::write)) {
        if (mem.has_code(a) || mem.has_code(a + size - 1) || mem.has_code(a - 2))
            mem.forget_code(a, size);
        std::memcpy(reg->host + (a - reg->base), &v, size);
        return;
    }
    // The flash array takes programming through its own model; nothing is written here.
    if (m->busy_array && m->busy_array->guest_access(a, size, true, v)) return;
    sched->on_bad_mem(a, true);
    faulted = stopped = true;
    end = RunEnd::write_prot;
}

void exec_decode(Core& c, const Op&) {
    c.unknown();
}

void exec_unknown(Core& c, const Op&) {
    c.unknown();
}

// Registers in a list (a host popcount instruction is not assumed).
static inline uint32_t count_regs(uint32_t list) {
    list = list - ((list >> 1) & 0x5555u);
    list = (list & 0x3333u) + ((list >> 2) & 0x3333u);
    list = (list + (list >> 4)) & 0x0F0Fu;
    return (list + (list >> 8)) & 0x1Fu;
}

class OwnEngine final : public Engine {
  public:
    explicit OwnEngine(Machine& m) {
        c_.m = &m;
        c_.sched = &m.sched;
        c_.fp_gate = &m.sched.fp_gate;
    }
    EngineKind kind() const override { return EngineKind::own; }

    void open() override {
        c_.mem.clear();
        std::memset(c_.r, 0, sizeof c_.r);
        std::memset(c_.s, 0, sizeof c_.s);
        c_.apsr = c_.ipsr = 0;
        c_.epsr_t = 1;
        c_.it = 0;
        c_.primask = c_.basepri = c_.faultmask = c_.control = c_.psp = 0;
        c_.fpscr = 0;
        c_.exclusive = false;
        c_.pc = 0;
    }

    uint32_t reg(Reg r) const override {
        unsigned i = unsigned(r);
        if (i < 15) return c_.r[i];
        if (r >= Reg::s0) return c_.s[i - unsigned(Reg::s0)];
        switch (r) {
        case Reg::pc:
            return c_.pc;
        case Reg::xpsr:
            return c_.xpsr();
        case Reg::msp:
            return c_.r[13];
        case Reg::psp:
            return c_.psp;
        case Reg::primask:
            return c_.primask;
        case Reg::basepri:
            return c_.basepri;
        case Reg::faultmask:
            return c_.faultmask;
        case Reg::control:
            return c_.control;
        case Reg::fpscr:
            return c_.fpscr;
        default:
            return 0;
        }
    }

    void set_reg(Reg r, uint32_t v) override {
        unsigned i = unsigned(r);
        if (i < 13) {
            c_.r[i] = v;
            return;
        }
        if (r >= Reg::s0 && r < Reg::count) {
            c_.s[i - unsigned(Reg::s0)] = v;
            return;
        }
        switch (r) {
        case Reg::sp:
        case Reg::msp:
            c_.r[13] = v & ~3u;
            break;
        case Reg::lr:
            c_.r[14] = v;
            break;
        case Reg::pc:
            c_.pc = v & ~1u;
            break;
        case Reg::xpsr:
            c_.set_xpsr(v);
            break;
        case Reg::psp:
            c_.psp = v & ~3u;
            break;
        case Reg::primask:
            c_.primask = v & 1;
            break;
        case Reg::basepri:
            c_.basepri = v & 0xFF;
            break;
        case Reg::faultmask:
            c_.faultmask = v & 1;
            break;
        case Reg::control:
            c_.control = v & 7;
            break;
        case Reg::fpscr:
            c_.fpscr = v & 0xF7C0009Fu;
            break;
        default:
            break;
        }
    }

    void map_ram(uint32_t base, uint32_t size, uint32_t rights, uint8_t* host) override {
        c_.mem.map_ram(base, size, rights, host);
    }
    void map_mmio(uint32_t base, uint32_t size, MmioRead read, void* read_data, MmioWrite write,
                  void* write_data) override {
        c_.mem.map_mmio(base, size, read, read_data, write, write_data);
    }
    int add_access_hook(uint32_t begin, uint32_t end, unsigned accesses, AccessHook hook,
                        void* ud) override {
        return c_.mem.add_hook(begin, end, accesses, hook, ud);
    }
    void remove_access_hook(int handle) override { c_.mem.remove_hook(handle); }

    RunEnd start(uint32_t pc) override;
    void stop() override {
        c_.stopped = true;
        c_.sched->slice_end_ = 0; // the loop looks at the count only
    }
    uint32_t pc() const override { return c_.pc; }
    void protect(uint32_t base, uint32_t size, uint32_t rights) override {
        c_.mem.protect(base, size, rights);
    }
    void forget_code(uint32_t begin, uint32_t length) override {
        c_.mem.forget_code(begin, length);
    }
    std::string describe(RunEnd) const override { return "the core stopped"; }

  private:
    const Op* fetch(uint32_t pc) {
        Op* page = c_.mem.code[pc >> Memory::kPageBits];
        if (page) [[likely]] {
            Op* op = &page[(pc & Memory::kPageMask) >> 1];
            if (op->fn != exec_decode) [[likely]]
                return op;
        }
        return fetch_slow(pc);
    }
    const Op* fetch_slow(uint32_t pc);
    void execute(const Op& op);
    RunEnd run_fast();
    RunEnd run_watched();
    Core c_;
};

// What a straight run leaves to the full loop: IT (the instructions after it are
// conditional) and what stops the run anyway.
static bool ends_straight_run(const Op& op) {
    static constexpr Exec kGated[] = {exec_it,  exec_wfi,  exec_svc,     exec_bkpt,
                                      exec_udf, exec_nocp, exec_unknown, exec_decode};
    for (Exec e : kGated)
        if (op.fn == e) return true;
    return false;
}

// The decoded instruction at pc, decoding it first if need be; null when it cannot be fetched
// (the run ends as the fetch fault says).
const Op* OwnEngine::fetch_slow(uint32_t pc) {
    Op* page = nullptr;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const Memory::Region* r = c_.mem.region_at(pc);
        if (!r) {
            c_.sched->on_bad_mem(pc, false);
            c_.end = RunEnd::fetch_unmapped;
            return nullptr;
        }
        uint32_t rights = c_.mem.rights(pc);
        if (r->host && (rights & prot::exec)) break;
        if (attempt == 0 && r->host && c_.m->busy_array &&
            c_.m->busy_array->guest_access(pc, 2, false, 0))
            continue;
        c_.sched->on_bad_mem(pc, false);
        c_.end = RunEnd::fetch_prot;
        return nullptr;
    }
    const uint8_t* p = c_.mem.host(pc);
    uint16_t hw1 = uint16_t(p[0] | p[1] << 8);
    uint16_t hw2 = 0;
    bool wide = (hw1 >> 11) >= 0x1D;
    if (wide) {
        const uint8_t* q = c_.mem.host(pc + 2);
        if (!q || !(c_.mem.rights(pc + 2) & prot::exec)) {
            c_.sched->on_bad_mem(pc + 2, false);
            c_.end = q ? RunEnd::fetch_prot : RunEnd::fetch_unmapped;
            return nullptr;
        }
        hw2 = uint16_t(q[0] | q[1] << 8);
        c_.mem.code_page(pc + 2); // stores to its second halfword must drop it too
    }
    page = c_.mem.code_page(pc);
    Op* op = &page[(pc & Memory::kPageMask) >> 1];
    Op fresh{};
    fresh.hw1 = hw1;
    fresh.hw2 = hw2;
    fresh.len = wide ? 4 : 2;
    decode(fresh, pc, hw1, hw2);
    fresh.sp_write = code_info::decode(hw1, hw2) & code_info::sp_write;
    if (!fresh.fn) fresh.fn = exec_unknown;
    fresh.gate = ends_straight_run(fresh);
    // SP is looked at after a handler's call, and in place only after LDM and STM.
    fresh.fast = fast_kind(fresh);
    if (fresh.sp_write && fresh.fast != kLdm && fresh.fast != kStm) fresh.fast = kCall;
    *op = fresh;
    if (pc < Bus::kItcmSize || pc >= Bus::kRamBase) c_.m->bus.note_ram_code(pc);
    return op;
}

inline void OwnEngine::execute(const Op& op) {
    Core& c = c_;
    c.r[15] = c.pc + 4;
    c.jumped = false;
    if (c.it == 0) [[likely]] {
        op.fn(c, op);
    } else {
        c.in_it = true;
        if (c.cond(c.it >> 4)) {
            if (op.s == 2) {
                Op plain = op;
                plain.s = 0;
                plain.fn(c, plain);
            } else {
                op.fn(c, op);
            }
        }
        c.in_it = false;
        if (!c.faulted) c.it = (c.it & 7) == 0 ? 0 : uint8_t((c.it & 0xE0) | ((c.it << 1) & 0x1F));
    }
}

RunEnd OwnEngine::run_fast() {
    Core& c = c_;
    Scheduler& s = *c.sched;
    Machine& m = *c.m;
    uint32_t last = s.last_pc_;
    // The count and the PC live in registers here and are stored for the handlers (a register
    // block reads the count); only the paths that end the slice change the count behind the
    // loop's back, and the loop ends with them.
    uint64_t n = s.n;
    uint32_t pc = c.pc;
    // The decoded page of the last instruction: a page, once made, stays until the memory is
    // cleared, so the next instruction in it needs no look-up (that look-up sat on the path
    // from one instruction's address to the next).
    uint32_t page_no = pc >> Memory::kPageBits;
    const Op* page = c.mem.code[page_no];
    for (;;) {
        // stop(), request_stop() and a trap all end the slice here.
        if (n >= s.slice_end_ || s.async_stop_.load(std::memory_order_relaxed)) [[unlikely]]
            break;
        if ((pc >> Memory::kPageBits) != page_no) [[unlikely]] {
            page_no = pc >> Memory::kPageBits;
            page = c.mem.code[page_no];
        }
        const Op* op;
        if (page && (op = &page[(pc & Memory::kPageMask) >> 1])->fn != exec_decode) [[likely]] {
        } else {
            op = fetch_slow(pc);
            n = s.n;
            if (!op) [[unlikely]]
                break;
            page = c.mem.code[page_no];
        }
        s.n = ++n;
        last = pc;
        execute(*op);
        if (c.faulted) [[unlikely]]
            break;
        // A branch on the length rather than an add of it: the next address does not wait
        // for the record's load.
        uint32_t next;
        if (c.jumped)
            next = c.npc;
        else if (op->len == 2) [[likely]]
            next = pc + 2;
        else
            next = pc + 4;
        c.pc = next;
        if (op->sp_write) {
            const uint32_t sp = c.r[13];
            if (sp < m.min_sp) [[unlikely]]
                m.note_sp_value(sp);
        }
        if (next == pc && s.spin_check_) [[unlikely]] {
            s.spun_ = true; // a one-instruction loop: let the run loop look at it
            break;
        }
        pc = next;

        // A straight run: the instructions from here while none is a gate (ends_straight_run),
        // the PC stays in a page with decoded code (it leaves at a page's end, and at a branch
        // into a page without any) and the slice lasts. Each is counted and stops the run as
        // above (a register access ends the slice through its end count; a store into the
        // code gates the slots it drops), but none starts an IT block, and outside
        // an IT block none is conditional: what is left per instruction is the count, the PC,
        // a fault and a branch.
        if (c.it != 0 || (pc >> Memory::kPageBits) != page_no) continue;
        c.jumped = false;
        const Op* q = &page[(pc & Memory::kPageMask) >> 1];
        uint32_t* const r = c.r;
        while (!q->gate && n < s.slice_end_) {
            s.n = ++n;
            last = pc;
            uint32_t to;
            // The common instructions in place (each as its handler in exec_int.cpp does);
            // the rest, and a memory access off the fast path, through the handler.
            switch (q->fast) {
            case kMovR:
                r[q->d] = r[q->m];
                goto next;
            case kMovI:
                r[q->d] = q->imm;
                goto next;
            case kMovsI:
                r[q->d] = q->imm;
                c.set_nz(q->imm);
                goto next;
            case kLslI:
            case kLsrI:
            case kAsrI:
            case kLslsI:
            case kLsrsI:
            case kAsrsI: {
                const uint8_t k = q->fast;
                bool carry = false;
                const uint32_t v =
                    k == kLslI || k == kLslsI   ? shift_imm<kLsl>(r[q->m], q->sn, carry)
                    : k == kLsrI || k == kLsrsI ? shift_imm<kLsr>(r[q->m], q->sn, carry)
                                                : shift_imm<kAsr>(r[q->m], q->sn, carry);
                if (k == kLslsI || k == kLsrsI || k == kAsrsI) c.set_nzc(v, carry);
                r[q->d] = v;
                goto next;
            }
            case kUxtbR:
                r[q->d] = r[q->m] & 0xFF;
                goto next;
            case kUxthR:
                r[q->d] = r[q->m] & 0xFFFF;
                goto next;
            case kTbb: {
                const uint32_t base = q->n == 15 ? pc + 4 : r[q->n];
                uint32_t off;
                if (q->k ? c.try_load<2>(base + (r[q->m] << 1), off)
                         : c.try_load<1>(base + r[q->m], off)) {
                    to = pc + 4 + 2 * off;
                    goto jump;
                }
                break;
            }
            case kLdm: {
                // All in one page of plain memory, else the handler (which faults where the
                // access does).
                const uint32_t list = q->imm, count = count_regs(list);
                const uint32_t base = r[q->n], start = q->k & 2 ? base - 4 * count : base;
                const uint32_t off = start & Memory::kPageMask;
                const uint8_t* p = c.mem.rd[start >> Memory::kPageBits];
                if ((start & 3) || !p || off + 4 * count > Memory::kPage) break;
                p += off;
                uint32_t ret = 0;
                if (list & 0x8000) {
                    std::memcpy(&ret, p + 4 * (count - 1), 4);
                    if (!(ret & 1) || ret >= 0xFFFFFF00u) break; // no Thumb bit, EXC_RETURN
                }
                if ((q->k & 1) && !(list & (1u << q->n)))
                    r[q->n] = q->k & 2 ? start : base + 4 * count;
                for (uint32_t l = list & 0x7FFF; l; l &= l - 1, p += 4)
                    std::memcpy(&r[std::countr_zero(l)], p, 4);
                if (q->sp_write && r[13] < m.min_sp) [[unlikely]]
                    m.note_sp_value(r[13]);
                if (list & 0x8000) {
                    to = ret & ~1u;
                    goto jump;
                }
                goto next;
            }
            case kStm: {
                const uint32_t list = q->imm, count = count_regs(list);
                const uint32_t base = r[q->n], start = q->k & 2 ? base - 4 * count : base;
                const uint32_t off = start & Memory::kPageMask;
                uint8_t* p = c.mem.wr[start >> Memory::kPageBits];
                if ((start & 3) || !p || off + 4 * count > Memory::kPage) break;
                p += off;
                for (uint32_t l = list; l; l &= l - 1, p += 4)
                    std::memcpy(p, &r[std::countr_zero(l)], 4);
                if (q->k & 1) r[q->n] = q->k & 2 ? start : base + 4 * count;
                if (q->sp_write && r[13] < m.min_sp) [[unlikely]]
                    m.note_sp_value(r[13]);
                goto next;
            }
            case kCmpI:
            case kCmpR: {
                const uint32_t b = q->fast == kCmpI ? q->imm : r[q->m];
                bool cout, ov;
                const uint32_t v = add_c(r[q->n], ~b, true, cout, ov);
                c.set_nzcv(v, cout, ov);
                goto next;
            }
            case kAddI:
                r[q->d] = r[q->n] + q->imm;
                goto next;
            case kSubI:
                r[q->d] = r[q->n] - q->imm;
                goto next;
            case kAddR:
                r[q->d] = r[q->n] + r[q->m];
                goto next;
            case kSubR:
                r[q->d] = r[q->n] - r[q->m];
                goto next;
            case kAddsI:
            case kSubsI:
            case kAddsR:
            case kSubsR: {
                const uint8_t k = q->fast;
                const uint32_t b = k == kAddsR || k == kSubsR ? r[q->m] : q->imm;
                bool cout, ov;
                const uint32_t v = k == kSubsI || k == kSubsR ? add_c(r[q->n], ~b, true, cout, ov)
                                                              : add_c(r[q->n], b, false, cout, ov);
                c.set_nzcv(v, cout, ov);
                r[q->d] = v;
                goto next;
            }
            case kLdrI:
                if (uint32_t v; c.try_load<4>(r[q->n] + q->imm, v)) {
                    r[q->d] = v;
                    goto next;
                }
                break;
            case kLdrLit:
                if (uint32_t v; c.try_load<4>(q->imm, v)) {
                    r[q->d] = v;
                    goto next;
                }
                break;
            case kLdrR:
                if (uint32_t v; c.try_load<4>(r[q->n] + (r[q->m] << q->sn), v)) {
                    r[q->d] = v;
                    goto next;
                }
                break;
            case kLdrPost: {
                const uint32_t a = r[q->n];
                if (uint32_t v; c.try_load<4>(a, v)) {
                    r[q->n] = a + q->imm;
                    r[q->d] = v;
                    goto next;
                }
                break;
            }
            case kLdrbI:
                if (uint32_t v; c.try_load<1>(r[q->n] + q->imm, v)) {
                    r[q->d] = v;
                    goto next;
                }
                break;
            case kLdrbPost: {
                const uint32_t a = r[q->n];
                if (uint32_t v; c.try_load<1>(a, v)) {
                    r[q->n] = a + q->imm;
                    r[q->d] = v;
                    goto next;
                }
                break;
            }
            case kLdrhI:
                if (uint32_t v; c.try_load<2>(r[q->n] + q->imm, v)) {
                    r[q->d] = v;
                    goto next;
                }
                break;
            case kLdrhR:
                if (uint32_t v; c.try_load<2>(r[q->n] + (r[q->m] << q->sn), v)) {
                    r[q->d] = v;
                    goto next;
                }
                break;
            case kStrI:
                if (c.try_store<4>(r[q->n] + q->imm, r[q->d])) goto next;
                break;
            case kStrR:
                if (c.try_store<4>(r[q->n] + (r[q->m] << q->sn), r[q->d])) goto next;
                break;
            case kStrhI:
                if (c.try_store<2>(r[q->n] + q->imm, r[q->d])) goto next;
                break;
            case kStrbI:
                if (c.try_store<1>(r[q->n] + q->imm, r[q->d])) goto next;
                break;
            case kStrbPre: {
                const uint32_t a = r[q->n] + q->imm;
                if (c.try_store<1>(a, r[q->d])) {
                    r[q->n] = a;
                    goto next;
                }
                break;
            }
            case kBranch:
                to = q->imm;
                goto jump;
            case kBcond:
                if (c.cond(q->d)) {
                    to = q->imm;
                    goto jump;
                }
                goto next;
            case kBl:
                r[14] = (pc + 4) | 1u;
                to = q->imm;
                goto jump;
            case kCbz:
                if ((r[q->n] != 0) == bool(q->k)) {
                    to = q->imm;
                    goto jump;
                }
                goto next;
            default:
                break;
            }
            r[15] = pc + 4;
            q->fn(c, *q);
            if (c.faulted) [[unlikely]]
                goto out;
            if (q->sp_write && r[13] < m.min_sp) [[unlikely]]
                m.note_sp_value(r[13]);
            if (c.jumped) {
                c.jumped = false;
                to = c.npc;
                goto jump;
            }
        next:
            if (q->len == 2) [[likely]] {
                pc += 2;
                q += 1;
            } else {
                pc += 4;
                q += 2;
            }
            c.pc = pc;
            continue;
        jump:
            c.pc = to;
            if (to == pc && s.spin_check_) [[unlikely]] {
                s.spun_ = true;
                goto out;
            }
            pc = to;
            if (s.async_stop_.load(std::memory_order_relaxed)) [[unlikely]]
                break;
            if ((pc >> Memory::kPageBits) != page_no) {
                // Into another page that has decoded code: on from there.
                const Op* other = c.mem.code[pc >> Memory::kPageBits];
                if (!other) break;
                page_no = pc >> Memory::kPageBits;
                page = other;
            }
            q = &page[(pc & Memory::kPageMask) >> 1];
        }
    }
out:
    s.last_pc_ = last;
    return c.end;
}

RunEnd OwnEngine::run_watched() {
    Core& c = c_;
    Scheduler& s = *c.sched;
    for (;;) {
        if (c.stopped) break;
        const uint32_t pc = c.pc;
        const Op* op = fetch(pc);
        if (!op) break;
        s.on_code(pc, op->len);
        if (c.stopped) break;
        execute(*op);
        if (c.faulted) break;
        c.pc = c.jumped ? c.npc : pc + op->len;
    }
    return c.end;
}

RunEnd OwnEngine::start(uint32_t pc) {
    c_.pc = pc & ~1u;
    c_.stopped = c_.faulted = false;
    c_.end = RunEnd::ok;
    Scheduler& s = *c_.sched;
    if (!c_.epsr_t) {
        c_.trap(Trap::invstate, c_.pc);
        return RunEnd::ok;
    }
    if (s.unalign_trap != c_.mem.all_slow()) c_.mem.set_all_slow(s.unalign_trap);
    if (s.watching_ || s.array_busy || s.sp_every_instruction) return run_watched();
    c_.m->note_sp();
    return run_fast();
}

} // namespace larkfirm::sim::own

namespace larkfirm::sim {

std::unique_ptr<Engine> make_own_engine(Machine& m) {
    return std::make_unique<own::OwnEngine>(m);
}

} // namespace larkfirm::sim
