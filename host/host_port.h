// The PC side of the interpreter's port (mirel_port.h): what a host tool sets for it.
#pragma once

namespace host_port {
// Sets or clears the break flag mirel_port_break reports (a runner's SIGINT, a test).
void request_break(bool on);
} // namespace host_port
