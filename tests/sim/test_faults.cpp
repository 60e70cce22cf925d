// Fault halts, escalation to HardFault, and the function call API.
#include "core/machine.h"
#include "probe.h"

using namespace probe;

TEST(SimFaults, FaultsHaltInTheHandlerTheArchitectureChooses) {
    struct Case {
        const char* name;
        bool enable_handlers; // SHCSR MEMFAULTENA/BUSFAULTENA/USGFAULTENA
        const char* function;
        std::vector<uint32_t> args;
        Halt halt;
        const char* symbol;
        uint32_t cfsr_bit;
    } cases[] = {
        {"unmapped read, escalated",
         false,
         "read_word",
         {0x30000000},
         Halt::hardfault,
         "HardFault_Handler",
         1u << 9},
        {"unmapped read",
         true,
         "read_word",
         {0x30000000},
         Halt::busfault,
         "BusFault_Handler",
         1u << 9},
        {"reserved gap between APB1 and APB2",
         true,
         "read_word",
         {0x40008000},
         Halt::busfault,
         "BusFault_Handler",
         1u << 9},
        {"undefined instruction",
         true,
         "undefined_instruction",
         {},
         Halt::usagefault,
         "UsageFault_Handler",
         1u << 16},
        {"undefined, escalated",
         false,
         "undefined_instruction",
         {},
         Halt::hardfault,
         "HardFault_Handler",
         1u << 16},
        {"FPU off",
         true,
         "fp_after_fpu_off",
         {7},
         Halt::usagefault,
         "UsageFault_Handler",
         1u << 19},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto b = boot();
        if (k.enable_handlers) {
            ASSERT_EQ(b->call("enable_fault_handlers").halt, Halt::returned);
        }
        CallResult r = b->call(k.function, k.args);
        EXPECT_EQ(r.halt, k.halt);
        EXPECT_EQ(b->halt_symbol(), k.symbol);
        EXPECT_TRUE(b->reg("CFSR") & k.cfsr_bit) << std::hex << b->reg("CFSR");
        EXPECT_EQ(bool(b->reg("HFSR") & (1u << 30)), !k.enable_handlers);
        EXPECT_TRUE(is_fault_halt(b->run())); // stays halted
    }
}

// The frame below RAM: a stacking BusFault (STKERR), escalated, in place of the IRQ.
TEST(SimFaults, ExceptionFrameBelowRamIsAStackingFault) {
    auto b = boot();
    EXPECT_EQ(b->call("stack_overflow_irq").halt, Halt::hardfault);
    EXPECT_EQ(b->halt_symbol(), "HardFault_Handler");
    EXPECT_EQ(b->reg("CFSR"), 1u << 12);
    EXPECT_EQ(b->cpu("sp"), 0x1ffffff0u);
    EXPECT_FALSE(b->machine().exc.locked_up);
    EXPECT_EQ(b->run(), Halt::hardfault); // stays in the handler
    b->reset();
    EXPECT_EQ(b->run(), Halt::idle);
}

// A stack that grows into the image's static data is a fault of its own, named with the section
// and the first address it reached; stores into static data that are no stack's are not.
TEST(SimFaults, StackIntoStaticDataIsAFaultOfItsOwn) {
    struct Case {
        const char* name;
        const char* function;
        int32_t from_ebss; // the argument, relative to the end of .bss
        Halt halt;
    } cases[] = {
        {"a push that reaches .bss", "push_at", 8, Halt::stack_overflow},
        {"a push just above it", "push_at", 16, Halt::returned},
        {"a plain store into .bss", "write_word", -4, Halt::returned},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto b = boot();
        const uint32_t ebss = b->require_symbol("_ebss").address;
        EXPECT_EQ(b->call(k.function, {ebss + k.from_ebss, 0}).halt, k.halt);
        const bool fault = k.halt == Halt::stack_overflow;
        EXPECT_EQ(warned(*b, "stack overflow into .bss at " + hex(ebss - 8)), fault);
        EXPECT_EQ(b->run(), fault ? Halt::stack_overflow : Halt::idle); // stays halted
        if (fault) {
            EXPECT_EQ(std::string(halt_name(b->halt())), "stack_overflow");
            b->reset();
            EXPECT_EQ(b->run(), Halt::idle);
        }
    }
}

TEST(SimFaults, UnmodelledPeripheralAnswersButSaysSo) {
    auto b = boot();
    CallResult r = b->call("read_word", {0x40003800}); // SPI2: on the chip, not in the model
    EXPECT_EQ(r.halt, Halt::returned);
    EXPECT_EQ(r.r0, 0u);
    EXPECT_TRUE(warned(*b, "no model of the peripheral at 0x40003800"));
}

TEST(SimFaults, InterruptWithoutHandlerHaltsInDefaultHandler) {
    auto b = boot();
    b->pend_irq(6); // not enabled: stays pending, the board stays idle
    EXPECT_EQ(b->run(), Halt::idle);
    EXPECT_EQ(b->reg("NVIC_ISPR0"), 1u << 6);
    b->pend_irq(5); // enabled by main, bound to Default_Handler
    EXPECT_EQ(b->run(), Halt::default_handler);
    EXPECT_EQ(b->halt_symbol(), "Default_Handler");
    EXPECT_EQ(b->cpu("ipsr"), 16u + 5);
    EXPECT_THROW(b->call("divide", {1, 1}), std::logic_error);
}

TEST(SimCall, ReturnsR0WithInterruptsServed) {
    auto b = boot();
    EXPECT_EQ(b->call("divide", {7, 2}).r0, 3u);
    EXPECT_EQ(b->call("divide", {5, 0}).r0, 0u); // DIV_0_TRP off: quotient 0, no fault
    EXPECT_EQ(b->call("divide", {0x80000000u, 0xFFFFFFFFu}).r0, 0x80000000u);
    EXPECT_EQ(b->call("fp_test", {14}).r0, 42u);
    uint32_t sp = b->cpu("sp");
    // SysTick must tick during a call, or a wait for ticks would never end.
    ASSERT_EQ(b->call("systick_start", {15999, 7}).halt, Halt::returned);
    CallResult r = b->call("wait_ticks", {3});
    EXPECT_EQ(r.halt, Halt::returned);
    EXPECT_EQ(b->cpu("sp"), sp);
    EXPECT_EQ(b->halt(), Halt::idle); // the board's own state is kept
}

TEST(SimCall, LimitsAndCallerErrors) {
    auto b = boot();
    CallResult r = b->call("wait_ticks", {1}, 2); // no tick running: the wait never ends
    EXPECT_EQ(r.halt, Halt::time_limit);
    EXPECT_THROW(b->call("no_such_function"), std::out_of_range);
    EXPECT_THROW(b->call("divide", {1, 2, 3, 4, 5}), std::invalid_argument);
    EXPECT_THROW(b->reg("USART1_NOPE"), std::out_of_range);
    EXPECT_THROW(b->write32(0x08000000, 0), std::out_of_range); // flash is not writable
}

TEST(SimBoot, ResetTakesSpAndPcFromTheBootAddress) {
    Board b;
    b.load_elf(LARKFIRM_PROBE_ELF);
    EXPECT_EQ(b.cpu("sp"), 0x20050000u);
    EXPECT_EQ(b.cpu("pc"), b.require_symbol("Reset_Handler").address);
    EXPECT_EQ(b.reg("VTOR"), 0x00200000u);
    EXPECT_EQ(b.read32(0x00200004), b.read32(0x08000004)); // the same flash bytes
    // RAM is not zero at power-on; the reset path must set .data and .bss itself.
    EXPECT_NE(b.read32_symbol("data_word"), 0x12345678u);
    EXPECT_EQ(b.run(), Halt::idle);
    EXPECT_EQ(b.read32_symbol("data_word"), 0x12345678u);
    EXPECT_EQ(b.read32_symbol("ticks"), 0u);
    EXPECT_LT(b.stack_low_water(), 0x20050000u);
    EXPECT_GT(b.stack_low_water(), 0x2004F000u);
}

TEST(SimBoot, ResetVectorWithoutThumbBitEndsInHardFault) {
    Board b;
    b.load_elf(LARKFIRM_PROBE_ELF);
    b.machine().bus.flash[4] &= 0xFE; // the reset vector's bit 0
    b.reset();
    EXPECT_EQ(b.run(), Halt::hardfault);
    EXPECT_EQ(b.halt_symbol(), "HardFault_Handler");
    EXPECT_TRUE(b.reg("CFSR") & (1u << 17)); // INVSTATE
    EXPECT_TRUE(b.reg("HFSR") & (1u << 30)); // FORCED: UsageFault is off out of reset
    EXPECT_TRUE(warned(b, "reset vector"));
    EXPECT_TRUE(b.com1().bytes.empty()); // not a single instruction of the image ran
}
