// The interpreter's port in the console image: the clock from the 1 ms tick, the break from the
// Ctrl-C mark of the console's receive interrupt (console_rx.h).
#include "console_rx.h"
#include "mirel_port.h"
#include "stm32_kx_system.h"

extern "C" {

uint32_t mirel_port_millis(void) {
    return HAL_GetTick();
}

int mirel_port_break(void) {
    return console_break_seen() ? 1 : 0;
}
}
