// A dialogue with a child process: write to its standard input, read its standard output until
// an answer ends as expected, write again (a console session typed line by line). run() in
// child.h is for a child run to its end. The child gets a process group of its own, so ending
// the dialogue ends whatever it started.
#pragma once
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

namespace test_support {

class Dialogue {
  public:
    // `stderr_to`: empty merges standard error into standard output, as a terminal shows both.
    Dialogue(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
             const std::filesystem::path& stderr_to = {});
    ~Dialogue();
    Dialogue(const Dialogue&) = delete;
    Dialogue& operator=(const Dialogue&) = delete;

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

} // namespace test_support
