// Exception entry and return, nesting, tail-chaining, stack alignment and PRIMASK.
#include "probe.h"

using namespace probe;

TEST(SimExceptions, NestedPreemptionAndTailChain) {
    auto b = boot();
    // IRQ0 pends the more urgent IRQ1 (runs at once, inside IRQ0) and the equal IRQ2
    // (runs after IRQ0 returns, before thread code resumes).
    CallResult r = b->call("nest_test");
    ASSERT_EQ(r.halt, Halt::returned);
    EXPECT_EQ(r.r0, 4u);
    EXPECT_EQ(text(b->read_symbol("log_buf", 4)), "ABaC");
    EXPECT_EQ(b->irq_entries(0), 1u);
    EXPECT_EQ(b->irq_entries(1), 1u);
    EXPECT_EQ(b->irq_entries(2), 1u);
    EXPECT_EQ(b->reg("NVIC_IABR0"), 0u);
    EXPECT_EQ(b->cpu("ipsr"), 0u);
}

TEST(SimExceptions, MisalignedStackIsRealignedAndRestored) {
    auto b = boot();
    CallResult r = b->call("align_test");
    ASSERT_EQ(r.halt, Halt::returned);
    EXPECT_EQ(r.r0, 1u) << "registers or SP not restored by the exception return";
    EXPECT_EQ(b->read32_symbol("irq3_sp") % 8, 0u);
    uint32_t xpsr = b->read32_symbol("irq3_xpsr");
    EXPECT_TRUE(xpsr & (1u << 9)) << std::hex << xpsr;
    EXPECT_TRUE(xpsr & (1u << 24));
}

TEST(SimExceptions, PrimaskHoldsInterruptsUntilCpsie) {
    auto b = boot();
    CallResult r = b->call("primask_test");
    ASSERT_EQ(r.halt, Halt::returned);
    // Nothing ran while masked; all three handlers ran before the next thread instruction.
    EXPECT_EQ(r.r0, 4u);
    EXPECT_EQ(b->cpu("primask"), 0u);
}

TEST(SimExceptions, SvcallRunsItsHandler) {
    auto b = boot();
    CallResult r = b->call("svc_test");
    ASSERT_EQ(r.halt, Halt::returned);
    EXPECT_EQ(r.r0, 1u);
    EXPECT_EQ(b->exception_entries(11), 1u);
}

TEST(SimExceptions, FpContextSurvivesAHandlerThatUsesTheFpu) {
    auto b = boot();
    CallResult r = b->call("fp_frame_test");
    ASSERT_EQ(r.halt, Halt::returned);
    EXPECT_EQ(r.r0, 1u);
    EXPECT_EQ(b->read32_symbol("irq4_lr"), 0xFFFFFFE9u); // thread, MSP, extended frame
}
