// Program host: loads the stored BASIC program into RAM and drives the interpreter to its end.
// The same source builds for the board and for the PC.
#include "stm32_kx_mirel.h"

#include "mirel.h"
#include "mirel_load.h"

// The interpreter prints to COM1 and nowhere else; a host with that switched off would run its
// program silently.
#if !defined(USE_UART_AT_PRINT) || USE_UART_AT_PRINT != 1
#error "program host: PRINT writes only to COM1; USE_UART_AT_PRINT must be 1"
#endif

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

} // namespace

extern "C" {

char basic_ram[BASIC_RAM_SIZE];

ErrorStatus KX_Mirel_Init(void) {
    ErrorStatus ret = SUCCESS;
    p_init_Hardware();
    // basic_ram cleared, the program's BASIC_ROM_SIZE bytes (its NUL last) copied in from index
    // 0 upwards, then mirel_init(basic_ram, 0).
    const char* text = reinterpret_cast<const char*>(basic_prg);
    if (mirel_load(basic_ram, BASIC_RAM_SIZE, text, BASIC_ROM_SIZE - 1) != MIREL_LOAD_OK)
        ret = ERROR;
    if (mirel_failed() > 0) ret = ERROR;
    return ret;
}

ErrorStatus KX_Mirel_Run(void) {
    ErrorStatus ret = SUCCESS;
    (void)mirel_run_lines(0, nullptr, nullptr); // mirel_run, then mirel_finished, to the end
    if (mirel_failed() > 0) ret = ERROR;
    return ret;
}
}
