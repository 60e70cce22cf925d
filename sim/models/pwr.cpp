// PWR: regulator voltage scale and over-drive (ODEN -> ODRDY, ODSWEN -> ODSWRDY after delays;
// neither when the board injects an over-drive that never becomes ready). The scale VOS selects
// is reached (VOSRDY) while the PLL is locked, unless the board injects a regulator that never
// reports it.
#include "models/pwr.h"
#include "core/machine.h"
#include "models/rcc.h"

namespace larkfirm::sim {
namespace {
constexpr uint32_t ODEN = 1u << 16, ODSWEN = 1u << 17;
constexpr uint32_t VOSRDY = 1u << 14, ODRDY = 1u << 16, ODSWRDY = 1u << 17;
constexpr uint64_t kOdReadyPs = 50000000ull;  // 50 us
constexpr uint64_t kOdSwitchPs = 20000000ull; // 20 us
constexpr uint32_t kCr1Writable = 0x000FEFFBu;
} // namespace

Pwr::Pwr(Machine& m, Props props)
    : Peripheral(m, ModelInfo{.name = "PWR",
                              .base = props.base,
                              .size = 0x400,
                              .clock = props.clock,
                              .reset = props.reset}) {}

void Pwr::reset() {
    cr1_ = 0x0000C000;
    csr1_ = cr2_ = csr2_ = 0;
    od_event_ = odsw_event_ = 0;
}

RegisterNames Pwr::registers() const {
    using namespace pwr_reg;
    return {{"CR1", CR1}, {"CSR1", CSR1}, {"CR2", CR2}, {"CSR2", CSR2}};
}

uint32_t Pwr::read(uint32_t offset, bool) {
    switch (offset) {
    case 0x00:
        return cr1_;
    case 0x04:
        return csr1_ | (scale_ready() ? VOSRDY : 0);
    case 0x08:
        return cr2_;
    case 0x0C:
        return csr2_;
    default:
        return 0;
    }
}

bool Pwr::scale_ready() const {
    return m_.rcc->pll_ready() && !inject_no_vosrdy_;
}

void Pwr::write(uint32_t offset, uint32_t value) {
    if (offset == 0x08) cr2_ = value & 0x3F3F;
    if (offset == 0x0C) csr2_ = value & 0x3F00;
    if (offset == 0x04) csr1_ = (csr1_ & ~0x300u) | (value & 0x300u);
    if (offset != 0x00) return;
    uint32_t old = cr1_;
    uint32_t v = value & kCr1Writable;
    if (((v ^ old) & 0xC000) && m_.rcc->pll_ready()) {
        m_.warn_once("PWR_CR1.VOS changed while the PLL runs (ignored)");
        v = (v & ~0xC000u) | (old & 0xC000u);
    }
    if ((v & 0xC000) == 0) m_.warn_once("PWR_CR1.VOS = 00 is reserved");
    if ((v & ODEN) && !(old & ODEN)) {
        if (((m_.rcc->read(0x08, false) >> 2) & 3) == 2)
            m_.warn_once("over-drive enabled while SYSCLK runs from the PLL");
    }
    // Fault injection: the regulator never reports over-drive ready, so ODSWRDY cannot follow.
    if ((v & ODEN) && !(old & ODEN) && !inject_no_overdrive_) {
        od_event_ = m_.schedule(m_.now_ps() + kOdReadyPs, [this] {
            od_event_ = 0;
            csr1_ |= ODRDY;
            if ((cr1_ & ODSWEN) && !odsw_event_ && !(csr1_ & ODSWRDY))
                odsw_event_ = m_.schedule(m_.now_ps() + kOdSwitchPs, [this] {
                    odsw_event_ = 0;
                    csr1_ |= ODSWRDY;
                    m_.rcc->check_clocks();
                });
        });
    }
    if (!(v & ODEN)) {
        v &= ~ODSWEN; // clearing ODEN also clears ODSWEN
        csr1_ &= ~(ODRDY | ODSWRDY);
        if (od_event_) m_.cancel(od_event_);
        od_event_ = 0;
    }
    if ((v & ODSWEN) && !(old & ODSWEN) && (csr1_ & ODRDY) && !odsw_event_)
        odsw_event_ = m_.schedule(m_.now_ps() + kOdSwitchPs, [this] {
            odsw_event_ = 0;
            csr1_ |= ODSWRDY;
            m_.rcc->check_clocks();
        });
    if (!(v & ODSWEN)) {
        csr1_ &= ~ODSWRDY;
        if (odsw_event_) m_.cancel(odsw_event_);
        odsw_event_ = 0;
    }
    cr1_ = v;
}

} // namespace larkfirm::sim
