// The interpreter's port on the board: text through the serial driver (inline in mirel_port.h),
// the clock from the 1 ms tick. The stored-program image has no way to stop a run; the console
// image brings its own port (console/console_port_board.cpp) with the break from its receive
// interrupt.
#include "mirel_port.h"

#include "stm32_kx_system.h"

extern "C" {

uint32_t mirel_port_millis(void) {
    return HAL_GetTick();
}

int mirel_port_break(void) {
    return 0;
}
}
