// mirel: runs a BASIC program on the PC the way the board runs its stored one.
// Standard output carries exactly the bytes COM1 would carry; every message goes to stderr.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include "host_uart.h"
#include "mirel.h"
#include "stm32_kx_mirel.h"
#include "stm32_kx_uart.h"
#include "tokenizer.h"

#ifndef LARKFIRM_VERSION
#define LARKFIRM_VERSION "unknown"
#endif

namespace {

// sysexits-style codes for what is not an interpreter error.
constexpr int EXIT_USAGE = 64;
constexpr int EXIT_NOT_LOADABLE = 65;
constexpr int EXIT_UNREADABLE = 66;
constexpr int EXIT_LINE_LIMIT = 124;

constexpr std::size_t MAX_PROGRAM = BASIC_RAM_SIZE - 1; // the NUL takes the last byte

// The board's program buffer, and a pristine copy of the program for explaining a failed
// pre-parse (the buffer itself is rewritten in place).
char basic_buffer[BASIC_RAM_SIZE];
char original[BASIC_RAM_SIZE];
std::size_t program_len = 0;

const char* error_meaning(int code) {
    switch (code) {
    case MIREL_PREPARSE_ERR:
        return "pre-parse error";
    case MIREL_UNEXPECTED_TOKEN:
        return "unexpected token";
    case MIREL_INVALID_KEYWORD:
        return "invalid keyword";
    case MIREL_INVALID_DATA:
        return "invalid data";
    case MIREL_OVERFLOW:
        return "overflow";
    case MIREL_OUT_OF_MEMORY:
        return "out of memory";
    default:
        return "unknown error";
    }
}

// ---- loading ------------------------------------------------------------------------------

// Reads the program into `original` as the board would hold it. Returns 0 or an exit code.
int load_program(const std::string& path) {
    const bool from_stdin = path == "-";
    const char* name = from_stdin ? "standard input" : path.c_str();
    int fd = STDIN_FILENO;
    if (!from_stdin) {
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            std::fprintf(stderr, "mirel: cannot read %s: %s\n", name, std::strerror(errno));
            return EXIT_UNREADABLE;
        }
    }
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "mirel: cannot read %s: %s\n", name, std::strerror(EISDIR));
        if (!from_stdin) close(fd);
        return EXIT_UNREADABLE;
    }

    // One byte more than fits tells a too-large program; nothing past that is read.
    char chunk[BASIC_RAM_SIZE];
    std::size_t got = 0;
    while (got < sizeof chunk) {
        const ssize_t n = read(fd, chunk + got, sizeof chunk - got);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "mirel: cannot read %s: %s\n", name, std::strerror(errno));
            if (!from_stdin) close(fd);
            return EXIT_UNREADABLE;
        }
        got += static_cast<std::size_t>(n);
    }
    if (!from_stdin) close(fd);

    if (got > MAX_PROGRAM) {
        if (S_ISREG(st.st_mode) && !from_stdin) {
            std::fprintf(stderr,
                         "mirel: %s: program is %lld bytes; the board's buffer holds at most %zu "
                         "bytes and the NUL\n",
                         name, static_cast<long long>(st.st_size), MAX_PROGRAM);
        } else {
            std::fprintf(stderr,
                         "mirel: %s: program is %zu bytes or more; the board's buffer holds at "
                         "most %zu bytes and the NUL\n",
                         name, sizeof chunk, MAX_PROGRAM);
        }
        return EXIT_NOT_LOADABLE;
    }
    if (const void* nul = std::memchr(chunk, '\0', got)) {
        std::fprintf(stderr,
                     "mirel: %s: NUL byte at offset %td; the board would take it as the end of "
                     "the program\n",
                     name, static_cast<const char*>(nul) - chunk);
        return EXIT_NOT_LOADABLE;
    }
    std::memcpy(original, chunk, got);
    original[got] = '\0';
    program_len = got;
    return 0;
}

// ---- explaining a failed pre-parse -------------------------------------------------------------

// Offset of p in the buffer at base, or past its end when p points elsewhere.
std::size_t offset_in(const char* base, const char* p) {
    const auto b = reinterpret_cast<std::uintptr_t>(base);
    const auto q = reinterpret_cast<std::uintptr_t>(p);
    return q >= b && q - b < BASIC_RAM_SIZE ? q - b : BASIC_RAM_SIZE;
}

// "text line 4 (BASIC line 40)" for the byte at offset pos of text.
std::string where(const char* text, std::size_t len, std::size_t pos) {
    if (pos > len) return "at an unknown place";
    std::size_t start = pos;
    while (start > 0 && text[start - 1] != '\n')
        --start;
    std::size_t text_line = 1;
    for (std::size_t i = 0; i < start; ++i)
        if (text[i] == '\n') ++text_line;
    std::size_t i = start;
    while (i < pos && text[i] == ' ')
        ++i;
    std::string digits;
    while (i < len && digits.size() < 5 && text[i] >= '0' && text[i] <= '9')
        digits += text[i++];
    std::string out = "in text line " + std::to_string(text_line);
    if (!digits.empty()) out += " (BASIC line " + std::to_string(std::stoi(digits)) + ")";
    return out;
}

std::string describe_byte(const char* text, std::size_t pos) {
    const auto b = static_cast<unsigned char>(text[pos]);
    char buf[96];
    if (b >= '0' && b <= '9') {
        return "a number with too many digits (decimal: at most 5; hexadecimal: at most 4 after "
               "0x)";
    }
    if (b == '\t') return "a tab (only blanks may stand between tokens)";
    if (b == '\r') return "a carriage return (lines must end with LF alone, not CR LF)";
    if (b == ' ' && pos == 0) return "a blank at the very start of the text";
    if (b >= 'A' && b <= 'Z') {
        std::snprintf(buf, sizeof buf,
                      "upper-case '%c' that begins no keyword (variables are lower case)", b);
        return buf;
    }
    if (b > ' ' && b < 0x7F) {
        std::snprintf(buf, sizeof buf, "'%c', which starts no token", b);
        return buf;
    }
    std::snprintf(buf, sizeof buf, "byte 0x%02X, which starts no token", b);
    return buf;
}

// Why the third pass failed: an unreadable byte, or jump lines that are missing or duplicated.
std::string explain_line_index(char* text, std::size_t len) {
    if (tokenizer_token() == TOKENIZER_ERROR) {
        const std::size_t pos = offset_in(text, tokenizer_ptr());
        if (pos < len) {
            return describe_byte(text, pos) + " in a line that does not begin with a line " +
                   "number, " + where(text, len, pos);
        }
    }
    // Count how often each indexed line occurs, reading line starts as the third pass does.
    int seen[MAX_LINENUM_BUFFER_DEPTH] = {};
    const int entries = linenum_stack_ptr;
    tokenizer_init(text);
    for (std::size_t guard = 0; guard < 4 * BASIC_RAM_SIZE; ++guard) {
        const int t = tokenizer_token();
        if (t == TOKENIZER_ERROR || t == TOKENIZER_ENDOFINPUT || tokenizer_finished()) break;
        if (t == TOKENIZER_LINENUM) {
            const int n = tokenizer_num();
            for (int e = 0; e < entries; ++e) {
                if (linenum_stack[e].line_nr == n) {
                    ++seen[e];
                    break;
                }
            }
            tokenizer_skipline();
        }
        tokenizer_next();
    }
    std::string missing;
    std::string twice;
    for (int e = 0; e < entries; ++e) {
        const std::string n = std::to_string(linenum_stack[e].line_nr);
        if (seen[e] == 0) missing += (missing.empty() ? "" : ", ") + n;
        if (seen[e] > 1) twice += (twice.empty() ? "" : ", ") + n;
    }
    std::string out;
    if (!missing.empty()) out = "jump to a line that does not exist: " + missing;
    if (!twice.empty()) {
        if (!out.empty()) out += "; ";
        out += "line number a jump needs occurs more than once: " + twice;
    }
    return out.empty() ? "the line index does not match the program's lines" : out;
}

// "pass N failed: why", from a fresh pre-parse of the pristine copy.
std::string explain_preparse() {
    static char probe[BASIC_RAM_SIZE];
    std::memcpy(probe, original, sizeof probe);
    const int pass = tokenizer_pre_parse(probe);
    const std::size_t pos = offset_in(probe, tokenizer_ptr());
    switch (pass) {
    case 1:
    case 2: {
        std::string why = pos < program_len
                              ? describe_byte(probe, pos) + " " + where(probe, program_len, pos)
                              : "a token that cannot be read";
        return std::string(pass == 1 ? "first" : "second") + " pass failed: " + why;
    }
    case 3:
        return "third pass failed: " + explain_line_index(probe, program_len);
    default:
        return "pre-parse failed";
    }
}

// ---- running ------------------------------------------------------------------------------

struct options {
    std::string file;
    bool check = false;
    bool trace = false;
    std::uint64_t max_lines = 0; // 0: no limit
};

std::string line_text(int line) {
    return line >= 0 ? "in line " + std::to_string(line) : "before the first line number";
}

int run(const options& opt) {
    if (const int rc = load_program(opt.file)) return rc;

    // As the board's host: zeroed buffer, program and NUL copied in, serial port up, then init.
    std::memset(basic_buffer, 0, sizeof basic_buffer);
    std::memcpy(basic_buffer, original, program_len + 1);
    host_uart::set_stdout(true);
    KX_Uart_Init();
    mirel_init(basic_buffer, 0);

    const char* name = opt.file == "-" ? "standard input" : opt.file.c_str();
    if (mirel_failed() > 0) {
        std::fprintf(stderr, "mirel: %s: error %d (%s): %s\n", name, MIREL_PREPARSE_ERR,
                     error_meaning(MIREL_PREPARSE_ERR), explain_preparse().c_str());
        return MIREL_PREPARSE_ERR;
    }
    if (opt.check) {
        std::printf("%s: pre-parse passed; %d line(s) in the jump index\n", name,
                    linenum_stack_ptr);
        return 0;
    }

    if (opt.trace) {
        // One write per traced line would dominate the run; flushed at the end.
        static char trace_buf[1 << 16];
        std::setvbuf(stderr, trace_buf, _IOFBF, sizeof trace_buf);
    }
    std::uint64_t executed = 0;
    bool stopped = false;
    do {
        if (opt.max_lines != 0 && executed == opt.max_lines) {
            stopped = true;
            break;
        }
        mirel_run();
        ++executed;
        if (opt.trace && mirel_current_line() >= 0)
            std::fprintf(stderr, "[%d]\n", mirel_current_line());
    } while (mirel_finished() == 0);
    std::fflush(stdout);

    if (stopped) {
        std::fprintf(stderr, "mirel: %s: stopped after %llu executed lines (--max-lines), %s\n",
                     name, static_cast<unsigned long long>(executed),
                     line_text(mirel_current_line()).c_str());
        std::fflush(stderr);
        return EXIT_LINE_LIMIT;
    }
    const int code = mirel_failed();
    if (code > 0) {
        std::fprintf(stderr, "mirel: %s: error %d (%s) %s\n", name, code, error_meaning(code),
                     line_text(mirel_current_line()).c_str());
        std::fflush(stderr);
        return code;
    }
    std::fflush(stderr);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    options opt;
    CLI::App app{"Runs a line-numbered BASIC program as the larkfirm board runs its stored one.\n"
                 "Standard output carries exactly the bytes COM1 would carry (CR LF line ends).\n"
                 "Exit status: 0 ok, 1..6 interpreter error, 64 usage, 65 program not "
                 "loadable,\n66 file not readable, 124 --max-lines reached.",
                 "mirel"};
    app.add_option("FILE", opt.file, "program file, at most 1023 bytes; - reads standard input")
        ->required();
    auto* check = app.add_flag("--check", opt.check,
                               "pre-parse only: report success or which pass failed and why");
    auto* trace = app.add_flag("--trace", opt.trace, "write each executed line number to stderr");
    auto* max_lines =
        app.add_option("--max-lines", opt.max_lines, "stop after N executed lines (exit 124)")
            ->type_name("N")
            ->check(
                [](const std::string& v) {
                    // Digits only, not zero, and small enough for 64 bits (at most 19 digits).
                    const auto first = v.find_first_not_of('0');
                    const bool ok = !v.empty() &&
                                    v.find_first_not_of("0123456789") == std::string::npos &&
                                    first != std::string::npos && v.size() - first <= 19;
                    return ok ? std::string()
                              : std::string("N must be a whole number from 1 to "
                                            "9999999999999999999");
                },
                "N>=1");
    check->excludes(trace);
    check->excludes(max_lines);
    app.set_version_flag("--version", std::string("mirel (larkfirm) ") + LARKFIRM_VERSION);

    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e); // --help, --version: to stdout, status 0
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "mirel: %s (try mirel --help)\n", e.what());
        return EXIT_USAGE;
    }
    return run(opt);
}
