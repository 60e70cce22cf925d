// The command: COM1 bytes on stdout, exit codes, options and the JSON report.
#include "live_child.h"
#include "probe.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>
#include "scratch.h"

namespace {

struct SimRun {
    int exit_code;
    std::string out;
    std::string err;
};

// `whole`: args is the whole command, not the simulator's arguments.
SimRun sim(const std::string& args, bool whole = false) {
    std::string err_file = test_support::scratch("sim_cli_stderr.txt");
    std::string cmd =
        (whole ? args : std::string(LARKFIRM_SIM_EXE) + " " + args) + " 2>" + err_file;
    FILE* p = popen(cmd.c_str(), "r");
    SimRun r{-1, "", ""};
    if (!p) return r;
    std::array<char, 256> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
        r.out.append(buf.data(), n);
    int status = pclose(p);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream e(err_file);
    r.err.assign(std::istreambuf_iterator<char>(e), std::istreambuf_iterator<char>());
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
    std::string file = test_support::scratch("sim_report.json");
    SimRun r = sim("--peek data_word --peek log_buf:6 --rx 41 --rx-at 1 --pin d2=1 --report " +
                   file + " " + kProbe);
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
    EXPECT_EQ(j["pins"]["D2"]["level"], 1); // driven from reset
    EXPECT_EQ(j["pins"]["D2"]["changes"], 1);
    EXPECT_EQ(j["pins"]["LED"]["level"], 0);
    EXPECT_EQ(j["pins"]["BUTTON"]["changes"], 0);
}

// Every option value is checked before the image runs: a bad one is one line on stderr with
// the command's prefix, exit 64, and no run (no summary line).
TEST(SimCli, BadValuesAreUsageErrorsBeforeTheRun) {
    const std::string dir = test_support::scratch_dir().string();
    const std::string regular = dir + "/sim_cli_regular";
    std::ofstream(regular) << "not a link\n"; // --pty must not replace it
    const std::string bad_wave = dir + "/sim_cli_bad_wave.csv";
    std::ofstream(bad_wave) << "# ms,volts\n0,1.5\n10,3.4\n";
    struct Case {
        std::string args;
        std::string says; // part of the message
    } cases[] = {
        {"--max-ms 2e10", "--max-ms wants a time in ms"}, // once overflowed to a halt at 0
        {"--max-ms 1000000001", "--max-ms"},
        {"--max-ms 0", "--max-ms"},
        {"--max-ms -5", "--max-ms"},
        {"--max-ms nan", "--max-ms"},
        {"--max-ms inf", "--max-ms"},
        {"--max-ms 0x10", "--max-ms"},
        {"--max-ms ''", "--max-ms"},
        {"--rx 41 --rx-at 1e11", "--rx-at wants a time in ms from 0 to 1000000000"},
        {"--rx 41 --rx-at nan", "--rx-at"},
        {"--rx 41 --rx-at -1", "--rx-at"},
        {"--irq 37@1e11", "--irq wants N@MS"},
        {"--irq 37@inf", "--irq"},
        {"--irq 37@nan", "--irq"},
        {"--irq 37@", "--irq"},
        {"--irq @5", "--irq"},
        {"--irq 98@1", "--irq"},
        {"--irq 1000@1", "--irq"},
        {"--peek log_buf:99999999999999999999", "--peek wants SYMBOL or SYMBOL:BYTES"},
        {"--peek log_buf:0", "--peek wants"},
        {"--peek log_buf:", "--peek wants"},
        {"--peek :4", "--peek wants"},
        {"--peek _estack", "--peek _estack: 4 bytes at 0x20050000 are not readable"},
        {"--peek nothing_here", "no symbol 'nothing_here'"},
        {"--report " + dir, "is a directory"},
        {"--report /nonexistent-dir/r.json", "--report: cannot write /nonexistent-dir/r.json"},
        {"--report ''", "--report wants a FILE"},
        {"--pty=", "--pty=LINK wants a LINK"},
        {"--pty=" + regular, "exists and is not a symbolic link"},
        {"--console --pty", "exclude each other"},
        {"--pin LED=1@5", "'LED' is not a pin the outside can drive"},
        {"--pin PA3=1", "is not a pin the outside can drive"},
        {"--pin BUTTON=2@5", "--pin wants NAME=LEVEL@MS"},
        {"--pin BUTTON@5", "--pin wants NAME=LEVEL@MS"},
        {"--pin BUTTON=1@-1", "--pin wants"},
        {"--pin BUTTON=1@nan", "--pin wants"},
        {"--pin A0=3.4", "--pin wants NAME=LEVEL@MS"},
        {"--pin A0=1.5.5@2", "--pin wants"},
        {"--pin A0=-0.5", "--pin wants"},
        {"--pin A0=1e0", "--pin wants"},
        {"--pin-wave A0", "--pin-wave wants NAME=FILE"},
        {"--pin-wave A0=", "--pin-wave wants NAME=FILE"},
        {"--pin-wave LED=" + bad_wave, "'LED' is not a pin the outside can drive"},
        {"--pin-wave A0=/nonexistent-dir/w.csv", "cannot read /nonexistent-dir/w.csv"},
        {"--pin-wave A0=" + bad_wave, "line 3: wants MS,VOLTS (volts 0 to 3.3), got '10,3.4'"},
        {"--pin-log ''", "--pin-log wants a FILE"},
        {"--pin-log-com1", "--pin-log-com1 wants --pin-log FILE"},
        {"--pin-log-gtkw " + dir + "/p.gtkw", "--pin-log-gtkw wants --pin-log FILE"},
        {"--status-line", "--status-line wants --console or --pty"},
        {"--pin-log /nonexistent-dir/p.vcd", "--pin-log: cannot write /nonexistent-dir/p.vcd"},
        {"--console --rx 41", "--rx and --rx-at script COM1's input"},
        {"--engine qemu", "--engine wants own or unicorn, got 'qemu'"},
        {"--engine ''", "--engine wants own or unicorn"},
        {"--frobnicate", "(try larkfirm-sim --help)"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.args);
        SimRun r = sim(k.args + " " + kProbe);
        EXPECT_EQ(r.exit_code, 64);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.starts_with("larkfirm-sim: ")) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(k.says), std::string::npos) << r.err;
        EXPECT_LT(r.err.size(), 200u) << "no 300-digit bounds";
    }
    std::ifstream kept(regular);
    std::string line;
    EXPECT_TRUE(std::getline(kept, line) && line == "not a link");
    std::remove(regular.c_str());
}

// Values at the edges of their ranges run; a stimulus after the time limit keeps the run
// from ending idle, so the limit ends it (exit 2); output that cannot be written is 74.
TEST(SimCli, EdgeValuesRun) {
    const std::string good_wave = test_support::scratch("sim_cli_good_wave.csv");
    std::ofstream(good_wave) << "# ms,volts\r\n0,0\n\n 1.5 , 3.3\n2,1.65\n";
    struct Case {
        std::string args;
        int exit_code;
    } cases[] = {
        {"--max-ms 1e9", 0},        {"--max-ms never", 0},
        {"--max-ms 0.001", 2},      {"--rx 41 --rx-at 0", 0},
        {"--rx 41 --rx-at 1e9", 2}, {"--rx 41 --rx-at 20", 2}, // after the --max-ms below
        {"--irq 37@1e9", 2},        {"--irq 0@0", 0},          // IRQ 0 has a handler in the probe
        {"--peek log_buf:16", 0},   {"", 74},                  // stdout is /dev/full below
        {"--pin A0=1.65@5", 0},     {"--pin A5=0.0", 0},
        {"--pin a1=3.3@0", 0},      {"--pin-wave A0=" + good_wave, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.args);
        std::string extra = k.args.find("--rx-at 20") != std::string::npos ? " --max-ms 10" : "";
        std::string out = k.exit_code == 74 ? " >/dev/full" : "";
        SimRun r = sim(k.args + extra + " " + kProbe + out);
        EXPECT_EQ(r.exit_code, k.exit_code) << r.err;
        if (k.exit_code == 74) {
            EXPECT_NE(r.err.find("cannot write COM1's bytes to standard output"),
                      std::string::npos);
        }
    }
}

namespace {

std::string temp_name(const std::string& name) {
    return test_support::scratch("sim_cli_" + name);
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Root reads and writes whatever the mode bits say; without these capabilities it does not.
std::string as_user() {
    return geteuid() == 0 ? "setpriv --bounding-set -dac_override,-dac_read_search --inh-caps "
                            "-all "
                          : "";
}

} // namespace

// --report writes what the name stands for: through a link to its target, into a FIFO or a
// device as they are, and over a regular file with that file's mode.
TEST(SimCli, ReportKeepsTheKindOfFileItNames) {
    const std::string target = temp_name("report_target.json"), link = temp_name("report_link");
    const std::string fifo = temp_name("report_fifo"), regular = temp_name("report_mode.json");
    std::remove(target.c_str());
    std::remove(link.c_str());
    std::remove(fifo.c_str());
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0); // dangling until the report comes
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(regular) << "old\n";
    chmod(regular.c_str(), 0640);

    SimRun r = sim("--report " + link + " " + kProbe);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
    EXPECT_EQ(nlohmann::json::parse(slurp(target))["halt"], "idle");

    std::string from_fifo;
    std::thread reader([&] { from_fifo = slurp(fifo); });
    r = sim("--report " + fifo + " " + kProbe);
    reader.join();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(nlohmann::json::parse(from_fifo)["halt"], "idle");

    r = sim("--report /dev/null " + kProbe);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << "/dev/null was replaced by a file";

    r = sim("--report " + regular + " " + kProbe);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(stat(regular.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(nlohmann::json::parse(slurp(regular))["halt"], "idle");
    for (const std::string& f : {target, link, fifo, regular})
        std::remove(f.c_str());
}

// --flash-image is checked before the run: a file that cannot be a flash image, or could not
// be read, is a usage error naming it and why, and is left exactly as it was.
TEST(SimCli, FlashImageIsCheckedBeforeTheRun) {
    const std::string unreadable = temp_name("flash_unreadable"), fifo = temp_name("flash_fifo");
    const std::string small = temp_name("flash_small");
    const std::string dir = temp_name("flash_dir");
    std::string image(1 << 20, '\x5a');
    std::ofstream(unreadable, std::ios::binary) << image;
    chmod(unreadable.c_str(), 0200); // writable, not readable
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(small) << "not a flash image";
    mkdir(dir.c_str(), 0700);
    struct Case {
        std::string file;
        std::string says;
    } cases[] = {
        {unreadable, "cannot read " + unreadable + ": Permission denied"},
        {fifo, fifo + " is not a regular file"},
        {"/dev/zero", "/dev/zero is not a regular file"},
        {small, small + " is 17 bytes, not a flash image of 1048576"},
        {dir, dir + " is a directory"},
        {"/nonexistent-dir/flash.bin", "cannot create /nonexistent-dir/flash.bin"},
        {"''", "--flash-image wants a FILE"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.file);
        SimRun r = sim(as_user() + "timeout 20 " + std::string(LARKFIRM_SIM_EXE) +
                           " --flash-image " + k.file + " " + kProbe,
                       true);
        EXPECT_EQ(r.exit_code, 64) << r.err;
        EXPECT_NE(r.err.find("larkfirm-sim: --flash-image"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(k.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(" after "), std::string::npos) << "no run: " << r.err;
    }
    chmod(unreadable.c_str(), 0600);
    EXPECT_EQ(slurp(unreadable), image) << "a file that could not be read was written";
    EXPECT_EQ(slurp(small), "not a flash image");
    for (const std::string& f : {unreadable, fifo, small})
        std::remove(f.c_str());
    rmdir(dir.c_str());
}

// A symbolic link to the flash image stays one; the run's flash goes to its target.
TEST(SimCli, FlashImageIsWrittenThroughALink) {
    const std::string target = temp_name("flash_target"), link = temp_name("flash_link");
    std::remove(target.c_str());
    std::remove(link.c_str());
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    SimRun r = sim("--flash-image " + link + " " + kProbe);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 1 << 20);
    r = sim("--flash-image " + link + " " + kProbe); // and is read back through it
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::remove(link.c_str());
    std::remove(target.c_str());
}

// A scripted run a signal ends has not reached its end: 128 + the signal, not 0; its report
// is still written. (A live run ended so is a normal end: LiveConsole, LivePty.)
TEST(SimCli, ScriptedRunEndedBySignalHasItsOwnStatus) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        const std::string rep = temp_name("signal.json");
        std::remove(rep.c_str());
        live::Child c = live::spawn({LARKFIRM_SIM_EXE, "--max-ms", "1e9", "--report", rep,
                                     LARKFIRM_ECHO_ELF}); // polls RX for ever
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(c.pid, sig);
        EXPECT_EQ(live::wait_exit(c.pid, 10000), 128 + sig);
        EXPECT_EQ(nlohmann::json::parse(slurp(rep))["halt"], "stopped");
        close(c.in);
        close(c.out);
        close(c.err);
        std::remove(rep.c_str());
    }
}

// Two file options naming one file, by any spelling (a link, "..", a hard link): refused before
// anything is opened, naming both, and every file as it was. Two outputs into /dev/null are
// no clash.
TEST(SimCli, TwoOptionsNamingOneFileAreRefused) {
    namespace fs = std::filesystem;
    const fs::path dir = test_support::scratch_dir() / "same_file";
    fs::create_directories(dir / "sub");
    const std::string image = (dir / "probe.elf").string();
    fs::copy_file(kProbe, image, fs::copy_options::overwrite_existing);
    const std::string flash = (dir / "flash.bin").string();
    std::ofstream(flash, std::ios::binary) << std::string(1 << 20, '\xff');
    fs::remove(dir / "image_link");
    fs::create_symlink(image, dir / "image_link");
    fs::remove(dir / "flash_hard");
    fs::create_hard_link(flash, dir / "flash_hard");
    const std::string d = dir.string();
    const struct {
        std::string args;
        std::string first, second; // the options the message names
    } cases[] = {
        {"--report " + d + "/image_link " + image, "the IMAGE", "--report"},
        {"--pin-log " + d + "/sub/../probe.elf " + image, "the IMAGE", "--pin-log"},
        {"--flash-image " + flash + " --report " + d + "/flash_hard " + image, "--flash-image",
         "--report"},
        {"--flash-image " + flash + " --pin-log " + d + "/./flash.bin " + image, "--flash-image",
         "--pin-log"},
        {"--report " + d + "/new.json --pin-log " + d + "/sub/../new.json " + image, "--report",
         "--pin-log"},
        {"--report " + d + "/pty_link --pty=" + d + "/pty_link " + image, "--report", "--pty=LINK"},
        {"--pin-wave A0=" + d + "/wave.csv --pin-log " + d + "/sub/../wave.csv " + image,
         "--pin-log", "--pin-wave"},
    };
    std::ofstream(dir / "wave.csv") << "0,1.5\n";
    for (const auto& k : cases) {
        SCOPED_TRACE(k.args);
        SimRun r = sim(k.args);
        EXPECT_EQ(r.exit_code, 64);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(k.first), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(k.second), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("are the same file"), std::string::npos) << r.err;
        EXPECT_EQ(fs::file_size(image), fs::file_size(kProbe));
        EXPECT_EQ(fs::file_size(flash), 1u << 20);
        EXPECT_FALSE(fs::exists(dir / "new.json"));
        EXPECT_FALSE(fs::exists(dir / "pty_link"));
        EXPECT_EQ(fs::file_size(dir / "wave.csv"), 6u);
    }
    SimRun r = sim("--report /dev/null --pin-log /dev/null " + image);
    EXPECT_EQ(r.exit_code, 0) << r.err;
}

// A pin log that cannot take its first bytes (a full disk) is output lost: 74, the name and
// the cause, and no run.
TEST(SimCli, PinLogOnAFullDiskIs74) {
    SimRun r = sim("--pin-log /dev/full " + kProbe);
    EXPECT_EQ(r.exit_code, 74);
    EXPECT_EQ(r.err, "larkfirm-sim: cannot write the pin log /dev/full: No space left on device\n");
    EXPECT_EQ(r.out, "");
}

// The GTKWave save file names the log by its absolute path and every signal of the log, in
// the log's order; one that cannot be written is output lost before the run.
TEST(SimCli, PinLogGtkwShowsEverySignalOfTheLog) {
    namespace fs = std::filesystem;
    const fs::path dir = test_support::scratch_dir() / "gtkw";
    fs::create_directories(dir);
    const fs::path old = fs::current_path();
    fs::current_path(dir); // a relative log name, as a user gives it
    SimRun r = sim("--pin-log p.vcd --pin-log-com1 --pin-log-gtkw p.gtkw " + kProbe);
    fs::current_path(old);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::ifstream vcd(dir / "p.vcd"), gtkw(dir / "p.gtkw");
    std::vector<std::string> vars, traces;
    std::string dumpfile;
    for (std::string line; std::getline(vcd, line);)
        if (line.starts_with("$var wire 1 "))
            vars.push_back(
                line.substr(line.find(' ', 12) + 1, line.rfind(" $end") - line.find(' ', 12) - 1));
    for (std::string line; std::getline(gtkw, line);) {
        if (line.starts_with("[dumpfile] ")) dumpfile = line.substr(11);
        if (line.starts_with("board.")) traces.push_back(line.substr(6));
    }
    EXPECT_EQ(dumpfile, "\"" + (dir / "p.vcd").string() + "\"");
    EXPECT_EQ(traces, vars);
    EXPECT_EQ(traces.size(), 26u) << "24 pins, COM1_TX and COM1_RX";
    r = sim("--pin-log " + (dir / "q.vcd").string() + " --pin-log-gtkw /dev/full " + kProbe);
    EXPECT_EQ(r.exit_code, 74);
    EXPECT_EQ(
        r.err,
        "larkfirm-sim: cannot write the GTKWave save file /dev/full: No space left on device\n");
}
