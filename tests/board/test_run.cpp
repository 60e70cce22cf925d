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
    // Bring-up waits only for what this chip reports (no receiver acknowledge flag on USART1).
    ASSERT_TRUE(board->com1().first_byte_us.has_value());
    EXPECT_LT(*board->com1().first_byte_us, 20000u);
    EXPECT_EQ(board->clocks().sysclk, 200000000u);
    EXPECT_EQ(board->clocks().pclk2, 100000000u);
    expect_millisecond_tick(*board);
    // Served interrupts do not leave the idle loop.
    EXPECT_EQ(board->halt(), Halt::idle);
    EXPECT_EQ(board->halt_symbol(), "main");
}

TEST(BoardRun, WithoutCrystalSameBytesAt115200From16MHz) {
    Options o;
    o.no_hse = true;
    auto board = boot_to_idle("", o);
    ASSERT_TRUE(board);
    EXPECT_EQ(printable(board->com1().bytes), printable(demo_output()));
    EXPECT_EQ(board->halt_symbol(), "main");
    expect_115200_8n1(*board);
    expect_no_warnings(*board);
    EXPECT_EQ(board->clocks().sysclk, 16000000u);
    EXPECT_EQ(board->clocks().pclk2, 16000000u);
    EXPECT_EQ(board->read32_symbol("SystemCoreClock"), 16000000u);
    EXPECT_EQ(board->reg("SYST_RVR"), 15999u);
    EXPECT_EQ(board->reg("RCC_CFGR") & 0xFu, 0u) << "SYSCLK must stay on HSI";
    EXPECT_EQ(board->reg("RCC_CR") & (1u << 24), 0u) << "PLL must stay off";
    // A clock that is never reached gets neither its wait states nor over-drive.
    EXPECT_EQ(board->reg("FLASH_ACR") & 0xFu, 0u);
    EXPECT_EQ(board->reg("PWR_CR1") & (3u << 16), 0u);
    // The HSE wait ends on its 5 s time-out, not earlier and not much later.
    ASSERT_TRUE(board->com1().first_byte_us.has_value());
    EXPECT_GT(*board->com1().first_byte_us, 5000000u);
    EXPECT_LT(*board->com1().first_byte_us, 5300000u);
    expect_millisecond_tick(*board);
}

// Over-drive that never becomes ready: 180 MHz from the same PLL input, inside every limit the
// model checks (no warning), with the tick, the baud and the program's bytes unchanged.
TEST(BoardRun, WithoutOverDriveSameBytesAt115200From180MHz) {
    Options o;
    o.no_overdrive = true;
    auto board = boot_to_idle("", o);
    ASSERT_TRUE(board);
    EXPECT_EQ(printable(board->com1().bytes), printable(demo_output()));
    EXPECT_EQ(board->halt_symbol(), "main");
    expect_115200_8n1(*board);
    expect_no_warnings(*board);
    const auto clocks = board->clocks();
    EXPECT_EQ(clocks.sysclk, 180000000u);
    EXPECT_EQ(clocks.hclk, 180000000u);
    EXPECT_EQ(clocks.pclk1, 45000000u);
    EXPECT_EQ(clocks.pclk2, 90000000u);
    EXPECT_EQ(board->read32_symbol("SystemCoreClock"), 180000000u);
    EXPECT_EQ(board->reg("SYST_RVR"), 179999u);
    EXPECT_EQ(board->reg("RCC_CFGR") & 0xFFFFu, 0x940Au); // PLL, AHB /1, APB1 /4, APB2 /2
    EXPECT_EQ(board->reg("RCC_PLLCFGR") & 0x0F437FFFu, 0x08405A19u); // HSE, M 25, N 360, P /2, Q 8
    EXPECT_EQ(board->reg("FLASH_ACR") & 0x30Fu, 0x205u);             // 5 wait states for 180 MHz
    EXPECT_EQ(board->reg("PWR_CR1") & 0x3C000u, 0xC000u);            // scale 1, over-drive left off
    EXPECT_EQ(board->reg("USART1_BRR") & 0xFFFFu, 0x0615u);          // 115200 from 90 MHz
    // The over-drive wait ends on its 1 s time-out.
    ASSERT_TRUE(board->com1().first_byte_us.has_value());
    EXPECT_GT(*board->com1().first_byte_us, 1000000u);
    EXPECT_LT(*board->com1().first_byte_us, 1100000u);
    expect_millisecond_tick(*board);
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
