// Thumb decoding for the fast path: instruction lengths, SP writes, mask changes, FP.
#include "core/blocks.h"

#include <bit>

namespace larkfirm::sim {
namespace {

// Expands Thumb's 12-bit modified immediate. With the top two bits clear, bits 9:8 pick how the
// low byte is repeated; otherwise a byte with its top bit forced on is rotated right by bits 11:7.
// For example 0xE80 is 0x80 rotated right by 29, which gives 0x400.
uint32_t expand_imm(uint32_t imm12) {
    const uint32_t imm8 = imm12 & 0xFF;
    if ((imm12 >> 10) == 0) {
        switch ((imm12 >> 8) & 3) {
        case 0:
            return imm8;
        case 1:
            return imm8 << 16 | imm8;
        case 2:
            return imm8 << 24 | imm8 << 8;
        default:
            return imm8 * 0x01010101u;
        }
    }
    return std::rotr(0x80u | (imm12 & 0x7F), int(imm12 >> 7));
}

// Keeps the low 32 bits, as SP arithmetic wraps: adding 0xFF000000 becomes a delta of -0x01000000.
SpEffect delta(int64_t d) {
    return {int32_t(d), false};
}

constexpr SpEffect kDynamic{0, true};
constexpr unsigned kSp = 13;

SpEffect narrow(uint16_t hw1) {
    if ((hw1 & 0xFF80) == 0xB000) return delta(int(hw1 & 0x7F) * 4);  // ADD SP, #imm
    if ((hw1 & 0xFF80) == 0xB080) return delta(-int(hw1 & 0x7F) * 4); // SUB SP, #imm
    // Nine bits: r0-r7 plus bit 8, which is LR for PUSH and PC for POP. PUSH {r4, lr} is 0xB510,
    // two registers, so SP drops by 8.
    const int regs = std::popcount(unsigned(hw1 & 0x1FF));
    if ((hw1 & 0xFE00) == 0xB400) return delta(-regs * 4); // PUSH
    if ((hw1 & 0xFE00) == 0xBC00) return delta(regs * 4);  // POP
    // The mask ignores bit 9, so it takes ADD (0x44xx) and MOV (0x46xx) but not CMP (0x45xx),
    // which writes no register. Rd is split over bit 7 and bits 2:0.
    if ((hw1 & 0xFD00) == 0x4400) {                        // ADD/MOV with high registers
        const unsigned rd = (hw1 >> 4 & 8) | (hw1 & 7);
        if (rd == kSp) return kDynamic;
    }
    return {};
}

SpEffect wide(uint16_t hw1, uint16_t hw2) {
    const unsigned rn = hw1 & 0xF;
    const bool w = hw1 & 0x20;
    if ((hw1 & 0xFE40) == 0xE800) { // load/store multiple
        // Without writeback the base register keeps its value, so SP does not move.
        if (rn != kSp || !w) return {};
        const int regs = std::popcount(unsigned(hw2));
        const unsigned op = (hw1 >> 7) & 3;
        const bool load = hw1 & 0x10;
        // PUSH.W {r4-r11, lr} is E92D 4FF0: nine registers, a delta of -36.
        if (op == 2 && !load) return delta(-regs * 4); // STMDB SP!
        if (op == 1 && load) return delta(regs * 4);   // LDMIA SP!
        return kDynamic;
    }
    if ((hw1 & 0xFE40) == 0xE840) { // load/store dual, exclusive, table branch
        const bool load = hw1 & 0x10;
        const bool p = hw1 & 0x100;
        // With P or W set a load is LDRD, and either of its two target registers may be SP. This
        // is tested before the writeback, because the loaded value cannot be known here.
        if (load && (p || w) && ((hw2 >> 12) == kSp || ((hw2 >> 8) & 0xF) == kSp)) return kDynamic;
        if (!w || rn != kSp) return {};
        const int imm = int(hw2 & 0xFF) * 4;
        // Bit 7 gives the direction. The offset counts for pre- and post-indexed forms alike, as
        // both leave it in the base.
        return delta(hw1 & 0x80 ? imm : -imm);
    }
    if ((hw1 & 0xFE00) == 0xEA00) // data processing, shifted register
        return ((hw2 >> 8) & 0xF) == kSp ? kDynamic : SpEffect{};
    if ((hw1 & 0xEE00) == 0xEC00) { // coprocessor loads and stores
        if (rn != kSp || !w) return {};
        const int imm = int(hw2 & 0xFF) * 4;
        // The immediate counts words, so VPUSH {d8-d15} holds 16 and moves SP by -64. Forms with
        // bit 6 set do not equal these exact halfwords and end as kDynamic.
        if (hw1 == 0xED2D) return delta(-imm); // VPUSH
        if (hw1 == 0xECBD) return delta(imm);  // VPOP
        return kDynamic;
    }
    if ((hw1 & 0xF800) == 0xF000) {
        const unsigned rd = (hw2 >> 8) & 0xF;
        if (hw2 & 0x8000) // branches and control: MRS
            return (hw1 & 0xFFE0) == 0xF3E0 && rd == kSp ? kDynamic : SpEffect{};
        if (rd != kSp) return {};
        // Joins i:imm3:imm8. SUB.W SP, SP, #0x400 is F5AD 6D80: i = 1, imm3 = 6 and imm8 = 0x80
        // make 0xE80, which expand_imm turns into 0x400.
        const uint32_t imm12 = (hw1 & 0x400u) << 1 | (hw2 & 0x7000u) >> 4 | (hw2 & 0xFFu);
        if (!(hw1 & 0x200)) { // modified immediate
            const unsigned op = (hw1 >> 5) & 0xF;
            // The delta is known only when SP is also the source; SP computed from another
            // register is dynamic.
            if (rn == kSp && op == 8) return delta(int64_t(expand_imm(imm12)));
            if (rn == kSp && op == 13) return delta(-int64_t(expand_imm(imm12)));
            return kDynamic;
        }
        const unsigned op = (hw1 >> 4) & 0x1F;
        if (rn == kSp && op == 0) return delta(int(imm12));   // ADDW
        if (rn == kSp && op == 10) return delta(-int(imm12)); // SUBW
        return kDynamic;
    }
    if ((hw1 & 0xFE00) == 0xF800) { // single loads and stores
        const bool load = hw1 & 0x10;
        if (load && (hw2 >> 12) == kSp) return kDynamic;
        // Only the 8-bit immediate form with its writeback bit set moves the base. The offset is
        // in bytes, not words: STR r0, [sp, #-4]! gives -4.
        if (rn == kSp && !(hw1 & 0x80) && (hw2 & 0x800) && (hw2 & 0x100)) {
            const int imm = int(hw2 & 0xFF);
            return delta(hw2 & 0x200 ? imm : -imm);
        }
        return {};
    }
    if ((hw1 & 0xFE00) == 0xFA00) { // data processing (register), multiplies
        if (((hw2 >> 8) & 0xF) == kSp) return kDynamic;
        // Long multiplies write a second result register, held in bits 15:12.
        if ((hw1 & 0xFF80) == 0xFB80 && (hw2 >> 12) == kSp) return kDynamic;
    }
    return {};
}

} // namespace

bool is_wide(uint16_t hw1) {
    // Top five bits of 11101, 11110 or 11111 start a 32-bit instruction.
    return (hw1 >> 11) >= 0x1D;
}

SpEffect sp_effect(uint16_t hw1, uint16_t hw2) {
    return is_wide(hw1) ? wide(hw1, hw2) : narrow(hw1);
}

bool is_unmask(uint16_t hw1, uint16_t hw2, bool is32) {
    if (!is32) return hw1 == 0xB662 || hw1 == 0xB661; // CPSIE i / f
    // Accepts special registers 16 to 19. The value written is not in the encoding, so an MSR that
    // raises the mask counts too.
    return (hw1 & 0xFFF0) == 0xF380 && (hw2 & 0xFF00) == 0x8800 && (hw2 & 0xFC) == 0x10;
}

bool is_fp(uint16_t hw1, uint16_t hw2, bool is32) {
    const unsigned coproc = (hw2 >> 8) & 0xF;
    return is32 && (hw1 & 0xEC00) == 0xEC00 && (coproc == 10 || coproc == 11);
}

unsigned it_slots(uint16_t hw1) {
    // A zero low nibble is a hint such as NOP, and must be caught before the count of trailing
    // zeros below.
    if ((hw1 & 0xFF00) != 0xBF00 || !(hw1 & 0xF)) return 0;
    // The lowest set bit ends the mask: 0xBF08 covers one instruction, 0xBF01 four.
    return 4u - unsigned(std::countr_zero(unsigned(hw1 & 0xF)));
}

uint32_t span(const uint8_t* p, uint32_t avail, unsigned slots) {
    uint32_t off = 0;
    for (unsigned i = 0; i < slots; ++i) {
        if (off + 2 > avail) return 0;
        off += is_wide(uint16_t(p[off] | p[off + 1] << 8)) ? 4 : 2;
    }
    // The last instruction may be wide with its second halfword beyond `avail`.
    return off <= avail ? off : 0;
}

// The caller sets b.addr and b.size first, and `avail` must be at least b.size. gen and fn are
// left as they were.
void BlockCache::decode(BlockInfo& b, const uint8_t* code, uint32_t avail) {
    b.insns = 0;
    b.last = b.addr;
    b.sp_low = 0;
    b.sp_dynamic = b.fp = b.unmask_mid = b.unmask_last = false;
    b.exact = false;
    b.it_addr = b.it_end = 0;
    if (!code) {
        b.sp_dynamic = true; // not memory: run it one instruction at a time
        return;
    }
    int64_t sp = 0;
    unsigned it_left = 0; // instructions still under an IT
    for (uint32_t off = 0; off + 2 <= b.size;) {
        const uint16_t hw1 = uint16_t(code[off] | code[off + 1] << 8);
        const bool is32 = is_wide(hw1);
        const uint16_t hw2 =
            is32 && off + 4 <= b.size ? uint16_t(code[off + 2] | code[off + 3] << 8) : 0;
        b.last = b.addr + off;
        SpEffect e = sp_effect(hw1, hw2);
        if (it_left) {
            // A conditional SP write may or may not happen.
            if (e.delta || e.dynamic) b.sp_dynamic = true;
            --it_left;
        } else if (unsigned slots = it_slots(hw1)) {
            it_left = slots;
            // The conditional instructions are counted here, so the branch above adds nothing for
            // them.
            b.insns += 1 + slots;
            // Instructions of the IT past the block's end (read from beyond it).
            const uint32_t len = span(code + off + 2, avail - off - 2, slots);
            if (!len) b.sp_dynamic = true;
            // With an IT at offset 6 of an 8-byte block and one 16-bit instruction under it, the
            // end is offset 10, so it_end is addr + 10.
            if (b.addr + off + 2 + len > b.addr + b.size) {
                b.it_addr = b.addr + off;
                b.it_end = b.addr + off + 2 + len;
            }
        } else {
            ++b.insns;
        }
        if (e.dynamic) b.sp_dynamic = true;
        sp += e.delta;
        if (sp < b.sp_low) b.sp_low = int32_t(sp);
        const bool unmask = is_unmask(hw1, hw2, is32);
        // Takes the previous instruction's flag before it is replaced, so unmask_mid is set only
        // once another instruction follows the mask change.
        b.unmask_mid = b.unmask_mid || b.unmask_last;
        b.unmask_last = unmask;
        b.fp = b.fp || is_fp(hw1, hw2, is32);
        off += is32 ? 4 : 2;
    }
}

} // namespace larkfirm::sim
