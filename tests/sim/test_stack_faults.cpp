// Faults while stacking (exception entry) and unstacking (exception return), taken as derived
// exceptions, and the hint instructions of both widths, on both engines.
#include "core/machine.h"
#include "probe.h"

using namespace probe;

namespace {

constexpr uint32_t MUNSTKERR = 1u << 3, MSTKERR = 1u << 4, UNSTKERR = 1u << 11, STKERR = 1u << 12,
                   UNDEFINSTR = 1u << 16;
constexpr uint32_t kForced = 1u << 30;
constexpr uint32_t kNoAccess = 0x00000009; // an MPU region of 32 bytes, no access
constexpr uint32_t kGuarded = 0x200400A0;  // SP with the 32 bytes below it in that region
constexpr uint32_t kPastRam = 0x20050020;  // SP with the frame past the end of RAM

} // namespace

// The stacking fault is a MemManage (MSTKERR) or BusFault (STKERR) without an address, escalated
// to HardFault when the interrupted context cannot take it. The more urgent of it and the
// exception being entered runs on the frame, the other stays pending: an IRQ as urgent as the
// fault runs first, and the fault tail-chains on its return.
// A fault escalated while stacking for NMI or HardFault locks the core up.
TEST(SimStackFaults, AFaultWhileStackingIsTakenAsADerivedException) {
    struct Case {
        const char* name;
        const char* function;
        std::vector<uint32_t> args;
        bool fault_handlers;
        Halt halt;
        uint32_t cfsr; // all of it
        bool forced, irq_ran, irq_pending, lockup;
    } cases[] = {
        {"MPU, MemManage before the IRQ",
         "stack_fault_irq",
         {kGuarded, kNoAccess, 0x40},
         true,
         Halt::memmanage,
         MSTKERR,
         false,
         false,
         true,
         false},
        {"MPU, escalated",
         "stack_fault_irq",
         {kGuarded, kNoAccess, 0x40},
         false,
         Halt::hardfault,
         MSTKERR,
         true,
         false,
         true,
         false},
        {"bus error, BusFault before the IRQ",
         "stack_fault_irq",
         {kPastRam, 0, 0x40},
         true,
         Halt::busfault,
         STKERR,
         false,
         false,
         true,
         false},
        {"bus error, escalated",
         "stack_fault_irq",
         {kPastRam, 0, 0x40},
         false,
         Halt::hardfault,
         STKERR,
         true,
         false,
         true,
         false},
        {"bus error, the IRQ as urgent runs first, the fault follows on its return",
         "stack_fault_irq",
         {kPastRam, 0, 0},
         true,
         Halt::busfault,
         STKERR,
         false,
         true,
         false,
         false},
        {"MPU, the IRQ as urgent runs first, the fault follows on its return",
         "stack_fault_irq",
         {kGuarded, kNoAccess, 0},
         true,
         Halt::memmanage,
         MSTKERR,
         false,
         true,
         false,
         false},
        {"UsageFault, the BusFault waits",
         "stack_fault_udf",
         {kPastRam},
         true,
         Halt::usagefault,
         UNDEFINSTR | STKERR,
         false,
         false,
         false,
         false},
        {"HardFault entry, escalated: lockup",
         "stack_fault_udf",
         {kPastRam},
         false,
         Halt::hardfault,
         UNDEFINSTR | STKERR,
         true,
         false,
         false,
         true},
        {"NMI, escalated: lockup",
         "stack_fault_nmi",
         {kPastRam},
         false,
         Halt::hardfault,
         STKERR,
         true,
         false,
         false,
         true},
        {"NMI runs first, the BusFault follows on its return",
         "stack_fault_nmi",
         {kPastRam},
         true,
         Halt::busfault,
         STKERR,
         false,
         false,
         false,
         false},
    };
    for (CoreEngine e : kEngines)
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(engine_label(e)) + ": " + k.name);
            auto b = boot_fp(e, k.fault_handlers);
            const uint32_t mmfar = b->reg("MMFAR"), bfar = b->reg("BFAR");
            EXPECT_EQ(b->call(k.function, k.args).halt, k.halt) << b->halt_symbol();
            EXPECT_EQ(b->reg("CFSR"), k.cfsr) << std::hex << b->reg("CFSR");
            EXPECT_EQ(b->reg("MMFAR"), mmfar) << "no address for a stacking fault";
            EXPECT_EQ(b->reg("BFAR"), bfar);
            EXPECT_EQ(bool(b->reg("HFSR") & kForced), k.forced);
            const uint32_t runs = b->read32(b->require_symbol("fp_rec").address + 40);
            EXPECT_EQ(runs, k.irq_ran ? 1u : 0u) << "IRQ 15's runs";
            EXPECT_EQ(bool(b->read32(0xE000E200) & (1u << 15)), k.irq_pending);
            EXPECT_EQ(b->machine().exc.locked_up, k.lockup);
            EXPECT_EQ(warned(*b, "lockup: BusFault fault while stacking for"), k.lockup);
            if (!k.lockup) {
                EXPECT_FALSE(warned(*b, "lockup"));
                // The handler runs on the frame the entry meant to push.
                EXPECT_EQ(b->cpu("sp"), k.args[0] - 0x20);
            } else {
                EXPECT_EQ(b->run(), Halt::hardfault); // only a reset leaves a lockup
            }
        }
}

// A return whose frame cannot be read (MUNSTKERR, UNSTKERR) is abandoned: the fault is taken
// on the frame that stays, with the same EXC_RETURN, escalated as the context returned to
// would escalate it.
TEST(SimStackFaults, AFaultWhileUnstackingAbandonsTheReturn) {
    struct Case {
        const char* name;
        uint32_t at, rasr;
        bool fault_handlers;
        Halt halt;
        uint32_t cfsr;
    } cases[] = {
        {"MPU, MemManage", kGuarded - 0x20, kNoAccess, true, Halt::memmanage, MUNSTKERR},
        {"MPU, escalated", kGuarded - 0x20, kNoAccess, false, Halt::hardfault, MUNSTKERR},
        {"bus error, BusFault", kPastRam - 0x20, 0, true, Halt::busfault, UNSTKERR},
        {"bus error, escalated", kPastRam - 0x20, 0, false, Halt::hardfault, UNSTKERR},
    };
    for (CoreEngine e : kEngines)
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(engine_label(e)) + ": " + k.name);
            auto b = boot_fp(e, k.fault_handlers);
            EXPECT_EQ(b->call("unstack_fault_irq", {k.at, k.rasr}).halt, k.halt)
                << b->halt_symbol();
            EXPECT_EQ(b->reg("CFSR"), k.cfsr) << std::hex << b->reg("CFSR");
            EXPECT_EQ(bool(b->reg("HFSR") & kForced), !k.fault_handlers);
            EXPECT_EQ(b->cpu("sp"), k.at) << "the frame stays";
            EXPECT_EQ(b->cpu("lr"), 0xFFFFFFF9u) << std::hex << b->cpu("lr");
            EXPECT_EQ(b->read32(b->require_symbol("fp_rec").address + 40), 1u);
            EXPECT_FALSE(b->machine().exc.locked_up);
        }
}

// The hints behave alike in both widths: WFI sleeps until the interrupt, WFE after SEV goes on
// and sleeps the second time, YIELD and NOP run on.
TEST(SimStackFaults, HintsOfBothWidthsBehaveAlike) {
    struct Case {
        const char* function;
        uint32_t result;
        bool slept;
        bool own_only; // the borrowed engine takes YIELD.W and NOP.W for undefined instructions
    } cases[] = {
        {"wfi_narrow", 1, true, false}, {"wfi_wide", 1, true, false},
        {"wfe_wait", 1, true, false},   {"wfe_wide", 1, true, false},
        {"yield_wide", 7, false, true}, {"nop_wide", 7, false, true},
    };
    constexpr uint64_t kIrqAfterUs = 500;
    for (CoreEngine e : kEngines)
        for (const Case& k : cases) {
            if (e == CoreEngine::unicorn && k.own_only) continue;
            SCOPED_TRACE(std::string(engine_label(e)) + ": " + k.function);
            auto b = boot_fp(e, false);
            const uint64_t t0 = b->virtual_us();
            b->pend_irq_at(12, t0 + kIrqAfterUs);
            CallResult r = b->call(k.function, {}, 2);
            ASSERT_EQ(r.halt, Halt::returned) << b->halt_symbol();
            EXPECT_EQ(r.r0, k.result);
            EXPECT_EQ(b->virtual_us() >= t0 + kIrqAfterUs, k.slept) << b->virtual_us() - t0;
        }
}
