// The command: COM1 bytes on stdout, exit codes, options and the JSON report.
#include "probe.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <fstream>
#include <sys/wait.h>

namespace {

struct SimRun {
    int exit_code;
    std::string out;
};

SimRun sim(const std::string& args) {
    std::string cmd = std::string(LARKFIRM_SIM_EXE) + " " + args + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    SimRun r{-1, ""};
    if (!p) return r;
    std::array<char, 256> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
        r.out.append(buf.data(), n);
    int status = pclose(p);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

const std::string kProbe = LARKFIRM_PROBE_ELF;

} // namespace

TEST(SimCli, ExitCodesAndStdout) {
    struct Case {
        std::string args;
        int exit_code;
        std::string out;
    } cases[] = {
        {kProbe, 0, "ok\r\n"},
        {"--max-ms 0.2 " + kProbe, 2, "o"}, // time limit while the second byte shifts out
        {"--irq 5@0.05 " + kProbe, 3, "o"}, // Default_Handler; the byte in TDR still leaves
        {"--tx-stuck " + kProbe, 0, ""},
        {"--no-such-option " + kProbe, 64, ""},
        {"", 64, ""},
        {"--irq 5 " + kProbe, 64, ""},
        {"--irq 98@1 " + kProbe, 64, ""},
        {"--rx 4g " + kProbe, 64, ""},
        {"--peek no_such_symbol " + kProbe, 64, ""},
        {"/nonexistent.elf", 64, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.args);
        SimRun r = sim(k.args);
        EXPECT_EQ(r.exit_code, k.exit_code);
        EXPECT_EQ(r.out, k.out);
    }
}

TEST(SimCli, JsonReport) {
    std::string file = ::testing::TempDir() + "/sim_report.json";
    SimRun r =
        sim("--peek data_word --peek log_buf:6 --rx 41 --rx-at 1 --report " + file + " " + kProbe);
    ASSERT_EQ(r.exit_code, 0);
    std::ifstream in(file);
    auto j = nlohmann::json::parse(in);
    EXPECT_EQ(j["halt"], "idle");
    EXPECT_EQ(j["halt_symbol"], "main");
    EXPECT_GT(j["instructions"].get<uint64_t>(), 1000u);
    EXPECT_GE(j["virtual_us"].get<uint64_t>(), 1000u); // ran on until the rx byte came
    EXPECT_EQ(j["clocks"]["sysclk"], 16000000);
    EXPECT_EQ(j["com1"]["bytes"], 4);
    EXPECT_EQ(j["com1"]["frame"], "8N1");
    EXPECT_NEAR(j["com1"]["baud"].get<double>(), 115107.9, 0.1);
    EXPECT_LT(j["com1"]["first_byte_us"].get<uint64_t>(),
              j["com1"]["last_byte_us"].get<uint64_t>());
    EXPECT_EQ(j["peek"]["data_word"], 0x12345678);
    EXPECT_EQ(j["peek"]["log_buf"].get<std::string>().size(), 12u);
    EXPECT_TRUE(j["warnings"].is_array());
    EXPECT_GT(j["stack_low_water"].get<uint32_t>(), 0x20000000u);
    for (const std::string& name : larkfirm::sim::Board::report_register_names())
        EXPECT_TRUE(j["registers"].contains(name)) << name;
    EXPECT_EQ(j["registers"]["USART1_BRR"], 0x8B);
    EXPECT_EQ(j["registers"]["GPIOA_AFRH"], 0x70);
}
