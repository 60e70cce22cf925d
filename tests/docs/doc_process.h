#pragma once
// A child process for the docs check: its standard output read through a pipe with a poll
// loop and a deadline, its standard input a pipe the check may write to. The child gets a
// process group of its own, so a time-out ends a shell example's whole pipeline.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

namespace docs {

class Child {
  public:
    // `stderr_to`: empty merges standard error into standard output, as a terminal shows both.
    Child(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
          const std::filesystem::path& stderr_to = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void write(const std::string& bytes);
    void close_input();
    // Reads until the output read since `from` ends with `suffix`; false on end of output or
    // when `limit` passes.
    bool read_until(const std::string& suffix, size_t from, std::chrono::milliseconds limit);
    // Reads until end of output and the child's exit; the exit status, or -1 after `limit`
    // (the child's group is then killed).
    int wait(std::chrono::milliseconds limit);
    void terminate();

    const std::string& output() const { return out_; }

  private:
    bool read_some(std::chrono::steady_clock::time_point deadline);
    int reap();

    pid_t pid_ = -1;
    int in_ = -1;
    int out_fd_ = -1;
    std::string out_;
};

} // namespace docs
