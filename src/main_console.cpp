// Entry of the console image: the same bring-up as larkfirm, then the console instead of a
// stored program.
#include "console.h"
#include "stm32_kx_system.h"

int main(void) {
    KX_System_Init();
    console_main();
}
