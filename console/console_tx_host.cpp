// The PC's stand-in for what the board's COM1 driver knows of its sends: here every byte COM1
// carried is recorded (host_uart.h).
#include "console_rx.h"
#include "host_uart.h"

bool console_tx_line_start(void) {
    const std::string& sent = host_uart::captured();
    for (auto at = sent.rbegin(); at != sent.rend(); ++at) {
        if (*at == static_cast<char>(CONSOLE_XON) || *at == static_cast<char>(CONSOLE_XOFF))
            continue;
        return *at == '\n' || *at == '\r';
    }
    return true;
}
