// The System Control Space window: SysTick, NVIC, SCB and MPU behind one address range.
#include "models/scs.h"
#include "core/machine.h"
#include "models/mpu.h"
#include "models/nvic.h"
#include "models/scb.h"
#include "models/systick.h"

#include <string>

namespace larkfirm::sim {

// Splits one 4 KB address window among SysTick, NVIC, MPU and SCB by testing offset ranges in
// order. SysTick and the MPU receive offsets relative to their own first register, the NVIC and
// SCB the offset in the window. Whatever matches no range falls through to the SCB, which reads
// unknown offsets as 0 and ignores writes to them. The name table and the lookup below turn
// register names into offsets of the same window.
uint32_t scs_read(Machine& m, uint32_t offset, unsigned size, bool guest) {
    if (offset == 0x004) return 3; // ICTR: 4 x 32 interrupt lines
    if (offset >= 0x010 && offset < 0x020) return m.systick->read(offset - 0x010, guest);
    if (offset >= 0x100 && offset < 0x5F0) return m.nvic->read(offset, size);
    if (offset >= 0xD90 && offset < 0xDC0) return m.mpu->read(offset - 0xD90);
    return m.scb->read(offset, size, guest);
}

void scs_write(Machine& m, uint32_t offset, unsigned size, uint32_t value) {
    if (offset >= 0x010 && offset < 0x020) return m.systick->write(offset - 0x010, value);
    if ((offset >= 0x100 && offset < 0x5F0) || offset == 0xF00) {
        // Offset 0xF00 lies outside the NVIC range and is handed on as 0xE00; the other NVIC
        // offsets pass unchanged.
        return m.nvic->write(offset == 0xF00 ? 0xE00 : offset, size, value);
    }
    if (offset >= 0xD90 && offset < 0xDC0) return m.mpu->write(offset - 0xD90, value);
    m.scb->write(offset, size, value);
}

const RegisterNames& scs_registers() {
    // Built once, on the first call; callers share the table by reference.
    static const RegisterNames regs = [] {
        RegisterNames r = {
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
        // The register groups are 0x80 apart with one word per 32 interrupts: k = 2 and i = 3 give
        // NVIC_ISPR3 at 0x20C.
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
    // The prefix is optional, so SCB_ICSR and ICSR both give 0xD04.
    if (name.starts_with("SCB_")) name.remove_prefix(4);
    if (name.starts_with("NVIC_IPR")) {
        std::string num(name.substr(8));
        // Checked before std::stoul, which would throw on text without digits and accept signs,
        // leading blanks or trailing letters.
        if (num.empty() || num.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        unsigned irq = unsigned(std::stoul(num));
        if (irq >= kIrqCount) return std::nullopt;
        // One byte per interrupt, so NVIC_IPR37 is 0x425 and not a word register.
        return 0x400 + irq;
    }
    for (auto& [n, off] : scs_registers())
        if (n == name) return off;
    return std::nullopt;
}

} // namespace larkfirm::sim
