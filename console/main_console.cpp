// Entry of the console image: the same bring-up as larkfirm, then the console instead of a
// stored program.
#include "console.h"
#include "console_guard.h"
#include "kx_flash.h"
#include "stm32_kx_system.h"

int main(void) {
    // Before any interrupt is on: the handlers that must go on while a SAVE erases flash run
    // from ITCM RAM through a vector table in RAM.
    chip_ram_code_init();
    KX_System_Init();
    console_guard_init(); // after the bring-up's MPU regions, before a run can go deep
    console_main();
}
