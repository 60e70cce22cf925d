// The console image and `mirel --console-image` agree: the same program text gives the same COM1
// bytes and error codes in the console language on the PC and in the console image in the
// simulator, programs of up to 16 KB included. The image's own interpreter is driven directly:
// the text written to RAM the image leaves unused (above its stack guard), then mirel_init and
// mirel_run line by line, so the comparison needs none of the console's commands or its upload.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <vector>

#include "host_run.h"
#include "larkfirm_sim.h"
#include "mirel_profile.h"
#include "program_gen.h"
#include "programs.h"
#include "sim_boot.h"
#include "text.h"

namespace reliability {
namespace {

using larkfirm::sim::Board;
using larkfirm::sim::Halt;

constexpr long LINE_CAP = 20000;
constexpr uint32_t RUN_BYTES = MIREL_CONSOLE_PROGRAM_MAX + 1;

class ConsoleImageAndPc : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        board = test_support::load(test_support::firmware_image("larkfirm-console")).release();
        if (board == nullptr) return;
        board->run_for(300); // the banner and the prompt
        // Above the image's tables in SRAM1 and the stack guard over them (4 KB the MPU keeps
        // closed), far below its stack.
        text_at = board->read32_symbol("console_guard_at") + 4096u;
    }
    static void TearDownTestSuite() {
        delete board;
        board = nullptr;
    }
    static Board* board;
    static uint32_t text_at;

    static uint32_t call(const char* fn, const std::vector<uint32_t>& args = {}) {
        const auto r = board->call(fn, args, 60000);
        if (r.halt != Halt::returned)
            throw std::runtime_error(std::string(fn) +
                                     " did not return: " + larkfirm::sim::halt_name(r.halt));
        return r.r0;
    }

    static Outcome run_on_image(const std::string& text) {
        std::vector<uint8_t> ram(RUN_BYTES, 0);
        std::copy_n(text.begin(), std::min<size_t>(text.size(), RUN_BYTES - 1), ram.begin());
        board->write(text_at, ram);
        const size_t before = board->com1().bytes.size();
        Outcome o;
        call("mirel_init", {text_at, 0});
        o.init_error = static_cast<int>(call("mirel_failed"));
        if (o.init_error == 0) {
            do {
                if (o.lines == LINE_CAP) {
                    o.capped = true;
                    break;
                }
                call("mirel_run");
                ++o.lines;
            } while (call("mirel_finished") == 0);
        }
        o.error = static_cast<int>(call("mirel_failed"));
        const auto& bytes = board->com1().bytes;
        o.com1.assign(bytes.begin() + static_cast<std::ptrdiff_t>(before), bytes.end());
        return o;
    }

    void compare(const std::string& name, const std::string& text) {
        ASSERT_NE(board, nullptr);
        ASSERT_LE(text.size(), static_cast<size_t>(MIREL_CONSOLE_PROGRAM_MAX)) << name;
        Outcome host = run_console_on_host(text, LINE_CAP);
        Outcome image = run_on_image(text);
        host.lines = image.lines = 0; // counted differently; the bytes and codes decide
        EXPECT_TRUE(host == image) << name << "\nprogram:\n"
                                   << text.substr(0, 2000) << "\nPC:    " << describe(host)
                                   << "\nimage: " << describe(image)
                                   << "\n(an image from older sources differs too: make firmware)";
        ++compared;
    }
    void TearDown() override {
        if (compared > 0) std::printf("compared %d programs\n", compared);
    }
    int compared = 0;
};
Board* ConsoleImageAndPc::board = nullptr;
uint32_t ConsoleImageAndPc::text_at = 0;

TEST_F(ConsoleImageAndPc, RepositoryPrograms) {
    for (const auto& path : test_support::repository_programs())
        if (std::filesystem::file_size(path) <= static_cast<uintmax_t>(MIREL_CONSOLE_PROGRAM_MAX) &&
            !test_support::waits_or_reads_input(path))
            compare(path.string(), test_support::read_file(path));
}

TEST_F(ConsoleImageAndPc, GeneratedPrograms) {
    for (uint64_t seed = 1; seed <= 300; ++seed)
        compare("generated program, seed " + std::to_string(seed), generate_program(seed));
}

// The console language's own: fractions, arrays, texts, ':' and the functions, short and up to
// 16 KB, every result the same bits on the board's FPU and the PC's.
TEST_F(ConsoleImageAndPc, ClassicGeneratedPrograms) {
    for (uint64_t seed = 1; seed <= 300; ++seed)
        compare("classic generated program, seed " + std::to_string(seed),
                generate_classic_program(seed, 2000));
    for (uint64_t seed = 1; seed <= 20; ++seed)
        compare("large classic generated program, seed " + std::to_string(seed),
                generate_classic_program(seed));
}

TEST_F(ConsoleImageAndPc, LargeGeneratedPrograms) {
    const GenOptions large = large_options();
    for (uint64_t seed = 1; seed <= 40; ++seed)
        compare("large generated program, seed " + std::to_string(seed),
                generate_program(seed, large));
}

} // namespace
} // namespace reliability
