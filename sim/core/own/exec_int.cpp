// Integer instructions: data processing, loads and stores, branches, system, multiply, DSP.
#include "core/own/exec.h"
#include "core/scheduler.h"

#include <bit>

namespace larkfirm::sim::own {
namespace {

// The data-processing operation itself; carry and overflow out for the arithmetic ones.
template <unsigned OP>
[[gnu::always_inline]] inline uint32_t alu(const Core& c, uint32_t a, uint32_t b, bool& cout,
                                           bool& ov) {
    uint32_t r = 0;
    if constexpr (OP == kAnd || OP == kTst) r = a & b;
    if constexpr (OP == kEor || OP == kTeq) r = a ^ b;
    if constexpr (OP == kOrr) r = a | b;
    if constexpr (OP == kOrn) r = a | ~b;
    if constexpr (OP == kBic) r = a & ~b;
    if constexpr (OP == kMov) r = b;
    if constexpr (OP == kMvn) r = ~b;
    if constexpr (OP == kAdd || OP == kCmn) r = add_c(a, b, false, cout, ov);
    if constexpr (OP == kAdc) r = add_c(a, b, c.flag_c(), cout, ov);
    if constexpr (OP == kSub || OP == kCmp) r = add_c(a, ~b, true, cout, ov);
    if constexpr (OP == kSbc) r = add_c(a, ~b, c.flag_c(), cout, ov);
    if constexpr (OP == kRsb) r = add_c(~a, b, true, cout, ov);
    return r;
}

template <unsigned OP, unsigned FORM> void dp(Core& c, const Op& o) {
    bool carry = c.flag_c();
    uint32_t b;
    if constexpr (FORM == kImm) {
        b = o.imm;
        if (o.sn) carry = o.sn == 2;
    } else if constexpr (FORM == kRegImmShift) {
        b = (o.st == 0 && o.sn == 0) ? c.r[o.m] : shift_c(c.r[o.m], o.st, o.sn, carry, carry);
    } else {
        b = shift_c(c.r[o.m], o.st, c.r[o.a] & 0xFF, carry, carry);
    }
    const uint32_t a = c.r[o.n];
    bool cout = false, ov = false;
    constexpr bool logical = OP <= kTeq;
    const uint32_t r = alu<OP>(c, a, b, cout, ov);
    constexpr bool compare = OP == kTst || OP == kTeq || OP == kCmp || OP == kCmn;
    if (compare || o.s) {
        if constexpr (logical)
            c.set_nzc(r, carry);
        else
            c.set_nzcv(r, cout, ov);
    }
    if constexpr (!compare) setr(c, o.d, r);
}

// The same operations tailored at decode time on what the generic form looks up per
// instruction: the shift's type (its amount stays in the op, shift_imm in exec.h), the
// immediate's carry and whether the flags are set, so that the hot ones have no inner
// branches. Only for a result that is not the PC.
// FORM kImm: SH is the immediate's carry (0 keep, 1 clear, 2 set); kRegImmShift: a ShiftKind.
template <unsigned OP, unsigned FORM, unsigned SH, unsigned F> void dpx(Core& c, const Op& o) {
    constexpr bool logical = OP <= kTeq;
    constexpr bool compare = OP == kTst || OP == kTeq || OP == kCmp || OP == kCmn;
    bool carry = false;
    if constexpr (logical && F != kNoFlags) carry = c.flag_c();
    uint32_t b;
    if constexpr (FORM == kImm) {
        b = o.imm;
        if constexpr (SH != 0) carry = SH == 2;
    } else {
        if constexpr (SH == kRrx) carry = c.flag_c();
        b = shift_imm<SH>(c.r[o.m], o.sn, carry);
    }
    const uint32_t a = c.r[o.n];
    bool cout = false, ov = false;
    const uint32_t r = alu<OP>(c, a, b, cout, ov);
    bool flags = F == kFlags;
    if constexpr (F == kFlagsOutsideIt) flags = !c.in_it;
    if (flags) {
        if constexpr (logical)
            c.set_nzc(r, carry);
        else
            c.set_nzcv(r, cout, ov);
    }
    if constexpr (!compare) c.r[o.d] = r;
}

// What a handler depends on, reduced to what its operation uses: one instance per distinct
// behaviour.
constexpr unsigned norm_flags(unsigned op, unsigned f) {
    const bool compare = op == kTst || op == kTeq || op == kCmp || op == kCmn;
    return compare ? kFlags : f;
}
constexpr unsigned norm_sh(unsigned op, unsigned form, unsigned sh, unsigned f) {
    // An immediate's carry reaches only the flags of a logical operation.
    if (form == kImm) return op <= kTeq && norm_flags(op, f) != kNoFlags ? sh : 0;
    return sh;
}

struct DpxTable {
    Exec e[kDpOps][2][kShiftKinds][kFlagRules];
};
template <unsigned OP, unsigned FORM, unsigned SH, unsigned F>
constexpr void dpx_fill(DpxTable& t) {
    if constexpr (FORM == kImm && SH > 2) {
        return;
    } else {
        t.e[OP][FORM][SH][F] = dpx<OP, FORM, norm_sh(OP, FORM, SH, F), norm_flags(OP, F)>;
    }
}
template <unsigned OP, unsigned FORM, unsigned... I>
constexpr void dpx_fill_all(DpxTable& t, std::integer_sequence<unsigned, I...>) {
    (dpx_fill<OP, FORM, I / kFlagRules, I % kFlagRules>(t), ...);
}
template <unsigned... OPS> constexpr DpxTable dpx_table(std::integer_sequence<unsigned, OPS...>) {
    DpxTable t{};
    constexpr auto all = std::make_integer_sequence<unsigned, unsigned(kShiftKinds) * kFlagRules>{};
    ((dpx_fill_all<OPS, kImm>(t, all), dpx_fill_all<OPS, kRegImmShift>(t, all)), ...);
    return t;
}
constexpr DpxTable kDpx = dpx_table(std::make_integer_sequence<unsigned, kDpOps>{});

template <unsigned... OPS> constexpr auto dp_table(std::integer_sequence<unsigned, OPS...>) {
    struct T {
        Exec e[kDpOps][kDpForms];
    } t{};
    ((t.e[OPS][kImm] = dp<OPS, kImm>, t.e[OPS][kRegImmShift] = dp<OPS, kRegImmShift>,
      t.e[OPS][kRegRegShift] = dp<OPS, kRegRegShift>),
     ...);
    return t;
}
constexpr auto kDp = dp_table(std::make_integer_sequence<unsigned, kDpOps>{});

template <unsigned MODE> inline uint32_t address(Core& c, const Op& o) {
    if constexpr (MODE == kOffset || MODE == kPreIndex) return c.r[o.n] + o.imm;
    if constexpr (MODE == kRegOffset) return c.r[o.n] + (c.r[o.m] << o.sn);
    if constexpr (MODE == kPostIndex) return c.r[o.n];
    if constexpr (MODE == kLiteral) return o.imm;
}

template <unsigned MODE> inline void writeback(Core& c, const Op& o, uint32_t addr) {
    if constexpr (MODE == kPreIndex) c.r[o.n] = addr;
    if constexpr (MODE == kPostIndex) c.r[o.n] = addr + o.imm;
}

template <unsigned SZ, bool SIGN, unsigned MODE>
inline void ld_finish(Core& c, const Op& o, uint32_t addr, uint32_t v) {
    if constexpr (SIGN && SZ == 1) v = uint32_t(int32_t(int8_t(v)));
    if constexpr (SIGN && SZ == 2) v = uint32_t(int32_t(int16_t(v)));
    writeback<MODE>(c, o, addr);
    if (o.d == 15) [[unlikely]]
        c.bx(v);
    else
        c.r[o.d] = v;
}

// The slow paths apart, so that the fast ones need no frame.
template <unsigned SZ, bool SIGN, unsigned MODE>
[[gnu::noinline]] void ld_slow(Core& c, const Op& o, uint32_t addr) {
    const uint32_t v = c.slow_load(addr, SZ);
    if (c.faulted) [[unlikely]]
        return;
    ld_finish<SZ, SIGN, MODE>(c, o, addr, v);
}

template <unsigned SZ, bool SIGN, unsigned MODE> void ld(Core& c, const Op& o) {
    const uint32_t addr = address<MODE>(c, o);
    uint32_t v;
    if (!c.try_load<SZ>(addr, v)) [[unlikely]]
        return ld_slow<SZ, SIGN, MODE>(c, o, addr);
    ld_finish<SZ, SIGN, MODE>(c, o, addr, v);
}

template <unsigned SZ, unsigned MODE>
[[gnu::noinline]] void st_slow(Core& c, const Op& o, uint32_t addr) {
    c.slow_store(addr, SZ, c.r[o.d]);
    if (c.faulted) [[unlikely]]
        return;
    writeback<MODE>(c, o, addr);
}

template <unsigned SZ, unsigned MODE> void st(Core& c, const Op& o) {
    const uint32_t addr = address<MODE>(c, o);
    if (!c.try_store<SZ>(addr, c.r[o.d])) [[unlikely]]
        return st_slow<SZ, MODE>(c, o, addr);
    writeback<MODE>(c, o, addr);
}

struct Row {
    Exec e[kModes];
};

template <unsigned SZ, bool SIGN> constexpr Row ld_row() {
    return Row{{ld<SZ, SIGN, kOffset>, ld<SZ, SIGN, kRegOffset>, ld<SZ, SIGN, kPreIndex>,
                ld<SZ, SIGN, kPostIndex>, ld<SZ, SIGN, kLiteral>}};
}
template <unsigned SZ> constexpr Row st_row() {
    return Row{{st<SZ, kOffset>, st<SZ, kRegOffset>, st<SZ, kPreIndex>, st<SZ, kPostIndex>,
                st<SZ, kLiteral>}};
}

void unaligned(Core& c) {
    c.faulted = true;
    c.trap(Trap::unaligned, c.pc);
}

void div_by_zero(Core& c) {
    c.faulted = true;
    c.trap(Trap::divbyzero, c.pc);
}

int32_t sat_signed(int64_t v, unsigned bits, bool& q) {
    const int64_t hi = (int64_t(1) << (bits - 1)) - 1, lo = -(int64_t(1) << (bits - 1));
    if (v > hi) {
        q = true;
        return int32_t(hi);
    }
    if (v < lo) {
        q = true;
        return int32_t(lo);
    }
    return int32_t(v);
}

uint32_t sat_unsigned(int64_t v, unsigned bits, bool& q) {
    const int64_t hi = bits >= 32 ? int64_t(0xFFFFFFFF) : (int64_t(1) << bits) - 1;
    if (v > hi) {
        q = true;
        return uint32_t(hi);
    }
    if (v < 0) {
        q = true;
        return 0;
    }
    return uint32_t(v);
}

inline int32_t half(uint32_t v, bool top) {
    return top ? int32_t(int16_t(v >> 16)) : int32_t(int16_t(v));
}

} // namespace

Exec dp_handler(unsigned op, unsigned form) {
    return kDp.e[op][form];
}

uint8_t fast_kind(const Op& o) {
    const Exec f = o.fn;
    // In place only what reads no PC and writes none (a straight run keeps R15 for handlers).
    if (f == exec_tbb) return o.m == 15 ? kCall : kTbb; // TBB [PC, Rm] mostly
    if (f == exec_ldm) return kLdm;
    if (f == exec_stm) return o.imm & 0x8000 ? kCall : kStm;
    if (f == exec_extend && o.n == 15 && o.sn == 0 && o.d != 15 && o.m != 15) {
        if (o.k == kUxtb) return kUxtbR;
        if (o.k == kUxth) return kUxthR;
        return kCall;
    }
    if (o.d == 15 || o.n == 15 || o.m == 15) {
        if (f == ld<4, false, kLiteral>) return o.d == 15 ? kCall : kLdrLit;
        if (f == exec_b) return kBranch;
        if (f == exec_bl) return kBl;
        if (f == exec_bcond) return kBcond;
        return kCall;
    }
    static const struct {
        Exec fn;
        FastKind kind;
    } kKinds[] = {
        {dpx<kMov, kRegImmShift, kNoShift, kNoFlags>, kMovR},
        {dpx<kMov, kImm, 0, kNoFlags>, kMovI},
        {dpx<kMov, kRegImmShift, kLsl, kNoFlags>, kLslI},
        {dpx<kMov, kRegImmShift, kLsr, kNoFlags>, kLsrI},
        {dpx<kMov, kRegImmShift, kAsr, kNoFlags>, kAsrI},
        {dpx<kMov, kRegImmShift, kLsl, kFlags>, kLslsI},
        {dpx<kMov, kRegImmShift, kLsl, kFlagsOutsideIt>, kLslsI},
        {dpx<kMov, kRegImmShift, kLsr, kFlags>, kLsrsI},
        {dpx<kMov, kRegImmShift, kLsr, kFlagsOutsideIt>, kLsrsI},
        {dpx<kMov, kRegImmShift, kAsr, kFlags>, kAsrsI},
        {dpx<kMov, kRegImmShift, kAsr, kFlagsOutsideIt>, kAsrsI},
        {dpx<kMov, kImm, 0, kFlags>, kMovsI},
        {dpx<kMov, kImm, 0, kFlagsOutsideIt>, kMovsI},
        {dpx<kCmp, kImm, 0, kFlags>, kCmpI},
        {dpx<kCmp, kRegImmShift, kNoShift, kFlags>, kCmpR},
        {dpx<kAdd, kImm, 0, kNoFlags>, kAddI},
        {dpx<kAdd, kImm, 0, kFlags>, kAddsI},
        {dpx<kAdd, kImm, 0, kFlagsOutsideIt>, kAddsI},
        {dpx<kSub, kImm, 0, kNoFlags>, kSubI},
        {dpx<kSub, kImm, 0, kFlags>, kSubsI},
        {dpx<kSub, kImm, 0, kFlagsOutsideIt>, kSubsI},
        {dpx<kAdd, kRegImmShift, kNoShift, kNoFlags>, kAddR},
        {dpx<kAdd, kRegImmShift, kNoShift, kFlags>, kAddsR},
        {dpx<kAdd, kRegImmShift, kNoShift, kFlagsOutsideIt>, kAddsR},
        {dpx<kSub, kRegImmShift, kNoShift, kNoFlags>, kSubR},
        {dpx<kSub, kRegImmShift, kNoShift, kFlags>, kSubsR},
        {dpx<kSub, kRegImmShift, kNoShift, kFlagsOutsideIt>, kSubsR},
        {ld<4, false, kOffset>, kLdrI},
        {ld<4, false, kPostIndex>, kLdrPost},
        {ld<4, false, kRegOffset>, kLdrR},
        {ld<1, false, kOffset>, kLdrbI},
        {ld<1, false, kPostIndex>, kLdrbPost},
        {ld<2, false, kOffset>, kLdrhI},
        {ld<2, false, kRegOffset>, kLdrhR},
        {st<4, kOffset>, kStrI},
        {st<4, kRegOffset>, kStrR},
        {st<2, kOffset>, kStrhI},
        {st<1, kOffset>, kStrbI},
        {st<1, kPreIndex>, kStrbPre},
        {exec_b, kBranch},
        {exec_bcond, kBcond},
        {exec_bl, kBl},
        {exec_cbz, kCbz},
    };
    for (const auto& k : kKinds)
        if (f == k.fn) return k.kind;
    return kCall;
}

void tailor_dp(Op& o) {
    for (unsigned op = 0; op < kDpOps; ++op)
        for (unsigned form : {kImm, kRegImmShift}) {
            if (o.fn != kDp.e[op][form]) continue;
            const bool compare = op == kTst || op == kTeq || op == kCmp || op == kCmn;
            if (o.d == 15 && !compare) return; // a branch: the generic form
            unsigned sh;
            if (form == kImm) {
                sh = o.sn;
            } else if (o.st == 4) {
                sh = kRrx;
            } else if (o.sn == 0) {
                sh = kNoShift; // no shift at all, whatever the type
            } else {
                sh = kLsl + o.st;
            }
            const unsigned f = o.s == 0 ? kNoFlags : o.s == 1 ? kFlags : kFlagsOutsideIt;
            o.fn = kDpx.e[op][form][sh][f];
            return;
        }
}

Exec load_handler(unsigned size, bool sign, unsigned mode) {
    static constexpr Row b = ld_row<1, false>(), sb = ld_row<1, true>(), h = ld_row<2, false>(),
                         sh = ld_row<2, true>(), w = ld_row<4, false>();
    if (size == 1) return sign ? sb.e[mode] : b.e[mode];
    if (size == 2) return sign ? sh.e[mode] : h.e[mode];
    return w.e[mode];
}

Exec store_handler(unsigned size, unsigned mode) {
    static constexpr Row b = st_row<1>(), h = st_row<2>(), w = st_row<4>();
    return size == 1 ? b.e[mode] : size == 2 ? h.e[mode] : w.e[mode];
}

// k: addressing mode (kOffset, kPreIndex, kPostIndex, kLiteral); d, a: the two registers.
void exec_ldrd(Core& c, const Op& o) {
    uint32_t addr = o.k == kPostIndex ? c.r[o.n] : o.k == kLiteral ? o.imm : c.r[o.n] + o.imm;
    if (addr & 3) return unaligned(c);
    uint32_t lo = c.load<4>(addr);
    if (c.faulted) return;
    uint32_t hi = c.load<4>(addr + 4);
    if (c.faulted) return;
    if (o.k == kPreIndex) c.r[o.n] = addr;
    if (o.k == kPostIndex) c.r[o.n] = addr + o.imm;
    c.r[o.d] = lo;
    c.r[o.a] = hi;
}

void exec_strd(Core& c, const Op& o) {
    uint32_t addr = o.k == kPostIndex ? c.r[o.n] : c.r[o.n] + o.imm;
    if (addr & 3) return unaligned(c);
    uint32_t lo = c.r[o.d], hi = c.r[o.a];
    c.store<4>(addr, lo);
    if (c.faulted) return;
    c.store<4>(addr + 4, hi);
    if (c.faulted) return;
    if (o.k == kPreIndex) c.r[o.n] = addr;
    if (o.k == kPostIndex) c.r[o.n] = addr + o.imm;
}

void exec_ldrex(Core& c, const Op& o) {
    uint32_t addr = c.r[o.n] + o.imm;
    if (addr & (o.sn - 1)) return unaligned(c);
    uint32_t v = o.sn == 4 ? c.load<4>(addr) : o.sn == 2 ? c.load<2>(addr) : c.load<1>(addr);
    if (c.faulted) return;
    c.exclusive = true;
    c.r[o.d] = v;
}

// d: status, a: the register stored.
void exec_strex(Core& c, const Op& o) {
    uint32_t addr = c.r[o.n] + o.imm;
    if (addr & (o.sn - 1)) return unaligned(c);
    if (!c.exclusive) {
        c.r[o.d] = 1;
        return;
    }
    uint32_t v = c.r[o.a];
    if (o.sn == 4)
        c.store<4>(addr, v);
    else if (o.sn == 2)
        c.store<2>(addr, v);
    else
        c.store<1>(addr, v);
    if (c.faulted) return;
    c.exclusive = false;
    c.r[o.d] = 0;
}

void exec_clrex(Core& c, const Op&) {
    c.exclusive = false;
}

// Registers in a list (no host popcount instruction is assumed).
inline unsigned count_regs(uint32_t list) {
    list = list - ((list >> 1) & 0x5555u);
    list = (list & 0x3333u) + ((list >> 2) & 0x3333u);
    list = (list + (list >> 4)) & 0x0F0Fu;
    return (list + (list >> 8)) & 0x1Fu;
}

void exec_ldm(Core& c, const Op& o) {
    const uint32_t list = o.imm;
    const unsigned count = count_regs(list);
    const uint32_t base = c.r[o.n];
    const uint32_t start = (o.k & 2) ? base - 4 * count : base;
    if (start & 3) return unaligned(c);
    uint32_t v[16];
    uint32_t addr = start;
    for (uint32_t l = list; l; l &= l - 1, addr += 4) {
        v[__builtin_ctz(l)] = c.load<4>(addr);
        if (c.faulted) return;
    }
    if ((o.k & 1) && !(list & (1u << o.n))) c.r[o.n] = (o.k & 2) ? start : base + 4 * count;
    for (uint32_t l = list & 0x7FFF; l; l &= l - 1) {
        const unsigned r = unsigned(__builtin_ctz(l));
        c.r[r] = v[r];
    }
    if (list & 0x8000) c.bx(v[15]);
}

void exec_stm(Core& c, const Op& o) {
    const uint32_t list = o.imm;
    const unsigned count = count_regs(list);
    const uint32_t base = c.r[o.n];
    const uint32_t start = (o.k & 2) ? base - 4 * count : base;
    if (start & 3) return unaligned(c);
    uint32_t addr = start;
    for (uint32_t l = list & 0x7FFF; l; l &= l - 1, addr += 4) {
        c.store<4>(addr, c.r[__builtin_ctz(l)]);
        if (c.faulted) return;
    }
    if (o.k & 1) c.r[o.n] = (o.k & 2) ? start : base + 4 * count;
}

void exec_b(Core& c, const Op& o) {
    c.jump(o.imm);
}

void exec_bcond(Core& c, const Op& o) {
    if (c.cond(o.d)) c.jump(o.imm);
}

void exec_bl(Core& c, const Op& o) {
    c.r[14] = (c.pc + 4) | 1u;
    c.jump(o.imm);
}

void exec_bx(Core& c, const Op& o) {
    c.bx(c.r[o.m]);
}

void exec_blx(Core& c, const Op& o) {
    uint32_t target = c.r[o.m];
    c.r[14] = (c.pc + 2) | 1u;
    c.bx(target);
}

void exec_cbz(Core& c, const Op& o) {
    if ((c.r[o.n] != 0) == bool(o.k)) c.jump(o.imm);
}

void exec_tbb(Core& c, const Op& o) {
    uint32_t base = c.r[o.n];
    uint32_t off = o.k ? c.load<2>(base + (c.r[o.m] << 1)) : c.load<1>(base + c.r[o.m]);
    if (c.faulted) return;
    c.jump(c.pc + 4 + 2 * off);
}

void exec_it(Core& c, const Op& o) {
    c.it = uint8_t(o.imm);
}

void exec_nop(Core&, const Op&) {}

void exec_wfi(Core& c, const Op&) {
    c.end_slice(); // the run loop sleeps until an event
}

void exec_wfe(Core& c, const Op&) {
    c.sched->wfe();
    if (c.sched->sleep != Scheduler::Sleep::none) c.end_slice();
}

void exec_sev(Core& c, const Op&) {
    c.sched->sev();
}

// k: bit 0 disable, bit 1 PRIMASK, bit 2 FAULTMASK.
void exec_cps(Core& c, const Op& o) {
    uint32_t v = o.k & 1;
    if (o.k & 2) c.primask = v;
    if (o.k & 4) c.faultmask = v;
}

void exec_mrs(Core& c, const Op& o) {
    uint32_t v = 0;
    const unsigned sysm = o.imm;
    switch (sysm >> 3) {
    case 0: // xPSR views
        if (sysm & 1) v |= c.ipsr;
        if (!(sysm & 4)) v |= c.apsr & 0xF80F0000u;
        break;
    case 1:
        v = sysm == 8 ? c.r[13] : sysm == 9 ? c.psp : 0;
        break;
    case 2:
        v = sysm == 16   ? c.primask
            : sysm <= 18 ? c.basepri
            : sysm == 19 ? c.faultmask
            : sysm == 20 ? c.control
                         : 0;
        break;
    default:
        break;
    }
    c.r[o.d] = v;
}

// imm: SYSm, k: mask (bit 1 NZCVQ, bit 0 GE).
void exec_msr(Core& c, const Op& o) {
    const uint32_t v = c.r[o.n];
    const unsigned sysm = o.imm;
    switch (sysm >> 3) {
    case 0:
        if (!(sysm & 4)) {
            if (o.k & 2) c.apsr = (c.apsr & ~0xF8000000u) | (v & 0xF8000000u);
            if (o.k & 1) c.apsr = (c.apsr & ~0x000F0000u) | (v & 0x000F0000u);
        }
        break;
    case 1:
        if (sysm == 8) c.r[13] = v & ~3u;
        if (sysm == 9) c.psp = v & ~3u;
        break;
    case 2:
        if (sysm == 16) c.primask = v & 1;
        if (sysm == 17) c.basepri = v & 0xFF;
        if (sysm == 18) {
            uint32_t b = v & 0xFF;
            if (b && (c.basepri == 0 || b < c.basepri)) c.basepri = b;
        }
        if (sysm == 19) c.faultmask = v & 1;
        if (sysm == 20) {
            c.control = v & 7u; // nPRIV, SPSEL, FPCA
            c.sched->control_written();
        }
        break;
    default:
        break;
    }
}

void exec_svc(Core& c, const Op&) {
    c.faulted = true;
    c.trap(Trap::svc, c.pc + 2);
}

void exec_bkpt(Core& c, const Op&) {
    c.faulted = true;
    c.trap(Trap::bkpt, c.pc);
}

// An undefined instruction never issues: it is not counted.
void exec_udf(Core& c, const Op&) {
    c.faulted = true;
    c.sched->uncount();
    c.trap(Trap::undefined, c.pc);
}

void exec_nocp(Core& c, const Op&) {
    c.faulted = true;
    c.trap(Trap::nocp, c.pc);
}

void exec_movt(Core& c, const Op& o) {
    c.r[o.d] = (c.r[o.d] & 0xFFFF) | (o.imm << 16);
}

void exec_pkh(Core& c, const Op& o) {
    const uint32_t m = shift(c.r[o.m], o.st, o.sn, c.flag_c());
    c.r[o.d] =
        o.k ? (c.r[o.n] & 0xFFFF0000u) | (m & 0xFFFF) : (c.r[o.n] & 0xFFFF) | (m & 0xFFFF0000u);
}

void exec_extend(Core& c, const Op& o) {
    uint32_t v = std::rotr(c.r[o.m], o.sn);
    const uint32_t add = o.n == 15 ? 0 : c.r[o.n];
    uint32_t r = 0;
    switch (o.k) {
    case kSxtb:
        r = add + uint32_t(int32_t(int8_t(v)));
        break;
    case kUxtb:
        r = add + (v & 0xFF);
        break;
    case kSxth:
        r = add + uint32_t(int32_t(int16_t(v)));
        break;
    case kUxth:
        r = add + (v & 0xFFFF);
        break;
    case kSxtb16: {
        uint32_t lo = (add & 0xFFFF) + uint32_t(int32_t(int8_t(v)));
        uint32_t hi = (add >> 16) + uint32_t(int32_t(int8_t(v >> 16)));
        r = (lo & 0xFFFF) | (hi << 16);
        break;
    }
    default: {
        uint32_t lo = (add & 0xFFFF) + (v & 0xFF);
        uint32_t hi = (add >> 16) + ((v >> 16) & 0xFF);
        r = (lo & 0xFFFF) | (hi << 16);
        break;
    }
    }
    c.r[o.d] = r;
}

// sn: lsb, a: width - 1 (UBFX, SBFX) or msb (BFI, BFC).
void exec_bitfield(Core& c, const Op& o) {
    const unsigned lsb = o.sn;
    switch (o.k) {
    case kUbfx:
    case kSbfx: {
        const unsigned width = o.a + 1u;
        uint32_t v = c.r[o.n] >> lsb;
        if (width < 32) {
            v &= (1u << width) - 1;
            if (o.k == kSbfx && (v >> (width - 1)) & 1) v |= ~((1u << width) - 1);
        }
        c.r[o.d] = v;
        break;
    }
    default: {
        const unsigned msb = o.a;
        if (msb < lsb) break;
        const unsigned width = msb - lsb + 1;
        const uint32_t mask = (width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1)) << lsb;
        const uint32_t src = o.k == kBfi ? (c.r[o.n] << lsb) : 0;
        c.r[o.d] = (c.r[o.d] & ~mask) | (src & mask);
        break;
    }
    }
}

// a: the saturation bit position (SSAT: n, stored as the field), st/sn: the shift.
void exec_sat(Core& c, const Op& o) {
    bool q = false;
    const uint32_t in = c.r[o.n];
    uint32_t r = 0;
    switch (o.k) {
    case kSsat:
        r = uint32_t(sat_signed(int32_t(shift(in, o.st, o.sn, c.flag_c())), o.a, q));
        break;
    case kUsat:
        r = sat_unsigned(int32_t(shift(in, o.st, o.sn, c.flag_c())), o.a, q);
        break;
    case kSsat16: {
        uint32_t lo = uint32_t(sat_signed(half(in, false), o.a, q)) & 0xFFFF;
        uint32_t hi = uint32_t(sat_signed(half(in, true), o.a, q)) & 0xFFFF;
        r = lo | hi << 16;
        break;
    }
    default: {
        uint32_t lo = sat_unsigned(half(in, false), o.a, q) & 0xFFFF;
        uint32_t hi = sat_unsigned(half(in, true), o.a, q) & 0xFFFF;
        r = lo | hi << 16;
        break;
    }
    }
    if (q) c.apsr |= kQ;
    c.r[o.d] = r;
}

void exec_misc(Core& c, const Op& o) {
    const uint32_t v = c.r[o.m];
    uint32_t r = 0;
    switch (o.k) {
    case kClz:
        r = uint32_t(std::countl_zero(v));
        break;
    case kRbit:
        r = v;
        r = ((r >> 1) & 0x55555555u) | ((r & 0x55555555u) << 1);
        r = ((r >> 2) & 0x33333333u) | ((r & 0x33333333u) << 2);
        r = ((r >> 4) & 0x0F0F0F0Fu) | ((r & 0x0F0F0F0Fu) << 4);
        r = __builtin_bswap32(r);
        break;
    case kRev:
        r = __builtin_bswap32(v);
        break;
    case kRev16:
        r = ((v >> 8) & 0x00FF00FFu) | ((v & 0x00FF00FFu) << 8);
        break;
    case kRevsh:
        r = uint32_t(int32_t(int16_t(uint16_t((v >> 8 & 0xFF) | (v & 0xFF) << 8))));
        break;
    default: { // SEL: n, m by the GE bits
        const uint32_t a = c.r[o.n];
        for (unsigned i = 0; i < 4; ++i) {
            uint32_t lane = 0xFFu << (8 * i);
            r |= ((c.apsr >> (16 + i)) & 1) ? (a & lane) : (v & lane);
        }
        break;
    }
    }
    c.r[o.d] = r;
}

// k: prefix (0 S, 1 Q, 2 SH, 4 U, 5 UQ, 6 UH) << 3 | op (0 ADD16, 1 ASX, 2 SAX, 3 SUB16, 4 ADD8,
// 7 SUB8).
void exec_parallel(Core& c, const Op& o) {
    const unsigned prefix = o.k >> 3, op = o.k & 7;
    const bool is_unsigned = prefix & 4;
    const unsigned kind = prefix & 3; // 0 modular (sets GE), 1 saturating, 2 halving
    const uint32_t a = c.r[o.n], b = c.r[o.m];
    const bool bytes = op >= 4;
    const unsigned lanes = bytes ? 4 : 2, bits = bytes ? 8 : 16;
    const uint32_t lane_mask = bytes ? 0xFFu : 0xFFFFu;
    uint32_t result = 0, ge = 0;
    for (unsigned i = 0; i < lanes; ++i) {
        auto lane = [&](uint32_t v, unsigned j) -> int64_t {
            uint32_t x = (v >> (bits * j)) & lane_mask;
            if (is_unsigned) return int64_t(x);
            return bytes ? int64_t(int8_t(x)) : int64_t(int16_t(x));
        };
        int64_t x = 0;
        bool add = true;
        if (bytes) {
            x = lane(a, i);
            add = op == 4;
            x = add ? x + lane(b, i) : x - lane(b, i);
        } else {
            // ASX: lane 0 subtracts b's top, lane 1 adds b's bottom; SAX the other way.
            unsigned other = (op == 1 || op == 2) ? 1 - i : i;
            add = op == 0 || (op == 1 && i == 1) || (op == 2 && i == 0);
            x = add ? lane(a, i) + lane(b, other) : lane(a, i) - lane(b, other);
        }
        uint32_t out;
        if (kind == 1) {
            bool q = false;
            out = is_unsigned ? sat_unsigned(x, bits, q) : uint32_t(sat_signed(x, bits, q));
        } else if (kind == 2) {
            out = uint32_t(x >> 1);
        } else {
            out = uint32_t(x);
            bool g = is_unsigned ? (add ? x >= int64_t(lane_mask) + 1 : x >= 0) : x >= 0;
            if (g) ge |= bytes ? (1u << i) : (3u << (2 * i));
        }
        result |= (out & lane_mask) << (bits * i);
    }
    if (kind == 0) c.apsr = (c.apsr & ~0x000F0000u) | (ge << 16);
    c.r[o.d] = result;
}

// d = sat(m op n): QADD Rd, Rm, Rn adds Rm and Rn; QDADD doubles Rn first.
void exec_qarith(Core& c, const Op& o) {
    bool q = false;
    const int64_t m = int32_t(c.r[o.m]);
    int64_t n = int32_t(c.r[o.n]);
    if (o.k == kQdadd || o.k == kQdsub) n = sat_signed(2 * n, 32, q);
    int64_t r = (o.k == kQadd || o.k == kQdadd) ? m + n : m - n;
    c.r[o.d] = uint32_t(sat_signed(r, 32, q));
    if (q) c.apsr |= kQ;
}

// d = result, n, m the operands, a the accumulator.
void exec_mul(Core& c, const Op& o) {
    const uint32_t n = c.r[o.n], m = c.r[o.m], acc = c.r[o.a];
    uint32_t r = 0;
    bool q = false;
    switch (o.k) {
    case kMul:
        r = n * m;
        if (o.s) c.set_nz(r);
        break;
    case kMla:
        r = n * m + acc;
        break;
    case kMls:
        r = acc - n * m;
        break;
    case kSmulxy:
        r = uint32_t(half(n, o.sn & 1) * half(m, o.sn & 2));
        break;
    case kSmlaxy: {
        int64_t v = int64_t(half(n, o.sn & 1)) * half(m, o.sn & 2) + int32_t(acc);
        r = uint32_t(v);
        if (v != int32_t(r)) q = true;
        break;
    }
    case kSmulwy:
        r = uint32_t((int64_t(int32_t(n)) * half(m, o.sn & 2)) >> 16);
        break;
    case kSmlawy: {
        int64_t v = ((int64_t(int32_t(n)) * half(m, o.sn & 2)) >> 16) + int32_t(acc);
        r = uint32_t(v);
        if (v != int32_t(r)) q = true;
        break;
    }
    case kSmuad:
    case kSmlad:
    case kSmusd:
    case kSmlsd: {
        const uint32_t mm = (o.sn & 1) ? std::rotr(m, 16) : m;
        int64_t p1 = int64_t(half(n, false)) * half(mm, false);
        int64_t p2 = int64_t(half(n, true)) * half(mm, true);
        int64_t v = (o.k == kSmuad || o.k == kSmlad) ? p1 + p2 : p1 - p2;
        if (o.k == kSmlad || o.k == kSmlsd) v += int32_t(acc);
        r = uint32_t(v);
        if (v != int32_t(r)) q = true;
        break;
    }
    case kSmmul:
    case kSmmla:
    case kSmmls: {
        int64_t p = int64_t(int32_t(n)) * int32_t(m);
        int64_t v = o.k == kSmmul   ? p
                    : o.k == kSmmla ? int64_t(uint64_t(int64_t(int32_t(acc))) << 32) + p
                                    : int64_t(uint64_t(int64_t(int32_t(acc))) << 32) - p;
        if (o.sn & 1) v += 0x80000000ll;
        r = uint32_t(uint64_t(v) >> 32);
        break;
    }
    default: { // USAD8, USADA8
        uint32_t sum = 0;
        for (unsigned i = 0; i < 4; ++i) {
            int x = int((n >> (8 * i)) & 0xFF) - int((m >> (8 * i)) & 0xFF);
            sum += uint32_t(x < 0 ? -x : x);
        }
        r = o.k == kUsada8 ? sum + acc : sum;
        break;
    }
    }
    if (q) c.apsr |= kQ;
    c.r[o.d] = r;
}

// d: RdLo (or Rd of a divide), a: RdHi.
void exec_mull(Core& c, const Op& o) {
    const uint32_t n = c.r[o.n], m = c.r[o.m];
    const uint64_t acc = uint64_t(c.r[o.a]) << 32 | c.r[o.d];
    uint64_t r = 0;
    switch (o.k) {
    case kSmull:
        r = uint64_t(int64_t(int32_t(n)) * int32_t(m));
        break;
    case kUmull:
        r = uint64_t(n) * m;
        break;
    case kSmlal:
        r = uint64_t(int64_t(int32_t(n)) * int32_t(m)) + acc;
        break;
    case kUmlal:
        r = uint64_t(n) * m + acc;
        break;
    case kSmlalxy:
        r = uint64_t(int64_t(half(n, o.sn & 1)) * half(m, o.sn & 2)) + acc;
        break;
    case kSmlald:
    case kSmlsld: {
        const uint32_t mm = (o.sn & 1) ? std::rotr(m, 16) : m;
        int64_t p1 = int64_t(half(n, false)) * half(mm, false);
        int64_t p2 = int64_t(half(n, true)) * half(mm, true);
        r = uint64_t(o.k == kSmlald ? p1 + p2 : p1 - p2) + acc;
        break;
    }
    case kUmaal:
        r = uint64_t(n) * m + c.r[o.d] + c.r[o.a];
        break;
    case kSdiv: {
        if (m == 0 && c.sched->div_trap) [[unlikely]]
            return div_by_zero(c);
        int32_t a = int32_t(n), b = int32_t(m);
        int32_t q = b == 0 ? 0 : (a == INT32_MIN && b == -1) ? INT32_MIN : a / b;
        c.r[o.d] = uint32_t(q);
        return;
    }
    default:
        if (m == 0 && c.sched->div_trap) [[unlikely]]
            return div_by_zero(c);
        c.r[o.d] = m == 0 ? 0 : n / m;
        return;
    }
    c.r[o.d] = uint32_t(r);
    c.r[o.a] = uint32_t(r >> 32);
}

} // namespace larkfirm::sim::own
