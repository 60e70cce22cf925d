// Thumb decoding for the code hook. The SP test errs towards yes: a needless SP read costs
// a little time, a missed one a wrong lowest-SP figure.
#include "core/code_info.h"
#include "core/machine.h"

#include <algorithm>

namespace larkfirm::sim {
namespace code_info {
namespace {

constexpr unsigned kSp = 13;

bool narrow_writes_sp(uint16_t hw1) {
    if ((hw1 & 0xFF00) == 0xB000) return true; // ADD/SUB SP, #imm
    if ((hw1 & 0xF600) == 0xB400) return true; // PUSH, POP
    if ((hw1 & 0xFC00) == 0x4400) {            // ADD, MOV with high registers
        const unsigned op = (hw1 >> 8) & 3;
        const unsigned rd = (hw1 >> 4 & 8) | (hw1 & 7);
        return (op == 0 || op == 2) && rd == kSp;
    }
    return false;
}

bool wide_writes_sp(uint16_t hw1, uint16_t hw2) {
    const unsigned rn = hw1 & 0xF;
    const unsigned rt = hw2 >> 12;
    const unsigned rd = (hw2 >> 8) & 0xF;
    const bool load = hw1 & 0x10;
    if ((hw1 & 0xFE40) == 0xE800) return rn == kSp || (load && (hw2 & 0x2000)); // LDM, STM
    if ((hw1 & 0xFE40) == 0xE840) return rn == kSp || rt == kSp || rd == kSp;   // dual, exclusive
    if ((hw1 & 0xFE00) == 0xEA00) return rd == kSp; // data processing, shifted register
    if ((hw1 & 0xEC00) == 0xEC00) return rn == kSp || rt == kSp; // coprocessor, FP
    if ((hw1 & 0xF800) == 0xF000) {
        if (!(hw2 & 0x8000)) return rd == kSp;        // data processing, immediate
        if ((hw1 & 0xFFE0) == 0xF380) return true;    // MSR (MSP, PSP, CONTROL)
        return (hw1 & 0xFFE0) == 0xF3E0 && rd == kSp; // MRS
    }
    if ((hw1 & 0xFE00) == 0xF800) { // single loads and stores
        if (load && rt == kSp) return true;
        return rn == kSp && !(hw1 & 0x80) && (hw2 & 0x800); // the forms with writeback
    }
    if ((hw1 & 0xFE00) == 0xFA00) return rd == kSp || rt == kSp; // register, multiply, divide
    return false;
}

bool is_wide(uint16_t hw1) {
    return (hw1 >> 11) >= 0x1D;
}

} // namespace

uint8_t decode(uint16_t hw1, uint16_t hw2) {
    uint8_t f = known;
    if (!is_wide(hw1)) {
        if (narrow_writes_sp(hw1)) f |= sp_write;
        if (hw1 == 0xB662 || hw1 == 0xB661) f |= unmask; // CPSIE i / f
        if (hw1 == 0xBF20 || hw1 == 0xBF40) f |= event;  // WFE, SEV
        return f;
    }
    if (wide_writes_sp(hw1, hw2)) f |= sp_write;
    const unsigned coproc = (hw2 >> 8) & 0xF;
    if ((hw1 & 0xEC00) == 0xEC00 && (coproc == 10 || coproc == 11)) f |= fp;
    // MSR PRIMASK, BASEPRI, BASEPRI_MAX, FAULTMASK
    if ((hw1 & 0xFFF0) == 0xF380 && (hw2 & 0xFF00) == 0x8800 && (hw2 & 0xFC) == 0x10) f |= unmask;
    if ((hw1 & 0xFFF0) == 0xF380 && (hw2 & 0xFF00) == 0x8800 && (hw2 & 0xFF) == 0x14) f |= control;
    if ((hw1 & 0xFFD0) == 0xFB90 && (hw2 & 0xF0F0) == 0xF0F0) f |= div;
    if (hw1 == 0xF3AF && (hw2 == 0x8002 || hw2 == 0x8004)) f |= event;
    return f;
}

} // namespace code_info

uint64_t CodeInfo::gen_now() const {
    return m_.cpu.code_gen();
}

uint8_t CodeInfo::slow(uint32_t addr) {
    const uint8_t* p = m_.bus.host_ptr(addr, 2);
    if (!p) return 0;
    const uint16_t hw1 = uint16_t(p[0] | p[1] << 8);
    const uint8_t* q = m_.bus.host_ptr(addr, 4);
    const uint16_t hw2 = q ? uint16_t(q[2] | q[3] << 8) : 0;
    const uint8_t f = code_info::decode(hw1, hw2);
    const uint32_t off = flash_offset(addr);
    if (off < kFlashSize && (q || (hw1 >> 11) < 0x1D)) {
        if (gen_ != gen_now()) {
            table_.assign(kFlashSize / 2, 0);
            gen_ = gen_now();
        }
        table_[off >> 1] = f;
    }
    return f;
}

} // namespace larkfirm::sim
