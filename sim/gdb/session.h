// One debugger's session: reads packets, drives the target, answers. All-stop, one thread.
#pragma once

#include "connection.h"
#include "packet.h"
#include "target.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace larkfirm::sim::gdb {

// How a session ended.
enum class SessionEnd {
    detached,     // D: the target runs on
    killed,       // k: the run is to end
    disconnected, // the debugger went away without a word
    ended,        // the run was ended from outside; the debugger was told it has exited
};

class Session {
  public:
    // `should_end` (may be empty) is asked while waiting for the debugger: true ends the
    // session (a signal to the simulator). A debugger that does not acknowledge a reply
    // within `ack_timeout_ms` counts as gone.
    static constexpr int kAckTimeoutMs = 10000;
    Session(Connection& connection, Target& target, std::function<bool()> should_end = {},
            int ack_timeout_ms = kAckTimeoutMs);
    // Serves until the debugger detaches, kills or goes. `initial` is the stop the target is
    // in as the debugger arrives (the answer to '?').
    SessionEnd serve(const Stop& initial);

    // The stop reply for `stop` (without framing), and the console line sent before it.
    static std::string stop_reply(const Stop& stop);
    static std::string stop_message(const Stop& stop);

  private:
    // Next good packet; nullopt when the debugger has gone.
    std::optional<std::string> next_packet();
    bool send_packet(std::string_view payload);
    bool read_more(int timeout_ms);
    bool interrupt_requested();
    bool ending();
    // Handles one packet; sets end_ when the session is over.
    void handle(std::string_view packet);
    std::string resume(bool step, std::optional<uint32_t> address);
    std::string handle_vcont(std::string_view actions);
    std::string handle_query(std::string_view packet);
    std::string read_registers();
    std::string write_registers(std::string_view hex);
    std::string read_register(std::string_view args);
    std::string write_register(std::string_view args);
    std::string read_memory(std::string_view args);
    std::string write_memory(std::string_view args, bool binary);
    std::string point(bool insert, std::string_view args);
    std::string register_hex(unsigned regno);

    Connection& conn_;
    Target& target_;
    PacketReader reader_;
    std::deque<std::string> packets_;
    bool ack_ = true;
    bool interrupt_ = false;
    bool gone_ = false;
    std::optional<SessionEnd> end_;
    std::string last_stop_;
    std::chrono::steady_clock::time_point last_poll_{};
    std::function<bool()> should_end_;
    int ack_timeout_ms_;
};

} // namespace larkfirm::sim::gdb
