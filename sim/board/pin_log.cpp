// VCD output: one-bit wires in one scope, a time stamp in ns before each group of changes.
#include "board/pin_log.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace larkfirm::sim {
namespace {

// A serial frame of the slowest line the log may carry (1200 baud, 13 bits) is well inside.
constexpr uint64_t kHoldBackPs = 50'000'000'000ull; // 50 ms

// Short printable identifiers: "!", "\"", ... then two characters.
std::string vcd_id(size_t i) {
    constexpr size_t kChars = 94; // '!'..'~'
    std::string id;
    do {
        id += char('!' + i % kChars);
        i /= kChars;
    } while (i > 0);
    return id;
}

} // namespace

std::unique_ptr<PinLog> PinLog::open(const std::string& path, const std::vector<std::string>& names,
                                     const std::vector<bool>& levels, uint64_t at_ps,
                                     std::string& why) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) {
        why = "--pin-log: cannot write " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    std::fputs("$timescale 1 ns $end\n$scope module board $end\n", f);
    for (size_t i = 0; i < names.size(); ++i)
        std::fprintf(f, "$var wire 1 %s %s $end\n", vcd_id(i).c_str(), names[i].c_str());
    std::fputs("$upscope $end\n$enddefinitions $end\n", f);
    std::fprintf(f, "#%llu\n$dumpvars\n", static_cast<unsigned long long>(at_ps / 1000));
    for (size_t i = 0; i < levels.size(); ++i)
        std::fprintf(f, "%c%s\n", levels[i] ? '1' : '0', vcd_id(i).c_str());
    std::fputs("$end\n", f);
    // A full disk shows here first: a log without its header is no log.
    if (std::fflush(f) != 0 || std::ferror(f)) {
        const int e = errno ? errno : EIO;
        std::fclose(f);
        why = "cannot write the pin log " + path + ": " + std::strerror(e);
        return nullptr;
    }
    return std::unique_ptr<PinLog>(new PinLog(f, levels, at_ps));
}

PinLog::PinLog(std::FILE* f, std::vector<bool> levels, uint64_t at_ps)
    : f_(f), written_(std::move(levels)), written_ps_(at_ps / 1000) {}

PinLog::~PinLog() {
    finish();
}

void PinLog::change(size_t index, uint64_t at_ps, bool level) {
    if (!f_ || index >= written_.size()) return;
    pending_.push_back({at_ps, index, level});
}

void PinLog::advance(uint64_t now_ps) {
    if (pending_.size() < 256 || now_ps < kHoldBackPs) return;
    write_until(now_ps - kHoldBackPs);
}

void PinLog::finish() {
    if (!f_) return;
    write_until(UINT64_MAX);
    if (std::fclose(f_) != 0 && !error_) error_ = errno ? errno : EIO;
    f_ = nullptr;
}

void PinLog::write_until(uint64_t ps) {
    // Equal times keep the order they were reported in.
    std::stable_sort(pending_.begin(), pending_.end(),
                     [](const Change& a, const Change& b) { return a.at_ps < b.at_ps; });
    size_t done = 0;
    for (; done < pending_.size() && pending_[done].at_ps <= ps; ++done) {
        const Change& c = pending_[done];
        if (written_[c.index] == c.level) continue;
        written_[c.index] = c.level;
        // Late reports never move the file's time backwards.
        const uint64_t ns = std::max(c.at_ps / 1000, written_ps_);
        if (ns != written_ps_) std::fprintf(f_, "#%llu\n", static_cast<unsigned long long>(ns));
        written_ps_ = ns;
        std::fprintf(f_, "%c%s\n", c.level ? '1' : '0', vcd_id(c.index).c_str());
    }
    pending_.erase(pending_.begin(), pending_.begin() + long(done));
    if (std::fflush(f_) != 0 && !error_) error_ = errno ? errno : EIO;
}

} // namespace larkfirm::sim
