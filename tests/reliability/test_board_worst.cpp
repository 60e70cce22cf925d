// Worst cases on the board: the deepest nesting a full program buffer can hold, run by the
// image in the simulator. The evaluator recurses without a limit of its own, so the only bound
// is the text; the stack must still stay clear of the static data below it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "board_run.h"
#include "core/machine.h"
#include "host_run.h"
#include "sim_boot.h"

namespace reliability {
namespace {

std::string repeat(const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out += s;
    return out;
}

struct Deep {
    const char* name;
    std::string text;
};

// Each text fills the 1023 bytes as far as its pattern allows.
std::vector<Deep> deepest_programs() {
    return {
        {"parentheses", "10 a=" + repeat("(", 508) + "1" + repeat(")", 508) + "\n"},
        {"open parentheses", "10 a=" + repeat("(", 1017) + "\n"},
        {"ABS", "10 a=" + repeat("abs(", 203) + "1" + repeat(")", 203) + "\n"},
        {"open ABS", "10 a=" + repeat("abs(", 254) + "\n"},
        {"RIGHT$", "10 print " + repeat("right$(", 101) + "\"a\"" + repeat(",1)", 101) + "\n"},
        {"open RIGHT$", "10 print " + repeat("right$(", 144) + "\n"},
        {"IF", "10 " + repeat("if1 ", 253) + "print1\n"},
        {"IF with THEN", "10 " + repeat("if1then", 144) + "print1\n"},
        {"string IF", "10 " + repeat("if\"\"=\"\"", 144) + "print1\n"},
        {"IF over RIGHT$", "10 if " + repeat("right$(", 95) + "\"a\"" + repeat(",(1))", 25) +
                               repeat(",1)", 70) + "=\"a\" print 1\n"},
    };
}

uint32_t static_end(const larkfirm::sim::Board& board) {
    if (auto s = board.symbol("end")) return s->address;
    return board.require_symbol("_ebss").address;
}

TEST(BoardWorstCase, DemonstrationProgramStackLowWater) {
    BootedBoard b = boot();
    const uint32_t low = b.board->stack_low_water();
    const uint32_t top = b.board->require_symbol("_estack").address;
    const uint32_t end = static_end(*b.board);
    std::printf("demonstration program: stack low-water 0x%08X, %u bytes used, %u bytes above "
                "the static data\n",
                low, top - low, low - end);
    RecordProperty("demo_stack_bytes", static_cast<int>(top - low));
    EXPECT_GT(low, end);
}

// The lowest SP a run reports is the lowest a walk of single steps sees, SP read after each: a
// frame that reserves stack without writing all of it counts in full.
TEST(BoardWorstCase, StackLowWaterIsTheLowestSpOfAnyInstruction) {
    const BootedBoard ran = boot();
    auto walked = test_support::load(test_support::firmware_image());
    ASSERT_TRUE(walked);
    uint32_t lowest = 0xFFFFFFFF;
    larkfirm::sim::Halt h = larkfirm::sim::Halt::stopped;
    for (long i = 0; i < 5000000 && h == larkfirm::sim::Halt::stopped; ++i) {
        h = walked->step();
        lowest = std::min(lowest, walked->cpu("sp"));
    }
    ASSERT_EQ(h, larkfirm::sim::Halt::idle);
    EXPECT_EQ(ran.board->stack_low_water(), lowest);
    EXPECT_EQ(walked->stack_low_water(), lowest);
}

// SP is read only after an instruction that may write it (the decoding errs towards yes). A run
// that reads it before every instruction must give the same lowest SP, and the same report.
TEST(BoardWorstCase, LowestSpMatchesARunThatReadsSpBeforeEveryInstruction) {
    auto run = [](const std::string& text, bool every) {
        BootedBoard b;
        b.board = test_support::load(test_support::firmware_image());
        if (!b.board) return std::string();
        b.board->machine().sched.sp_every_instruction = every;
        EXPECT_EQ(b.board->run(), larkfirm::sim::Halt::idle);
        b.basic_ram = b.board->require_symbol("basic_ram").address;
        if (!text.empty()) run_on_board(b, text);
        // The report less its wall-clock lines.
        std::istringstream report(b.board->report_json());
        std::string out = std::to_string(b.board->stack_low_water()), line;
        while (std::getline(report, line))
            if (line.find("\"wall_s\"") == line.npos &&
                line.find("\"instructions_per_second\"") == line.npos)
                out += "\n" + line;
        return out;
    };
    std::vector<Deep> cases = {{"demonstration program", ""}};
    for (const Deep& d : deepest_programs())
        for (const char* name : {"open parentheses", "open ABS", "string IF", "IF over RIGHT$"})
            if (std::string(d.name) == name) cases.push_back(d);
    for (const Deep& d : cases) {
        EXPECT_EQ(run(d.text, false), run(d.text, true)) << d.name;
    }
}

TEST(BoardWorstCase, DeepestNestingStaysClearOfStaticData) {
    uint32_t worst_low = 0xFFFFFFFF;
    std::string worst;
    for (const Deep& d : deepest_programs()) {
        ASSERT_LE(d.text.size(), 1023u) << d.name;
        BootedBoard b = boot(); // low-water marks are per board: one board per case
        const Outcome board = run_on_board(b, d.text);
        const Outcome host = run_on_host(d.text, 10, true);
        EXPECT_EQ(host.init_error, board.init_error) << d.name;
        EXPECT_EQ(host.error, board.error) << d.name;
        EXPECT_EQ(host.com1, board.com1) << d.name;

        const uint32_t low = b.board->stack_low_water();
        const uint32_t top = b.board->require_symbol("_estack").address;
        const uint32_t end = static_end(*b.board);
        std::printf("%-18s %4zu bytes, error %d: stack low-water 0x%08X, %6u bytes used, "
                    "%6u bytes above the static data\n",
                    d.name, d.text.size(), board.error, low, top - low, low - end);
        EXPECT_GT(low, end) << d.name << ": the stack reached the static data";
        if (low < worst_low) {
            worst_low = low;
            worst = d.name;
        }
    }
    std::printf("worst case: %s\n", worst.c_str());
    RecordProperty("worst_case", worst);
}

} // namespace
} // namespace reliability
