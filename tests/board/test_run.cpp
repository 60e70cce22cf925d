// The image from reset to its idle loop: what reaches COM1, and at what clock.
#include "board_helpers.h"

#include <cmath>

using namespace board_test;

namespace {

// The model warns about anything outside the chip's limits, such as a bus clock above its maximum
// for a moment during the switch to the PLL.
void expect_no_warnings(const Board& board) {
    for (const std::string& w : board.warnings())
        ADD_FAILURE() << "simulator warning: " << w;
}

void expect_115200_8n1(const Board& board) {
    EXPECT_EQ(board.com1().frame, "8N1");
    EXPECT_LT(std::fabs(board.com1().baud - 115200.0), 115200.0 * 0.01) << board.com1().baud;
}

// Ticks counted since HAL_Init against the virtual time: the tick is 1 ms at either clock.
void expect_millisecond_tick(Board& board) {
    const uint32_t t0 = board.read32_symbol("chip_tick_count");
    const double v0 = board.virtual_ms();
    board.run_for(50);
    const uint32_t ticks = board.read32_symbol("chip_tick_count") - t0;
    const double elapsed = board.virtual_ms() - v0;
    EXPECT_NEAR(static_cast<double>(ticks), elapsed, 1.5);
}

} // namespace

TEST(BoardRun, DemoPrintsItsLinesAt115200ThenIdlesInMain) {
    auto board = boot_to_idle();
    ASSERT_TRUE(board);
    EXPECT_EQ(printable(board->com1().bytes), printable(demo_output()));
    EXPECT_EQ(board->halt_symbol(), "main");
    expect_115200_8n1(*board);
    expect_no_warnings(*board);
    // Bring-up waits only for what this chip reports (no receiver acknowledge flag on its USARTs).
    ASSERT_TRUE(board->com1().first_byte_us.has_value());
    EXPECT_LT(*board->com1().first_byte_us, 20000u);
    EXPECT_EQ(board->clocks().sysclk, 200000000u);
    EXPECT_EQ(board->clocks().pclk2, 100000000u);
    expect_millisecond_tick(*board);
    // Served interrupts do not leave the idle loop.
    EXPECT_EQ(board->halt(), Halt::idle);
    EXPECT_EQ(board->halt_symbol(), "main");
}

// A clock that cannot be had: the same bytes at 115200 from what the bring-up falls back to,
// inside every limit the model checks (no warning), with the tick and the baud unchanged.
struct FallbackCase {
    const char* name;
    bool no_hse;
    bool no_overdrive;
    bool no_vosrdy;
    larkfirm::sim::Clocks clocks; // sysclk, hclk, pclk1, pclk2
    uint32_t syst_rvr;
    struct Reg {
        std::string name;
        uint32_t mask;
        uint32_t value;
        const char* why;
    } regs[6];
    uint32_t first_byte_from_us, first_byte_to_us; // the wait that gave up, by its time-out
};

TEST(BoardRun, FallbackClocksSameBytesAt115200) {
    const FallbackCase cases[] = {
        {"no crystal: 16 MHz HSI",
         true,
         false,
         false,
         {16000000, 16000000, 16000000, 16000000},
         15999,
         {{"RCC_CFGR", 0xF, 0, "SYSCLK stays on HSI"},
          {"RCC_CR", 1u << 24, 0, "PLL stays off"},
          // A clock that is never reached gets neither its wait states nor over-drive.
          {"FLASH_ACR", 0xF, 0, "no wait states"},
          {"PWR_CR1", 3u << 16, 0, "no over-drive"},
          {"", 0, 0, nullptr}},
         5000000,
         5300000}, // the HSE wait's 5 s
        {"no over-drive: 180 MHz",
         false,
         true,
         false,
         {180000000, 180000000, 45000000, 90000000},
         179999,
         {{"RCC_CFGR", 0xFFFF, 0x940A, "PLL, AHB /1, APB1 /4, APB2 /2"},
          {"RCC_PLLCFGR", 0x0F437FFF, 0x08405A19, "HSE, M 25, N 360, P /2, Q 8"},
          {"FLASH_ACR", 0x30F, 0x205, "5 wait states for 180 MHz"},
          {"PWR_CR1", 0x3C000, 0xC000, "scale 1, over-drive left off"},
          {test_support::com1::reg("BRR"), 0xFFFF, 0x0615, "115200 from 90 MHz"}},
         1000000,
         1100000}, // the over-drive wait's 1 s
        // The regulator never reports its scale: it may still be at scale 3, so 144 MHz at most,
        // whether or not over-drive would come (it is never tried).
        {"no VOSRDY: 144 MHz",
         false,
         false,
         true,
         {144000000, 144000000, 36000000, 72000000},
         143999,
         {{"RCC_CFGR", 0xFFFF, 0x940A, "PLL, AHB /1, APB1 /4, APB2 /2"},
          {"RCC_PLLCFGR", 0x0F437FFF, 0x08404819, "HSE, M 25, N 288, P /2, Q 8"},
          {"FLASH_ACR", 0x30F, 0x204, "4 wait states for 144 MHz"},
          {"PWR_CR1", 0x3C000, 0xC000, "scale 1 asked, no over-drive"},
          {test_support::com1::reg("BRR"), 0xFFFF, 0x04E1, "115200 from 72 MHz"}},
         1000000,
         1100000}, // the VOSRDY wait's 1 s
        {"no VOSRDY, no over-drive: 144 MHz",
         false,
         true,
         true,
         {144000000, 144000000, 36000000, 72000000},
         143999,
         {{"RCC_PLLCFGR", 0x0F437FFF, 0x08404819, "HSE, M 25, N 288, P /2, Q 8"},
          {"FLASH_ACR", 0x30F, 0x204, "4 wait states for 144 MHz"},
          {"PWR_CR1", 0x3C000, 0xC000, "no over-drive"},
          {"", 0, 0, nullptr}},
         1000000,
         1100000},
    };
    for (const FallbackCase& c : cases) {
        SCOPED_TRACE(c.name);
        Options o;
        o.no_hse = c.no_hse;
        o.no_overdrive = c.no_overdrive;
        o.no_vosrdy = c.no_vosrdy;
        auto board = boot_to_idle("", o);
        ASSERT_TRUE(board);
        EXPECT_EQ(printable(board->com1().bytes), printable(demo_output()));
        EXPECT_EQ(board->halt_symbol(), "main");
        expect_115200_8n1(*board);
        expect_no_warnings(*board);
        const auto clocks = board->clocks();
        EXPECT_EQ(clocks.sysclk, c.clocks.sysclk);
        EXPECT_EQ(clocks.hclk, c.clocks.hclk);
        EXPECT_EQ(clocks.pclk1, c.clocks.pclk1);
        EXPECT_EQ(clocks.pclk2, c.clocks.pclk2);
        EXPECT_EQ(board->read32_symbol("SystemCoreClock"), c.clocks.sysclk);
        EXPECT_EQ(board->reg("SYST_RVR"), c.syst_rvr);
        for (const auto& r : c.regs) {
            if (r.name.empty()) continue;
            EXPECT_EQ(board->reg(r.name) & r.mask, r.value) << r.why;
        }
        ASSERT_TRUE(board->com1().first_byte_us.has_value());
        EXPECT_GT(*board->com1().first_byte_us, c.first_byte_from_us);
        EXPECT_LT(*board->com1().first_byte_us, c.first_byte_to_us);
        expect_millisecond_tick(*board);
    }
}

struct ProgramCase {
    const char* variant;
    const char* com1;
};

// Any end of the run, a refused pre-parse included, leaves the same idle loop in main.
TEST(BoardRun, StoredProgramVariantsEndIdleInMain) {
    const ProgramCase cases[] = {
        {"bad_jump", ""},           // refused before the first statement: nothing is sent
        {"run_error", "1\r\n"},     // RETURN without GOSUB stops the run
        {"div_zero", "0\r\n7\r\n"}, // division and remainder by zero do not fault
    };
    for (const ProgramCase& c : cases) {
        SCOPED_TRACE(c.variant);
        auto board = boot_to_idle(c.variant);
        ASSERT_TRUE(board);
        EXPECT_EQ(printable(board->com1().bytes), printable(bytes_of(c.com1)));
        EXPECT_EQ(board->halt_symbol(), "main");
    }
}

TEST(BoardRun, PreparseFailureIsRecordedAndRunIsSkipped) {
    auto board = boot_to_idle("bad_jump");
    ASSERT_TRUE(board);
    auto failed = board->call("mirel_failed");
    ASSERT_EQ(failed.halt, Halt::returned);
    EXPECT_EQ(failed.r0, 1u); // the pre-parse error code
    EXPECT_TRUE(board->com1().bytes.empty());
}
