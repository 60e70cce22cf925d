#include "run_keys.h"

#include "serial_port.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>

#include <cerrno>
#include <termios.h>
#include <unistd.h>

namespace port_client {
namespace {

// Module-level so that atexit and a fatal signal reach it; tcsetattr is async-signal-safe.
termios g_saved{};
volatile std::sig_atomic_t g_raw = 0;

void restore_saved() {
    if (g_raw) {
        tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
        g_raw = 0;
    }
}

extern "C" void restore_on_fatal(int sig) {
    restore_saved();
    signal(sig, SIG_DFL);
    raise(sig);
}

long long now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

RunKeys::RunKeys() : last_ms_(now_ms()) {
    tty_ = isatty(STDIN_FILENO) != 0;
    if (!tty_ || tcgetattr(STDIN_FILENO, &g_saved) != 0) return;
    static bool hooked = false;
    if (!hooked) {
        hooked = true;
        std::atexit(restore_saved);
        struct sigaction sa {};
        sigemptyset(&sa.sa_mask);
        sa.sa_handler = restore_on_fatal;
        sa.sa_flags = SA_RESETHAND;
        for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT})
            sigaction(sig, &sa, nullptr);
    }
    termios raw = g_saved;
    // Keys raw, output as it was (the messages on standard error keep their line ends).
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) g_raw = 1;
}

RunKeys::~RunKeys() {
    restore();
}

void RunKeys::restore() {
    restore_saved();
}

int RunKeys::poll_fd(bool board_holds) const {
    if (!open_ || board_holds) return -1;
    return STDIN_FILENO;
}

bool RunKeys::forward(SerialPort& port) {
    const long long now = now_ms();
    credit_ = std::min<double>(kPipedBurst,
                               credit_ + static_cast<double>(now - last_ms_) * kPipedBytesPerMs);
    last_ms_ = now;
    // A person's keys go at once; a pipe waits for the line rate.
    const std::size_t room = tty_ ? 64 : static_cast<std::size_t>(credit_);
    if (room == 0) {
        usleep(2000);
        return true;
    }
    char buf[64];
    const ssize_t n = ::read(STDIN_FILENO, buf, room < sizeof buf ? room : sizeof buf);
    if (n < 0 && errno == EINTR) return true;
    if (n <= 0) {
        open_ = false; // its end; the board waits for keys no more come as it would for a person
        return true;
    }
    credit_ -= static_cast<double>(n);
    return port.write_all(buf, static_cast<std::size_t>(n));
}

} // namespace port_client
