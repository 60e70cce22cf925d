// The GDB remote protocol against a fake target: framing, acknowledgements, registers,
// memory, break- and watchpoints, resuming, Ctrl-C, stop replies, the end of a session.
#include "packet.h"
#include "session.h"
#include "tdesc.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <map>
#include <tuple>
#include <vector>

using namespace larkfirm::sim::gdb;

namespace {

// Plays the debugger's side from a script. Each packet the session sends is acknowledged
// while acknowledgements are on; once the script is spent the debugger has gone.
class ScriptedDebugger : public Connection {
  public:
    // One entry is handed over per receive() call, as raw bytes, so a test can queue a packet with
    // a wrong checksum as easily as a well-framed one.
    std::deque<std::string> input;
    std::string output;
    // Follows the mode the session should be in: true until the reply to QStartNoAckMode has gone
    // out.
    bool acks = true;
    // Packets sent by the session whose "+" it has yet to read; receive() pays these off before it
    // touches the script.
    int pending_acks = 0;
    std::string on_poll; // handed over the first time the session only looks (timeout 0)

    // Serves owed acknowledgements first, then a look with timeout 0, then the next script entry.
    // No value means the debugger has gone; an empty string means nothing has arrived yet.
    std::optional<std::string> receive(int timeout_ms) override {
        if (pending_acks > 0) {
            --pending_acks;
            return std::string("+");
        }
        // A look must not use up the script: those entries are for after the run stops. So with
        // input still queued and on_poll spent, the answer is an empty string and the run goes on;
        // with both empty it is a hang-up.
        if (timeout_ms == 0) {
            if (on_poll.empty() && input.empty()) return std::nullopt;
            std::string out = std::move(on_poll);
            // A moved-from string has unspecified contents; clearing it makes sure the bytes are
            // handed over once.
            on_poll.clear();
            return out;
        }
        if (input.empty()) return std::nullopt;
        std::string s = std::move(input.front());
        input.pop_front();
        // The mode cannot change here, because the session's "OK" to this request is still
        // acknowledged. The flag defers the change to the next packet sent.
        if (s == "$QStartNoAckMode#b0") acks_after_next_ = true;
        return s;
    }
    bool send(std::string_view bytes) override {
        output += bytes;
        // A bare "+" or "-" from the session is no packet and earns no acknowledgement.
        if (acks && bytes.starts_with("$")) {
            // Counted before acks is turned off, so the "OK" that starts no-ack mode still gets
            // its "+", and the packets after it get none.
            ++pending_acks;
            if (acks_after_next_) acks = acks_after_next_ = false;
        }
        return true;
    }
    // The session's replies, in order (acknowledgements left out).
    std::vector<std::string> replies() const {
        // Parses the whole output with the same reader the session uses, so payloads come back
        // unescaped. A reply with a bad checksum is dropped here and shows up in a test as a
        // missing entry.
        PacketReader r;
        r.feed(output);
        std::vector<std::string> out;
        while (!r.empty()) {
            Incoming in = r.pop();
            if (in.kind == Incoming::Kind::packet) out.push_back(in.payload);
        }
        return out;
    }

  private:
    bool acks_after_next_ = false;
};

// Stands in for the core: it logs what the session asks for and ends each run as the test laid
// down. It outlives a session, so a test can hold several conversations with one target and
// inspect the fields afterwards.
struct FakeTarget : Target {
    // Accessed with at(), so a register number past the table would throw; the session has to
    // refuse such numbers before it calls the target.
    std::array<uint64_t, kRegisters.size()> regs{};
    uint32_t mem_base = 0x20000000;
    std::vector<uint8_t> mem = std::vector<uint8_t>(64, 0);
    // Both insertions and removals are appended, in call order. remove_all_points() empties this
    // log, so a test that compares it relies on the session not calling that after the first Z
    // packet.
    std::vector<std::tuple<bool, PointKind, uint32_t, uint32_t>> points; // insert?, kind, ..
    std::deque<Stop> stops;          // what each resume ends with
    bool wait_for_interrupt = false; // resume runs until the debugger interrupts
    std::vector<bool> resumed;       // step? per resume

    uint64_t read_register(unsigned regno) override { return regs.at(regno); }
    void write_register(unsigned regno, uint64_t v) override { regs.at(regno) = v; }
    // Copies bytes up to the first address outside mem and returns how many it got. With 64 bytes
    // at 0x20000000, a read of 8 at 0x2000003e gives 2, and one that starts outside gives 0.
    size_t read_memory(uint32_t a, uint8_t* out, size_t n) override {
        size_t got = 0;
        for (; got < n && a + got >= mem_base && a + got < mem_base + mem.size(); ++got)
            out[got] = mem[a + got - mem_base];
        return got;
    }
    // All or nothing. The lower bound is tested first because a - mem_base would wrap below it; at
    // 0x2000003f with n = 2 the sum is 63 + 2 = 65 > 64, so no byte is stored.
    bool write_memory(uint32_t a, const uint8_t* in, size_t n) override {
        if (a < mem_base || a - mem_base + n > mem.size()) return false;
        std::copy(in, in + n, mem.begin() + (a - mem_base));
        return true;
    }
    // The attempt is logged even when refused; address 0xDEAD is the one that plays a target
    // unable to set the point.
    bool insert_point(PointKind k, uint32_t a, uint32_t n) override {
        points.emplace_back(true, k, a, n);
        return a != 0xDEAD;
    }
    void remove_all_points() override { points.clear(); }
    bool remove_point(PointKind k, uint32_t a, uint32_t n) override {
        points.emplace_back(false, k, a, n);
        return true;
    }
    Stop resume(bool step, const std::function<bool()>& interrupted) override {
        resumed.push_back(step);
        if (wait_for_interrupt) {
            // Bounds the wait: if the interrupt is not noticed, the run ends as time_limit after
            // about 5 s and the test fails instead of hanging.
            auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!interrupted())
                if (std::chrono::steady_clock::now() > give_up) return {Stop::Why::time_limit};
            return {Stop::Why::interrupted};
        }
        // With no stop queued, a step ends as a step and a continue ends idle, so simple tests
        // need not fill stops.
        Stop s = stops.empty() ? Stop{step ? Stop::Why::step : Stop::Why::idle} : stops.front();
        if (!stops.empty()) stops.pop_front();
        return s;
    }
};

// Runs a session over `packets` (payloads, framed here) and returns its replies.
std::vector<std::string> converse(FakeTarget& target, const std::vector<std::string>& packets,
                                  SessionEnd expect_end = SessionEnd::disconnected,
                                  ScriptedDebugger* debugger = nullptr) {
    // Used when the caller passes no debugger; a test passes its own to preset on_poll or to look
    // at the raw output.
    ScriptedDebugger local;
    ScriptedDebugger& d = debugger ? *debugger : local;
    for (const std::string& p : packets)
        d.input.push_back(frame(p));
    Session s(d, target);
    // The stop given to serve() is the one "?" reports until the target has been resumed.
    EXPECT_EQ(s.serve({Stop::Why::interrupted}), expect_end);
    return d.replies();
}

std::string one(FakeTarget& t, const std::string& packet) {
    auto r = converse(t, {packet});
    return r.empty() ? "<none>" : r.back();
}

} // namespace

TEST(GdbFraming, FramesChecksumsAndEscapes) {
    // The checksum is the byte sum modulo 256: 'O' 0x4f + 'K' 0x4b = 0x9a.
    EXPECT_EQ(frame("OK"), "$OK#9a");
    EXPECT_EQ(frame(""), "$#00");
    // Reserved bytes are escaped and the checksum covers the escaped form.
    std::string raw("a#b$c}d*e\x03", 10);
    std::string esc = escape_binary(raw);
    // An escaped byte is '}' followed by the byte xor 0x20: '#' 0x23 becomes 0x03, '*' 0x2a
    // becomes 0x0a. The plain 0x03 at the end stays as it is. The literals are split because
    // "\x03b" would be read as the single byte 0x3b.
    EXPECT_EQ(esc, "a}\x03"
                   "b}\x04"
                   "c}]d}\x0a"
                   "e\x03");
    EXPECT_EQ(unescape_binary(esc), raw);
    EXPECT_EQ(frame(raw).substr(1, esc.size()), esc);

    PacketReader r;
    // Noise, an ack, a nack, an interrupt, a good packet with an escape, a bad checksum,
    // and a packet split over two feeds.
    r.feed("xx+-\x03$X}\x03#");
    // Computes the two hex digits over the escaped bytes: 0x58 + 0x7d + 0x03 = 0xd8. The feed
    // breaks between '#' and the digits, and the 0x03 inside the packet must not count as an
    // interrupt, unlike the one before '$'.
    r.feed(std::string(1, "0123456789abcdef"[checksum("X}\x03") >> 4]) +
           "0123456789abcdef"[checksum("X}\x03") & 15]);
    // The sum of "m0,4" is 0xfd, so 00 is wrong. The reader still has to find the '$' that follows
    // directly.
    r.feed("$m0,4#00$g");
    r.feed("#67");
    std::vector<std::pair<Incoming::Kind, std::string>> got;
    while (!r.empty()) {
        Incoming in = r.pop();
        got.emplace_back(in.kind, in.payload);
    }
    using K = Incoming::Kind;
    // The leading "xx" leaves no entry, and a bad packet still carries its payload.
    std::vector<std::pair<Incoming::Kind, std::string>> want{
        {K::ack, ""},      {K::nack, ""},           {K::interrupt, ""},
        {K::packet, "X#"}, {K::bad_packet, "m0,4"}, {K::packet, "g"}};
    EXPECT_EQ(got, want);

    // A packet that never ends is cut off, not kept growing; the next one is read again.
    r.feed("$" + std::string(kPacketSize + 1, 'a'));
    // The tail of the oversized packet, its '#00' included, is swallowed: one bad_packet comes
    // out, then "g", then nothing.
    r.feed("aaa#00$g#67");
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.pop().kind, K::bad_packet);
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.pop().payload, "g");
    EXPECT_TRUE(r.empty());

    // The explicit length keeps the leading zero byte, which would otherwise end the string.
    // Odd-length input and non-hex digits are refused.
    std::string out;
    EXPECT_TRUE(from_hex(to_hex(std::string("\x00\xff\x7f", 3)), out));
    EXPECT_EQ(out, std::string("\x00\xff\x7f", 3));
    EXPECT_FALSE(from_hex("abc", out));
    EXPECT_FALSE(from_hex("zz", out));
}

TEST(GdbSession, AcknowledgesUntilNoAckModeAndRefusesBadChecksums) {
    FakeTarget t;
    ScriptedDebugger d;
    // Queued by hand because converse() would frame the first packet with a correct checksum.
    d.input = {"$qSupported:multiprocess+;swbreak+#00", frame("qSupported:swbreak+"),
               frame("QStartNoAckMode"), frame("?")};
    Session s(d, t);
    EXPECT_EQ(s.serve({Stop::Why::interrupted}), SessionEnd::disconnected);
    // '-' for the corrupted packet, '+' before each good one's reply, none after no-ack.
    EXPECT_EQ(d.output.substr(0, 2), "-+");
    // Three replies for four packets: the corrupted one is answered by '-' alone.
    auto r = d.replies();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_NE(r[0].find("PacketSize=4000"), std::string::npos);
    for (const char* feature :
         {"qXfer:features:read+", "QStartNoAckMode+", "swbreak+", "hwbreak+", "vContSupported+"})
        EXPECT_NE(r[0].find(feature), std::string::npos) << feature;
    EXPECT_EQ(r[1], "OK");
    EXPECT_EQ(r[2], "T02thread:1;");
    // Searches from the "OK" reply on, since the qSupported reply before it contains '+' in its
    // feature names.
    EXPECT_EQ(d.output.find('+', d.output.find("$OK#")), std::string::npos);
}

TEST(GdbSession, TargetDescriptionInChunks) {
    FakeTarget t;
    std::string xml;
    // Offsets and lengths travel in hex: the step of 100 is the 64 in the request. Since one()
    // opens a new session per chunk, a chunk must depend on the request alone. 'm' means more
    // follows, 'l' marks the last chunk.
    for (size_t off = 0;; off += 100) {
        char req[64];
        std::snprintf(req, sizeof req, "qXfer:features:read:target.xml:%zx,64", off);
        std::string r = one(t, req);
        ASSERT_TRUE(r[0] == 'm' || r[0] == 'l') << r;
        xml += r.substr(1);
        if (r[0] == 'l') break;
    }
    EXPECT_EQ(xml, target_xml());
    for (const char* feature :
         {"org.gnu.gdb.arm.m-profile", "org.gnu.gdb.arm.vfp", "org.gnu.gdb.arm.m-system"})
        EXPECT_NE(xml.find(feature), std::string::npos) << feature;
    // The XML lists the table's registers in its order and sizes (g packets depend on it).
    size_t at = 0;
    // The closing quote in the pattern keeps "s1" from matching "s10", and including bitsize ties
    // each size to its name.
    for (const RegisterInfo& r : kRegisters) {
        std::string want =
            "<reg name=\"" + std::string(r.name) + "\" bitsize=\"" + std::to_string(r.bits) + "\"";
        size_t found = xml.find(want);
        ASSERT_NE(found, std::string::npos) << want;
        EXPECT_GT(found, at) << r.name;
        at = found;
    }
    EXPECT_EQ(one(t, "qXfer:features:read:other.xml:0,100"), "E00");
}

TEST(GdbSession, RegistersReadAndWrittenInTheDescriptionsOrder) {
    FakeTarget t;
    // Each value contains its register number, so a register in the wrong place is recognisable:
    // register 34 holds 0x1122 and reads as "22110000".
    for (unsigned i = 0; i < t.regs.size(); ++i)
        t.regs[i] = 0x1100 + i;
    t.regs[kRegD0] = 0x0123456789abcdefull;
    std::string g = one(t, "g");
    // 17 core words, 16 doubles, fpscr, 32 singles, 6 system words.
    ASSERT_EQ(g.size(), 2 * (17 * 4 + 16 * 8 + 4 + 32 * 4 + 6 * 4));
    EXPECT_EQ(g.substr(0, 8), "00110000");                         // r0, little-endian
    EXPECT_EQ(g.substr(17 * 8, 16), "efcdab8967452301");           // d0
    EXPECT_EQ(g.substr(2 * (17 * 4 + 16 * 8 + 4), 8), "22110000"); // s0 = register 34
    EXPECT_EQ(g.substr(g.size() - 8), "47110000");                 // control = register 71

    // Register numbers are hex and values little-endian: Pf is register 15, P11 is 17 (d0), p47 is
    // 71, the last one. p48 is one past the table, P5=01 is too short for a word and zz is no
    // number, so these three give E01.
    std::vector<std::string> r =
        converse(t, {"Pf=78563412", "pf", "P11=0000000000000840", "p47", "p48", "P5=01", "pzz"});
    EXPECT_EQ(r,
              (std::vector<std::string>{"OK", "78563412", "OK", "47110000", "E01", "E01", "E01"}));
    EXPECT_EQ(t.regs[15], 0x12345678u);
    EXPECT_EQ(t.regs[17], 0x4008000000000000ull);

    // Position 0 is the 'G', so r0 is the eight digits from 1. A packet one byte short of the full
    // 352 is refused.
    std::string G = "G" + g;
    G.replace(1, 8, "efbeadde");
    EXPECT_EQ(one(t, G), "OK");
    EXPECT_EQ(t.regs[0], 0xdeadbeefu);
    EXPECT_EQ(one(t, "G" + g.substr(0, g.size() - 2)), "E01");
}

TEST(GdbSession, MemoryReadsWritesAndErrors) {
    FakeTarget t;
    for (unsigned i = 0; i < t.mem.size(); ++i)
        t.mem[i] = uint8_t(i);
    std::string bin("\x23\x24\x7d\x2a", 4); // every reserved byte, escaped by frame()
    std::vector<std::string> r = converse(t, {
                                                 "m20000000,4",
                                                 "m2000003e,8", // runs off the end: partial
                                                 "m10000000,4", // nothing there
                                                 "m20000000,0",
                                                 "M20000010,2:abcd",
                                                 "M20000010,2:abc",
                                                 "X20000020,4:" + bin,
                                                 "X20000000,0:",
                                                 "M2000003f,2:0102", // off the end: nothing
                                                 "mffffffff,8",
                                                 "m20000000",
                                             });
    // E01 answers a request that cannot be parsed, such as odd hex digits or a missing length; E14
    // answers one the target could not carry out. Reading zero bytes succeeds with an empty reply.
    EXPECT_EQ(r, (std::vector<std::string>{"00010203", "3e3f", "E14", "", "OK", "E01", "OK", "OK",
                                           "E14", "E14", "E01"}));
    EXPECT_EQ(t.mem[0x10], 0xab);
    EXPECT_EQ(t.mem[0x11], 0xcd);
    EXPECT_EQ(std::string(t.mem.begin() + 0x20, t.mem.begin() + 0x24), bin);
    // The refused two-byte write at 0x2000003f must not have stored its first byte.
    EXPECT_EQ(t.mem[0x3f], 0x3f);
}

TEST(GdbSession, BreakAndWatchPointsReachTheTarget) {
    FakeTarget t;
    // Covers the five kinds, a condition list after ';' that is skipped, a point the target
    // refuses (dead), an unknown type, which gets the empty reply, a zero-length watch and a
    // malformed address.
    std::vector<std::string> r = converse(
        t, {"Z0,8000124,2", "z0,8000124,2", "Z1,8000200,4", "Z2,20000100,4", "Z3,20000104,1",
            "Z4,20000108,2;X2,1234", "Z0,dead,2", "Z5,0,0", "Z2,20000100,0", "Z0,zz,2"});
    EXPECT_EQ(
        r, (std::vector<std::string>{"OK", "OK", "OK", "OK", "OK", "OK", "E01", "", "E01", "E01"}));
    using P = PointKind;
    // The hardware breakpoint was asked for with length 4 and arrives as 2. The last three
    // requests are missing because they are turned down before reaching the target.
    std::vector<std::tuple<bool, PointKind, uint32_t, uint32_t>> want{
        {true, P::software, 0x8000124, 2}, {false, P::software, 0x8000124, 2},
        {true, P::hardware, 0x8000200, 2}, {true, P::write, 0x20000100, 4},
        {true, P::read, 0x20000104, 1},    {true, P::access, 0x20000108, 2},
        {true, P::software, 0xdead, 2}};
    EXPECT_EQ(t.points, want);
}

TEST(GdbSession, StopRepliesSayWhy) {
    struct Case {
        Stop stop;
        const char* reply;
        // Whether console text, an 'O' packet with hex contents, comes before the stop reply.
        bool message;
    } cases[] = {
        {{Stop::Why::step}, "T05thread:1;", false},
        {{Stop::Why::breakpoint, PointKind::software}, "T05swbreak:;thread:1;", false},
        {{Stop::Why::breakpoint, PointKind::hardware}, "T05hwbreak:;thread:1;", false},
        {{Stop::Why::watchpoint, PointKind::write, 0x20000144},
         "T05watch:20000144;thread:1;",
         false},
        {{Stop::Why::watchpoint, PointKind::read, 0x20000010},
         "T05rwatch:20000010;thread:1;",
         false},
        {{Stop::Why::watchpoint, PointKind::access, 0x20000010},
         "T05awatch:20000010;thread:1;",
         false},
        {{Stop::Why::interrupted}, "T02thread:1;", false},
        {{Stop::Why::idle, {}, 0, "idle at 0x08000200 in main"}, "T00thread:1;", true},
        {{Stop::Why::fault, {}, 0, "hardfault at 0x08000300"}, "T0bthread:1;", true},
        {{Stop::Why::fault, {}, 0, "busfault at 0x08000300"}, "T0athread:1;", true},
        {{Stop::Why::fault, {}, 0, "usagefault at 0x08000300"}, "T04thread:1;", true},
        {{Stop::Why::time_limit, {}, 0, "10000 ms"}, "T18thread:1;", true},
    };
    // The three fault cases differ in nothing but the detail text, so the signal number in the
    // reply has to come from its first word: hardfault 0b, busfault 0a, usagefault 04.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        FakeTarget t;
        t.stops = {c.stop};
        std::vector<std::string> r = converse(t, {"c", "?"});
        // One reply for "c" and one for "?", plus the console text where there is some; "?" does
        // not repeat that text.
        ASSERT_EQ(r.size(), c.message ? 3u : 2u);
        EXPECT_EQ(r.back(), c.reply); // '?' repeats the last stop
        EXPECT_EQ(r[r.size() - 2], c.reply);
        if (c.message) {
            std::string text;
            ASSERT_EQ(r[0][0], 'O');
            ASSERT_TRUE(from_hex(r[0].substr(1), text));
            EXPECT_NE(text.find(c.stop.detail), std::string::npos) << text;
        }
    }
}

TEST(GdbSession, ContinueStepAndVCont) {
    FakeTarget t;
    std::vector<std::string> r =
        converse(t, {"vCont?", "s", "c", "s8000100", "vCont;s:1;c", "vCont;c:2;s", "vCont;S05:p1.1",
                     "vCont;C0b", "vCont;t", "vCont;x", "vCont", "c12zz"});
    // "vCont;c:2;s" steps, because c is for thread 2 and the default s is left for thread 1.
    // "vCont;t" repeats the last stop, here T00.
    EXPECT_EQ(r, (std::vector<std::string>{"vCont;c;C;s;S;t", "T05thread:1;",
                                           "O" + to_hex(Session::stop_message({Stop::Why::idle})),
                                           "T00thread:1;", "T05thread:1;", "T05thread:1;",
                                           "T05thread:1;", "T05thread:1;",
                                           "O" + to_hex(Session::stop_message({Stop::Why::idle})),
                                           "T00thread:1;", "T00thread:1;", "E01", "", "E01"}));
    // Seven runs: the queries, "vCont;t" and the malformed requests must not resume the core.
    EXPECT_EQ(t.resumed, (std::vector<bool>{true, false, true, true, true, true, false}));
    // Also shows that the later "c12zz" left the pc alone.
    EXPECT_EQ(t.regs[kRegPc], 0x8000100u); // s ADDR starts there
}

TEST(GdbSession, CtrlCStopsARunningTarget) {
    FakeTarget t;
    t.wait_for_interrupt = true;
    ScriptedDebugger d;
    // Arrives at the session's first look during the run, so the fake's resume() returns
    // interrupted well before its 5 s limit.
    d.on_poll = "\x03";
    auto r = converse(t, {"QStartNoAckMode", "c"}, SessionEnd::disconnected, &d);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1], "T02thread:1;");
}

TEST(GdbSession, DetachKillAndHangUp) {
    {
        FakeTarget t;
        EXPECT_EQ(converse(t, {"D"}, SessionEnd::detached), std::vector<std::string>{"OK"});
    }
    {
        FakeTarget t;
        EXPECT_TRUE(converse(t, {"k"}, SessionEnd::killed).empty());
    }
    {
        // The debugger goes while the target runs: the run stops and the session ends.
        FakeTarget t;
        // Script and on_poll are both empty once "c" is taken, so the first look reports the
        // hang-up, which has to end the run as an interrupt would.
        t.wait_for_interrupt = true;
        ScriptedDebugger d;
        converse(t, {"c"}, SessionEnd::disconnected, &d);
        EXPECT_EQ(t.resumed.size(), 1u);
    }
    {
        // Ended from outside while the core runs: the debugger hears that it exited.
        FakeTarget t;
        // The "?" queued behind "c" stays unanswered: W00 is the last reply because the session is
        // over.
        t.stops = {Stop{Stop::Why::ended}};
        std::vector<std::string> r = converse(t, {"c", "?"}, SessionEnd::ended);
        ASSERT_FALSE(r.empty());
        EXPECT_EQ(r.back(), "W00");
    }
    {
        // ... and while the debugger holds it: the session ends without waiting for it.
        FakeTarget t;
        ScriptedDebugger d;
        d.input = {frame("g")};
        // The third argument is asked whether to end: false on the first call, true from the
        // second. One "g" is served, and the result is ended rather than disconnected although the
        // script is spent by then.
        Session s(d, t, [n = 0]() mutable { return ++n > 1; });
        EXPECT_EQ(s.serve({Stop::Why::step}), SessionEnd::ended);
        EXPECT_EQ(d.replies().size(), 1u);
    }
    {
        FakeTarget t;
        // Thread 1 is the sole thread, matching "thread:1;" in the stop replies; 'l' closes the
        // list. Unsupported requests get an empty reply, not an error.
        EXPECT_EQ(converse(t, {"vMustReplyEmpty", "qC", "qfThreadInfo", "qsThreadInfo", "qAttached",
                               "Hg0", "qSymbol::", "qTStatus"}),
                  (std::vector<std::string>{"", "QC1", "m1", "l", "1", "OK", "OK", ""}));
    }
}
