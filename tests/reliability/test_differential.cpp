// Board and PC agree: the same program text gives the same COM1 bytes and the same error codes
// on the host interpreter and on the firmware image in the simulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "board_run.h"
#include "host_run.h"
#include "program_gen.h"
#include "programs.h"
#include "text.h"

namespace reliability {
namespace {

// Programs that do not end by themselves are compared over this many lines, line by line.
constexpr long CAPPED_LINES = 400;
constexpr uint64_t GENERATED = 1000;

void expect_same(const Outcome& host, const Outcome& board, const std::string& name,
                 const std::string& text) {
    const bool same = host.init_error == board.init_error && host.error == board.error &&
                      host.capped == board.capped && host.com1 == board.com1;
    EXPECT_TRUE(same) << name << "\nprogram:\n"
                      << text << "\nhost:  " << describe(host) << "\nboard: " << describe(board)
                      << "\n(an image built from older interpreter sources differs too: "
                         "make firmware)";
    if (!same && host.com1 != board.com1) {
        const auto diff =
            std::mismatch(host.com1.begin(), host.com1.end(), board.com1.begin(), board.com1.end());
        ADD_FAILURE() << name << ": COM1 differs from byte " << (diff.first - host.com1.begin());
    }
}

// The repository's programs that fit the board's program buffer.
std::vector<std::filesystem::path> program_files() {
    std::vector<std::filesystem::path> files;
    for (const auto& p : test_support::repository_programs())
        if (std::filesystem::file_size(p) <= MAX_PROGRAM_LEN) files.push_back(p);
    return files;
}

// Further directories of programs, e.g. a fuzzer's grown corpus:
// LARKFIRM_DIFF_EXTRA=build/fuzz/fuzz-work/corpus ctest -R BoardAndPc
std::vector<std::filesystem::path> extra_files() {
    std::vector<std::filesystem::path> files;
    const char* env = std::getenv("LARKFIRM_DIFF_EXTRA");
    std::string dirs = env != nullptr ? env : "";
    for (size_t pos = 0; pos < dirs.size();) {
        size_t end = dirs.find(':', pos);
        if (end == std::string::npos) end = dirs.size();
        const std::filesystem::path dir = dirs.substr(pos, end - pos);
        if (std::filesystem::is_directory(dir))
            for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
                if (e.is_regular_file()) files.push_back(e.path());
        pos = end + 1;
    }
    std::sort(files.begin(), files.end());
    return files;
}

using test_support::printable;
using test_support::read_file;

// One board for the whole suite: booting is the slow part, and each program starts with a
// fresh mirel_init anyway.
class BoardAndPc : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { booted = new BootedBoard(boot()); }
    static void TearDownTestSuite() {
        delete booted;
        booted = nullptr;
    }
    static BootedBoard* booted;

    void compare(const std::string& name, const std::string& text) {
        // The host run decides how the board is driven: a program that ends runs through the
        // image's own loop, one that does not is stepped for the same number of lines.
        Outcome host = run_on_host(text, CAPPED_LINES, true);
        const Outcome board = run_on_board(*booted, text, host.capped ? CAPPED_LINES : 0);
        if (!host.capped) host.lines = 0; // not counted on the board
        expect_same(host, board, name, text);
        ++compared;
        capped += host.capped ? 1 : 0;
        com1_bytes += board.com1.size();
        errors += host.error != 0 || host.init_error != 0 ? 1 : 0;
    }
    void TearDown() override {
        if (compared > 0)
            std::printf("compared %d programs (%d stepped to the line cap, %d ending in an error), "
                        "%zu COM1 bytes\n",
                        compared, capped, errors, com1_bytes);
    }
    int compared = 0, capped = 0, errors = 0;
    size_t com1_bytes = 0;
};
BootedBoard* BoardAndPc::booted = nullptr;

TEST_F(BoardAndPc, StoredProgramPrintsTheSameDuringBoot) {
    const std::string demo =
        read_file(std::filesystem::path(LARKFIRM_SOURCE_DIR) / "programs/demo.bas");
    const Outcome host = run_on_host(demo, CAPPED_LINES, false);
    EXPECT_EQ(printable(host.com1), printable(booted->boot_com1));
}

TEST_F(BoardAndPc, CorpusPrograms) {
    const auto files = program_files();
    ASSERT_GT(files.size(), 20u);
    for (const auto& f : files)
        compare(f.string(), read_file(f));
}

TEST_F(BoardAndPc, ExtraPrograms) {
    const auto files = extra_files();
    if (files.empty()) GTEST_SKIP() << "LARKFIRM_DIFF_EXTRA names no directory with programs";
    for (const auto& f : files) {
        std::string text = read_file(f);
        // As the board would hold it: at most MAX_PROGRAM_LEN bytes, ending at the first NUL.
        text = text.substr(0, std::min(text.find('\0'), size_t{MAX_PROGRAM_LEN}));
        compare(f.string(), text);
    }
}

TEST_F(BoardAndPc, GeneratedPrograms) {
    for (uint64_t seed = 1; seed <= GENERATED; ++seed)
        compare("generated program, seed " + std::to_string(seed), generate_program(seed));
}

} // namespace
} // namespace reliability
