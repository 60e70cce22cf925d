// The serial line to a board: termios raw mode at 115200 8N1, an exclusive lock, poll(2) reads.
#include "serial_port.h"

#include "port_client.h"

#include <cstdio>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace port_client {

// Claims a serial device, sets up its line, and moves bytes over a non-blocking descriptor, with
// poll doing the waiting. A successful open has to come before write_all or read_some, which both
// work on the descriptor it stores. open_or_say wraps open for command-line use and turns its
// result into an exit status. Closing the descriptor here also ends the lock taken in open, and
// covers an open that failed after the device was already opened.
SerialPort::~SerialPort() {
    if (fd_ >= 0) ::close(fd_);
}

open_error SerialPort::open(const std::string& device, std::string& message) {
    // Non-blocking, so that a modem line without carrier cannot hold the open.
    fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        // Saved first, because strerror may itself change errno and the tests below need the
        // original value.
        const int e = errno;
        message = std::strerror(e);
        if (e == ENOENT || e == ENODEV || e == ENXIO) return open_error::missing;
        if (e == EACCES || e == EPERM) return open_error::no_permission;
        if (e == EBUSY) return open_error::busy;
        return open_error::other;
    }
    if (!isatty(fd_)) {
        message = "not a serial port";
        return open_error::not_a_terminal;
    }
    // Terminal programs take the same advisory lock; a port someone holds is busy.
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        message = e == EWOULDBLOCK ? "another program has it open" : std::strerror(e);
        return e == EWOULDBLOCK ? open_error::busy : open_error::other;
    }
    termios t{};
    if (tcgetattr(fd_, &t) != 0) {
        message = std::strerror(errno);
        return open_error::not_a_terminal;
    }
    cfmakeraw(&t);
    cfsetispeed(&t, B115200);
    cfsetospeed(&t, B115200);
    // cfmakeraw leaves the stop bits and hardware flow control as the device had them, so they are
    // cleared here; CSIZE is emptied before CS8 goes in.
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // With both at zero the driver does not hold a read back for more bytes; read_some waits in
    // poll instead.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(fd_, TCSANOW, &t) != 0) {
        message = std::strerror(errno);
        return open_error::other;
    }
    (void)tcflush(fd_, TCIOFLUSH); // nothing from before this program
    return open_error::none;
}

bool SerialPort::write_all(const void* data, std::size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        const ssize_t w = ::write(fd_, p, n);
        // A write may take only part: with n = 10 and w = 4, p moves on by 4 and the remaining 6
        // go round again.
        if (w > 0) {
            p += w;
            n -= static_cast<std::size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        // The output queue is full: wait up to 1000 ms for room, then retry the same remainder.
        if (w < 0 && errno == EAGAIN) {
            pollfd pfd{fd_, POLLOUT, 0};
            if (::poll(&pfd, 1, 1000) < 0 && errno != EINTR) return false;
            continue;
        }
        return false;
    }
    return true;
}

long SerialPort::read_some(uint8_t* buf, std::size_t n, int timeout_ms) {
    pollfd pfd{fd_, POLLIN, 0};
    const int r = ::poll(&pfd, 1, timeout_ms);
    if (r < 0) return -1;
    if (r == 0) return 0;
    // Testing POLLIN rather than the hang-up flag lets bytes that arrived before a hang-up still
    // be read.
    if ((pfd.revents & POLLIN) == 0) {
        // The other end went away (a pseudo-terminal's master closed, a USB port unplugged).
        errno = EIO;
        return -1;
    }
    const ssize_t got = ::read(fd_, buf, n);
    if (got < 0 && errno == EAGAIN) return 0;
    // End of file becomes an error, since 0 tells the caller that the time ran out.
    return got == 0 ? (errno = EIO, -1) : static_cast<long>(got);
}

int open_or_say(SerialPort& port, const std::string& device) {
    std::string why;
    const open_error e = port.open(device, why);
    const std::string head = "mirel: cannot use port " + device + ": ";
    switch (e) {
    case open_error::none:
        return 0;
    case open_error::missing:
    case open_error::not_a_terminal:
    case open_error::other:
        std::fprintf(stderr, "%s%s\n", head.c_str(), why.c_str());
        return EXIT_NO_BOARD;
    case open_error::no_permission:
        std::fprintf(stderr, "%s%s (on Debian, the dialout group may open serial ports)\n",
                     head.c_str(), why.c_str());
        return EXIT_NO_PERMISSION;
    case open_error::busy:
        std::fprintf(stderr, "%sbusy: %s\n", head.c_str(), why.c_str());
        return EXIT_BUSY;
    }
    // Reached only if e holds none of the named values, as each case above returns.
    return EXIT_NO_BOARD;
}

} // namespace port_client
