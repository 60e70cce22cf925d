// A timer counting up: prescaler and auto-reload with their preload registers, update events
// and their interrupt, compare channels in PWM modes 1 and 2 and the forced levels, output
// enables (and MOE on an advanced timer). Not modelled: down and centre-aligned counting,
// slave modes, input capture, the match modes 1-3 (the output holds its level), dead time.
#include "models/timer.h"
#include "core/machine.h"

#include <cmath>

namespace larkfirm::sim {
namespace {

constexpr uint32_t CEN = 1u << 0, UDIS = 1u << 1, URS = 1u << 2, OPM = 1u << 3, ARPE = 1u << 7;
constexpr uint32_t UIF = 1u << 0, UG = 1u << 0, MOE = 1u << 15;
// A count that lands within this fraction of a tick of an event belongs to it.
constexpr double kSlack = 1e-6;

} // namespace

Timer::Timer(Machine& m, Props props)
    : Peripheral(m, ModelInfo{.name = props.name,
                              .base = props.base,
                              .size = 0x400,
                              .clock = props.clock,
                              .reset = props.reset,
                              .irqs = props.irqs}),
      props_(std::move(props)) {}

void Timer::reset() {
    if (event_) m_.cancel(event_);
    event_ = 0;
    cr1_ = cr2_ = smcr_ = dier_ = sr_ = ccer_ = rcr_ = bdtr_ = 0;
    ccmr_ = {};
    psc_ = psc_a_ = 0;
    arr_ = arr_a_ = uint32_t(count_max());
    ccr_ = ccr_a_ = {};
    base_ps_ = double(m_.now_ps());
    base_cnt_ = 0;
    tick_ = 0;
    for (unsigned ch = 1; ch <= 4; ++ch)
        if (out_[ch - 1]) {
            out_[ch - 1] = false;
            if (listener_) listener_(ch, false);
        }
}

RegisterNames Timer::registers() const {
    using namespace tim_reg;
    RegisterNames r = {{"CR1", CR1}, {"DIER", DIER}, {"SR", SR},  {"EGR", EGR},
                       {"CNT", CNT}, {"PSC", PSC},   {"ARR", ARR}};
    if (props_.kind == Kind::basic) return r;
    r.insert(r.end(),
             {{"CR2", CR2}, {"SMCR", SMCR}, {"CCMR1", CCMR1}, {"CCMR2", CCMR2}, {"CCER", CCER}});
    for (unsigned ch = 1; ch <= props_.channels; ++ch)
        r.push_back({"CCR" + std::to_string(ch), CCR1 + 4 * (ch - 1)});
    if (props_.kind == Kind::advanced) r.insert(r.end(), {{"RCR", RCR}, {"BDTR", BDTR}});
    return r;
}

uint64_t Timer::clock_hz() const {
    // A timer on a divided APB counts at twice that bus's clock (TIMPRE = 0).
    const Clocks c = m_.clocks();
    const uint64_t pclk = props_.apb2 ? c.pclk2 : c.pclk1;
    return pclk == c.hclk ? pclk : 2 * pclk;
}

double Timer::tick_ps() const {
    const uint64_t hz = clock_hz();
    return hz ? (double(psc_a_) + 1) * 1e12 / double(hz) : 0;
}

uint64_t Timer::count_now() const {
    if (!(cr1_ & CEN) || tick_ <= 0) return base_cnt_;
    const double ticks = (double(m_.now_ps()) - base_ps_) / tick_;
    return base_cnt_ + uint64_t(std::floor(ticks + kSlack));
}

void Timer::rebase(uint64_t cnt) {
    base_cnt_ = cnt;
    base_ps_ = double(m_.now_ps());
}

void Timer::update_event(bool from_ug) {
    if (!from_ug && (cr1_ & UDIS)) return;
    psc_a_ = psc_;
    arr_a_ = arr_;
    ccr_a_ = ccr_;
    tick_ = tick_ps();
    if (from_ug) {
        rebase(0);
        if (!(cr1_ & URS)) sr_ |= UIF;
        return;
    }
    sr_ |= UIF;
    if (cr1_ & OPM) cr1_ &= ~CEN; // one pulse: the counter stops at the update, at 0
}

void Timer::catch_up() {
    const double now = double(m_.now_ps());
    while ((cr1_ & CEN) && tick_ > 0) {
        // Counting past ARR (CNT written above it) goes on to the counter's end.
        const uint64_t limit = base_cnt_ > arr_a_ ? count_max() : arr_a_;
        const double end = base_ps_ + double(limit + 1 - base_cnt_) * tick_;
        if (end > now + kSlack * tick_) return;
        for (unsigned ch = 1; ch <= props_.channels; ++ch)
            if (ccr_a_[ch - 1] >= base_cnt_ && ccr_a_[ch - 1] <= limit) sr_ |= 1u << ch;
        base_ps_ = end;
        base_cnt_ = 0;
        update_event(false);
        if (!(cr1_ & CEN) || tick_ <= 0) return;
        // Whole periods with nothing to load: flags only, no loop per period.
        if (psc_ == psc_a_ && arr_ == arr_a_ && ccr_ == ccr_a_) {
            const double period = (double(arr_a_) + 1) * tick_;
            const double whole = std::floor((now - base_ps_) / period + kSlack);
            if (whole >= 1) {
                base_ps_ += whole * period;
                sr_ |= UIF;
                for (unsigned ch = 1; ch <= props_.channels; ++ch)
                    if (ccr_a_[ch - 1] <= arr_a_) sr_ |= 1u << ch;
            }
        }
    }
}

unsigned Timer::mode_of(unsigned ch) const {
    const uint32_t r = ccmr_[(ch - 1) / 2];
    const unsigned shift = ((ch - 1) & 1) * 8;
    return ((r >> (shift + 4)) & 7) | (((r >> (16 + shift)) & 1) << 3);
}

bool Timer::level_of(unsigned ch, uint64_t cnt) const {
    const bool enabled = (ccer_ >> (4 * (ch - 1))) & 1;
    if (!enabled || (props_.kind == Kind::advanced && !(bdtr_ & MOE))) return false;
    const bool inverted = (ccer_ >> (4 * (ch - 1) + 1)) & 1;
    const uint64_t ccr = ccr_a_[ch - 1];
    bool raw;
    switch (mode_of(ch)) {
    case 4:
        raw = false;
        break;
    case 5:
        raw = true;
        break;
    case 6:
        raw = cnt < ccr;
        break;
    case 7:
        raw = cnt >= ccr;
        break;
    default:
        return out_[ch - 1]; // frozen (and the unmodelled match modes): the level holds
    }
    return raw != inverted;
}

bool Timer::needs_events() const {
    if (dier_ & 0x1F) return true;
    if (psc_ != psc_a_ || arr_ != arr_a_ || ccr_ != ccr_a_) return true;
    for (unsigned ch = 1; ch <= props_.channels; ++ch) {
        const unsigned mode = mode_of(ch);
        const bool on = (ccer_ >> (4 * (ch - 1))) & 1;
        if (on && (mode == 6 || mode == 7) && ccr_a_[ch - 1] > 0 && ccr_a_[ch - 1] <= arr_a_)
            return true;
    }
    return false;
}

void Timer::settle() {
    const uint64_t cnt = count_now();
    for (unsigned ch = 1; ch <= props_.channels; ++ch) {
        const bool level = level_of(ch, cnt);
        if (level == out_[ch - 1]) continue;
        out_[ch - 1] = level;
        if (listener_) listener_(ch, level);
    }
    m_.refresh_lines();
    if (event_) m_.cancel(event_);
    event_ = 0;
    if (!(cr1_ & CEN) || tick_ <= 0 || !needs_events()) return;
    const uint64_t limit = base_cnt_ > arr_a_ ? count_max() : arr_a_;
    uint64_t next = limit + 1; // the update
    for (unsigned ch = 1; ch <= props_.channels; ++ch) {
        const uint64_t ccr = ccr_a_[ch - 1];
        const unsigned mode = mode_of(ch);
        if ((mode == 6 || mode == 7 || (dier_ >> ch) & 1) && ccr > cnt && ccr < next) next = ccr;
    }
    const double at = base_ps_ + double(next - base_cnt_) * tick_;
    event_ = m_.schedule(uint64_t(std::ceil(at - kSlack * tick_)), [this] {
        event_ = 0;
        catch_up();
        settle();
    });
}

bool Timer::irq_level(unsigned index) const {
    if (!clocked()) return false;
    const uint32_t on = sr_ & dier_;
    if (props_.kind == Kind::advanced) return index == 0 ? (on & UIF) : (on & 0x1E);
    return on & 0x1F;
}

uint32_t Timer::read(uint32_t offset, bool) {
    using namespace tim_reg;
    catch_up();
    switch (offset) {
    case CR1:
        return cr1_;
    case CR2:
        return cr2_;
    case SMCR:
        return smcr_;
    case DIER:
        return dier_;
    case SR:
        return sr_;
    case CCMR1:
        return ccmr_[0];
    case CCMR2:
        return ccmr_[1];
    case CCER:
        return ccer_;
    case CNT:
        return uint32_t(count_now() & count_max());
    case PSC:
        return psc_;
    case ARR:
        return arr_;
    case RCR:
        return rcr_;
    case BDTR:
        return bdtr_;
    default:
        if (offset >= CCR1 && offset < CCR1 + 4 * props_.channels) return ccr_[(offset - CCR1) / 4];
        return 0;
    }
}

void Timer::write(uint32_t offset, uint32_t value) {
    using namespace tim_reg;
    catch_up();
    const uint32_t mask = uint32_t(count_max());
    switch (offset) {
    case CR1: {
        const bool was = cr1_ & CEN;
        if (was) base_cnt_ = count_now(); // the count so far, from now on
        base_ps_ = double(m_.now_ps());
        cr1_ = value & 0x3FF;
        if (!was && (cr1_ & CEN)) tick_ = tick_ps();
        break;
    }
    case CR2:
        cr2_ = value;
        break;
    case SMCR:
        smcr_ = value;
        break;
    case DIER:
        dier_ = value & 0x5F5F;
        break;
    case SR:
        sr_ &= value;
        break; // rc_w0
    case EGR:
        if (value & UG) update_event(true);
        break;
    case CCMR1:
        ccmr_[0] = value;
        break;
    case CCMR2:
        ccmr_[1] = value;
        break;
    case CCER:
        ccer_ = value;
        break;
    case CNT:
        rebase(value & mask);
        break;
    case PSC:
        psc_ = value & 0xFFFF;
        break;
    case ARR:
        arr_ = value & mask;
        if (!(cr1_ & ARPE)) arr_a_ = arr_;
        break;
    case RCR:
        rcr_ = value & 0xFF;
        break;
    case BDTR:
        bdtr_ = value;
        break;
    default:
        if (offset >= CCR1 && offset < CCR1 + 4 * props_.channels) {
            const unsigned i = (offset - CCR1) / 4;
            ccr_[i] = value & mask;
            const bool preload = (ccmr_[i / 2] >> ((i & 1) * 8 + 3)) & 1;
            if (!preload) ccr_a_[i] = ccr_[i];
        }
        break;
    }
    settle();
}

} // namespace larkfirm::sim
