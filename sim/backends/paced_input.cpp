/*
 * Moves one descriptor between two waits: the pacer reports it readable while the line has room,
 * and a room callback puts it back under watch after a full line drains.
 */
#include "backends/paced_input.h"
#include "board/com1.h"
#include "core/pacer.h"

namespace larkfirm::sim {

void PacedInput::start(int fd, Com1Line& line, Pacer& pacer, std::function<void()> on_readable) {
    fd_ = fd;
    line_ = &line;
    pacer_ = &pacer;
    on_readable_ = std::move(on_readable);
    resume();
}

std::size_t PacedInput::room() const {
    return line_ ? line_->room() : 0;
}

void PacedInput::pause_if_full() {
    if (!pacer_ || !watching_ || line_->room() > 0) return;
    pacer_->remove_input(fd_);
    watching_ = false;
    line_->when_room([this] { resume(); });
}

void PacedInput::resume() {
    if (!pacer_ || watching_) return;
    pacer_->add_input(fd_, on_readable_);
    watching_ = true;
}

void PacedInput::stop() {
    if (!pacer_) return;
    // One wait is outstanding at a time, and the line's callback captures this, so it must go too.
    if (watching_)
        pacer_->remove_input(fd_);
    else
        line_->when_room(nullptr);
    watching_ = false;
    pacer_ = nullptr;
}

} // namespace larkfirm::sim
