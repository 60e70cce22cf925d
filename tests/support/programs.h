// The repository's BASIC programs: programs/, bench/programs/, bench/classic/programs/,
// fuzz/corpus/ and tests/*/programs/, one list that CMake writes at configure time (programs.txt in
// the build's tests/ directory) and that scripts/observe.sh reads too.
#pragma once

#include <filesystem>
#include <vector>

namespace test_support {

// Absolute paths, sorted.
std::vector<std::filesystem::path> repository_programs();

// Whether `program` lies under `dir` (relative to the source tree, e.g. "bench/programs").
bool in_dir(const std::filesystem::path& program, const char* dir);

// Whether a program waits or reads the keyboard or the clock in the console language (PAUSE,
// INPUT, INKEY$, TIMER): its run depends on what is typed and when, and a PAUSE takes real time
// on the PC, so the comparisons of whole runs leave it out (tests/console/test_console_pins.cpp
// runs such programs).
// Either spelling: the word or its two-byte form.
bool waits_or_reads_input(const std::filesystem::path& program);
// The same but for PAUSE: whether a run depends on what is typed or on the clock's reading.
bool reads_input_or_time(const std::filesystem::path& program);

} // namespace test_support
