/*
 * Turns payloads into checksummed frames and a raw byte stream back into events. On the way out,
 * frame() escapes the payload and sums the escaped bytes. On the way in, PacketReader::feed() runs
 * a state machine over the bytes, undoing escapes and checking sums as it goes, and queues events
 * for pop(). Its state lives between calls, so a packet may arrive in pieces of any size.
 */
#include "packet.h"

namespace larkfirm::sim::gdb {
namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool reserved(char c) {
    return c == '#' || c == '$' || c == '}' || c == '*';
}

} // namespace

// "OK" is 0x4F + 0x4B = 0x9A.
uint8_t checksum(std::string_view bytes) {
    unsigned sum = 0;
    for (char c : bytes)
        sum += uint8_t(c);
    return uint8_t(sum);
}

std::string escape_binary(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        if (reserved(c)) {
            out += '}';
            // '#' (0x23) goes out as '}' and 0x03, so no bare '#' can end the packet early.
            out += char(c ^ 0x20);
        } else {
            out += c;
        }
    }
    return out;
}

std::string unescape_binary(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '}') {
            out += bytes[i];
        } else if (i + 1 < bytes.size()) {
            out += char(bytes[++i] ^ 0x20);
        }
    }
    return out;
}

std::string frame(std::string_view payload) {
    // The payload must come in unescaped, or it would be escaped twice. The sum covers the escaped
    // form: "OK" becomes "$OK#9a" and an empty payload "$#00".
    std::string body = escape_binary(payload);
    static const char digits[] = "0123456789abcdef";
    uint8_t sum = checksum(body);
    std::string out = "$" + body + "#";
    out += digits[sum >> 4];
    out += digits[sum & 15];
    return out;
}

std::string to_hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
        out += digits[uint8_t(c) >> 4];
        out += digits[uint8_t(c) & 15];
    }
    return out;
}

bool from_hex(std::string_view hex, std::string& out) {
    // An odd length leaves `out` untouched; a bad digit leaves the pairs decoded before it.
    if (hex.size() % 2) return false;
    out.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out += char(hi << 4 | lo);
    }
    return true;
}

void PacketReader::feed(std::string_view bytes) {
    for (char c : bytes) {
        switch (state_) {
        case State::idle:
            if (c == '$') {
                state_ = State::payload;
                payload_.clear();
                sum_ = 0;
            } else if (c == '+') {
                events_.push_back({Incoming::Kind::ack, {}});
            } else if (c == '-') {
                events_.push_back({Incoming::Kind::nack, {}});
            } else if (c == '\x03') {
                // The interrupt byte counts just between packets; inside a payload 0x03 is data.
                events_.push_back({Incoming::Kind::interrupt, {}});
            }
            break;
        case State::payload:
            // The sum is over the bytes as sent, so '}' counts too; the closing '#' is added here
            // and taken off again below.
            sum_ = uint8_t(sum_ + uint8_t(c));
            if (c == '#') {
                sum_ = uint8_t(sum_ - uint8_t('#'));
                state_ = State::check1;
            } else if (c == '}') {
                state_ = State::escape;
            } else {
                payload_ += c;
            }
            // Exactly kPacketSize decoded bytes still pass. The escape state does not test the
            // size, but the next byte, even '#', comes through here.
            if (payload_.size() > kPacketSize) {
                events_.push_back({Incoming::Kind::bad_packet, {}});
                payload_.clear();
                state_ = State::idle;
            }
            break;
        case State::escape:
            sum_ = uint8_t(sum_ + uint8_t(c));
            payload_ += char(c ^ 0x20);
            state_ = State::payload;
            break;
        case State::check1:
            check_ = unsigned(hex_digit(c)) << 4;
            // A value no two digits can give: the second digit is still consumed, then the
            // comparison fails.
            if (hex_digit(c) < 0) check_ = 0x1000;
            state_ = State::check2;
            break;
        case State::check2: {
            int d = hex_digit(c);
            bool good = d >= 0 && check_ < 0x100 && (check_ | unsigned(d)) == sum_;
            events_.push_back(
                {good ? Incoming::Kind::packet : Incoming::Kind::bad_packet, std::move(payload_)});
            // The string was moved from, so it is put back into a known state.
            payload_.clear();
            state_ = State::idle;
            break;
        }
        }
    }
}

Incoming PacketReader::pop() {
    // The queue must not be empty; callers check empty() first.
    Incoming e = std::move(events_.front());
    events_.pop_front();
    return e;
}

} // namespace larkfirm::sim::gdb
