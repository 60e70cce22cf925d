// The repository's BASIC programs: programs/, bench/programs/, fuzz/corpus/ and tests/*/programs/,
// one list that CMake writes at configure time (programs.txt in the build's tests/ directory)
// and that scripts/observe.sh reads too.
#pragma once

#include <filesystem>
#include <vector>

namespace test_support {

// Absolute paths, sorted.
std::vector<std::filesystem::path> repository_programs();

// Whether `program` lies under `dir` (relative to the source tree, e.g. "bench/programs").
bool in_dir(const std::filesystem::path& program, const char* dir);

} // namespace test_support
