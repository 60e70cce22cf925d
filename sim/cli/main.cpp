// larkfirm-sim: runs a firmware image on the board model. COM1 bytes go to stdout (or the
// live backend), diagnostics to stderr. Exit: 0 idle, or a live or debugged run ended from
// outside; 2 time limit (or a debugger's kill), 3 fault halt, 64 usage error, 74 output that
// could not be written, 128 + N a scripted run that signal N ended before its end.
#include "backends/console.h"
#include "backends/pin_status.h"
#include "backends/pty.h"
#include "backends/web.h"
#include "cli/browser.h"
#include "cli/gtkw_file.h"
#include "cli/options.h"
#include "cli/output_files.h"
#include "core/machine.h"
#include "larkfirm_sim.h"
#include "machine_target.h"
#include "same_file.h"
#include "server.h"

#include <cxxabi.h>

#include <cerrno>
#include <csignal>
#include <initializer_list>
#include <cstdio>
#include <cstring>
#include <memory>

#include <unistd.h>

namespace {

// The summary names C++ functions as a reader writes them; the report keeps the ELF's name.
std::string demangled(const std::string& name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> text(
        abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), std::free);
    return status == 0 && text ? std::string(text.get()) : name;
}

using namespace larkfirm::sim;

constexpr int kExitUsage = 64;
constexpr int kExitIo = 74;

int usage(const std::string& text) {
    std::fprintf(stderr, "larkfirm-sim: %s\n", text.c_str());
    return kExitUsage;
}

int io_error(const std::string& text) {
    std::fprintf(stderr, "larkfirm-sim: %s\n", text.c_str());
    return kExitIo;
}

Scheduler* g_sched = nullptr;
volatile std::sig_atomic_t g_end_signal = 0; // also ends a debugger's wait for its packets

void on_end_signal(int sig) {
    g_end_signal = sig;
    if (g_sched) g_sched->request_stop_async(StopCause::end);
}

void catch_end_signals() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction sa {};
        sa.sa_handler = on_end_signal;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
    signal(SIGPIPE, SIG_IGN); // a closed output is an error we report, not a silent death
}

} // namespace

int main(int argc, char** argv) {
    cli::ParseResult parsed = cli::parse_command_line(argc, argv);
    if (!parsed.line) {
        if (parsed.exit_code == 0) {
            std::fputs(parsed.help.c_str(), stdout);
            return 0;
        }
        return usage(parsed.message);
    }
    cli::CommandLine& c = *parsed.line;
    c.options.echo_warnings = true;
    {
        // An output over the image or the flash image would destroy it.
        std::vector<file_paths::named_path> files{{"the IMAGE", c.image, false, false}};
        if (c.flash_image_given) files.push_back({"--flash-image", c.flash_image, false, false});
        if (!c.report.empty()) files.push_back({"--report", c.report, true, false});
        if (!c.pin_log.empty()) files.push_back({"--pin-log", c.pin_log, true, false});
        if (!c.pin_log_gtkw.empty())
            files.push_back({"--pin-log-gtkw", c.pin_log_gtkw, true, false});
        if (!c.pty_link.empty()) files.push_back({"--pty=LINK", c.pty_link, false, true});
        for (const std::string& wave : c.wave_files)
            files.push_back({"--pin-wave", wave, false, false});
        if (std::string why = file_paths::same_file_clash(files); !why.empty()) return usage(why);
    }

    Board board(c.options);
    try {
        board.load_elf(c.image);
    } catch (const std::exception& e) {
        return usage(e.what());
    }
    std::string flash_file; // --flash-image's file, its links followed
    if (c.flash_image_given) {
        bool exists = false;
        if (std::string why =
                cli::check_flash_image(c.flash_image, Bus::kFlashSize, flash_file, exists);
            !why.empty())
            return usage(why);
        try {
            if (exists) board.load_flash_image(flash_file);
        } catch (const std::exception& e) {
            return usage(e.what());
        }
    }
    for (const std::string& p : c.peeks)
        if (std::string why = board.check_peek(p); !why.empty()) return usage(why);
    std::unique_ptr<cli::ReportFile> report;
    if (!c.report.empty()) {
        report = std::make_unique<cli::ReportFile>(c.report);
        if (std::string why = report->open(); !why.empty()) return usage(why);
    }
    // The page offers the pin log's VCD: without --pin-log it is a file of this run's own.
    std::string web_pin_dir;
    if (c.backend == cli::Backend::web && c.pin_log.empty()) {
        char tmpl[] = "/tmp/larkfirm-sim-pins-XXXXXX";
        if (!mkdtemp(tmpl)) return io_error("--web: no temporary directory for the pin log");
        web_pin_dir = tmpl;
    }
    struct RemoveDir {
        const std::string& dir;
        ~RemoveDir() {
            if (dir.empty()) return;
            unlink((dir + "/pins.vcd").c_str());
            rmdir(dir.c_str());
        }
    } remove_pin_dir{web_pin_dir};
    const std::string pin_log = web_pin_dir.empty() ? c.pin_log : web_pin_dir + "/pins.vcd";
    if (!pin_log.empty())
        if (std::string why = board.open_pin_log(pin_log, c.pin_log_com1); !why.empty())
            return why.starts_with("--pin-log:") ? usage(why) : io_error(why); // a full disk: 74
    if (!c.pin_log_gtkw.empty()) {
        std::vector<std::string> signals;
        for (const PinState& p : board.pins())
            signals.push_back(p.name);
        if (c.pin_log_com1) signals.insert(signals.end(), {"COM1_TX", "COM1_RX"});
        if (std::string why = cli::write_gtkw(c.pin_log_gtkw, cli::gtkw_text(c.pin_log, signals));
            !why.empty())
            return io_error(why);
    }
    // A live run shows the LED and the button, and a key presses or releases the button.
    std::unique_ptr<PinStatus> pin_status;
    bool button_down = c.options.button_held;
    auto button_key = [&board, &button_down] {
        button_down = !button_down;
        board.drive_pin("BUTTON", button_down);
    };
    if (c.backend == cli::Backend::console || c.backend == cli::Backend::pty) {
        pin_status = std::make_unique<PinStatus>(2, c.status_line);
        pin_status->set_voltages([&board] { return board.pin_voltages(); });
        board.on_pin_change(
            [s = pin_status.get()](const std::string& name, bool level, double at_ms) {
                s->changed(name, level, at_ms);
            });
    }
    ConsoleBackend* console = nullptr;
    WebBackend* web = nullptr;
    try {
        if (c.backend == cli::Backend::console) {
            auto b = std::make_unique<ConsoleBackend>();
            b->set_button_key(button_key);
            console = b.get();
            board.set_com1_backend(std::move(b));
        } else if (c.backend == cli::Backend::pty) {
            auto b = std::make_unique<PtyBackend>(c.pty_link);
            b->set_button_key(button_key);
            std::fprintf(stderr, "larkfirm-sim: COM1 is %s%s\n", b->device().c_str(),
                         c.pty_link.empty() ? "" : (" (link " + c.pty_link + ")").c_str());
            board.set_com1_backend(std::move(b));
        } else if (c.backend == cli::Backend::web) {
            auto b = std::make_unique<WebBackend>(board, WebOptions{c.web_port, pin_log, c.image});
            b->set_should_end([] { return g_end_signal != 0; });
            web = b.get();
            std::fprintf(stderr, "larkfirm-sim: the board's page is %s (Ctrl-C ends the run)\n",
                         b->url().c_str());
            if (c.web_open) {
                std::string browser = cli::open_browser(b->url());
                std::fprintf(stderr, "larkfirm-sim: %s\n",
                             browser.empty() ? "no browser found: open the page's URL yourself"
                                             : ("opened it with " + browser).c_str());
            }
            board.set_com1_backend(std::move(b));
        }
    } catch (const std::exception& e) {
        return usage(std::string(c.backend == cli::Backend::web ? "--web: " : "") + e.what());
    }
    if (c.power_cut_ms) {
        (void)board.run_for(*c.power_cut_ms); // an idle board stays powered up to the cut
        const Com1& before = board.com1();
        if (!before.bytes.empty()) std::fwrite(before.bytes.data(), 1, before.bytes.size(), stdout);
        std::fprintf(stderr, "larkfirm-sim: power cut at %.3f ms virtual, restart from reset\n",
                     board.virtual_ms());
        board.power_cut();
    }
    if (pin_status) {
        // Said before the run, so a person knows where to look and what to press.
        std::fprintf(stderr, "larkfirm-sim: the LED and the button are shown %s; %s\n",
                     pin_status->where().c_str(),
                     isatty(0) ? "Ctrl-B presses the button, Ctrl-B again releases it"
                               : "no key presses the button (standard input is not a "
                                 "terminal; --pin BUTTON=1@MS does)");
    }
    std::string io;
    Halt h;
    bool gdb_ended = false;
    if (c.gdb_port) {
        gdb::MachineTarget target(board);
        std::unique_ptr<gdb::Server> server;
        try {
            server = std::make_unique<gdb::Server>(
                target, gdb::ServerOptions{*c.gdb_port, c.halt_at_reset},
                [](const std::string& line) {
                    std::fprintf(stderr, "larkfirm-sim: %s\n", line.c_str());
                });
        } catch (const std::runtime_error& e) {
            return usage(std::string("--gdb: ") + e.what());
        }
        server->set_should_end([] { return g_end_signal != 0; });
        g_sched = &board.machine().sched;
        catch_end_signals();
        gdb::ServerResult result = server->run();
        g_sched = nullptr;
        h = board.halt();
        gdb_ended = !result.killed && result.last.why == gdb::Stop::Why::ended;
    } else {
        g_sched = &board.machine().sched;
        catch_end_signals();
        h = board.run();
        // The page's RESET stops the run for a system reset; after a fault the page stays
        // up for one.
        while (web) {
            if (web->take_reset()) {
                board.machine().system_reset();
            } else if (is_fault_halt(h) &&
                       web->wait_after_halt(h, demangled(board.halt_symbol()))) {
                board.machine().system_reset();
            } else {
                break;
            }
            h = board.run();
        }
        g_sched = nullptr;
    }
    if (board.com1_backend()) board.com1_backend()->finish(); // the terminal is itself again
    pin_status.reset();
    if (std::string why = board.close_pin_log(); !why.empty() && io.empty()) io = why;

    // Ended from outside (escape key, signal) is a run that went as meant when someone was
    // at it (a live COM1, a debugger); a scripted run a signal ended did not reach its end.
    // A debugger's kill before a halt counts as one the time limit ended.
    bool ended =
        gdb_ended || (h == Halt::stopped && board.machine().sched.stop_cause() == StopCause::end);
    bool cut_short = ended && g_end_signal && c.backend == cli::Backend::scripted && !c.gdb_port;
    int status = cut_short                  ? 128 + g_end_signal
                 : h == Halt::idle || ended ? 0
                 : h == Halt::time_limit || h == Halt::stopped || h == Halt::none ? 2
                                                                                  : 3;
    if (c.backend == cli::Backend::scripted) {
        const Com1& com1 = board.com1();
        if (!com1.bytes.empty()) std::fwrite(com1.bytes.data(), 1, com1.bytes.size(), stdout);
        if (std::fflush(stdout) != 0 || std::ferror(stdout))
            io = std::string("cannot write COM1's bytes to standard output: ") +
                 std::strerror(errno);
    } else if (console && console->write_error()) {
        io = std::string("cannot write COM1's bytes to standard output: ") +
             std::strerror(console->write_error());
    }

    if (c.flash_image_given) {
        try {
            board.save_flash_image(flash_file);
        } catch (const std::exception& e) {
            return io_error(e.what()); // the run happened, but its flash is lost
        }
    }

    double wall = board.wall_seconds();
    std::fprintf(stderr,
                 "larkfirm-sim: %s at 0x%08x (%s) after %llu instructions, %.3f ms virtual, "
                 "%.3f s wall (%.1f M instructions/s)\n",
                 halt_name(h), board.halt_pc(), demangled(board.halt_symbol()).c_str(),
                 static_cast<unsigned long long>(board.instructions()), board.virtual_ms(), wall,
                 wall > 0 ? board.instructions() / wall / 1e6 : 0.0);
    if (report) {
        std::string text;
        try {
            text = board.report_json(c.peeks) + "\n";
        } catch (const std::exception& e) {
            return usage(std::string("--report: ") + e.what() + " (no report written)");
        }
        if (std::string why = report->commit(text); !why.empty()) return io_error(why);
    }
    if (!io.empty()) return io_error(io);
    return status;
}
