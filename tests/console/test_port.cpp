// `mirel --port` as a user runs it: against a board at the far end of a pseudo-terminal, the
// same standard output and exit status as a local `mirel --console-image FILE`; and each way a
// port can fail.
#include <gtest/gtest.h>

#include "../sim/live_child.h"
#include "progress.h"

#include "child.h"
#include "programs.h"
#include "text.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include "scratch.h"

namespace fs = std::filesystem;

namespace {

using result = test_support::RunResult;

// Runs mirel with args; with interrupt_after_ms >= 0 it gets a SIGINT then. Killed after
// limit_s, so that a hang fails the test instead of stopping it.
result run_mirel(const std::vector<std::string>& args, int interrupt_after_ms = -1,
                 int limit_s = 60, bool unprivileged = false) {
    std::vector<std::string> argv{MIREL_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    test_support::RunOptions o;
    o.interrupt_after_ms = interrupt_after_ms;
    o.limit_s = limit_s;
    o.unprivileged = unprivileged;
    return test_support::run(argv, o);
}

result run_mirel_how(const std::vector<std::string>& args, const test_support::RunOptions& o) {
    std::vector<std::string> argv{MIREL_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return test_support::run(argv, o);
}

// A board process; with `device_line`, it prints its pseudo-terminal's path on its first line
// of stdout (pty_board), otherwise its stdout is left unread (the simulator's COM1 copy).
class BoardProcess {
  public:
    explicit BoardProcess(const std::vector<std::string>& argv, bool device_line = true) {
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            const int devnull = open("/dev/null", O_WRONLY);
            dup2(device_line ? out[1] : devnull, 1);
            close(out[0]);
            close(out[1]);
            std::vector<char*> a;
            for (const auto& s : argv)
                a.push_back(const_cast<char*>(s.c_str()));
            a.push_back(nullptr);
            execv(a[0], a.data());
            _exit(127);
        }
        close(out[1]);
        out_ = out[0];
        char c;
        while (device_line && read(out_, &c, 1) == 1 && c != '\n')
            device_ += c;
    }
    ~BoardProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }
    BoardProcess(const BoardProcess&) = delete;
    BoardProcess& operator=(const BoardProcess&) = delete;
    const std::string& device() const { return device_; }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string device_;
};

using test_support::read_file;

fs::path temp_program(const std::string& name, const std::string& text) {
    const fs::path p = test_support::scratch_dir() / ("port-" + name);
    std::ofstream(p, std::ios::binary) << text;
    return p;
}

// The repository's programs, bench programs with their count cut down so they end quickly.
std::vector<fs::path> repository_programs() {
    std::vector<fs::path> all;
    for (const fs::path& p : test_support::repository_programs()) {
        if (!test_support::in_dir(p, "bench/programs") &&
            !test_support::in_dir(p, "bench/classic/programs")) {
            all.push_back(p);
            continue;
        }
        std::string text = read_file(p);
        const auto at = text.find("\n20 n = ");
        if (at != std::string::npos) {
            const auto end = text.find('\n', at + 1);
            text.replace(at, end - at, "\n20 n = 3");
        }
        all.push_back(temp_program("bench-" + p.filename().string(), text));
    }
    std::sort(all.begin(), all.end());
    return all;
}

// The programs generated for the board-versus-PC comparison (the first `count` of them).
std::vector<fs::path> generated_programs(int count) {
    const fs::path dir = test_support::scratch_dir() / "port-gen";
    fs::create_directories(dir);
    const std::string cmd =
        std::string("'") + GEN_PROGRAMS + "' " + std::to_string(count) + " '" + dir.string() + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

// Those of `programs` that end locally: a --port run has no line limit. A PAUSE takes no time
// here (--fast), so a program that waits for ever is found as fast as one that loops.
std::vector<fs::path> ending(const std::vector<fs::path>& programs) {
    std::vector<fs::path> out;
    for (const auto& p : programs)
        // What is typed and when differs on the board: such programs are not compared.
        if (!test_support::reads_input_or_time(p) &&
            run_mirel({"--console-image", "--fast", "--max-lines", "200000", p.string()}).status !=
                124)
            out.push_back(p);
    return out;
}

std::string without_pin_lines(const std::string& err) {
    std::string kept;
    for (size_t at = 0; at < err.size();) {
        size_t end = err.find('\n', at);
        end = end == std::string::npos ? err.size() : end + 1;
        if (err.compare(at, 4, "pin ") != 0) kept.append(err, at, end - at);
        at = end;
    }
    return kept;
}

void expect_same_as_local(const std::string& device, const std::vector<fs::path>& programs,
                          const std::vector<std::string>& extra = {}) {
    test_support::Progress progress("mirel --port", programs.size(), "program");
    for (const auto& p : programs) {
        progress.step(p.filename().string());
        const result local = run_mirel({"--console-image", p.string()});
        std::vector<std::string> args{"--port", device};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(p.string());
        const result remote = run_mirel(args, -1, 300);
        EXPECT_EQ(remote.status, local.status) << p << ": " << remote.err;
        EXPECT_EQ(remote.out, local.out) << p;
        // Standard error word for word as locally, but for the lines a local run writes for its
        // output pins: they are the PC's model of the pins, a board shows them on its header.
        EXPECT_EQ(remote.err, without_pin_lines(local.err)) << p;
    }
}

// Programs whose runs end in a run error, each with the explanation a local run prints; and,
// `with_pins`, one whose error (a board statement's) has no place to show.
std::vector<fs::path> erring_programs(bool with_pins = true) {
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"no-statement", "10 print \"a\"\n20 prnt a\n"},
        {"return", "10 print 1\n20 Return\n"},
        {"text-for-number", "10 a = 1 + \"x\"\n"},
        {"gosub-deep", "10 gosub 10\n"},
        {"right-count", "10 a$ = right$(\"ab\", -1)\n"},
        {"next-without-for", "10 for i = 1 to 2\n20 next j\n"},
        {"after-a-line", "10 print 1\n  print 2 +\n"},
        {"long-line", "10 a = 1" + std::string(300, ' ') + "+ \"x\"\n"},
        {"long-word", "10 " + std::string(60, 'q') + "\n"},
        {"no-place", "10 setpin \"PA9\", dout\n"},
    };
    std::vector<fs::path> out;
    for (const auto& c : cases)
        if (with_pins || std::string(c.name) != "no-place")
            out.push_back(temp_program(std::string("err-") + c.name + ".bas", c.text));
    return out;
}

// `mirel --port` against `mirel --console-image`, standard error included: the explanation
// comes from the board word for word. With `old_client`, a mirel from before the explanations:
// its stderr is the error's line alone, the rest as before.
void expect_explained_as_locally(const std::string& device, const std::vector<fs::path>& programs,
                                 const std::string& old_client = "") {
    for (const auto& p : programs) {
        SCOPED_TRACE(p.filename().string());
        const result local = run_mirel({"--console-image", p.string()});
        ASSERT_GT(local.status, 1) << local.err;
        std::vector<std::string> argv{old_client.empty() ? MIREL_BINARY : old_client,
                                      "--port",
                                      device,
                                      "--timeout",
                                      "60",
                                      p.string()};
        test_support::RunOptions o;
        o.limit_s = 120;
        const result remote = test_support::run(argv, o);
        EXPECT_EQ(remote.status, local.status) << remote.err;
        EXPECT_EQ(remote.out, local.out);
        if (old_client.empty())
            EXPECT_EQ(remote.err, local.err);
        else
            EXPECT_EQ(remote.err, local.err.substr(0, local.err.find('\n') + 1));
    }
}

// A mirel and a console image from before the explanations, for the compatibility tests:
// LARKFIRM_BASELINE_DIR names a directory holding them (as `mirel` and
// `larkfirm-console.elf`); without it those tests are skipped.
std::string baseline_file(const char* name) {
    const char* dir = std::getenv("LARKFIRM_BASELINE_DIR");
    if (dir == nullptr || *dir == '\0') return "";
    const fs::path p = fs::path(dir) / name;
    return fs::exists(p) ? p.string() : "";
}

class PortStandIn : public testing::Test {
  protected:
    BoardProcess board{{PTY_BOARD}};
};

TEST_F(PortStandIn, SameStdoutAndExitStatusAsLocalRuns) {
    ASSERT_FALSE(board.device().empty());
    const auto programs = ending(repository_programs());
    ASSERT_GT(programs.size(), 40u);
    expect_same_as_local(board.device(), programs);
    expect_same_as_local(board.device(), ending(generated_programs(30)));
}

TEST_F(PortStandIn, PutStoresWithoutRunningAndRefusalsMatchLocal) {
    const fs::path ok = temp_program("put.bas", "10 print \"stored\"\n");
    const result put = run_mirel({"--port", board.device(), "--put", ok.string()});
    EXPECT_EQ(put.status, 0) << put.err;
    EXPECT_EQ(put.out, "stored 18 bytes\n");
    EXPECT_EQ(put.err, "");
    struct refusal_case {
        std::string text;
        int status;
        std::string err_part;
    };
    std::string many_targets;
    for (int n = 0; n < 30; ++n)
        many_targets += std::to_string(10 + n) + " goto " + std::to_string(1000 + n) + "\n";
    const refusal_case cases[] = {
        {"10 goto 99\n", 1, "error 1 (pre-parse error): third pass failed: jump to a line"},
        // Every one of the 30 missing targets, as a local run lists them.
        {many_targets, 1, "does not exist: 1000, 1001, "},
        {std::string("10 print \"\0\"\n", 12), 65, "NUL byte at offset 10"},
        // One byte more than the console image takes.
        {std::string(16385, 'x'), 65, "program is 16,385 bytes; this board takes 16,384"},
    };
    for (const auto& c : cases) {
        const fs::path p = temp_program("refused.bas", c.text);
        const result local = run_mirel({"--console-image", p.string()});
        const result remote = run_mirel({"--port", board.device(), p.string()});
        EXPECT_EQ(remote.status, c.status) << remote.err;
        EXPECT_EQ(local.status, c.status);
        EXPECT_NE(remote.err.find(c.err_part), std::string::npos) << remote.err;
        // A pre-parse refusal word for word; a text too long is worded for the board it meets.
        if (c.status == 1) {
            EXPECT_EQ(remote.err, local.err);
        }
        EXPECT_EQ(remote.out, "");
        fs::remove(p);
    }
}

// --put and --save say in one line what they did; --get fetches the text back byte for byte,
// and --saved the saved program (66 while there is none).
TEST_F(PortStandIn, SaveStoresInTheBoardsFlashAndGetFetchesItBack) {
    const fs::path saved = test_support::scratch_dir() / "port-got";
    const result none = run_mirel({"--port", board.device(), "--get", saved.string(), "--saved"});
    EXPECT_EQ(none.status, 66) << none.err;
    EXPECT_NE(none.err.find("the board has no saved program"), std::string::npos) << none.err;
    EXPECT_FALSE(fs::exists(saved));

    const std::string text = "10 print \"kept\"\n";
    const fs::path p = temp_program("save.bas", text);
    const struct {
        std::vector<std::string> flags;
        std::string says;
    } cases[] = {
        {{"--save"}, "stored 16 bytes, saved, autorun off\n"},
        {{"--save"}, "stored 16 bytes, saved, autorun off\n"}, // writes nothing, says the same
        {{"--save", "--autorun"}, "stored 16 bytes, saved, autorun on\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"--port", board.device(), "--put"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        args.push_back(p.string());
        const result r = run_mirel(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.says);
        EXPECT_EQ(r.err, "");
    }
    const fs::path other = temp_program("other.bas", "10 print \"now\"\n");
    EXPECT_EQ(run_mirel({"--port", board.device(), "--put", other.string()}).status, 0);

    const result got = run_mirel({"--port", board.device(), "--get", saved.string(), "--saved"});
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out,
              "fetched the saved program (16 bytes, autorun on) into " + saved.string() + "\n");
    EXPECT_EQ(read_file(saved), text);
    const result now = run_mirel({"--port", board.device(), "--get", "-"});
    EXPECT_EQ(now.status, 0) << now.err;
    EXPECT_EQ(now.out, "10 print \"now\"\n");
    EXPECT_EQ(now.err, "");
    // Through a symbolic link: the link stays, its target gets the text (its mode kept).
    const fs::path target = test_support::scratch_dir() / "port-got-target";
    const fs::path link = test_support::scratch_dir() / "port-got-link";
    std::ofstream(target) << "old\n";
    fs::permissions(target, fs::perms(0640));
    fs::remove(link);
    fs::create_symlink(target, link);
    const result through = run_mirel({"--port", board.device(), "--get", link.string()});
    EXPECT_EQ(through.status, 0) << through.err;
    EXPECT_TRUE(fs::is_symlink(link)) << "the link was replaced";
    EXPECT_EQ(read_file(target), "10 print \"now\"\n");
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0640));
    fs::remove(link);
    fs::remove(target);
    fs::remove(p);
    fs::remove(other);
    fs::remove(saved);
}

TEST_F(PortStandIn, CtrlCStopsTheProgramOnTheBoard) {
    const fs::path loop = temp_program("loop.bas", "10 print \"x\";\n20 goto 10\n");
    const result r = run_mirel({"--port", board.device(), loop.string()}, 500);
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_NE(r.err.find("stopped by Ctrl-C in line"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find_first_not_of('x'), std::string::npos) << "only the program's bytes";
    // The board is back at its prompt: the next run works.
    const fs::path demo = fs::path(LARKFIRM_SOURCE_DIR) / "programs/demo.bas";
    EXPECT_EQ(run_mirel({"--port", board.device(), demo.string()}).out,
              run_mirel({"--console-image", demo.string()}).out);
    fs::remove(loop);
}

TEST_F(PortStandIn, BoardLeftInAnUploadByAToolThatDiedIsFoundAgain) {
    {
        const int fd = open(board.device().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0);
        const std::string stale = "\x05P500\n0123456789";
        ASSERT_EQ(write(fd, stale.data(), stale.size()), static_cast<ssize_t>(stale.size()));
        usleep(100000);
        close(fd);
    }
    const fs::path demo = fs::path(LARKFIRM_SOURCE_DIR) / "programs/demo.bas";
    const result r = run_mirel({"--port", board.device(), demo.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, run_mirel({"--console-image", demo.string()}).out);
}

TEST_F(PortStandIn, RunErrorsAreExplainedAsLocally) {
    const auto programs = erring_programs();
    expect_explained_as_locally(board.device(), programs);
    // A long line is shown cut around the place, a long word named by its start.
    const result line = run_mirel({"--port", board.device(), programs[7].string()});
    EXPECT_NE(line.err.find("\n  ..."), std::string::npos) << line.err;
    const result word = run_mirel({"--port", board.device(), programs[8].string()});
    EXPECT_NE(word.err.find("'" + std::string(40, 'q') + "...' is no statement"), std::string::npos)
        << word.err;
    for (const auto& p : programs)
        fs::remove(p);
}

// A mirel from before the explanations finds this board, runs on it as it always did, and
// gets no frame it does not know.
TEST_F(PortStandIn, AnOlderMirelWorksAsBefore) {
    const std::string old = baseline_file("mirel");
    if (old.empty()) GTEST_SKIP() << "LARKFIRM_BASELINE_DIR names no older mirel";
    const auto programs = erring_programs(false); // an older mirel may know no pins
    expect_explained_as_locally(board.device(), programs, old);
    const fs::path demo = fs::path(LARKFIRM_SOURCE_DIR) / "programs/demo.bas";
    const result r = test_support::run({old, "--port", board.device(), demo.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, run_mirel({"--console-image", demo.string()}).out);
    for (const auto& p : programs)
        fs::remove(p);
}

// A text longer than the board's hello says it takes is refused before a byte of it is sent;
// the board stays at its prompt.
TEST_F(PortStandIn, TextOverTheBoardsLimitIsRefusedBeforeSending) {
    std::string text;
    for (int n = 10; text.size() < 20480 - 40; n += 10)
        text += std::to_string(n) + " print \"" + std::string(20, 'x') + "\"\n";
    text += "99999 rem" + std::string(20480 - 10 - text.size(), '-') + "\n";
    ASSERT_EQ(text.size(), 20480u);
    const fs::path big = temp_program("big.bas", text);
    const result r = run_mirel({"--port", board.device(), big.string()});
    EXPECT_EQ(r.status, 65) << r.err;
    EXPECT_NE(r.err.find("program is 20,480 bytes; this board takes 16,384"), std::string::npos)
        << r.err;
    EXPECT_LT(r.seconds, 5);
    const fs::path demo = fs::path(LARKFIRM_SOURCE_DIR) / "programs/demo.bas";
    const result next = run_mirel({"--port", board.device(), demo.string()});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(next.out, run_mirel({demo.string()}).out);
    fs::remove(big);
}

TEST(PortFailures, EachEndsWithOneLineAndItsStatus) {
    const fs::path demo = fs::path(LARKFIRM_SOURCE_DIR) / "programs/demo.bas";
    // A pseudo-terminal nobody answers on.
    int m = -1, s = -1;
    char silent[256];
    ASSERT_EQ(openpty(&m, &s, silent, nullptr, nullptr), 0);
    struct fail_case {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* err_part;
    };
    const fail_case cases[] = {
        {"no such port", {"--port", "/dev/larkfirm-none", demo.string()}, 69, "No such file"},
        {"not a serial port", {"--port", "/dev/null", demo.string()}, 69, "not a serial port"},
        {"no board answers", {"--port", silent, demo.string()}, 69, "no board answers"},
        {"--put alone", {"--put", demo.string()}, 64, "--port"},
        {"--put without FILE", {"--port", silent, "--put"}, 64, "--put wants a FILE"},
        {"--get with a FILE too",
         {"--port", silent, "--get", "x", demo.string()},
         64,
         "no program FILE"},
        {"--get with --put", {"--port", silent, "--get", "x", "--put"}, 64, "excludes"},
        {"--get empty", {"--port", silent, "--get", ""}, 64, "--get wants a FILE"},
        {"--saved without --get", {"--port", silent, "--saved", demo.string()}, 64, "--get"},
        {"--save without --put", {"--port", silent, "--save", demo.string()}, 64, "--put"},
        {"--autorun without --save",
         {"--port", silent, "--put", "--autorun", demo.string()},
         64,
         "--save"},
        {"--port with --max-lines",
         {"--port", silent, "--max-lines", "5", demo.string()},
         64,
         "excludes"},
    };
    for (const fail_case& c : cases) {
        const result r = run_mirel(c.args);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.err_part), std::string::npos) << c.name << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
        EXPECT_LT(r.seconds, 8) << c.name;
    }
    // A port that chatters and never answers: no console, however long it goes on.
    {
        int cm = -1, cs = -1;
        char chatter[256];
        ASSERT_EQ(openpty(&cm, &cs, chatter, nullptr, nullptr), 0);
        fcntl(cm, F_SETFL, O_NONBLOCK);
        std::atomic<bool> stop{false};
        std::thread noise([&] {
            while (!stop) {
                if (write(cm, "chatter\r\n", 9) < 0) usleep(1000); // full while nobody reads
                usleep(2000);
            }
        });
        const result r = run_mirel({"--port", chatter, demo.string()});
        stop = true;
        noise.join();
        EXPECT_EQ(r.status, 69) << r.err;
        EXPECT_NE(r.err.find("no board answers"), std::string::npos) << r.err;
        EXPECT_LT(r.seconds, 10);
        close(cs);
        close(cm);
    }
    // Busy: someone else holds the port's lock.
    const int other = open(silent, O_RDWR | O_NOCTTY);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    const result busy = run_mirel({"--port", silent, demo.string()});
    EXPECT_EQ(busy.status, 75) << busy.err;
    EXPECT_NE(busy.err.find("busy"), std::string::npos) << busy.err;
    close(other);
    close(s);
    close(m);
}

TEST(PortFailures, NoPermission) {
    int m = -1, s = -1;
    char name[256];
    ASSERT_EQ(openpty(&m, &s, name, nullptr, nullptr), 0);
    ASSERT_EQ(chmod(name, 0), 0);
    const result r =
        run_mirel({"--port", name, LARKFIRM_SOURCE_DIR "/programs/demo.bas"}, -1, 60, true);
    EXPECT_EQ(r.status, 77) << r.err;
    EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
    close(s);
    close(m);
}

TEST(PortFailures, BoardThatStopsAnsweringMidRun) {
    // The stand-in goes quiet after its banner, the hello, the grants, the answer and a few
    // bytes of output.
    BoardProcess board{{PTY_BOARD, "--mute-after", "253"}};
    const fs::path p = temp_program("long.bas", "10 for i = 1 to 2000\n20 print i\n30 next i\n");
    const result r = run_mirel({"--port", board.device(), "--timeout", "1", p.string()});
    EXPECT_EQ(r.status, 76) << r.err;
    EXPECT_NE(r.err.find("stopped answering during the run"), std::string::npos) << r.err;
    EXPECT_LT(r.seconds, 8);
    fs::remove(p);
}

// A board that follows the upload protocol to "taken" and then sends `tail`: whatever end of
// a run a test wants to show mirel. Its hello is `hello` (the lines after each ACK), a board of
// version 1 unless a test says otherwise; header() is the letter the tool asked with.
class ScriptedBoard {
  public:
    explicit ScriptedBoard(std::string tail,
                           std::vector<std::string> hello = {"larkfirm upload 1 window 64"})
        : tail_(std::move(tail)), hello_(std::move(hello)) {
        char name[256];
        if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return;
        device_ = name;
        termios t{};
        tcgetattr(slave_, &t);
        cfmakeraw(&t);
        tcsetattr(slave_, TCSANOW, &t);
        serve_ = std::thread([this] { serve(); });
    }
    ~ScriptedBoard() {
        stop_ = true;
        if (serve_.joinable()) serve_.join();
        close(slave_);
        close(master_);
    }
    const std::string& device() const { return device_; }
    char header() const { return header_; }

  private:
    void say(const std::string& s) { (void)!write(master_, s.data(), s.size()); }
    void serve() {
        enum { prompt, header, data } at = prompt;
        std::size_t length = 0;
        std::string digits;
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            char buf[256];
            const ssize_t n = read(master_, buf, sizeof buf);
            for (ssize_t i = 0; i < n; ++i) {
                const char c = buf[i];
                if (at == prompt && c == '\x05') {
                    for (const std::string& line : hello_)
                        say("\x06" + line + "\r\n");
                    at = header;
                } else if (at == header && c == '\n' && digits[0] == 'G') {
                    header_ = 'G'; // a fetch: the tail is the whole answer
                    say(tail_);
                    at = prompt;
                    digits.clear();
                } else if (at == header && c == '\n') {
                    header_ = digits[0];
                    length = std::stoul(digits.substr(1));
                    say("\x06");
                    at = data;
                } else if (at == header) {
                    digits += c;
                } else if (at == data && c == '\x04') {
                    say("\x06taken " + std::to_string(length) + " bytes\r\n" + tail_);
                    at = prompt;
                    digits.clear();
                }
            }
        }
    }
    std::string tail_;
    std::vector<std::string> hello_;
    std::atomic<char> header_{0};
    int master_ = -1, slave_ = -1;
    std::string device_;
    std::atomic<bool> stop_{false};
    std::thread serve_;
};

// `mirel --port DEVICE` alone is a terminal to the board: keys go to the console raw (it
// echoes them), its answers come back, and the terminal is restored however the session ends.
TEST_F(PortStandIn, AloneItIsATerminalToTheBoard) {
    const struct {
        const char* how;
        int signal; // 0: Ctrl-]
        int status;
    } cases[] = {{"Ctrl-]", 0, 0}, {"SIGTERM", SIGTERM, 143}, {"SIGHUP", SIGHUP, 129}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        int m = -1, s = -1;
        ASSERT_EQ(openpty(&m, &s, nullptr, nullptr, nullptr), 0);
        termios before{};
        tcgetattr(s, &before);
        ASSERT_TRUE(before.c_lflag & ICANON);
        live::Child child = live::spawn({MIREL_BINARY, "--port", board.device()}, s, s);
        EXPECT_NE(live::read_for(child.err, 4096, 5000, "leaves").find("Ctrl-] leaves"),
                  std::string::npos);
        termios during{};
        tcgetattr(s, &during);
        EXPECT_FALSE(during.c_lflag & (ICANON | ECHO));
        const std::string keys = "10 print 6 * 7\rrun\r";
        ASSERT_EQ(write(m, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
        EXPECT_NE(live::read_for(m, 4096, 5000, "42\r\n> ").find("run\r\n42\r\n> "),
                  std::string::npos);
        if (c.signal)
            kill(child.pid, c.signal);
        else
            ASSERT_EQ(write(m, "\x1d", 1), 1);
        EXPECT_EQ(live::wait_exit(child.pid, 5000), c.status);
        termios after{};
        tcgetattr(s, &after);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_oflag, before.c_oflag);
        close(child.err);
        close(s);
        close(m);
    }
    // The board going away (its far end closes): 76, the terminal as it was.
    {
        auto gone = std::make_unique<BoardProcess>(std::vector<std::string>{PTY_BOARD});
        int m = -1, s = -1;
        ASSERT_EQ(openpty(&m, &s, nullptr, nullptr, nullptr), 0);
        termios before{};
        tcgetattr(s, &before);
        live::Child child = live::spawn({MIREL_BINARY, "--port", gone->device()}, s, s);
        live::read_for(child.err, 4096, 5000, "leaves");
        gone.reset();
        EXPECT_EQ(live::wait_exit(child.pid, 5000), 76);
        EXPECT_NE(live::read_for(child.err, 4096, 1000).find("the port failed"), std::string::npos);
        termios after{};
        tcgetattr(s, &after);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        close(child.err);
        close(s);
        close(m);
    }
    // Keys from a pipe: sent as they come; the session ends once the board has been quiet
    // for a second after their end.
    test_support::RunOptions o;
    o.input = "new\r10 print 5\rlist\r";
    o.limit_s = 20;
    const result piped = run_mirel_how({"--port", board.device()}, o);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_NE(piped.out.find("list\r\n10 print 5\r\n> "), std::string::npos) << piped.out;
}

// An end frame mirel cannot read, or an error code the language does not have, is a board
// answering nonsense (76), never a run that went well.
TEST(PortFailures, EndFramesThatMakeNoSenseAre76) {
    const fs::path p = temp_program("frames.bas", "10 print \"hi\"\n");
    const struct {
        std::string frame;
        int status;
    } cases[] = {
        {"end abc 20 0", 76}, {"end 256 20 0", 76}, {"end 14 20 0", 76},     {"end -2 20 0", 76},
        {"end 2 20 0 x", 76}, {"end 2 20", 76},     {"end 2 x 0", 76},       {"end 2 20 5", 76},
        {"end", 76},          {"end 2 20 0", 2},    {"end break 20 0", 130}, {"end 0 -1 0", 0},
        {"end 7 20 0", 7},    {"end 10 20 0", 10},  {"end 13 20 0", 13},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        ScriptedBoard board("hi\r\n" + std::string(1, '\0') + c.frame + "\r\n");
        const result r = run_mirel({"--port", board.device(), p.string()}, -1, 20);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, "hi\r\n");
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.status == 0 ? 0 : 1) << r.err;
        if (c.status == 76) {
            EXPECT_NE(r.err.find("makes no sense: " + c.frame), std::string::npos) << r.err;
        }
    }
    fs::remove(p);
}

// Terminal mode with piped keys never ends with 0 after the board said it dropped received
// bytes, however the message is split between reads.
TEST(PortFailures, TerminalSessionAfterABoardsLossIsNot0) {
    for (const bool split : {false, true}) {
        SCOPED_TRACE(split ? "message in two writes" : "message in one write");
        int m = -1, s = -1;
        ASSERT_EQ(openpty(&m, &s, nullptr, nullptr, nullptr), 0);
        termios t{};
        tcgetattr(s, &t);
        cfmakeraw(&t);
        tcsetattr(s, TCSANOW, &t);
        std::atomic<bool> stop{false};
        std::thread board([&] {
            bool said = false;
            while (!stop) {
                pollfd p{m, POLLIN, 0};
                if (poll(&p, 1, 20) <= 0) continue;
                char buf[256];
                const ssize_t n = read(m, buf, sizeof buf);
                if (n <= 0 || said) continue;
                said = true;
                const std::string words = "12 received bytes lost: the input buffer was full\r\n> ";
                const std::size_t cut = split ? 20 : words.size();
                (void)!write(m, words.data(), cut);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                (void)!write(m, words.data() + cut, words.size() - cut);
            }
        });
        test_support::RunOptions o;
        o.input = "10 print 1\r";
        o.limit_s = 20;
        const result r = run_mirel_how({"--port", ptsname(m)}, o);
        stop = true;
        board.join();
        EXPECT_EQ(r.status, 76) << r.err;
        EXPECT_NE(r.err.find("the board lost received bytes (its input buffer was full)"),
                  std::string::npos)
            << r.err;
        close(s);
        close(m);
    }
}

// --get writes exactly the bytes the board announced, NUL bytes included, and only when its
// prompt follows them; a board that sent more (a NUL spelt out as ^@) or refused the fetch
// leaves FILE as it was.
TEST(PortFailures, GetWritesExactlyTheAnnouncedBytes) {
    const std::string text = std::string("10 print \"a\0b\"\n20 end\n", 22);
    const std::string spelt = "10 print \"a^@b\"\n20 end\n"; // one byte more than announced
    const std::string head = "\x06text 22 bytes\r\n";
    const struct {
        const char* name;
        std::string answer;
        int status;
        std::string says; // on standard error
    } cases[] = {
        {"raw text, then the prompt", head + text + "> ", 0, ""},
        {"the prompt on a line of its own", head + text + "\r\n> ", 0, ""},
        {"after a loss line",
         head + text + "3 received bytes lost: the input buffer was full\r\n> ", 0, ""},
        {"one byte more than announced", head + spelt + "> ", 76,
         "the board sent more than the 22 bytes it announced; nothing is written"},
        {"refused with a reason", "\x15nul the text holds a NUL at offset 10\r\n> ", 76,
         "the board refused to send its program: the text holds a NUL at offset 10"},
    };
    const fs::path file = test_support::scratch_dir() / "exact.bas";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(file) << "old\n";
        ScriptedBoard board(c.answer);
        const result r = run_mirel({"--port", board.device(), "--get", file.string()}, -1, 20);
        EXPECT_EQ(board.header(), 'G');
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(read_file(file), c.status == 0 ? text : "old\n");
        if (c.status == 0) {
            EXPECT_EQ(r.out, "fetched 22 bytes into " + file.string() + "\n");
        } else {
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        }
    }
    fs::remove(file);
}

// mirel asks for the explanation only where the hello offers it: boards of version 1 and 2
// (and a version 3 line offering something else) get the R header they know, and their runs
// end as before; the explanation's frames are printed under the error's line.
TEST(PortFailures, ExplanationIsAskedForOnlyWhereOffered) {
    const fs::path p = temp_program("offer.bas", "10 print \"hi\"\n");
    const std::string v1 = "larkfirm upload 1 window 64";
    const std::string v2 = "larkfirm upload 2 window 64 max 16384";
    const std::string why =
        std::string(1, '\0') + "why   10 x\r\n" + std::string(1, '\0') + "why      ^\r\n";
    const std::string end = std::string(1, '\0') + "end 2 10 0\r\n";
    const struct {
        const char* name;
        std::vector<std::string> hello;
        std::string tail;
        char header;
        int status;
        std::string err_tail; // after "mirel: FILE: "
    } cases[] = {
        {"version 1", {v1}, "hi\r\n" + end, 'R', 2, "error 2 (unexpected token) in line 10\n"},
        {"version 2", {v2, v1}, "hi\r\n" + end, 'R', 2, "error 2 (unexpected token) in line 10\n"},
        {"version 3, other offers",
         {"larkfirm upload 3 window 64 max 16384 colour", v2, v1},
         "hi\r\n" + end,
         'R',
         2,
         "error 2 (unexpected token) in line 10\n"},
        {"version 3",
         {"larkfirm upload 3 window 64 max 16384 explain", v2, v1},
         "hi\r\n" + why + end,
         'E',
         2,
         "error 2 (unexpected token) in line 10\n  10 x\n     ^\n"},
        {"version 3 alone",
         {"larkfirm upload 3 window 64 max 16384 colour explain", v1},
         "hi\r\n" + why + end,
         'E',
         2,
         "error 2 (unexpected token) in line 10\n  10 x\n     ^\n"},
        // Frames a board that was not asked sends are no part of the protocol.
        {"why frames unasked",
         {v2, v1},
         "hi\r\n" + why + end,
         'R',
         76,
         "the board's answer makes no sense: why   10 x\n"},
        {"too many why frames",
         {"larkfirm upload 3 window 64 max 16384 explain", v1},
         "hi\r\n" + why + why + end,
         'E',
         76,
         "the board's answer makes no sense: why      ^\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedBoard board(c.tail, c.hello);
        const result r = run_mirel({"--port", board.device(), p.string()}, -1, 20);
        EXPECT_EQ(board.header(), c.header);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, "hi\r\n");
        const std::size_t colon = r.err.find(": ", r.err.find(": ") + 1);
        EXPECT_EQ(colon == std::string::npos ? r.err : r.err.substr(colon + 2), c.err_tail)
            << r.err;
    }
    fs::remove(p);
}

// SIGTERM and SIGHUP stop the program on the board as Ctrl-C does (128 + the signal), and a
// standard output that goes away (`| head -c 10`) stops it too (74, output lost): the end frame
// of the stopped run comes back, and the board is at its prompt for the next tool.
TEST_F(PortStandIn, SignalsAndALostOutputStopTheProgramOnTheBoard) {
    const fs::path loop = temp_program("sig-loop.bas", "10 print \"x\";\n20 goto 10\n");
    const fs::path demo = fs::path(LARKFIRM_SOURCE_DIR) / "programs/demo.bas";
    const struct {
        const char* name;
        int signal; // 0: standard output goes away instead
        int status;
        const char* says;
    } cases[] = {
        {"SIGTERM", SIGTERM, 128 + SIGTERM, "stopped by SIGTERM in line"},
        {"SIGHUP", SIGHUP, 128 + SIGHUP, "stopped by SIGHUP in line"},
        {"output gone", 0, 74, "cannot write to standard output: Broken pipe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::RunOptions h;
        h.limit_s = 20;
        if (c.signal) {
            h.interrupt_after_ms = 500;
            h.signal = c.signal;
        } else {
            h.close_out_after = 10;
        }
        const result r = run_mirel_how({"--port", board.device(), loop.string()}, h);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(run_mirel({"--port", board.device(), demo.string()}).out,
                  run_mirel({demo.string()}).out);
    }
    fs::remove(loop);
}

// With standard output closed the port is not opened at all (it would take descriptor 1, and
// the program's output would be typed into the board): 74 at once.
TEST_F(PortStandIn, ClosedStandardOutputIs74) {
    const fs::path demo = fs::path(LARKFIRM_SOURCE_DIR) / "programs/demo.bas";
    test_support::RunOptions h;
    h.stdout_to = test_support::Stdout::closed;
    h.limit_s = 20;
    for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"--put"}}) {
        std::vector<std::string> args{"--port", board.device()};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(demo.string());
        const result r = run_mirel_how(args, h);
        EXPECT_EQ(r.status, 74) << r.err;
        EXPECT_NE(r.err.find("standard output is closed"), std::string::npos) << r.err;
    }
}

// The console image in the simulator, COM1 on a pseudo-terminal, paced to real time.
class PortSimulator : public testing::Test {
  protected:
    void SetUp() override {
        const std::string help = std::string("'") + LARKFIRM_SIM + "' --help 2>&1";
        std::unique_ptr<FILE, int (*)(FILE*)> p(popen(help.c_str(), "r"), pclose);
        std::string text;
        char buf[512];
        while (p && std::fgets(buf, sizeof buf, p.get()) != nullptr)
            text += buf;
        if (text.find("--pty") == std::string::npos)
            GTEST_SKIP() << "this larkfirm-sim has no --pty";
        link_ = test_support::scratch_dir() / "port-sim";
        start(LARKFIRM_FIRMWARE_DIR "/larkfirm-console.elf");
    }
    // The simulator (again) with `elf`, COM1 at link_.
    void start(const std::string& elf) {
        sim_.reset();
        fs::remove(link_);
        sim_ = std::make_unique<BoardProcess>(
            std::vector<std::string>{LARKFIRM_SIM, "--pty=" + link_.string(), elf}, false);
        for (int i = 0; i < 100 && !fs::exists(link_); ++i)
            usleep(50000);
        ASSERT_TRUE(fs::exists(link_)) << "the simulator made no " << link_;
    }
    void TearDown() override {
        sim_.reset();
        fs::remove(link_);
    }
    fs::path link_;
    std::unique_ptr<BoardProcess> sim_;
};

// A sample in `make test`; LARKFIRM_PORT_SIM_ALL=1 (make test-port-sim) takes every program
// of the comparison: the whole fuzz corpus and the 1000 generated programs.
TEST_F(PortSimulator, SameStdoutAndExitStatusAsLocalRuns) {
    const bool all = std::getenv("LARKFIRM_PORT_SIM_ALL") != nullptr;
    std::vector<fs::path> programs = ending(repository_programs());
    if (!all) {
        // Every directory but the fuzz corpus whole, and one corpus entry in four.
        std::vector<fs::path> sample;
        int corpus = 0;
        for (const auto& p : programs)
            if (p.string().find("fuzz/corpus") == std::string::npos || corpus++ % 4 == 0)
                sample.push_back(p);
        programs = sample;
    }
    const auto generated = ending(generated_programs(all ? 1000 : 30));
    // The simulator may run slower than the board: its keep-alive frames then come later.
    expect_same_as_local(link_.string(), programs, {"--timeout", "60"});
    expect_same_as_local(link_.string(), generated, {"--timeout", "60"});
    std::printf("compared %zu programs and %zu generated ones\n", programs.size(),
                generated.size());
}

// The explanation through the console image itself, word for word a local run's; and a mirel
// from before it on this image, and this mirel on an image from before it, as they were.
TEST_F(PortSimulator, RunErrorsAreExplainedAsLocally) {
    const auto programs = erring_programs();
    expect_explained_as_locally(link_.string(), programs);
    if (const std::string old = baseline_file("mirel"); !old.empty())
        expect_explained_as_locally(link_.string(), erring_programs(false), old);
    for (const auto& p : programs)
        fs::remove(p);
}

TEST_F(PortSimulator, ThisMirelOnAnOlderImageWorksAsBefore) {
    const std::string elf = baseline_file("larkfirm-console.elf");
    if (elf.empty()) GTEST_SKIP() << "LARKFIRM_BASELINE_DIR names no older console image";
    start(elf);
    const auto programs = erring_programs(false); // an older image may know no pins
    for (const auto& p : programs) {
        SCOPED_TRACE(p.filename().string());
        const result local = run_mirel({"--console-image", p.string()});
        const result remote = run_mirel({"--port", link_.string(), "--timeout", "60", p.string()});
        EXPECT_EQ(remote.status, local.status) << remote.err;
        EXPECT_EQ(remote.out, local.out);
        EXPECT_EQ(remote.err, local.err.substr(0, local.err.find('\n') + 1));
    }
    const fs::path demo = fs::path(LARKFIRM_SOURCE_DIR) / "programs/demo.bas";
    const result put =
        run_mirel({"--port", link_.string(), "--timeout", "60", "--put", demo.string()});
    EXPECT_EQ(put.status, 0) << put.err;
    for (const auto& p : programs)
        fs::remove(p);
}

// The console image itself answers a fetch: what --put stored comes back byte for byte.
TEST_F(PortSimulator, PutThenGetGivesTheTextBack) {
    const std::string text = "10 for i = 1 to 3\n20 print i\n30 next i\n";
    const fs::path p = temp_program("sim-get.bas", text);
    const result put =
        run_mirel({"--port", link_.string(), "--timeout", "60", "--put", p.string()});
    EXPECT_EQ(put.status, 0) << put.err;
    EXPECT_EQ(put.out, "stored " + std::to_string(text.size()) + " bytes\n");
    const result got = run_mirel({"--port", link_.string(), "--timeout", "60", "--get", "-"});
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, text);
    fs::remove(p);
}

// Nesting of every kind the console language reads by recursion, at its bound (the program
// runs) and as deep as 16,384 bytes of text allow (the line fails with its nesting error): the
// board answers as the PC does, its stack never comes near the static data below the guard,
// and the text fetched back is the text sent.
TEST_F(PortSimulator, NestingAtTheBoundAndAsDeepAsTheTextAllowsAsOnThePc) {
    const fs::path report = test_support::scratch_dir() / "nesting-report.json";
    fs::remove(report);
    sim_.reset();
    fs::remove(link_);
    sim_ = std::make_unique<BoardProcess>(
        std::vector<std::string>{LARKFIRM_SIM, "--pty=" + link_.string(), "--report",
                                 report.string(), "--peek", "console_guard_at",
                                 LARKFIRM_FIRMWARE_DIR "/larkfirm-console.elf"},
        false);
    for (int i = 0; i < 100 && !fs::exists(link_); ++i)
        usleep(50000);
    ASSERT_TRUE(fs::exists(link_));
    auto nest = [](const std::string& open, const std::string& inner, const std::string& close,
                   int depth) {
        std::string t;
        for (int i = 0; i < depth; ++i)
            t += open;
        t += inner;
        for (int i = 0; i < depth; ++i)
            t += close;
        return t;
    };
    // How deep a form nests in `room` bytes of text.
    auto fill = [](std::size_t room, const std::string& open, const std::string& close) {
        return static_cast<int>(room / (open.size() + close.size()));
    };
    struct kind {
        const char* name;
        std::string open, inner, close, head, tail;
    };
    const kind kinds[] = {
        {"parentheses", "(", "1", ")", "10 a = ", "\n20 print a\n"},
        {"abs", "abs(", "-1", ")", "10 a = ", "\n20 print a\n"},
        {"right$", "right$(", "\"xy\"", ", 1)", "10 a$ = ", "\n20 print a$\n"},
        {"mid$", "mid$(", "\"xyz\"", ", 1, 2)", "10 a$ = ", "\n20 print a$\n"},
        {"unary minus", "-", "1", "", "10 a = ", "\n20 print a\n"},
        {"not", "not ", "0", "", "10 a = ", "\n20 print a\n"},
        {"if then if", "if 1 then ", "print 7", "", "10 ", "\n"},
        {"subscripts", "t(", "0", ")", "5 dim t(3)\n10 a = ", "\n20 print a\n"},
        {"sums", "1 + (", "1", ")", "10 a = ", "\n20 print a\n"},
    };
    int compared = 0;
    for (const kind& k : kinds) {
        const std::size_t room = 16384 - k.head.size() - k.tail.size() - k.inner.size();
        for (const int depth : {40, fill(room, k.open, k.close)}) {
            const std::string text = k.head + nest(k.open, k.inner, k.close, depth) + k.tail;
            SCOPED_TRACE(std::string(k.name) + " " + std::to_string(depth) + " deep, " +
                         std::to_string(text.size()) + " bytes");
            ASSERT_LE(text.size(), 16384u);
            const fs::path p = temp_program("nest.bas", text);
            const result local = run_mirel({"--console-image", p.string()});
            const result remote =
                run_mirel({"--port", link_.string(), "--timeout", "60", p.string()});
            EXPECT_EQ(remote.status, local.status) << remote.err;
            EXPECT_EQ(remote.out, local.out);
            EXPECT_EQ(remote.err, local.err);
            if (depth > 40) {
                EXPECT_NE(local.err.find("nested more than"), std::string::npos) << local.err;
            } else {
                EXPECT_EQ(local.status, 0) << local.err;
            }
            const result got =
                run_mirel({"--port", link_.string(), "--timeout", "60", "--get", "-"});
            EXPECT_EQ(got.status, 0) << got.err;
            EXPECT_TRUE(got.out == text) << "the text fetched back differs from the text sent";
            fs::remove(p);
            ++compared;
        }
    }
    sim_.reset(); // SIGTERM: the simulator writes its report
    std::ifstream in(report);
    const std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto number_after = [&](const std::string& key) -> long long {
        const std::size_t at = json.find("\"" + key + "\"");
        if (at == std::string::npos) return -1;
        return std::atoll(json.c_str() + json.find(':', at) + 1);
    };
    const long long low = number_after("stack_low_water");
    const long long guard = number_after("console_guard_at");
    ASSERT_GT(low, 0) << json.substr(0, 400);
    ASSERT_GT(guard, 0) << json.substr(0, 400);
    // The guard lies right above the static data: the stack stayed above the guard.
    EXPECT_GE(low, guard + 4096) << "lowest SP " << low << ", guard at " << guard;
    std::printf("compared %d nesting programs; lowest SP %lld bytes above the guard's top\n",
                compared, low - guard - 4096);
}

// A terminal program on the simulator's pseudo-terminal, raw, as picocom opens a port; with
// `xon_xoff` it honours the board's XOFF and XON as `picocom -f x` does (IXON on its side).
class Terminal {
  public:
    Terminal(const std::string& device, bool xon_xoff) {
        fd_ = open(device.c_str(), O_RDWR | O_NOCTTY);
        if (fd_ < 0) return;
        termios t{};
        tcgetattr(fd_, &t);
        cfmakeraw(&t);
        if (xon_xoff) t.c_iflag |= IXON;
        tcsetattr(fd_, TCSANOW, &t);
        reader_ = std::thread([this] {
            char buf[4096];
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (poll(&p, 1, 20) <= 0) continue;
                const ssize_t n = read(fd_, buf, sizeof buf);
                if (n <= 0) break;
                std::lock_guard<std::mutex> lock(m_);
                got_.append(buf, static_cast<std::size_t>(n));
            }
        });
    }
    ~Terminal() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        if (fd_ >= 0) close(fd_);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    bool is_open() const { return fd_ >= 0; }

    // All at once, as a paste: the writes block only while the line (or an XOFF) holds them.
    bool write_all(const std::string& bytes) {
        for (std::size_t at = 0; at < bytes.size();) {
            const ssize_t w = write(fd_, bytes.data() + at, bytes.size() - at);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            at += static_cast<std::size_t>(w);
        }
        return true;
    }
    // Waits until what came since the last mark ends with `tail`; returns it and moves the mark.
    std::string until(const std::string& tail, int limit_s = 120) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(limit_s);
        while (std::chrono::steady_clock::now() < end) {
            {
                std::lock_guard<std::mutex> lock(m_);
                const std::string since = got_.substr(mark_);
                if (since.size() >= tail.size() &&
                    since.compare(since.size() - tail.size(), tail.size(), tail) == 0) {
                    mark_ = got_.size();
                    return since;
                }
            }
            usleep(20000);
        }
        std::lock_guard<std::mutex> lock(m_);
        ADD_FAILURE() << "no \"" << tail << "\" within " << limit_s << " s; came "
                      << got_.size() - mark_ << " bytes";
        return got_.substr(mark_);
    }

  private:
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread reader_;
    std::mutex m_;
    std::string got_;
    std::size_t mark_ = 0;
};

// A program of exactly `size` bytes: lines from 5 to 70 bytes, as real programs mix them.
std::string paste_program(std::size_t size, char fill) {
    std::string t;
    for (int n = 10, k = 0; t.size() + 80 < size; n += 10, ++k) {
        const std::string body = k % 4 == 0 ? "a=" + std::to_string(k)
                                            : "print \"" + std::string(5 + k * 7 % 50, fill) + "\"";
        t += std::to_string(n) + " " + body + "\n";
    }
    t += "99999 rem";
    t += std::string(size - 1 - t.size(), '-') + "\n";
    return t;
}

std::string listed(const std::string& text) {
    std::string out;
    for (char c : text)
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

// A program of the largest size pasted in one go at the full line rate, with no character or
// line delay: LIST gives it back byte for byte, with and without XON/XOFF on the terminal's
// side, also when the paste starts while a SAVE erases the flash.
TEST_F(PortSimulator, PasteOfTheLargestProgramLosesNothing) {
    struct paste_case {
        const char* name;
        bool xon_xoff;
        bool during_save; // "save" CR just before the paste
        char fill;        // makes each case's text, and so each SAVE, a new one
    };
    const paste_case cases[] = {
        {"no flow control", false, false, 'a'},
        {"XON/XOFF", true, false, 'b'},
        {"no flow control, while a SAVE erases", false, true, 'c'},
        {"XON/XOFF, while a SAVE erases", true, true, 'd'},
    };
    for (const paste_case& c : cases) {
        SCOPED_TRACE(c.name);
        Terminal term(link_.string(), c.xon_xoff);
        ASSERT_TRUE(term.is_open());
        ASSERT_TRUE(term.write_all("\r"));
        term.until("> ", 30);
        const std::string text = paste_program(16384, c.fill);
        ASSERT_EQ(text.size(), 16384u);
        const std::string head = c.during_save ? "save\rnew\r" : "new\r";
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_TRUE(term.write_all(head + text));
        const std::size_t last = text.rfind("99999 rem");
        const std::string echo = term.until(text.substr(last, text.size() - 1 - last) + "\r\n> ");
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_EQ(echo.find("lost"), std::string::npos) << "the console dropped bytes";
        if (c.during_save) {
            EXPECT_NE(echo.find("saved 16384 bytes"), std::string::npos);
        }
        const auto xoffs = std::count(echo.begin(), echo.end(), '\x13');
        ASSERT_TRUE(term.write_all("list\r"));
        const std::string list = term.until("\r\n> ");
        EXPECT_TRUE(list == "list\r\n" + listed(text) + "> ")
            << list.size() << " bytes listed, " << listed(text).size() + 8 << " expected";
        ASSERT_TRUE(term.write_all("mem\r"));
        EXPECT_EQ(term.until("\r\n> "), "mem\r\n16384 bytes used, 0 bytes free\r\nvariables: 0 "
                                        "bytes used, 65536 bytes free\r\n> ");
        std::printf("%s: %zu bytes pasted in %.2f s, LIST gives all of them back; %ld XOFF seen "
                    "by the terminal\n",
                    c.name, head.size() + text.size(), s, static_cast<long>(xoffs));
    }
}

// A reader that stops taking mirel's standard output for longer than the board needs to send
// the whole run: mirel keeps reading the port and holds the board with XOFF, so every byte
// arrives once the reader is back (the pipe is made small, so it cannot hide the stall).
TEST_F(PortSimulator, StalledStandardOutputLosesNothing) {
    const fs::path big = temp_program(
        "stall.bas", "10 for i = 1 to 1000\n20 print \"line \"; i; \" of a run that outlasts the "
                     "reader\"\n30 next i\n");
    const result local = run_mirel({"--console-image", big.string()});
    ASSERT_GT(local.out.size(), 40000u);
    live::Child c = live::spawn({MIREL_BINARY, "--port", link_.string(), big.string()});
    ASSERT_GT(c.pid, 0);
    close(c.in);
    ASSERT_GE(fcntl(c.out, F_SETPIPE_SZ, 4096), 4096);
    std::this_thread::sleep_for(std::chrono::milliseconds(6000)); // the run takes about 4 s
    const std::string out = live::read_for(c.out, local.out.size() + 1, 20000);
    EXPECT_EQ(live::wait_exit(c.pid, 20000), 0) << live::read_for(c.err, 4096, 100);
    EXPECT_TRUE(out == local.out) << out.size() << " bytes of " << local.out.size();
    close(c.out);
    close(c.err);
    fs::remove(big);
}

// While a program runs through --port, standard input is its keyboard: piped bytes answer its
// INPUT; a terminal gives single keys (INKEY$ sees a key without Enter) and Ctrl-C as a key
// stops the run as the signal does; the terminal is as it was afterwards.
TEST_F(PortSimulator, KeysReachTheProgramDuringARun) {
    const fs::path ask = temp_program("ask.bas", "10 input \"name\"; n$\n20 print \"hi \"; n$\n");
    test_support::RunOptions o;
    o.input = "jane\r";
    o.limit_s = 20;
    const result piped = run_mirel_how({"--port", link_.string(), ask.string()}, o);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, "name? jane\r\nhi jane\r\n");

    const fs::path key = temp_program(
        "key.bas", "10 k$ = inkey$\n20 if k$ = \"\" then goto 10\n30 print \"got \"; k$\n"
                   "40 goto 40\n");
    int m = -1, s = -1;
    ASSERT_EQ(openpty(&m, &s, nullptr, nullptr, nullptr), 0);
    termios before{};
    tcgetattr(s, &before);
    live::Child c = live::spawn({MIREL_BINARY, "--port", link_.string(), key.string()}, s);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // the upload and the run's start
    ASSERT_EQ(write(m, "x", 1), 1);
    EXPECT_EQ(live::read_for(c.out, 64, 5000, "got x\r\n"), "got x\r\n");
    ASSERT_EQ(write(m, "\x03", 1), 1);
    EXPECT_EQ(live::wait_exit(c.pid, 5000), 130);
    EXPECT_EQ(live::read_for(c.err, 4096, 1000),
              "mirel: " + key.string() + ": stopped by Ctrl-C in line 40\n");
    termios after{};
    tcgetattr(s, &after);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    for (int fd : {c.out, c.err, s, m})
        close(fd);
    fs::remove(ask);
    fs::remove(key);
}

// Piped keys in terminal mode faster than the console can answer them (each short line is
// echoed with a prompt, so the console's output is the bottleneck): mirel waits at the board's
// XOFF, so no byte is lost and every line gets its prompt.
TEST_F(PortSimulator, PipedTerminalSessionHonoursTheBoardsXoff) {
    {
        // The console up and at its prompt first: bytes before its receiver is on are lost.
        Terminal term(link_.string(), false);
        ASSERT_TRUE(term.is_open());
        ASSERT_TRUE(term.write_all("\r"));
        term.until("> ", 30);
    }
    std::string keys;
    const int lines = 12000;
    for (int i = 0; i < lines; ++i)
        keys += "a=1\r";
    keys += "print a+1\r";
    test_support::RunOptions o;
    o.input = keys;
    o.limit_s = 60;
    const result r = run_mirel_how({"--port", link_.string()}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("lost"), std::string::npos) << "the console dropped bytes";
    EXPECT_EQ(r.out.find('\x13'), std::string::npos) << "flow control shown as output";
    std::size_t prompts = 0;
    for (std::size_t at = r.out.find("a=1\r\n> "); at != std::string::npos;
         at = r.out.find("a=1\r\n> ", at + 1))
        ++prompts;
    EXPECT_EQ(prompts, static_cast<std::size_t>(lines));
    EXPECT_NE(r.out.find("print a+1\r\n2\r\n> "), std::string::npos);
}

TEST_F(PortSimulator, CtrlCStopsAnEndlessLoopOnTheBoard) {
    const fs::path loop =
        temp_program("sim-loop.bas", "10 gosub 20\n20 for i = 1 to 3\n30 goto 30\n");
    const result r = run_mirel({"--port", link_.string(), loop.string()}, 1500);
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_NE(r.err.find("stopped by Ctrl-C in line 30"), std::string::npos) << r.err;
    const fs::path demo = fs::path(LARKFIRM_SOURCE_DIR) / "programs/demo.bas";
    EXPECT_EQ(run_mirel({"--port", link_.string(), demo.string()}).out,
              run_mirel({"--console-image", demo.string()}).out);
    fs::remove(loop);
}

// A board left running a program whose output looks like the prompt: mirel goes on at the
// first "> " after its Ctrl-C, while the run may not have stopped yet, and the upload must
// still be taken whole.
TEST_F(PortSimulator, RunPrintingPromptsIsStoppedAndTheUploadTaken) {
    const fs::path prompts = temp_program("sim-prompts.bas", "10 print \"> \";\n20 goto 10\n");
    ASSERT_EQ(run_mirel({"--port", link_.string(), "--put", prompts.string()}).status, 0);
    {
        Terminal term(link_.string(), false);
        ASSERT_TRUE(term.is_open());
        ASSERT_TRUE(term.write_all("run\r"));
        term.until("> > > ", 30);
    } // the terminal goes; the program goes on
    const fs::path demo = fs::path(LARKFIRM_SOURCE_DIR) / "programs/demo.bas";
    const result r = run_mirel({"--port", link_.string(), demo.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, run_mirel({"--console-image", demo.string()}).out);
    fs::remove(prompts);
}

} // namespace

// A person at a terminal on the simulator's pseudo-terminal: a line mended with the cursor
// keys, one brought back with Up and changed, EDIT, and an INPUT answer edited the same way.
TEST_F(PortSimulator, LineEditorOverThePseudoTerminal) {
    const std::string left = "\x1b[D", up = "\x1b[A", home = "\x1b[H", del = "\x1b[3~";
    const std::string end_ss3 = "\x1bOF"; // End in application cursor mode
    Terminal term(link_.string(), false);
    ASSERT_TRUE(term.is_open());
    ASSERT_TRUE(term.write_all("\r"));
    term.until("> ", 30);
    auto line = [&term](const std::string& keys) {
        EXPECT_TRUE(term.write_all(keys + "\r"));
        return term.until("\r\n> ");
    };
    line("10 prnt" + left + left + "i" + end_ss3 + " \"hi\"");
    line("20 print \"two\"");
    // Up twice: line 10 again; its number changed, it is a new line 30.
    line(up + up + home + del + del + "30");
    // EDIT shows line 20 after the prompt, as typed; the change goes in with Enter.
    ASSERT_TRUE(term.write_all("edit 20\r"));
    EXPECT_EQ(term.until("\r\n> 20 print \"two\""), "edit 20\r\n> 20 print \"two\"");
    line(left + "!");
    EXPECT_EQ(line("list"),
              "list\r\n10 print \"hi\"\r\n20 print \"two!\"\r\n30 print \"hi\"\r\n> ");
    EXPECT_EQ(line("run"), "run\r\nhi\r\ntwo!\r\nhi\r\n> ");
    // INPUT reads through the same editor; its answer stays out of the prompt's history.
    line("new");
    line("10 input \"name\"; n$");
    line("20 print \"hi \"; n$");
    ASSERT_TRUE(term.write_all("run\r"));
    term.until("name? ");
    EXPECT_EQ(line("jn" + left + "a" + end_ss3 + "e"), "jn\ban\bne\r\nhi jane\r\n> ");
    ASSERT_TRUE(term.write_all(up));
    EXPECT_EQ(term.until("run"), "run");
    ASSERT_TRUE(term.write_all("\x03"));
    EXPECT_EQ(term.until("\r\n> "), "^C\r\n> ");
}
