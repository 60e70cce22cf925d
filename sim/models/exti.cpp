// EXTI: an edge the line is set to catch makes it pending while it is unmasked; PR is cleared
// by writing 1. Whether a masked line's edge is latched in PR could not be confirmed here, so
// it is not: the firmware clears PR before it unmasks a line either way.
#include "models/exti.h"
#include "core/machine.h"

namespace larkfirm::sim {
namespace {

constexpr uint32_t kLines = 0xFFFF; // the GPIO lines; 16-22 (PVD, RTC, USB...) are not modelled
// The interrupt lines and the EXTI lines each one serves.
constexpr unsigned kIrqs[] = {6, 7, 8, 9, 10, 23, 40};
constexpr uint32_t kServed[] = {1u << 0, 1u << 1, 1u << 2, 1u << 3, 1u << 4, 0x03E0, 0xFC00};

} // namespace

Exti::Exti(Machine& m, Props props)
    : Peripheral(m, ModelInfo{.name = "EXTI",
                              .base = props.base,
                              .size = 0x400,
                              .irqs = {std::begin(kIrqs), std::end(kIrqs)}}) {}

void Exti::reset() {
    imr_ = emr_ = rtsr_ = ftsr_ = pr_ = 0;
}

RegisterNames Exti::registers() const {
    using namespace exti_reg;
    return {{"IMR", IMR},   {"EMR", EMR},     {"RTSR", RTSR},
            {"FTSR", FTSR}, {"SWIER", SWIER}, {"PR", PR}};
}

bool Exti::irq_level(unsigned index) const {
    return index < std::size(kServed) && (pr_ & imr_ & kServed[index]) != 0;
}

void Exti::line_changed(unsigned line, bool level) {
    if (line > 15) return;
    const uint32_t bit = 1u << line;
    if (!(imr_ & bit) || !((level ? rtsr_ : ftsr_) & bit)) return;
    pr_ |= bit;
    ++taken_;
    m_.refresh_lines();
    m_.request_stop();
}

uint32_t Exti::read(uint32_t offset, bool) {
    using namespace exti_reg;
    switch (offset) {
    case IMR:
        return imr_;
    case EMR:
        return emr_;
    case RTSR:
        return rtsr_;
    case FTSR:
        return ftsr_;
    case SWIER:
        return 0;
    case PR:
        return pr_;
    default:
        return 0;
    }
}

void Exti::write(uint32_t offset, uint32_t value) {
    using namespace exti_reg;
    value &= kLines;
    switch (offset) {
    case IMR:
        imr_ = value;
        break;
    case EMR:
        emr_ = value;
        break;
    case RTSR:
        rtsr_ = value;
        break;
    case FTSR:
        ftsr_ = value;
        break;
    case SWIER:
        pr_ |= value & imr_;
        break;
    case PR:
        pr_ &= ~value;
        break;
    default:
        break;
    }
}

} // namespace larkfirm::sim
