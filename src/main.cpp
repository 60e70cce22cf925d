// Firmware entry: bring-up, load and run the stored program, then idle for ever.
#include "kx_types.h"
#include "stm32_kx_mirel.h"
#include "stm32_kx_system.h"

int main(void) {
    KX_System_Init();
    const ErrorStatus check = KX_Mirel_Init();
    if (check == SUCCESS) {
        (void)KX_Mirel_Run();
    }
    // A plain branch to itself: no sleep, interrupts go on being served. The empty asm keeps the
    // compiler from treating the loop as one without side effects.
    for (;;) {
        asm volatile("");
    }
}
