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
#include "tokenizer.h"

namespace {

// Lines per input: enough for every loop the 1023-byte board buffer can express to show a
// fault, few enough that a program that never ends costs milliseconds.
constexpr int LINE_CAP = 10000;
// The board's buffer holds at most 1023 bytes of text; longer inputs are cut there.
constexpr size_t MAX_TEXT = 1023;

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

// After a successful pre-parse every indexed line lies in this text, or has no position yet.
void check_line_index(const char* buf, size_t size) {
    if (linenum_stack_ptr < 0 || linenum_stack_ptr > MAX_LINENUM_BUFFER_DEPTH)
        broken("line index count outside 0..100", 0);
    for (int i = 0; i < linenum_stack_ptr; ++i) {
        const char* p = linenum_stack[i].lineptr;
        if (p != nullptr && (p < buf || p >= buf + size))
            broken("line index entry outside the text", 0);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > MAX_TEXT) size = MAX_TEXT;
    std::unique_ptr<char[]> buf(new char[size + 1]);
    if (size > 0)
        std::memcpy(buf.get(), data, size); // data may be null for an empty input
    buf[size] = 0;

    host_uart::reset(); // keep the captured COM1 bytes from growing across inputs
    KX_Uart_Init();
    tokenizer_set_parser_mode(0); // as after power-up: every input starts from the same lexer
    mirel_init(buf.get(), 0);
    check_invariants(buf.get(), size, 0);
    if (mirel_failed() == 0) check_line_index(buf.get(), size);
    for (int line = 1; line <= LINE_CAP && mirel_finished() == 0; ++line) {
        mirel_run();
        check_invariants(buf.get(), size, line);
    }
    return 0;
}
