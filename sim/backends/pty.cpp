#include "backends/pty.h"
#include "backends/pin_status.h"
#include "backends/terminal.h"
#include "board/com1.h"
#include "core/pacer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace larkfirm::sim {

PtyBackend::PtyBackend(std::string link) : link_(std::move(link)) {
    if (!link_.empty()) {
        struct stat st {};
        // lstat examines the link itself, so a leftover link to a vanished device is accepted and
        // replaced later.
        if (lstat(link_.c_str(), &st) == 0 && !S_ISLNK(st.st_mode))
            throw std::runtime_error("--pty: " + link_ + " exists and is not a symbolic link");
    }
    // Non-blocking, so readable() can read until nothing is left and transmitted() can drop a byte
    // instead of stalling the run.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        throw std::runtime_error(std::string("--pty: no pseudo-terminal: ") + std::strerror(errno));
    const char* name = ptsname(master_);
    if (!name) throw std::runtime_error("--pty: no pseudo-terminal name");
    device_ = name;
    // Our own hold on the device: without it the first client to close would hang it up.
    slave_ = open(device_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0 || !make_raw(slave_))
        throw std::runtime_error("--pty: cannot open " + device_ + ": " + std::strerror(errno));
    if (!link_.empty()) {
        unlink(link_.c_str());
        if (symlink(device_.c_str(), link_.c_str()) != 0)
            throw std::runtime_error("--pty: cannot make the link " + link_ + ": " +
                                     std::strerror(errno));
    }
}

PtyBackend::~PtyBackend() {
    finish();
    if (!link_.empty()) {
        // Only our own link goes.
        char target[256] = {};
        // readlink writes no NUL, hence the explicit length; a link that now names another device
        // stays.
        ssize_t n = readlink(link_.c_str(), target, sizeof target - 1);
        if (n > 0 && device_ == std::string(target, size_t(n))) unlink(link_.c_str());
    }
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
}

void PtyBackend::start(Com1Line& line, Pacer* pacer) {
    line_ = &line;
    pacer_ = pacer;
    if (pacer_) input_.start(master_, line, *pacer_, [this] { readable(); });
    if (pacer_ && button_key_ && isatty(0)) {
        keys_ = std::make_unique<RawTerminal>(0, true);
        pacer_->add_input(0, [this] { key_readable(); });
    }
}

void PtyBackend::key_readable() {
    uint8_t buf[64];
    ssize_t got = ::read(0, buf, sizeof buf);
    if (got <= 0) {
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
        pacer_->remove_input(0);
        keys_.reset();
        return;
    }
    for (ssize_t i = 0; i < got; ++i)
        if (buf[i] == PinStatus::kButtonKey) button_key_();
}

void PtyBackend::readable() {
    uint8_t buf[512];
    for (;;) {
        // Room is asked for again on each pass: with 600 bytes free and plenty waiting, the reads
        // ask for 512, then 88, and then the input pauses.
        size_t room = std::min(input_.room(), sizeof buf);
        if (room == 0) return input_.pause_if_full();
        ssize_t got = ::read(master_, buf, room);
        if (got > 0) {
            line_->send(buf, size_t(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        return; // EAGAIN: all taken
    }
}

void PtyBackend::transmitted(uint8_t byte) {
    for (;;) {
        if (::write(master_, &byte, 1) == 1) return;
        if (errno == EINTR) continue;
        // Nobody reads and the buffer is full: gone, as on a wire, but said.
        if (dropped_++ == 0)
            std::fprintf(stderr,
                         "larkfirm-sim: COM1 bytes dropped: nobody reads %s and its "
                         "buffer is full\n",
                         device_.c_str());
        return;
    }
}

void PtyBackend::finish() {
    if (dropped_ != reported_)
        std::fprintf(stderr,
                     "larkfirm-sim: %llu byte%s COM1 sent %s dropped on %s: no client "
                     "read %s in time\n",
                     static_cast<unsigned long long>(dropped_), dropped_ == 1 ? "" : "s",
                     dropped_ == 1 ? "was" : "were", device_.c_str(),
                     dropped_ == 1 ? "it" : "them");
    reported_ = dropped_;
    input_.stop();
    if (pacer_ && keys_) pacer_->remove_input(0);
    keys_.reset();
    pacer_ = nullptr;
}

} // namespace larkfirm::sim
