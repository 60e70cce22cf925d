// Fuzz target of the interpreter: any bytes are a program text. The text sits in a heap block
// of exactly its size plus the NUL, so a read one past the end is an ASan report, not luck.
// After every line the interpreter's own limits are checked; a broken one aborts the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "host_uart.h"
#include "mirel.h"
#include "stm32_kx_uart.h"
#include "mirel_load.h"
#include "tokenizer.h"

namespace {

// Lines per input: enough for every loop the 1023-byte board buffer can express to show a
// fault, few enough that a program that never ends costs milliseconds.
constexpr int LINE_CAP = 10000;

[[noreturn]] void broken(const char* what, int line) {
    std::fprintf(stderr, "mirel_fuzz: invariant broken after %d lines: %s\n", line, what);
    std::abort();
}

void check_invariants(const char* buf, size_t size, int line) {
    const int gosub = mirel_gosub_depth();
    if (gosub < 0 || gosub > MAX_GOSUB_STACK_DEPTH) broken("GOSUB depth outside 0..10", line);
    const int fors = mirel_for_depth();
    if (fors < 0 || fors > MAX_FOR_STACK_DEPTH) broken("FOR depth outside 0..4", line);
    for (int i = 0; i < 3 + MAX_VARNUM; ++i) {
        const char* text = mirel_text_buffer(i);
        if (text == nullptr || std::memchr(text, 0, MAX_STRINGLEN) == nullptr)
            broken("text buffer without its NUL within 85 bytes", line);
    }
    const char* end = buf + size; // the NUL
    const char* p = tokenizer_ptr();
    if (p < buf || p > end) broken("lexer position outside the text", line);
    // ERROR and ENDOFINPUT leave the end of the previous token alone; when they are the very
    // first token of a text, that is still the previous text's value.
    const int tok = tokenizer_token();
    if (tok != TOKENIZER_ERROR && tok != TOKENIZER_ENDOFINPUT) {
        const char* n = tokenizer_nextptr();
        if (n < buf || n > end) broken("end of the current token outside the text", line);
    }
}

struct text_block {
    const char* buf;
    size_t size;
    int lines;
};

int after_line(void* context) {
    auto* t = static_cast<text_block*>(context);
    check_invariants(t->buf, t->size, ++t->lines);
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > static_cast<size_t>(MAX_PROGRAM_LEN)) size = MAX_PROGRAM_LEN;
    std::unique_ptr<char[]> buf(new char[size + 1]);
    const char empty = 0; // data may be null for an empty input
    const char* text = size > 0 ? reinterpret_cast<const char*>(data) : &empty;

    host_uart::reset(); // keep the captured COM1 bytes from growing across inputs
    KX_Uart_Init();
    tokenizer_set_parser_mode(0); // as after power-up: every input starts from the same lexer
    // A text with a NUL inside is refused, as every host refuses it.
    const int loaded = mirel_load(buf.get(), size + 1, text, size);
    if (loaded == MIREL_LOAD_NUL) return 0;
    check_invariants(buf.get(), size, 0);
    if (loaded != MIREL_LOAD_OK) return 0;
    if (const char* fault = mirel_index_fault()) broken(fault, 0);
    text_block block{buf.get(), size, 0};
    mirel_run_lines(LINE_CAP, after_line, &block);
    return 0;
}
