#include "host_run.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "host_uart.h"
#include "mirel.h"
#include "mirel_load.h"
#include "stm32_kx_mirel.h"
#include "stm32_kx_uart.h"

namespace reliability {

namespace {

// The run helpers' line hook: the caller's check after every line.
struct line_check {
    // May be null; run_in then passes no hook, so after_line can call it untested.
    void (*check)(const char*, size_t);
    const char* buf;
    size_t size;
};

int after_line(void* context) {
    const auto* c = static_cast<const line_check*>(context);
    c->check(c->buf, c->size);
    return 0;
}

Outcome run_in(char* buf, size_t capacity, const char* text, size_t size, long line_cap,
               void (*check)(const char*, size_t)) {
    // captured() is taken whole at the end, so the record has to start afresh for each run.
    host_uart::reset();
    KX_Uart_Init();
    Outcome o;
    const int loaded = mirel_load(buf, capacity, text, size);
    // A refused load is stored as its negated code, which keeps it apart from the interpreter's
    // own error numbers.
    o.init_error =
        loaded == MIREL_LOAD_OK || loaded == MIREL_LOAD_PREPARSE ? mirel_failed() : -loaded;
    // Runs even when the load failed, so a check must cope with a buffer whose program was not
    // accepted.
    if (check) check(buf, size);
    if (o.init_error == 0) {
        line_check hook{check, buf, size};
        o.lines = static_cast<long>(mirel_run_lines(static_cast<std::uint64_t>(line_cap),
                                                    check ? after_line : nullptr, &hook));
        // A state still at running after mirel_run_lines means that the cap ended the run, not the
        // program or an error.
        o.capped = mirel_outcome().state == MIREL_RUNNING;
    }
    o.error = mirel_failed();
    o.com1 = host_uart::captured();
    return o;
}

} // namespace

Outcome run_on_host(const std::string& text, long line_cap, bool after_boot,
                    void (*check)(const char* buf, size_t size)) {
    // The board's boot-time pre-parse leaves the lexer in run mode.
    tokenizer_set_parser_mode(after_boot ? 1 : 0);
    // What the board's buffer holds of the text: up to the first NUL, at most MAX_PROGRAM_LEN.
    size_t size = text.find('\0');
    if (size == std::string::npos) size = text.size();
    if (size > static_cast<size_t>(MAX_PROGRAM_LEN)) size = MAX_PROGRAM_LEN;
    return run_in(basic_ram, BASIC_RAM_SIZE, text.data(), size, line_cap, check);
}

Outcome run_exact(const std::string& text, long line_cap,
                  void (*check)(const char* buf, size_t size)) {
    tokenizer_set_parser_mode(0);
    // Unlike the other two entry points this one does not look for a NUL, so bytes behind an
    // embedded one are handed to mirel_load as well.
    const std::unique_ptr<char[]> buf(new char[text.size() + 1]);
    return run_in(buf.get(), text.size() + 1, text.data(), text.size(), line_cap, check);
}

Outcome run_console_on_host(const std::string& text, long line_cap) {
    // Static, so calls share the buffer and must not overlap.
    static char buffer[MIREL_CONSOLE_PROGRAM_MAX + 1];
    mirel_select_console_profile(1);
    // Only a NUL shortens the text here; mirel_load gets the full length and the capacity, and its
    // answer ends up in init_error.
    size_t size = text.find('\0');
    if (size == std::string::npos) size = text.size();
    const Outcome o = run_in(buffer, sizeof buffer, text.data(), size, line_cap, nullptr);
    // The selection outlasts this call, so leaving it out would put later runs under the console
    // language.
    mirel_select_console_profile(0);
    return o;
}

// The byte count is that of the full output, while only the first 300 bytes are quoted.
std::string describe(const Outcome& o) {
    return "init " + std::to_string(o.init_error) + ", error " + std::to_string(o.error) + ", " +
           std::to_string(o.lines) + " lines" + (o.capped ? " (capped)" : "") + ", " +
           std::to_string(o.com1.size()) + " bytes: \"" + printable(o.com1.substr(0, 300)) +
           (o.com1.size() > 300 ? "...\"" : "\"");
}

} // namespace reliability
