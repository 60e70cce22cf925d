// The debugger's side of a run: listens on 127.0.0.1, lets the target run free until a
// debugger attaches (or holds it at reset until one does), serves sessions one after the
// other, and returns when the run is over.
#pragma once

#include "target.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace larkfirm::sim::gdb {

struct ServerOptions {
    uint16_t port = 0;          // 0: any free port (the log line says which)
    bool halt_at_reset = false; // wait for a debugger before the first instruction
    int ack_timeout_ms = 10000; // a debugger that acknowledges no reply for this long is gone
};

struct ServerResult {
    bool killed = false; // a debugger's kill ended the run; else `last` did (which is
                         // Stop::Why::ended when the run was ended from outside)
    Stop last;           // the stop that ended the run (idle, fault, time limit)
};

class Server {
  public:
    // `log` gets one line per event a user wants to know of (listening, attached, detached).
    // Throws std::runtime_error when the port cannot be had.
    Server(Target& target, ServerOptions options, std::function<void(const std::string&)> log);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    uint16_t port() const;
    // Asked while waiting for a debugger or its packets: true ends the run (a signal to the
    // simulator; a running core is stopped by the same signal through the scheduler).
    void set_should_end(std::function<bool()> should_end) { should_end_ = std::move(should_end); }
    ServerResult run();

  private:
    struct Impl;
    Target& target_;
    ServerOptions options_;
    std::function<void(const std::string&)> log_;
    std::function<bool()> should_end_;
    std::unique_ptr<Impl> impl_;
};

} // namespace larkfirm::sim::gdb
