// Fuzz target of the interpreter: any bytes are a program text. The text sits in a heap block
// of exactly its size plus the NUL, so a read one past the end is an ASan report, not luck.
// After every line the interpreter's own limits are checked; a broken one aborts the input.
// Each input runs twice: as mirel_run runs it (decoded lines where it has them), then with the
// lexer's kept tokens off, which leaves every line to the statement code; the two runs must
// agree after every line on COM1, the error code, the lexer and the stack depths.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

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

struct snapshot {
    long ptr, nextptr;
    int token, failed, finished, gosub, fors;
    size_t com1;
    bool operator==(const snapshot&) const = default;
};

struct text_block {
    const char* buf;
    size_t size;
    int lines;
    std::vector<snapshot>* seen;
};

snapshot take(const char* buf) {
    return {tokenizer_ptr() - buf, tokenizer_nextptr() - buf,
            tokenizer_token(),     mirel_failed(),
            mirel_finished(),      mirel_gosub_depth(),
            mirel_for_depth(),     host_uart::captured().size()};
}

int after_line(void* context) {
    auto* t = static_cast<text_block*>(context);
    check_invariants(t->buf, t->size, ++t->lines);
    t->seen->push_back(take(t->buf));
    return 0;
}

// One run of the loaded text; false when the load refused it.
bool run_once(char* buf, size_t size, const char* text, bool decoded, std::vector<snapshot>& seen,
              std::string& com1) {
    host_uart::reset(); // keep the captured COM1 bytes from growing across inputs
    KX_Uart_Init();
    tokenizer_set_parser_mode(0); // as after power-up: every input starts from the same lexer
    // A text with a NUL inside is refused, as every host refuses it.
    const int loaded = mirel_load(buf, size + 1, text, size);
    if (loaded == MIREL_LOAD_NUL) return false;
    check_invariants(buf, size, 0);
    if (loaded != MIREL_LOAD_OK) return false;
    if (const char* fault = mirel_index_fault()) broken(fault, 0);
    if (!decoded) tokenizer_set_parser_mode(1); // kept tokens off: no decoded line runs
    text_block block{buf, size, 0, &seen};
    mirel_run_lines(LINE_CAP, after_line, &block);
    com1 = host_uart::captured();
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > static_cast<size_t>(MAX_PROGRAM_LEN)) size = MAX_PROGRAM_LEN;
    std::unique_ptr<char[]> buf(new char[size + 1]);
    const char empty = 0; // data may be null for an empty input
    const char* text = size > 0 ? reinterpret_cast<const char*>(data) : &empty;

    std::vector<snapshot> fast, plain;
    std::string fast_com1, plain_com1;
    if (!run_once(buf.get(), size, text, true, fast, fast_com1)) return 0;
    run_once(buf.get(), size, text, false, plain, plain_com1);
    for (size_t i = 0; i < fast.size() && i < plain.size(); ++i)
        if (!(fast[i] == plain[i]))
            broken("a decoded line and the statement code disagree", static_cast<int>(i + 1));
    if (fast.size() != plain.size() || fast_com1 != plain_com1)
        broken("a decoded line and the statement code disagree", static_cast<int>(fast.size()));
    return 0;
}
