/*
 * Reads the configured program list into sorted absolute paths and sorts programs by directory or
 * by content. Both content checks go through names_keyword(), which scans the raw bytes and
 * differs between them only in the words and the row range passed in.
 */
#include "programs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>

namespace test_support {

std::vector<std::filesystem::path> repository_programs() {
    std::vector<std::filesystem::path> all;
    std::ifstream in(LARKFIRM_PROGRAM_LIST);
    // A missing list fails the test but does not stop it; the caller gets an empty vector.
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
    // The trailing slash makes the match stop at a directory boundary: "bench/programs" does not
    // take in "bench/programs2/a.bas".
    const std::string prefix = std::string(dir) + "/";
    return rel.compare(0, prefix.size(), prefix) == 0;
}

namespace {

// Whether the text names one of `words` (any letter case) or holds a keyword of the two-byte
// form in rows `first_row`..`last_row`.
bool names_keyword(const std::filesystem::path& program, std::initializer_list<const char*> words,
                   unsigned first_row, unsigned last_row) {
    std::ifstream in(program, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only the text is lowered, so `words` must be given in lower case.
    for (char& ch : text)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
    // A plain substring search: a word inside a string or a longer name counts too.
    for (const char* word : words)
        if (text.find(word) != std::string::npos) return true;
    for (size_t at = text.find('\x01'); at != std::string::npos; at = text.find('\x01', at + 1)) {
        // A 0x01 as the last byte has no row after it and yields 0, outside both ranges used here.
        const unsigned row = at + 1 < text.size() ? static_cast<unsigned char>(text[at + 1]) : 0;
        if (row >= first_row && row <= last_row) return true;
    }
    return false;
}

} // namespace

// The console's keyword rows: 0x90 PAUSE, 0x91 TIMER, 0x92 INPUT, 0x93 INKEY$.
bool waits_or_reads_input(const std::filesystem::path& program) {
    return names_keyword(program, {"pause", "input", "inkey$", "timer"}, 0x90, 0x93);
}

bool reads_input_or_time(const std::filesystem::path& program) {
    // Starting at 0x91 leaves out PAUSE, row 0x90, just as the word list does.
    return names_keyword(program, {"input", "inkey$", "timer"}, 0x91, 0x93);
}

} // namespace test_support
