// GDB remote serial protocol framing: $payload#checksum, acknowledgements, the interrupt
// byte, and the escaping of binary data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace larkfirm::sim::gdb {

// "$payload#cs" with the payload's characters that framing reserves escaped.
std::string frame(std::string_view payload);
// Modulo-256 sum of the bytes, as the checksum field carries it.
uint8_t checksum(std::string_view bytes);
// Binary data as X packets and qXfer replies carry it: '#', '$', '}' and '*' become
// '}' followed by the byte XOR 0x20.
std::string escape_binary(std::string_view bytes);
// The reverse; a lone '}' at the end is dropped.
std::string unescape_binary(std::string_view bytes);

std::string to_hex(std::string_view bytes);
// False on an odd length or a non-hex digit.
bool from_hex(std::string_view hex, std::string& out);

// The largest packet the server takes (and tells the debugger in qSupported).
inline constexpr size_t kPacketSize = 0x4000;

// What arrives from the debugger, split into events.
struct Incoming {
    enum class Kind { packet, bad_packet, ack, nack, interrupt };
    Kind kind;
    std::string payload; // packet: the payload with escapes undone
};

// Splits a byte stream into packets, acknowledgements and interrupts. Noise between packets
// is skipped; a packet whose checksum does not match, or that grows past kPacketSize, is a
// bad_packet (the rest of an overlong one is skipped as noise).
class PacketReader {
  public:
    void feed(std::string_view bytes);
    bool empty() const { return events_.empty(); }
    Incoming pop();

  private:
    enum class State { idle, payload, escape, check1, check2 };
    State state_ = State::idle;
    std::string payload_;
    uint8_t sum_ = 0;
    unsigned check_ = 0;
    std::deque<Incoming> events_;
};

} // namespace larkfirm::sim::gdb
