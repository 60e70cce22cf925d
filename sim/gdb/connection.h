// A byte channel to one debugger: a TCP socket, or a script in the tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace larkfirm::sim::gdb {

class Connection {
  public:
    virtual ~Connection() = default;
    // Waits up to `timeout_ms` (negative: without limit) for bytes. "" on time-out or when
    // a signal came (the caller looks at why it should stop), nullopt once the debugger has gone.
    virtual std::optional<std::string> receive(int timeout_ms) = 0;
    // False once the debugger has gone, or took no bytes for a bounded time, or a signal
    // came while it would not take them.
    virtual bool send(std::string_view bytes) = 0;
};

} // namespace larkfirm::sim::gdb
