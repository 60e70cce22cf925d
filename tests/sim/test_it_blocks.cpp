// IT blocks as the core runs them, on both engines: an instruction the block skips counts one,
// an interrupt may come between any two of its instructions (ITSTATE stacked in xPSR, the rest
// of the block resumed on return), a single step goes one instruction, skipped or not, and a
// register read inside a block sees the count at its own instruction.
#include "core/machine.h"
#include "models/systick.h"
#include "probe.h"

#include <array>
#include <string>

using namespace probe;
using larkfirm::sim::CoreEngine;
using larkfirm::sim::Reg;

namespace {

constexpr uint32_t kCode = 0x20040000; // SRAM the probe image leaves alone
constexpr uint32_t kHandler = kCode + 0x100;
constexpr uint32_t kTable = kCode + 0x200; // the vector table while the block runs
constexpr uint32_t kLog = kCode + 0x400;   // the handler's record of where it came in
constexpr unsigned kIrq = 0;

// r0 = 0, so NE fails: ITETE NE skips the first and third instruction and runs the others;
// the third is a 32-bit one. r1 ends at 2 + 8 + 16 = 26.
const std::vector<uint16_t> kBlock = {
    0x2800,         // +0x00 cmp r0, #0
    0xBF15,         // +0x02 itete ne
    0x3101,         // +0x04 addne r1, #1       (skipped)
    0x3102,         // +0x06 addeq r1, #2
    0xF101, 0x0104, // +0x08 addne.w r1, r1, #4 (skipped)
    0x3108,         // +0x0c addeq r1, #8
    0x3110,         // +0x0e adds r1, #16
    0xE7FE,         // +0x10 b .
};
// Where each instruction starts, and the ITSTATE it runs under.
constexpr std::array<uint32_t, 8> kAt = {0x00, 0x02, 0x04, 0x06, 0x08, 0x0C, 0x0E, 0x10};
constexpr std::array<unsigned, 8> kItstate = {0, 0, 0x15, 0x0A, 0x14, 0x08, 0, 0};

// Logs the stacked return address and xPSR, and runs an IT block of its own on them.
const std::vector<uint16_t> kHandlerCode = {
    0x4B05, // ldr r3, [pc, #20]   (kLog)
    0x9806, // ldr r0, [sp, #24]   the return address
    0x9A07, // ldr r2, [sp, #28]   xPSR
    0x6018, // str r0, [r3]
    0x605A, // str r2, [r3, #4]
    0x2A00, // cmp r2, #0
    0xBF14, // ite ne
    0x2107, // movne r1, #7
    0x2109, // moveq r1, #9
    0x6099, // str r1, [r3, #8]
    0x4770, // bx lr
    0xBF00, // nop (the literal aligned)
};

void put16(Board& b, uint32_t at, const std::vector<uint16_t>& code) {
    std::vector<uint8_t> bytes;
    for (uint16_t h : code) {
        bytes.push_back(uint8_t(h));
        bytes.push_back(uint8_t(h >> 8));
    }
    b.write(at, bytes);
}

void put32(Board& b, uint32_t at, uint32_t v) {
    b.write(at, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
}

// The probe image idle on `engine`, the block and handler in RAM, the PC at the block.
std::unique_ptr<Board> block_board(CoreEngine engine) {
    Options o;
    o.engine = engine;
    auto b = boot(o);
    put16(*b, kCode, kBlock);
    put16(*b, kHandler, kHandlerCode);
    put32(*b, kHandler + 0x18, kLog);
    put32(*b, kTable + 4 * (larkfirm::sim::kIrq0 + kIrq), kHandler | 1);
    Machine& m = b->machine();
    m.exc.vtor = kTable;
    m.exc.enabled[kIrq] = true;
    m.cpu.set_reg(Reg::r0, 0);
    m.cpu.set_reg(Reg::r1, 0);
    m.sched.pc = kCode;
    return b;
}

unsigned itstate(uint32_t xpsr) {
    return ((xpsr >> 25) & 3) | (((xpsr >> 10) & 0x3F) << 2);
}

const char* name(CoreEngine e) {
    return e == CoreEngine::own ? "own" : "borrowed";
}

} // namespace

TEST(ItBlock, AnInterruptBeforeEachInstructionResumesTheBlock) {
    for (CoreEngine e : {CoreEngine::own, CoreEngine::unicorn}) {
        uint64_t first_count = 0;
        for (unsigned k = 0; k < kAt.size(); ++k) {
            SCOPED_TRACE(std::string(name(e)) + " engine, interrupt before instruction " +
                         std::to_string(k));
            auto b = block_board(e);
            ASSERT_TRUE(b);
            Machine& m = b->machine();
            const uint64_t n0 = m.sched.n;
            // Due exactly when k instructions have run: a slice ends there, inside the block.
            m.sched.schedule(m.sched.now_ps() + k * m.sched.period_ps(),
                             [&m] { m.exc.set_pending(larkfirm::sim::kIrq0 + kIrq); });
            EXPECT_EQ(b->run_for(0.01), Halt::idle);
            EXPECT_EQ(b->halt_pc(), kCode + kAt.back());
            EXPECT_EQ(b->cpu("r1"), 26u) << "the block's rest did not resume as it was";
            EXPECT_EQ(b->irq_entries(kIrq), 1u);
            EXPECT_EQ(b->read32(kLog), kCode + kAt[k]) << "taken before another instruction";
            EXPECT_EQ(itstate(b->read32(kLog + 4)), kItstate[k]) << "ITSTATE stacked";
            EXPECT_EQ(b->read32(kLog + 8), 7u) << "the handler's own IT block";
            // The same count wherever the interrupt came: skipped instructions count one.
            const uint64_t count = m.sched.n - n0;
            if (k == 0) first_count = count;
            EXPECT_EQ(count, first_count);
        }
        EXPECT_EQ(first_count, kAt.size() + kHandlerCode.size() - 1) << name(e);
    }
}

TEST(ItBlock, ASingleStepRunsOneInstructionSkippedOrNot) {
    for (CoreEngine e : {CoreEngine::own, CoreEngine::unicorn}) {
        SCOPED_TRACE(name(e));
        auto b = block_board(e);
        ASSERT_TRUE(b);
        Machine& m = b->machine();
        const uint64_t n0 = m.sched.n;
        for (unsigned k = 1; k < kAt.size(); ++k) {
            EXPECT_EQ(b->step(), Halt::stopped);
            EXPECT_EQ(m.sched.pc, kCode + kAt[k]) << "step " << k;
            EXPECT_EQ(m.sched.n - n0, k) << "step " << k;
            EXPECT_EQ(itstate(m.cpu.reg(Reg::xpsr)), kItstate[k]) << "step " << k;
        }
        EXPECT_EQ(b->cpu("r1"), 26u);
    }
}

TEST(ItBlock, AnInterruptAStoreInsideTheBlockPendsIsTakenRightAfterIt) {
    for (CoreEngine e : {CoreEngine::own, CoreEngine::unicorn}) {
        SCOPED_TRACE(name(e));
        auto b = block_board(e);
        ASSERT_TRUE(b);
        // cmp r0, #0; itte eq; streq r2, [r3] (NVIC_ISPR0); addeq r1, #2; addne r1, #4;
        // adds r1, #16; b .
        put16(*b, kCode, {0x2800, 0xBF06, 0x601A, 0x3102, 0x3104, 0x3110, 0xE7FE});
        Machine& m = b->machine();
        m.cpu.set_reg(Reg::r2, 1u << kIrq);
        m.cpu.set_reg(Reg::r3, 0xE000E200);
        const uint64_t n0 = m.sched.n;
        EXPECT_EQ(b->run_for(0.01), Halt::idle);
        EXPECT_EQ(b->read32(kLog), kCode + 6);
        EXPECT_EQ(itstate(b->read32(kLog + 4)), 0x0Cu);
        EXPECT_EQ(b->cpu("r1"), 18u);
        EXPECT_EQ(m.sched.n - n0, 7u + kHandlerCode.size() - 1);
    }
}

TEST(ItBlock, RegisterReadsInsideABlockSeeTheirOwnCount) {
    // SysTick's counter, read before, inside and after a block: it goes down one a core cycle,
    // so the reads differ by the instructions between them, skipped ones included.
    for (CoreEngine e : {CoreEngine::own, CoreEngine::unicorn}) {
        SCOPED_TRACE(name(e));
        auto b = block_board(e);
        ASSERT_TRUE(b);
        put16(*b, kCode,
              {
                  0xBF00, 0xBF00, // nop; nop (the counter reloaded)
                  0x6829,         // ldr r1, [r5]        SysTick's counter
                  0x4280,         // cmp r0, r0
                  0xBF15,         // itete ne
                  0x682A,         // ldrne r2, [r5]      (skipped)
                  0x682A,         // ldreq r2, [r5]      3 instructions after r1's
                  0x682B,         // ldrne r3, [r5]      (skipped)
                  0x682B,         // ldreq r3, [r5]      2 after r2's
                  0x682C,         // ldr r4, [r5]        1 after r3's
                  0xE7FE,         // b .
              });
        Machine& m = b->machine();
        m.cpu.set_reg(Reg::r5, 0xE000E018);
        namespace st = larkfirm::sim::systick_reg;
        m.systick->write(st::RVR, 0xFFFFFF);
        m.systick->write(st::CVR, 0);
        m.systick->write(st::CSR, 5); // on, the core clock, no interrupt
        EXPECT_EQ(b->run_for(0.01), Halt::idle);
        const uint32_t r1 = b->cpu("r1"), r2 = b->cpu("r2"), r3 = b->cpu("r3"), r4 = b->cpu("r4");
        EXPECT_EQ(r1 - r2, 4u);
        EXPECT_EQ(r2 - r3, 2u);
        EXPECT_EQ(r3 - r4, 1u);
    }
}

TEST(ItBlock, ADivisionTrapInsideTheBlockIsTakenAtTheDivision) {
    // CCR.DIV_0_TRP on; the block's second instruction divides by zero. The handler steps
    // over the division, which ends the block.
    uint64_t counts[2] = {};
    for (CoreEngine e : {CoreEngine::own, CoreEngine::unicorn}) {
        SCOPED_TRACE(name(e));
        auto b = block_board(e);
        ASSERT_TRUE(b);
        put16(*b, kCode,
              {
                  0x6026,         // str r6, [r4]        CCR = DIV_0_TRP | STKALIGN
                  0x4280,         // cmp r0, r0
                  0xBF04,         // itt eq
                  0x3101,         // addeq r1, #1
                  0xFB92, 0xF1F3, // sdiveq r1, r2, r3   r3 = 0: UsageFault
                  0x3110,         // adds r1, #16
                  0xE7FE,         // b .
              });
        // UsageFault: the return address 4 on.
        put16(*b, kHandler + 0x80, {0x9806, 0x3004, 0x9006, 0x4770});
        put32(*b, kTable + 4 * 6, (kHandler + 0x80) | 1);
        Machine& m = b->machine();
        m.exc.shcsr_enables |= 1u << 18; // USGFAULTENA
        m.cpu.set_reg(Reg::r2, 7);
        m.cpu.set_reg(Reg::r3, 0);
        m.cpu.set_reg(Reg::r4, 0xE000ED14);
        m.cpu.set_reg(Reg::r6, 0x210);
        const uint64_t n0 = m.sched.n;
        EXPECT_EQ(b->run_for(0.01), Halt::idle);
        EXPECT_EQ(b->halt_pc(), kCode + 0xE);
        EXPECT_EQ(b->exception_entries(6), 1u);
        EXPECT_EQ(b->cpu("r1"), 17u) << "the division ran, or the block went on without it";
        counts[e == CoreEngine::own] = m.sched.n - n0;
    }
    EXPECT_EQ(counts[0], counts[1]);
}
