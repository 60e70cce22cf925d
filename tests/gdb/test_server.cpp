// The server loop over a real socket with a fake target: it listens on 127.0.0.1 only, a
// debugger arriving stops a free run, detach lets the run go on (without the debugger's
// points), kill ends it; and the command's usage errors.
#include "../sim/live_child.h"
#include "packet.h"
#include "server.h"
#include "tcp.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace larkfirm::sim::gdb;

namespace {

struct RunningTarget : Target {
    std::atomic<int> resumes{0};
    std::atomic<int> cleared{0};
    uint64_t read_register(unsigned) override { return 0; }
    void write_register(unsigned, uint64_t) override {}
    size_t read_memory(uint32_t, uint8_t*, size_t) override { return 0; }
    bool write_memory(uint32_t, const uint8_t*, size_t) override { return false; }
    bool insert_point(PointKind, uint32_t, uint32_t) override { return true; }
    bool remove_point(PointKind, uint32_t, uint32_t) override { return true; }
    void remove_all_points() override { ++cleared; }
    // The first run goes on until someone interrupts it; the next ones end idle.
    Stop resume(bool, const std::function<bool()>& interrupted) override {
        if (resumes++ == 0) {
            auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!interrupted())
                if (std::chrono::steady_clock::now() > give_up) return {Stop::Why::time_limit};
            return {Stop::Why::interrupted};
        }
        return {Stop::Why::idle, {}, 0, "idle"};
    }
};

// A minimal debugger: sends packets with acks on and returns each reply's payload.
class Client {
  public:
    explicit Client(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Client() { ::close(fd_); }
    bool connected() const { return connected_; }
    std::string ask(const std::string& payload) {
        std::string f = frame(payload);
        if (::send(fd_, f.data(), f.size(), 0) != ssize_t(f.size())) return "<send>";
        PacketReader r;
        char buf[512];
        for (;;) {
            while (!r.empty()) {
                Incoming in = r.pop();
                if (in.kind == Incoming::Kind::packet) {
                    (void)::send(fd_, "+", 1, 0);
                    bool console = in.payload[0] == 'O' && in.payload != "OK";
                    if (!console) return in.payload;
                }
            }
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return "<closed>";
            r.feed(std::string_view(buf, size_t(n)));
        }
    }
    void tell(const std::string& payload) {
        std::string f = frame(payload);
        (void)::send(fd_, f.data(), f.size(), 0);
    }

  private:
    int fd_ = -1;
    bool connected_ = false;
};

// Local address of the listening socket on `port`, from /proc/net/tcp ("0100007F" is
// 127.0.0.1).
std::string listening_address(uint16_t port) {
    std::ifstream in("/proc/net/tcp");
    std::string line;
    char want[8];
    std::snprintf(want, sizeof want, ":%04X", port);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == want)
            return local.substr(0, local.size() - 5);
    }
    return "";
}

} // namespace

TEST(GdbServer, ListensOnLoopbackAttachesToARunAndDetaches) {
    RunningTarget t;
    std::vector<std::string> log;
    Server server(t, {0, false}, [&](const std::string& l) { log.push_back(l); });
    ASSERT_NE(server.port(), 0);
    EXPECT_EQ(listening_address(server.port()), "0100007F");
    ServerResult result;
    std::thread run([&] { result = server.run(); });
    {
        Client c(server.port());
        ASSERT_TRUE(c.connected());
        EXPECT_EQ(c.ask("?"), "T05thread:1;"); // stopped where it was
        EXPECT_EQ(c.ask("Z0,8000100,2"), "OK");
        EXPECT_EQ(c.ask("D"), "OK");
    }
    run.join();
    EXPECT_FALSE(result.killed);
    EXPECT_EQ(result.last.why, Stop::Why::idle); // the run went on to its end
    EXPECT_EQ(t.resumes, 2);
    EXPECT_GE(t.cleared, 1);
    EXPECT_EQ(log.front(), "gdb server on 127.0.0.1:" + std::to_string(server.port()));
}

TEST(GdbServer, HeldAtResetUntilADebuggerKillsTheRun) {
    RunningTarget t;
    Server server(t, {0, true}, [](const std::string&) {});
    ServerResult result;
    std::thread run([&] { result = server.run(); });
    {
        Client c(server.port());
        ASSERT_TRUE(c.connected());
        EXPECT_EQ(c.ask("?"), "T05thread:1;");
        c.tell("k");
    }
    run.join();
    EXPECT_TRUE(result.killed);
    EXPECT_EQ(t.resumes, 0); // not one instruction ran
    // Ended from outside while it waits for a debugger at reset.
    Server waiting(t, {0, true}, [](const std::string&) {});
    waiting.set_should_end([] { return true; });
    ServerResult ended = waiting.run();
    EXPECT_FALSE(ended.killed);
    EXPECT_EQ(ended.last.why, Stop::Why::ended);
    EXPECT_EQ(t.resumes, 0);
    // The port is taken while a server holds it.
    TcpListener first(0);
    EXPECT_THROW(TcpListener second(first.port()), std::runtime_error);
}

TEST(GdbServer, CommandRefusesBadGdbOptions) {
    struct Case {
        std::string args;
        const char* why;
    } cases[] = {
        {"-S", "-S without --gdb"},
        {"--gdb 70000", "port out of range"},
        {"--gdb x", "not a number"},
    };
    for (const Case& c : cases) {
        std::string cmd =
            std::string(LARKFIRM_SIM_EXE) + " " + c.args + " " + LARKFIRM_IMAGE + " 2>/dev/null";
        int status = std::system(cmd.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 64) << c.why;
    }
    TcpListener taken(0);
    std::string cmd = std::string(LARKFIRM_SIM_EXE) + " --gdb " + std::to_string(taken.port()) +
                      " " + LARKFIRM_IMAGE + " 2>/dev/null";
    int status = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 64) << "port taken";
}

namespace {

// Ends each run at once, idle.
struct IdleTarget : RunningTarget {
    Stop resume(bool, const std::function<bool()>&) override {
        ++resumes;
        return {Stop::Why::idle, {}, 0, "idle"};
    }
};

int connect_to(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

// A debugger that asks and then never acknowledges the reply (hung, or stopped) is dropped
// after the time-out, and the run goes on without it.
TEST(GdbServer, ADebuggerThatNeverAcknowledgesIsDropped) {
    IdleTarget t;
    std::vector<std::string> log;
    std::mutex log_mutex;
    Server server(t, {0, true, 300}, [&](const std::string& l) {
        std::lock_guard<std::mutex> hold(log_mutex);
        log.push_back(l);
    });
    std::promise<ServerResult> done;
    auto result = done.get_future();
    std::thread run([&] { done.set_value(server.run()); });
    int fd = connect_to(server.port());
    ASSERT_GE(fd, 0);
    std::string ask = frame("?");
    ASSERT_EQ(::send(fd, ask.data(), ask.size(), 0), ssize_t(ask.size()));
    const bool ended = result.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    ::close(fd); // ends an old server's wait, so the thread can be joined
    run.join();
    ASSERT_TRUE(ended) << "the server still waits for the acknowledgement";
    EXPECT_EQ(result.get().last.why, Stop::Why::idle);
    std::lock_guard<std::mutex> hold(log_mutex);
    EXPECT_NE(std::find(log.begin(), log.end(), "gdb went away, the run goes on"), log.end());
}

// SIGTERM, SIGINT and SIGHUP end the command while its server waits for an acknowledgement
// that does not come: the run is ended from outside (status 0), not left to SIGKILL.
TEST(GdbServer, SignalsEndTheCommandWhileItWaitsForAnAck) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        live::Child c = live::spawn({LARKFIRM_SIM_EXE, "--gdb", "0", "-S", LARKFIRM_IMAGE});
        std::string err = live::read_for(c.err, 4096, 5000, "\n");
        auto at = err.find("127.0.0.1:");
        ASSERT_NE(at, std::string::npos) << err;
        int fd = connect_to(uint16_t(std::stoi(err.substr(at + 10))));
        ASSERT_GE(fd, 0);
        std::string ask = frame("?");
        ASSERT_EQ(::send(fd, ask.data(), ask.size(), 0), ssize_t(ask.size()));
        EXPECT_NE(live::read_for(fd, 4096, 2000, "#").find("$T05"), std::string::npos);
        kill(c.pid, sig);
        EXPECT_EQ(live::wait_exit(c.pid, 3000), 0) << live::read_for(c.err, 4096, 100);
        ::close(fd);
        close(c.in);
        close(c.out);
        close(c.err);
    }
}
