// `mirel --port DEVICE` alone: this terminal joined to the board, as a terminal program would
// join it. Keys go to the board as they are (raw mode: Ctrl-C too, and the console echoes),
// the board's bytes go to standard output; Ctrl-] leaves. The terminal is restored however
// the session ends: Ctrl-], the board going away, SIGTERM, SIGHUP, exit() and fatal signals.
#include "port_client.h"
#include "serial_port.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace port_client {
namespace {

constexpr unsigned char kLeave = 0x1D;             // Ctrl-]
constexpr int kQuietMs = 1000;                     // input not from a terminal: the answer's end
constexpr unsigned char kXon = 0x11, kXoff = 0x13; // the board's flow control for our keys
constexpr std::size_t kUnconfirmedMax = 2048;      // a quarter of the console's room past its XOFF
constexpr std::size_t kEchoLookahead = 64;
// What the console says at its prompt when its receive buffer had to drop bytes.
constexpr const char* kLostWords = "lost: the input buffer was full";

// Module-level so that a signal handler and atexit reach it; tcsetattr is async-signal-safe.
termios g_saved{};
volatile std::sig_atomic_t g_raw = 0;
volatile std::sig_atomic_t g_stop = 0; // SIGTERM or SIGHUP (or SIGINT when not raw)

void restore_terminal() {
    if (g_raw) {
        tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
        g_raw = 0;
    }
}

extern "C" void on_stop(int sig) {
    g_stop = sig;
}

extern "C" void on_fatal(int sig) {
    restore_terminal();
    signal(sig, SIG_DFL);
    raise(sig);
}

class Session {
  public:
    explicit Session(SerialPort& port) : port_(port) {
        tty_ = isatty(STDIN_FILENO) != 0;
        std::atexit(restore_terminal);
        struct sigaction sa {};
        sigemptyset(&sa.sa_mask);
        sa.sa_handler = on_stop;
        for (int sig : {SIGTERM, SIGHUP, SIGINT})
            sigaction(sig, &sa, nullptr);
        sa.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &sa, nullptr); // a closed output is said, not a silent death
        sa.sa_handler = on_fatal;
        sa.sa_flags = SA_RESETHAND;
        for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT})
            sigaction(sig, &sa, nullptr);
        if (tty_ && tcgetattr(STDIN_FILENO, &g_saved) == 0) {
            termios raw = g_saved;
            cfmakeraw(&raw);
            raw.c_cc[VMIN] = 1;
            raw.c_cc[VTIME] = 0;
            if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) g_raw = 1;
        }
    }
    ~Session() { restore_terminal(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    int serve(const std::string& device);

  private:
    // What came from the board, to standard output; false when it cannot take it.
    bool show(const char* p, std::size_t n);
    // The board's bytes: XON and XOFF taken out (they pace our keys), a loss noted.
    std::size_t take_flow(char* p, std::size_t n);
    int lost_status(const std::string& device);
    SerialPort& port_;
    bool tty_ = false;
    bool board_holds_ = false;
    // Piped bytes sent whose echo has not come back yet: what may still be on its way to the
    // board. At most kUnconfirmedMax, so that whatever the PC and the line hold when the
    // board's XOFF comes fits its buffer, even where the board (a simulator on a busy PC)
    // runs late and its XOFF comes late.
    std::string unconfirmed_;
    std::chrono::steady_clock::time_point heard_ = std::chrono::steady_clock::now();
    bool board_lost_ = false;
    std::string tail_; // the latest board bytes, for a loss message split between reads
};

std::size_t Session::take_flow(char* p, std::size_t n) {
    std::size_t kept = 0;
    heard_ = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char b = static_cast<unsigned char>(p[i]);
        if (b == kXoff || b == kXon) {
            board_holds_ = b == kXoff;
            continue;
        }
        // The echo of a sent byte (a key the editor shows otherwise, as a cursor movement,
        // is passed over once a later one is echoed).
        const std::size_t at = unconfirmed_.substr(0, kEchoLookahead).find(p[i]);
        if (at != std::string::npos) unconfirmed_.erase(0, at + 1);
        p[kept++] = p[i];
    }
    tail_.append(p, kept);
    if (tail_.find(kLostWords) != std::string::npos) board_lost_ = true;
    if (tail_.size() > 64) tail_.erase(0, tail_.size() - 64);
    return kept;
}

// The session's end with status 0, unless the board said it lost some of what it was sent.
int Session::lost_status(const std::string& device) {
    if (!board_lost_) return 0;
    std::fprintf(stderr, "mirel: %s: the board lost received bytes (its input buffer was full)\n",
                 device.c_str());
    return EXIT_STOPPED;
}

bool Session::show(const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(STDOUT_FILENO, p, n);
        if (w > 0) {
            p += w;
            n -= static_cast<std::size_t>(w);
        } else if (!(w < 0 && errno == EINTR)) {
            return false;
        }
    }
    return true;
}

int Session::serve(const std::string& device) {
    std::fprintf(stderr, "mirel: %s at 115200 8N1%s\n", device.c_str(),
                 tty_ ? "; Ctrl-] leaves\r" : "");
    bool input_open = true;
    int quiet_ms = 0;
    double credit = 0; // bytes of piped input the line rate allows now
    auto last = std::chrono::steady_clock::now();
    for (;;) {
        if (g_stop) {
            restore_terminal();
            if (tty_) std::fputc('\n', stderr);
            std::fprintf(stderr, "mirel: %s: left on %s\n", device.c_str(),
                         g_stop == SIGINT    ? "SIGINT"
                         : g_stop == SIGTERM ? "SIGTERM"
                                             : "SIGHUP");
            return 128 + g_stop;
        }
        if (!input_open && quiet_ms >= kQuietMs) return lost_status(device);
        const auto now = std::chrono::steady_clock::now();
        credit = std::min<double>(
            kPipedBurst, credit + std::chrono::duration<double, std::milli>(now - last).count() *
                                      kPipedBytesPerMs);
        last = now;
        // A board that echoes nothing (a program reading INKEY$) still gets keys, more slowly.
        if (!unconfirmed_.empty() && now - heard_ > std::chrono::milliseconds(kQuietMs)) {
            unconfirmed_.erase(0, kEchoLookahead * 16);
            heard_ = now;
        }
        const std::size_t window =
            unconfirmed_.size() < kUnconfirmedMax ? kUnconfirmedMax - unconfirmed_.size() : 0;
        const std::size_t room = tty_ ? 1024 : std::min(window, static_cast<std::size_t>(credit));
        const bool keys = input_open && !board_holds_ && room > 0;
        pollfd fds[2] = {{port_.fd(), POLLIN, 0}, {keys ? STDIN_FILENO : -1, POLLIN, 0}};
        const int r = ::poll(fds, 2, input_open && !keys && !board_holds_ ? 2 : 100);
        if (r < 0 && errno != EINTR) return EXIT_STOPPED;
        if (r <= 0) {
            quiet_ms += 100;
            continue;
        }
        char buf[1024];
        if (fds[0].revents != 0) {
            const long n = port_.read_some(reinterpret_cast<uint8_t*>(buf), sizeof buf, 0);
            if (n < 0 && errno != EINTR) {
                const int e = errno;
                restore_terminal();
                std::fprintf(stderr, "\nmirel: %s: the port failed: %s\n", device.c_str(),
                             std::strerror(e));
                return EXIT_STOPPED;
            }
            if (n > 0) {
                quiet_ms = 0;
                if (!show(buf, take_flow(buf, static_cast<std::size_t>(n)))) {
                    const int e = errno;
                    restore_terminal();
                    std::fprintf(stderr, "mirel: %s: cannot write to standard output: %s\n",
                                 device.c_str(), std::strerror(e));
                    return EXIT_OUTPUT_LOST;
                }
            }
        }
        if (fds[1].fd >= 0 && fds[1].revents != 0) {
            const ssize_t n = ::read(STDIN_FILENO, buf, std::min(room, sizeof buf));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                input_open = false; // the rest of the board's answer, then the end
                quiet_ms = 0;
                continue;
            }
            std::size_t take = static_cast<std::size_t>(n);
            credit -= static_cast<double>(take);
            if (!tty_) unconfirmed_.append(buf, take);
            const void* leave = tty_ ? std::memchr(buf, kLeave, take) : nullptr;
            if (leave != nullptr)
                take = static_cast<std::size_t>(static_cast<const char*>(leave) - buf);
            if (take > 0 && !port_.write_all(buf, take)) {
                const int e = errno;
                restore_terminal();
                std::fprintf(stderr, "\nmirel: %s: the port failed: %s\n", device.c_str(),
                             std::strerror(e));
                return EXIT_STOPPED;
            }
            if (leave != nullptr) {
                restore_terminal();
                std::fputc('\n', stderr);
                return lost_status(device);
            }
        }
    }
}

} // namespace

int terminal(const std::string& device) {
    SerialPort port;
    if (const int rc = open_or_say(port, device)) return rc;
    Session session(port);
    return session.serve(device);
}

} // namespace port_client
