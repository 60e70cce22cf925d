// One child process run to its end: its standard input fed, its output and error drained
// together (so no pipe fills and blocks it), an optional signal, and a time limit.
#pragma once

#include <csignal>
#include <string>
#include <vector>

namespace test_support {

// Where the child's standard output goes: a pipe to the test, /dev/full, or nowhere (closed).
enum class Stdout { pipe, full, closed };

struct RunOptions {
    std::string input;           // written to its standard input, then closed
    int interrupt_after_ms = -1; // `signal` this long after the start
    int signal = SIGINT;
    long close_out_after = -1; // >= 0: the reader of its output goes after that many bytes
    int limit_s = 60;          // killed after this, and the test fails: a hang must not stop it
    bool unprivileged = false; // as root, run as nobody, for whom file modes count
    Stdout stdout_to = Stdout::pipe;
};

struct RunResult {
    int status = -1; // exit status; -1 when it did not exit normally
    std::string out;
    std::string err;
    double seconds = 0;
};

// argv[0] is the program's path.
RunResult run(const std::vector<std::string>& argv, const RunOptions& options = {});

} // namespace test_support
