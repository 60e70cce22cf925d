/*
 * Carries the debugger's byte stream over a loopback socket. A listener binds in its constructor,
 * and accept hands each new descriptor to a connection object that owns it and closes it on
 * destruction. Waiting goes through poll, so callers choose how long to block, and sends wait only
 * when the socket buffer is full.
 */
#include "tcp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace larkfirm::sim::gdb {
namespace {

// A signal ends the wait as a time-out does: the caller then sees whether the run is over.
bool wait_for(int fd, short events, int timeout_ms) {
    // Hang-ups and errors also make poll return above 0, so a closed peer counts as readable and
    // recv reports it.
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, timeout_ms) > 0;
}

bool wait_readable(int fd, int timeout_ms) {
    return wait_for(fd, POLLIN, timeout_ms);
}

} // namespace

TcpConnection::TcpConnection(int fd) : fd_(fd) {
    // Without this, small replies could be held back until earlier bytes are acknowledged.
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

TcpConnection::~TcpConnection() {
    ::close(fd_);
}

// An empty string means nothing arrived in time; nullopt means the peer closed or recv failed.
std::optional<std::string> TcpConnection::receive(int timeout_ms) {
    if (!wait_readable(fd_, timeout_ms)) return std::string();
    char buf[4096];
    for (;;) {
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n > 0) return std::string(buf, size_t(n));
        if (n < 0 && errno == EINTR) continue;
        return std::nullopt;
    }
}

bool TcpConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a broken pipe into an error return instead of SIGPIPE; MSG_DONTWAIT
        // leaves the waiting to the bounded poll below.
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            bytes.remove_prefix(size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_for(fd_, POLLOUT, kSendTimeoutMs)) return false;
            continue;
        }
        return false;
    }
    return true;
}

TcpListener::TcpListener(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK); // never on other interfaces
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 1) != 0) {
        // The text is taken before close can change errno, and close is needed because a throwing
        // constructor runs no destructor.
        std::string why = std::strerror(errno);
        ::close(fd_);
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + why);
    }
    // With port 0 the kernel chose the number, so it is read back.
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
}

TcpListener::~TcpListener() {
    ::close(fd_);
}

bool TcpListener::pending() const {
    return wait_readable(fd_, 0);
}

std::unique_ptr<TcpConnection> TcpListener::accept(int timeout_ms) {
    if (!wait_readable(fd_, timeout_ms)) return nullptr;
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<TcpConnection>(fd);
}

} // namespace larkfirm::sim::gdb
