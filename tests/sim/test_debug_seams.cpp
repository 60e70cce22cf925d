// The scheduler's seams for a debugger: code breakpoints, single step, memory observers and
// stop requests, none of which may change what the run does.
#include "core/machine.h"
#include "probe.h"

#include <thread>

using namespace probe;

TEST(DebugSeams, BreakpointStepAndResumeLeaveTheRunUnchanged) {
    Board b;
    b.load_elf(LARKFIRM_PROBE_ELF);
    Machine& m = b.machine();
    uint32_t send = b.require_symbol("uart_send").address;
    m.sched.breakpoints.insert(send);
    unsigned hits = 0;
    Halt h;
    while ((h = b.run()) == Halt::stopped) {
        ASSERT_EQ(m.sched.stop_cause(), StopCause::breakpoint);
        ASSERT_EQ(b.halt_pc(), send);
        ++hits;
        uint64_t n = b.instructions();
        // The breakpoint is still set at this pc, yet step must execute exactly one instruction
        // and leave it, so that the next run goes on to the following call.
        ASSERT_EQ(m.sched.step(), Halt::stopped);
        EXPECT_EQ(m.sched.stop_cause(), StopCause::step);
        EXPECT_EQ(b.instructions(), n + 1);
        EXPECT_NE(b.cpu("pc"), send);
    }
    EXPECT_EQ(h, Halt::idle);
    EXPECT_EQ(hits, 4u); // "ok\r\n"
    EXPECT_EQ(text(b.com1().bytes), "ok\r\n");
}

TEST(DebugSeams, StoreObserverStopsAfterTheStore) {
    Board b;
    b.load_elf(LARKFIRM_PROBE_ELF);
    Machine& m = b.machine();
    std::vector<uint32_t> seen;
    // The range spans the four bytes of one register word. The callback holds seen and m by
    // reference, so both must outlive the runs. It requests the stop while the store is under way,
    // and that byte must still reach COM1.
    m.bus.observe(0x40011028, 0x4001102B, Bus::store, [&](uint32_t, unsigned, bool, uint32_t v) {
        seen.push_back(v);
        m.sched.request_stop(StopCause::watchpoint);
    });
    EXPECT_EQ(b.run(), Halt::stopped);
    EXPECT_EQ(m.sched.stop_cause(), StopCause::watchpoint);
    ASSERT_EQ(seen, std::vector<uint32_t>{'o'});
    // Each run resumes up to the next store: 'o' stopped the first run, the other three bytes stop
    // one each, and the fifth run ends idle.
    while (b.run() == Halt::stopped) {
    }
    EXPECT_EQ(b.halt(), Halt::idle);
    EXPECT_EQ(text(b.com1().bytes), "ok\r\n");
    EXPECT_EQ(seen.size(), 4u);
}

TEST(DebugSeams, StopRequestFromAnotherThread) {
    Options o;
    o.no_hse = true;
    o.skip_poll_loops = false; // a long busy poll: HSERDY never comes
    auto b = boot(o);
    std::thread t([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        b->machine().sched.request_stop_async(StopCause::request);
    });
    // The call blocks this thread, so the stop has to come from t, and the poll must outlast its
    // 50 ms sleep.
    CallResult r = b->call("hse_start", {0xFFFFFFFF}, 1e9);
    t.join();
    EXPECT_EQ(r.halt, Halt::stopped);
    EXPECT_EQ(b->machine().sched.stop_cause(), StopCause::request);
}
