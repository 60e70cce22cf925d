// RCC: oscillators (HSE start-up and PLL lock take virtual time), the system clock switch,
// prescalers, clock enables and resets, and the clock tree the other blocks ask for.
#include "models/rcc.h"
#include "core/machine.h"
#include "models/flash.h"
#include "models/pwr.h"

#include <cmath>

namespace larkfirm::sim {
namespace {

// Turns RCC register contents into clock frequencies and models the delay before a clock source is
// usable. Writing CR starts or cancels HSE and PLL events; when one fires it sets the ready bit
// and calls switch_clock(), which copies the requested source SW into the active field SWS if that
// source is ready. clocks() follows SWS, so a request for an unready source changes no frequency.
// A clock switch or a CFGR write announces the change and runs check_clocks(), which only warns.
// The registers without a field of their own sit in a word array.
constexpr uint32_t kHsi = 16000000, kLse = 32768;
// Model constants: crystal start-up, PLL lock.
constexpr uint64_t kHseStartPs = 2000000000ull; // 2 ms
constexpr uint64_t kPllLockPs = 100000000ull;   // 100 us

constexpr uint32_t HSION = 1u << 0, HSIRDY = 1u << 1, HSEON = 1u << 16, HSERDY = 1u << 17,
                   HSEBYP = 1u << 18, PLLON = 1u << 24, PLLRDY = 1u << 25, PLLI2SON = 1u << 26,
                   PLLI2SRDY = 1u << 27, PLLSAION = 1u << 28, PLLSAIRDY = 1u << 29;
// The ready bits are left out, so a guest write cannot set them; they follow from the enable bits
// and events.
constexpr uint32_t kCrWritable =
    HSION | 0xF8u | HSEON | HSEBYP | (1u << 19) | PLLON | PLLI2SON | PLLSAION;
constexpr uint32_t kPllFields = 0x0F437FFFu; // PLLM, PLLN, PLLP, PLLSRC, PLLQ

// Right shifts by prescaler code. The step from 4 to 6 is intended, as there is no divide by 32:
// code 11 divides by 16 and code 12 by 64.
constexpr unsigned kAhbShift[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 6, 7, 8, 9};
constexpr unsigned kApbShift[8] = {0, 0, 0, 0, 1, 2, 3, 4};

std::string mhz(uint32_t hz) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g MHz", hz / 1e6);
    return buf;
}

} // namespace

Rcc::Rcc(Machine& m, Props props)
    : Peripheral(m, ModelInfo{.name = "RCC", .base = props.base, .size = 0x400}), props_(props) {}

void Rcc::reset() {
    // HSI is on and ready, and the zero CFGR below selects it undivided, so the core starts at 16
    // MHz.
    cr_ = 0x00000083;
    pllcfgr_ = 0x24003010;
    cfgr_ = cir_ = 0;
    other_.fill(0);
    other_[0x30 / 4] = 0x00100000; // AHB1ENR: DTCMRAMEN
    other_[0x84 / 4] = 0x24003000; // PLLI2SCFGR
    other_[0x88 / 4] = 0x24003000; // PLLSAICFGR
    hse_event_ = pll_event_ = 0;
}

RegisterNames Rcc::registers() const {
    using namespace rcc_reg;
    return {{"CR", CR},
            {"PLLCFGR", PLLCFGR},
            {"CFGR", CFGR},
            {"CIR", CIR},
            {"AHB1RSTR", AHB1RSTR},
            {"AHB2RSTR", AHB2RSTR},
            {"AHB3RSTR", AHB3RSTR},
            {"APB1RSTR", APB1RSTR},
            {"APB2RSTR", APB2RSTR},
            {"AHB1ENR", AHB1ENR},
            {"AHB2ENR", AHB2ENR},
            {"AHB3ENR", AHB3ENR},
            {"APB1ENR", APB1ENR},
            {"APB2ENR", APB2ENR},
            {"BDCR", BDCR},
            {"CSR", CSR},
            {"DCKCFGR1", DCKCFGR1},
            {"DCKCFGR2", DCKCFGR2}};
}

bool Rcc::enabled(RccBit bit) const {
    return (other_[bit.offset / 4] >> bit.bit) & 1;
}

uint32_t Rcc::pll_hz() const {
    // 64 bits because the product can overflow 32: 16 MHz * 432 is 6.9e9.
    uint64_t src = (pllcfgr_ & (1u << 22)) ? props_.hse_hz : kHsi;
    uint32_t m = pllcfgr_ & 0x3F, n = (pllcfgr_ >> 6) & 0x1FF;
    uint32_t p = 2 * (((pllcfgr_ >> 16) & 3) + 1);
    // Zero dividers give 0 Hz instead of a division by zero. The reset value has M 16, N 192 and P
    // 2, so HSI gives 96 MHz.
    if (m == 0 || n == 0) return 0;
    return uint32_t(src * n / m / p);
}

Clocks Rcc::clocks() const {
    Clocks c;
    switch ((cfgr_ >> 2) & 3) {
    case 0:
        c.sysclk = kHsi;
        break;
    case 1:
        c.sysclk = props_.hse_hz;
        break;
    default:
        c.sysclk = pll_hz();
        break;
    }
    // Both APB clocks divide HCLK, not SYSCLK, so an AHB prescaler slows them too. From a 216 MHz
    // HCLK, APB1 code 5 shifts by 2 and gives 54 MHz.
    c.hclk = c.sysclk >> kAhbShift[(cfgr_ >> 4) & 0xF];
    c.pclk1 = c.hclk >> kApbShift[(cfgr_ >> 10) & 7];
    c.pclk2 = c.hclk >> kApbShift[(cfgr_ >> 13) & 7];
    return c;
}

uint32_t Rcc::usart_kernel_hz(unsigned sel_shift, bool apb2) const {
    Clocks c = clocks();
    switch ((other_[rcc_reg::DCKCFGR2 / 4] >> sel_shift) & 3) {
    case 0:
        return apb2 ? c.pclk2 : c.pclk1;
    case 1:
        return c.sysclk;
    case 2:
        // Unlike the other choices this one checks readiness: 0 means the USART has no kernel
        // clock.
        return (cr_ & HSIRDY) ? kHsi : 0;
    default:
        return kLse;
    }
}

void Rcc::check_clocks() {
    Clocks c = clocks();
    unsigned latency = m_.flashif->latency();
    // One wait state per started 30 MHz above the first; subtracting 1 keeps exact multiples in
    // the lower band. 60 MHz needs 1, 216 MHz needs 7.
    unsigned needed = c.hclk <= 30000000 ? 0 : (c.hclk - 1) / 30000000;
    if (latency < needed)
        m_.warn_once("flash latency " + std::to_string(latency) + " wait states is below the " +
                     std::to_string(needed) + " RM0385 requires for HCLK " + mhz(c.hclk) +
                     " at 2.7-3.6 V");
    bool od = m_.pwr->overdrive();
    if (c.sysclk > 180000000 && !od)
        m_.warn_once("SYSCLK " + mhz(c.sysclk) + " is above 180 MHz without over-drive");
    if (c.sysclk > 216000000) m_.warn_once("SYSCLK " + mhz(c.sysclk) + " is above 216 MHz");
    // Until VOSRDY the regulator may still be at scale 3, whatever VOS selects.
    unsigned vos = m_.pwr->scale_ready() ? m_.pwr->vos() : 1;
    // The VOS code runs opposite to the scale number: 3 is scale 1, the fastest, and 1 is scale 3.
    // The warning below converts it back.
    uint32_t vos_max = vos == 1   ? 144000000
                       : vos == 2 ? (od ? 180000000 : 168000000)
                                  : (od ? 216000000 : 180000000);
    if (c.hclk > vos_max)
        m_.warn_once("HCLK " + mhz(c.hclk) + " is above the " + mhz(vos_max) +
                     " that voltage scale " +
                     std::to_string(vos == 3   ? 1
                                    : vos == 2 ? 2
                                               : 3) +
                     (od ? " with" : " without") + " over-drive allows");
    if (c.pclk1 > 54000000) m_.warn_once("PCLK1 " + mhz(c.pclk1) + " is above 54 MHz");
    if (c.pclk2 > 108000000) m_.warn_once("PCLK2 " + mhz(c.pclk2) + " is above 108 MHz");
}

void Rcc::start_hse() {
    // A nonzero event id means a start is already under way. A crystal set not to start leaves
    // HSERDY at 0 for good.
    if (!props_.hse_starts || hse_event_) return;
    hse_event_ = m_.schedule(m_.now_ps() + kHseStartPs, [this] {
        hse_event_ = 0;
        if (!(cr_ & HSEON)) return;
        cr_ |= HSERDY;
        // start_pll() gave up earlier if HSE was its source and not ready, so the lock is started
        // again from here.
        if ((cr_ & PLLON) && !(cr_ & PLLRDY)) start_pll();
        switch_clock();
    });
}

void Rcc::start_pll() {
    bool hse_src = pllcfgr_ & (1u << 22);
    if (hse_src && !(cr_ & HSERDY)) {
        m_.warn_once("PLL switched on while its source HSE is not ready");
        return; // locks once the crystal runs
    }
    if (pll_event_) return;
    uint64_t src = hse_src ? props_.hse_hz : kHsi;
    uint32_t m = pllcfgr_ & 0x3F, n = (pllcfgr_ >> 6) & 0x1FF;
    // The m < 2 test must stay first: it keeps a zero PLLM from reaching the divisions here and in
    // the next branch. Bad settings only warn, and the PLL still locks.
    if (m < 2 || src / m < 1000000 || src / m > 2000000)
        m_.warn_once("PLL input " + mhz(m ? uint32_t(src / m) : 0) + " outside 1-2 MHz (PLLM " +
                     std::to_string(m) + ")");
    else if (n < 50 || n > 432 || src * n / m < 100000000 || src * n / m > 432000000)
        m_.warn_once("PLL VCO " + mhz(uint32_t(src * n / m)) + " outside 100-432 MHz");
    pll_event_ = m_.schedule(m_.now_ps() + kPllLockPs, [this] {
        pll_event_ = 0;
        if (!(cr_ & PLLON)) return;
        cr_ |= PLLRDY;
        switch_clock();
    });
}

// SWS follows SW as soon as the selected source is ready.
void Rcc::switch_clock() {
    uint32_t sw = cfgr_ & 3;
    bool ready = sw == 0   ? (cr_ & HSIRDY)
                 : sw == 1 ? (cr_ & HSERDY)
                 : sw == 2 ? (cr_ & PLLRDY)
                           : false;
    if (!ready || ((cfgr_ >> 2) & 3) == sw) return;
    // SWS must change before the two calls below, because clocks() reads it.
    cfgr_ = (cfgr_ & ~0xCu) | (sw << 2);
    m_.clock_changed();
    check_clocks();
}

uint32_t Rcc::read(uint32_t offset, bool) {
    switch (offset) {
    case 0x00:
        return cr_;
    case 0x04:
        return pllcfgr_;
    case 0x08:
        return cfgr_;
    case 0x0C:
        return cir_;
    default:
        return offset / 4 < other_.size() ? other_[offset / 4] : 0;
    }
}

void Rcc::write(uint32_t offset, uint32_t value) {
    // Taken before any register changes: these tell which oscillators the running system clock
    // depends on.
    uint32_t sws = (cfgr_ >> 2) & 3;
    bool pll_src_hse = pllcfgr_ & (1u << 22);
    switch (offset) {
    case 0x00: {
        uint32_t old = cr_;
        uint32_t v = (value & kCrWritable) | (old & ~kCrWritable);
        if (old & HSEON) v = (v & ~HSEBYP) | (old & HSEBYP);    // HSEBYP only while HSE is off
        if (sws == 0 || (sws == 2 && !pll_src_hse)) v |= HSION; // HSI in use stays on
        if (sws == 1 || (sws == 2 && pll_src_hse)) v |= HSEON;  // HSE in use stays on
        if (sws == 2) v |= PLLON;                               // the PLL in use stays on
        // The edge tests below use v with the forced bits in it, so trying to switch off a source
        // in use is not seen as a falling edge and its ready bit stays.
        cr_ = v;
        if (!(v & HSION))
            cr_ &= ~HSIRDY;
        else
            cr_ |= HSIRDY;
        if ((v & HSEON) && !(old & HSEON)) start_hse();
        if (!(v & HSEON) && (old & HSEON)) {
            cr_ &= ~HSERDY;
            if (hse_event_) m_.cancel(hse_event_);
            hse_event_ = 0;
        }
        // If one write turns on both HSE and a PLL fed by it, HSERDY is still 0 here, so the lock
        // waits for the HSE event.
        if ((v & PLLON) && !(old & PLLON)) start_pll();
        if (!(v & PLLON) && (old & PLLON)) {
            cr_ &= ~PLLRDY;
            if (pll_event_) m_.cancel(pll_event_);
            pll_event_ = 0;
        }
        // Each of these two ready bits sits just above its enable bit, so the shift makes them
        // ready at once, with no lock delay.
        cr_ = (cr_ & ~(PLLI2SRDY | PLLSAIRDY)) | ((cr_ & PLLI2SON) << 1) | ((cr_ & PLLSAION) << 1);
        break;
    }
    case 0x04:
        if (cr_ & PLLON) {
            m_.warn_once("RCC_PLLCFGR written while the PLL is on (write ignored)");
            break;
        }
        pllcfgr_ = (value & kPllFields) | (pllcfgr_ & ~kPllFields);
        break;
    case 0x08:
        if ((value & 3) == 3) m_.warn_once("RCC_CFGR.SW = 11 is not allowed");
        // SWS is kept from the old value, as only switch_clock() may move it.
        cfgr_ = (value & ~0xCu) | (cfgr_ & 0xCu);
        if ((value & 3) == 3) cfgr_ = (cfgr_ & ~3u) | sws;
        switch_clock();
        // Called even when switch_clock() returned early, since new prescalers change the bus
        // clocks without a source switch.
        m_.clock_changed();
        check_clocks();
        break;
    case 0x0C:
        cir_ = value & 0x7F00u;
        break;
    default: {
        if (offset / 4 >= other_.size()) break;
        uint32_t old = other_[offset / 4];
        other_[offset / 4] = value;
        // Only a 0 to 1 change triggers a reset: writing the same set bit again does nothing until
        // it has been cleared.
        uint32_t rising = value & ~old;
        bool reset_register = offset == rcc_reg::AHB1RSTR || offset == rcc_reg::AHB2RSTR ||
                              offset == rcc_reg::AHB3RSTR || offset == rcc_reg::APB1RSTR ||
                              offset == rcc_reg::APB2RSTR;
        for (unsigned bit = 0; reset_register && bit < 32; ++bit)
            if (rising & (1u << bit)) m_.reset_models({offset, bit});
        break;
    }
    }
}

} // namespace larkfirm::sim
