// The server's socket: listens on 127.0.0.1 only, one debugger at a time.
#pragma once

#include "connection.h"

#include <cstdint>
#include <memory>

namespace larkfirm::sim::gdb {

class TcpConnection : public Connection {
  public:
    // A debugger that takes none of a reply's bytes for this long counts as gone.
    static constexpr int kSendTimeoutMs = 10000;
    explicit TcpConnection(int fd);
    ~TcpConnection() override;
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;
    std::optional<std::string> receive(int timeout_ms) override;
    bool send(std::string_view bytes) override;

  private:
    int fd_;
};

class TcpListener {
  public:
    // Port 0 picks a free one. Throws std::runtime_error when the port cannot be had.
    explicit TcpListener(uint16_t port);
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;
    uint16_t port() const { return port_; }
    // True when a debugger is waiting to be accepted (looks without waiting).
    bool pending() const;
    // Waits up to `timeout_ms` (negative: without limit); nullptr on time-out.
    std::unique_ptr<TcpConnection> accept(int timeout_ms);

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

} // namespace larkfirm::sim::gdb
