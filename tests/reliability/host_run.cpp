#include "host_run.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "host_uart.h"
#include "mirel.h"
#include "stm32_kx_mirel.h"
#include "stm32_kx_uart.h"
#include "tokenizer.h"

namespace reliability {

namespace {

Outcome run_in(char* buf, size_t size, long line_cap, void (*check)(const char*, size_t)) {
    host_uart::reset();
    KX_Uart_Init();
    Outcome o;
    mirel_init(buf, 0);
    o.init_error = mirel_failed();
    if (check) check(buf, size);
    if (o.init_error == 0) {
        do {
            if (o.lines == line_cap) {
                o.capped = true;
                break;
            }
            mirel_run();
            ++o.lines;
            if (check) check(buf, size);
        } while (mirel_finished() == 0);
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
    std::memset(basic_ram, 0, BASIC_RAM_SIZE);
    const size_t size = text.size() < BASIC_RAM_SIZE ? text.size() : BASIC_RAM_SIZE - 1;
    std::memcpy(basic_ram, text.data(), size);
    return run_in(basic_ram, size, line_cap, check);
}

Outcome run_exact(const std::string& text, long line_cap,
                  void (*check)(const char* buf, size_t size)) {
    tokenizer_set_parser_mode(0);
    const std::unique_ptr<char[]> buf(new char[text.size() + 1]);
    std::memcpy(buf.get(), text.data(), text.size());
    buf[text.size()] = 0;
    return run_in(buf.get(), text.size(), line_cap, check);
}

std::string printable(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c >= 0x20 && c < 0x7F)
            out += static_cast<char>(c);
        else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

std::string describe(const Outcome& o) {
    return "init " + std::to_string(o.init_error) + ", error " + std::to_string(o.error) + ", " +
           std::to_string(o.lines) + " lines" + (o.capped ? " (capped)" : "") + ", " +
           std::to_string(o.com1.size()) + " bytes: \"" + printable(o.com1.substr(0, 300)) +
           (o.com1.size() > 300 ? "...\"" : "\"");
}

} // namespace reliability
