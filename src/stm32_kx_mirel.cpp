// Program host: loads the stored BASIC program into RAM and drives the interpreter to its end.
// The same source builds for the board and for the PC.
#include "stm32_kx_mirel.h"

#include "mirel.h"

namespace {

// Unsigned bytes: a program may carry bytes above 0x7F in its literals and comments.
const unsigned char basic_prg[] =
#include "basic_prg.inc"
    ;

static_assert(sizeof(basic_prg) <= BASIC_RAM_SIZE,
              "stored BASIC program (text plus NUL) does not fit basic_ram (BASIC_RAM_SIZE)");

uint32_t BASIC_ROM_SIZE = sizeof(basic_prg);

void p_init_Hardware() {
    KX_Uart_Init();
}

void p_clear_basic_ram() {
    for (uint32_t i = 0; i < BASIC_RAM_SIZE; ++i)
        basic_ram[i] = 0;
}

void p_copy_basic_prg() {
    for (uint32_t i = 0; i < BASIC_ROM_SIZE; ++i)
        basic_ram[i] = static_cast<char>(basic_prg[i]);
}

} // namespace

extern "C" {

char basic_ram[BASIC_RAM_SIZE];

ErrorStatus KX_Mirel_Init(void) {
    ErrorStatus ret = SUCCESS;
    p_init_Hardware();
    p_clear_basic_ram();
    p_copy_basic_prg();
    mirel_init(basic_ram, 0);
    if (mirel_failed() > 0) ret = ERROR;
    return ret;
}

ErrorStatus KX_Mirel_Run(void) {
    ErrorStatus ret = SUCCESS;
    do {
        mirel_run();
    } while (mirel_finished() == 0);
    if (mirel_failed() > 0) ret = ERROR;
    return ret;
}
}
