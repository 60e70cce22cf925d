// A byte channel to one debugger: a TCP socket, or a script in the tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace larkfirm::sim::gdb {

class Connection {
  public:
    virtual ~Connection() = default;
    // Waits up to `timeout_ms` (negative: without limit) for bytes. "" on time-out,
    // nullopt once the debugger has gone.
    virtual std::optional<std::string> receive(int timeout_ms) = 0;
    // False once the debugger has gone.
    virtual bool send(std::string_view bytes) = 0;
};

} // namespace larkfirm::sim::gdb
