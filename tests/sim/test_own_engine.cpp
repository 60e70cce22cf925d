// What our own engine must do beyond agreeing with the borrowed one (tests/reliability's
// Lockstep): stop on an encoding it does not execute, naming it, and never run a stale decode of
// code that was written, by the guest or by the library.
#include "core/machine.h"
#include "probe.h"

#include <algorithm>

using namespace probe;

namespace {

constexpr uint32_t kCode = 0x20040000; // SRAM the probe image leaves alone

// The probe image run to idle on our engine, then `code` (halfwords) at kCode with the PC there.
std::unique_ptr<Board> code_at(const std::vector<uint16_t>& code) {
    Options o;
    o.engine = larkfirm::sim::CoreEngine::own;
    auto b = boot(o);
    if (!b) return b;
    EXPECT_EQ(b->run(), Halt::idle);
    std::vector<uint8_t> bytes;
    for (uint16_t h : code) {
        bytes.push_back(uint8_t(h));
        bytes.push_back(uint8_t(h >> 8));
    }
    b->write(kCode, bytes);
    b->machine().sched.pc = kCode;
    return b;
}

} // namespace

TEST(OwnEngine, AnEncodingItDoesNotExecuteStopsTheRunNamingIt) {
    // A 32-bit load of size field 3 (no such load), after one instruction that runs.
    auto b = code_at({0x2001, 0xF870, 0x0000, 0xE7FE}); // movs r0, #1; ?; b .
    ASSERT_TRUE(b);
    const uint64_t n = b->instructions();
    EXPECT_EQ(b->run_for(1), Halt::usagefault);
    EXPECT_EQ(b->halt_pc(), kCode + 2);
    EXPECT_EQ(b->cpu("r0"), 1u);
    EXPECT_EQ(b->instructions(), n + 1) << "the unknown instruction is not counted";
    const auto& w = b->warnings();
    EXPECT_NE(std::find(w.begin(), w.end(), "undefined instruction 0xf8700000 at 0x20040002"),
              w.end());
}

TEST(OwnEngine, CodeWrittenAfterItRanIsDecodedAgain) {
    // movs r0, #1; b .  run once, then the first instruction rewritten: by the library, then by
    // the guest itself (a store into the instruction after it, then that instruction run).
    auto b = code_at({0x2001, 0xE7FE});
    ASSERT_TRUE(b);
    b->run_for(1);
    EXPECT_EQ(b->cpu("r0"), 1u);

    b->write(kCode, {0x02, 0x20}); // movs r0, #2
    b->machine().sched.pc = kCode;
    b->run_for(1);
    EXPECT_EQ(b->cpu("r0"), 2u);

    // ldr r1, =0x2003 (movs r0, #3) from the literal; strh r1, [r2, #8]; then run what is at +8.
    // r2 = kCode. The halfword at +8 was run before as movs r0, #4.
    std::vector<uint8_t> prog = {
        0x02, 0x49,             // ldr r1, [pc, #8]   (the literal at +12)
        0x11, 0x81,             // strh r1, [r2, #8]
        0x00, 0xBF, 0x00, 0xBF, // nop; nop
        0x04, 0x20,             // +8: movs r0, #4   (becomes movs r0, #3)
        0xFE, 0xE7,             // b .
        0x03, 0x20, 0x00, 0x00, // +12: the literal 0x00002003
    };
    b->write(kCode, prog);
    Machine& m = b->machine();
    m.cpu.set_reg(larkfirm::sim::Reg::r2, kCode);
    m.sched.pc = kCode + 8; // run +8 once as it is
    b->run_for(1);
    EXPECT_EQ(b->cpu("r0"), 4u);
    m.sched.pc = kCode;
    b->run_for(1);
    EXPECT_EQ(b->cpu("r0"), 3u) << "the guest's store into decoded code was not seen";
}

TEST(OwnEngine, StraightRunsAgreeWithTheRunThatLooksBeforeEveryInstruction) {
    // A loop that reads SysTick's counter and stores it to RAM (a page without code: the
    // store's fast path), adds, and pushes, on a stack of its own. Each read must see the count
    // of its own instruction, each interrupt come at the instruction it falls due and the
    // lowest SP be the same as in the run that calls the scheduler's hook before every
    // instruction. With SysTick off no slice ends inside the loop, so only the look after each
    // push can see the stack grow.
    for (const bool systick : {true, false}) {
        SCOPED_TRACE(systick ? "SysTick every 100 clocks, interrupt on" : "SysTick off");
        const std::vector<uint16_t> code = {
            0x4A08, // ldr r2, =0xE000E010 (SYST_CSR)
            0x4B09, // ldr r3, =kCode + 0x1000  (SP is kCode + 0x1800)
            0x2163,
            0x6051,                              // movs r1, #99; str r1, [r2, #4]  (RVR)
            uint16_t(systick ? 0x2107 : 0x2100), // movs r1, #7: on, core clock, interrupt
            0x6011,                              // str r1, [r2]
            0x2464,
            0x2000, // movs r4, #100; movs r0, #0
            0x466F, // mov r7, sp
            0x6891, // loop: ldr r1, [r2, #8]  (CVR)
            0x6019,
            0x3304, // str r1, [r3]; adds r3, #4
            0x1840,
            0xB403, // adds r0, r0, r1; push {r0, r1}
            0x3C01,
            0xD1F8, // subs r4, #1; bne loop
            0x46BD,
            0xE7FE, // mov sp, r7; b .
            0xE010,
            0xE000,
            0x1000,
            0x2004,
        };
        struct Outcome {
            uint64_t instructions;
            std::vector<uint32_t> regs;
            std::vector<uint8_t> samples;
            uint32_t ticks, low_sp;
        };
        auto run = [&](bool every_instruction) {
            auto b = code_at(code);
            EXPECT_TRUE(b);
            if (!b) return Outcome{};
            b->machine().cpu.set_reg(larkfirm::sim::Reg::sp, kCode + 0x1800);
            b->machine().sched.sp_every_instruction = every_instruction;
            b->run_for(0.1);
            Outcome o{b->instructions(),
                      {},
                      b->read(kCode + 0x1000, 400),
                      b->read32_symbol("ticks"),
                      b->stack_low_water()};
            for (const char* r : {"r0", "r1", "r3", "r4", "r7", "sp", "pc", "xpsr"})
                o.regs.push_back(b->cpu(r));
            return o;
        };
        const Outcome fast = run(false), reference = run(true);
        if (systick) {
            EXPECT_GT(reference.ticks, 5u);
        }
        EXPECT_EQ(fast.instructions, reference.instructions);
        EXPECT_EQ(fast.regs, reference.regs);
        EXPECT_EQ(fast.samples, reference.samples);
        EXPECT_EQ(fast.ticks, reference.ticks);
        EXPECT_EQ(fast.low_sp, reference.low_sp);
    }
}
