/*
 * Runs the console on the PC with the test as its interrupt and clock: keys pass through the
 * receive ring, console_poll handles them, and the captured output is handed back in slices, each
 * starting where the last one ended.
 */
#include "console_fixture.h"

#include "console.h"
#include "console_rx.h"
#include "host_uart.h"
#include "stm32_kx_uart.h"

extern "C" {
uint32_t HAL_GetTick(void) {
    return console_test::now_ms;
}
}

namespace console_test {

uint32_t now_ms = 0;

void arrive(const std::string& bytes) {
    // As the console image's interrupt: the flow byte it returns goes out at once.
    for (char c : bytes)
        if (const uint8_t flow = console_rx_put(static_cast<uint8_t>(c)))
            KX_Uart_SendByte(COM1, flow);
}

void ConsoleTest::SetUp() {
    host_uart::reset();
    now_ms = 0;
    console_init();
    console_banner();
    mark_ = host_uart::captured().size();
}

std::string ConsoleTest::sent_since_mark() {
    const std::string& all = host_uart::captured();
    std::string out = all.substr(mark_);
    mark_ = all.size();
    return out;
}

std::string ConsoleTest::type(const std::string& keys) {
    // 250 keys go in as 99, 99 and 52, each batch polled before the next.
    for (std::size_t at = 0; at < keys.size(); at += 99) {
        arrive(keys.substr(at, 99));
        console_poll();
    }
    return sent_since_mark();
}

std::string ConsoleTest::wait(uint32_t ms) {
    // Time moves in whole steps: a wait of 25 advances the clock 30 ms.
    for (uint32_t i = 0; i < ms; i += 10) {
        now_ms += 10;
        console_poll();
    }
    return sent_since_mark();
}

} // namespace console_test
