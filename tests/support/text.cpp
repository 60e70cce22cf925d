/*
 * Reads whole files as bytes and renders bytes as readable text; the vector overload of
 * printable() copies into a string and uses the other.
 */
#include "text.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace test_support {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string printable(const std::string& bytes) {
    std::string out;
    // Unsigned, so bytes from 0x80 up stay positive: 0xFF comes out as \xFF, not as a
    // sign-extended \xFFFFFFFF.
    for (unsigned char c : bytes) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

std::string printable(const std::vector<uint8_t>& bytes) {
    return printable(std::string(bytes.begin(), bytes.end()));
}

} // namespace test_support
