// The board's named pins: GPIO outputs reach them, the report and the pin log (VCD) show
// them, and the outside drives the button and the header pins at virtual times.
#include "probe.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include "scratch.h"

using namespace probe;

namespace {

constexpr uint32_t kAhb1enr = 0x40023830;
constexpr uint32_t kGpioI = 0x40022000;
constexpr uint32_t kModer = 0x00, kPupdr = 0x0C, kIdr = 0x10, kBsrr = 0x18;

// PI1 (LD1) a push-pull output.
void led_output(Board& b) {
    // The OR keeps the clocks that are already on. The clock comes first, since a port without one
    // does not take register writes.
    b.call("write_word", {kAhb1enr, b.read32(kAhb1enr) | 1u << 8});
    // Each pin has two mode bits, so 1 << 2 makes PI1 an output. The whole register is written,
    // which turns the port's other pins into inputs.
    b.call("write_word", {kGpioI + kModer, 1u << 2});
}

void led(Board& b, bool on) {
    // In BSRR bit n sets pin n and bit n + 16 clears it, so PI1 uses bits 1 and 17 and no other
    // pin is touched.
    b.call("write_word", {kGpioI + kBsrr, on ? 1u << 1 : 1u << 17});
}

// Returns a snapshot: call it again after each step to see new levels and counts.
PinState pin(const Board& b, const std::string& name) {
    for (const PinState& p : b.pins())
        if (p.name == name) return p;
    // Records a failure without stopping the test; the caller goes on with a default state.
    ADD_FAILURE() << "no pin " << name;
    return {};
}

// A parsed VCD: signal names by identifier, and each signal's changes (ns, level).
struct Vcd {
    std::string timescale;
    std::map<std::string, std::string> names;
    // Keyed by the identifier, not the name; changes_of() joins the two maps.
    std::map<std::string, std::vector<std::pair<uint64_t, int>>> changes;
    bool times_increase = true;
};

// Reads only what these tests need: a one-line $timescale, $var lines, time stamps and one-bit
// values 0 or 1. Other lines are skipped, and a file that cannot be opened gives an empty result.
Vcd parse_vcd(const std::string& path) {
    std::ifstream in(path);
    Vcd v;
    std::string line;
    uint64_t t = 0;
    bool seen_time = false;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string w;
        words >> w;
        if (w == "$timescale") {
            std::string a, b;
            words >> a >> b;
            v.timescale = a + " " + b;
        } else if (w == "$var") {
            std::string type, width, id, name;
            words >> type >> width >> id >> name;
            v.names[name] = id;
        } else if (!w.empty() && w[0] == '#') {
            uint64_t next = std::stoull(w.substr(1));
            // A repeated time stamp counts as an error too, so the changes of one instant must
            // share one stamp.
            if (seen_time && next <= t) v.times_increase = false;
            t = next;
            seen_time = true;
        } else if (!w.empty() && (w[0] == '0' || w[0] == '1')) {
            // A line such as 1! means that signal ! goes to 1 at the latest time stamp.
            v.changes[w.substr(1)].push_back({t, w[0] - '0'});
        }
    }
    return v;
}

// An unknown name and a signal without changes both give an empty list, so callers check the size
// before they index.
std::vector<std::pair<uint64_t, int>> changes_of(const Vcd& v, const std::string& name) {
    auto id = v.names.find(name);
    if (id == v.names.end()) return {};
    auto c = v.changes.find(id->second);
    return c == v.changes.end() ? std::vector<std::pair<uint64_t, int>>{} : c->second;
}

} // namespace

TEST(SimPins, AnOutputReachesItsNamedPinsAndTheReport) {
    auto b = boot();
    led_output(*b);
    for (int i = 0; i < 3; ++i) {
        led(*b, true);
        led(*b, false);
    }
    led(*b, true);
    EXPECT_EQ(pin(*b, "LED").level, true);
    // Three on-off pairs make 6 changes and the last switch-on makes 7. Becoming an output at low
    // level adds none.
    EXPECT_EQ(pin(*b, "LED").changes, 7u);
    EXPECT_EQ(pin(*b, "D13").changes, 7u); // the same pin on the header
    EXPECT_EQ(pin(*b, "D12").changes, 0u);
    // A write that leaves the level alone is no change; leaving output mode is one (the
    // pin floats low).
    led(*b, true);
    b->call("write_word", {kGpioI + kModer, 0});
    EXPECT_EQ(pin(*b, "LED").level, false);
    EXPECT_EQ(pin(*b, "LED").changes, 8u);
    // This matches the report's text including its line breaks and indentation, so a change of
    // layout fails here as well.
    EXPECT_NE(b->report_json().find("\"LED\": {\n      \"changes\": 8,\n      \"level\": 0"),
              std::string::npos);
}

TEST(SimPins, PinLogIsAVcdWithTheChangesAtTheirTimes) {
    const std::string file = test_support::scratch("sim_pins.vcd");
    auto b = boot();
    ASSERT_EQ(b->open_pin_log(file), "");
    led_output(*b);
    std::vector<double> at;
    for (int i = 0; i < 4; ++i) {
        b->run_for(2.5);
        // Taken just before the store, so the logged change comes a few instructions later; the
        // 0.01 ms tolerance below allows for that.
        at.push_back(b->virtual_ms());
        led(*b, i % 2 == 0);
    }
    // Close the log before parsing it, so that the file is complete.
    ASSERT_EQ(b->close_pin_log(), "");
    Vcd v = parse_vcd(file);
    EXPECT_EQ(v.timescale, "1 ns");
    EXPECT_TRUE(v.times_increase);
    for (const char* name : {"LED", "BUTTON", "D0", "D15", "A0", "A5"})
        EXPECT_TRUE(v.names.count(name)) << name;
    auto led_changes = changes_of(v, "LED");
    ASSERT_EQ(led_changes.size(), 5u); // the initial value, then 4 changes
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(double(led_changes[i + 1].first) / 1e6, at[i], 0.01);
        EXPECT_EQ(led_changes[i + 1].second, i % 2 == 0 ? 1 : 0);
    }
}

TEST(SimPins, PinLogCarriesCom1TxAtItsBitTiming) {
    const std::string file = test_support::scratch("sim_pins_com1.vcd");
    Board b;
    b.load_elf(LARKFIRM_PROBE_ELF);
    ASSERT_EQ(b.open_pin_log(file, true), "");
    ASSERT_EQ(b.call("uart_setup", {0x8B, 0, 7, 1}).r0, 1u);
    ASSERT_EQ(b.call("uart_send", {0x55}).r0, 1u); // 0 then 1 0 1 0 1 0 1 0 then the stop bit
    ASSERT_EQ(b.close_pin_log(), "");
    auto tx = changes_of(parse_vcd(file), "COM1_TX");
    ASSERT_EQ(tx.size(), 11u); // idle high, then every bit changes the line
    const double bit_ns = 1e9 / b.com1().baud;
    // Starts at 2 because the time from the idle level to the start bit depends on when the send
    // began, not on the bit rate.
    for (size_t i = 2; i < tx.size(); ++i) {
        EXPECT_NEAR(double(tx[i].first - tx[i - 1].first), bit_ns, 1.0);
        EXPECT_NE(tx[i].second, tx[i - 1].second);
    }
    // The last edge begins the stop bit, so the byte ends one bit time later. Both sides are in
    // microseconds.
    EXPECT_NEAR(double(tx.back().first) / 1e3 + bit_ns / 1e3, double(*b.com1().last_byte_us), 1.0);
}

TEST(SimPins, OutsideDrivesTheButtonAndHeaderPinsAtTheirTimes) {
    Options o;
    // The entries need not be in time order: A0 at 10 ms is listed last.
    o.pins = {{"BUTTON", true, 20}, {"BUTTON", false, 40}, {"A0", true, 10}};
    auto b = std::make_unique<Board>(o);
    b->load_elf(LARKFIRM_PROBE_ELF);
    b->call("write_word", {kAhb1enr, b->read32(kAhb1enr) | 1u << 8 | 1u});
    auto button = [&] { return (b->call("read_word", {kGpioI + kIdr}).r0 >> 11) & 1; };
    auto a0 = [&] { return b->call("read_word", {0x40020000 + kIdr}).r0 & 1; };
    struct Step {
        double until_ms;
        uint32_t button, a0;
    } steps[] = {{5, 0, 0}, {15, 0, 1}, {30, 1, 1}, {50, 0, 1}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.until_ms);
        // run_for() takes a duration, and the reads in each step use virtual time themselves, so
        // the remainder is computed afresh.
        b->run_for(s.until_ms - b->virtual_ms());
        ASSERT_GE(b->virtual_ms(), std::min(s.until_ms, 40.0)); // idle once nothing is to come
        EXPECT_EQ(button(), s.button);
        EXPECT_EQ(a0(), s.a0);
    }
    EXPECT_EQ(pin(*b, "BUTTON").changes, 2u);
    // Driven now, at once; and a reset replays the stimuli from the start.
    b->drive_pin("BUTTON", true);
    b->run_for(0.01);
    EXPECT_EQ(button(), 1u);
    b->power_cut();
    b->call("write_word", {kAhb1enr, 1u << 8});
    EXPECT_EQ(button(), 0u);
    // Virtual time restarted with the power cut, so 25 ms passes the press at 20 ms but not the
    // release at 40 ms.
    b->run_for(25);
    EXPECT_EQ(button(), 1u);
    // LED is not a pin the outside may drive.
    EXPECT_THROW(b->drive_pin("LED", true), std::out_of_range);
}

TEST(SimPins, PullsDecideAnUndrivenPin) {
    auto b = boot();
    b->call("write_word", {kAhb1enr, 1u << 8});
    // Two bits per pin: PI2 uses bits 4 and 5, and the value 1 selects the pull-up.
    b->call("write_word", {kGpioI + kPupdr, 1u << 4}); // PI2 (D8) pull-up
    EXPECT_EQ(pin(*b, "D8").level, true);
    // A level driven from outside must win over the pull-up.
    b->drive_pin("D8", false);
    b->run_for(0.01);
    EXPECT_EQ(pin(*b, "D8").level, false);
}
