// The handlers the decoder picks from: integer (exec_int.cpp) and FP (exec_fp.cpp).
#pragma once

#include "core/own/core.h"

#include <bit>

namespace larkfirm::sim::own {

// Data processing: the operation and the form of its second operand.
enum DpOp : unsigned {
    kAnd,
    kEor,
    kOrr,
    kOrn,
    kBic,
    kMov,
    kMvn,
    kTst,
    kTeq,
    kAdd,
    kAdc,
    kSub,
    kSbc,
    kRsb,
    kCmp,
    kCmn,
    kDpOps
};
enum DpForm : unsigned { kImm, kRegImmShift, kRegRegShift, kDpForms };
Exec dp_handler(unsigned op, unsigned form);
enum ShiftKind : unsigned { kNoShift, kLsl, kLsr, kAsr, kRor, kRrx, kShiftKinds };
enum FlagRule : unsigned { kNoFlags, kFlags, kFlagsOutsideIt, kFlagRules };

// An immediate shift, amount n as DecodeImmShift leaves it (LSL 1..31, LSR and ASR 1..32,
// ROR 1..31, RRX).
template <unsigned SH> inline uint32_t shift_imm(uint32_t v, unsigned n, bool& carry) {
    if constexpr (SH == kNoShift) {
        return v;
    } else if constexpr (SH == kLsl) {
        carry = (v >> (32 - n)) & 1;
        return v << n;
    } else if constexpr (SH == kLsr) {
        carry = (uint64_t(v) >> (n - 1)) & 1;
        return uint32_t(uint64_t(v) >> n);
    } else if constexpr (SH == kAsr) {
        const int64_t w = int32_t(v);
        carry = (w >> (n - 1)) & 1;
        return uint32_t(w >> n);
    } else if constexpr (SH == kRor) {
        const uint32_t r = std::rotr(v, int(n));
        carry = r >> 31;
        return r;
    } else {
        const uint32_t r = (v >> 1) | (carry ? 1u << 31 : 0);
        carry = v & 1;
        return r;
    }
}

// Instructions a straight run (engine.cpp) executes in place rather than by calling their
// handler, each as its handler does; a memory access off the fast path calls the handler.
enum FastKind : uint8_t {
    kCall,
    kMovR, // MOV Rd, Rm
    kMovI,
    kMovsI,
    kLslI, // LSL Rd, Rm, #sn, and LSR, ASR; with S the ones below
    kLsrI,
    kAsrI,
    kLslsI,
    kLsrsI,
    kAsrsI,
    kUxtbR, // UXTB Rd, Rm, and UXTH
    kUxthR,
    kTbb, // TBB and TBH
    kLdm, // LDM, POP (with the PC: a plain return; an exception return through the handler)
    kStm, // STM, PUSH
    kCmpI,
    kCmpR,
    kAddI,
    kAddsI,
    kSubI,
    kSubsI,
    kAddR,
    kAddsR,
    kSubR,
    kSubsR,
    kLdrI, // LDR Rt, [Rn, #imm]
    kLdrLit,
    kLdrPost, // LDR Rt, [Rn], #imm
    kLdrR,    // LDR Rt, [Rn, Rm, LSL #sn]
    kLdrbI,
    kLdrbPost,
    kLdrhI,
    kLdrhR,
    kStrI,
    kStrR, // STR Rt, [Rn, Rm, LSL #sn]
    kStrhI,
    kStrbI,
    kStrbPre, // STRB Rt, [Rn, #imm]!
    kBranch,
    kBcond,
    kBl,
    kCbz,
};
uint8_t fast_kind(const Op& o);
// Swaps a data-processing handler for one made for the op's shift, carry and flags.
void tailor_dp(Op& o);

// Loads and stores: size in bytes, sign extension, addressing.
enum AddrMode : unsigned { kOffset, kRegOffset, kPreIndex, kPostIndex, kLiteral, kModes };
Exec load_handler(unsigned size, bool sign, unsigned mode);
Exec store_handler(unsigned size, unsigned mode);

void exec_ldrd(Core&, const Op&); // k: addressing mode
void exec_strd(Core&, const Op&);
void exec_ldrex(Core&, const Op&); // sn: size
void exec_strex(Core&, const Op&);
void exec_clrex(Core&, const Op&);
void exec_ldm(Core&, const Op&); // k: bit 0 writeback, bit 1 decrement before
void exec_stm(Core&, const Op&);

void exec_b(Core&, const Op&);
void exec_bcond(Core&, const Op&); // d: condition
void exec_bl(Core&, const Op&);
void exec_bx(Core&, const Op&);
void exec_blx(Core&, const Op&);
void exec_cbz(Core&, const Op&); // k: 1 for CBNZ
void exec_tbb(Core&, const Op&); // k: 1 for TBH

void exec_it(Core&, const Op&);
void exec_nop(Core&, const Op&);
void exec_wfi(Core&, const Op&);
void exec_wfe(Core&, const Op&);
void exec_sev(Core&, const Op&);
void exec_cps(Core&, const Op&);
void exec_mrs(Core&, const Op&);
void exec_msr(Core&, const Op&);
void exec_svc(Core&, const Op&);
void exec_bkpt(Core&, const Op&);
void exec_udf(Core&, const Op&);
void exec_nocp(Core&, const Op&);

void exec_movt(Core&, const Op&);
void exec_pkh(Core&, const Op&);      // k: 1 for PKHTB
void exec_extend(Core&, const Op&);   // k: kind, sn: rotation; n == 15: no add
void exec_bitfield(Core&, const Op&); // k: kind
void exec_sat(Core&, const Op&);      // k: kind
void exec_misc(Core&, const Op&);     // k: CLZ, RBIT, REV ...
void exec_parallel(Core&, const Op&); // k: prefix << 3 | operation
void exec_qarith(Core&, const Op&);   // k: QADD, QDADD, QSUB, QDSUB
void exec_mul(Core&, const Op&);      // k: kind
void exec_mull(Core&, const Op&);     // k: kind (64-bit results, divides)

// FP (exec_fp.cpp): every handler checks CPACR first.
void exec_fp(Core&, const Op&);

enum BitfieldKind : uint16_t { kUbfx, kSbfx, kBfi, kBfc };
enum SatKind : uint16_t { kSsat, kUsat, kSsat16, kUsat16 };
enum MiscKind : uint16_t { kClz, kRbit, kRev, kRev16, kRevsh, kSel };
enum QKind : uint16_t { kQadd, kQdadd, kQsub, kQdsub };
enum ExtendKind : uint16_t { kSxtb, kUxtb, kSxth, kUxth, kSxtb16, kUxtb16 };
enum MulKind : uint16_t {
    kMul,
    kMla,
    kMls,
    kSmulxy, // sn bit 0: N top, bit 1: M top
    kSmlaxy,
    kSmulwy, // sn bit 1: M top
    kSmlawy,
    kSmuad, // sn bit 0: exchange
    kSmlad,
    kSmusd,
    kSmlsd,
    kSmmul, // sn bit 0: round
    kSmmla,
    kSmmls,
    kUsad8,
    kUsada8,
};
enum MullKind : uint16_t {
    kSmull,
    kUmull,
    kSmlal,
    kUmlal,
    kSmlalxy, // sn as kSmulxy
    kSmlald,  // sn bit 0: exchange
    kSmlsld,
    kUmaal,
    kSdiv,
    kUdiv,
};

} // namespace larkfirm::sim::own
