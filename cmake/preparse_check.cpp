// Build-time check of the stored program: loads it as the board's program host does, with the
// interpreter built for the PC, and says why a load is refused. Exit 0 loaded, 1 the pre-parse
// refused it, 65 the board cannot hold it (too long, a NUL inside), 66 unreadable, 64 usage:
// the statuses of `mirel`, whose reasons it prints in the same words.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "mirel_load.h"
#include "stm32_kx_mirel.h"
#include "stm32_kx_uart.h"

// The pre-parse sends nothing; these only satisfy the link.
extern "C" void KX_Uart_Init(void) {}
extern "C" void KX_Uart_SendByte(UART_NAME_t, uint8_t) {}
extern "C" void KX_Uart_SendString(UART_NAME_t, const char*, UART_LASTBYTE_t) {}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: preparse_check <file.bas>\n");
        return 64;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::printf("cannot read %s\n", argv[1]);
        return 66;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    static char buffer[BASIC_RAM_SIZE];
    const int loaded = mirel_load(buffer, sizeof buffer, text.data(), text.size());
    if (loaded == MIREL_LOAD_OK) return 0;
    static mirel_refusal why;
    mirel_explain(&why);
    char reason[512];
    std::printf("%s\n", mirel_refusal_text(&why, reason, sizeof reason));
    return loaded == MIREL_LOAD_PREPARSE ? 1 : 65;
}
