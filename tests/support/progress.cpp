/*
 * Counts steps and reports them on standard error, holding back lines that come too soon after the
 * last one. step() decides whether to print, line() builds the text for it and for the destructor,
 * and the destructor writes the closing "done" line.
 */
#include "progress.h"

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace test_support {
namespace {

constexpr auto kPlainEvery = std::chrono::seconds(10);
constexpr auto kTtyEvery = std::chrono::milliseconds(100);

} // namespace

// last_ begins at the start time, so without a terminal the first line comes only after 10 s.
Progress::Progress(std::string name, std::size_t total, std::string unit)
    : name_(std::move(name)), unit_(std::move(unit)), total_(total),
      tty_(isatty(STDERR_FILENO) != 0 && std::getenv("CI") == nullptr),
      start_(std::chrono::steady_clock::now()), last_(start_) {}

Progress::~Progress() {
    // Carriage return and ESC [K clear the line being rewritten, so a shorter text leaves no
    // remains.
    if (tty_)
        std::fprintf(stderr, "\r\033[K%s\n", line("done").c_str());
    else if (said_)
        std::fprintf(stderr, "%s\n", line("done").c_str());
}

std::string Progress::line(const std::string& what) const {
    const auto s =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_)
            .count();
    // Seconds are padded only after minutes: 65 s gives "1m05s", 9 s gives "9s".
    std::string clock = s >= 60 ? std::to_string(s / 60) + "m" + (s % 60 < 10 ? "0" : "") +
                                      std::to_string(s % 60) + "s"
                                : std::to_string(s) + "s";
    std::string of = std::to_string(done_);
    // A total of 0 leaves out the share and avoids dividing by zero; 12 of 1187 gives 1 %, rounded
    // down.
    if (total_ > 0)
        of += "/" + std::to_string(total_) + " (" + std::to_string(done_ * 100 / total_) + " %)";
    return name_ + ": " + unit_ + " " + of + ", " + clock + (what.empty() ? "" : ": " + what);
}

void Progress::step(const std::string& what) {
    ++done_;
    const auto now = std::chrono::steady_clock::now();
    // The final step on a terminal is shown even inside the 100 ms interval.
    const bool last = tty_ && done_ == total_;
    if (now - last_ < (tty_ ? kTtyEvery : kPlainEvery) && !last) return;
    last_ = now;
    if (tty_) {
        std::fprintf(stderr, "\r\033[K%s", line(what).c_str());
    } else {
        std::fprintf(stderr, "%s\n", line(what).c_str());
        said_ = true;
    }
    std::fflush(stderr);
}

} // namespace test_support
