// `mirel --port DEVICE` alone: this terminal joined to the board, as a terminal program would
// join it. Keys go to the board as they are (raw mode: Ctrl-C too, and the console echoes),
// the board's bytes go to standard output; Ctrl-] leaves. The terminal is restored however
// the session ends: Ctrl-], the board going away, SIGTERM, SIGHUP, exit() and fatal signals.
#include "port_client.h"
#include "serial_port.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace port_client {
namespace {

constexpr unsigned char kLeave = 0x1D; // Ctrl-]
constexpr int kQuietMs = 1000;         // input not from a terminal: the answer's end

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
    SerialPort& port_;
    bool tty_ = false;
};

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
        if (!input_open && quiet_ms >= kQuietMs) return 0;
        pollfd fds[2] = {{port_.fd(), POLLIN, 0}, {input_open ? STDIN_FILENO : -1, POLLIN, 0}};
        const int r = ::poll(fds, 2, 100);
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
                if (!show(buf, static_cast<std::size_t>(n))) {
                    const int e = errno;
                    restore_terminal();
                    std::fprintf(stderr, "mirel: %s: cannot write to standard output: %s\n",
                                 device.c_str(), std::strerror(e));
                    return EXIT_OUTPUT_LOST;
                }
            }
        }
        if (fds[1].fd >= 0 && fds[1].revents != 0) {
            const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                input_open = false; // the rest of the board's answer, then the end
                quiet_ms = 0;
                continue;
            }
            std::size_t take = static_cast<std::size_t>(n);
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
                return 0;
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
