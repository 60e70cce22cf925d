// What a person at a live run sees of the board's pins, away from COM1's bytes: the LED and
// the button, the frequency and duty of each pin a timer drives, the voltages put on the
// analog pins. The terminal's title line when standard error is a terminal (pushed at the start
// and popped at the end, where the terminal keeps a stack of titles), or with --status-line one
// line of it rewritten in place; else one line on standard error per change
// ("larkfirm-sim: LED on at 250.000 ms").
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace larkfirm::sim {

class PinStatus {
  public:
    // Ctrl-B presses the button, and Ctrl-B again releases it (a terminal has no key-up).
    static constexpr unsigned char kButtonKey = 0x02;
    // `line`: one line of `fd` rewritten in place instead of the title (a terminal without
    // a title to show, tmux, screen).
    explicit PinStatus(int fd = 2, bool line = false);
    ~PinStatus();
    PinStatus(const PinStatus&) = delete;
    PinStatus& operator=(const PinStatus&) = delete;
    // A named pin changed.
    void changed(const std::string& name, bool level, double at_ms);
    // Where the voltages on the analog pins come from (name, volts).
    using Voltages = std::function<std::vector<std::pair<std::string, double>>()>;
    void set_voltages(Voltages v) { voltages_ = std::move(v); }
    bool title() const { return tty_ && !line_; }
    // Where the status goes, for the line said at the start.
    std::string where() const;
    // "D9 1000 Hz 25 %" for a pin whose last full period was measured, else "".
    std::string pwm_text(const std::string& name) const;

  private:
    // A pin a timer drives: the times of its last edges, and its last full period.
    struct Wave {
        double rise = -1, fall = -1; // ms
        double period = 0, high = 0; // ms, of the last full period
        std::string shown;           // what the line mode printed last
    };
    void show();
    void put(const std::string& text);
    std::string text() const;
    int fd_;
    bool tty_;
    bool line_;
    bool led_ = false, button_ = false;
    std::map<std::string, Wave> waves_;
    Voltages voltages_;
    double shown_at_ = -1e9; // virtual ms of the last title
};

} // namespace larkfirm::sim
