#include "backends/console.h"
#include "backends/pin_status.h"
#include "board/com1.h"
#include "core/pacer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace larkfirm::sim {

ConsoleBackend::ConsoleBackend(int in_fd, int out_fd)
    : in_(in_fd), out_(out_fd), tty_(isatty(in_fd) != 0) {}

ConsoleBackend::~ConsoleBackend() {
    finish();
}

void ConsoleBackend::start(Com1Line& line, Pacer* pacer) {
    line_ = &line;
    if (tty_) {
        raw_ = std::make_unique<RawTerminal>(in_);
        // Said once the keys are raw (so a reader of it may type at once), where a line feed
        // alone would not return the cursor.
        std::fprintf(stderr, "larkfirm-sim: COM1 on this terminal; Ctrl-] ends the run%s\r\n",
                     button_key_ ? ", Ctrl-B presses or releases the button" : "");
    }
    if (pacer) input_.start(in_, line, *pacer, [this] { readable(); });
}

void ConsoleBackend::readable() {
    uint8_t buf[256];
    size_t room = std::min(input_.room(), sizeof buf);
    if (room == 0) return input_.pause_if_full();
    ssize_t got = ::read(in_, buf, room);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (got <= 0) {
        // End of input (or an error): the board runs on without it.
        input_.stop();
        return;
    }
    size_t count = size_t(got);
    size_t from = 0;
    if (tty_)
        for (size_t i = 0; i < count; ++i) {
            if (buf[i] == kEscape) {
                line_->send(buf + from, i - from);
                line_->end_run();
                input_.stop();
                return;
            }
            if (buf[i] == PinStatus::kButtonKey && button_key_) {
                line_->send(buf + from, i - from);
                from = i + 1;
                button_key_();
            }
        }
    line_->send(buf + from, count - from);
    input_.pause_if_full();
}

void ConsoleBackend::transmitted(uint8_t byte) {
    mid_line_ = byte != '\n';
    if (write_error_) return;
    while (::write(out_, &byte, 1) != 1) {
        if (errno == EINTR) continue;
        // Nobody takes COM1's bytes any more (a closed pipe, a full disk): the run is over.
        write_error_ = errno ? errno : EIO;
        if (line_) line_->end_run();
        return;
    }
}

void ConsoleBackend::finish() {
    input_.stop();
    if (raw_) {
        raw_.reset();
        // The summary line that follows starts on a line of its own, not after a prompt.
        if (mid_line_) std::fputc('\n', stderr);
        mid_line_ = false;
    }
}

} // namespace larkfirm::sim
