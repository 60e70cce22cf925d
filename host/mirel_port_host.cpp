// The interpreter's port on the PC: text through the serial driver's stand-in (host_uart.cpp),
// the clock from the steady clock, the break from host_port::request_break.
#include "mirel_port.h"

#include "host_port.h"

#include <atomic>
#include <chrono>

namespace {

const std::chrono::steady_clock::time_point g_start = std::chrono::steady_clock::now();
std::atomic<int> g_break{0};

} // namespace

namespace host_port {

void request_break(bool on) {
    g_break.store(on ? 1 : 0);
}

} // namespace host_port

extern "C" {

uint32_t mirel_port_millis(void) {
    if (host_port::fast()) return host_port::virtual_millis();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - g_start);
    return static_cast<uint32_t>(static_cast<uint64_t>(ms.count())); // wraps as on the board
}

int mirel_port_break(void) {
    return g_break.load();
}
}
