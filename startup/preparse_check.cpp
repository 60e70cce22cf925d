// Build-time check of the stored program: runs the interpreter's pre-parser on the PC over a copy
// of the program as the board would hold it, and says which pass refuses it.
#include <cstdio>
#include <cstring>

#include "stm32_kx_uart.h"
#include "tokenizer.h"

// The pre-parse sends nothing; these only satisfy the link.
extern "C" void KX_Uart_Init(void) {}
extern "C" void KX_Uart_SendByte(UART_NAME_t, uint8_t) {}
extern "C" void KX_Uart_SendString(UART_NAME_t, const char*, UART_LASTBYTE_t) {}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: preparse_check <file.bas>\n");
        return 2;
    }
    static char buffer[1024];
    std::FILE* f = std::fopen(argv[1], "rb");
    if (f == nullptr) {
        std::fprintf(stderr, "preparse_check: cannot open %s\n", argv[1]);
        return 2;
    }
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    buffer[n] = '\0';
    const int pass = tokenizer_pre_parse(buffer);
    if (pass != 0) std::printf("pass %d\n", pass);
    return pass == 0 ? 0 : 1;
}
