// Faults on the board, in the simulator: what arrives on COM1's receive line while the
// program prints must change nothing but the receive ring.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "board_run.h"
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

TEST(BoardFaults, ReceiveFloodWhilePrintingChangesOnlyTheRing) {
    constexpr size_t FLOOD = 1234; // wraps the 100-byte ring twelve times
    BootedBoard quiet = boot();
    BootedBoard flooded = boot();
    Board& fb = *flooded.board;
    const auto bytes = flood_bytes(FLOOD);
    fb.rx_at(fb.virtual_us() + 100, bytes);

    const Outcome reference = run_on_board(quiet, PRINTER);
    const Outcome under_flood = run_on_board(flooded, PRINTER);
    const Outcome host = run_on_host(PRINTER, 1000, true);
    EXPECT_EQ(under_flood.error, 0);
    EXPECT_EQ(printable(under_flood.com1), printable(reference.com1));
    EXPECT_EQ(under_flood.com1, host.com1);

    // The flood ended while the program was printing.
    const uint64_t flood_end_us = static_cast<uint64_t>(FLOOD) * 10 * 1000000 / 115200;
    EXPECT_GT(fb.virtual_us(), flood_end_us);
    EXPECT_EQ(fb.irq_entries(37), FLOOD) << "one receive interrupt per byte";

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
    int outside = 0;
    for (uint32_t i = 0; i < a.size(); ++i) {
        const uint32_t addr = ram.start + i;
        const bool in_ring = addr >= buf.address && addr < buf.address + 100;
        const bool in_index = addr >= wr.address && addr < wr.address + 4;
        if (a[i] != b[i] && !in_ring && !in_index) {
            ++outside;
            ADD_FAILURE() << "byte at 0x" << std::hex << addr << " (" << fb.symbol_at(addr)
                          << ") changed by the flood";
        }
    }
    EXPECT_EQ(outside, 0);
}

} // namespace
} // namespace reliability
