// COM1 under stress (stuck transmitter, receive ring, overrun) and interrupts without a handler.
#include "board_helpers.h"

using namespace board_test;

namespace {

constexpr uint32_t CR1_RXNEIE = 1u << 5;
constexpr uint32_t CR1_TXEIE = 1u << 7;
constexpr uint32_t CR1_PEIE = 1u << 8;
constexpr uint32_t CR3_EIE = 1u << 0;
constexpr uint32_t ISR_ORE = 1u << 3;
namespace com1 = test_support::com1;

std::vector<uint8_t> ring(const Board& board) {
    return board.read_symbol("rx_buf1", 100);
}

// Runs until COM1 has carried at least `n` bytes: the program is then running.
void run_until_bytes(Board& board, size_t n) {
    for (int i = 0; i < 2000 && board.com1().bytes.size() < n; ++i) {
        ASSERT_EQ(board.run_for(0.05), Halt::time_limit) << "stopped before COM1 had " << n;
    }
    ASSERT_GE(board.com1().bytes.size(), n);
}

} // namespace

TEST(BoardUart, StuckTransmitterStillEndsTheProgramWithReceiveOff) {
    Options o;
    o.tx_stuck = true;
    auto board = boot_to_idle("", o);
    ASSERT_TRUE(board);
    EXPECT_EQ(board->halt_symbol(), "main");
    // At most the first byte leaves; the rest of the program's output is given up.
    const auto& sent = board->com1().bytes;
    EXPECT_LE(sent.size(), 1u);
    if (!sent.empty()) {
        EXPECT_EQ(sent.front(), 's');
    }
    const uint32_t cr1 = board->reg(com1::reg("CR1"));
    EXPECT_EQ(cr1 & (CR1_RXNEIE | CR1_TXEIE | CR1_PEIE), 0u);
    EXPECT_EQ(board->reg(com1::reg("CR3")) & CR3_EIE, 0u);
    EXPECT_EQ(cr1 & 0xD, 0xDu) << "the port itself stays on";

    // With the receive interrupt off, no byte reaches the ring any more.
    board->rx_now(0x41);
    EXPECT_EQ(board->run_for(5), Halt::idle);
    EXPECT_EQ(board->irq_entries(com1::irq()), 0u);
    EXPECT_EQ(board->read32_symbol("rx_wr_ptr1"), 0u);
}

TEST(BoardUart, ReceiveRingWrapsAfter100BytesAndStoresEveryByteUnchanged) {
    auto board = boot_to_idle();
    ASSERT_TRUE(board);
    std::vector<uint8_t> first(100);
    for (unsigned i = 0; i < 100; ++i)
        first[i] = static_cast<uint8_t>(i + 0x20);
    // Control bytes, CR and bytes above 0x7E go in as they come.
    first[0] = 0x00;
    first[1] = 0x0D;
    first[2] = 0x1F;
    first[3] = 0xFF;
    first[4] = 0x0A;
    first[99] = 0x80;

    board->rx_at(board->virtual_us() + 100, first);
    EXPECT_EQ(board->run_for(20), Halt::idle);
    EXPECT_EQ(board->irq_entries(com1::irq()), 100u);
    EXPECT_EQ(board->read32_symbol("rx_wr_ptr1"), 0u);
    EXPECT_EQ(ring(*board), first);

    board->rx_at(board->virtual_us() + 100, {0x5A});
    EXPECT_EQ(board->run_for(5), Halt::idle);
    EXPECT_EQ(board->read32_symbol("rx_wr_ptr1"), 1u);
    auto expected = first;
    expected[0] = 0x5A; // byte 101 over byte 1
    EXPECT_EQ(ring(*board), expected);
    EXPECT_EQ(board->read32_symbol("rx_rd_ptr1"), 0u);
}

// An overrun keeps the interrupt line up while RXNEIE is set; the handler must release it, or it
// would be re-entered for ever and the program would never finish.
TEST(BoardUart, OverrunDuringTheRunIsClearedAndTheProgramFinishes) {
    auto board = boot();
    ASSERT_TRUE(board);
    run_until_bytes(*board, 3);
    board->rx_now(0x31);
    board->rx_now(0x32); // completes while RXNE is still set: lost, ORE raised
    // The rest of the demo needs well under 20 ms of virtual time.
    ASSERT_EQ(board->run_for(20), Halt::idle);
    EXPECT_EQ(printable(board->com1().bytes), printable(demo_output()));
    EXPECT_LE(board->irq_entries(com1::irq()), 2u);
    EXPECT_EQ(board->reg(com1::reg("ISR")) & ISR_ORE, 0u);
    EXPECT_EQ(board->read32_symbol("rx_wr_ptr1"), 1u);
    EXPECT_EQ(ring(*board)[0], 0x31);

    // Reception goes on normally afterwards.
    board->rx_at(board->virtual_us() + 100, {0x33});
    EXPECT_EQ(board->run_for(5), Halt::idle);
    EXPECT_EQ(board->read32_symbol("rx_wr_ptr1"), 2u);
    EXPECT_EQ(ring(*board)[1], 0x33);
}

// A byte that completes as soon as the receiver is on, before its interrupt is enabled, is the
// first byte of the ring: the ring is emptied before the interrupt can store anything.
TEST(BoardUart, ByteArrivingDuringPortSetUpIsKept) {
    auto board = boot();
    ASSERT_TRUE(board);
    constexpr uint32_t UE_RE = 0x5;
    while ((board->reg(com1::reg("CR1")) & UE_RE) != UE_RE) {
        ASSERT_EQ(board->run_for(0.0001), Halt::time_limit) << "the receiver never came on";
    }
    ASSERT_EQ(board->reg(com1::nvic_iser()) & com1::nvic_bit(), 0u) << "stepped past the window";
    board->rx_now(0x41);
    ASSERT_EQ(board->run(), Halt::idle);
    EXPECT_EQ(printable(board->com1().bytes), printable(demo_output()));
    EXPECT_EQ(board->irq_entries(com1::irq()), 1u);
    EXPECT_EQ(board->read32_symbol("rx_wr_ptr1"), 1u);
    EXPECT_EQ(ring(*board)[0], 0x41);
}

// A device interrupt without a handler of its own stops the firmware in Default_Handler, with
// that interrupt active.
TEST(BoardIrq, StrayDeviceInterruptHaltsInDefaultHandler) {
    for (unsigned irq : {0u, 6u, 38u, 71u, 82u, 97u}) {
        if (irq == com1::irq()) continue; // the one with a handler
        SCOPED_TRACE(irq);
        auto board = boot_to_idle();
        ASSERT_TRUE(board);
        // Enable it in the NVIC through the image's own layer (nothing in the image does).
        ASSERT_EQ(board->call("HAL_NVIC_EnableIRQ", {irq}).halt, Halt::returned);
        board->pend_irq(irq);
        EXPECT_EQ(board->run_for(10), Halt::default_handler);
        // The weak handler names all share Default_Handler's address.
        EXPECT_EQ(board->halt_pc() & ~1u, board->require_symbol("Default_Handler").address);
        EXPECT_EQ(board->cpu("ipsr"), 16 + irq);
        EXPECT_EQ(board->irq_entries(irq), 1u);
    }
}
