// The queue between the page's server and the simulator: bounded both ways, nothing dropped,
// a slow page holds the board up, and the page's requests as the server checks them.
#include "backends/web_link.h"
#include "backends/web_protocol.h"
#include "backends/web_waves.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace larkfirm::sim::web {
namespace {

std::string drain(Link& link) {
    std::string got;
    Frame f;
    while (link.take(f))
        if (f.binary) got += f.data;
    return got;
}

TEST(WebLink, ASlowPageHoldsCom1UpAndLosesNothing) {
    Link link;
    link.page_opened();
    drain(link);
    // The simulator's thread writes twice the bound; it must wait for the page, not drop.
    const size_t total = 2 * Link::kOutLimit;
    std::atomic<size_t> written{0};
    std::thread sim([&] {
        for (size_t i = 0; i < total; ++i) {
            link.com1(uint8_t('a' + i % 26));
            written = i + 1;
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(written.load(), Link::kOutLimit) << "writes beyond the bound waited";
    EXPECT_EQ(link.pending(), Link::kOutLimit);
    std::string got;
    while (got.size() < total) {
        got += drain(link);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    sim.join();
    ASSERT_EQ(got.size(), total);
    for (size_t i = 0; i < total; ++i)
        ASSERT_EQ(got[i], char('a' + i % 26)) << "byte " << i;
}

TEST(WebLink, TheWaitEndsWhenThePageGoesOrTheRunEnds) {
    for (int how = 0; how < 2; ++how) {
        Link link;
        std::atomic<bool> end{false};
        link.set_should_end([&] { return end.load(); });
        uint64_t page = link.page_opened();
        drain(link);
        std::thread sim([&] {
            for (size_t i = 0; i <= Link::kOutLimit; ++i)
                link.com1('x');
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (how == 0)
            link.page_closed(page);
        else
            end = true;
        sim.join(); // a hang here is the fault
    }
}

TEST(WebLink, NoPageKeepsOnlyTheLastScrollbackForTheNextPage) {
    Link link;
    for (size_t i = 0; i < 3 * Link::kScrollback; ++i)
        link.com1(uint8_t('0' + i % 10));
    link.message(R"({"t":"pin"})"); // about a moment no page saw: gone
    link.page_opened();
    std::string got = drain(link);
    ASSERT_GE(got.size(), Link::kScrollback);
    EXPECT_LE(got.size(), Link::kScrollback + Link::kScrollback / 4);
    EXPECT_EQ(got.back(), char('0' + (3 * Link::kScrollback - 1) % 10));
}

TEST(WebLink, APageTakenOverClosingLateLeavesItsSuccessorJoined) {
    Link link;
    uint64_t old_page = link.page_opened();
    link.page_opened();
    link.page_closed(old_page);
    EXPECT_TRUE(link.page());
}

TEST(WebLink, RequestsPastTheBoundWaitUntilTheSimulatorTakesHalf) {
    Link link;
    int server_wakes = 0;
    link.set_wakers([] {}, [&] { ++server_wakes; });
    const std::string chunk(1024, 'k');
    size_t queued = 0;
    while (link.request(Request{true, chunk}))
        queued += chunk.size();
    EXPECT_EQ(queued, Link::kInLimit);
    Request refused{true, "still mine"};
    EXPECT_FALSE(link.request(std::move(refused)));
    EXPECT_EQ(refused.data, "still mine") << "a refused request stays with its sender";
    // Keys come out no faster than COM1 takes them, in order, and the server hears of room once.
    std::string out;
    Request r;
    while (link.next(r, 100))
        out += r.data;
    EXPECT_EQ(out, std::string(queued, 'k'));
    EXPECT_EQ(server_wakes, 1);
    EXPECT_TRUE(link.request(std::move(refused)));
}

TEST(WebProtocol, RequestsAreCheckedBeforeTheSimulatorSeesThem) {
    struct Case {
        const char* text;
        const char* why; // "" : taken
    } cases[] = {
        {R"({"t":"reset"})", ""},
        {R"({"t":"state"})", ""},
        {R"({"t":"drive","pin":"BUTTON","level":1})", ""},
        {R"({"t":"drive","pin":"A0","value":1.25})", ""}, // a kind the board may grow
        {R"({"t":"put","name":"a.bas","data":"MTAgZW5k","save":true,"autorun":false})", ""},
        {R"({"t":"get","saved":true})", ""},
        {"", "not JSON"},
        {"{\"t\":\"reset\"", "not JSON"},
        {"42", "not a JSON object"},
        {R"({"t":7})", "no \"t\" naming the request"},
        {R"({"t":"hello"})", "unknown request \"hello\""}, // the server's own, not the page's
        {R"({"t":"drive","level":1})", "drive: no \"pin\" name"},
        {R"({"t":"drive","pin":"D2"})", "drive: no \"level\" or \"value\""},
        {R"({"t":"drive","pin":"D2","level":true})", "drive: \"level\" is 0 or 1"},
        {R"({"t":"drive","pin":"D2","value":"1"})", "drive: \"value\" is a number"},
        {R"({"t":"put","name":"a.bas","data":"MTA"})", "put: \"data\" is not base64"},
        {R"({"t":"put","data":""})", "put: no file \"name\""},
        {R"({"t":"put","name":"a","data":"","run":"yes"})",
         "put: \"save\", \"autorun\" and \"run\" are true or false"},
        {R"({"t":"get","saved":1})", "get: \"saved\" is true or false"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(check_request(c.text), c.why) << c.text;
}

TEST(WebProtocol, Base64KeepsEveryByte) {
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += char(i);
    for (size_t n : {0, 1, 2, 3, 4, 255, 256}) {
        std::string in = all.substr(0, n), out;
        ASSERT_TRUE(base64_decode(base64_encode(in), out)) << n;
        EXPECT_EQ(out, in) << n;
    }
    std::string out;
    for (const char* bad : {"A", "AB=C", "A===", "AB?D", "AB==AB=="})
        EXPECT_FALSE(base64_decode(bad, out)) << bad;
}

// Edges of a square wave with `period` and `high` ms from `start`, `count` periods.
int feed(PinWaves& w, const char* name, double start, double period, double high, int count) {
    int sent = 0;
    for (int i = 0; i < count; ++i) {
        sent += w.edge(name, true, start + i * period);
        sent += w.edge(name, false, start + i * period + high);
    }
    return sent;
}

TEST(WebWaves, SlowPinsSendEveryEdgeFastOnesTheirFiguresAndTheirLevelWhenTheyStop) {
    struct Case {
        double period, high;
        int edges_sent;  // of 40
        double hz, duty; // 0: no wave
    } cases[] = {
        {500, 250, 40, 0, 0},     // blink.bas: every edge, drawn as it is
        {10, 5, 40, 0, 0},        // 100 Hz: still edges
        {1, 0.25, 2, 1000, 0.25}, // 1 kHz 25 %: the first rise and fall, then figures
        {0.05, 0.04, 2, 20000, 0.8},
    };
    for (const Case& c : cases) {
        PinWaves w;
        EXPECT_EQ(feed(w, "D9", 100, c.period, c.high, 20), c.edges_sent) << c.period;
        const double end = 100 + 20 * c.period;
        auto waves = w.waves(end - c.period + c.high);
        if (c.hz == 0) {
            EXPECT_TRUE(waves.empty()) << c.period;
            continue;
        }
        ASSERT_EQ(waves.size(), 1u) << c.period;
        EXPECT_NEAR(waves[0].hz, c.hz, c.hz * 1e-6);
        EXPECT_NEAR(waves[0].duty, c.duty, 1e-6);
        EXPECT_TRUE(w.settled(end).empty()) << "still toggling";
        // It stops low: later it is no wave, and its level is told once.
        auto settled = w.settled(end + 50);
        ASSERT_EQ(settled.size(), 1u);
        EXPECT_FALSE(settled[0].level);
        EXPECT_TRUE(w.waves(end + 50).empty());
        EXPECT_TRUE(w.settled(end + 100).empty());
        // Started again, its first edges are sent again.
        EXPECT_TRUE(w.edge("D9", true, end + 200));
    }
}

} // namespace
} // namespace larkfirm::sim::web
