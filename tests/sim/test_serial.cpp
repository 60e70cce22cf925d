// The serial line: baud from BRR in both oversampling modes, frame timing, the TX pin
// routing rule, the stuck transmitter, reception with RXNE, overrun and its interrupt.
#include "probe.h"

using namespace probe;

TEST(SimSerial, BaudFromBrrInBothOversamplingModes) {
    struct Case {
        uint32_t brr, over8;
        double baud; // at the 16 MHz reset clock
        bool off;    // more than 2 % away from 115200
    } cases[] = {
        {0x008B, 0, 16e6 / 139, false},     // x16
        {0x0113, 1, 2 * 16e6 / 278, false}, // x8: BRR[2:0] holds USARTDIV[3:1]
        {0x0112, 1, 2 * 16e6 / 276, false}, // x8: bit 0 of USARTDIV is lost
        {0x008B, 1, 2 * 16e6 / 134, true},  // x16 value used in x8 mode
        {0x0045, 0, 16e6 / 69, true},       // twice the speed
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.brr);
        auto b = boot();
        ASSERT_EQ(b->call("uart_setup", {k.brr, k.over8, 7, 1}).r0, 1u);
        uint64_t c0 = b->cycles();
        ASSERT_EQ(b->call("uart_send", {'x'}).r0, 1u);
        EXPECT_NEAR(b->com1().baud, k.baud, 0.5);
        EXPECT_EQ(b->com1().frame, "8N1");
        EXPECT_EQ(b->com1().bytes.back(), 'x');
        // One frame is 10 bit times of core cycles (plus the idle preamble after TE).
        double frame_cycles = 10 * 16e6 / k.baud;
        EXPECT_NEAR(double(b->cycles() - c0), 2 * frame_cycles, 60.0);
        EXPECT_EQ(warned(*b, "off 115200"), k.off);
    }
}

TEST(SimSerial, TxReachesCom1OnlyThroughPa9Af7WithItsClock) {
    struct Case {
        uint32_t af, gpio_clock;
        bool reaches;
        const char* why;
    } cases[] = {
        {7, 1, true, nullptr},
        {8, 1, false, "PA9 selects AF8"},
        {7, 0, false, "GPIOA clock is off"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.af * 10 + k.gpio_clock);
        Board b;
        b.load_elf(LARKFIRM_PROBE_ELF); // not booted: main would open the port itself
        ASSERT_EQ(b.call("uart_setup", {0x8B, 0, k.af, k.gpio_clock}).r0, 1u);
        ASSERT_EQ(b.call("uart_send", {'y'}).r0, 1u); // the USART itself works either way
        EXPECT_EQ(b.com1().bytes.size(), k.reaches ? 1u : 0u);
        if (k.why) {
            EXPECT_TRUE(warned(b, k.why));
        }
    }
}

TEST(SimSerial, StuckTransmitterNeverEmpties) {
    Options o;
    o.tx_stuck = true;
    Board b(o);
    b.load_elf(LARKFIRM_PROBE_ELF);
    ASSERT_EQ(b.call("uart_setup", {0x8B, 0, 7, 1}).r0, 1u);
    CallResult r = b.call("uart_send", {'z'});
    ASSERT_EQ(r.halt, Halt::returned);
    EXPECT_EQ(r.r0, 0u); // time-out waiting for TC
    EXPECT_TRUE(b.com1().bytes.empty());
    EXPECT_EQ(b.reg("USART1_ISR") & 0xC0, 0u);
}

TEST(SimSerial, ReceivedBytesArriveAtLineRate) {
    auto b = boot();
    ASSERT_EQ(b->call("rx_enable").halt, Halt::returned);
    uint64_t t0 = b->virtual_us();
    b->rx_at(t0 + 100, {0x00, 0x0D, 0xFF});
    EXPECT_EQ(b->run_for(0.1 + 0.087 * 2 + 0.02), Halt::time_limit);
    EXPECT_EQ(b->read32_symbol("rx_count"), 2u); // the third is still on the wire
    EXPECT_EQ(b->run(), Halt::idle);
    EXPECT_EQ(b->read32_symbol("rx_count"), 3u);
    EXPECT_EQ(b->read_symbol("rx_buf", 3), (std::vector<uint8_t>{0x00, 0x0D, 0xFF}));
    EXPECT_EQ(b->irq_entries(37), 3u);
}

TEST(SimSerial, OverrunKeepsTheReceiveInterruptAsserted) {
    auto b = boot();
    ASSERT_EQ(b->call("rx_enable").halt, Halt::returned);
    b->rx_now('1');
    b->rx_now('2'); // RXNE still set: overrun, '2' is lost
    EXPECT_EQ(b->reg("USART1_ISR") & 0x28, 0x28u);
    // The handler reads RDR only when RXNE is set and never clears ORE: an interrupt storm.
    EXPECT_EQ(b->run_for(1), Halt::time_limit);
    EXPECT_EQ(b->read32_symbol("rx_count"), 1u);
    EXPECT_EQ(b->read_symbol("rx_buf", 1)[0], '1');
    EXPECT_GT(b->irq_entries(37), 100u);
}
