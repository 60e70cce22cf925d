/*
 * Turns pin changes into either a terminal title showing both states or one line of text per
 * change, as isatty on the descriptor decides once, at construction.
 */
#include "backends/pin_status.h"

#include <cstdio>
#include <unistd.h>

namespace larkfirm::sim {

PinStatus::PinStatus(int fd) : fd_(fd), tty_(isatty(fd) != 0) {
    if (tty_) put("\x1b[22;0t"); // keep the terminal's own title
    show();
}

PinStatus::~PinStatus() {
    // A neutral title goes out before the pop, for terminals that keep no stack and would go on
    // showing the last pin state.
    if (tty_) put("\x1b]0;larkfirm-sim\x07\x1b[23;0t");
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

void PinStatus::show() {
    if (!tty_) return;
    put(std::string("\x1b]0;larkfirm-sim: LED ") + (led_ ? "on" : "off") + ", BUTTON " +
        (button_ ? "pressed" : "up") + " (Ctrl-B)\x07");
}

void PinStatus::changed(const std::string& name, bool level, double at_ms) {
    if (name == "LED")
        led_ = level;
    else if (name == "BUTTON")
        button_ = level;
    else
        return;
    if (tty_) {
        show();
        return;
    }
    char buf[96];
    std::snprintf(buf, sizeof buf, "larkfirm-sim: %s %s at %.3f ms\n", name.c_str(),
                  name == "LED" ? (level ? "on" : "off") : (level ? "pressed" : "released"), at_ms);
    put(buf);
}

} // namespace larkfirm::sim
