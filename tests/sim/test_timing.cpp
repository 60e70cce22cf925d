// SysTick period from the reload value, and crystal start-up.
#include "probe.h"

using namespace probe;

TEST(SimSysTick, PeriodIsReloadPlusOneClocks) {
    struct Case {
        uint32_t reload, ctrl, cycles_per_clock; // CLKSOURCE 1: core clock, 0: HCLK/8
    } cases[] = {{999, 7, 1}, {15999, 7, 1}, {4095, 7, 1}, {999, 3, 8}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.reload * 10 + k.ctrl);
        uint32_t reload = k.reload;
        auto b = boot();
        ASSERT_EQ(b->call("systick_start", {reload, k.ctrl}).halt, Halt::returned);
        ASSERT_EQ(b->call("wait_ticks", {1}).halt, Halt::returned); // sync to a tick
        uint64_t c0 = b->cycles();
        uint64_t e0 = b->exception_entries(15);
        ASSERT_EQ(b->call("wait_ticks", {5}).halt, Halt::returned);
        uint64_t elapsed = b->cycles() - c0;
        EXPECT_EQ(b->exception_entries(15) - e0, 5u);
        // Five periods, give or take the few instructions of the call and the poll loop.
        EXPECT_NEAR(double(elapsed), 5.0 * (reload + 1) * k.cycles_per_clock, 40.0);
        EXPECT_EQ(b->reg("SYST_RVR"), reload);
        EXPECT_LE(b->reg("SYST_CVR"), reload);
    }
}

TEST(SimSysTick, TicksCountMillisecondsAt16MHz) {
    auto b = boot();
    ASSERT_EQ(b->call("systick_start", {15999, 7}).halt, Halt::returned);
    uint64_t e0 = b->exception_entries(15);
    double t0 = b->virtual_ms();
    ASSERT_EQ(b->call("wait_ticks", {10}).halt, Halt::returned);
    EXPECT_EQ(b->exception_entries(15) - e0, 10u);
    EXPECT_NEAR(b->virtual_ms() - t0, 10.0, 0.01);
}

TEST(SimClocks, CrystalStartsAfterADelayUnlessAbsent) {
    auto b = boot();
    uint64_t t0 = b->virtual_us();
    CallResult r = b->call("hse_start", {10000000});
    ASSERT_EQ(r.halt, Halt::returned);
    EXPECT_GT(r.r0, 0u);
    EXPECT_NEAR(double(b->virtual_us() - t0), 2000.0, 50.0);
    EXPECT_TRUE(b->reg("RCC_CR") & (1u << 17));

    Options no_hse;
    no_hse.no_hse = true;
    auto c = boot(no_hse);
    r = c->call("hse_start", {200000});
    ASSERT_EQ(r.halt, Halt::returned);
    EXPECT_EQ(r.r0, 0u);
    EXPECT_FALSE(c->reg("RCC_CR") & (1u << 17));
    EXPECT_EQ(c->call("clock_200mhz", {6, 1}, 5000).r0, 0u);
    EXPECT_EQ(c->clocks().sysclk, 16000000u);
}

TEST(SimClocks, InjectedOverDriveFaultNeverReportsReady) {
    Options o;
    o.no_overdrive = true;
    auto b = boot(o);
    // The probe waits for ODRDY without a time-out: the call runs into its limit.
    EXPECT_EQ(b->call("clock_200mhz", {6, 1}, 5).halt, Halt::time_limit);
    EXPECT_EQ(b->reg("PWR_CR1") & (1u << 16), 1u << 16);
    EXPECT_EQ(b->reg("PWR_CSR1") & (3u << 16), 0u);
    EXPECT_EQ(b->clocks().sysclk, 16000000u);
}

TEST(SimClocks, BringUpTo200MHzAndItsWarnings) {
    struct Case {
        uint32_t latency, overdrive;
        bool no_vosrdy;
        const char* warning; // nullptr: none expected
    } cases[] = {
        {6, 1, false, nullptr},
        {5, 1, false, "flash latency 5 wait states is below the 6"},
        {6, 0, false, "above 180 MHz without over-drive"},
        // The probe does not wait for VOSRDY: the regulator may still be at scale 3.
        {6, 1, true, "HCLK 200 MHz is above the 144 MHz that voltage scale 3"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.latency * 100 + k.overdrive * 10 + k.no_vosrdy);
        Options o;
        o.no_vosrdy = k.no_vosrdy;
        auto b = boot(o);
        CallResult r = b->call("clock_200mhz", {k.latency, k.overdrive});
        ASSERT_EQ(r.halt, Halt::returned);
        EXPECT_EQ(r.r0, 1u);
        Clocks c = b->clocks();
        EXPECT_EQ(c.sysclk, 200000000u);
        EXPECT_EQ(c.hclk, 200000000u);
        EXPECT_EQ(c.pclk1, 50000000u);
        EXPECT_EQ(c.pclk2, 100000000u);
        EXPECT_EQ(b->reg("RCC_CFGR") & 0xF, 0xAu);
        // VOSRDY follows PLL lock unless it is held low.
        EXPECT_EQ(b->reg("PWR_CSR1") & (1u << 14), k.no_vosrdy ? 0u : 1u << 14);
        if (k.warning) {
            EXPECT_TRUE(warned(*b, k.warning));
        } else {
            EXPECT_TRUE(b->warnings().empty()) << b->warnings().front();
        }
    }
}

TEST(SimSpeed, SkippedPollingPassesChangeNothing) {
    // wait_ticks polls a RAM counter between SysTick interrupts: a loop that is skipped.
    uint64_t cycles[2], entries[2];
    for (int skip = 0; skip < 2; ++skip) {
        Options o;
        o.skip_poll_loops = skip == 1;
        auto b = boot(o);
        ASSERT_EQ(b->call("systick_start", {15999, 7}).halt, Halt::returned);
        ASSERT_EQ(b->call("wait_ticks", {20}).halt, Halt::returned);
        cycles[skip] = b->cycles();
        entries[skip] = b->exception_entries(15);
    }
    EXPECT_EQ(cycles[0], cycles[1]);
    EXPECT_EQ(entries[0], entries[1]);
}
