// SCB (system control block) registers and the dispatch of the whole System Control Space.
#include "peripherals.h"

namespace larkfirm::sim {
namespace {

// The reset value has branch prediction on and both caches off.
constexpr uint32_t kCcrReset = 0x00040200;    // BP | STKALIGN
// Bits outside this mask are dropped when CCR is written. Bit 9 is inside it as well, but write()
// forces that bit to 1 whatever the guest sends.
constexpr uint32_t kCcrWritable = 0x0007031B; // NONBASETHRDENA, USERSETMPEND, UNALIGN_TRP,
                                              // DIV_0_TRP, BFHFNMIGN, DC, IC, BP

// SHCSR bit -> exception whose active/pending state it shows.
struct ShcsrBit {
    unsigned bit;
    unsigned exc;
    bool pending;
};
// Bits 0 to 11 show active states and bits 12 to 15 pending ones, so UsageFault, MemManage,
// BusFault and SVCall each have two rows. The enable bits 16 to 18 have no row because they are
// stored in m_.shcsr_enables.
constexpr ShcsrBit kShcsrBits[] = {
    {0, kMemManage, false}, {1, kBusFault, false}, {3, kUsageFault, false}, {7, kSvcall, false},
    {8, kDebugMon, false},  {10, kPendSv, false},  {11, kSysTick, false},   {12, kUsageFault, true},
    {13, kMemManage, true}, {14, kBusFault, true}, {15, kSvcall, true},
};

} // namespace

// Resets only the registers stored in this object. VTOR, the priority bytes, the fault status and
// the SHCSR enables are in the Machine and are not touched here.
void Scb::reset() {
    ccr_ = kCcrReset;
    cpacr_ = scr_ = csselr_ = fpcar_ = fpdscr_ = actlr_ = 0;
    fpccr_ = 0xC0000000;
    itcmcr_ = dtcmcr_ = ahbpcr_ = cacr_ = ahbscr_ = 0;
}

// Offsets from 0xE000E000.
uint32_t Scb::read(uint32_t offset, unsigned size, bool guest) {
    (void)guest;
    // Byte 0 of SHPR1 belongs to exception 4, so the exception number is 4 plus the distance from
    // 0xD18. A word read at 0xD20 covers exceptions 12 to 15: 13 is reserved and reads as 0, while
    // SysTick (15) lands in bits 24 to 31.
    if (offset >= 0xD18 && offset < 0xD24) { // SHPR1-3, byte-accessible
        uint32_t v = 0;
        for (unsigned i = 0; i < size; ++i) {
            unsigned exc = 4 + (offset - 0xD18) + i;
            bool real = exc != 7 && exc != 8 && exc != 9 && exc != 10 && exc != 13;
            // The limit of 16 matters when an access starts near the end of the window: 4 bytes
            // from 0xD23 would otherwise run on into the interrupt priorities.
            if (real && exc < 16) v |= uint32_t(m_.prio_byte[exc]) << (8 * i);
        }
        return v;
    }
    switch (offset) {
    case 0x008:
        return actlr_;
    case 0xD00:
        return 0x410FC271; // CPUID: Cortex-M7 r0p1
    case 0xD04: {
        uint32_t v = m_.current_exception() & 0x1FF;
        // Set with one active exception and also with none, since the stack size is compared with
        // <= 1.
        if (m_.active_stack.size() <= 1) v |= 1u << 11; // RETTOBASE
        unsigned pend = 0;
        for (unsigned e = 2; e < kExceptionCount && !pend; ++e)
            if (m_.pending[e] && m_.exception_enabled(e)) pend = e;
        v |= (pend & 0x1FF) << 12;
        // Starts at kIrq0, so a pending SysTick, PendSV or NMI does not set this bit; those have
        // their own bits below.
        for (unsigned e = kIrq0; e < kExceptionCount; ++e)
            if (m_.pending[e]) v |= 1u << 22; // ISRPENDING
        if (m_.pending[kSysTick]) v |= 1u << 26;
        if (m_.pending[kPendSv]) v |= 1u << 28;
        if (m_.pending[kNmi]) v |= 1u << 31;
        return v;
    }
    case 0xD08:
        return m_.vtor;
    case 0xD0C:
        // The upper half reads as 0xFA05, not as the key 0x05FA that write() demands. A guest that
        // writes back what it read, without putting the key in, has its write ignored. With
        // prigroup 3 this returns 0xFA050300.
        return 0xFA050000u | (m_.prigroup << 8);
    case 0xD10:
        return scr_;
    case 0xD14:
        return ccr_;
    case 0xD24: {
        // Only the enables are stored; the state bits are gathered from the Machine at each read,
        // so they cannot go stale.
        uint32_t v = m_.shcsr_enables;
        for (auto& b : kShcsrBits)
            if (b.pending ? m_.pending[b.exc] : m_.active[b.exc]) v |= 1u << b.bit;
        return v;
    }
    case 0xD28:
        return m_.cfsr;
    case 0xD2C:
        return m_.hfsr;
    case 0xD34:
        return m_.mmfar;
    case 0xD38:
        return m_.bfar;
    case 0xD78:
        return 0x09000003; // CLIDR
    case 0xD7C:
        return 0x8303C003; // CTR
    case 0xD80:
        // Bit 0 of CSSELR picks the cache described, set for instruction and clear for data, so
        // the guest has to write CSSELR first.
        return (csselr_ & 1) ? 0xF007E009 : 0xF003E019; // CCSIDR
    case 0xD84:
        return csselr_;
    case 0xD88:
        return cpacr_;
    case 0xF34:
        return fpccr_;
    case 0xF38:
        return fpcar_;
    case 0xF3C:
        return fpdscr_;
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
        // Unmodelled offsets read as 0 with no warning.
        return 0;
    }
}

void Scb::write(uint32_t offset, unsigned size, uint32_t value) {
    if (offset >= 0xD18 && offset < 0xD24) {
        for (unsigned i = 0; i < size; ++i) {
            unsigned exc = 4 + (offset - 0xD18) + i;
            bool real = exc != 7 && exc != 8 && exc != 9 && exc != 10 && exc != 13;
            // Only the upper four bits of a priority are kept: writing 0xFF stores 0xF0. Reserved
            // bytes in the same word are skipped without affecting their neighbours.
            if (real && exc < 16) m_.prio_byte[exc] = uint8_t((value >> (8 * i)) & 0xF0);
        }
        return;
    }
    switch (offset) {
    case 0x008:
        actlr_ = value;
        break;
    case 0xD04:
        // The order decides a write that has both the set and the clear bit of PendSV or SysTick:
        // the clear comes second and wins. NMI can only be set here.
        if (value & (1u << 31)) m_.set_pending(kNmi);
        if (value & (1u << 28)) m_.set_pending(kPendSv);
        if (value & (1u << 27)) m_.pending[kPendSv] = false;
        if (value & (1u << 26)) m_.set_pending(kSysTick);
        if (value & (1u << 25)) m_.pending[kSysTick] = false;
        break;
    case 0xD08:
        // The vector table base is aligned to 128 bytes: 0x08000240 becomes 0x08000200.
        m_.vtor = value & 0xFFFFFF80u;
        break;
    case 0xD0C:
        if ((value >> 16) != 0x05FA) {
            m_.warn_once("AIRCR written without the key 0x05FA (write ignored)");
            break;
        }
        m_.prigroup = (value >> 8) & 7;
        // Only raises a flag; the reset does not happen inside this write.
        if (value & 4) m_.reset_requested = true;
        break;
    case 0xD10:
        scr_ = value & 0x16;
        break;
    case 0xD14: {
        uint32_t v = (value & kCcrWritable) | (1u << 9);
        // The XOR compares with the old value, so setting and clearing the bit both count as a
        // change. It has to run before ccr_ is overwritten.
        if ((v ^ ccr_) & (1u << 4))
            m_.warn_once("CCR.DIV_0_TRP changed: not enforced by the model");
        if ((v ^ ccr_) & (1u << 3))
            m_.warn_once("CCR.UNALIGN_TRP changed: not enforced by the model");
        ccr_ = v;
        break;
    }
    case 0xD24:
        // The active and pending bits cannot be changed through SHCSR here; a write to them is
        // dropped.
        m_.shcsr_enables = value & (7u << 16);
        break;
    case 0xD28:
        m_.cfsr &= ~value;
        break; // write 1 to clear
    case 0xD2C:
        m_.hfsr &= ~value;
        break;
    case 0xD34:
        m_.mmfar = value;
        break;
    case 0xD38:
        m_.bfar = value;
        break;
    case 0xD84:
        csselr_ = value & 0xF;
        break;
    case 0xD88:
        // Both two-bit fields are checked again on each write, so fp_denied follows CPACR at once.
        // 0x00F00000 gives 3 and 3 and allows FP; 0x00300000 leaves CP11 at 0 and denies it. A
        // field of 1 counts as access, the reserved value 2 does not.
        cpacr_ = value & 0x00F00000u;
        // CP10 and CP11 must both allow access for FP instructions to run.
        m_.fp_denied = ((cpacr_ >> 20) & 3) == 0 || ((cpacr_ >> 22) & 3) == 0 ||
                       ((cpacr_ >> 20) & 3) == 2 || ((cpacr_ >> 22) & 3) == 2;
        break;
    case 0xF34:
        // The guest can change only the top two bits; the low nine keep their state.
        fpccr_ = (fpccr_ & 0x1FF) | (value & 0xC0000000u);
        break;
    case 0xF38:
        fpcar_ = value & ~7u;
        break;
    case 0xF3C:
        fpdscr_ = value & 0x07C00000u;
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
    default:
        break; // cache maintenance and other write-only registers: accepted
    }
}

// The narrower windows are tested first because Scb takes whatever is left. The MPU block lies
// between SCB registers, so 0xD94 must be caught here and reaches the MPU as offset 4. SysTick and
// the MPU get offsets from their own base, the NVIC the unchanged one.
uint32_t scs_read(Machine& m, uint32_t offset, unsigned size, bool guest) {
    if (offset == 0x004) return 3; // ICTR: 4 x 32 interrupt lines
    if (offset >= 0x010 && offset < 0x020) return m.systick->read(offset - 0x010, guest);
    if (offset >= 0x100 && offset < 0x5F0) return m.nvic->read(offset, size);
    if (offset >= 0xD90 && offset < 0xDC0) return m.mpu->read(offset - 0xD90);
    return m.scb->read(offset, size, guest);
}

void scs_write(Machine& m, uint32_t offset, unsigned size, uint32_t value) {
    if (offset >= 0x010 && offset < 0x020) return m.systick->write(offset - 0x010, value);
    // The software trigger register at 0xF00 lies outside the NVIC window and is handed over as
    // 0xE00, the offset the NVIC has to recognise. Only writes are mapped; a read of 0xF00 goes to
    // Scb and gives 0.
    if ((offset >= 0x100 && offset < 0x5F0) || offset == 0xF00) {
        return m.nvic->write(offset == 0xF00 ? 0xE00 : offset, size, value);
    }
    if (offset >= 0xD90 && offset < 0xDC0) return m.mpu->write(offset - 0xD90, value);
    m.scb->write(offset, size, value);
}

// Built on the first call and kept until the program ends, so callers may hold the reference.
const std::vector<std::pair<std::string, uint32_t>>& scs_registers() {
    static const std::vector<std::pair<std::string, uint32_t>> regs = [] {
        std::vector<std::pair<std::string, uint32_t>> r = {
            {"ICTR", 0x004},     {"ACTLR", 0x008},      {"SYST_CSR", 0x010}, {"SYST_RVR", 0x014},
            {"SYST_CVR", 0x018}, {"SYST_CALIB", 0x01C}, {"CPUID", 0xD00},    {"ICSR", 0xD04},
            {"VTOR", 0xD08},     {"AIRCR", 0xD0C},      {"SCR", 0xD10},      {"CCR", 0xD14},
            {"SHPR1", 0xD18},    {"SHPR2", 0xD1C},      {"SHPR3", 0xD20},    {"SHCSR", 0xD24},
            {"CFSR", 0xD28},     {"HFSR", 0xD2C},       {"MMFAR", 0xD34},    {"BFAR", 0xD38},
            {"CLIDR", 0xD78},    {"CTR", 0xD7C},        {"CCSIDR", 0xD80},   {"CSSELR", 0xD84},
            {"CPACR", 0xD88},    {"MPU_TYPE", 0xD90},   {"MPU_CTRL", 0xD94}, {"MPU_RNR", 0xD98},
            {"MPU_RBAR", 0xD9C}, {"MPU_RASR", 0xDA0},   {"FPCCR", 0xF34},    {"FPCAR", 0xF38},
            {"FPDSCR", 0xF3C},
        };
        const char* kinds[] = {"ISER", "ICER", "ISPR", "ICPR", "IABR"};
        // The five banks are 0x80 apart with four words each: NVIC_ICPR1 has k = 3 and i = 1,
        // which gives 0x284.
        for (unsigned k = 0; k < 5; ++k)
            for (unsigned i = 0; i < 4; ++i)
                r.push_back({std::string("NVIC_") + kinds[k] + std::to_string(i),
                             0x100 + 0x80 * k + 4 * i});
        return r;
    }();
    return regs;
}

// SCB_ and NVIC_IPRn (the priority byte of IRQ n) are accepted besides the table names.
std::optional<uint32_t> scs_register_offset(std::string_view name) {
    if (name.starts_with("SCB_")) name.remove_prefix(4);
    if (name.starts_with("NVIC_IPR")) {
        std::string num(name.substr(8));
        // std::stoul would accept leading blanks or a sign, so anything but digits is turned away
        // first. NVIC_IPR37 gives 0x425.
        if (num.empty() || num.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        unsigned irq = unsigned(std::stoul(num));
        if (irq >= kIrqCount) return std::nullopt;
        return 0x400 + irq;
    }
    // The match is exact, including case.
    for (auto& [n, off] : scs_registers())
        if (n == name) return off;
    return std::nullopt;
}

} // namespace larkfirm::sim
