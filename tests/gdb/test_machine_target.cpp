// The debugger's view of the board model with the real image: registers as the core holds
// them, peripheral reads without side effects, flash that cannot be written, watchpoints
// that see wide accesses reaching into their range, and runs that stop on request and
// then go on as if nothing had happened.
#include "backends/pty.h"
#include "larkfirm_sim.h"
#include "machine_target.h"
#include "com1.h"
#include "sim_boot.h"
#include "tdesc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <memory>

using namespace larkfirm::sim;
using namespace larkfirm::sim::gdb;

namespace {

const std::string kRxHandler = test_support::com1::handler(); // COM1's receive interrupt

std::unique_ptr<Board> boot(Options options = {}) {
    return test_support::load(test_support::firmware_image(), std::move(options));
}

Options with_rx() {
    Options o;
    o.rx = {'A', 'B', 'C'};
    o.rx_at_ms = 6;
    return o;
}

const auto kNever = [] { return false; };

Stop run_to(Board& b, MachineTarget& t, std::string_view function) {
    uint32_t at = b.require_symbol(function).address;
    EXPECT_TRUE(t.insert_point(PointKind::hardware, at, 2));
    Stop s = t.resume(false, kNever);
    EXPECT_TRUE(t.remove_point(PointKind::hardware, at, 2));
    EXPECT_EQ(s.why, Stop::Why::breakpoint);
    EXPECT_EQ(s.kind, PointKind::hardware);
    EXPECT_EQ(t.read_register(kRegPc), at);
    return s;
}

} // namespace

TEST(GdbMachineTarget, RegistersAreTheCoresAndSinglesOverlapDoubles) {
    auto b = boot();
    ASSERT_TRUE(b);
    MachineTarget t(*b);
    run_to(*b, t, "mirel_run");
    for (unsigned r = 0; r < kRegisters.size(); ++r) {
        std::string name(kRegisters[r].name);
        if (r >= kRegD0 && r < kRegMsp) continue; // FPU registers: checked below
        EXPECT_EQ(t.read_register(r), b->cpu(name)) << name;
    }
    // In a handler the debugger may change the flags but not the exception number.
    run_to(*b, t, "SysTick_Handler");
    ASSERT_EQ(t.read_register(kRegXpsr) & 0x1FF, 15u);
    t.write_register(kRegXpsr, 0x21000000);
    // GE[3:0] (bits 19:16) keep what the interrupted code left there (the library's byte-wise
    // string routines set them): the write goes through the CPU model's xPSR write, which
    // leaves them alone.
    EXPECT_EQ(t.read_register(kRegXpsr) & ~0x000F0000u, 0x2100000Fu);
    t.write_register(kRegS0 + 2, 0x3f800000); // s2 = 1.0f
    t.write_register(kRegS0 + 3, 0x40000000); // s3 = 2.0f
    EXPECT_EQ(t.read_register(kRegD0 + 1), 0x400000003f800000ull);
    t.write_register(kRegD0 + 2, 0x1122334455667788ull);
    EXPECT_EQ(t.read_register(kRegS0 + 4), 0x55667788u);
    EXPECT_EQ(t.read_register(kRegS0 + 5), 0x11223344u);
}

TEST(GdbMachineTarget, MemoryReadsHaveNoSideEffectsAndFlashStaysAsLoaded) {
    auto b = boot(with_rx());
    ASSERT_TRUE(b);
    MachineTarget t(*b);
    // In the receive handler, before it reads RDR: the debugger reads ISR and RDR (on the
    // chip, reading RDR clears RXNE) and the handler must still find the byte.
    for (int i = 0; i < 3; ++i) {
        run_to(*b, t, kRxHandler);
        uint8_t regs[12];
        ASSERT_EQ(t.read_memory(test_support::com1::wiring().base + 0x1C, regs, sizeof regs),
                  sizeof regs); // ISR ICR RDR
        EXPECT_TRUE(regs[0] & 0x20) << "RXNE";
        EXPECT_EQ(regs[8], "ABC"[i]);
        t.resume(true, kNever); // off the breakpoint
    }
    EXPECT_EQ(t.resume(false, kNever).why, Stop::Why::idle);
    EXPECT_EQ(b->read_symbol("rx_buf1", 3), (std::vector<uint8_t>{'A', 'B', 'C'}));

    uint32_t code = b->require_symbol("mirel_run").address;
    std::vector<uint8_t> before = b->read(code, 4);
    const uint8_t bkpt[] = {0x00, 0xbe, 0x00, 0xbe};
    EXPECT_FALSE(t.write_memory(code, bkpt, 4));
    EXPECT_EQ(b->read(code, 4), before);
    uint32_t ram = b->require_symbol("rx_rd_ptr1").address;
    const uint8_t word[] = {1, 2, 3, 4};
    EXPECT_TRUE(t.write_memory(ram, word, 4));
    EXPECT_EQ(b->read32(ram), 0x04030201u);
    // A range that runs off the end of RAM reads up to the end.
    uint8_t tail[8];
    EXPECT_EQ(t.read_memory(0x2004FFFC, tail, sizeof tail), 4u);
}

TEST(GdbMachineTarget, WatchpointsSeeAccessesThatReachIntoTheirRange) {
    struct Case {
        PointKind kind;
        uint32_t offset, length;                            // of the watched range in rx_wr_ptr1
        std::vector<std::pair<std::string, uint32_t>> hits; // function, rx_wr_ptr1 there
    } cases[] = {
        // Word stores seen by a watch on the second byte alone: the start-up code clearing
        // .bss, the driver's set-up, then the handler's stores, reported after them.
        {PointKind::write,
         1,
         1,
         {{"Reset_Handler", 0},
          {"KX_Uart_Init", 0},
          {kRxHandler, 1},
          {kRxHandler, 2},
          {kRxHandler, 3}}},
        // Only the handler loads it, before each store.
        {PointKind::read, 0, 4, {{kRxHandler, 0}, {kRxHandler, 1}, {kRxHandler, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.kind));
        auto b = boot(with_rx());
        ASSERT_TRUE(b);
        MachineTarget t(*b);
        uint32_t wr = b->require_symbol("rx_wr_ptr1").address;
        ASSERT_TRUE(t.insert_point(c.kind, wr + c.offset, c.length));
        std::vector<std::pair<std::string, uint32_t>> hits;
        Stop s;
        for (s = t.resume(false, kNever); s.why == Stop::Why::watchpoint && hits.size() < 10;
             s = t.resume(false, kNever)) {
            EXPECT_EQ(s.kind, c.kind);
            EXPECT_EQ(s.data_address, wr + c.offset);
            hits.emplace_back(b->symbol_at(uint32_t(t.read_register(kRegPc))), b->read32(wr));
        }
        EXPECT_EQ(s.why, Stop::Why::idle);
        EXPECT_EQ(hits, c.hits);
        t.remove_all_points();
    }
}

TEST(GdbMachineTarget, StopRequestsAndStepsLeaveTheRunAsItWouldHaveBeen) {
    auto plain = boot(with_rx());
    ASSERT_TRUE(plain);
    ASSERT_EQ(plain->run(), Halt::idle);

    auto b = boot(with_rx());
    ASSERT_TRUE(b);
    MachineTarget t(*b);
    // Interrupted at once, then stepped a few times, then interrupted again a few calls in.
    EXPECT_EQ(t.resume(false, [] { return true; }).why, Stop::Why::interrupted);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(t.resume(true, kNever).why, Stop::Why::step);
    run_to(*b, t, "mirel_run");
    int calls = 0;
    Stop s = t.resume(false, [&] { return ++calls == 3; });
    EXPECT_TRUE(s.why == Stop::Why::interrupted || s.why == Stop::Why::idle);
    // Continuing at idle stays idle; the run's output and length are those without a debugger.
    while (s.why != Stop::Why::idle)
        s = t.resume(false, kNever);
    EXPECT_NE(s.detail.find("in main"), std::string::npos) << s.detail;
    EXPECT_EQ(t.resume(false, kNever).why, Stop::Why::idle);
    EXPECT_EQ(b->com1().bytes, plain->com1().bytes);
    EXPECT_EQ(b->instructions(), plain->instructions());
    EXPECT_EQ(b->virtual_us(), plain->virtual_us());
}

TEST(GdbMachineTarget, AFaultHaltIsReportedAsOne) {
    // The probe image idles; the debugger sends its core into an undefined instruction, which
    // ends in the HardFault handler's loop (the fault handlers are off).
    auto b = std::make_unique<Board>();
    b->load_elf(LARKFIRM_PROBE_ELF);
    MachineTarget t(*b);
    ASSERT_EQ(t.resume(false, kNever).why, Stop::Why::idle);
    t.write_register(kRegPc, b->require_symbol("undefined_instruction").address | 1);
    Stop s = t.resume(false, kNever);
    EXPECT_EQ(s.why, Stop::Why::fault);
    EXPECT_EQ(s.detail.rfind("hardfault at ", 0), 0u) << s.detail;
    EXPECT_EQ(b->halt(), Halt::hardfault);
    EXPECT_EQ(t.resume(false, kNever).why, Stop::Why::fault); // it stays there
}

TEST(GdbMachineTarget, VirtualTimeStandsStillWhileTheCoreIsHeld) {
    // A live COM1 paces virtual time to wall time; the time the debugger holds the core
    // must not count, or the run would race ahead to make it up once let go.
    auto b = boot();
    ASSERT_TRUE(b);
    b->set_com1_backend(std::make_unique<PtyBackend>());
    MachineTarget t(*b);
    using Clock = std::chrono::steady_clock;
    auto for_ms = [](int ms) {
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        return [end] { return Clock::now() >= end; };
    };
    EXPECT_EQ(t.resume(false, for_ms(300)).why, Stop::Why::interrupted);
    uint64_t held_at = b->virtual_us();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(b->virtual_us(), held_at);
    EXPECT_EQ(t.resume(false, for_ms(300)).why, Stop::Why::interrupted);
    uint64_t ran = b->virtual_us() - held_at;
    EXPECT_GT(ran, 150000u);
    EXPECT_LT(ran, 600000u); // 800 ms if the held 500 counted
}
