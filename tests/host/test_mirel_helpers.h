// Small fixture of the interpreter tests: run a program text, collect what COM1 carried.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

#include "host_uart.h"
#include "mirel.h"
#include "stm32_kx_uart.h"

namespace mirel_test {

struct Result {
    std::string com1;
    int error;
    bool capped; // the line cap stopped the run: the program did not end by itself
};

// The interpreter keeps pointing into the text after the run, so it lives here, not on a stack.
inline char program_text[4096];

// Copy the text into a writable buffer and run it line by line until the interpreter finishes,
// but never more than line_cap lines.
inline Result run(std::string_view text, long line_cap = 200000) {
    EXPECT_LT(text.size(), sizeof program_text);
    std::memset(program_text, 0, sizeof program_text);
    std::memcpy(program_text, text.data(), std::min(text.size(), sizeof program_text - 1));
    host_uart::reset();
    KX_Uart_Init();
    mirel_init(program_text, 0);
    long lines = 0;
    while (!mirel_finished() && lines < line_cap) {
        mirel_run();
        ++lines;
    }
    return {host_uart::captured(), mirel_failed(), !mirel_finished()};
}

inline int var(char letter) {
    return mirel_get_int_var(letter - 'a');
}
inline std::string str_var(char letter) {
    return mirel_text_buffer(3 + (letter - 'a'));
}

} // namespace mirel_test
