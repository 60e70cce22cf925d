// Faults on the board, in the simulator: what arrives on COM1's receive line while the
// program prints must change nothing but the receive ring.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "board_run.h"
#include "com1.h"
#include "host_run.h"

namespace reliability {
namespace {

using larkfirm::sim::Board;

// About 1.7 KB of output: at 115200 baud the printing outlasts the flood below.
const std::string PRINTER = "10 for i = 1 to 40\n"
                            "20 print \"0123456789012345678901234567890123456789\"\n"
                            "30 next i\n"
                            "40 print \"done\"\n";

std::vector<uint8_t> flood_bytes(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(i * 37 + 11); // every value, 0x00, 0x0D and 0xFF too
    return bytes;
}

// Static RAM of the image, [_sdata, _ebss).
struct StaticRam {
    uint32_t start, end;
    explicit StaticRam(const Board& b)
        : start(b.require_symbol("_sdata").address), end(b.require_symbol("_ebss").address) {}
};

// Brings a board's virtual clock to `ms`, so that tick-driven state is comparable.
void advance_to(Board& b, double ms) {
    ASSERT_LT(b.virtual_ms(), ms);
    b.run_for(ms - b.virtual_ms());
}

// With and without the crystal: at 16 MHz the core has an eighth of the time per byte.
class ReceiveFlood : public ::testing::TestWithParam<bool> {};

TEST_P(ReceiveFlood, WhilePrintingChangesOnlyTheRing) {
    constexpr size_t FLOOD = 1234; // wraps the 100-byte ring twelve times
    larkfirm::sim::Options options;
    options.no_hse = GetParam();
    options.max_ms = 20000; // without the crystal the boot waits out its 5 s time-out
    BootedBoard quiet = boot(options);
    BootedBoard flooded = boot(options);
    Board& fb = *flooded.board;
    const auto bytes = flood_bytes(FLOOD);
    const size_t warnings_at_boot = fb.warnings().size();
    fb.rx_at(fb.virtual_us() + 100, bytes);

    const Outcome reference = run_on_board(quiet, PRINTER);
    const double quiet_end_ms = quiet.board->virtual_ms();
    const Outcome under_flood = run_on_board(flooded, PRINTER);
    const double flooded_end_ms = fb.virtual_ms();
    const Outcome host = run_on_host(PRINTER, 1000, true);
    EXPECT_EQ(under_flood.error, 0);
    EXPECT_EQ(printable(under_flood.com1), printable(reference.com1));
    EXPECT_EQ(under_flood.com1, host.com1);

    // The flood ended while the program was printing.
    const uint64_t flood_end_us = static_cast<uint64_t>(FLOOD) * 10 * 1000000 / 115200;
    EXPECT_GT(fb.virtual_us(), flood_end_us);
    EXPECT_EQ(fb.irq_entries(test_support::com1::irq()), FLOOD) << "one receive interrupt per byte";
    EXPECT_EQ(fb.warnings().size(), warnings_at_boot) << fb.warnings().back();
    EXPECT_EQ(fb.reg(test_support::com1::reg("ISR")) & (1u << 3), 0u) << "no overrun";

    // Ring: write index wrapped to FLOOD mod 100, each slot holds the last byte sent to it.
    EXPECT_EQ(fb.read32_symbol("rx_wr_ptr1"), FLOOD % 100);
    EXPECT_EQ(fb.read32_symbol("rx_rd_ptr1"), 0u);
    const auto ring = fb.read_symbol("rx_buf1", 100);
    for (size_t slot = 0; slot < 100; ++slot) {
        size_t last = FLOOD - 1 - ((FLOOD - 1 - slot) % 100);
        EXPECT_EQ(ring[slot], bytes[last]) << "slot " << slot;
    }

    // Every other byte of static RAM is as on the board that received nothing.
    const double t = std::max(quiet.board->virtual_ms(), fb.virtual_ms()) + 5;
    advance_to(*quiet.board, t);
    advance_to(fb, t);
    const StaticRam ram(fb);
    const auto a = quiet.board->read(ram.start, ram.end - ram.start);
    const auto b = fb.read(ram.start, ram.end - ram.start);
    const auto buf = fb.require_symbol("rx_buf1");
    const auto wr = fb.require_symbol("rx_wr_ptr1");
    // The tick counter counts only while a call runs, so it may be ahead on the flooded board by
    // the ticks its longer run took (the receive interrupts stole that time), and by no more.
    const auto tick = fb.require_symbol("chip_tick_count");
    const uint32_t ticks_quiet = quiet.board->read32_symbol("chip_tick_count");
    const uint32_t ticks_flooded = fb.read32_symbol("chip_tick_count");
    const double longer_ms = flooded_end_ms - quiet_end_ms;
    EXPECT_GE(ticks_flooded, ticks_quiet);
    EXPECT_LE(ticks_flooded - ticks_quiet,
              1 + static_cast<uint32_t>(longer_ms > 0 ? longer_ms : 0));
    int outside = 0;
    for (uint32_t i = 0; i < a.size(); ++i) {
        const uint32_t addr = ram.start + i;
        const bool in_ring = addr >= buf.address && addr < buf.address + 100;
        const bool in_index = addr >= wr.address && addr < wr.address + 4;
        const bool in_tick = addr >= tick.address && addr < tick.address + 4;
        if (a[i] != b[i] && !in_ring && !in_index && !in_tick) {
            ++outside;
            ADD_FAILURE() << "byte at 0x" << std::hex << addr << " (" << fb.symbol_at(addr)
                          << ") changed by the flood";
        }
    }
    EXPECT_EQ(outside, 0);
}

INSTANTIATE_TEST_SUITE_P(BoardFaults, ReceiveFlood, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "NoCrystal" : "Crystal"; });

// A transmitter that never empties: every wait of the driver gives up after its 100 ms, so
// the program still ends, and takes 100 ms per transmit call, not more.
TEST(BoardFaults, StuckTransmitterCostsOneTimeOutPerTransmitCall) {
    larkfirm::sim::Options options;
    options.tx_stuck = true;
    options.max_ms = 60000;
    BootedBoard b = boot(options); // the stored program ends although stuck from early on
    // Per PRINT line: the text in one call, then CR and LF in one call each (the empty text
    // of the line end is refused without a wait). The demonstration program prints 12 lines.
    EXPECT_LE(b.board->virtual_ms(), 50 + 12 * 3 * 102.0); // bring-up, then the waits

    // Once stuck, every transmit call waits exactly its time-out: 3 lines, 3 calls each.
    const double t0 = b.board->virtual_ms();
    const Outcome o = run_on_board(b, "10 print 1\n20 print \"ab\"\n30 print -7\n");
    EXPECT_EQ(o.error, 0);
    const double t = b.board->virtual_ms() - t0;
    EXPECT_GE(t, 9 * 99.0);
    EXPECT_LE(t, 9 * 102.0);
}

// Interrupts arriving while the program prints. A COM1 interrupt without a received byte
// changes nothing; a device interrupt that is not enabled stays pending and harmless; an
// enabled one without a handler stops the firmware in Default_Handler mid-output.
TEST(BoardFaults, InterruptsWhilePrinting) {
    BootedBoard ref = boot();
    const Outcome expected = run_on_board(ref, PRINTER);
    ASSERT_EQ(expected.error, 0);

    const unsigned com1_irq = test_support::com1::irq();
    const unsigned other_usart = com1_irq == 71 ? 37 : 71; // a USART the image leaves off
    for (unsigned irq : {com1_irq, 6u, other_usart}) {
        SCOPED_TRACE("spurious or disabled interrupt " + std::to_string(irq));
        BootedBoard b = boot();
        for (int k = 1; k <= 5; ++k)
            b.board->pend_irq_at(irq, b.board->virtual_us() + 20000u * k);
        const Outcome o = run_on_board(b, PRINTER);
        EXPECT_EQ(o.error, 0);
        EXPECT_EQ(o.com1, expected.com1);
        EXPECT_EQ(b.board->read32_symbol("rx_wr_ptr1"), 0u) << "nothing was received";
        EXPECT_EQ(b.board->irq_entries(irq), irq == com1_irq ? 5u : 0u);
    }

    BootedBoard b = boot();
    const size_t before = b.board->com1().bytes.size();
    ASSERT_EQ(load_program(b, PRINTER), 0);
    // Enable EXTI0, which has no handler, through the image's own layer.
    ASSERT_EQ(b.board->call("HAL_NVIC_EnableIRQ", {6}).halt, larkfirm::sim::Halt::returned);
    b.board->pend_irq_at(6, b.board->virtual_us() + 50000);
    const auto r = b.board->call("KX_Mirel_Run", {}, 1000);
    EXPECT_EQ(r.halt, larkfirm::sim::Halt::default_handler);
    EXPECT_EQ(b.board->halt_pc() & ~1u, b.board->require_symbol("Default_Handler").address);
    const auto& all = b.board->com1().bytes;
    const std::string sent(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    EXPECT_FALSE(sent.empty());
    EXPECT_LT(sent.size(), expected.com1.size());
    EXPECT_EQ(sent, expected.com1.substr(0, sent.size())) << "output up to the stop is intact";
}

} // namespace
} // namespace reliability
