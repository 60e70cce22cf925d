// SYSCFG's registers; EXTICRn hold four bits per line, port A 0 to K 10.
#include "models/syscfg.h"
#include "core/machine.h"

namespace larkfirm::sim {

Syscfg::Syscfg(Machine& m, Props props)
    : Peripheral(m, ModelInfo{.name = "SYSCFG",
                              .base = props.base,
                              .size = 0x400,
                              .clock = props.clock,
                              .reset = props.reset}) {}

void Syscfg::reset() {
    regs_.fill(0);
}

RegisterNames Syscfg::registers() const {
    return {{"MEMRMP", 0x00},  {"PMC", 0x04},     {"EXTICR1", 0x08}, {"EXTICR2", 0x0C},
            {"EXTICR3", 0x10}, {"EXTICR4", 0x14}, {"CMPCR", 0x20}};
}

char Syscfg::line_port(unsigned line) const {
    if (line > 15) return 0;
    const uint32_t code = (regs_[2 + line / 4] >> (4 * (line % 4))) & 0xF;
    return code <= 10 ? char('A' + code) : 0;
}

uint32_t Syscfg::read(uint32_t offset, bool) {
    if (offset == 0x20) return regs_[7];
    return offset / 4 < 6 ? regs_[offset / 4] : 0;
}

void Syscfg::write(uint32_t offset, uint32_t value) {
    if (offset >= 0x08 && offset <= 0x14)
        regs_[offset / 4] = value & 0xFFFF;
    else if (offset == 0x20)
        regs_[7] = value & 1;
    else if (offset < 0x08)
        regs_[offset / 4] = value;
}

} // namespace larkfirm::sim
