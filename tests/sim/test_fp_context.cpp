// Lazy FP stacking (FPCCR, FPCAR, the reserved FP slots), the CCR traps and the event register
// (WFE, SEV, SEVONPEND, SLEEPONEXIT), on both engines.
#include "probe.h"

#include <cstdio>

using namespace probe;

namespace {

uint32_t rec(const Board& b, unsigned i) {
    return b.read32(b.require_symbol("fp_rec").address + 4 * i);
}

// The return address of the frame the fault handler the core halted in was entered with.
uint32_t stacked_pc(const Board& b) {
    return b.read32(b.cpu("sp") + 24);
}

constexpr uint32_t kDeadFill = 0xDEADBEEF; // what the thread left below SP
constexpr uint32_t kThreadS0 = 0x3fc00000, kThreadS15 = 0x40490fdb, kThreadFpscr = 0x00c00001;

} // namespace

// IRQ 8 interrupts a thread with live FP state. With LSPEN the entry only reserves the FP slots
// (FPCCR.LSPACT, FPCAR at them); the handler's first FP instruction fills them; a return with
// LSPACT still set leaves the registers as they are. Without LSPEN the entry writes them.
TEST(SimFpContext, LazyStackingFillsTheSlotsAtTheFirstFpInstruction) {
    struct Case {
        const char* name;
        bool lspen, use_fp, fault_handlers;
        uint32_t fpccr_entry; // FPCCR as the handler starts
        bool lazy;
    } cases[] = {
        {"lazy, handler without FP", true, false, false, 0xC0000019, true},
        {"lazy, handler with FP", true, true, false, 0xC0000019, true},
        {"lazy, MemManage and BusFault enabled", true, true, true, 0xC0000079, true},
        {"eager (LSPEN clear)", false, true, false, 0x80000000, false},
    };
    for (CoreEngine e : kEngines)
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(engine_label(e)) + ": " + k.name);
            auto b = boot_fp(e, k.fault_handlers);
            CallResult r = b->call("fp_lazy_test", {k.lspen, k.use_fp});
            ASSERT_EQ(r.halt, Halt::returned) << b->halt_symbol();
            EXPECT_EQ(r.r0, 1u) << "the thread's S0, S15 or FPSCR did not survive";
            const uint32_t frame = rec(*b, 2);
            EXPECT_EQ(rec(*b, 3), 0xFFFFFFE9u); // thread, MSP, extended frame
            EXPECT_EQ(rec(*b, 0), k.fpccr_entry) << std::hex << rec(*b, 0);
            EXPECT_EQ(rec(*b, 1), k.lazy ? frame + 0x20 : 0u); // FPCAR
            EXPECT_EQ(rec(*b, 4), k.lazy ? kDeadFill : kThreadS0) << "S0 slot at entry";
            const uint32_t after = k.fpccr_entry & ~1u; // LSPACT cleared
            if (k.use_fp) {
                EXPECT_EQ(rec(*b, 5), after) << std::hex << rec(*b, 5);
                EXPECT_EQ(rec(*b, 6), kThreadS0);
                EXPECT_EQ(rec(*b, 7), kThreadS15);
                EXPECT_EQ(rec(*b, 8), kThreadFpscr);
            }
            EXPECT_EQ(rec(*b, 9), after) << "FPCCR back in thread mode";
        }
}

// IRQ 9 (no FP) is pre-empted by IRQ 10, whose FP instruction saves the thread's state into
// IRQ 9's frame and then returns with a basic frame; IRQ 9 then uses the FPU and is pre-empted
// by IRQ 11, which reserves slots of a frame stacked in handler mode and returns with LSPACT
// still set.
TEST(SimFpContext, NestedHandlersSaveTheStateOfTheContextTheyInterrupted) {
    for (CoreEngine e : kEngines) {
        SCOPED_TRACE(engine_label(e));
        auto b = boot_fp(e);
        CallResult r = b->call("fp_nested_test");
        ASSERT_EQ(r.halt, Halt::returned) << b->halt_symbol();
        EXPECT_EQ(r.r0, 1u) << "the thread's FP state did not survive";
        EXPECT_EQ(rec(*b, 1), rec(*b, 0) + 0x20) << "IRQ 10 sees FPCAR at IRQ 9's slots";
        EXPECT_EQ(rec(*b, 2), 0xC0000019u) << std::hex << rec(*b, 2);
        EXPECT_EQ(rec(*b, 3), 0xC0000018u) << std::hex << rec(*b, 3);
        EXPECT_EQ(rec(*b, 4), 0xFFFFFFF1u);                           // to IRQ 9, basic frame
        EXPECT_EQ(rec(*b, 5), 0xC0000011u) << std::hex << rec(*b, 5); // no THREAD
        EXPECT_EQ(rec(*b, 6), rec(*b, 8) + 0x20);
        EXPECT_EQ(rec(*b, 7), 0xFFFFFFE1u); // to IRQ 9, extended frame
        EXPECT_EQ(rec(*b, 9), 1u) << "IRQ 9's S0 did not survive IRQ 11";
        EXPECT_EQ(b->read32(0xE000EF34), 0xC0000010u); // as IRQ 11 left it, LSPACT clear
    }
}

// The lazy save meets a read-only MPU region (MLSPERR) or a bus error (LSPERR), and pends the
// fault the entry found takeable. IRQ 14 runs at priority 0, so a pending MemManage waits for
// its return; HardFault does not.
TEST(SimFpContext, AFaultingLazySavePendsTheFaultTheEntryRecorded) {
    constexpr uint32_t kMlsperr = 1u << 5, kLsperr = 1u << 13;
    constexpr uint32_t kInRam = 0x20040080, kPastRam = 0x20050000;
    struct Case {
        const char* name;
        uint32_t slots;
        bool mpu, fault_handlers;
        Halt halt;
        uint32_t cfsr_bit;
        const char* taken_in;
    } cases[] = {
        {"MPU, MemManage enabled (MMRDY)", kInRam, true, true, Halt::memmanage, kMlsperr,
         "fp_lazy_fault_test"},
        {"MPU, escalated (HFRDY)", kInRam, true, false, Halt::hardfault, kMlsperr, "fp_irq14"},
        {"bus error, escalated (HFRDY)", kPastRam, false, false, Halt::hardfault, kLsperr,
         "fp_irq14"},
    };
    for (CoreEngine e : kEngines)
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(engine_label(e)) + ": " + k.name);
            auto b = boot_fp(e, k.fault_handlers);
            EXPECT_EQ(b->call("fp_lazy_fault_test", {k.slots, k.mpu}).halt, k.halt);
            EXPECT_TRUE(b->reg("CFSR") & k.cfsr_bit) << std::hex << b->reg("CFSR");
            EXPECT_EQ(bool(b->reg("HFSR") & (1u << 30)), !k.fault_handlers);
            EXPECT_EQ(b->symbol_at(stacked_pc(*b)), k.taken_in);
        }
}

// The first FP instruction of a context without FP state: with ASPEN it sets CONTROL.FPCA and
// takes FPSCR's modes from FPDSCR; without, it does neither.
TEST(SimFpContext, ANewFpContextFollowsAspenAndFpdscr) {
    struct Case {
        const char* name;
        uint32_t aspen, fpdscr, result;
    } cases[] = {
        {"ASPEN, FPDSCR 0", 1, 0, 4},
        {"ASPEN, FPDSCR DN FZ RMode", 1, 0x03C00000, 0x03C00004},
        {"ASPEN clear", 0, 0x03C00000, 0},
    };
    for (CoreEngine e : kEngines)
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(engine_label(e)) + ": " + k.name);
            auto b = boot_fp(e);
            CallResult r = b->call("new_fp_context", {k.aspen, k.fpdscr});
            ASSERT_EQ(r.halt, Halt::returned) << b->halt_symbol();
            EXPECT_EQ(r.r0, k.result) << std::hex << r.r0;
        }
}

// DIV_0_TRP and UNALIGN_TRP, and the accesses that fault unaligned whatever CCR says.
TEST(SimFpContext, CcrTrapsAndAlignmentFaults) {
    constexpr uint32_t kDiv = 0x10, kUnaligned = 0x8;
    constexpr uint32_t kDivbyzero = 1u << 25, kUnalignedBit = 1u << 24;
    struct Case {
        const char* name;
        uint32_t traps;
        const char* function;
        std::vector<uint32_t> args; // for the *_at functions args[0] is an offset into fp_rec
        uint32_t fault;             // CFSR bit, or 0: returns `result`
        uint32_t result;
        // The borrowed engine enforces neither UNALIGN_TRP nor the alignment of LDRD, LDM and
        // LDREX: these run on ours only.
        bool own_only;
    } cases[] = {
        {"udiv by zero", 0, "udiv_by", {7, 0}, 0, 0, false},
        {"udiv by zero, DIV_0_TRP", kDiv, "udiv_by", {7, 0}, kDivbyzero, 0, false},
        {"sdiv by zero, DIV_0_TRP", kDiv, "sdiv_by", {7, 0}, kDivbyzero, 0, false},
        {"sdiv overflow, DIV_0_TRP",
         kDiv,
         "sdiv_by",
         {0x80000000, 0xFFFFFFFF},
         0,
         0x80000000,
         false},
        {"udiv, DIV_0_TRP", kDiv, "udiv_by", {7, 2}, 0, 3, false},
        {"unaligned ldr", 0, "ldr_at", {1}, 0, 0, false},
        {"unaligned str", 0, "str_at", {1}, 0, ~0u, false},
        {"unaligned ldr, UNALIGN_TRP", kUnaligned, "ldr_at", {1}, kUnalignedBit, 0, true},
        {"unaligned ldrh, UNALIGN_TRP", kUnaligned, "ldrh_at", {3}, kUnalignedBit, 0, true},
        {"unaligned str, UNALIGN_TRP", kUnaligned, "str_at", {2}, kUnalignedBit, 0, true},
        {"aligned ldr, UNALIGN_TRP", kUnaligned, "ldr_at", {4}, 0, 0, false},
        {"unaligned ldrd", 0, "ldrd_at", {2}, kUnalignedBit, 0, true},
        {"unaligned ldm", 0, "ldm_at", {2}, kUnalignedBit, 0, true},
        {"unaligned ldrex", 0, "ldrex_at", {1}, kUnalignedBit, 0, true},
    };
    for (CoreEngine e : kEngines)
        for (const Case& k : cases) {
            if (e == CoreEngine::unicorn && k.own_only) continue;
            SCOPED_TRACE(std::string(engine_label(e)) + ": " + k.name);
            auto b = boot_fp(e, true);
            const uint32_t buf = b->require_symbol("fp_rec").address;
            ASSERT_EQ(b->call("set_traps", {k.traps}).halt, Halt::returned);
            std::vector<uint32_t> args = k.args;
            const bool address = std::string(k.function).find("_at") != std::string::npos;
            if (address) args[0] += buf;
            CallResult r = b->call(k.function, args);
            EXPECT_EQ(r.halt, k.fault ? Halt::usagefault : Halt::returned) << b->halt_symbol();
            if (!k.fault) {
                EXPECT_EQ(r.r0, k.result == ~0u ? args[0] : k.result);
                continue;
            }
            if (r.halt != Halt::usagefault) continue;
            EXPECT_EQ(b->reg("CFSR"), k.fault) << std::hex << b->reg("CFSR");
            EXPECT_EQ(stacked_pc(*b), b->require_symbol(k.function).address)
                << "the fault's return address is the instruction";
            if (address) {
                EXPECT_EQ(b->read(buf, 8), std::vector<uint8_t>(8, 0)) << "a faulting store wrote";
            }
        }
}

// SEV sets the event register, WFE clears it or sleeps until an event: an exception entry, or
// with SEVONPEND an interrupt becoming pending even while PRIMASK holds it.
TEST(SimFpContext, WfeSleepsUntilAnEvent) {
    struct Case {
        const char* name;
        const char* function;
        std::vector<uint32_t> args;
        Halt halt;
        uint32_t result;
        bool slept; // returned only after the interrupt came
    } cases[] = {
        {"SEV then WFE goes on", "sev_wfe", {}, Halt::returned, 0, false},
        {"a second WFE sleeps until the interrupt", "wfe_wait", {}, Halt::returned, 1, true},
        {"masked, SEVONPEND wakes it", "wfe_masked", {1}, Halt::returned, 11, true},
        {"masked, nothing wakes it", "wfe_masked", {0}, Halt::time_limit, 0, true},
    };
    constexpr uint64_t kIrqAfterUs = 500;
    for (CoreEngine e : kEngines)
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(engine_label(e)) + ": " + k.name);
            auto b = boot_fp(e);
            const uint64_t t0 = b->virtual_us();
            b->pend_irq_at(12, t0 + kIrqAfterUs);
            CallResult r = b->call(k.function, k.args, 2);
            ASSERT_EQ(r.halt, k.halt) << b->halt_symbol();
            if (k.halt == Halt::returned) {
                EXPECT_EQ(r.r0, k.result);
            }
            EXPECT_EQ(b->virtual_us() >= t0 + kIrqAfterUs, k.slept) << b->virtual_us() - t0;
            if (k.halt == Halt::time_limit) { // still asleep: a call runs all the same
                CallResult c = b->call("udiv_by", {6, 3});
                EXPECT_EQ(c.halt, Halt::returned);
                EXPECT_EQ(c.r0, 2u);
            }
        }
}

// With SLEEPONEXIT the core sleeps on the return to thread mode: the thread does not run
// between two interrupts.
TEST(SimFpContext, SleepOnExitKeepsTheThreadAsleepBetweenInterrupts) {
    for (CoreEngine e : kEngines)
        for (bool on : {true, false}) {
            SCOPED_TRACE(std::string(engine_label(e)) + (on ? ": SLEEPONEXIT" : ": plain"));
            auto b = boot_fp(e);
            const uint64_t t0 = b->virtual_us();
            b->pend_irq_at(13, t0 + 200);
            b->pend_irq_at(13, t0 + 400);
            CallResult r = b->call("sleep_on_exit_test", {on});
            ASSERT_EQ(r.halt, Halt::returned) << b->halt_symbol();
            EXPECT_EQ(r.r0, 2u);
            EXPECT_GT(rec(*b, 0), 0u);
            if (on) {
                EXPECT_EQ(rec(*b, 1), rec(*b, 0));
            } else {
                EXPECT_GT(rec(*b, 1), rec(*b, 0));
            }
        }
}
