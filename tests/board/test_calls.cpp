// Functions of the image called one by one on the idle board.
#include "board_helpers.h"

using namespace board_test;

namespace {

uint32_t call_r0(Board& board, const char* fn, const std::vector<uint32_t>& args = {}) {
    const auto r = board.call(fn, args);
    EXPECT_EQ(r.halt, Halt::returned) << fn << ": " << larkfirm::sim::halt_name(r.halt);
    return r.r0;
}

uint32_t guest_errno(Board& board) {
    return board.read32(call_r0(board, "__errno"));
}

// Every named register but SysTick's running count.
std::vector<std::pair<std::string, uint32_t>> register_snapshot(const Board& board) {
    std::vector<std::pair<std::string, uint32_t>> regs;
    for (const std::string& name : Board::report_register_names()) {
        if (name == "SYST_CVR" || name == "SYST_CSR") continue;
        regs.emplace_back(name, board.reg(name));
    }
    return regs;
}

} // namespace

TEST(BoardCalls, SbrkGrowsFromEndUpToTheLiveStackPointer) {
    auto board = boot_to_idle();
    ASSERT_TRUE(board);
    const uint32_t end = board->require_symbol("end").address;
    constexpr uint32_t FAIL = 0xFFFFFFFF;

    EXPECT_EQ(call_r0(*board, "_sbrk", {0}), end); // first call: the break starts at end
    EXPECT_EQ(call_r0(*board, "_sbrk", {16}), end);
    EXPECT_EQ(call_r0(*board, "_sbrk", {0}), end + 16); // 0 reports and changes nothing
    EXPECT_EQ(call_r0(*board, "_sbrk", {0}), end + 16);

    // The call runs on the idle loop's stack; the limit is that stack pointer, equality allowed.
    const uint32_t sp = board->cpu("sp");
    const uint32_t brk = end + 16;
    ASSERT_GT(sp, brk);
    EXPECT_EQ(call_r0(*board, "_sbrk", {sp - brk + 1}), FAIL); // one byte over
    EXPECT_EQ(guest_errno(*board), 12u);                       // ENOMEM
    EXPECT_EQ(call_r0(*board, "_sbrk", {0}), brk);             // break unchanged
    EXPECT_EQ(call_r0(*board, "_sbrk", {sp - brk}), brk);      // exactly up to sp
    EXPECT_EQ(call_r0(*board, "_sbrk", {0}), sp);
    EXPECT_EQ(call_r0(*board, "_sbrk", {1}), FAIL);
    EXPECT_EQ(call_r0(*board, "_sbrk", {0}), sp);
}

TEST(BoardCalls, SbrkRefusesAnyFirstRequestBeyondTheStack) {
    auto board = boot_to_idle();
    ASSERT_TRUE(board);
    const uint32_t end = board->require_symbol("end").address;
    EXPECT_EQ(call_r0(*board, "_sbrk", {0x7FFFFFFF}), 0xFFFFFFFFu);
    EXPECT_EQ(guest_errno(*board), 12u);
    EXPECT_EQ(call_r0(*board, "_sbrk", {0}), end);
}

TEST(BoardCalls, ClockEnableIsIdempotentAndIgnoresOtherPointers) {
    auto board = boot_to_idle();
    ASSERT_TRUE(board);
    // A port COM1 does not use, so bring-up left its clock off.
    const auto& w = test_support::com1::wiring();
    unsigned port = 2;
    while (char('A' + port) == w.tx_port || char('A' + port) == w.rx_port)
        ++port;
    const uint32_t base = GPIOA_BASE + 0x400 * port;
    const uint32_t before = board->reg("RCC_AHB1ENR");
    EXPECT_EQ(before & (1u << port), 0u);
    call_r0(*board, "KX_System_ClockEnable", {base});
    EXPECT_EQ(board->reg("RCC_AHB1ENR"), before | (1u << port));

    const auto first = register_snapshot(*board);
    call_r0(*board, "KX_System_ClockEnable", {base});
    EXPECT_EQ(register_snapshot(*board), first);

    // Not a port block: inside one, another peripheral, RAM, null.
    for (uint32_t p : {GPIOA_BASE + 4, 0x40023800u, 0x40022C00u, 0x20000000u, 0u}) {
        call_r0(*board, "KX_System_ClockEnable", {p});
        EXPECT_EQ(register_snapshot(*board), first) << std::hex << p;
    }
}

// The transmitter never empties, so each wait runs to its 100 ms time-out; started just before
// the tick counter wraps, the wait must still last its full length.
TEST(BoardCalls, TransmitTimeOutAcrossTheTickWrapLastsItsFullLength) {
    Options o;
    o.tx_stuck = true;
    auto board = boot_to_idle("", o);
    ASSERT_TRUE(board);
    for (uint32_t start : {0x00001000u, 0xFFFFFFC0u}) {
        SCOPED_TRACE(start);
        board->write32_symbol("chip_tick_count", start);
        const double t0 = board->virtual_ms();
        const auto r = board->call("KX_Uart_SendByte", {COM1, 'x'}, 2000);
        ASSERT_EQ(r.halt, Halt::returned);
        const double waited = board->virtual_ms() - t0;
        EXPECT_GE(waited, 100.0);
        EXPECT_LT(waited, 103.0);
    }
}

// A text of 64 KB or more does not fit the layer's 16-bit transfer count; it must still go out
// whole, and the count must not wrap into an endless search for the NUL.
TEST(BoardCalls, SendStringSendsTextsOf64KBAndMore) {
    auto board = boot_to_idle();
    ASSERT_TRUE(board);
    constexpr uint32_t TEXT = 0x20010000; // SRAM1, unused by the image
    constexpr size_t LENGTH = 65536 + 2;
    std::vector<uint8_t> text(LENGTH, 'a');
    text[65535] = 'b';
    text[65536] = 'c';
    text.push_back(0);
    board->write(TEXT, text);
    const size_t before = board->com1().bytes.size();
    const auto r = board->call("KX_Uart_SendString", {COM1, TEXT, 2 /* CRLF */}, 8000);
    ASSERT_EQ(r.halt, Halt::returned);
    const auto& out = board->com1().bytes;
    ASSERT_EQ(out.size() - before, LENGTH + 2);
    EXPECT_EQ(out[before + 65535], 'b');
    EXPECT_EQ(out[before + 65536], 'c');
    EXPECT_EQ(out[before + LENGTH], '\r');
    EXPECT_EQ(out[before + LENGTH + 1], '\n');
}

struct SendCase {
    uint32_t uart;
    const char* text;
    uint32_t end_cmd;
    const char* wire;
};

TEST(BoardCalls, SendStringPutsTheTextAndItsLineEndOnCom1Only) {
    auto board = boot_to_idle();
    ASSERT_TRUE(board);
    constexpr uint32_t TEXT = 0x20010000;
    const SendCase cases[] = {
        {0, "", 2, "\r\n"},       {0, "abc", 0, "abc"},    {0, "abc", 1, "abc\n\r"},
        {0, "abc", 2, "abc\r\n"}, {0, "abc", 3, "abc\n"},  {0, "abc", 4, "abc\r"},
        {0, "abc", 5, "abc"},     {0, "abc", 0xFF, "abc"}, {1, "abc", 2, ""}, // COM6: off
        {2, "abc", 2, ""},        {3, "abc", 2, ""}, // COM7: off; no such port
    };
    for (const SendCase& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " uart " + std::to_string(c.uart) + " end " +
                     std::to_string(c.end_cmd));
        std::vector<uint8_t> text = bytes_of(c.text);
        text.push_back(0);
        board->write(TEXT, text);
        const size_t before = board->com1().bytes.size();
        ASSERT_EQ(board->call("KX_Uart_SendString", {c.uart, TEXT, c.end_cmd}).halt,
                  Halt::returned);
        const std::vector<uint8_t> sent(board->com1().bytes.begin() + before,
                                        board->com1().bytes.end());
        EXPECT_EQ(printable(sent), printable(bytes_of(c.wire)));
    }
    // A null text sends only the line end.
    size_t before = board->com1().bytes.size();
    ASSERT_EQ(board->call("KX_Uart_SendString", {COM1, 0, 2}).halt, Halt::returned);
    EXPECT_EQ(printable(std::vector<uint8_t>(board->com1().bytes.begin() + before,
                                             board->com1().bytes.end())),
              "\\r\\n");

    before = board->com1().bytes.size();
    for (uint32_t uart : {1u, 2u, 3u}) {
        ASSERT_EQ(board->call("KX_Uart_SendByte", {uart, 'x'}).halt, Halt::returned);
    }
    EXPECT_EQ(board->com1().bytes.size(), before);
}

// A fault ends in its handler's endless loop: a read from unmapped memory is a bus fault, which
// escalates to HardFault since only MemManage is enabled on its own.
TEST(BoardCalls, BusFaultEndsInTheHardFaultLoop) {
    auto board = boot_to_idle();
    ASSERT_TRUE(board);
    const auto r = board->call("KX_Uart_SendString", {COM1, 0x30000000, 0});
    EXPECT_EQ(r.halt, Halt::hardfault);
    EXPECT_EQ(board->halt_symbol(), "HardFault_Handler");
}
