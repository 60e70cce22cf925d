#pragma once
// The runnable examples of the manual: fenced blocks whose info string is `sh run`,
// `basic run`, `console run` or `gdb run`, each optionally followed by an `output` block.
// docs/testing.md describes the marking.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace docs {

enum class Kind { shell, basic, console, gdb };

struct Example {
    std::filesystem::path file; // relative to the repository
    int line = 0;               // of the opening fence
    Kind kind = Kind::shell;
    std::vector<std::string> args; // the info string's `--...` words, for mirel or the simulator
    int status = 0;                // `status=N`: the exit status the example must give
    std::string body;
    std::optional<std::string> output; // the `output` block right after it
};

// A fault in the marking itself (an `output` block after nothing runnable, an unknown word
// after `run`, a fence left open), so a misspelt example fails instead of being skipped.
struct MarkingFault {
    std::filesystem::path file;
    int line = 0;
    std::string what;
};

struct Parsed {
    std::vector<Example> examples;
    std::vector<MarkingFault> faults;
};

Parsed parse(const std::filesystem::path& file, const std::string& text);

// README.md and every .md file under docs/, in a fixed order.
std::vector<std::filesystem::path> manual_files(const std::filesystem::path& repo);

// `expected` may hold lines that are exactly `...`: each stands for any number of lines.
bool output_matches(const std::string& expected, const std::string& actual);

// The name CTest shows for an example: README_md_L52.
std::string test_name(const Example& e);

} // namespace docs
