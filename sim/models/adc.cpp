// The ADC: ADON, a software start, the sampling time of the channel, EOC and DR; 12-bit right
// aligned results only (RES and ALIGN other than 0 are warned about once). The sample is taken
// at the end of the sampling time, as the hold switch opens.
#include "models/adc.h"
#include "core/machine.h"

#include <algorithm>
#include <cmath>

namespace larkfirm::sim {
namespace {

constexpr uint32_t EOC = 1u << 1, STRT = 1u << 4, OVR = 1u << 5;
constexpr uint32_t EOCIE = 1u << 5, ADON = 1u << 0, SWSTART = 1u << 30;
constexpr unsigned kSampling[8] = {3, 15, 28, 56, 84, 112, 144, 480};

} // namespace

Adc::Adc(Machine& m, Props props)
    : Peripheral(m, ModelInfo{.name = props.name,
                              .base = props.window,
                              .size = 0x400,
                              .clock = props.clock,
                              .reset = props.reset,
                              .irqs = {props.irq}}),
      props_(std::move(props)) {}

void Adc::reset() {
    if (event_) m_.cancel(event_);
    event_ = 0;
    sr_ = cr1_ = cr2_ = smpr1_ = smpr2_ = sqr1_ = sqr2_ = sqr3_ = dr_ = ccr_ = 0;
}

RegisterNames Adc::registers() const {
    using namespace adc_reg;
    const uint32_t u = props_.unit;
    return {{"SR", u + SR},       {"CR1", u + CR1},     {"CR2", u + CR2},
            {"SMPR1", u + SMPR1}, {"SMPR2", u + SMPR2}, {"SQR1", u + SQR1},
            {"SQR3", u + SQR3},   {"DR", u + DR},       {"CCR", COMMON + CCR}};
}

unsigned Adc::conversion_cycles(unsigned ch) const {
    const uint32_t code = ch < 10 ? (smpr2_ >> (3 * ch)) & 7 : (smpr1_ >> (3 * (ch - 10))) & 7;
    return kSampling[code] + 12;
}

bool Adc::irq_level(unsigned) const {
    return clocked() && (sr_ & EOC) && (cr1_ & EOCIE);
}

void Adc::start() {
    if (!(cr2_ & ADON)) return;
    if ((sqr1_ >> 20) & 0xF)
        m_.warn_once(name() + ": only the first channel of a sequence is converted");
    if (cr1_ & (3u << 24) || cr2_ & (1u << 11))
        m_.warn_once(name() + ": only 12-bit right-aligned results are modelled");
    const unsigned ch = sqr3_ & 0x1F;
    const uint64_t pclk2 = m_.clocks().pclk2;
    const unsigned div = 2 * (((ccr_ >> 16) & 3) + 1);
    const double adc_hz = double(pclk2) / div;
    if (adc_hz > 36e6) m_.warn_once(name() + ": ADC clock above 36 MHz (ADCPRE too small)");
    const double cycle_ps = 1e12 / adc_hz;
    const uint64_t now = m_.now_ps();
    sr_ |= STRT;
    if (event_) m_.cancel(event_);
    // The sample is the voltage at the end of the sampling time; the result comes 12 cycles on.
    const unsigned sampling = conversion_cycles(ch) - 12;
    const uint64_t sample_at = now + uint64_t(std::llround(sampling * cycle_ps));
    const uint64_t done_at = now + uint64_t(std::llround(conversion_cycles(ch) * cycle_ps));
    event_ = m_.schedule(sample_at, [this, ch, done_at] {
        const double v = input_ ? input_(ch) : 0.0;
        const long raw = std::lround(std::clamp(v, 0.0, props_.vref) / props_.vref * 4095);
        event_ = m_.schedule(done_at, [this, raw] {
            event_ = 0;
            if (sr_ & EOC) sr_ |= OVR; // the last result was never read
            dr_ = uint32_t(raw);
            sr_ |= EOC;
            ++conversions_;
            m_.refresh_lines();
        });
    });
}

uint32_t Adc::read(uint32_t offset, bool guest) {
    using namespace adc_reg;
    if (offset == COMMON + CCR) return ccr_;
    if (offset < props_.unit || offset >= props_.unit + 0x100) return 0;
    switch (offset - props_.unit) {
    case SR:
        return sr_;
    case CR1:
        return cr1_;
    case CR2:
        return cr2_ & ~SWSTART;
    case SMPR1:
        return smpr1_;
    case SMPR2:
        return smpr2_;
    case SQR1:
        return sqr1_;
    case SQR2:
        return sqr2_;
    case SQR3:
        return sqr3_;
    case DR:
        if (guest) sr_ &= ~EOC; // reading the result clears EOC
        return dr_;
    default:
        return 0;
    }
}

void Adc::write(uint32_t offset, uint32_t value) {
    using namespace adc_reg;
    if (offset == COMMON + CCR) {
        ccr_ = value;
        return;
    }
    if (offset < props_.unit || offset >= props_.unit + 0x100) return;
    switch (offset - props_.unit) {
    case SR:
        sr_ &= value | ~(EOC | STRT | OVR | 0xD);
        break; // rc_w0
    case CR1:
        cr1_ = value;
        break;
    case CR2:
        if (!(value & ADON) && event_) {
            m_.cancel(event_); // switched off mid-conversion: no result
            event_ = 0;
        }
        cr2_ = value & ~SWSTART;
        if (value & SWSTART) start();
        break;
    case SMPR1:
        smpr1_ = value & 0x07FFFFFF;
        break;
    case SMPR2:
        smpr2_ = value & 0x3FFFFFFF;
        break;
    case SQR1:
        sqr1_ = value & 0x00FFFFFF;
        break;
    case SQR2:
        sqr2_ = value & 0x3FFFFFFF;
        break;
    case SQR3:
        sqr3_ = value & 0x3FFFFFFF;
        break;
    default:
        break;
    }
}

} // namespace larkfirm::sim
