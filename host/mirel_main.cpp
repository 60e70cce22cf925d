// mirel: runs a BASIC program on the PC the way the board runs its stored one.
// Standard output carries exactly the bytes COM1 would carry; every message goes to stderr.

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include "host_port.h"
#include "host_uart.h"
#include "port_client.h"
#include "same_file.h"
#include "mirel.h"
#include "stm32_kx_mirel.h"
#include "stm32_kx_uart.h"
#include "mirel_load.h"

#ifndef LARKFIRM_VERSION
#define LARKFIRM_VERSION "unknown"
#endif

namespace {

// sysexits-style codes for what is not an interpreter error.
constexpr int EXIT_USAGE = 64;
constexpr int EXIT_NOT_LOADABLE = 65;
constexpr int EXIT_UNREADABLE = 66;
constexpr int EXIT_LINE_LIMIT = 124;

constexpr int EXIT_OUTPUT_LOST = 74;

// Room for the larger of the two images' program buffers; the buffer a run uses is the one of
// the language in force (program_buffer_size).
constexpr std::size_t BUFFER_ROOM = MIREL_CONSOLE_PROGRAM_MAX + 1;
static_assert(BUFFER_ROOM >= BASIC_RAM_SIZE, "the console image holds the larger program");
char basic_buffer[BUFFER_ROOM];

// The board's program buffer, text and NUL, for the language in force.
std::size_t program_buffer_size() {
    return static_cast<std::size_t>(program_limit()) + 1;
}

// The most an upload's header can announce (five digits); the board's hello says what it takes.
constexpr std::size_t PORT_TEXT_MAX = 99999;

// Reads the program file into `text` (capacity bytes): at most capacity - 1 bytes are taken,
// and one byte more is read to tell a too-large program; nothing past that. Returns 0 or an
// exit code.
int read_program(const std::string& path, const char* name, char* text, std::size_t capacity,
                 std::size_t& got) {
    const auto limit = static_cast<long long>(capacity - 1);
    const bool from_stdin = path == "-";
    int fd = STDIN_FILENO;
    if (!from_stdin) {
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            std::fprintf(stderr, "mirel: cannot read %s: %s\n", name, std::strerror(errno));
            return EXIT_UNREADABLE;
        }
    }
    struct stat st {};
    const bool have_stat = fstat(fd, &st) == 0;
    if (have_stat && S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "mirel: cannot read %s: %s\n", name, std::strerror(EISDIR));
        if (!from_stdin) close(fd);
        return EXIT_UNREADABLE;
    }
    got = 0;
    while (got < capacity) {
        const ssize_t n = read(fd, text + got, capacity - got);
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
    if (got > capacity - 1) {
        // A regular file's size is known; a pipe's or a /proc file's only as far as it was read.
        if (have_stat && S_ISREG(st.st_mode) && !from_stdin &&
            st.st_size >= static_cast<off_t>(got)) {
            std::fprintf(stderr,
                         "mirel: %s: program is %lld bytes; the board's buffer holds at most %lld "
                         "bytes and the NUL\n",
                         name, static_cast<long long>(st.st_size), limit);
        } else {
            std::fprintf(stderr,
                         "mirel: %s: program is %zu bytes or more; the board's buffer holds at "
                         "most %lld bytes and the NUL\n",
                         name, got, limit);
        }
        return EXIT_NOT_LOADABLE;
    }
    return 0;
}

// ---- running ------------------------------------------------------------------------------

struct options {
    std::string file;
    bool check = false;
    bool trace = false;
    std::uint64_t max_lines = 0;   // 0: no limit
    std::string port;              // run on the board at this serial port instead
    bool put = false;              // with --port: store only
    bool save = false;             // with --put: save in the board's flash too
    bool autorun = false;          // with --save: run at the board's reset
    int timeout_s = 10;            // with --port: silence that counts as a board gone
    std::string get;               // with --port: fetch the board's program into this file
    bool saved = false;            // with --get: the saved program
    bool console_image = false;    // the console image's language and limits
    bool fast = false;             // console profile: PAUSE in virtual time
    std::vector<std::string> pins; // console profile: NAME=LEVEL inputs
};

// "in line 20", "after line 10" (an unnumbered text line after it), "before the first line number".
std::string line_text(int line, int after_line) {
    if (line < 0) return "before the first line number";
    return (after_line != 0 ? "after line " : "in line ") + std::to_string(line);
}

struct run_hooks {
    bool trace;
};

// SIGINT, SIGTERM or SIGHUP during a local run: the run stops after its line (a wait ends at
// once), what it printed is written out, and the status says which signal it was. A second
// one ends mirel as the signal would.
volatile std::sig_atomic_t stop_signal = 0;

extern "C" void on_local_stop_signal(int sig) {
    stop_signal = sig;
    host_port::request_break(true);
}

void catch_stop_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_local_stop_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART | SA_RESETHAND; // a write under way is finished, not lost
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &sa, nullptr);
}

const char* signal_words(int sig) {
    return sig == SIGINT ? "Ctrl-C" : sig == SIGTERM ? "SIGTERM" : "SIGHUP";
}

// After each line: the trace, and a stop once COM1's bytes can no longer be written or a
// signal came.
int after_line(void* context) {
    host_port::line_done();
    if (static_cast<const run_hooks*>(context)->trace && mirel_current_line() >= 0)
        std::fprintf(stderr, "[%d]\n", mirel_current_line());
    return host_uart::write_error() != 0 || stop_signal != 0 ? 1 : 0;
}

// Standard output flushed; 0, or the exit status after saying which bytes were lost.
int flush_output(const char* name) {
    const int error = host_uart::flush();
    if (error == 0) return 0;
    std::fprintf(stderr, "mirel: %s: cannot write to standard output: %s; COM1 bytes were lost\n",
                 name, std::strerror(error));
    std::fflush(stderr);
    return EXIT_OUTPUT_LOST;
}

// The board's own loader refuses the same texts; said here, without a word on the line.
int run_on_port(const options& opt, const char* name, const char* text, std::size_t length) {
    // Longer than the specified image's buffer: the board's hello says whether it takes it.
    const void* nul = std::memchr(text, 0, length);
    if (length > static_cast<std::size_t>(program_limit()) && nul != nullptr) {
        std::fprintf(stderr,
                     "mirel: %s: NUL byte at offset %zu; the board would take it as the end of "
                     "the program\n",
                     name, static_cast<std::size_t>(static_cast<const char*>(nul) - text));
        return EXIT_NOT_LOADABLE;
    }
    if (length <= static_cast<std::size_t>(program_limit()) &&
        mirel_load_check(basic_buffer, sizeof basic_buffer, text, length) != MIREL_LOAD_OK) {
        static mirel_refusal why;
        mirel_explain(&why);
        char reason[MIREL_REFUSAL_TEXT_MAX];
        mirel_refusal_text(&why, reason, sizeof reason);
        std::fprintf(stderr, "mirel: %s: %s\n", name, reason);
        return EXIT_NOT_LOADABLE;
    }
    port_client::request req;
    req.device = opt.port;
    req.name = name;
    req.text = text;
    req.length = length;
    req.put_only = opt.put;
    req.save = opt.save;
    req.autorun = opt.autorun;
    req.silence_s = opt.timeout_s;
    return port_client::run(req);
}

int run(const options& opt) {
    const char* name = opt.file == "-" ? "standard input" : opt.file.c_str();
    // A board at a port runs the console image, so its language needs no switch.
    mirel_select_console_profile(opt.console_image || !opt.port.empty() ? 1 : 0);
    static char text[PORT_TEXT_MAX + 1];
    // On a port, the board's hello says how much it takes: read what the protocol can carry.
    const std::size_t capacity = opt.port.empty() ? program_buffer_size() : sizeof text;
    std::size_t length = 0;
    if (const int rc = read_program(opt.file, name, text, capacity, length)) return rc;
    if (!opt.port.empty()) return run_on_port(opt, name, text, length);

    // As the board's host: serial port up, then the program loaded and pre-parsed.
    host_uart::set_stdout(true);
    KX_Uart_Init();
    const int loaded = mirel_load(basic_buffer, program_buffer_size(), text, length);
    if (loaded != MIREL_LOAD_OK) {
        static mirel_refusal why;
        mirel_explain(&why);
        char reason[MIREL_REFUSAL_TEXT_MAX];
        mirel_refusal_text(&why, reason, sizeof reason);
        if (loaded == MIREL_LOAD_PREPARSE) {
            std::fprintf(stderr, "mirel: %s: error %d (%s): %s\n", name, MIREL_PREPARSE_ERR,
                         mirel_error_name(MIREL_PREPARSE_ERR), reason);
            return MIREL_PREPARSE_ERR;
        }
        std::fprintf(stderr, "mirel: %s: %s\n", name, reason);
        return EXIT_NOT_LOADABLE;
    }
    if (opt.check) {
        std::printf("%s: pre-parse passed; %d line(s) in the jump index\n", name,
                    mirel_jump_index_lines());
        return flush_output(name);
    }

    if (opt.trace) {
        // One write per traced line would dominate the run; flushed at the end.
        static char trace_buf[1 << 16];
        std::setvbuf(stderr, trace_buf, _IOFBF, sizeof trace_buf);
    }
    run_hooks hooks{opt.trace};
    catch_stop_signals();
    const std::uint64_t executed = mirel_run_lines(opt.max_lines, after_line, &hooks);
    const mirel_run_state end = mirel_outcome();
    std::fflush(stderr); // the trace before any message
    // Lost output outweighs whatever the program did: what it printed never arrived.
    if (const int rc = flush_output(name)) return rc;

    if (const int sig = stop_signal) {
        std::fprintf(stderr, "mirel: %s: stopped by %s %s\n", name, signal_words(sig),
                     line_text(end.line, end.after_line).c_str());
        std::fflush(stderr);
        return 128 + sig;
    }

    if (end.state == MIREL_RUNNING) {
        std::fprintf(stderr, "mirel: %s: stopped after %llu executed lines (--max-lines), %s\n",
                     name, static_cast<unsigned long long>(executed),
                     line_text(end.line, end.after_line).c_str());
        std::fflush(stderr);
        return EXIT_LINE_LIMIT;
    }
    if (end.state == MIREL_ERROR) {
        std::fprintf(stderr, "mirel: %s: error %d (%s) %s\n", name, end.code,
                     mirel_error_name(end.code), line_text(end.line, end.after_line).c_str());
        static char why[MIREL_EXPLAIN_MAX];
        std::fputs(mirel_error_explain(text, length, "\n", why, sizeof why), stderr);
        std::fflush(stderr);
        return end.code;
    }
    std::fflush(stderr);
    return 0;
}

int usage_error(const std::string& what) {
    std::fprintf(stderr, "mirel: %s (try mirel --help)\n", what.c_str());
    return EXIT_USAGE;
}

// Descriptors 0 to 2 are open before anything else is opened, so that a port or a file never
// lands on one of them (and the program's output or our messages are never typed into a
// board). A closed one gets /dev/null opened the other way round, so that using it still
// fails as it did. True when standard output was closed.
bool hold_standard_descriptors() {
    bool stdout_closed = false;
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        if (fd == STDOUT_FILENO) stdout_closed = true;
        const int got = open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (got >= 0 && got != fd) {
            dup2(got, fd);
            close(got);
        }
    }
    return stdout_closed;
}

// Said before CLI11 looks: an option with a value given twice (CLI11 would ask for a value),
// and an empty --port (which would take the next argument as its device, or run locally).
std::string early_usage_error(int argc, char** argv) {
    static const char* const valued[] = {"--max-lines", "--port", "--timeout", "--get"};
    int seen[std::size(valued)] = {};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") break;
        for (std::size_t k = 0; k < std::size(valued); ++k) {
            const std::string name = valued[k];
            const bool joined = a.rfind(name + "=", 0) == 0;
            if (a != name && !joined) continue;
            if (++seen[k] == 2) return name + " given twice";
            const bool has_value = joined || i + 1 < argc;
            const std::string value = joined      ? a.substr(name.size() + 1)
                                      : has_value ? argv[i + 1]
                                                  : "";
            if (!joined && has_value) ++i;
            if (name == "--port" && has_value && value.empty())
                return "--port wants a DEVICE, the board's serial port (such as /dev/ttyACM0)";
            if (name == "--get" && has_value && value.empty())
                return "--get wants a FILE (- for standard output)";
        }
    }
    return "";
}

} // namespace

int main(int argc, char** argv) {
    const bool stdout_closed = hold_standard_descriptors();
    options opt;
    CLI::App app{"Runs a line-numbered BASIC program as the larkfirm board runs its stored one.\n"
                 "Standard output carries exactly the bytes COM1 would carry (CR LF line ends).\n"
                 "Exit status: 0 ok, 1..6 interpreter error, 64 usage, 65 program not "
                 "loadable,\n66 file not readable, 74 output lost (standard output not "
                 "writable),\n124 --max-lines reached. With --port: 69 no board, 75 port busy, "
                 "76 board\nstopped answering, 77 no permission, 73 save failed, 66 nothing saved "
                 "(--get --saved).\n130 stopped by Ctrl-C, 143 by SIGTERM, 129 by SIGHUP (a local "
                 "run too).\n"
                 "mirel --port DEVICE alone is a terminal to the board; Ctrl-] leaves.",
                 "mirel"};
    app.add_option("FILE", opt.file,
                   "program file, at most " + std::to_string(MAX_PROGRAM_LEN) + " bytes (" +
                       std::to_string(MIREL_CONSOLE_PROGRAM_MAX) +
                       " with --console-image); - reads standard input");
    // Unknown options and surplus arguments are named below rather than in CLI11's words.
    app.allow_extras();
    auto* check = app.add_flag("--check", opt.check,
                               "pre-parse only: report success or which pass failed and why");
    auto* trace = app.add_flag("--trace", opt.trace, "write each executed line number to stderr");
    auto* console_image = app.add_flag(
        "--console-image", opt.console_image,
        "run as the console image does: its larger limits and its statements (default: as the "
        "stored-program image)");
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
    auto* port = app.add_option("--port", opt.port,
                                "run FILE on a board with the console image at this serial port; "
                                "without FILE, a terminal to it (Ctrl-] leaves)")
                     ->type_name("DEVICE");
    auto* get = app.add_option("--get", opt.get,
                               "with --port: write the board's program text to FILE (- for "
                               "standard output)")
                    ->type_name("FILE");
    auto* saved =
        app.add_flag("--saved", opt.saved, "with --get: the board's saved program instead");
    auto* put = app.add_flag("--put", opt.put, "with --port: store FILE on the board, run nothing");
    auto* save = app.add_flag("--save", opt.save,
                              "with --put: save FILE in the board's flash (autorun off)");
    auto* autorun =
        app.add_flag("--autorun", opt.autorun, "with --save: the board runs it at every reset");
    auto* timeout = app.add_option("--timeout", opt.timeout_s,
                                   "with --port: seconds the board may stay silent (default 10)")
                        ->type_name("S")
                        ->check(CLI::Range(1, 3600));
    check->excludes(trace);
    check->excludes(max_lines);
    port->excludes(check);
    port->excludes(trace);
    port->excludes(max_lines);
    // --console-image goes with --port too: the board runs the console image anyway.
    put->needs(port);
    get->needs(port);
    get->excludes(put);
    saved->needs(get);
    save->needs(put);
    autorun->needs(save);
    timeout->needs(port);
    app.add_flag("--fast", opt.fast,
                 "console profile: PAUSE takes no time, TIMER counts the milliseconds paused");
    auto* pin_opt = app.add_option("--pin", opt.pins,
                                   "console profile: input pin NAME reads LEVEL (0 or 1) or VOLTS "
                                   "(1.65), from MS on with @MS, e.g. --pin BUTTON=1@200; may be "
                                   "repeated")
                        ->type_name("NAME=VALUE[@MS]")
                        ->allow_extra_args(false);
    pin_opt->excludes(port);
    pin_opt->needs(console_image); // the pins are the console image's
    app.set_version_flag("--version", std::string("mirel (larkfirm) ") + LARKFIRM_VERSION);

    if (const std::string why = early_usage_error(argc, argv); !why.empty())
        return usage_error(why);
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        // --help, --version: to stdout, status 0, unless that text could not be written.
        const int rc = app.exit(e);
        if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
            std::fprintf(stderr, "mirel: cannot write to standard output: %s\n",
                         std::strerror(errno));
            return EXIT_OUTPUT_LOST;
        }
        return rc;
    } catch (const CLI::ArgumentMismatch& e) {
        if (std::string(e.what()).find("--max-lines") == std::string::npos)
            return usage_error(e.what());
        return usage_error("--max-lines needs a value: the number of lines, from 1 to "
                           "9999999999999999999");
    } catch (const CLI::ParseError& e) {
        return usage_error(e.what());
    }
    // "--" ends the options (FILE may then begin with "-"); CLI11 hands it back with the extras.
    std::vector<std::string> extras = app.remaining();
    std::erase(extras, std::string("--"));
    for (const std::string& extra : extras) {
        if (extra.size() > 1 && extra[0] == '-') return usage_error("unknown option " + extra);
    }
    if (!extras.empty()) return usage_error("one FILE only; unexpected " + extras.front());
    const bool on_port = !opt.port.empty();
    {
        // `--get` over the program or the port would destroy what it names.
        std::vector<file_paths::named_path> files;
        if (!opt.file.empty() && opt.file != "-") files.push_back({"FILE", opt.file});
        if (on_port) files.push_back({"--port", opt.port});
        if (!opt.get.empty() && opt.get != "-") files.push_back({"--get", opt.get, true});
        if (const std::string why = file_paths::same_file_clash(files); !why.empty())
            return usage_error(why);
    }
    if (!opt.get.empty() && !opt.file.empty())
        return usage_error("--get writes its FILE; no program FILE goes with it");
    if (opt.file.empty() && (!on_port || opt.put))
        return usage_error(opt.put ? "--put wants a FILE" : "FILE is required");
    if (on_port && stdout_closed) {
        std::fprintf(stderr,
                     "mirel: standard output is closed: the board's output would be lost\n");
        return EXIT_OUTPUT_LOST;
    }
    if (on_port && !opt.get.empty())
        return port_client::get({opt.port, opt.get, opt.saved, opt.timeout_s});
    if (on_port && opt.file.empty()) return port_client::terminal(opt.port);
    for (const std::string& item : opt.pins) {
        const std::string why = host_port::add_pin(item);
        if (!why.empty()) return usage_error(why);
    }
    host_port::set_fast(opt.fast);
    return run(opt);
}
