// The image on a live COM1: its bytes reach a pseudo-terminal client, virtual time keeps
// to wall time, and the idling image costs little CPU.
#include "board_helpers.h"
#include "live_child.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include "scratch.h"

namespace {

const std::string kSim = LARKFIRM_SIM_EXE;

std::string temp(const std::string& name) {
    return test_support::scratch(name);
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

struct LiveRun {
    int exit_code;
    double cpu_s;
    nlohmann::json report;
};

LiveRun run_live(const std::string& image, const std::string& max_ms) {
    std::string rep = temp("live.json");
    int devnull = open("/dev/null", O_RDWR);
    live::Child c = live::spawn({kSim, "--console", "--max-ms", max_ms, "--report", rep, image},
                                devnull, devnull);
    rusage ru{};
    LiveRun r;
    r.exit_code = live::wait_exit(c.pid, 15000, &ru);
    close(devnull);
    close(c.err);
    r.cpu_s = live::seconds(ru.ru_utime) + live::seconds(ru.ru_stime);
    std::ifstream in(rep);
    r.report = nlohmann::json::parse(in);
    return r;
}

// Over three seconds of idling (the 1 ms tick goes on; the console image polls its input
// ring): virtual time within a few per cent of wall time, and the CPU time the idling costs
// (the run's, less that of a run that ends right after start-up) a small part of it. CPU
// time is measured with getrusage, nothing is timed.
TEST(BoardLive, VirtualTimeKeepsToWallTimeAndIdlingIsCheap) {
    for (const char* image : {"larkfirm.elf", "larkfirm-console.elf"}) {
        SCOPED_TRACE(image);
        std::string path = std::string(LARKFIRM_FIRMWARE_DIR) + "/" + image;
        LiveRun start = run_live(path, "1");
        LiveRun idle = run_live(path, "3000");
        EXPECT_EQ(idle.exit_code, 2); // the time limit ends it
        double wall = idle.report["wall_s"].get<double>();
        EXPECT_EQ(idle.report["virtual_us"], 3000000);
        EXPECT_NEAR(wall, 3.0, 0.09);
        double cpu = std::max(0.0, idle.cpu_s - start.cpu_s);
        std::printf("%s idling live: %.3f s wall, %.3f s CPU beyond start-up (%.1f %% of a "
                    "core; start-up %.3f s)\n",
                    image, wall, cpu, 100 * cpu / wall, start.cpu_s);
#ifndef __SANITIZE_ADDRESS__ // an instrumented build's CPU time says nothing about the board
        EXPECT_LT(cpu, 0.05 * wall);
#endif
    }
}

// A program that only PAUSEs keeps the core asleep in WFI between ticks: the live run costs
// as little CPU as an idle console.
TEST(BoardLive, PausingProgramIsAsCheapAsIdling) {
    const std::string path = std::string(LARKFIRM_FIRMWARE_DIR) + "/larkfirm-console.elf";
    auto run = [&](const std::string& max_ms) {
        std::string rep = temp("pause.json");
        int typed[2];
        EXPECT_EQ(pipe(typed), 0);
        int devnull = open("/dev/null", O_RDWR);
        live::Child c = live::spawn({kSim, "--console", "--max-ms", max_ms, "--report", rep,
                                     "--peek", "console_break", path},
                                    typed[0], devnull);
        close(typed[0]);
        if (max_ms != "1") {
            usleep(200000); // the console is up by then
            const std::string keys = "10 pause 60000\rrun\r";
            EXPECT_EQ(write(typed[1], keys.data(), keys.size()), ssize_t(keys.size()));
        }
        rusage ru{};
        LiveRun r;
        r.exit_code = live::wait_exit(c.pid, 15000, &ru);
        close(typed[1]);
        close(devnull);
        close(c.err);
        r.cpu_s = live::seconds(ru.ru_utime) + live::seconds(ru.ru_stime);
        std::ifstream rin(rep);
        r.report = nlohmann::json::parse(rin);
        return r;
    };
    LiveRun start = run("1");
    LiveRun paused = run("3000");
    EXPECT_EQ(paused.exit_code, 2);
    EXPECT_EQ(paused.report["peek"]["console_break"], 1) << "the program should be running";
    const double wall = paused.report["wall_s"].get<double>();
    const double cpu = std::max(0.0, paused.cpu_s - start.cpu_s);
    std::printf("console image in PAUSE live: %.3f s wall, %.3f s CPU beyond start-up (%.1f %% of "
                "a core)\n",
                wall, cpu, 100 * cpu / wall);
#ifndef __SANITIZE_ADDRESS__
    EXPECT_LT(cpu, 0.05 * wall);
#endif
}
