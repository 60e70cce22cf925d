// The pin log (`--pin-log FILE`): a value change dump (VCD) of the board's named pins, and
// optionally COM1's TX and RX lines bit by bit, that GTKWave and other wave viewers open.
// Changes may be reported out of order by up to a frame of the slowest line (a serial frame
// is reported when its stop bit ends); they are kept back until nothing earlier can come.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace larkfirm::sim {

class PinLog {
  public:
    // Opens `path` and writes the header and the levels at `at_ps`. nullptr and `why` set
    // when the file cannot be opened ("--pin-log: cannot write ...") or written ("cannot
    // write the pin log ...": output lost).
    static std::unique_ptr<PinLog> open(const std::string& path,
                                        const std::vector<std::string>& names,
                                        const std::vector<bool>& levels, uint64_t at_ps,
                                        std::string& why);
    ~PinLog();
    PinLog(const PinLog&) = delete;
    PinLog& operator=(const PinLog&) = delete;

    // Signal `index` (of `names`) has `level` from `at_ps` on.
    void change(size_t index, uint64_t at_ps, bool level);
    // Nothing earlier than `now_ps` minus the hold-back will be reported any more.
    void advance(uint64_t now_ps);
    // Everything reported so far goes to the file; the file is complete and closed.
    void finish();
    // errno of the first failed write (0: none).
    int error() const { return error_; }

  private:
    struct Change {
        uint64_t at_ps;
        size_t index;
        bool level;
    };
    PinLog(std::FILE* f, std::vector<bool> levels, uint64_t at_ps);
    void write_until(uint64_t ps);
    std::FILE* f_;
    std::vector<bool> written_; // the level each signal has in the file so far
    std::vector<Change> pending_;
    uint64_t written_ps_; // the last time stamp in the file
    int error_ = 0;
};

} // namespace larkfirm::sim
