// Compiled by the test mirel_print_switch_refused only: the program host with PRINT's COM1
// output switched off must not build, since its program would silently print nothing.
#include "stm32_kx_mirel.h"
#undef USE_UART_AT_PRINT
#define USE_UART_AT_PRINT 0
#include "../../src/stm32_kx_mirel.cpp"
