// A stand-in board on a pseudo-terminal for the tests of `mirel --port`: the console's own code
// (built for the PC) serves the upload protocol at the pty's far end. The line runs at the
// PC's speed, and a run shares the thread: its bytes go out, and a Ctrl-C comes in, whenever
// the console reads the tick (after every line of a streamed run).
//
//   pty_board [--mute-after N]   prints the device path on a line, then serves until killed;
//                                with --mute-after it stops answering after sending N bytes
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "console.h"
#include "console_rx.h"
#include "console_store.h"
#include "host_uart.h"
#include "stm32_kx_uart.h"

namespace {

int master = -1;
std::size_t sent = 0; // bytes of host_uart::captured() already written
long mute_after = -1; // stop sending after this many bytes (-1: never)
bool in_pump = false;

// Moves the console's new output to the pty and the pty's bytes into the receive ring, at most
// as many as the ring can take before the console reads them.
void pump(int wait_ms) {
    if (in_pump) return;
    in_pump = true;
    const std::string& out = host_uart::captured();
    while (sent < out.size() && console_tx_held == 0) { // the reader's XOFF holds the rest
        std::size_t n = out.size() - sent;
        if (mute_after >= 0) {
            if (static_cast<long>(sent) >= mute_after) {
                sent = out.size(); // dropped: the board has gone quiet
                break;
            }
            n = std::min<std::size_t>(n, static_cast<std::size_t>(mute_after) - sent);
        }
        const ssize_t w = write(master, out.data() + sent, n);
        if (w <= 0) break;
        sent += static_cast<std::size_t>(w);
    }
    const uint32_t room = CONSOLE_RX_SIZE - (console_rx_wr - console_rx_rd);
    pollfd pfd{master, POLLIN, 0};
    if (room > 0 && poll(&pfd, 1, wait_ms) > 0 && (pfd.revents & POLLIN) != 0) {
        uint8_t buf[256];
        const ssize_t got = read(master, buf, room < sizeof buf ? room : sizeof buf);
        for (ssize_t i = 0; i < got; ++i)
            (void)console_rx_put(buf[i]); // as the board's interrupt; the PC's line needs no XOFF
    }
    in_pump = false;
}

} // namespace

extern "C" uint32_t HAL_GetTick(void) {
    pump(0);
    using namespace std::chrono;
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--mute-after") == 0 && i + 1 < argc)
            mute_after = std::atol(argv[++i]);
    }
    int slave = -1;
    char name[256];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        std::perror("pty_board: openpty");
        return 1;
    }
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    // The slave stays open here too, so the master never sees the line hang up between tools.
    std::printf("%s\n", name);
    std::fflush(stdout);
    host_uart::reset();
    console_init();
    console_store_init();
    console_banner();
    for (;;) {
        pump(2);
        console_poll();
    }
}
