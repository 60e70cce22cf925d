// Fuzz target of the interpreter: any bytes are a program text, run in each language the PC's
// core speaks: the default one (the first 1023 bytes) and the console image's (up to 16384
// bytes, with the board statements on the PC's port). The text sits in a heap block of exactly
// its size plus the NUL, so a read one past the end is an ASan report, not luck. After every
// line the limits of the language in force are checked; a broken one aborts the input.
// Each language's run is made twice: as mirel_run runs it (decoded lines where it has them),
// then with the lexer's kept tokens off, which leaves every line to the statement code; the two
// must agree after every line on COM1, the error code, the lexer, the stack depths, the pins
// and the virtual clock.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host_port.h"
#include "host_uart.h"
#include "mirel.h"
#include "mirel_io.h"
#include "mirel_load.h"
#include "mirel_port_io.h"
#include "stm32_kx_uart.h"
#include "tokenizer.h"

namespace {

// Lines per run: enough for every loop the texts can express to show a fault, few enough that
// a program that never ends costs milliseconds.
constexpr int LINE_CAP = 10000;
// Virtual milliseconds a run may wait in PAUSE. Virtual time costs one idle step per
// millisecond, so a PAUSE of a day would take seconds: the port requests a break when the
// clock reaches this (the PAUSE then ends), and the run stops after that line.
constexpr uint32_t TIME_CAP = 20000;

struct language {
    const char* name;
    int console;
    size_t text_max;
    int gosub_max;
    int for_max;
};
constexpr language DEFAULT_LANGUAGE{"default", 0, MAX_PROGRAM_LEN, MAX_GOSUB_STACK_DEPTH,
                                    MAX_FOR_STACK_DEPTH};
constexpr language CONSOLE_LANGUAGE{"console", 1, MIREL_CONSOLE_PROGRAM_MAX,
                                    MIREL_CONSOLE_GOSUB_DEPTH, MIREL_CONSOLE_FOR_DEPTH};

[[noreturn]] void broken(const language& lang, const char* what, int line) {
    std::fprintf(stderr, "mirel_fuzz: %s language: invariant broken after %d lines: %s\n",
                 lang.name, line, what);
    std::abort();
}

void check_invariants(const language& lang, const char* buf, size_t size, int line) {
    if (mirel_console_profile() != lang.console) broken(lang, "another language in force", line);
    const int gosub = mirel_gosub_depth();
    if (gosub < 0 || gosub > lang.gosub_max) broken(lang, "GOSUB depth outside its limit", line);
    const int fors = mirel_for_depth();
    if (fors < 0 || fors > lang.for_max) broken(lang, "FOR depth outside its limit", line);
    // The time cap's break ends a PAUSE the moment the clock reaches the cap.
    if (host_port::virtual_millis() > TIME_CAP) broken(lang, "virtual clock past the cap", line);
    if (lang.console != 0) {
        // The console language's own interpreter: its compiled tables stay sound while it runs.
        if (const char* fault = mirel_index_fault()) broken(lang, fault, line);
        return;
    }
    for (int i = 0; i < 3 + MAX_VARNUM; ++i) {
        const char* text = mirel_text_buffer(i);
        if (text == nullptr || std::memchr(text, 0, MAX_STRINGLEN) == nullptr)
            broken(lang, "text buffer without its NUL within 85 bytes", line);
    }
    const char* end = buf + size; // the NUL
    const char* p = tokenizer_ptr();
    if (p < buf || p > end) broken(lang, "lexer position outside the text", line);
    // ERROR and ENDOFINPUT leave the end of the previous token alone; when they are the very
    // first token of a text, that is still the previous text's value.
    const int tok = tokenizer_token();
    if (tok != TOKENIZER_ERROR && tok != TOKENIZER_ENDOFINPUT) {
        const char* n = tokenizer_nextptr();
        if (n < buf || n > end) broken(lang, "end of the current token outside the text", line);
    }
}

struct snapshot {
    long ptr, nextptr;
    int token, failed, finished, gosub, fors;
    size_t com1, pins;
    uint32_t ms;
    bool operator==(const snapshot&) const = default;
};

struct run_result {
    std::vector<snapshot> seen;
    std::string com1, pins;
};

struct text_block {
    const language* lang;
    const char* buf;
    size_t size;
    int lines;
    run_result* result;
};

// What the port writes pins to during a run (standard error stays the fuzzer's).
std::string g_pins;

snapshot take(const char* buf) {
    return {tokenizer_ptr() - buf, tokenizer_nextptr() - buf,
            tokenizer_token(),     mirel_failed(),
            mirel_finished(),      mirel_gosub_depth(),
            mirel_for_depth(),     host_uart::captured().size(),
            g_pins.size(),         host_port::virtual_millis()};
}

int after_line(void* context) {
    auto* t = static_cast<text_block*>(context);
    check_invariants(*t->lang, t->buf, t->size, ++t->lines);
    t->result->seen.push_back(take(t->buf));
    return host_port::virtual_millis() >= TIME_CAP ? 1 : 0;
}

// Once per process: standard input at its end, so INPUT fails at once rather than wait for a
// terminal (the port sees the end on its first read, here), waits in virtual time, pins into
// g_pins.
void prepare_process() {
    static bool done = false;
    if (done) return;
    done = true;
    const int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd < 0 || dup2(null_fd, 0) < 0) {
        std::perror("mirel_fuzz: standard input from /dev/null");
        std::abort();
    }
    close(null_fd);
    (void)mirel_port_key(); // reads the end: the port remembers that no input will come
    host_port::set_fast(true);
    host_port::set_virtual_limit(TIME_CAP);
    host_port::capture_pins(&g_pins);
}

// Everything a run leaves behind that the next could see: COM1, the lexer's mode, the pins,
// the clock, TIMER's base, the break the time cap requested, the language.
void reset_run(const language& lang) {
    host_uart::reset();
    KX_Uart_Init();
    tokenizer_set_parser_mode(0); // as after power-up: every input starts from the same lexer
    mirel_io_board_reset();
    host_port::request_break(false);
    host_port::set_virtual_millis(0);
    mirel_io_timer_set(0);
    g_pins.clear();
    mirel_select_console_profile(lang.console);
}

// A refused load and a run error are explained as the hosts explain them: the text must fit.
void check_explanations(const language& lang, const char* text, size_t size, bool refused) {
    char out[MIREL_EXPLAIN_MAX];
    if (refused) {
        mirel_refusal why{};
        mirel_explain(&why);
        mirel_refusal_text(&why, out, sizeof out);
    } else if (mirel_failed() != 0) {
        mirel_error_explain(text, size, "\r\n", out, sizeof out);
    } else {
        return;
    }
    if (std::memchr(out, 0, sizeof out) == nullptr) broken(lang, "explanation without its NUL", 0);
}

// One run of the loaded text; false when the load refused it.
bool run_once(const language& lang, char* buf, size_t size, const char* text, bool decoded,
              run_result& result) {
    reset_run(lang);
    // A text with a NUL inside is refused, as every host refuses it.
    const int loaded = mirel_load(buf, size + 1, text, size);
    if (loaded == MIREL_LOAD_NUL) return false;
    check_invariants(lang, buf, size, 0);
    if (loaded != MIREL_LOAD_OK) {
        if (decoded) check_explanations(lang, text, size, true);
        return false;
    }
    if (const char* fault = mirel_index_fault()) broken(lang, fault, 0);
    if (!decoded) tokenizer_set_parser_mode(1); // kept tokens off: no decoded line runs
    text_block block{&lang, buf, size, 0, &result};
    mirel_run_lines(LINE_CAP, after_line, &block);
    result.com1 = host_uart::captured();
    result.pins = g_pins;
    if (decoded) check_explanations(lang, text, size, false);
    return true;
}

void run_language(const language& lang, const uint8_t* data, size_t size) {
    if (size > lang.text_max) size = lang.text_max;
    std::unique_ptr<char[]> buf(new char[size + 1]);
    const char empty = 0; // data may be null for an empty input
    const char* text = size > 0 ? reinterpret_cast<const char*>(data) : &empty;

    run_result fast, plain;
    if (!run_once(lang, buf.get(), size, text, true, fast)) return;
    run_once(lang, buf.get(), size, text, false, plain);
    for (size_t i = 0; i < fast.seen.size() && i < plain.seen.size(); ++i)
        if (!(fast.seen[i] == plain.seen[i]))
            broken(lang, "a decoded line and the statement code disagree", static_cast<int>(i + 1));
    if (fast.seen.size() != plain.seen.size() || fast.com1 != plain.com1 || fast.pins != plain.pins)
        broken(lang, "a decoded line and the statement code disagree",
               static_cast<int>(fast.seen.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    prepare_process();
    run_language(DEFAULT_LANGUAGE, data, size);
    run_language(CONSOLE_LANGUAGE, data, size);
    mirel_select_console_profile(0);
    return 0;
}
