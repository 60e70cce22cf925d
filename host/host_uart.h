// What COM1 carried on the PC: the host stand-in of the serial driver records every byte.
#pragma once

#include <string>

namespace host_uart {
void reset(); // forget captured bytes and counters; COM1 sends nothing until KX_Uart_Init
const std::string& captured(); // bytes COM1 carried since reset() while not streaming to stdout
void set_stdout(bool on);      // write bytes to standard output instead of recording them (runner)
int init_calls();              // how often KX_Uart_Init ran since reset()
int write_error(); // errno of the first failed write to standard output, 0 while none failed
int flush();       // flushes standard output; then write_error()
} // namespace host_uart
