/*
 * Alternates between free runs of the target and debugger sessions on one listening socket. A
 * pending connection interrupts the free run, is accepted and served, and after a detach or
 * disconnect the loop runs the target again. A kill, an end from outside or a free run that stops
 * by itself leaves run().
 */
#include "server.h"
#include "session.h"
#include "tcp.h"

namespace larkfirm::sim::gdb {

struct Server::Impl {
    explicit Impl(uint16_t port) : listener(port) {}
    TcpListener listener;
};

Server::Server(Target& target, ServerOptions options, std::function<void(const std::string&)> log)
    : target_(target), options_(options), log_(std::move(log)),
      impl_(std::make_unique<Impl>(options.port)) {}

// Defined here because destroying impl_ needs the complete Impl.
Server::~Server() = default;

uint16_t Server::port() const {
    return impl_->listener.port();
}

ServerResult Server::run() {
    TcpListener& listener = impl_->listener;
    std::string where = "127.0.0.1:" + std::to_string(listener.port());
    std::unique_ptr<TcpConnection> conn;
    auto should_end = [this] { return should_end_ && should_end_(); };
    if (options_.halt_at_reset) {
        log_("halted at reset, waiting for gdb on " + where);
        while (!conn) {
            if (should_end()) return {false, Stop{Stop::Why::ended}};
            // With a callback, waits are cut to 100 ms so that it is asked again.
            conn = listener.accept(should_end_ ? 100 : -1);
        }
    } else {
        log_("gdb server on " + where);
    }
    for (;;) {
        if (!conn) {
            // Free run: a debugger arriving stops the core where it is.
            Stop s = target_.resume(false, [&] { return listener.pending(); });
            // Interrupted means a debugger may be waiting; another reason is the run's result.
            if (s.why != Stop::Why::interrupted) return {false, s};
            conn = listener.accept(100); // it may have given up meanwhile
            if (!conn) continue;
        }
        log_("gdb attached");
        Session session(*conn, target_, should_end_, options_.ack_timeout_ms);
        SessionEnd end = session.serve(Stop{Stop::Why::step});
        conn.reset();
        // Points left behind would stop the next free run with nobody attached.
        target_.remove_all_points();
        if (end == SessionEnd::ended) {
            log_("the run was ended from outside");
            return {false, Stop{Stop::Why::ended}};
        }
        if (end == SessionEnd::killed) {
            log_("gdb killed the run");
            return {true, Stop{Stop::Why::interrupted}};
        }
        log_(end == SessionEnd::detached ? "gdb detached, the run goes on"
                                         : "gdb went away, the run goes on");
    }
}

} // namespace larkfirm::sim::gdb
