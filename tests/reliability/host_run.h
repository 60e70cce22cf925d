// Running one program text on the PC exactly as the board holds it: in the 1024-byte
// basic_ram, zero behind the text, COM1 recorded by the host stand-in of the serial driver.
#pragma once

#include <string>

#include "text.h"

namespace reliability {

using test_support::printable;

struct Outcome {
    int init_error = 0;  // mirel_failed() after the load; -MIREL_LOAD_* when it was refused
    int error = 0;       // mirel_failed() at the end
    long lines = 0;      // mirel_run calls
    bool capped = false; // stopped by the line cap, not finished
    std::string com1;    // bytes COM1 carried
    bool operator==(const Outcome&) const = default;
};

// `after_boot`: the lexer starts as the board's does once the stored program has run (in run
// mode); otherwise as after power-up. `check` is called after mirel_init and after every line.
Outcome run_on_host(const std::string& text, long line_cap, bool after_boot,
                    void (*check)(const char* buf, size_t size) = nullptr);

// The same, but the text sits alone in a heap block of its size plus the NUL, so that the
// sanitizer build reports any read past its end (basic_ram would hide it behind zeros).
// The lexer starts as after power-up, as in the fuzz target.
Outcome run_exact(const std::string& text, long line_cap,
                  void (*check)(const char* buf, size_t size) = nullptr);

// The same in the console image's language and run buffer (MIREL_CONSOLE_PROGRAM_MAX bytes
// and the NUL); the language in force is the default again afterwards.
Outcome run_console_on_host(const std::string& text, long line_cap);

// "init 0, error 2, 12 lines, 40 bytes: ..." for failure messages.
std::string describe(const Outcome& o);

} // namespace reliability
