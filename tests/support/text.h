// Bytes for failure messages and files for tests: the one read_file and printable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

// The whole file, bytes as they are; "" when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// CR and LF as \r \n, other bytes outside printable ASCII as \xNN: readable failure messages.
std::string printable(const std::string& bytes);
std::string printable(const std::vector<uint8_t>& bytes);

} // namespace test_support
