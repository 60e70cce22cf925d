// Files a test makes for itself: in a directory of the test process's own under the system's
// temporary directory, removed with all it holds when the process ends, so runs leave nothing
// behind (CTest starts one process per test: per-process names piled up by the thousand).
#pragma once

#include <filesystem>
#include <string>

namespace test_support {

// The process's directory, made at the first call.
const std::filesystem::path& scratch_dir();
// scratch_dir() / name, as a string.
std::string scratch(const std::string& name);

} // namespace test_support
