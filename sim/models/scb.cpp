// SCB (system control block) registers.
#include "models/scb.h"
#include "core/machine.h"

namespace larkfirm::sim {
namespace {

// Decodes register accesses of the system control block, given as offsets from 0xE000E000. Plain
// configuration words (CCR, CPACR, the cache and FPU registers) sit in this object, while
// priorities, pending and active flags, fault status and VTOR are read and written straight in
// m_.exc, so a write here takes effect for exception handling without a copy step. A system reset
// request and the FPU access decision go to m_.sched as flags. reset() restores the fields of this
// object and does not touch m_.exc.
constexpr uint32_t kCcrReset = 0x00040200;    // BP | STKALIGN
// Mask for CCR writes: bits 0, 1, 3, 4, 8, 9 and 16 to 18 are taken over, the others read back as
// 0.
constexpr uint32_t kCcrWritable = 0x0007031B; // NONBASETHRDENA, USERSETMPEND, UNALIGN_TRP,
                                              // DIV_0_TRP, BFHFNMIGN, DC, IC, BP

// SHCSR bit -> exception whose active/pending state it shows.
struct ShcsrBit {
    unsigned bit;
    unsigned exc;
    // True tests the pending flag of exc, false the active flag. UsageFault, for example, has its
    // active state in bit 3 and its pending state in bit 12.
    bool pending;
};
constexpr ShcsrBit kShcsrBits[] = {
    {0, kMemManage, false}, {1, kBusFault, false}, {3, kUsageFault, false}, {7, kSvcall, false},
    {8, kDebugMon, false},  {10, kPendSv, false},  {11, kSysTick, false},   {12, kUsageFault, true},
    {13, kMemManage, true}, {14, kBusFault, true}, {15, kSvcall, true},
};

} // namespace

void Scb::reset() {
    ccr_ = kCcrReset;
    cpacr_ = csselr_ = actlr_ = 0;
    itcmcr_ = dtcmcr_ = ahbpcr_ = cacr_ = ahbscr_ = 0;
}

// Offsets from 0xE000E000.
uint32_t Scb::read(uint32_t offset, unsigned size, bool guest) {
    (void)guest;
    if (offset >= 0xD18 && offset < 0xD24) { // SHPR1-3, byte-accessible
        uint32_t v = 0;
        for (unsigned i = 0; i < size; ++i) {
            unsigned exc = 4 + (offset - 0xD18) + i;
            bool real = exc != 7 && exc != 8 && exc != 9 && exc != 10 && exc != 13;
            if (real && exc < 16) v |= uint32_t(m_.exc.prio_byte[exc]) << (8 * i);
        }
        return v;
    }
    switch (offset) {
    case 0x008:
        return actlr_;
    case 0xD00:
        return 0x410FC271; // CPUID: Cortex-M7 r0p1
    case 0xD04: {
        uint32_t v = m_.exc.current() & 0x1FF;
        if (m_.exc.active_stack.size() <= 1) v |= 1u << 11; // RETTOBASE
        unsigned pend = 0;
        for (unsigned e = 2; e < kExceptionCount && !pend; ++e)
            if (m_.exc.pending[e] && m_.exc.exception_enabled(e)) pend = e;
        v |= (pend & 0x1FF) << 12;
        for (unsigned e = kIrq0; e < kExceptionCount; ++e)
            if (m_.exc.pending[e]) v |= 1u << 22; // ISRPENDING
        if (m_.exc.pending[kSysTick]) v |= 1u << 26;
        if (m_.exc.pending[kPendSv]) v |= 1u << 28;
        if (m_.exc.pending[kNmi]) v |= 1u << 31;
        return v;
    }
    case 0xD08:
        return m_.exc.vtor;
    case 0xD0C:
        return 0xFA050000u | (m_.exc.prigroup << 8);
    case 0xD10:
        return m_.exc.scr;
    case 0xD14:
        return ccr_;
    case 0xD24: {
        uint32_t v = m_.exc.shcsr_enables;
        for (auto& b : kShcsrBits)
            if (b.pending ? m_.exc.pending[b.exc] : m_.exc.active[b.exc]) v |= 1u << b.bit;
        return v;
    }
    case 0xD28:
        return m_.exc.cfsr;
    case 0xD2C:
        return m_.exc.hfsr;
    case 0xD34:
        return m_.exc.mmfar;
    case 0xD38:
        return m_.exc.bfar;
    case 0xD78:
        return 0x09000003; // CLIDR
    case 0xD7C:
        return 0x8303C003; // CTR
    case 0xD80:
        return (csselr_ & 1) ? 0xF007E009 : 0xF003E019; // CCSIDR
    case 0xD84:
        return csselr_;
    case 0xD88:
        return cpacr_;
    case 0xF34:
        return m_.exc.fpccr;
    case 0xF38:
        return m_.exc.fpcar;
    case 0xF3C:
        return m_.exc.fpdscr;
    case 0xF40:
        return 0x10110021; // MVFR0-2
    case 0xF44:
        return 0x11000011;
    case 0xF48:
        return 0x00000040;
    case 0xF90:
        return itcmcr_;
    case 0xF94:
        return dtcmcr_;
    case 0xF98:
        return ahbpcr_;
    case 0xF9C:
        return cacr_;
    case 0xFA0:
        return ahbscr_;
    default:
        return 0;
    }
}

void Scb::write(uint32_t offset, unsigned size, uint32_t value) {
    if (offset >= 0xD18 && offset < 0xD24) {
        for (unsigned i = 0; i < size; ++i) {
            unsigned exc = 4 + (offset - 0xD18) + i;
            bool real = exc != 7 && exc != 8 && exc != 9 && exc != 10 && exc != 13;
            if (real && exc < 16) m_.exc.prio_byte[exc] = uint8_t((value >> (8 * i)) & 0xF0);
        }
        return;
    }
    switch (offset) {
    case 0x008:
        actlr_ = value;
        break;
    case 0xD04:
        if (value & (1u << 31)) m_.set_pending(kNmi);
        if (value & (1u << 28)) m_.set_pending(kPendSv);
        if (value & (1u << 27)) m_.exc.pending[kPendSv] = false;
        if (value & (1u << 26)) m_.set_pending(kSysTick);
        if (value & (1u << 25)) m_.exc.pending[kSysTick] = false;
        break;
    case 0xD08:
        m_.exc.vtor = value & 0xFFFFFF80u;
        break;
    case 0xD0C:
        if ((value >> 16) != 0x05FA) {
            m_.warn_once("AIRCR written without the key 0x05FA (write ignored)");
            break;
        }
        m_.exc.prigroup = (value >> 8) & 7;
        if (value & 4) m_.sched.reset_requested = true;
        break;
    case 0xD10:
        m_.exc.scr = value & 0x16;
        break;
    case 0xD14: {
        uint32_t v = (value & kCcrWritable) | (1u << 9);
        if ((v ^ ccr_) & (1u << 3) && m_.cpu.kind() == EngineKind::unicorn)
            m_.warn_once("CCR.UNALIGN_TRP changed: the unicorn engine does not enforce it");
        if ((v ^ ccr_) & 0x18) {
            m_.sched.div_trap = v & (1u << 4);
            m_.sched.unalign_trap = v & (1u << 3);
            m_.sched.update_gate();
            m_.request_stop(); // the next instruction sees the traps
        }
        ccr_ = v;
        break;
    }
    case 0xD24:
        m_.exc.shcsr_enables = value & (7u << 16);
        break;
    case 0xD28:
        m_.exc.cfsr &= ~value;
        break; // write 1 to clear
    case 0xD2C:
        m_.exc.hfsr &= ~value;
        break;
    case 0xD34:
        m_.exc.mmfar = value;
        break;
    case 0xD38:
        m_.exc.bfar = value;
        break;
    case 0xD84:
        csselr_ = value & 0xF;
        break;
    case 0xD88:
        cpacr_ = value & 0x00F00000u;
        // CP10 and CP11 must both allow access for FP instructions to run.
        m_.sched.fp_denied = ((cpacr_ >> 20) & 3) == 0 || ((cpacr_ >> 22) & 3) == 0 ||
                             ((cpacr_ >> 20) & 3) == 2 || ((cpacr_ >> 22) & 3) == 2;
        m_.exc.update_fp_gate();
        break;
    case 0xF34:
        m_.exc.fpccr = value & kFpccrWritable;
        m_.exc.update_fp_gate();
        break;
    case 0xF38:
        m_.exc.fpcar = value & ~7u;
        break;
    case 0xF3C:
        m_.exc.fpdscr = value & kFpdscrBits;
        m_.exc.update_fp_gate();
        break;
    case 0xF90:
        itcmcr_ = value;
        break;
    case 0xF94:
        dtcmcr_ = value;
        break;
    case 0xF98:
        ahbpcr_ = value;
        break;
    case 0xF9C:
        cacr_ = value;
        break;
    case 0xFA0:
        ahbscr_ = value;
        break;
    case 0xF60: // DCISW
        // The caches are not modelled, but this one loses data on silicon: a running
        // write-back cache holds lines that are newer than memory.
        if (ccr_ & (1u << 16))
            m_.warn_once("D-cache invalidated by set/way (DCISW) while it is on: dirty lines "
                         "are lost (clean and invalidate with DCCISW)");
        break;
    default:
        break; // other cache maintenance and write-only registers: accepted
    }
}

} // namespace larkfirm::sim
