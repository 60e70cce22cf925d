// SysTick. The count is derived from the instruction counter, so it needs no per-cycle work.
#include "models/systick.h"
#include "core/machine.h"
#include "core/exceptions.h"

namespace larkfirm::sim {
namespace {
constexpr uint32_t kEnable = 1, kTickint = 2, kClksource = 4;
constexpr uint32_t kCountflag = 1u << 16;
} // namespace

void SysTick::reset() {
    csr_ = rvr_ = 0;
    countflag_ = false;
    base_n_ = 0;
    base_val_ = 0;
    wraps_seen_ = 0;
}

uint64_t SysTick::ticks_since_base() const {
    if (!(csr_ & kEnable)) return 0;
    uint64_t cycles = m_.cycles() - base_n_;
    return (csr_ & kClksource) ? cycles : cycles / 8;
}

// Number of 1 -> 0 steps within `ticks` counter clocks after the base.
uint64_t SysTick::wraps_until(uint64_t ticks) const {
    uint64_t period = uint64_t(rvr_) + 1;
    if (base_val_ == 0) return rvr_ == 0 ? 0 : ticks / period;
    if (ticks < base_val_) return 0;
    return rvr_ == 0 ? 1 : 1 + (ticks - base_val_) / period;
}

uint32_t SysTick::value() const {
    uint64_t t = ticks_since_base();
    if (t <= base_val_) return uint32_t(base_val_ - t);
    if (rvr_ == 0) return 0;
    uint64_t period = uint64_t(rvr_) + 1;
    uint64_t after = (t - base_val_ - 1) % period; // clocks since the first reload
    return uint32_t(rvr_ - after);
}

void SysTick::rebase() {
    update();
    base_val_ = value();
    base_n_ = m_.cycles();
    wraps_seen_ = 0;
}

std::optional<uint64_t> SysTick::update() {
    if (!(csr_ & kEnable)) return std::nullopt;
    uint64_t ticks = ticks_since_base();
    uint64_t w = wraps_until(ticks);
    if (w > wraps_seen_) {
        wraps_seen_ = w;
        countflag_ = true;
        if (csr_ & kTickint) m_.set_pending(kSysTick);
    }
    // Tick count of the next wrap, as an instruction count.
    uint64_t period = uint64_t(rvr_) + 1;
    uint64_t next_tick;
    if (base_val_ == 0) {
        if (rvr_ == 0) return std::nullopt;
        next_tick = (wraps_seen_ + 1) * period;
    } else {
        if (rvr_ == 0 && wraps_seen_ >= 1) return std::nullopt;
        next_tick = base_val_ + wraps_seen_ * period;
    }
    uint64_t scale = (csr_ & kClksource) ? 1 : 8;
    return base_n_ + next_tick * scale;
}

uint32_t SysTick::read(uint32_t offset, bool guest) {
    update();
    switch (offset) {
    case 0x0: {
        uint32_t v = csr_ | (countflag_ ? kCountflag : 0);
        if (guest) countflag_ = false; // reading CTRL clears COUNTFLAG
        return v;
    }
    case 0x4:
        return rvr_;
    case 0x8:
        return value();
    case 0xC:
        return 0; // CALIB: no calibration value given
    default:
        return 0;
    }
}

void SysTick::write(uint32_t offset, uint32_t value) {
    switch (offset) {
    case 0x0:
        rebase();
        csr_ = value & (kEnable | kTickint | kClksource);
        base_n_ = m_.cycles();
        break;
    case 0x4:
        rebase();
        rvr_ = value & 0xFFFFFF;
        break;
    case 0x8: // any write clears the counter and COUNTFLAG
        update();
        base_val_ = 0;
        base_n_ = m_.cycles();
        wraps_seen_ = 0;
        countflag_ = false;
        break;
    default:
        break;
    }
}

} // namespace larkfirm::sim
