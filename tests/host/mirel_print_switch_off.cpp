// Compiled by the test mirel_print_switch_refused only: the interpreter with PRINT's COM1 output
// switched off must not build, since it would silently print nothing.
#include "stm32_kx_mirel.h"
#undef USE_UART_AT_PRINT
#define USE_UART_AT_PRINT 0
#include "../../mirel/mirel.cpp"
