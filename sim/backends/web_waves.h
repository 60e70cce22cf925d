// Pins that toggle faster than a page can draw (a timer's PWM): their edges are not sent one
// by one; the page gets each such pin's frequency and duty instead, measured from its last
// full period, and its level again once it stops toggling.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace larkfirm::sim::web {

class PinWaves {
  public:
    // A period shorter than this (200 Hz and up) makes a pin a wave.
    static constexpr double kFastMs = 5;

    struct Wave {
        std::string name;
        double hz = 0;
        double duty = 0; // 0..1
    };
    struct Settled {
        std::string name;
        bool level = false;
        double at_ms = 0;
    };

    // A pin's level changed: true when the page should get this edge itself.
    bool edge(const std::string& name, bool level, double at_ms);
    // The pins toggling now, as of virtual time `now_ms`.
    std::vector<Wave> waves(double now_ms) const;
    // Pins that were waves and have stopped since the last call (at most once each).
    std::vector<Settled> settled(double now_ms);

  private:
    struct Pin {
        double rise = -1, fall = -1, last = -1; // ms
        double period = 0, high = 0;
        bool level = false;
    };
    bool fast(const Pin& p, double now_ms) const;
    std::map<std::string, Pin> pins_;
};

} // namespace larkfirm::sim::web
