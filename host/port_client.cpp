// The PC side of the upload protocol (console/protocol/console_protocol.h, README "Upload
// protocol").
#include "port_client.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console_protocol.h"
#include "mirel.h"
#include "mirel_load.h"
#include "same_file.h"
#include "run_keys.h"
#include "serial_port.h"

namespace cp = console_protocol;

namespace port_client {
namespace {

// Software flow control, both ways, as terminals do it.
constexpr uint8_t kXon = 0x11;
constexpr uint8_t kXoff = 0x13;

bool is_prompt(std::string s);

// The first of SIGINT, SIGTERM and SIGHUP not yet taken up (0: none).
volatile std::sig_atomic_t pending_signal = 0;

extern "C" void on_stop_signal(int sig) {
    pending_signal = sig;
}

// Ctrl-C, SIGTERM and SIGHUP stop the program on the board instead of leaving it running; so
// does a standard output that has gone (SIGPIPE is ignored: the failed write says so).
class SignalGuard {
  public:
    SignalGuard() {
        struct sigaction sa {};
        sa.sa_handler = on_stop_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0; // no SA_RESTART: a waiting poll returns at once
        for (std::size_t i = 0; i < kSignals.size(); ++i)
            sigaction(kSignals[i], &sa, &old_[i]);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, &old_pipe_);
    }
    ~SignalGuard() {
        for (std::size_t i = 0; i < kSignals.size(); ++i)
            sigaction(kSignals[i], &old_[i], nullptr);
        sigaction(SIGPIPE, &old_pipe_, nullptr);
    }
    SignalGuard(const SignalGuard&) = delete;
    SignalGuard& operator=(const SignalGuard&) = delete;

  private:
    static constexpr std::array<int, 3> kSignals{SIGINT, SIGTERM, SIGHUP};
    std::array<struct sigaction, 3> old_{};
    struct sigaction old_pipe_ {};
};

// "Ctrl-C" or the signal's name, as the stop message says it.
const char* signal_words(int sig) {
    return sig == SIGINT    ? "Ctrl-C"
           : sig == SIGTERM ? "SIGTERM"
           : sig == SIGHUP  ? "SIGHUP"
                            : "a signal";
}

class Session {
  public:
    Session(SerialPort& port, const request& req) : port_(port), req_(req) {}
    int run();

  private:
    enum class got { byte, timeout, error, interrupt };

    got next(uint8_t& b, int timeout_ms);
    bool send(const std::string& s) { return port_.write_all(s.data(), s.size()); }
    bool send_byte(uint8_t b) { return port_.write_all(&b, 1); }
    int fail(int status, const std::string& what);
    int say_done(const std::string& line);
    // The signal that stopped this run, taken from pending_signal; its exit status.
    int take_signal();
    int stopped_status() const { return 128 + signal_; }
    int port_error(const char* when);
    bool settle_after_break(int quiet_ms, int limit_ms);
    bool wait_for_hello(int timeout_ms);
    enum class hello_line { bad, v1, v2, v3 };
    hello_line parse_hello(const std::string& rest);
    // After the protocol byte that starts a line: the line without its CR LF.
    got read_line(std::string& line, int timeout_ms);
    int greet();
    int answer();
    int saved();
    int stream();
    int end_of_run(const std::string& frame, int out_error, const std::string& why);

  public:
    // --get: the text into `text`, and what the board said of it ("text N bytes, ...").
    int fetch(bool saved, std::string& text, std::string& about);

  private:
    SerialPort& port_;
    const request& req_;
    std::size_t window_ = cp::V1_WINDOW; // from the hello
    std::size_t max_text_ = cp::V1_MAX_TEXT;
    bool explain_ = false; // the hello offers the EXPLAIN header
    uint8_t buf_[256];
    long have_ = 0;
    long at_ = 0;
    int signal_ = 0;
};

Session::got Session::next(uint8_t& b, int timeout_ms) {
    if (at_ < have_) {
        b = buf_[at_++];
        return got::byte;
    }
    // In slices: a signal that comes just before the wait is still seen within 100 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (pending_signal) return got::interrupt;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        const long n = port_.read_some(buf_, sizeof buf_,
                                       static_cast<int>(std::clamp<long long>(left, 0, 100)));
        if (n > 0) {
            have_ = n;
            at_ = 1;
            b = buf_[0];
            return got::byte;
        }
        if (n == 0 && left <= 100) return got::timeout;
        if (n == 0 || errno == EINTR) continue;
        return got::error;
    }
}

int Session::take_signal() {
    if (!signal_) signal_ = pending_signal;
    pending_signal = 0;
    return signal_;
}

int Session::fail(int status, const std::string& what) {
    std::fprintf(stderr, "mirel: %s: %s\n", req_.device.c_str(), what.c_str());
    return status;
}

int Session::port_error(const char* when) {
    return fail(EXIT_STOPPED, std::string("the port failed ") + when + ": " + std::strerror(errno));
}

// Reads and drops the board's answer to a Ctrl-C: up to its prompt when nothing follows that
// (a console at its line editor answers at once), else until the line has been quiet for
// quiet_ms (a board in the middle of an upload says nothing); at most limit_ms in all. Going on
// at the prompt is safe however early it came: the console keeps the bytes after a Ctrl-C in
// order, so the ENQ that follows is read at the line editor once a run has stopped.
bool Session::settle_after_break(int quiet_ms, int limit_ms) {
    uint8_t b;
    uint8_t last[2] = {0, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        const bool at_prompt = last[0] == '>' && last[1] == ' ';
        const got g = next(b, at_prompt ? 0 : quiet_ms);
        if (g == got::timeout) return true;
        if (g != got::byte) return false;
        last[0] = last[1];
        last[1] = b;
    }
    return true;
}

// Newest first: "3 window W max N" and what the board offers ("explain"), from a board that
// explains run errors; "2 window W max N" from one that takes 16 KB texts; then "1 window 64",
// the line a board before them sent alone. The upload starts after that last one.
Session::hello_line Session::parse_hello(const std::string& rest) {
    if (rest == "1 window 64") return hello_line::v1;
    unsigned long window = 0;
    unsigned long max_text = 0;
    int used = 0;
    const bool v3 = rest.rfind("3 ", 0) == 0;
    if (std::sscanf(rest.c_str(), v3 ? "3 window %lu max %lu%n" : "2 window %lu max %lu%n", &window,
                    &max_text, &used) != 2 ||
        window == 0 || window > 65536)
        return hello_line::bad;
    // Version 3 names its offers after the numbers; an offer this mirel does not know is
    // left alone.
    std::istringstream offers(rest.substr(static_cast<std::size_t>(used)));
    bool explain = false;
    for (std::string word; offers >> word;)
        explain = explain || word == cp::OFFER_EXPLAIN;
    if (!v3 && static_cast<std::size_t>(used) != rest.size()) return hello_line::bad;
    window_ = window;
    max_text_ = max_text;
    if (v3) explain_ = explain;
    return v3 ? hello_line::v3 : hello_line::v2;
}

bool Session::wait_for_hello(int timeout_ms) {
    const std::string hello = std::string(1, cp::GRANT) + cp::HELLO_PREFIX;
    std::size_t matched = 0;
    bool v2 = false; // a line of version 2 or later came
    explain_ = false;
    uint8_t b;
    // Whatever the console sends before the answer (echo, prompts) is not part of it; a device
    // that keeps sending something else is no console, however long it goes on.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        const got g = next(b, 100);
        if (g == got::timeout) continue;
        if (g != got::byte) return false;
        if (b == static_cast<uint8_t>(hello[matched])) {
            if (++matched < hello.size()) continue;
            std::string rest;
            if (read_line(rest, 500) != got::byte) return false;
            matched = 0;
            const hello_line h = parse_hello(rest);
            if (h == hello_line::v2 || h == hello_line::v3) v2 = true;
            if (h != hello_line::v1) continue;
            if (!v2) {
                window_ = cp::V1_WINDOW;
                max_text_ = cp::V1_MAX_TEXT;
                explain_ = false;
            }
            return true;
        } else {
            matched = b == cp::GRANT ? 1 : 0;
        }
    }
    return false;
}

static_assert(4096 > 64 + MIREL_REFUSAL_TEXT_MAX, "a refusal line is read whole");

Session::got Session::read_line(std::string& line, int timeout_ms) {
    line.clear();
    uint8_t b;
    // The board's lines are short but for a refusal listing every missing jump target
    // (MIREL_REFUSAL_TEXT_MAX); a longer one is noise and ends here.
    while (line.size() < 4096) {
        const got g = next(b, timeout_ms);
        if (g != got::byte) return g;
        if (b == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return got::byte;
        }
        line += static_cast<char>(b);
    }
    return got::byte;
}

// The board in upload mode, past its hello; 0 or the exit status.
int Session::greet() {
    // A Ctrl-C first stops a run still going on and drops a half-typed line. A board left in
    // an upload by a tool that died drops it after 2 s of silence; the second try finds it back
    // at its prompt.
    bool hello = false;
    for (int attempt = 0; attempt < 2 && !hello; ++attempt) {
        if (pending_signal) return fail(128 + take_signal(), "interrupted");
        if (!send_byte(cp::BREAK)) return port_error("while writing");
        if (!settle_after_break(300, 1000)) break;
        if (!send_byte(cp::ENTER)) return port_error("while writing");
        hello = wait_for_hello(static_cast<int>(cp::SILENCE_MS) + 500);
    }
    if (pending_signal) return fail(128 + take_signal(), "interrupted");
    if (!hello) {
        return fail(EXIT_NO_BOARD, "no board answers (is the larkfirm-console image running "
                                   "there, at 115200 baud?)");
    }
    return 0;
}

int Session::run() {
    if (const int rc = greet()) return rc;
    const int silence_ms = req_.silence_s * 1000;
    // A board that explains run errors is asked to; the others get the header they know.
    const uint8_t letter = !req_.put_only ? (explain_ ? cp::EXPLAIN : cp::RUN)
                           : !req_.save   ? cp::PUT
                           : req_.autorun ? cp::SAVE_AUTORUN
                                          : cp::SAVE;
    if (req_.length > max_text_) {
        // Said before a byte of it is sent; the board is left at its prompt.
        if (!send_byte(cp::BREAK)) return port_error("while writing");
        std::fprintf(stderr, "mirel: %s: program is %s bytes; this board takes %s\n",
                     req_.name.c_str(), grouped(req_.length).c_str(), grouped(max_text_).c_str());
        return EXIT_TOO_LONG;
    }
    const std::string header = std::string(1, letter) + std::to_string(req_.length) + "\n";
    if (!send(header)) return port_error("while writing");
    // One grant per window; the first comes for the header.
    for (std::size_t at = 0;; at += window_) {
        uint8_t b;
        const got g = next(b, silence_ms);
        if (g == got::interrupt) return fail(128 + take_signal(), "interrupted during the upload");
        if (g == got::timeout)
            return fail(EXIT_STOPPED, "the board stopped answering during the upload");
        if (g == got::error) return port_error("during the upload");
        if (b == cp::REFUSE) {
            std::string why;
            read_line(why, silence_ms);
            return fail(EXIT_STOPPED, "the board refused the upload: " + why);
        }
        if (b != cp::GRANT) {
            return fail(EXIT_STOPPED, "unexpected byte from the board during the upload");
        }
        const std::size_t n = req_.length - at < window_ ? req_.length - at : window_;
        if (n > 0 && !port_.write_all(req_.text + at, n)) return port_error("while writing");
        if (at + window_ >= req_.length) break;
    }
    if (!send_byte(cp::END)) return port_error("while writing");
    return answer();
}

// "taken", or why not; then the run's output for a RUN upload.
int Session::answer() {
    uint8_t b;
    const int silence_ms = req_.silence_s * 1000;
    const got g = next(b, silence_ms);
    if (g == got::timeout)
        return fail(EXIT_STOPPED, "the board stopped answering after the upload");
    if (g == got::interrupt) {
        // The board may be starting the run just now: stop it rather than leave it running.
        if (!req_.put_only) (void)send_byte(cp::BREAK);
        return fail(128 + take_signal(), "interrupted");
    }
    if (g == got::error) return port_error("after the upload");
    std::string line;
    if (read_line(line, silence_ms) != got::byte)
        return fail(EXIT_STOPPED, "the board stopped answering after the upload");
    if (b == cp::REFUSE) {
        const std::size_t blank = line.find(' ');
        const std::string word = line.substr(0, blank);
        const std::string why = blank == std::string::npos ? "" : line.substr(blank + 1);
        std::fprintf(stderr, "mirel: %s: %s\n", req_.name.c_str(), why.c_str());
        if (word == cp::WHY_PREPARSE) return MIREL_PREPARSE_ERR;
        if (word == cp::WHY_NUL || word == cp::WHY_TOO_LONG) return EXIT_TOO_LONG;
        return EXIT_STOPPED;
    }
    if (b != cp::GRANT || line.rfind("taken ", 0) != 0)
        return fail(EXIT_STOPPED, "the board's answer makes no sense: " + line);
    if (req_.put_only && req_.save) return saved();
    if (req_.put_only) return say_done("stored " + grouped(req_.length) + " bytes");
    return stream();
}

// After "taken": "saved ...", or why the flash could not take it (the text is on the board).
int Session::saved() {
    uint8_t b;
    const int silence_ms = req_.silence_s * 1000;
    const got g = next(b, silence_ms);
    if (g == got::interrupt) return fail(128 + take_signal(), "interrupted");
    if (g == got::error) return port_error("while the board saved");
    std::string line;
    if (g == got::timeout || read_line(line, silence_ms) != got::byte)
        return fail(EXIT_STOPPED, "the board stopped answering while it saved");
    if (b == cp::REFUSE && line.rfind(std::string(cp::WHY_SAVE) + " ", 0) == 0)
        return fail(EXIT_SAVE_FAILED,
                    "save failed: " + line.substr(std::string(cp::WHY_SAVE).size() + 1) +
                        "; the board's saved program is kept");
    if (b != cp::GRANT || line.rfind("saved ", 0) != 0)
        return fail(EXIT_STOPPED, "the board's answer makes no sense: " + line);
    return say_done("stored " + grouped(req_.length) + " bytes, saved, autorun " +
                    (req_.autorun ? "on" : "off"));
}

// The one line on standard output that says it went well.
int Session::say_done(const std::string& line) {
    if (std::printf("%s\n", line.c_str()) < 0 || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "mirel: %s: cannot write to standard output: %s\n", req_.name.c_str(),
                     std::strerror(errno));
        return EXIT_OUTPUT_LOST;
    }
    return 0;
}

int Session::fetch(bool saved_one, std::string& text, std::string& about) {
    if (const int rc = greet()) return rc;
    const int silence_ms = req_.silence_s * 1000;
    if (!send(std::string(1, cp::GET) + (saved_one ? "1" : "0") + "\n"))
        return port_error("while writing");
    uint8_t b;
    const got g = next(b, silence_ms);
    if (g == got::interrupt) return fail(128 + take_signal(), "interrupted");
    if (g == got::error) return port_error("while fetching");
    if (g == got::timeout || read_line(about, silence_ms) != got::byte)
        return fail(EXIT_STOPPED, "the board stopped answering while it sent its program");
    if (b == cp::REFUSE && about.rfind(std::string(cp::WHY_NONE) + " ", 0) == 0)
        return fail(EXIT_NOTHING_SAVED, "the board has no saved program");
    if (b == cp::REFUSE && about.rfind(std::string(cp::WHY_HEADER) + " ", 0) == 0)
        return fail(EXIT_STOPPED, "the board's console cannot send its program (its image is "
                                  "older than this mirel)");
    if (b == cp::REFUSE) {
        const std::size_t blank = about.find(' ');
        return fail(EXIT_STOPPED,
                    "the board refused to send its program: " +
                        (blank == std::string::npos ? about : about.substr(blank + 1)));
    }
    std::size_t length = 0;
    const char* digits = about.c_str() + 5;
    char* end = nullptr;
    if (b == cp::GRANT && about.rfind("text ", 0) == 0 && *digits >= '0' && *digits <= '9')
        length = std::strtoul(digits, &end, 10);
    if (end == nullptr || std::strncmp(end, " bytes", 6) != 0 || length > (1u << 20))
        return fail(EXIT_STOPPED, "the board's answer makes no sense: " + about);
    text.clear();
    while (text.size() < length) {
        const got t = next(b, silence_ms);
        if (t == got::interrupt) return fail(128 + take_signal(), "interrupted");
        if (t == got::error) return port_error("while fetching");
        if (t == got::timeout)
            return fail(EXIT_STOPPED, "the board stopped answering while it sent its program");
        text += static_cast<char>(b);
    }
    // The text is exactly the announced bytes only if the prompt comes right after them; a
    // board that sent more (a byte it spelt out, as ^@ for a NUL) gives a text that is not its
    // program, and nothing is written.
    std::string after;
    while (!after.ends_with("> ") && after.size() < 128) {
        const got t = next(b, 2000);
        if (t == got::interrupt) return fail(128 + take_signal(), "interrupted");
        if (t != got::byte) break;
        after += static_cast<char>(b);
    }
    if (!is_prompt(after))
        return fail(EXIT_STOPPED, "the board sent more than the " + grouped(length) +
                                      " bytes it announced; nothing is written");
    return 0;
}

// What the console sends at its prompt: "> ", perhaps after a line end, and perhaps after
// its line on received bytes it lost ("12 received bytes lost: the input buffer was full").
bool is_prompt(std::string s) {
    if (s.starts_with("\r\n")) s.erase(0, 2);
    std::size_t digits = 0;
    while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9')
        ++digits;
    if (digits > 0) {
        s.erase(0, digits);
        for (const char* words : {" received byte lost: the input buffer was full\r\n",
                                  " received bytes lost: the input buffer was full\r\n"})
            if (s.starts_with(words)) s.erase(0, std::strlen(words));
    }
    return s == "> ";
}

// "end CODE LINE AFTER" with CODE "break" or an error code of the language (0 for none), LINE
// a line number (-1: before the first), AFTER 0 or 1. False for anything else.
bool parse_end_frame(const std::string& frame, bool& is_break, int& code, int& line, int& after) {
    std::istringstream in(frame);
    std::string word, what, rest;
    if (!(in >> word >> what >> line >> after) || word != "end" || (in >> rest)) return false;
    if (frame.find_first_not_of("end break-0123456789") != std::string::npos) return false;
    if (after != 0 && after != 1) return false;
    if (line < -1) return false;
    is_break = what == "break";
    if (is_break) return true;
    if (what.empty() || what.size() > 2 ||
        what.find_first_not_of("0123456789") != std::string::npos)
        return false;
    code = std::stoi(what);
    // The console image's language has the board statements' errors and its own after the others.
    return code == 0 || (code >= MIREL_PREPARSE_ERR && code <= MIREL_ERROR_LAST);
}

// COM1's bytes to standard output until the end frame. Frames (NUL, text, CR LF) never stand
// in a program's output: PRINT cannot send a NUL, nor XON or XOFF, which are the board's flow
// control for the keys sent to it. The port is read all the time: what standard output cannot
// take yet waits here, and past kHoldAt bytes an XOFF holds the board until it has gone out.
// A signal, or a standard output that takes no more, stops the board's run; its end frame is
// still awaited, so the board is left at its prompt.
int Session::stream() {
    constexpr std::size_t kHoldAt = 8192, kReleaseAt = 1024, kWriteAtMost = 4096;
    const int silence_ms = req_.silence_s * 1000;
    RunKeys keys;
    bool break_sent = false;
    bool holding = false;     // our XOFF is in force
    bool board_holds = false; // the board's XOFF: no keys now
    std::string out;          // the board's bytes standard output has not taken yet
    std::size_t out_at = 0;
    std::string frame; // a frame's text, while one comes
    bool in_frame = false;
    std::string why; // the explanation's lines, from the why frames before the end frame
    std::size_t why_frames = 0;
    int out_error = 0; // errno of the first failed write to standard output
    auto quiet_since = std::chrono::steady_clock::now();
    auto stop_board = [&]() {
        if (break_sent) return true;
        break_sent = true;
        holding = false; // the Ctrl-C releases the board too
        return send_byte(cp::BREAK);
    };
    // Writes what standard output takes; with `all`, waits until it took everything.
    auto write_out = [&](bool all) {
        while (out_error == 0 && out_at < out.size()) {
            if (!all) {
                pollfd p{STDOUT_FILENO, POLLOUT, 0};
                if (::poll(&p, 1, 0) <= 0) break;
            }
            const std::size_t n = std::min(out.size() - out_at, all ? out.size() : kWriteAtMost);
            const ssize_t w = ::write(STDOUT_FILENO, out.data() + out_at, n);
            if (w > 0)
                out_at += static_cast<std::size_t>(w);
            else if (w < 0 && errno != EINTR)
                out_error = errno;
            if (!all) break;
        }
        if (out_error != 0 || out_at == out.size()) {
            out.clear();
            out_at = 0;
        } else if (out_at > (1u << 16)) {
            out.erase(0, out_at);
            out_at = 0;
        }
        if (out_error != 0 && !stop_board()) return false;
        return true;
    };
    auto fail_after_output = [&](int status, const std::string& what) {
        keys.restore();
        (void)write_out(true);
        return fail(status, what);
    };
    for (;;) {
        if (pending_signal && !signal_) {
            take_signal(); // the stop is under way; keep reading to its end frame
            if (!stop_board()) return port_error("while writing");
        } else if (pending_signal) {
            pending_signal = 0;
            return fail_after_output(stopped_status(),
                                     "interrupted twice; the board may still be running");
        }
        // The bytes read so far: output, flow control, frames.
        while (at_ < have_) {
            const uint8_t b = buf_[at_++];
            if (in_frame) {
                if (b != '\n') {
                    if (frame.size() > 512)
                        return fail_after_output(EXIT_STOPPED, "the board's answer makes "
                                                               "no sense: " +
                                                                   frame.substr(0, 64));
                    frame += static_cast<char>(b);
                    continue;
                }
                in_frame = false;
                if (!frame.empty() && frame.back() == '\r') frame.pop_back();
                if (frame == "alive") continue;
                if (explain_ && frame.rfind(cp::FRAME_WHY, 0) == 0 && why_frames < cp::WHY_FRAMES &&
                    frame.size() <= cp::WHY_FRAME_MAX) {
                    why += frame.substr(std::strlen(cp::FRAME_WHY)) + "\n";
                    ++why_frames;
                    continue;
                }
                keys.restore();
                if (!write_out(true)) return port_error("while writing");
                return end_of_run(frame, out_error, why);
            }
            if (b == cp::FRAME) {
                in_frame = true;
                frame.clear();
            } else if (b == kXoff || b == kXon) {
                board_holds = b == kXoff;
            } else if (out_error == 0) {
                out += static_cast<char>(b);
            }
        }
        if (!write_out(false)) return port_error("while writing");
        const std::size_t waiting = out.size() - out_at;
        if (!holding && !break_sent && waiting >= kHoldAt) {
            holding = true;
            if (!send_byte(kXoff)) return port_error("while writing");
        } else if (holding && waiting <= kReleaseAt) {
            holding = false;
            if (!send_byte(kXon)) return port_error("while writing");
        }
        pollfd fds[3] = {{port_.fd(), POLLIN, 0},
                         {waiting > 0 && out_error == 0 ? STDOUT_FILENO : -1, POLLOUT, 0},
                         {keys.poll_fd(board_holds || break_sent), POLLIN, 0}};
        const int r = ::poll(fds, 3, 100);
        if (r < 0 && errno != EINTR) return fail_after_output(EXIT_STOPPED, "poll failed");
        if (r > 0 && fds[0].revents != 0) {
            const long n = port_.read_some(buf_, sizeof buf_, 0);
            if (n < 0 && errno != EINTR)
                return fail_after_output(EXIT_STOPPED,
                                         std::string("the port failed during the run: ") +
                                             std::strerror(errno));
            if (n > 0) {
                have_ = n;
                at_ = 0;
                quiet_since = std::chrono::steady_clock::now();
            }
        }
        if (r > 0 && fds[2].fd >= 0 && fds[2].revents != 0 && !keys.forward(port_))
            return port_error("while writing");
        // A board we hold says nothing, and that is no silence.
        if (holding) quiet_since = std::chrono::steady_clock::now();
        if (std::chrono::steady_clock::now() - quiet_since > std::chrono::milliseconds(silence_ms))
            return fail_after_output(EXIT_STOPPED, "the board stopped answering during the run");
    }
}

// The end frame's verdict, as a local run says it.
int Session::end_of_run(const std::string& frame, int out_error, const std::string& why) {
    bool is_break = false;
    int code = 0, line = -1, after = 0;
    if (!parse_end_frame(frame, is_break, code, line, after))
        return fail(EXIT_STOPPED, "the board's answer makes no sense: " + frame);
    if (out_error != 0) {
        std::fprintf(stderr,
                     "mirel: %s: cannot write to standard output: %s; COM1 bytes "
                     "were lost\n",
                     req_.name.c_str(), std::strerror(out_error));
        return EXIT_OUTPUT_LOST;
    }
    std::string where =
        line < 0 ? "before the first line number"
                 : std::string(after != 0 ? "after line " : "in line ") + std::to_string(line);
    if (is_break) {
        std::fprintf(stderr, "mirel: %s: stopped by %s %s\n", req_.name.c_str(),
                     signal_words(signal_ ? signal_ : SIGINT), where.c_str());
        return signal_ ? stopped_status() : EXIT_INTERRUPTED;
    }
    if (code == 0) return 0;
    // As a local run says it: the error's line, then its explanation.
    std::fprintf(stderr, "mirel: %s: error %d (%s) %s\n%s", req_.name.c_str(), code,
                 mirel_error_name(code), where.c_str(), why.c_str());
    return code;
}

} // namespace

std::string grouped(std::size_t n) {
    std::string digits = std::to_string(n);
    for (std::size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, ",");
    return digits;
}

int run(const request& req) {
    SerialPort port;
    if (const int rc = open_or_say(port, req.device)) return rc;
    pending_signal = 0;
    SignalGuard guard;
    Session session(port, req);
    return session.run();
}

namespace {

// FILE replaced whole by `bytes` (through a file beside it, so a failed write leaves the old
// one); standard output for "-", and a device or FIFO written as it is. A symbolic link is
// written through: its target is replaced, the link stays.
std::string write_whole(const std::string& named, const std::string& bytes) {
    const bool to_stdout = named == "-";
    std::string why;
    const std::string file = to_stdout ? named : file_paths::follow_links(named, why);
    if (file.empty()) return why;
    struct stat st {};
    const bool exists = !to_stdout && stat(file.c_str(), &st) == 0;
    const bool direct = to_stdout || (exists && !S_ISREG(st.st_mode));
    std::string tmp = file + ".XXXXXX";
    const int fd = to_stdout ? STDOUT_FILENO
                   : direct  ? ::open(file.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY)
                             : mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    std::size_t at = 0;
    int error = 0;
    while (at < bytes.size() && error == 0) {
        const ssize_t w = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (w > 0)
            at += static_cast<std::size_t>(w);
        else if (!(w < 0 && errno == EINTR))
            error = w < 0 ? errno : EIO;
    }
    if (!direct) {
        const mode_t mask = umask(0);
        umask(mask);
        if (error == 0) fchmod(fd, exists ? (st.st_mode & 07777) : (0666 & ~mask));
    }
    if (!to_stdout && ::close(fd) != 0 && error == 0) error = errno;
    if (!direct && error == 0 && std::rename(tmp.c_str(), file.c_str()) != 0) error = errno;
    if (!direct && error != 0) unlink(tmp.c_str());
    return error == 0 ? "" : std::strerror(error);
}

} // namespace

int get(const fetch& req) {
    SerialPort port;
    if (const int rc = open_or_say(port, req.device)) return rc;
    pending_signal = 0;
    SignalGuard guard;
    request r;
    r.device = req.device;
    r.name = req.file == "-" ? "standard output" : req.file;
    r.silence_s = req.silence_s;
    Session session(port, r);
    std::string text, about;
    if (const int rc = session.fetch(req.saved, text, about)) return rc;
    if (const std::string why = write_whole(req.file, text); !why.empty()) {
        std::fprintf(stderr, "mirel: cannot write %s: %s\n", r.name.c_str(), why.c_str());
        return EXIT_OUTPUT_LOST;
    }
    if (req.file == "-") return 0;
    // "text 17 bytes, autorun on" from the board: the autorun part is worth saying.
    const std::size_t comma = about.find(", ");
    const std::string bytes = grouped(text.size()) + " bytes";
    if (req.saved && comma != std::string::npos)
        std::printf("fetched the saved program (%s, %s) into %s\n", bytes.c_str(),
                    about.substr(comma + 2).c_str(), req.file.c_str());
    else
        std::printf("fetched %s into %s\n", bytes.c_str(), req.file.c_str());
    if (std::fflush(stdout) != 0) return EXIT_OUTPUT_LOST;
    return 0;
}

} // namespace port_client
