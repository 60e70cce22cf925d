// A job of the page's program files: `mirel --port` run on a pseudo-terminal of its own, its
// far end joined to COM1 for the job's length, so the page stores and fetches programs through
// the very upload protocol a board's port speaks. COM1 is the job's until the job ends.
#pragma once

#include "backends/paced_input.h"

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace larkfirm::sim {
class Com1Line;
class Pacer;
} // namespace larkfirm::sim

namespace larkfirm::sim::web {

class PortJob {
  public:
    // `done(status, output)`: mirel's exit status (or 128 + signal) and what it printed.
    using Done = std::function<void(int status, const std::string& output)>;
    // Runs `mirel --port DEVICE ARGS...` in `dir`. Throws std::runtime_error (no pty, no
    // process).
    PortJob(const std::string& mirel, const std::vector<std::string>& args, const std::string& dir,
            Com1Line& line, Pacer& pacer, Done done);
    ~PortJob();
    PortJob(const PortJob&) = delete;
    PortJob& operator=(const PortJob&) = delete;
    // A byte COM1 sent: the job's client reads it.
    void transmitted(uint8_t byte);
    // Bytes the client has sent to COM1 so far.
    size_t sent() const { return sent_; }
    bool running() const { return pid_ > 0; }

  private:
    void pty_readable();
    void output_readable();
    void flush();
    Pacer& pacer_;
    Com1Line& line_;
    Done done_;
    int master_ = -1, slave_ = -1, out_ = -1;
    pid_t pid_ = -1;
    PacedInput input_;
    std::string to_client_;
    std::string output_;
    size_t sent_ = 0;
};

// mirel beside this program, else on PATH ("" when neither).
std::string find_mirel();

} // namespace larkfirm::sim::web
