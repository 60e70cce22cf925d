#include "backends/pin_status.h"
#include "board/discovery.h"

#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace larkfirm::sim {
namespace {

// A title at most this often while only PWM pins change: a terminal redraws no faster.
constexpr double kTitleEveryMs = 100;

bool pwm_pin(const std::string& name) {
    for (const BoardPin& p : kBoardPins)
        if (p.timer != 0 && name == p.name) return true;
    return false;
}

// "1000", "2.5", "0.125": three decimals at most, no trailing zeros.
std::string decimal(double v, int places) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.*f", places, v);
    std::string s = buf;
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0')
            s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    return s;
}

} // namespace

PinStatus::PinStatus(int fd, bool line) : fd_(fd), tty_(isatty(fd) != 0), line_(line) {
    if (title()) put("\x1b[22;0t"); // keep the terminal's own title
    show();
}

PinStatus::~PinStatus() {
    if (title()) put("\x1b]0;larkfirm-sim\x07\x1b[23;0t");
    if (tty_ && line_) put("\r\n"); // what follows starts on a line of its own
}

std::string PinStatus::where() const {
    if (title()) return "in this terminal's title (--status-line: on a line here instead)";
    if (tty_) return "on the status line below";
    return "here, one line per change";
}

void PinStatus::put(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        // write may take part of the text: if 25 of 40 bytes go, the next call offers the other
        // 15.
        ssize_t w = ::write(fd_, text.data() + done, text.size() - done);
        if (w <= 0) return; // a status nobody can see is not worth an error
        done += size_t(w);
    }
}

std::string PinStatus::pwm_text(const std::string& name) const {
    auto it = waves_.find(name);
    if (it == waves_.end() || !(it->second.period > 0)) return "";
    const Wave& w = it->second;
    const double hz = 1000.0 / w.period;
    return name + " " +
           decimal(hz, hz < 10     ? 3
                       : hz < 1000 ? 1
                                   : 0) +
           " Hz " + decimal(100.0 * w.high / w.period, 1) + " %";
}

std::string PinStatus::text() const {
    std::string t = std::string("LED ") + (led_ ? "on" : "off") + ", BUTTON " +
                    (button_ ? "pressed" : "up") + " (Ctrl-B)";
    for (const auto& [name, w] : waves_)
        if (std::string p = pwm_text(name); !p.empty()) t += ", " + p;
    if (voltages_)
        for (const auto& [name, volts] : voltages_())
            t += ", " + name + " " + decimal(volts, 2) + " V";
    return t;
}

void PinStatus::show() {
    if (!tty_) return;
    if (line_)
        put("\r\x1b[2Klarkfirm-sim: " + text());
    else
        put("\x1b]0;larkfirm-sim: " + text() + "\x07");
}

void PinStatus::changed(const std::string& name, bool level, double at_ms) {
    if (pwm_pin(name)) {
        Wave& w = waves_[name];
        if (level) {
            // A rise ends a period that began with the rise before, the fall between.
            if (w.rise >= 0 && w.fall >= w.rise) {
                w.period = at_ms - w.rise;
                w.high = w.fall - w.rise;
            }
            w.rise = at_ms;
        } else {
            w.fall = at_ms;
        }
        if (tty_) {
            if (at_ms - shown_at_ >= kTitleEveryMs) {
                shown_at_ = at_ms;
                show();
            }
            return;
        }
        const std::string now = pwm_text(name);
        if (now.empty() || now == w.shown) return;
        w.shown = now;
        char buf[128];
        std::snprintf(buf, sizeof buf, "larkfirm-sim: %s at %.3f ms\n", now.c_str(), at_ms);
        put(buf);
        return;
    }
    if (name == "LED")
        led_ = level;
    else if (name == "BUTTON")
        button_ = level;
    else
        return;
    if (tty_) {
        shown_at_ = at_ms;
        show();
        return;
    }
    char buf[96];
    std::snprintf(buf, sizeof buf, "larkfirm-sim: %s %s at %.3f ms\n", name.c_str(),
                  name == "LED" ? (level ? "on" : "off") : (level ? "pressed" : "released"), at_ms);
    put(buf);
}

} // namespace larkfirm::sim
