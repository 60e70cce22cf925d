#include "backends/web_waves.h"

#include <algorithm>

namespace larkfirm::sim::web {

// Still toggling: a full period measured, short, and an edge within a few periods of now.
bool PinWaves::fast(const Pin& p, double now_ms) const {
    return p.period > 0 && p.period < kFastMs && now_ms - p.last <= std::max(3 * p.period, 1.0);
}

bool PinWaves::edge(const std::string& name, bool level, double at_ms) {
    Pin& p = pins_[name];
    if (level) {
        if (p.rise >= 0 && p.fall > p.rise) {
            p.period = at_ms - p.rise;
            p.high = p.fall - p.rise;
        }
        p.rise = at_ms;
    } else {
        p.fall = at_ms;
    }
    const bool was_fast = fast(p, at_ms);
    p.last = at_ms;
    p.level = level;
    return !was_fast;
}

std::vector<PinWaves::Wave> PinWaves::waves(double now_ms) const {
    std::vector<Wave> out;
    for (const auto& [name, p] : pins_)
        if (fast(p, now_ms)) out.push_back({name, 1000 / p.period, p.high / p.period});
    return out;
}

std::vector<PinWaves::Settled> PinWaves::settled(double now_ms) {
    std::vector<Settled> out;
    for (auto& [name, p] : pins_)
        if (p.period > 0 && p.period < kFastMs && !fast(p, now_ms)) {
            out.push_back({name, p.level, p.last});
            p.period = 0; // a wave again only after another full period
        }
    return out;
}

} // namespace larkfirm::sim::web
