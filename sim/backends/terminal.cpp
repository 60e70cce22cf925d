// Raw mode and its restoration. The saved state is module-level so that a signal handler
// and atexit can reach it; tcsetattr is async-signal-safe.
#include "backends/terminal.h"

#include <termios.h>

#include <csignal>
#include <initializer_list>
#include <cstdlib>
#include <unistd.h>

namespace larkfirm::sim {
namespace {

// These three describe one terminal for the whole process; g_fd and g_saved hold usable values
// only while g_raw is nonzero.
int g_fd = -1;
termios g_saved{};
volatile sig_atomic_t g_raw = 0;

void restore_now() {
    if (g_raw) {
        // TCSAFLUSH also discards input not yet read, so keys typed in raw mode do not reach the
        // shell.
        tcsetattr(g_fd, TCSAFLUSH, &g_saved);
        g_raw = 0;
    }
}

void on_fatal(int sig) {
    restore_now();
    // With the default action back in place, the raised signal ends the process under its own
    // number, so a parent still sees the real cause.
    signal(sig, SIG_DFL);
    raise(sig);
}

void install_once() {
    static bool done = false;
    if (done) return;
    done = true;
    std::atexit(restore_now);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT}) {
        struct sigaction sa {};
        sa.sa_handler = on_fatal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESETHAND;
        sigaction(sig, &sa, nullptr);
    }
}

} // namespace

RawTerminal::RawTerminal(int fd, bool keep_signals) : fd_(fd) {
    termios t{};
    if (!isatty(fd) || tcgetattr(fd, &t) != 0) return;
    install_once();
    g_fd = fd;
    g_saved = t;
    if (keep_signals)
        t.c_lflag &= ~tcflag_t(ICANON | ECHO);
    else
        cfmakeraw(&t);
    // A read blocks until at least one byte is there, with no timeout.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSAFLUSH, &t) != 0) return;
    // Set only after the switch succeeded and g_saved was filled, since restore_now() acts on this
    // flag alone.
    g_raw = 1;
    active_ = true;
}

RawTerminal::~RawTerminal() {
    restore();
}

void RawTerminal::restore() {
    if (!active_) return;
    restore_now();
    active_ = false;
}

bool make_raw(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return false;
    cfmakeraw(&t);
    cfsetispeed(&t, B115200);
    cfsetospeed(&t, B115200);
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

} // namespace larkfirm::sim
