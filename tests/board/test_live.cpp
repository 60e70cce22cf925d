// The image on a live COM1: its bytes reach a pseudo-terminal client, virtual time keeps
// to wall time, and the idling image costs little CPU.
#include "board_helpers.h"
#include "live_child.h"

#include <nlohmann/json.hpp>

#include <fstream>

namespace {

const std::string kSim = LARKFIRM_SIM_EXE;

std::string temp(const std::string& name) {
    return ::testing::TempDir() + "/" + name + "." + std::to_string(getpid());
}

} // namespace

TEST(BoardLive, DemoBytesReachAPtyClient) {
    std::string link = temp("demo-com1");
    live::Child c = live::spawn({kSim, "--pty=" + link, board_test::image_path()});
    ASSERT_TRUE(live::wait_for_path(link, 5000));
    int fd = live::open_serial(link); // after the demo has printed: the bytes wait for it
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> want = board_test::demo_output();
    std::string got = live::read_for(fd, want.size(), 5000);
    EXPECT_EQ(got, std::string(want.begin(), want.end()));
    close(fd);
    kill(c.pid, SIGTERM);
    EXPECT_EQ(live::wait_exit(c.pid, 5000), 0);
}

// Over two seconds of idling (the 1 ms tick goes on): virtual time within a few per cent of
// wall time, and the process's CPU time a small part of it (measured, not timed).
TEST(BoardLive, VirtualTimeKeepsToWallTimeAndIdlingIsCheap) {
    std::string rep = temp("live.json");
    int devnull = open("/dev/null", O_RDWR);
    live::Child c = live::spawn(
        {kSim, "--console", "--max-ms", "2000", "--report", rep, board_test::image_path()}, devnull,
        devnull);
    rusage ru{};
    EXPECT_EQ(live::wait_exit(c.pid, 10000, &ru), 2); // the time limit ends it
    close(devnull);
    std::ifstream in(rep);
    auto j = nlohmann::json::parse(in);
    double wall = j["wall_s"].get<double>();
    EXPECT_EQ(j["virtual_us"], 2000000);
    EXPECT_NEAR(wall, 2.0, 0.06);
    double cpu = live::seconds(ru.ru_utime) + live::seconds(ru.ru_stime);
    std::printf("idle live run: %.3f s wall, %.3f s CPU (%.1f %% of a core, start-up included)\n",
                wall, cpu, 100 * cpu / wall);
    EXPECT_LT(cpu, 0.05 * wall);
}
