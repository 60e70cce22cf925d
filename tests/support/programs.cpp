#include "programs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

namespace test_support {

std::vector<std::filesystem::path> repository_programs() {
    std::vector<std::filesystem::path> all;
    std::ifstream in(LARKFIRM_PROGRAM_LIST);
    if (!in) ADD_FAILURE() << LARKFIRM_PROGRAM_LIST << " is missing: configure the build again";
    const std::filesystem::path root = LARKFIRM_SOURCE_DIR;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) all.push_back(root / line);
    std::sort(all.begin(), all.end());
    return all;
}

bool in_dir(const std::filesystem::path& program, const char* dir) {
    const std::string rel =
        program.lexically_relative(std::filesystem::path(LARKFIRM_SOURCE_DIR)).generic_string();
    const std::string prefix = std::string(dir) + "/";
    return rel.compare(0, prefix.size(), prefix) == 0;
}

bool waits_or_reads_input(const std::filesystem::path& program) {
    std::ifstream in(program, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (char& ch : text)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
    for (const char* word : {"pause", "input", "inkey$", "timer"})
        if (text.find(word) != std::string::npos) return true;
    return false;
}

} // namespace test_support
