// The interpreter's port on the board: text through the serial driver (inline in mirel_port.h),
// the clock from the 1 ms tick, the break from the console's receive interrupt.
#include "mirel_port.h"

#include "stm32_kx_system.h"

extern "C" {

uint32_t mirel_port_millis(void) {
    return HAL_GetTick();
}

int mirel_port_break(void) {
#if defined(LARKFIRM_CONSOLE)
    return com1_break == 2 ? 1 : 0;
#else
    return 0; // the stored-program image has no way to stop a run
#endif
}
}
