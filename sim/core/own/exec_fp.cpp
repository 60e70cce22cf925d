// Single-precision FP (FPv5-SP-D16): decoding of the CP10/CP11 space and its execution. The
// host's IEEE single arithmetic gives the values and the exception flags; NaN results follow
// the architecture's rules (signalling first, then quiet, operand order; the default NaN
// otherwise), and FPSCR's rounding mode, flush-to-zero and default-NaN bits apply.
#include "core/machine.h"
#include "core/own/exec.h"

#include <cfenv>
#include <cmath>

namespace larkfirm::sim::own {
namespace {

enum FpKind : uint16_t {
    kVmla,
    kVmls,
    kVnmla,
    kVnmls,
    kVmul,
    kVnmul,
    kVadd,
    kVsub,
    kVdiv,
    kVfma,
    kVfms,
    kVfnma,
    kVfnms,
    kVmovImm,
    kVmovReg,
    kVabs,
    kVneg,
    kVsqrt,
    kVcmp,
    kVcmpe,
    kVcmpZero,
    kVcmpeZero,
    kVcvtFromInt, // a: 1 signed
    kVcvtToInt, // a: bit 0 signed, bit 1 round towards zero; sn: rounding mode + 1 (0: FPSCR or a)
    kVcvtFixed, // a: bit 0 unsigned, bit 1 to fixed, bit 2 32-bit; imm: fraction bits
    kVcvtHalf,  // a: bit 0 to half, bit 1 top half
    kVrint,     // sn: rounding mode + 1 (0: FPSCR), a: 1 raise inexact
    kVsel,      // a: condition
    kVmaxnm,
    kVminnm,
    kVmovToCore,
    kVmovFromCore, // d: core register, n: S register
    kVmov2ToCore,
    kVmov2FromCore, // d, a: core registers, n: first S register
    kVmrs,
    kVmsr, // d: core register (15: the flags)
    kVldr,
    kVstr, // d: first S register, a: words, n: base, imm: offset
    kVldm,
    kVstm, // d: first S register, imm: words, n: base, sn: bit 0 writeback, bit 1 DB
    kVudf,
};

constexpr uint32_t bits(uint32_t v, unsigned hi, unsigned lo) {
    return (v >> lo) & ((1u << (hi - lo + 1)) - 1);
}
constexpr uint32_t bit(uint32_t v, unsigned b) {
    return (v >> b) & 1;
}

constexpr uint32_t kDefaultNan = 0x7FC00000u;
enum : uint32_t { kIoc = 1, kDzc = 2, kOfc = 4, kUfc = 8, kIxc = 16, kIdc = 128 };
constexpr uint32_t kFz = 1u << 24, kDn = 1u << 25;

inline float f_of(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}
inline uint32_t u_of(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
inline bool is_nan(uint32_t u) {
    return (u & 0x7F800000u) == 0x7F800000u && (u & 0x007FFFFFu);
}
inline bool is_snan(uint32_t u) {
    return is_nan(u) && !(u & 0x00400000u);
}
inline bool is_denormal(uint32_t u) {
    return (u & 0x7F800000u) == 0 && (u & 0x007FFFFFu);
}

// Host rounding for an FPSCR RMode (0 nearest, 1 +inf, 2 -inf, 3 zero).
int host_mode(unsigned rmode) {
    static constexpr int kModes[4] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
    return kModes[rmode & 3];
}

struct FpScope {
    Core& c;
    int old;
    explicit FpScope(Core& core, int mode = -1) : c(core), old(std::fegetround()) {
        int want = mode >= 0 ? mode : host_mode(c.fpscr >> 22);
        if (want != old) std::fesetround(want);
        std::feclearexcept(FE_ALL_EXCEPT);
    }
    uint32_t flags() const {
        int e = std::fetestexcept(FE_ALL_EXCEPT);
        uint32_t f = 0;
        if (e & FE_INVALID) f |= kIoc;
        if (e & FE_DIVBYZERO) f |= kDzc;
        if (e & FE_OVERFLOW) f |= kOfc;
        if (e & FE_UNDERFLOW) f |= kUfc;
        if (e & FE_INEXACT) f |= kIxc;
        return f;
    }
    ~FpScope() {
        if (std::fegetround() != old) std::fesetround(old);
    }
};

// An operand as the arithmetic sees it: flushed to zero under FZ.
uint32_t operand(Core& c, uint32_t u) {
    if ((c.fpscr & kFz) && is_denormal(u)) {
        c.fpscr |= kIdc;
        return u & 0x80000000u;
    }
    return u;
}

// The NaN a NaN operand gives; nullopt-like 0 when no operand is a NaN.
bool nan_operands(Core& c, uint32_t a, uint32_t b, uint32_t cc, int count, uint32_t& out) {
    const uint32_t ops[3] = {a, b, cc};
    for (int i = 0; i < count; ++i)
        if (is_snan(ops[i])) {
            c.fpscr |= kIoc;
            out = (c.fpscr & kDn) ? kDefaultNan : ops[i] | 0x00400000u;
            return true;
        }
    for (int i = 0; i < count; ++i)
        if (is_nan(ops[i])) {
            out = (c.fpscr & kDn) ? kDefaultNan : ops[i];
            return true;
        }
    return false;
}

// The result of an operation and the exception flags it raised on the host. A result flushed
// to zero under FZ raises UFC alone (the flush is not inexact).
uint32_t result(Core& c, float f, uint32_t flags) {
    uint32_t u = u_of(f);
    if ((c.fpscr & kFz) && (is_denormal(u) || (flags & kUfc))) { // tiny, perhaps rounded to 0
        c.fpscr |= (flags & ~(kIxc | kUfc)) | kUfc;
        return u & 0x80000000u;
    }
    c.fpscr |= flags;
    if (is_nan(u)) return kDefaultNan; // produced from non-NaN operands: the default NaN
    return u;
}

uint32_t arith2(Core& c, uint16_t k, uint32_t a, uint32_t b) {
    if (k == kVnmul)
        return arith2(c, kVmul, a, b) ^ 0x80000000u; // the product's sign flipped,
                                                     // a NaN's too
    a = operand(c, a);
    b = operand(c, b);
    uint32_t n;
    if (nan_operands(c, a, b, 0, 2, n)) return n;
    FpScope scope(c);
    float r = 0;
    switch (k) {
    case kVmul:
        r = f_of(a) * f_of(b);
        break;
    case kVadd:
        r = f_of(a) + f_of(b);
        break;
    case kVsub:
        r = f_of(a) - f_of(b);
        break;
    default:
        r = f_of(a) / f_of(b);
        break;
    }
    return result(c, r, scope.flags());
}

inline bool is_inf(uint32_t u) {
    return (u & 0x7FFFFFFFu) == 0x7F800000u;
}
inline bool is_zero(uint32_t u) {
    return (u & 0x7FFFFFFFu) == 0;
}

// The multiply-accumulates as the architecture spells them: the chained ones a rounded product
// then a sum, with FPNeg (a sign flip, NaNs included) where the name says; the fused ones one
// rounding of acc + n * m with the negated operands.
uint32_t arith3(Core& c, uint16_t k, uint32_t acc, uint32_t a, uint32_t b) {
    constexpr uint32_t kSign = 0x80000000u;
    if (k < kVfma) {
        uint32_t prod = arith2(c, kVmul, a, b);
        if (k == kVmls || k == kVnmla) prod ^= kSign;
        const uint32_t d = (k == kVnmla || k == kVnmls) ? acc ^ kSign : acc;
        return arith2(c, kVadd, d, prod);
    }
    if (k == kVfms || k == kVfnma) a ^= kSign;
    if (k == kVfnma || k == kVfnms) acc ^= kSign;
    acc = operand(c, acc);
    a = operand(c, a);
    b = operand(c, b);
    const bool inf_times_zero = (is_inf(a) && is_zero(b)) || (is_zero(a) && is_inf(b));
    if (is_nan(acc) && !is_snan(acc) && inf_times_zero) {
        c.fpscr |= kIoc;
        return kDefaultNan;
    }
    uint32_t n;
    if (nan_operands(c, acc, a, b, 3, n)) return n;
    FpScope scope(c);
    const float r = std::fmaf(f_of(a), f_of(b), f_of(acc));
    return result(c, r, scope.flags());
}

void compare(Core& c, uint32_t a, uint32_t b, bool signal_quiet) {
    a = operand(c, a);
    b = operand(c, b);
    uint32_t nzcv;
    if (is_nan(a) || is_nan(b)) {
        nzcv = 0x3;
        if (signal_quiet || is_snan(a) || is_snan(b)) c.fpscr |= kIoc;
    } else {
        float fa = f_of(a), fb = f_of(b);
        nzcv = fa == fb ? 0x6 : fa < fb ? 0x8 : 0x2;
    }
    c.fpscr = (c.fpscr & 0x0FFFFFFFu) | (nzcv << 28);
}

// Rounds to an integral value under `mode` (FE_*, or -1 for ties away from zero).
double round_integral(double v, int mode) {
    if (mode < 0) return std::round(v);
    int old = std::fegetround();
    std::fesetround(mode);
    double r = std::nearbyint(v);
    std::fesetround(old);
    return r;
}

// sn: 0 the FPSCR mode, 1..4 nearest-even, +inf, -inf, zero, 5 ties away.
int mode_of(Core& c, unsigned sn) {
    if (sn == 0) return host_mode(c.fpscr >> 22);
    if (sn == 5) return -1;
    return host_mode(sn - 1);
}

uint32_t to_int(Core& c, uint32_t u, bool is_signed, int mode) {
    u = operand(c, u);
    if (is_nan(u)) {
        c.fpscr |= kIoc;
        return 0;
    }
    const double v = f_of(u);
    const double r = round_integral(v, mode);
    const double lo = is_signed ? -2147483648.0 : 0.0, hi = is_signed ? 2147483647.0 : 4294967295.0;
    if (r < lo || r > hi) {
        c.fpscr |= kIoc;
        return r < lo ? (is_signed ? 0x80000000u : 0) : (is_signed ? 0x7FFFFFFFu : 0xFFFFFFFFu);
    }
    if (r != v) c.fpscr |= kIxc;
    return is_signed ? uint32_t(int32_t(r)) : uint32_t(r);
}

uint32_t from_int(Core& c, uint32_t v, bool is_signed, double scale = 1.0) {
    FpScope scope(c);
    float f = is_signed ? float(double(int32_t(v)) / scale) : float(double(v) / scale);
    // float(double) of an integer rounds once; the division by a power of two is exact.
    return result(c, f, scope.flags());
}

uint32_t half_to_single(uint32_t h) {
    const uint32_t sign = (h & 0x8000u) << 16;
    uint32_t exp = (h >> 10) & 0x1F, frac = h & 0x3FF;
    if (exp == 0x1F) return sign | 0x7F800000u | (frac << 13) | (frac ? 0x00400000u : 0);
    if (exp == 0) {
        if (!frac) return sign;
        int e = -1;
        do {
            frac <<= 1;
            ++e;
        } while (!(frac & 0x400));
        return sign | uint32_t(127 - 15 - e) << 23 | (frac & 0x3FF) << 13;
    }
    return sign | (exp + 112) << 23 | frac << 13;
}

// Single to half precision, rounded as FPSCR says (by hand: the host has no half type here).
uint32_t single_to_half(Core& c, uint32_t u) {
    const uint32_t sign = (u >> 16) & 0x8000u;
    if (is_nan(u)) {
        if (is_snan(u)) c.fpscr |= kIoc;
        if (c.fpscr & kDn) return 0x7E00;
        return sign | 0x7E00 | ((u >> 13) & 0x1FF);
    }
    if (((u >> 23) & 0xFF) == 0xFF) return sign | 0x7C00; // infinity
    if (((u >> 23) & 0xFF) == 0 && !(u & 0x7FFFFF)) return sign;
    const unsigned rmode = (c.fpscr >> 22) & 3; // 0 nearest, 1 +inf, 2 -inf, 3 zero
    const int exp = int((u >> 23) & 0xFF) - 127;
    const uint32_t mant = (u & 0x7FFFFF) | (((u >> 23) & 0xFF) ? 0x800000 : 0);
    const int shift = exp >= -14 ? 13 : 13 + (-14 - exp);
    uint32_t q = 0;
    bool inexact = false, up = false;
    if (shift > 25) {
        inexact = true;
        up = (rmode == 1 && !sign) || (rmode == 2 && sign);
    } else {
        q = mant >> shift;
        const uint32_t rem = mant & ((1u << shift) - 1), halfway = 1u << (shift - 1);
        inexact = rem != 0;
        if (rmode == 0) up = rem > halfway || (rem == halfway && (q & 1));
        if (rmode == 1) up = inexact && !sign;
        if (rmode == 2) up = inexact && sign;
    }
    if (up) ++q;
    if (inexact) c.fpscr |= kIxc;
    uint32_t out;
    if (exp >= -14) {
        out = (uint32_t(exp + 15) << 10) + q - 0x400; // q holds the leading one
    } else {
        out = q; // a denormal half (or the smallest normal, when rounded up into it)
        if (inexact) c.fpscr |= kUfc;
    }
    if (out >= 0x7C00) { // overflow: infinity, or the largest finite towards zero
        c.fpscr |= kOfc | kIxc;
        const bool to_inf = rmode == 0 || (rmode == 1 && !sign) || (rmode == 2 && sign);
        return sign | (to_inf ? 0x7C00 : 0x7BFF);
    }
    return sign | out;
}

uint32_t max_min(Core& c, uint32_t a, uint32_t b, bool is_max) {
    a = operand(c, a);
    b = operand(c, b);
    const bool qa = is_nan(a) && !is_snan(a), qb = is_nan(b) && !is_snan(b);
    if (qa && !is_nan(b)) return b;
    if (qb && !is_nan(a)) return a;
    uint32_t n;
    if (nan_operands(c, a, b, 0, 2, n)) return n;
    float fa = f_of(a), fb = f_of(b);
    if (fa == fb) { // zeros of either sign
        return is_max ? (a & b) : (a | b);
    }
    return (fa > fb) == is_max ? a : b;
}

} // namespace

// What an FP instruction checks before it runs while the gate is up. False: it does not run.
static bool fp_enter(Core& c) {
    if (c.sched->fp_denied) { // CPACR denies CP10/CP11: NOCP, the instruction not run
        c.faulted = true;
        c.sched->fp_trapped(c.pc);
        return false;
    }
    if (!c.m->exc.fp_check(c.pc)) { // the lazy FP save faulted: the fault is pending
        c.faulted = true;
        c.sched->uncount();
        return false;
    }
    return true;
}

void exec_fp(Core& c, const Op& o) {
    // One test on the common path (see Exceptions::update_fp_gate).
    if (*c.fp_gate) [[unlikely]] {
        if (!fp_enter(c)) return;
    }
    uint32_t* s = c.s;
    switch (o.k) {
    case kVmul:
    case kVnmul:
    case kVadd:
    case kVsub:
    case kVdiv:
        s[o.d] = arith2(c, o.k, s[o.n], s[o.m]);
        break;
    case kVmla:
    case kVmls:
    case kVnmla:
    case kVnmls:
    case kVfma:
    case kVfms:
    case kVfnma:
    case kVfnms:
        s[o.d] = arith3(c, o.k, s[o.d], s[o.n], s[o.m]);
        break;
    case kVmovImm:
        s[o.d] = o.imm;
        break;
    case kVmovReg:
        s[o.d] = s[o.m];
        break;
    case kVabs:
        s[o.d] = s[o.m] & 0x7FFFFFFFu;
        break;
    case kVneg:
        s[o.d] = s[o.m] ^ 0x80000000u;
        break;
    case kVsqrt: {
        uint32_t a = operand(c, s[o.m]), n;
        if (nan_operands(c, a, 0, 0, 1, n)) {
            s[o.d] = n;
            break;
        }
        FpScope scope(c);
        float r = std::sqrt(f_of(a));
        s[o.d] = result(c, r, scope.flags());
        break;
    }
    case kVcmp:
    case kVcmpe:
        compare(c, s[o.d], s[o.m], o.k == kVcmpe);
        break;
    case kVcmpZero:
    case kVcmpeZero:
        compare(c, s[o.d], 0, o.k == kVcmpeZero);
        break;
    case kVcvtFromInt:
        s[o.d] = from_int(c, s[o.m], o.a & 1);
        break;
    case kVcvtToInt:
        s[o.d] = to_int(c, s[o.m], o.a & 1, (o.a & 2) ? FE_TOWARDZERO : mode_of(c, o.sn));
        break;
    case kVcvtFixed: {
        const bool is_unsigned = o.a & 1, to_fixed = o.a & 2, word = o.a & 4;
        const double scale = std::ldexp(1.0, int(o.imm));
        if (to_fixed) {
            uint32_t a = operand(c, s[o.d]);
            if (is_nan(a)) {
                c.fpscr |= kIoc;
                s[o.d] = 0;
                break;
            }
            const double v = double(f_of(a)) * scale, r = std::trunc(v);
            const double lo = is_unsigned ? 0.0 : word ? -2147483648.0 : -32768.0;
            const double hi =
                is_unsigned ? (word ? 4294967295.0 : 65535.0) : (word ? 2147483647.0 : 32767.0);
            double clamped = r < lo ? lo : r > hi ? hi : r;
            if (clamped != r)
                c.fpscr |= kIoc;
            else if (r != v)
                c.fpscr |= kIxc;
            uint32_t out = is_unsigned ? uint32_t(clamped) : uint32_t(int32_t(clamped));
            if (!word) out = is_unsigned ? (out & 0xFFFF) : uint32_t(int32_t(int16_t(out)));
            s[o.d] = out;
        } else {
            uint32_t v = s[o.d];
            if (!word) v = is_unsigned ? (v & 0xFFFF) : uint32_t(int32_t(int16_t(v)));
            s[o.d] = from_int(c, v, !is_unsigned, scale);
        }
        break;
    }
    case kVcvtHalf: {
        const bool top = o.a & 2;
        if (o.a & 1) {
            uint32_t h = single_to_half(c, operand(c, s[o.m]));
            s[o.d] = top ? (s[o.d] & 0xFFFF) | h << 16 : (s[o.d] & 0xFFFF0000u) | h;
        } else {
            uint32_t h = top ? s[o.m] >> 16 : s[o.m] & 0xFFFF;
            uint32_t v = half_to_single(h);
            if (is_snan(v)) {
                c.fpscr |= kIoc;
                v |= 0x00400000u;
            }
            if ((c.fpscr & kDn) && is_nan(v)) v = kDefaultNan;
            s[o.d] = v;
        }
        break;
    }
    case kVrint: {
        uint32_t a = operand(c, s[o.m]), n;
        if (nan_operands(c, a, 0, 0, 1, n)) {
            s[o.d] = n;
            break;
        }
        const float v = f_of(a);
        if (std::isinf(v)) {
            s[o.d] = a;
            break;
        }
        const float r = float(round_integral(v, mode_of(c, o.sn)));
        if ((o.a & 1) && r != v) c.fpscr |= kIxc;
        s[o.d] = u_of(std::copysign(r, v));
        break;
    }
    case kVsel: {
        static constexpr unsigned kConds[4] = {0, 6, 10, 12}; // EQ, VS, GE, GT
        s[o.d] = c.cond(kConds[o.a & 3]) ? s[o.n] : s[o.m];
        break;
    }
    case kVmaxnm:
    case kVminnm:
        s[o.d] = max_min(c, s[o.n], s[o.m], o.k == kVmaxnm);
        break;
    case kVmovToCore:
        setr(c, o.d, s[o.n]);
        break;
    case kVmovFromCore:
        s[o.n] = c.r[o.d];
        break;
    case kVmov2ToCore:
        c.r[o.d] = s[o.n];
        c.r[o.a] = s[(o.n + 1) & 31];
        break;
    case kVmov2FromCore:
        s[o.n] = c.r[o.d];
        s[(o.n + 1) & 31] = c.r[o.a];
        break;
    case kVmrs:
        if (o.d == 15)
            c.apsr = (c.apsr & 0x0FFFFFFFu) | (c.fpscr & 0xF0000000u);
        else
            c.r[o.d] = c.fpscr;
        break;
    case kVmsr:
        c.fpscr = c.r[o.d] & 0xF7C0009Fu;
        break;
    case kVldr:
    case kVstr: {
        const uint32_t addr = o.n == 15 ? o.imm : c.r[o.n] + o.imm;
        if (addr & 3) {
            c.faulted = true;
            c.trap(Trap::unaligned, c.pc);
            break;
        }
        uint32_t v[2];
        if (o.k == kVldr) {
            for (unsigned i = 0; i < o.a; ++i) {
                v[i] = c.load<4>(addr + 4 * i);
                if (c.faulted) return;
            }
            for (unsigned i = 0; i < o.a; ++i)
                s[(o.d + i) & 31] = v[i];
        } else {
            for (unsigned i = 0; i < o.a; ++i) {
                c.store<4>(addr + 4 * i, s[(o.d + i) & 31]);
                if (c.faulted) return;
            }
        }
        break;
    }
    case kVldm:
    case kVstm: {
        const uint32_t base = c.r[o.n], words = o.imm;
        uint32_t addr = (o.sn & 2) ? base - 4 * words : base;
        if (addr & 3) {
            c.faulted = true;
            c.trap(Trap::unaligned, c.pc);
            break;
        }
        uint32_t v[32];
        for (uint32_t i = 0; i < words; ++i) {
            if (o.k == kVldm)
                v[i] = c.load<4>(addr + 4 * i);
            else
                c.store<4>(addr + 4 * i, s[(o.d + i) & 31]);
            if (c.faulted) return;
        }
        if (o.k == kVldm)
            for (uint32_t i = 0; i < words; ++i)
                s[(o.d + i) & 31] = v[i];
        if (o.sn & 1) c.r[o.n] = (o.sn & 2) ? base - 4 * words : base + 4 * words;
        break;
    }
    default: // undefined: never issued, not counted
        c.faulted = true;
        c.sched->uncount();
        c.trap(Trap::undefined, c.pc);
        break;
    }
}

namespace {

void fp_op(Op& o, uint16_t kind, unsigned d, unsigned n, unsigned m) {
    o.fn = exec_fp;
    o.k = kind;
    o.d = uint8_t(d);
    o.n = uint8_t(n);
    o.m = uint8_t(m);
}

void decode_fp_dp(Op& o, uint32_t h1, uint32_t h2) {
    const unsigned vd = bits(h2, 15, 12) << 1 | bit(h1, 6);
    const unsigned vn = bits(h1, 3, 0) << 1 | bit(h2, 7);
    const unsigned vm = bits(h2, 3, 0) << 1 | bit(h2, 5);
    const bool sz = bit(h2, 8), op6 = bit(h2, 6);
    const unsigned opc1 = bit(h1, 7) << 2 | bits(h1, 5, 4), opc2 = bits(h1, 3, 0);
    const unsigned opc3 = bits(h2, 7, 6);
    // Double precision has no unit on this core.
    auto single = [&](uint16_t k) {
        if (sz) return fp_op(o, kVudf, 0, 0, 0);
        fp_op(o, k, vd, vn, vm);
    };
    switch (opc1) {
    case 0:
        return single(op6 ? kVmls : kVmla);
    case 1:
        return single(op6 ? kVnmla : kVnmls);
    case 2:
        return single(op6 ? kVnmul : kVmul);
    case 3:
        return single(op6 ? kVsub : kVadd);
    case 4:
        if (op6) return;
        return single(kVdiv);
    case 5:
        return single(op6 ? kVfnma : kVfnms);
    case 6:
        return single(op6 ? kVfms : kVfma);
    default:
        break;
    }
    if (!(opc3 & 1)) { // VMOV (immediate)
        const uint32_t imm8 = bits(h1, 3, 0) << 4 | bits(h2, 3, 0);
        const uint32_t b6 = bit(imm8, 6);
        const uint32_t exp = ((b6 ^ 1) << 7) | (b6 ? 0x7Cu : 0) | bits(imm8, 5, 4);
        single(kVmovImm);
        o.imm = bit(imm8, 7) << 31 | exp << 23 | bits(imm8, 3, 0) << 19;
        return;
    }
    const bool t = bit(h2, 7);
    switch (opc2) {
    case 0:
        return single(t ? kVabs : kVmovReg);
    case 1:
        return single(t ? kVsqrt : kVneg);
    case 2:
    case 3: // VCVTB, VCVTT (half precision)
        if (sz) return fp_op(o, kVudf, 0, 0, 0);
        fp_op(o, kVcvtHalf, vd, 0, vm);
        o.a = uint8_t((opc2 & 1) | (t ? 2 : 0));
        return;
    case 4:
        return single(t ? kVcmpe : kVcmp);
    case 5:
        return single(t ? kVcmpeZero : kVcmpZero);
    case 6: // VRINTR, VRINTZ
        single(kVrint);
        o.sn = t ? 4 : 0;
        return;
    case 7:
        if (!t) {
            single(kVrint); // VRINTX
            o.a = 1;
            return;
        }
        return fp_op(o, kVudf, 0, 0, 0); // to or from double
    case 8:                              // VCVT from integer
        if (sz) return fp_op(o, kVudf, 0, 0, 0);
        fp_op(o, kVcvtFromInt, vd, 0, vm);
        o.a = uint8_t(t);
        return;
    case 10:
    case 11:
    case 14:
    case 15: { // VCVT to or from fixed point
        if (sz) return fp_op(o, kVudf, 0, 0, 0);
        const bool word = bit(h2, 7);
        const unsigned imm5 = bits(h2, 3, 0) << 1 | bit(h2, 5);
        const unsigned size = word ? 32 : 16;
        if (imm5 > size) return;
        fp_op(o, kVcvtFixed, vd, 0, 0);
        o.a = uint8_t((opc2 & 1) | ((opc2 & 4) ? 2 : 0) | (word ? 4 : 0));
        o.imm = size - imm5;
        return;
    }
    case 12:
    case 13: // VCVT, VCVTR to integer
        if (sz) return fp_op(o, kVudf, 0, 0, 0);
        fp_op(o, kVcvtToInt, vd, 0, vm);
        o.a = uint8_t((opc2 & 1) | (t ? 2 : 0));
        return;
    default:
        return;
    }
}

// FPv5's unconditional additions (0xFE prefix): VSEL, VMAXNM, VMINNM, VRINT*, VCVT*.
void decode_fp_v8(Op& o, uint32_t h1, uint32_t h2) {
    const unsigned vd = bits(h2, 15, 12) << 1 | bit(h1, 6);
    const unsigned vn = bits(h1, 3, 0) << 1 | bit(h2, 7);
    const unsigned vm = bits(h2, 3, 0) << 1 | bit(h2, 5);
    if (bit(h2, 8) || bit(h2, 4)) {
        if (!bit(h2, 4)) fp_op(o, kVudf, 0, 0, 0);
        return;
    }
    if ((h1 & 0xFF80) == 0xFE00) { // VSEL
        fp_op(o, kVsel, vd, vn, vm);
        o.a = uint8_t(bits(h1, 5, 4));
        return;
    }
    if ((h1 & 0xFFB0) == 0xFE80 && !bit(h2, 6)) {
        fp_op(o, kVmaxnm, vd, vn, vm);
        return;
    }
    if ((h1 & 0xFFB0) == 0xFE80 && bit(h2, 6)) {
        fp_op(o, kVminnm, vd, vn, vm);
        return;
    }
    static constexpr uint8_t kModes[4] = {5, 1, 2, 3};    // A (ties away), N, P, M as mode_of takes
    if ((h1 & 0xFFBC) == 0xFEB8 && bits(h2, 7, 6) == 1) { // VRINTA, N, P, M
        fp_op(o, kVrint, vd, 0, vm);
        o.sn = kModes[bits(h1, 1, 0)];
        return;
    }
    if ((h1 & 0xFFBC) == 0xFEBC && bit(h2, 6)) { // VCVTA, N, P, M
        fp_op(o, kVcvtToInt, vd, 0, vm);
        o.a = uint8_t(bit(h2, 7));
        o.sn = kModes[bits(h1, 1, 0)];
        return;
    }
}

} // namespace

void decode_fp(Op& o, uint32_t pc, uint16_t hw1, uint16_t hw2) {
    const uint32_t h1 = hw1, h2 = hw2;
    // Whatever the encoding, the CPACR check comes first: NOCP while FP is off.
    o.fn = exec_fp;
    o.k = kVudf;
    if ((h1 & 0xFF00) == 0xFE00) return decode_fp_v8(o, h1, h2);
    if ((h1 & 0xFE00) != 0xEC00 && (h1 & 0xFF00) != 0xEE00) return; // no SIMD on this core
    if ((h1 & 0xFE00) == 0xEC00) {                                  // loads, stores, 64-bit moves
        const unsigned op = bits(h1, 8, 4);
        const bool dbl = bit(h2, 8);
        const unsigned n = bits(h1, 3, 0);
        if ((op & 0x1E) == 0x04) { // VMOV two core registers and two S (or one D)
            const unsigned vm =
                dbl ? (bit(h2, 5) << 4 | bits(h2, 3, 0)) * 2 : bits(h2, 3, 0) << 1 | bit(h2, 5);
            if (dbl && vm >= 32) return;
            fp_op(o, bit(h1, 4) ? kVmov2ToCore : kVmov2FromCore, bits(h2, 15, 12), vm, 0);
            o.a = uint8_t(n);
            return;
        }
        const unsigned vd =
            dbl ? (bit(h1, 6) << 4 | bits(h2, 15, 12)) * 2 : bits(h2, 15, 12) << 1 | bit(h1, 6);
        if (dbl && vd >= 32) return;
        const bool p = bit(h1, 8), u = bit(h1, 7), w = bit(h1, 5), load = bit(h1, 4);
        const uint32_t imm8 = bits(h2, 7, 0);
        if (p && !w) { // VLDR, VSTR
            const uint32_t off = imm8 * 4;
            fp_op(o, load ? kVldr : kVstr, vd, n, 0);
            o.a = dbl ? 2 : 1;
            o.imm = u ? off : uint32_t(0u - off);
            if (n == 15) {
                if (!load) return fp_op(o, kVudf, 0, 0, 0);
                o.imm += (pc + 4) & ~3u;
            }
            return;
        }
        if (p == u) return; // no such form
        const uint32_t words = dbl ? imm8 & ~1u : imm8;
        if (!words || vd + words > 32 || n == 15) return;
        fp_op(o, load ? kVldm : kVstm, vd, n, 0);
        o.imm = words;
        o.sn = uint8_t((w ? 1 : 0) | (p ? 2 : 0));
        return;
    }
    if (bit(h2, 4) == 0) return decode_fp_dp(o, h1, h2);
    // Register transfers.
    if ((h1 & 0xFFEF) == 0xEEE1 && bits(h2, 11, 0) == 0xA10) { // VMRS, VMSR (FPSCR)
        fp_op(o, bit(h1, 4) ? kVmrs : kVmsr, bits(h2, 15, 12), 0, 0);
        return;
    }
    if ((h1 & 0xFFE0) == 0xEE00 && bits(h2, 11, 8) == 10 && bits(h2, 6, 0) == 0x10) {
        const unsigned vn = bits(h1, 3, 0) << 1 | bit(h2, 7);
        fp_op(o, bit(h1, 4) ? kVmovToCore : kVmovFromCore, bits(h2, 15, 12), vn, 0);
        return;
    }
    if ((h1 & 0xFFD0) == 0xEE00 && bits(h2, 11, 8) == 11 && bits(h2, 6, 0) == 0x10) {
        // VMOV between a core register and a 32-bit half of a D register
        const unsigned dn = bit(h2, 7) << 4 | bits(h1, 3, 0);
        if (dn >= 16) return;
        fp_op(o, bit(h1, 4) ? kVmovToCore : kVmovFromCore, bits(h2, 15, 12), dn * 2 + bit(h1, 5),
              0);
        return;
    }
}

} // namespace larkfirm::sim::own
