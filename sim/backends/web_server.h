// The page's server: HTTP for the page's own files and a download of the pin log, and one
// WebSocket for the page that drives the board. It listens on 127.0.0.1 only, every request
// carries the run's token, and it runs on a thread of its own (web_link.h says what it shares).
#pragma once

#include "backends/web_link.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace larkfirm::sim::web {

struct ServerOptions {
    uint16_t port = 0;   // 0: a free port
    std::string token;   // every URL's ?token=
    std::string pin_log; // the VCD the page downloads ("" : none)
};

class Server {
  public:
    // Listens (throws std::runtime_error when it cannot), then serves on its own thread.
    Server(Link& link, ServerOptions options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    uint16_t port() const;
    // From any thread: frames are waiting, or the inbound queue has room again.
    void wake();
    void stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A token for the URL: 128 random bits in hex.
std::string make_token();

} // namespace larkfirm::sim::web
