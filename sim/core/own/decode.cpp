// Thumb decoding (ARMv7E-M): each instruction once, into a handler and its fields. An encoding
// the decoder does not know leaves op.fn null: the run stops there, naming it.
#include "core/own/exec.h"

namespace larkfirm::sim::own {
namespace {

constexpr uint32_t bits(uint32_t v, unsigned hi, unsigned lo) {
    return (v >> lo) & ((1u << (hi - lo + 1)) - 1);
}
constexpr uint32_t bit(uint32_t v, unsigned b) {
    return (v >> b) & 1;
}
constexpr uint32_t sign_extend(uint32_t v, unsigned width) {
    uint32_t m = 1u << (width - 1);
    return (v ^ m) - m;
}

void set_dp(Op& o, unsigned op, unsigned form, unsigned d, unsigned n, unsigned s) {
    o.fn = dp_handler(op, form);
    o.d = uint8_t(d);
    o.n = uint8_t(n);
    o.s = uint8_t(s);
}

// DecodeImmShift: type and amount as shift_c takes them.
void imm_shift(Op& o, unsigned type, unsigned imm5) {
    o.st = uint8_t(type);
    o.sn = uint8_t(imm5);
    if ((type == 1 || type == 2) && imm5 == 0) o.sn = 32;
    if (type == 3 && imm5 == 0) {
        o.st = 4; // RRX
        o.sn = 1;
    }
}

void set_load(Op& o, unsigned size, bool sign, unsigned mode, unsigned t, unsigned n,
              uint32_t imm) {
    o.fn = load_handler(size, sign, mode);
    o.d = uint8_t(t);
    o.n = uint8_t(n);
    o.imm = imm;
}

void set_store(Op& o, unsigned size, unsigned mode, unsigned t, unsigned n, uint32_t imm) {
    o.fn = store_handler(size, mode);
    o.d = uint8_t(t);
    o.n = uint8_t(n);
    o.imm = imm;
}

// ----- 16-bit -----

void decode16(Op& o, uint32_t pc, uint32_t h) {
    const unsigned r0 = bits(h, 2, 0), r3 = bits(h, 5, 3), r6 = bits(h, 8, 6), r8 = bits(h, 10, 8);
    switch (h >> 11) {
    case 0x00:
    case 0x01:
    case 0x02: // LSL, LSR, ASR (immediate)
        set_dp(o, kMov, kRegImmShift, r0, 0, 2);
        o.m = uint8_t(r3);
        imm_shift(o, bits(h, 12, 11), bits(h, 10, 6));
        return;
    case 0x03: {
        const unsigned op = bits(h, 10, 9);
        const bool sub = op & 1;
        if (op & 2) {
            set_dp(o, sub ? kSub : kAdd, kImm, r0, r3, 2);
            o.imm = r6;
        } else {
            set_dp(o, sub ? kSub : kAdd, kRegImmShift, r0, r3, 2);
            o.m = uint8_t(r6);
        }
        return;
    }
    case 0x04:
        set_dp(o, kMov, kImm, r8, 0, 2);
        o.imm = bits(h, 7, 0);
        return;
    case 0x05:
        set_dp(o, kCmp, kImm, 0, r8, 1);
        o.imm = bits(h, 7, 0);
        return;
    case 0x06:
    case 0x07:
        set_dp(o, (h >> 11) == 6 ? kAdd : kSub, kImm, r8, r8, 2);
        o.imm = bits(h, 7, 0);
        return;
    case 0x08:
        if (!bit(h, 10)) { // data processing (register)
            static constexpr int kOps[16] = {kAnd, kEor, -1,   -1,   -1,   kAdc, kSbc, -1,
                                             kTst, kRsb, kCmp, kCmn, kOrr, -1,   kBic, kMvn};
            const unsigned op = bits(h, 9, 6);
            if (op == 2 || op == 3 || op == 4 || op == 7) { // shifts by register
                set_dp(o, kMov, kRegRegShift, r0, 0, 2);
                o.m = uint8_t(r0);
                o.a = uint8_t(r3);
                o.st = uint8_t(op == 2 ? 0 : op == 3 ? 1 : op == 4 ? 2 : 3);
                return;
            }
            if (op == 13) {
                o.fn = exec_mul;
                o.k = kMul;
                o.d = o.m = uint8_t(r0);
                o.n = uint8_t(r3);
                o.s = 2;
                return;
            }
            if (op == 9) { // RSB Rd, Rn, #0
                set_dp(o, kRsb, kImm, r0, r3, 2);
                o.imm = 0;
                return;
            }
            set_dp(o, unsigned(kOps[op]), kRegImmShift, r0, r0,
                   op == 8 || op == 10 || op == 11 ? 1 : 2);
            o.m = uint8_t(r3);
            return;
        }
        {
            const unsigned rdn = bit(h, 7) << 3 | r0, rm = bits(h, 6, 3);
            switch (bits(h, 9, 8)) {
            case 0:
                set_dp(o, kAdd, kRegImmShift, rdn, rdn, 0);
                o.m = uint8_t(rm);
                return;
            case 1:
                set_dp(o, kCmp, kRegImmShift, 0, rdn, 1);
                o.m = uint8_t(rm);
                return;
            case 2:
                set_dp(o, kMov, kRegImmShift, rdn, 0, 0);
                o.m = uint8_t(rm);
                return;
            default:
                o.fn = bit(h, 7) ? exec_blx : exec_bx;
                o.m = uint8_t(rm);
                return;
            }
        }
    case 0x09: // LDR (literal)
        set_load(o, 4, false, kLiteral, r8, 15, ((pc + 4) & ~3u) + (bits(h, 7, 0) << 2));
        return;
    case 0x0A:
    case 0x0B: {
        static constexpr struct {
            bool load;
            unsigned size;
            bool sign;
        } kRows[8] = {{false, 4, false}, {false, 2, false}, {false, 1, false}, {true, 1, true},
                      {true, 4, false},  {true, 2, false},  {true, 1, false},  {true, 2, true}};
        const auto& row = kRows[bits(h, 11, 9)];
        if (row.load)
            set_load(o, row.size, row.sign, kRegOffset, r0, r3, 0);
        else
            set_store(o, row.size, kRegOffset, r0, r3, 0);
        o.m = uint8_t(r6);
        return;
    }
    case 0x0C:
    case 0x0D:
    case 0x0E:
    case 0x0F: {
        const bool byte = bit(h, 12), load = bit(h, 11);
        const unsigned size = byte ? 1 : 4;
        const uint32_t imm = bits(h, 10, 6) * size;
        if (load)
            set_load(o, size, false, kOffset, r0, r3, imm);
        else
            set_store(o, size, kOffset, r0, r3, imm);
        return;
    }
    case 0x10:
    case 0x11:
        if (bit(h, 11))
            set_load(o, 2, false, kOffset, r0, r3, bits(h, 10, 6) * 2);
        else
            set_store(o, 2, kOffset, r0, r3, bits(h, 10, 6) * 2);
        return;
    case 0x12:
    case 0x13:
        if (bit(h, 11))
            set_load(o, 4, false, kOffset, r8, 13, bits(h, 7, 0) * 4);
        else
            set_store(o, 4, kOffset, r8, 13, bits(h, 7, 0) * 4);
        return;
    case 0x14: // ADR
        set_dp(o, kMov, kImm, r8, 0, 0);
        o.imm = ((pc + 4) & ~3u) + bits(h, 7, 0) * 4;
        return;
    case 0x15:
        set_dp(o, kAdd, kImm, r8, 13, 0);
        o.imm = bits(h, 7, 0) * 4;
        return;
    case 0x16:
    case 0x17:
        break; // misc, below
    case 0x18:
        o.fn = exec_stm;
        o.n = uint8_t(r8);
        o.imm = bits(h, 7, 0);
        o.k = 1;
        if (!o.imm) o.fn = nullptr;
        return;
    case 0x19:
        o.fn = exec_ldm;
        o.n = uint8_t(r8);
        o.imm = bits(h, 7, 0);
        o.k = 1;
        if (!o.imm) o.fn = nullptr;
        return;
    case 0x1A:
    case 0x1B: {
        const unsigned cond = bits(h, 11, 8);
        if (cond == 14) {
            o.fn = exec_udf;
        } else if (cond == 15) {
            o.fn = exec_svc;
        } else {
            o.fn = exec_bcond;
            o.d = uint8_t(cond);
            o.imm = pc + 4 + sign_extend(bits(h, 7, 0) << 1, 9);
        }
        return;
    }
    case 0x1C:
        o.fn = exec_b;
        o.imm = pc + 4 + sign_extend(bits(h, 10, 0) << 1, 12);
        return;
    default:
        return;
    }
    // Miscellaneous 16-bit instructions.
    const unsigned op = bits(h, 11, 5);
    if ((op & 0x78) == 0x00) { // ADD/SUB SP, SP, #imm7
        set_dp(o, bit(h, 7) ? kSub : kAdd, kImm, 13, 13, 0);
        o.imm = bits(h, 6, 0) * 4;
        return;
    }
    if ((op & 0x28) == 0x08) { // CBZ, CBNZ
        o.fn = exec_cbz;
        o.n = uint8_t(r0);
        o.k = uint16_t(bit(h, 11));
        o.imm = pc + 4 + ((bit(h, 9) << 6) | (bits(h, 7, 3) << 1));
        return;
    }
    if ((op & 0x78) == 0x10) { // SXTH, SXTB, UXTH, UXTB
        static constexpr uint16_t kKinds[4] = {kSxth, kSxtb, kUxth, kUxtb};
        o.fn = exec_extend;
        o.k = kKinds[bits(h, 7, 6)];
        o.d = uint8_t(r0);
        o.m = uint8_t(r3);
        o.n = 15;
        return;
    }
    if ((op & 0x70) == 0x20) { // PUSH
        o.fn = exec_stm;
        o.n = 13;
        o.imm = bits(h, 7, 0) | (bit(h, 8) << 14);
        o.k = 3;
        if (!o.imm) o.fn = nullptr;
        return;
    }
    if ((op & 0x70) == 0x60) { // POP
        o.fn = exec_ldm;
        o.n = 13;
        o.imm = bits(h, 7, 0) | (bit(h, 8) << 15);
        o.k = 1;
        if (!o.imm) o.fn = nullptr;
        return;
    }
    if ((h & 0xFFE8) == 0xB660) { // CPS
        o.fn = exec_cps;
        o.k = uint16_t(bit(h, 4) | (bit(h, 1) << 1) | (bit(h, 0) << 2));
        return;
    }
    if ((op & 0x78) == 0x50) { // REV, REV16, REVSH
        static constexpr int kKinds[4] = {kRev, kRev16, -1, kRevsh};
        int kind = kKinds[bits(h, 7, 6)];
        if (kind < 0) return;
        o.fn = exec_misc;
        o.k = uint16_t(kind);
        o.d = uint8_t(r0);
        o.m = uint8_t(r3);
        return;
    }
    if ((op & 0x78) == 0x70) { // BKPT
        o.fn = exec_bkpt;
        return;
    }
    if ((op & 0x78) == 0x78) { // IT, hints
        const unsigned mask = bits(h, 3, 0), firstcond = bits(h, 7, 4);
        if (mask) {
            if (firstcond == 15 || (firstcond == 14 && (mask & (mask - 1)))) return;
            o.fn = exec_it;
            o.imm = bits(h, 7, 0);
            return;
        }
        const unsigned hint = bits(h, 7, 4);
        o.fn = hint == 3 ? exec_wfi : hint == 2 ? exec_wfe : hint == 4 ? exec_sev : exec_nop;
        return;
    }
}

// ----- 32-bit -----

// ThumbExpandImm_C: the value and where its carry comes from (0 keep, 1 clear, 2 set).
uint32_t expand_imm(uint32_t imm12, uint8_t& carry) {
    carry = 0;
    if (bits(imm12, 11, 10) == 0) {
        const uint32_t b = bits(imm12, 7, 0);
        switch (bits(imm12, 9, 8)) {
        case 0:
            return b;
        case 1:
            return b << 16 | b;
        case 2:
            return b << 24 | b << 8;
        default:
            return b << 24 | b << 16 | b << 8 | b;
        }
    }
    const uint32_t unrot = 0x80 | bits(imm12, 6, 0);
    const unsigned rot = bits(imm12, 11, 7);
    const uint32_t v = (unrot >> rot) | (unrot << (32 - rot));
    carry = (v >> 31) ? 2 : 1;
    return v;
}

// The data processing operation of a 4-bit op field, with the compare forms when d is 15 and
// S set, and the move forms when n is 15. -1: not a data processing operation.
int dp_op(unsigned op, unsigned d, unsigned n, unsigned s, bool& no_n) {
    no_n = false;
    switch (op) {
    case 0:
        return d == 15 && s ? kTst : kAnd;
    case 1:
        return kBic;
    case 2:
        if (n == 15) {
            no_n = true;
            return kMov;
        }
        return kOrr;
    case 3:
        if (n == 15) {
            no_n = true;
            return kMvn;
        }
        return kOrn;
    case 4:
        return d == 15 && s ? kTeq : kEor;
    case 8:
        return d == 15 && s ? kCmn : kAdd;
    case 10:
        return kAdc;
    case 11:
        return kSbc;
    case 13:
        return d == 15 && s ? kCmp : kSub;
    case 14:
        return kRsb;
    default:
        return -1;
    }
}

void decode_ldst_multiple(Op& o, uint32_t h1, uint32_t h2) {
    const unsigned kind = bits(h1, 8, 7);
    if (kind != 1 && kind != 2) return;
    const bool load = bit(h1, 4), wb = bit(h1, 5);
    o.fn = load ? exec_ldm : exec_stm;
    o.n = uint8_t(bits(h1, 3, 0));
    o.imm = h2 & (load ? 0xDFFF : 0x5FFF);
    o.k = uint16_t((wb ? 1 : 0) | (kind == 2 ? 2 : 0));
    if (o.n == 15 || !o.imm) o.fn = nullptr;
}

void decode_dual_exclusive(Op& o, uint32_t pc, uint32_t h1, uint32_t h2) {
    const unsigned op1 = bits(h1, 8, 7), op2 = bits(h1, 5, 4), op3 = bits(h2, 7, 4);
    const unsigned n = bits(h1, 3, 0), t = bits(h2, 15, 12), t2 = bits(h2, 11, 8);
    o.n = uint8_t(n);
    if (op1 == 0 && op2 == 0) { // STREX
        o.fn = exec_strex;
        o.d = uint8_t(t2);
        o.a = uint8_t(t);
        o.imm = bits(h2, 7, 0) * 4;
        o.sn = 4;
        return;
    }
    if (op1 == 0 && op2 == 1) { // LDREX
        o.fn = exec_ldrex;
        o.d = uint8_t(t);
        o.imm = bits(h2, 7, 0) * 4;
        o.sn = 4;
        return;
    }
    if ((op1 & 2) || (op2 & 2)) { // LDRD, STRD
        const bool p = bit(h1, 8), u = bit(h1, 7), w = bit(h1, 5), load = bit(h1, 4);
        const uint32_t off = bits(h2, 7, 0) * 4;
        const uint32_t imm = u ? off : uint32_t(0u - off);
        o.fn = load ? exec_ldrd : exec_strd;
        o.d = uint8_t(t);
        o.a = uint8_t(t2);
        o.imm = imm;
        o.k = uint16_t(!p ? kPostIndex : w ? kPreIndex : kOffset);
        if (n == 15) {
            if (!load || w || !p) {
                o.fn = nullptr;
                return;
            }
            o.k = kLiteral;
            o.imm = ((pc + 4) & ~3u) + imm;
        }
        return;
    }
    if (op1 == 1 && op2 == 0 && (op3 == 4 || op3 == 5)) { // STREXB, STREXH
        o.fn = exec_strex;
        o.d = uint8_t(bits(h2, 3, 0));
        o.a = uint8_t(t);
        o.sn = op3 == 4 ? 1 : 2;
        return;
    }
    if (op1 == 1 && op2 == 1) {
        if (op3 == 0 || op3 == 1) { // TBB, TBH
            o.fn = exec_tbb;
            o.m = uint8_t(bits(h2, 3, 0));
            o.k = uint16_t(op3);
            return;
        }
        if (op3 == 4 || op3 == 5) { // LDREXB, LDREXH
            o.fn = exec_ldrex;
            o.d = uint8_t(t);
            o.sn = op3 == 4 ? 1 : 2;
            return;
        }
    }
}

void decode_dp_shifted(Op& o, uint32_t h1, uint32_t h2) {
    const unsigned op = bits(h1, 8, 5), s = bit(h1, 4), n = bits(h1, 3, 0);
    const unsigned d = bits(h2, 11, 8), m = bits(h2, 3, 0);
    const unsigned imm5 = bits(h2, 14, 12) << 2 | bits(h2, 7, 6), type = bits(h2, 5, 4);
    if (op == 6) { // PKHBT, PKHTB
        o.fn = exec_pkh;
        o.d = uint8_t(d);
        o.n = uint8_t(n);
        o.m = uint8_t(m);
        imm_shift(o, type & 2, imm5);
        o.k = uint16_t(bit(h2, 5));
        return;
    }
    bool no_n = false;
    int dop = dp_op(op, d, n, s, no_n);
    if (dop < 0) return;
    set_dp(o, unsigned(dop), kRegImmShift, d, no_n ? 0 : n, s);
    o.m = uint8_t(m);
    imm_shift(o, type, imm5);
}

void decode_dp_modified(Op& o, uint32_t h1, uint32_t h2) {
    const unsigned op = bits(h1, 8, 5), s = bit(h1, 4), n = bits(h1, 3, 0), d = bits(h2, 11, 8);
    const uint32_t imm12 = bit(h1, 10) << 11 | bits(h2, 14, 12) << 8 | bits(h2, 7, 0);
    bool no_n = false;
    int dop = dp_op(op, d, n, s, no_n);
    if (dop < 0) return;
    uint8_t carry = 0;
    const uint32_t imm = expand_imm(imm12, carry);
    set_dp(o, unsigned(dop), kImm, d, no_n ? 0 : n, s);
    o.imm = imm;
    o.sn = dop <= int(kTeq) ? carry : 0;
}

void decode_plain_imm(Op& o, uint32_t pc, uint32_t h1, uint32_t h2) {
    const unsigned op = bits(h1, 8, 4), n = bits(h1, 3, 0), d = bits(h2, 11, 8);
    const uint32_t imm12 = bit(h1, 10) << 11 | bits(h2, 14, 12) << 8 | bits(h2, 7, 0);
    const unsigned lsb = bits(h2, 14, 12) << 2 | bits(h2, 7, 6), low5 = bits(h2, 4, 0);
    o.d = uint8_t(d);
    o.n = uint8_t(n);
    switch (op) {
    case 0x00:
    case 0x0A:
        if (n == 15) { // ADR
            set_dp(o, kMov, kImm, d, 0, 0);
            o.imm = op == 0 ? ((pc + 4) & ~3u) + imm12 : ((pc + 4) & ~3u) - imm12;
            return;
        }
        set_dp(o, op == 0 ? kAdd : kSub, kImm, d, n, 0);
        o.imm = imm12;
        return;
    case 0x04:
        set_dp(o, kMov, kImm, d, 0, 0);
        o.imm = bits(h1, 3, 0) << 12 | imm12;
        return;
    case 0x0C:
        o.fn = exec_movt;
        o.imm = bits(h1, 3, 0) << 12 | imm12;
        return;
    case 0x10:
    case 0x12:
    case 0x18:
    case 0x1A: {
        const bool is_signed = op < 0x18, sh = bit(h1, 5);
        o.fn = exec_sat;
        if (sh && lsb == 0) { // the 16-bit forms
            o.k = is_signed ? kSsat16 : kUsat16;
            o.a = uint8_t(is_signed ? low5 + 1 : low5);
            return;
        }
        o.k = is_signed ? kSsat : kUsat;
        o.a = uint8_t(is_signed ? low5 + 1 : low5);
        imm_shift(o, sh ? 2 : 0, lsb);
        return;
    }
    case 0x14:
    case 0x1C:
        o.fn = exec_bitfield;
        o.k = op == 0x14 ? kSbfx : kUbfx;
        o.sn = uint8_t(lsb);
        o.a = uint8_t(low5);
        return;
    case 0x16:
        o.fn = exec_bitfield;
        o.k = n == 15 ? kBfc : kBfi;
        o.sn = uint8_t(lsb);
        o.a = uint8_t(low5);
        return;
    default:
        return;
    }
}

void decode_branch_misc(Op& o, uint32_t pc, uint32_t h1, uint32_t h2) {
    const unsigned op1 = bits(h2, 14, 12);
    const uint32_t s = bit(h1, 10), j1 = bit(h2, 13), j2 = bit(h2, 11);
    if ((op1 & 5) == 0) {
        if (bits(h1, 9, 7) != 7) { // B<cond>
            o.fn = exec_bcond;
            o.d = uint8_t(bits(h1, 9, 6));
            uint32_t off =
                s << 20 | j2 << 19 | j1 << 18 | bits(h1, 5, 0) << 12 | bits(h2, 10, 0) << 1;
            o.imm = pc + 4 + sign_extend(off, 21);
            return;
        }
        const unsigned op = bits(h1, 10, 4);
        if ((op & 0x7E) == 0x38 && op1 == 0) { // MSR
            o.fn = exec_msr;
            o.n = uint8_t(bits(h1, 3, 0));
            o.imm = bits(h2, 7, 0);
            o.k = uint16_t(bits(h2, 11, 10));
            return;
        }
        if (op == 0x3A && op1 == 0) { // hints
            const unsigned hint = bits(h2, 7, 0);
            o.fn = hint == 3 ? exec_wfi : hint == 2 ? exec_wfe : hint == 4 ? exec_sev : exec_nop;
            return;
        }
        if (op == 0x3B && op1 == 0) {
            const unsigned kind = bits(h2, 7, 4);
            if (kind == 2) o.fn = exec_clrex;
            if (kind == 4 || kind == 5 || kind == 6) o.fn = exec_nop; // DSB, DMB, ISB
            return;
        }
        if ((op & 0x7E) == 0x3E && op1 == 0) { // MRS
            o.fn = exec_mrs;
            o.d = uint8_t(bits(h2, 11, 8));
            o.imm = bits(h2, 7, 0);
            return;
        }
        if (op == 0x7F && op1 == 2) { // UDF
            o.fn = exec_udf;
            return;
        }
        return;
    }
    const uint32_t i1 = !(j1 ^ s), i2 = !(j2 ^ s);
    const uint32_t off =
        s << 24 | i1 << 23 | i2 << 22 | bits(h1, 9, 0) << 12 | bits(h2, 10, 0) << 1;
    if ((op1 & 5) == 1) { // B
        o.fn = exec_b;
        o.imm = pc + 4 + sign_extend(off, 25);
        return;
    }
    if ((op1 & 5) == 5) { // BL
        o.fn = exec_bl;
        o.imm = pc + 4 + sign_extend(off, 25);
        return;
    }
    o.fn = exec_udf; // BLX (immediate): no ARM state on this core
}

void decode_ldst_single(Op& o, uint32_t pc, uint32_t h1, uint32_t h2) {
    const bool load = bit(h1, 4), sign = bit(h1, 8), u12 = bit(h1, 7);
    const unsigned size_code = bits(h1, 6, 5);
    const unsigned n = bits(h1, 3, 0), t = bits(h2, 15, 12);
    if (size_code == 3) return;
    const unsigned size = 1u << size_code;
    if (!load && sign) return;
    if (sign && size == 4) return;
    if (load && t == 15 && size < 4) { // PLD, PLI and the unallocated hints
        o.fn = exec_nop;
        return;
    }
    if (n == 15) {
        if (!load) return;
        const uint32_t imm12 = bits(h2, 11, 0);
        const uint32_t base = (pc + 4) & ~3u;
        set_load(o, size, sign, kLiteral, t, 15, u12 ? base + imm12 : base - imm12);
        return;
    }
    unsigned mode;
    uint32_t imm = 0;
    if (u12) {
        mode = kOffset;
        imm = bits(h2, 11, 0);
    } else if (bit(h2, 11)) {
        const bool p = bit(h2, 10), u = bit(h2, 9), w = bit(h2, 8);
        const uint32_t off = bits(h2, 7, 0);
        imm = u ? off : uint32_t(0u - off);
        mode = !p ? kPostIndex : w ? kPreIndex : kOffset;
        if (!p && !w) return;
    } else if (bits(h2, 11, 6) == 0) {
        mode = kRegOffset;
        o.m = uint8_t(bits(h2, 3, 0));
        o.sn = uint8_t(bits(h2, 5, 4));
    } else {
        return;
    }
    if (load)
        set_load(o, size, sign, mode, t, n, imm);
    else
        set_store(o, size, mode, t, n, imm);
}

void decode_dp_register(Op& o, uint32_t h1, uint32_t h2) {
    const unsigned op1 = bits(h1, 7, 4), op2 = bits(h2, 7, 4);
    const unsigned n = bits(h1, 3, 0), d = bits(h2, 11, 8), m = bits(h2, 3, 0);
    if (bits(h2, 15, 12) != 15) return;
    o.d = uint8_t(d);
    o.n = uint8_t(n);
    o.m = uint8_t(m);
    if ((op1 & 8) == 0 && op2 == 0) { // LSL, LSR, ASR, ROR (register)
        set_dp(o, kMov, kRegRegShift, d, 0, bit(h1, 4));
        o.m = uint8_t(n);
        o.a = uint8_t(m);
        o.st = uint8_t(bits(h1, 6, 5));
        return;
    }
    if ((op1 & 8) == 0 && (op2 & 8)) { // extends
        static constexpr int kKinds[8] = {kSxth, kUxth, kSxtb16, kUxtb16, kSxtb, kUxtb, -1, -1};
        const int kind = kKinds[op1 & 7];
        if (kind < 0) return;
        o.fn = exec_extend;
        o.k = uint16_t(kind);
        o.sn = uint8_t(bits(h2, 5, 4) * 8);
        return;
    }
    if ((op1 & 8) && (op2 & 8) == 0) { // parallel add and subtract
        static constexpr int kOps[8] = {4, 0, 1, -1, 7, 3, 2, -1};
        const int op = kOps[op1 & 7];
        const unsigned pre = op2 & 3;
        if (op < 0 || pre == 3) return;
        o.fn = exec_parallel;
        o.k = uint16_t(((op2 & 4) | pre) << 3 | unsigned(op));
        return;
    }
    if ((op1 & 0xC) == 8 && (op2 & 0xC) == 8) {
        const unsigned a = op1 & 3, b = op2 & 3;
        if (a == 0) {
            o.fn = exec_qarith;
            o.k = uint16_t(b == 0 ? kQadd : b == 1 ? kQdadd : b == 2 ? kQsub : kQdsub);
            return;
        }
        o.fn = exec_misc;
        if (a == 1) o.k = uint16_t(b == 0 ? kRev : b == 1 ? kRev16 : b == 2 ? kRbit : kRevsh);
        if (a == 2 && b == 0) o.k = kSel;
        if (a == 3 && b == 0) o.k = kClz;
        if ((a == 2 || a == 3) && b != 0) o.fn = nullptr;
        return;
    }
}

void decode_multiply(Op& o, uint32_t h1, uint32_t h2) {
    const unsigned op1 = bits(h1, 6, 4), op2 = bits(h2, 5, 4);
    const unsigned ra = bits(h2, 15, 12);
    o.n = uint8_t(bits(h1, 3, 0));
    o.d = uint8_t(bits(h2, 11, 8));
    o.m = uint8_t(bits(h2, 3, 0));
    o.a = uint8_t(ra);
    o.fn = exec_mul;
    const bool acc = ra != 15;
    switch (op1) {
    case 0:
        if (op2 == 0)
            o.k = acc ? kMla : kMul;
        else if (op2 == 1)
            o.k = kMls;
        else
            o.fn = nullptr;
        return;
    case 1:
        o.k = acc ? kSmlaxy : kSmulxy;
        o.sn = uint8_t(bit(h2, 5) | bit(h2, 4) << 1);
        return;
    case 2:
        o.k = acc ? kSmlad : kSmuad;
        o.sn = uint8_t(bit(h2, 4));
        if (op2 & 2) o.fn = nullptr;
        return;
    case 3:
        o.k = acc ? kSmlawy : kSmulwy;
        o.sn = uint8_t(bit(h2, 4) << 1);
        if (op2 & 2) o.fn = nullptr;
        return;
    case 4:
        o.k = acc ? kSmlsd : kSmusd;
        o.sn = uint8_t(bit(h2, 4));
        if (op2 & 2) o.fn = nullptr;
        return;
    case 5:
        o.k = acc ? kSmmla : kSmmul;
        o.sn = uint8_t(bit(h2, 4));
        if (op2 & 2) o.fn = nullptr;
        return;
    case 6:
        o.k = kSmmls;
        o.sn = uint8_t(bit(h2, 4));
        if (op2 & 2) o.fn = nullptr;
        return;
    default:
        o.k = acc ? kUsada8 : kUsad8;
        if (op2) o.fn = nullptr;
        return;
    }
}

void decode_long_multiply(Op& o, uint32_t h1, uint32_t h2) {
    const unsigned op1 = bits(h1, 6, 4), op2 = bits(h2, 7, 4);
    o.n = uint8_t(bits(h1, 3, 0));
    o.m = uint8_t(bits(h2, 3, 0));
    o.d = uint8_t(bits(h2, 15, 12)); // RdLo
    o.a = uint8_t(bits(h2, 11, 8));  // RdHi
    o.fn = exec_mull;
    if (op1 == 0 && op2 == 0)
        o.k = kSmull;
    else if (op1 == 2 && op2 == 0)
        o.k = kUmull;
    else if (op1 == 4 && op2 == 0)
        o.k = kSmlal;
    else if (op1 == 6 && op2 == 0)
        o.k = kUmlal;
    else if (op1 == 6 && op2 == 6)
        o.k = kUmaal;
    else if (op1 == 4 && (op2 & 0xC) == 8) {
        o.k = kSmlalxy;
        o.sn = uint8_t(bit(h2, 5) | bit(h2, 4) << 1);
    } else if (op1 == 4 && (op2 & 0xE) == 0xC) {
        o.k = kSmlald;
        o.sn = uint8_t(op2 & 1);
    } else if (op1 == 5 && (op2 & 0xE) == 0xC) {
        o.k = kSmlsld;
        o.sn = uint8_t(op2 & 1);
    } else if ((op1 == 1 || op1 == 3) && op2 == 0xF) {
        o.k = op1 == 1 ? kSdiv : kUdiv;
        o.d = uint8_t(bits(h2, 11, 8));
    } else {
        o.fn = nullptr;
    }
}

// The groups decoded here are decoded whole: an encoding none of their forms takes is one the
// architecture leaves undefined, and the core takes a UsageFault for it.
void undefined_unless_decoded(Op& o) {
    if (!o.fn) o.fn = exec_udf;
}

void decode32(Op& o, uint32_t pc, uint32_t h1, uint32_t h2) {
    const unsigned op1 = bits(h1, 12, 11), op2 = bits(h1, 10, 4);
    if (op1 == 1) {
        if ((op2 & 0x64) == 0x00) return decode_ldst_multiple(o, h1, h2);
        if ((op2 & 0x64) == 0x04) return decode_dual_exclusive(o, pc, h1, h2);
        if ((op2 & 0x60) == 0x20) {
            decode_dp_shifted(o, h1, h2);
            return undefined_unless_decoded(o);
        }
    } else if (op1 == 2) {
        if (bit(h2, 15)) return decode_branch_misc(o, pc, h1, h2);
        if (bit(h1, 9)) {
            decode_plain_imm(o, pc, h1, h2);
            return undefined_unless_decoded(o);
        }
        decode_dp_modified(o, h1, h2);
        return undefined_unless_decoded(o);
    } else {
        if ((op2 & 0x71) == 0x00) return decode_ldst_single(o, pc, h1, h2); // stores
        if ((op2 & 0x67) == 0x01 || (op2 & 0x67) == 0x03 || (op2 & 0x67) == 0x05)
            return decode_ldst_single(o, pc, h1, h2);
        if ((op2 & 0x70) == 0x20) {
            decode_dp_register(o, h1, h2);
            return undefined_unless_decoded(o);
        }
        if ((op2 & 0x78) == 0x30) {
            decode_multiply(o, h1, h2);
            return undefined_unless_decoded(o);
        }
        if ((op2 & 0x78) == 0x38) {
            decode_long_multiply(o, h1, h2);
            return undefined_unless_decoded(o);
        }
    }
    if ((op2 & 0x40) == 0x40) { // coprocessor space
        const unsigned coproc = bits(h2, 11, 8);
        if (coproc == 10 || coproc == 11) return decode_fp(o, pc, uint16_t(h1), uint16_t(h2));
        o.fn = exec_nocp; // no other coprocessor on this core
    }
}

} // namespace

void decode(Op& o, uint32_t pc, uint16_t hw1, uint16_t hw2) {
    if ((hw1 >> 11) >= 0x1D)
        decode32(o, pc, hw1, hw2);
    else
        decode16(o, pc, hw1);
    tailor_dp(o);
}

} // namespace larkfirm::sim::own
