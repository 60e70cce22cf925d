// The JSON report of a run, and the peeks it carries.
#include "board/com1.h"
#include "core/machine.h"
#include "larkfirm_sim.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdio>
#include <stdexcept>

namespace larkfirm::sim {
namespace {

// Builds the JSON report from a board's state and reads the SYMBOL:BYTES items that ask for memory
// values in it. An item goes through parse_peek twice: check_peek uses it to test the symbol and
// its bytes ahead of time and answers with text, while report_json parses it again and throws if
// the item can't be served. Both pick the length by the same rule, so a change to one must be made
// in the other. The report reads scheduler, bus and exception state directly and changes none of
// it.
std::string hex_bytes(const std::vector<uint8_t>& bytes) {
    std::string out;
    for (uint8_t b : bytes) {
        char buf[3];
        std::snprintf(buf, sizeof buf, "%02x", b);
        out += buf;
    }
    return out;
}

} // namespace

// A missing size and a bad one end differently: "buf" gives a Peek with bytes unset, while "buf:",
// "buf:0" and "buf:8x" give nullopt. The first colon splits the item, so a symbol can't contain
// one.
std::optional<Peek> parse_peek(std::string_view item) {
    Peek p;
    auto colon = item.find(':');
    p.symbol = std::string(item.substr(0, colon));
    if (p.symbol.empty()) return std::nullopt;
    if (colon == std::string_view::npos) return p;
    std::string_view len = item.substr(colon + 1);
    size_t n = 0;
    auto [end, ec] = std::from_chars(len.data(), len.data() + len.size(), n);
    // from_chars stops at the first character that is no digit and still reports success, so the
    // end pointer must be checked too. ec catches a number too large for size_t.
    if (len.empty() || ec != std::errc() || end != len.data() + len.size() || n < 1 ||
        n > kMaxPeekBytes)
        return std::nullopt;
    p.bytes = n;
    return p;
}

std::string Board::check_peek(std::string_view item) const {
    auto p = parse_peek(item);
    if (!p)
        return "--peek wants SYMBOL or SYMBOL:BYTES with BYTES 1.." +
               std::to_string(kMaxPeekBytes) + ", got '" + std::string(item) + "'";
    auto s = symbol(p->symbol);
    if (!s) return "--peek: no symbol '" + p->symbol + "' in the image";
    // A size in the item wins, then the symbol's own size. A symbol of size 0 is taken as one
    // 4-byte word.
    size_t len = p->bytes.value_or(s->size ? s->size : 4);
    std::vector<uint8_t> probe(len);
    if (!impl_m().bus.read(s->address, probe.data(), uint32_t(len)))
        return "--peek " + p->symbol + ": " + std::to_string(len) + " bytes at " + hex(s->address) +
               " are not readable memory";
    return "";
}

std::string Board::report_json(const std::vector<std::string>& peeks) const {
    using nlohmann::json;
    Machine& m = impl_m();
    json j;
    j["halt"] = halt_name(m.sched.halt);
    j["halt_pc"] = m.sched.halt_pc;
    j["halt_symbol"] = halt_symbol();
    j["instructions"] = m.sched.n;
    j["virtual_us"] = m.now_us();
    double wall = wall_seconds();
    j["wall_s"] = wall;
    // A wall time of 0 would give infinity or NaN, which JSON has no number for.
    j["instructions_per_second"] = wall > 0 ? double(m.sched.n) / wall : 0.0;
    Clocks c = clocks();
    j["clocks"] = {{"sysclk", c.sysclk}, {"hclk", c.hclk}, {"pclk1", c.pclk1}, {"pclk2", c.pclk2}};
    const Com1& rec = com1();
    json com1 = {{"baud", rec.baud},
                 {"frame", rec.frame},
                 {"bytes", rec.bytes.size()},
                 {"hex", hex_bytes(rec.bytes)}};
    com1["first_byte_us"] = rec.first_byte_us ? json(*rec.first_byte_us) : json(nullptr);
    com1["last_byte_us"] = rec.last_byte_us ? json(*rec.last_byte_us) : json(nullptr);
    j["com1"] = com1;
    // Made an object explicitly, because a default json value would print as null rather than {}
    // when nothing is added.
    json pins = json::object();
    for (const PinState& p : this->pins())
        pins[p.name] = {{"level", p.level ? 1 : 0}, {"changes", p.changes}};
    j["pins"] = pins;
    j["stack_low_water"] = stack_low_water();
    j["warnings"] = m.warnings;
    json peek = json::object();
    for (const std::string& item : peeks) {
        auto p = parse_peek(item);
        if (!p) throw std::out_of_range("--peek: bad item '" + item + "'");
        Symbol s = require_symbol(p->symbol);
        size_t len = p->bytes.value_or(s.size ? s.size : 4);
        std::vector<uint8_t> bytes(len);
        if (!m.bus.read(s.address, bytes.data(), uint32_t(len)))
            throw std::out_of_range("--peek " + p->symbol + ": cannot read " + std::to_string(len) +
                                    " bytes at " + hex(s.address));
        // Up to 4 bytes become a number, lowest address least significant: 34 12 gives 0x1234,
        // printed as 4660. Longer values become hex text in memory order. A symbol peeked twice
        // keeps only its last value, as the name is the key.
        if (bytes.size() <= 4) {
            uint32_t v = 0;
            for (size_t i = 0; i < bytes.size(); ++i)
                v |= uint32_t(bytes[i]) << (8 * i);
            peek[p->symbol] = v;
        } else {
            peek[p->symbol] = hex_bytes(bytes);
        }
    }
    j["peek"] = peek;
    json regs = json::object();
    for (const std::string& r : report_register_names())
        regs[r] = reg(r);
    j["registers"] = regs;
    json exc = json::object();
    // Numbers 0 and 1 are passed over, since 1 is reset on a Cortex-M and 0 is no exception. An
    // exception that was never entered gets no key.
    for (unsigned e = 2; e < kExceptionCount; ++e)
        if (m.exc.entries[e]) exc[std::to_string(e)] = m.exc.entries[e];
    j["exception_entries"] = exc;
    return j.dump(2);
}

} // namespace larkfirm::sim
