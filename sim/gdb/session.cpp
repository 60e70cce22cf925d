/*
 * Speaks the GDB remote protocol with one debugger and drives the target for it. serve() takes
 * packets from next_packet() and gives each to handle(), which calls the target and sends one
 * reply, except where a command ends the session or the debugger has gone. While the core runs,
 * the target calls back interrupt_requested(), which reads the same connection and queues packets
 * that arrive meanwhile. Two latches steer the way out: gone_ once the connection is lost, and
 * end_ once the session has a reason to end.
 */
#include "session.h"
#include "tdesc.h"

#include <charconv>
#include <cstdio>
#include <vector>

namespace larkfirm::sim::gdb {
namespace {

// GDB's own signal numbers, which stop replies carry.
enum : unsigned {
    kSigNone = 0,
    kSigInt = 2,
    kSigIll = 4,
    kSigTrap = 5,
    kSigBus = 10,
    kSigSegv = 11,
    kSigXcpu = 24,
};

// 0x4000 / 2 - 16 = 8176 bytes, which is 16352 hex digits and so fits the announced packet size.
constexpr size_t kMaxRead = kPacketSize / 2 - 16; // hex doubles it

std::string hex8(unsigned v) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02x", v & 0xFF);
    return buf;
}

std::string hex32(uint32_t v) {
    // Without leading zeros; eight digits and the terminator fit the buffer.
    char buf[12];
    std::snprintf(buf, sizeof buf, "%x", v);
    return buf;
}

bool starts(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// A hex number that fills `text` exactly.
template <class T> bool parse_hex(std::string_view text, T& out) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
    // Trailing characters fail, and so does a number too large for T: "100000000" does not fit 32
    // bits.
    return ec == std::errc() && end == text.data() + text.size();
}

// "ADDR,LEN" (followed by ':' and data in M and X packets; `rest` gets what follows).
bool parse_range(std::string_view args, uint32_t& address, uint32_t& length,
                 std::string_view* rest = nullptr) {
    // "20000000,4:01020304" gives address 0x20000000, length 4 and rest "01020304". With `rest`
    // given the colon is required. The outputs may be partly set on failure, so they count just
    // when the result is true.
    size_t comma = args.find(',');
    if (comma == std::string_view::npos) return false;
    std::string_view len = args.substr(comma + 1);
    if (rest) {
        size_t colon = len.find(':');
        if (colon == std::string_view::npos) return false;
        *rest = len.substr(colon + 1);
        len = len.substr(0, colon);
    }
    return parse_hex(args.substr(0, comma), address) && parse_hex(len, length);
}

// Matches the start of the target's fault detail, which begins with the halt name; a halt with
// neither prefix is reported as a segmentation fault.
unsigned fault_signal(std::string_view detail) {
    if (starts(detail, "usagefault")) return kSigIll;
    if (starts(detail, "busfault")) return kSigBus;
    return kSigSegv;
}

// Our one thread: absent, all (-1), any (0), 1, or the multiprocess forms.
bool our_thread(std::string_view tid) {
    return tid.empty() || tid == "-1" || tid == "0" || tid == "1" || tid == "p1.1" ||
           tid == "p1.-1" || tid == "p-1.-1" || tid == "p1";
}

} // namespace

Session::Session(Connection& connection, Target& target, std::function<bool()> should_end,
                 int ack_timeout_ms)
    : conn_(connection), target_(target), should_end_(std::move(should_end)),
      ack_timeout_ms_(ack_timeout_ms) {}

// The run is being ended from outside: the session ends with it, whatever it waits for.
bool Session::ending() {
    // The first reason to end stays: a session already detached or killed does not become ended.
    if (!end_ && should_end_ && should_end_()) end_ = SessionEnd::ended;
    return end_ == SessionEnd::ended;
}

std::string Session::stop_reply(const Stop& stop) {
    auto t = [](unsigned sig, std::string_view extra = {}) {
        // Each stop names thread 1, the one the thread queries list. A plain step gives
        // "T05thread:1;".
        return "T" + hex8(sig) + std::string(extra) + "thread:1;";
    };
    switch (stop.why) {
    case Stop::Why::step:
        return t(kSigTrap);
    case Stop::Why::breakpoint:
        return t(kSigTrap, stop.kind == PointKind::hardware ? "hwbreak:;" : "swbreak:;");
    case Stop::Why::watchpoint: {
        std::string_view key = stop.kind == PointKind::read     ? "rwatch:"
                               : stop.kind == PointKind::access ? "awatch:"
                                                                : "watch:";
        // A write hit at 0x20000010 gives "T05watch:20000010;thread:1;".
        return t(kSigTrap, std::string(key) + hex32(stop.data_address) + ";");
    }
    case Stop::Why::interrupted:
        return t(kSigInt);
    case Stop::Why::idle:
        return t(kSigNone);
    case Stop::Why::fault:
        return t(fault_signal(stop.detail));
    case Stop::Why::time_limit:
        return t(kSigXcpu);
    case Stop::Why::ended:
        // Tells the debugger that the program has exited with status 0, so it does not wait for a
        // halted core.
        return "W00";
    }
    return t(kSigTrap);
}

std::string Session::stop_message(const Stop& stop) {
    switch (stop.why) {
    case Stop::Why::idle:
        return "larkfirm-sim: the core idles (" + stop.detail + ")\n";
    case Stop::Why::fault:
        return "larkfirm-sim: the core halted in a fault (" + stop.detail + ")\n";
    case Stop::Why::time_limit:
        return "larkfirm-sim: the virtual time limit is reached (" + stop.detail + ")\n";
    case Stop::Why::ended:
        return "larkfirm-sim: the run was ended from outside\n";
    // An empty text tells resume() to send no console message.
    default:
        return "";
    }
}

// True means the connection still stands, not that a packet came: a time-out feeds an empty string
// and returns true as well. Callers look at packets_ or interrupt_ afterwards.
bool Session::read_more(int timeout_ms) {
    if (gone_) return false;
    std::optional<std::string> bytes = conn_.receive(timeout_ms);
    if (!bytes) {
        gone_ = true;
        return false;
    }
    reader_.feed(*bytes);
    while (!reader_.empty()) {
        Incoming in = reader_.pop();
        switch (in.kind) {
        case Incoming::Kind::packet:
            // The acknowledgement goes out on arrival, before the packet is handled, since
            // handling may be a long run.
            if (ack_) conn_.send("+");
            packets_.push_back(std::move(in.payload));
            break;
        case Incoming::Kind::bad_packet:
            if (ack_) conn_.send("-");
            break;
        case Incoming::Kind::interrupt:
            // Kept as a flag, not queued: interrupt_requested() reports it to a running target,
            // and several presses count as one.
            interrupt_ = true;
            break;
        case Incoming::Kind::ack:
            break;
        case Incoming::Kind::nack:
            // Only meaningful right after a reply; send_packet watches for it itself.
            break;
        }
    }
    return true;
}

std::optional<std::string> Session::next_packet() {
    // Packets queued during a run or while waiting for an acknowledgement are served first, in
    // order of arrival.
    while (packets_.empty()) {
        if (ending()) return std::nullopt;
        // When there is a callback to ask, the wait is cut to 100 ms so that ending() gets its
        // turn.
        if (!read_more(should_end_ ? 100 : -1)) return std::nullopt;
    }
    std::string p = std::move(packets_.front());
    packets_.pop_front();
    return p;
}

bool Session::send_packet(std::string_view payload) {
    std::string framed = frame(payload);
    // A refused frame is sent again, up to eight times in all. Each sending gets a new
    // acknowledgement deadline.
    for (int tries = 0; tries < 8; ++tries) {
        if (!conn_.send(framed)) {
            gone_ = true;
            return false;
        }
        if (!ack_) return true;
        // Wait for the acknowledgement; packets that overtake it wait their turn. One that
        // never comes is a debugger that is no longer there.
        const auto give_up =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(ack_timeout_ms_);
        for (;;) {
            if (ending()) return false;
            if (std::chrono::steady_clock::now() >= give_up) {
                gone_ = true;
                return false;
            }
            std::optional<std::string> bytes = conn_.receive(100);
            if (!bytes) {
                gone_ = true;
                return false;
            }
            reader_.feed(*bytes);
            // The first '+' or '-' of a read decides; later ones in the same read are ignored.
            bool acked = false, nacked = false;
            while (!reader_.empty()) {
                Incoming in = reader_.pop();
                if (in.kind == Incoming::Kind::ack && !acked && !nacked)
                    acked = true;
                else if (in.kind == Incoming::Kind::nack && !acked && !nacked)
                    nacked = true;
                else if (in.kind == Incoming::Kind::packet) {
                    // No test of ack_ is needed: this loop is reached just while acknowledgements
                    // are on.
                    conn_.send("+");
                    packets_.push_back(std::move(in.payload));
                } else if (in.kind == Incoming::Kind::bad_packet) {
                    conn_.send("-");
                } else if (in.kind == Incoming::Kind::interrupt) {
                    interrupt_ = true;
                }
            }
            // Checked after the reader is drained. A packet that came in the same read as the '+'
            // would otherwise sit in the reader until more bytes arrived.
            if (acked) return true;
            // Leaves the waiting loop, not the outer one, so the frame is sent again.
            if (nacked) break;
        }
    }
    return true; // the debugger keeps refusing the reply; carry on rather than hang
}

bool Session::interrupt_requested() {
    // A lost connection counts as a request too, so the core does not run on for a debugger that
    // has left.
    if (interrupt_ || gone_) return true;
    // The run loop asks often; looking at the socket every couple of milliseconds is enough.
    auto now = std::chrono::steady_clock::now();
    if (now - last_poll_ < std::chrono::milliseconds(2)) return false;
    last_poll_ = now;
    // Polls without waiting. A command that arrives during the run is queued and handled after the
    // stop reply.
    read_more(0);
    return interrupt_ || gone_;
}

SessionEnd Session::serve(const Stop& initial) {
    // A '?' may come before any run, so there must be an answer from the start.
    last_stop_ = stop_reply(initial);
    while (!end_) {
        std::optional<std::string> p = next_packet();
        // No packet means either the end from outside, which ending() has recorded in end_, or a
        // lost connection, which leaves it empty.
        if (!p) return end_.value_or(SessionEnd::disconnected);
        handle(*p);
        // A reply cut short by a signal is the run's end, not a debugger that left.
        if (gone_ && !end_ && !ending()) return SessionEnd::disconnected;
    }
    return *end_;
}

std::string Session::register_hex(unsigned regno) {
    uint64_t v = target_.read_register(regno);
    // Registers travel in target byte order, lowest byte first: 0x08000101 becomes "01010008". The
    // description's width decides the number of digits.
    std::string bytes;
    for (unsigned i = 0; i < kRegisters[regno].bits / 8; ++i)
        bytes += char(v >> (8 * i));
    return to_hex(bytes);
}

std::string Session::read_registers() {
    std::string out;
    // No separators: the debugger splits the string by the widths in the description, so order and
    // widths must agree with it.
    for (unsigned r = 0; r < kRegisters.size(); ++r)
        out += register_hex(r);
    return out;
}

std::string Session::write_registers(std::string_view hex) {
    std::string bytes;
    if (!from_hex(hex, bytes)) return "E01";
    size_t at = 0;
    // Values are collected first and written after the whole packet has been checked, so a
    // malformed one changes no register. Data that stops at a register boundary is accepted and
    // leaves the remaining registers alone.
    std::vector<std::pair<unsigned, uint64_t>> values;
    for (unsigned r = 0; r < kRegisters.size() && at < bytes.size(); ++r) {
        unsigned size = kRegisters[r].bits / 8;
        if (at + size > bytes.size()) return "E01";
        uint64_t v = 0;
        for (unsigned i = 0; i < size; ++i)
            v |= uint64_t(uint8_t(bytes[at + i])) << (8 * i);
        values.emplace_back(r, v);
        at += size;
    }
    // Bytes left over after the last register make the packet invalid.
    if (at != bytes.size()) return "E01";
    for (auto [r, v] : values)
        target_.write_register(r, v);
    return "OK";
}

std::string Session::read_register(std::string_view args) {
    unsigned regno = 0;
    if (!parse_hex(args, regno) || regno >= kRegisters.size()) return "E01";
    return register_hex(regno);
}

std::string Session::write_register(std::string_view args) {
    size_t eq = args.find('=');
    unsigned regno = 0;
    std::string bytes;
    // The data must have exactly the register's width: eight digits for 32 bits, sixteen for 64.
    if (eq == std::string_view::npos || !parse_hex(args.substr(0, eq), regno) ||
        regno >= kRegisters.size() || !from_hex(args.substr(eq + 1), bytes) ||
        bytes.size() != kRegisters[regno].bits / 8)
        return "E01";
    // Lowest byte first: "0=78563412" sets register 0 to 0x12345678.
    uint64_t v = 0;
    for (size_t i = 0; i < bytes.size(); ++i)
        v |= uint64_t(uint8_t(bytes[i])) << (8 * i);
    target_.write_register(regno, v);
    return "OK";
}

std::string Session::read_memory(std::string_view args) {
    uint32_t address = 0, length = 0;
    if (!parse_range(args, address, length)) return "E01";
    // A long request is shortened, not refused; the debugger sees from the reply's length how much
    // it got.
    if (length > kMaxRead) length = kMaxRead;
    // The range may not wrap past the top of the address space.
    if (length && address + (length - 1) < address) length = 0u - address;
    // For address 0xFFFFFFF0 and length 0x20 just 0x10 bytes are left to read here.
    std::string bytes(length, '\0');
    size_t got = target_.read_memory(address, reinterpret_cast<uint8_t*>(bytes.data()), length);
    // Nothing readable is an error, a readable beginning is a short reply, and a request for no
    // bytes gets an empty one.
    if (got == 0 && length) return "E14"; // EFAULT
    bytes.resize(got);
    return to_hex(bytes);
}

std::string Session::write_memory(std::string_view args, bool binary) {
    uint32_t address = 0, length = 0;
    std::string_view data;
    if (!parse_range(args, address, length, &data)) return "E01";
    std::string bytes;
    if (binary) {
        bytes = std::string(data); // the reader has undone the escapes
    } else if (!from_hex(data, bytes)) {
        return "E01";
    }
    // The announced length must equal the decoded data, because the target is handed the length
    // and reads that many bytes from the buffer.
    if (bytes.size() != length) return "E01";
    // Unlike a read, a wrapping write is refused whole. Length 0 passes and is answered OK, which
    // is how GDB probes for the X packet.
    if (length && address + (length - 1) < address) return "E14";
    if (!target_.write_memory(address, reinterpret_cast<const uint8_t*>(bytes.data()), length))
        return "E14";
    return "OK";
}

std::string Session::point(bool insert, std::string_view args) {
    // "TYPE,ADDR,KIND" with optional ";cond..." that this server does not evaluate.
    args = args.substr(0, args.find(';'));
    size_t c1 = args.find(',');
    // With no first comma, c2 is npos as well, so one test below covers both.
    size_t c2 = c1 == std::string_view::npos ? c1 : args.find(',', c1 + 1);
    unsigned type = 0;
    uint32_t address = 0, kind = 0;
    if (c2 == std::string_view::npos || !parse_hex(args.substr(0, c1), type) ||
        !parse_hex(args.substr(c1 + 1, c2 - c1 - 1), address) ||
        !parse_hex(args.substr(c2 + 1), kind))
        return "E01";
    // An empty reply means "not supported" in this protocol, while E01 means a failed request. The
    // test must precede the cast, which relies on PointKind's values following the packet's type
    // numbers.
    if (type > 4) return ""; // not a kind this server knows
    auto k = PointKind(type);
    bool code = k == PointKind::software || k == PointKind::hardware;
    // For data points the third field is the length in bytes, so zero would watch nothing.
    if (!code && kind == 0) return "E01";
    // For code points that field describes the instruction. It is replaced by 2, so insertion and
    // removal agree whatever was sent.
    uint32_t length = code ? 2 : kind;
    bool ok = insert ? target_.insert_point(k, address, length)
                     : target_.remove_point(k, address, length);
    return ok ? "OK" : "E01";
}

std::string Session::resume(bool step, std::optional<uint32_t> address) {
    if (address) target_.write_register(kRegPc, *address);
    // An interrupt that came while the core was already stopped must not stop this run at once.
    interrupt_ = false;
    Stop stop = target_.resume(step, [this] { return interrupt_requested(); });
    // The empty result is not a reply: callers test gone_ and send nothing.
    if (gone_) return {};
    // The stop about to be reported answers an interrupt that came during the run.
    interrupt_ = false;
    if (stop.why == Stop::Why::ended) end_ = SessionEnd::ended;
    std::string message = stop_message(stop);
    // Console text must go before the stop reply, because the debugger takes it while it still
    // regards the target as running.
    if (!message.empty()) send_packet("O" + to_hex(message));
    // Kept so that a later '?' repeats the same stop.
    last_stop_ = stop_reply(stop);
    return last_stop_;
}

std::string Session::handle_vcont(std::string_view actions) {
    // ";ACTION[:TID]" items; the first that names our thread wins.
    while (!actions.empty()) {
        if (actions[0] != ';') return "E01";
        actions.remove_prefix(1);
        std::string_view item = actions.substr(0, actions.find(';'));
        // The rest is now empty or starts with the next ';', which the test at the top of the loop
        // expects. For ";s:1;c" the first item steps thread 1 and the "c" is never looked at.
        actions.remove_prefix(item.size());
        size_t colon = item.find(':');
        std::string_view action = item.substr(0, colon);
        std::string_view tid = colon == std::string_view::npos ? "" : item.substr(colon + 1);
        if (!our_thread(tid) || action.empty()) continue;
        // Just the letter counts: the signal number in an action such as "C05" is ignored.
        switch (action[0]) {
        case 'c':
        case 'C':
            return resume(false, std::nullopt);
        case 's':
        case 'S':
            return resume(true, std::nullopt);
        case 't':
            // All-stop: the thread is already stopped.
            last_stop_ = "T00thread:1;";
            return last_stop_;
        default:
            return "E01";
        }
    }
    // Reached when no item named our thread, or there was none.
    return "E01";
}

std::string Session::handle_query(std::string_view p) {
    if (starts(p, "qSupported"))
        return "PacketSize=" + hex32(kPacketSize) +
               ";qXfer:features:read+;QStartNoAckMode+;swbreak+;hwbreak+;vContSupported+";
    if (p == "QStartNoAckMode") return "OK";
    if (starts(p, "qXfer:features:read:")) {
        // 20 is the length of "qXfer:features:read:"; what is left is "ANNEX:OFFSET,LENGTH".
        std::string_view rest = p.substr(20);
        size_t colon = rest.find(':');
        if (colon == std::string_view::npos) return "E01";
        if (rest.substr(0, colon) != "target.xml") return "E00";
        uint32_t offset = 0, length = 0;
        if (!parse_range(rest.substr(colon + 1), offset, length)) return "E01";
        std::string_view xml = target_xml();
        // An offset at or past the end is no error: it says that there is nothing more.
        if (offset >= xml.size()) return "l";
        std::string_view part = xml.substr(offset, std::min<size_t>(length, kMaxRead));
        // 'm' asks the debugger to come back for more, 'l' marks the last part. A 10000-byte
        // description asked for with a large length goes as 'm' with 8176 bytes, then from offset
        // 0x1ff0 as 'l' with 1824. The part is raw here; frame() escapes it, and even if each byte
        // needed an escape it would fit the packet size.
        return (offset + part.size() >= xml.size() ? "l" : "m") + std::string(part);
    }
    // Says the debugger joined something already running, so quitting GDB detaches by default and
    // does not kill the run.
    if (p == "qAttached") return "1";
    if (p == "qC") return "QC1";
    // The list has one entry; the follow-up query gets 'l' to close it.
    if (p == "qfThreadInfo") return "m1";
    if (p == "qsThreadInfo") return "l";
    if (starts(p, "qSymbol")) return "OK";
    return "";
}

void Session::handle(std::string_view p) {
    // Cases that break share the send at the end. Those that return have sent their own reply or
    // must send none.
    std::string reply;
    if (p.empty()) {
        reply = "";
    } else {
        std::string_view args = p.substr(1);
        switch (p[0]) {
        case '?':
            reply = last_stop_;
            break;
        case 'g':
            reply = read_registers();
            break;
        case 'G':
            reply = write_registers(args);
            break;
        case 'p':
            reply = read_register(args);
            break;
        case 'P':
            reply = write_register(args);
            break;
        case 'm':
            reply = read_memory(args);
            break;
        case 'M':
            reply = write_memory(args, false);
            break;
        case 'X':
            reply = write_memory(args, true);
            break;
        case 'Z':
        case 'z':
            reply = point(p[0] == 'Z', args);
            break;
        case 'c':
        case 's': {
            std::optional<uint32_t> address;
            uint32_t a = 0;
            if (!args.empty()) {
                // A bad address is refused before the core moves.
                if (!parse_hex(args, a)) {
                    reply = "E01";
                    break;
                }
                address = a;
            }
            reply = resume(p[0] == 's', address);
            // The result is empty because the connection is lost, so it must not go out as an
            // "unsupported" reply.
            if (gone_) return;
            break;
        }
        case 'C':
        case 'S': {
            // "Csig[;addr]": the signal is not delivered; a core has no such thing.
            std::optional<uint32_t> address;
            // The signal number before the ';' is not even parsed; without a ';' the core goes on
            // from its current PC.
            size_t semi = args.find(';');
            uint32_t a = 0;
            if (semi != std::string_view::npos) {
                if (!parse_hex(args.substr(semi + 1), a)) {
                    reply = "E01";
                    break;
                }
                address = a;
            }
            reply = resume(p[0] == 'S', address);
            if (gone_) return;
            break;
        }
        case 'v':
            if (p == "vCont?") {
                reply = "vCont;c;C;s;S;t";
            } else if (starts(p, "vCont;")) {
                // The ';' stays at the front, since handle_vcont() expects one before each item.
                reply = handle_vcont(p.substr(5));
                if (gone_) return;
            } else {
                reply = ""; // vMustReplyEmpty and everything else unknown
            }
            break;
        case 'H':
        case 'T':
            reply = "OK";
            break;
        case 'D':
            // Sent here because returning skips the common send. Setting end_ then makes serve()
            // leave its loop.
            send_packet("OK");
            end_ = SessionEnd::detached;
            return;
        case 'k':
            // A kill gets no reply.
            end_ = SessionEnd::killed;
            return;
        case 'q':
        case 'Q':
            reply = handle_query(p);
            if (p == "QStartNoAckMode") {
                // The OK itself still goes by the old rules: it is acknowledged, and sent again if
                // refused. Acknowledgements stop after it.
                send_packet(reply);
                ack_ = false;
                return;
            }
            break;
        default:
            reply = "";
            break;
        }
    }
    // The result is not looked at: a failed send sets gone_ or end_, which serve() checks next.
    send_packet(reply);
}

} // namespace larkfirm::sim::gdb
