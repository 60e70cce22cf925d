// What a person at a live run sees of the board's LED and button, away from COM1's bytes:
// the terminal's title line when standard error is a terminal (pushed at the start and
// popped at the end, where the terminal keeps a stack of titles), else one line on
// standard error per change ("larkfirm-sim: LED on at 250.000 ms").
#pragma once

#include <string>

namespace larkfirm::sim {

class PinStatus {
  public:
    // Ctrl-B presses the button, and Ctrl-B again releases it (a terminal has no key-up).
    static constexpr unsigned char kButtonKey = 0x02;
    explicit PinStatus(int fd = 2);
    ~PinStatus();
    PinStatus(const PinStatus&) = delete;
    PinStatus& operator=(const PinStatus&) = delete;
    // A named pin changed (only LED and BUTTON are shown).
    void changed(const std::string& name, bool level, double at_ms);
    bool title() const { return tty_; }

  private:
    void show();
    void put(const std::string& text);
    int fd_;
    bool tty_;
    bool led_ = false, button_ = false;
};

} // namespace larkfirm::sim
