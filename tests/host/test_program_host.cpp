// The program host on the stored demonstration program, and the PC serial-driver stand-in.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "host_uart.h"
#include "mirel.h"
#include "stm32_kx_mirel.h"
#include "stm32_kx_uart.h"

namespace {

const std::string demo_output =
    "subroutine\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10\r\nend\r\n";

// The demo as it stands in basic_ram once its keywords are in token-byte form: marker 0x01,
// row + 0x80, then the keyword's remaining letters. "end" inside the literal keeps its letters.
const std::string demo_image = std::string("10 \x01\x82sub 100\n"
                                           "20 \x01\x88r i = 1 \x01\x8B 10\n"
                                           "30 \x01\x81int i\n"
                                           "40 \x01\x85xt i\n"
                                           "50 \x01\x81int \"end\"\n"
                                           "60 \x01\x89"
                                           "d\n"
                                           "100 \x01\x81int \"subroutine\"\n"
                                           "110 \x01\x80turn\n");

TEST(ProgramHost, DemoRunsToItsEnd) {
    host_uart::reset();
    ASSERT_EQ(KX_Mirel_Init(), SUCCESS);
    EXPECT_EQ(host_uart::init_calls(), 1);
    EXPECT_EQ(host_uart::captured(), ""); // loading prints nothing

    ASSERT_EQ(demo_image.size(), 109u);
    EXPECT_EQ(std::string(basic_ram, demo_image.size()), demo_image);
    for (uint32_t i = 109; i < BASIC_RAM_SIZE; ++i)
        ASSERT_EQ(basic_ram[i], 0) << "basic_ram[" << i << "]";

    EXPECT_EQ(KX_Mirel_Run(), SUCCESS);
    EXPECT_EQ(host_uart::captured(), demo_output);
    EXPECT_EQ(mirel_get_int_var('i' - 'a'), 10);
}

TEST(ProgramHost, RunAfterTheEndStillStepsOnce) {
    host_uart::reset();
    ASSERT_EQ(KX_Mirel_Init(), SUCCESS);
    ASSERT_EQ(KX_Mirel_Run(), SUCCESS);
    // The interpreter has finished; one more step meets END's line end and records an error.
    EXPECT_EQ(KX_Mirel_Run(), ERROR);
    EXPECT_EQ(mirel_failed(), MIREL_UNEXPECTED_TOKEN);
    EXPECT_EQ(host_uart::captured(), demo_output);
}

TEST(ProgramHost, LoadingStartsFromAFreshCopy) {
    host_uart::reset();
    ASSERT_EQ(KX_Mirel_Init(), SUCCESS);
    basic_ram[200] = 'x'; // leftovers of an earlier run are cleared
    ASSERT_EQ(KX_Mirel_Init(), SUCCESS);
    EXPECT_EQ(basic_ram[200], 0);
    EXPECT_EQ(std::string(basic_ram, demo_image.size()), demo_image);
    EXPECT_EQ(KX_Mirel_Run(), SUCCESS);
    EXPECT_EQ(host_uart::captured(), demo_output);
}

struct LineEndCase {
    int end_cmd;
    const char* bytes;
};

TEST(HostUart, LineEnds) {
    const LineEndCase cases[] = {
        {NONE, "abc"}, {LFCR, "abc\n\r"}, {CRLF, "abc\r\n"}, {LF, "abc\n"},
        {CR, "abc\r"}, {5, "abc"},        {255, "abc"},
    };
    for (const LineEndCase& c : cases) {
        host_uart::reset();
        KX_Uart_Init();
        KX_Uart_SendString(COM1, "abc", static_cast<UART_LASTBYTE_t>(c.end_cmd));
        EXPECT_EQ(host_uart::captured(), c.bytes) << c.end_cmd;
    }
    host_uart::reset();
    KX_Uart_Init();
    KX_Uart_SendString(COM1, "", CRLF);
    KX_Uart_SendString(COM1, "", NONE);
    EXPECT_EQ(host_uart::captured(), "\r\n");
}

TEST(HostUart, SendsOnlyOnAnOpenedCom1) {
    host_uart::reset();
    KX_Uart_SendString(COM1, "early", CRLF);
    KX_Uart_SendByte(COM1, 'e');
    EXPECT_EQ(host_uart::captured(), "");
    EXPECT_EQ(host_uart::init_calls(), 0);

    KX_Uart_Init();
    EXPECT_EQ(rx_rd_ptr1, 0u);
    EXPECT_EQ(rx_wr_ptr1, 0u);
    KX_Uart_SendString(COM6, "six", CRLF);
    KX_Uart_SendString(COM7, "seven", CRLF);
    KX_Uart_SendByte(COM6, '6');
    KX_Uart_SendByte(COM7, '7');
    KX_Uart_SendString(static_cast<UART_NAME_t>(3), "three", CRLF);
    EXPECT_EQ(host_uart::captured(), "");

    KX_Uart_SendByte(COM1, 0x00);
    KX_Uart_SendByte(COM1, 0xFF);
    EXPECT_EQ(host_uart::captured(), std::string("\x00\xFF", 2));
}

// Texts longer than one 16-bit transfer still go out whole, as the board driver sends them.
TEST(HostUart, LongTextGoesOutWhole) {
    host_uart::reset();
    KX_Uart_Init();
    std::string text(65536, 'x');
    text += "yz";
    KX_Uart_SendString(COM1, text.c_str(), CRLF);
    EXPECT_EQ(host_uart::captured(), text + "\r\n");

    host_uart::reset();
    KX_Uart_Init();
    KX_Uart_SendString(COM1, nullptr, CRLF);
    EXPECT_EQ(host_uart::captured(), "\r\n");
}

// Streamed bytes go to stdout only, so a runner that prints without end holds nothing in memory.
TEST(HostUart, StreamsToStdoutWhenAsked) {
    host_uart::reset();
    KX_Uart_Init();
    testing::internal::CaptureStdout();
    host_uart::set_stdout(true);
    KX_Uart_SendString(COM1, "hi", CRLF);
    host_uart::set_stdout(false);
    KX_Uart_SendString(COM1, "quiet", NONE);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "hi\r\n");
    EXPECT_EQ(host_uart::captured(), "quiet");
}

} // namespace
