// Worst cases on the board: the deepest nesting a full program buffer can hold, run by the
// image in the simulator. The evaluator recurses without a limit of its own, so the only bound
// is the text; the stack must still stay clear of the static data below it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "board_run.h"
#include "host_run.h"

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

// What a run shows, less the wall-clock figures.
std::string report_without_wall(const larkfirm::sim::Board& board) {
    auto j = nlohmann::json::parse(board.report_json());
    j.erase("wall_s");
    j.erase("instructions_per_second");
    return j.dump();
}

struct Figures {
    std::string report;
    std::string com1;
};

Figures figures_of(const std::string& text, bool reference) {
    if (reference)
        setenv("LARKFIRM_SIM_REFERENCE", "1", 1);
    else
        setenv("LARKFIRM_SIM_FAST", "1", 1);
    BootedBoard b = boot();
    Figures f;
    if (!text.empty()) f.com1 = run_on_board(b, text).com1;
    unsetenv("LARKFIRM_SIM_REFERENCE");
    unsetenv("LARKFIRM_SIM_FAST");
    f.report = report_without_wall(*b.board);
    return f;
}

// The fast path counts whole translated blocks; the reference runs every instruction through
// the per-instruction hook and reads SP before each. Counts, virtual time, COM1, the stack's
// lowest point and the rest of the report must agree, and a run must repeat itself.
TEST(BoardWorstCase, FiguresMatchARunOneInstructionAtATime) {
    std::vector<Deep> cases = {{"demonstration program", ""}};
    for (const Deep& d : deepest_programs())
        if (std::string(d.name) == "open RIGHT$" || std::string(d.name) == "IF over RIGHT$")
            cases.push_back(d);
    for (const Deep& d : cases) {
        SCOPED_TRACE(d.name);
        const Figures fast = figures_of(d.text, false);
        const Figures again = figures_of(d.text, false);
        const Figures reference = figures_of(d.text, true);
        EXPECT_EQ(fast.report, again.report);
        EXPECT_EQ(fast.com1, again.com1);
        EXPECT_EQ(fast.report, reference.report);
        EXPECT_EQ(fast.com1, reference.com1);
    }
}

} // namespace
} // namespace reliability
