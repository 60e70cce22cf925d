// Progress of a long test (make test-port-sim, make power-cut-sweep) for whoever waits on it,
// on standard error: on a terminal (and CI not set) one line rewritten in place; otherwise a
// plain line at most every 10 s and a last one, so a short run in `make test` says nothing.
// Lines as scripts/progress.sh writes them: "port-sim: program 12/1187 (1 %), 1m05s: NAME".
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace test_support {

class Progress {
  public:
    Progress(std::string name, std::size_t total, std::string unit);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    // One more done; `what` names it.
    void step(const std::string& what = "");

  private:
    std::string line(const std::string& what) const;
    std::string name_, unit_;
    std::size_t total_, done_ = 0;
    bool tty_;
    bool said_ = false; // a plain line went out
    std::chrono::steady_clock::time_point start_, last_;
};

} // namespace test_support
