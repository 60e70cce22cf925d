// larkfirm-sim: runs a firmware image on the board model. COM1 bytes go to stdout,
// diagnostics to stderr. Exit: 0 idle, 3 fault halt, 2 time limit, 64 usage error.
#include "larkfirm_sim.h"
#include "machine_target.h"
#include "server.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>

namespace {

constexpr int kExitUsage = 64;

int usage(const std::string& text) {
    std::fprintf(stderr, "larkfirm-sim: %s\n", text.c_str());
    return kExitUsage;
}

bool parse_hex(const std::string& text, std::vector<uint8_t>& out) {
    std::string digits;
    for (char c : text)
        if (c != ' ' && c != ':' && c != ',') digits += c;
    if (digits.size() % 2) return false;
    for (size_t i = 0; i < digits.size(); i += 2) {
        unsigned v = 0;
        for (size_t k = 0; k < 2; ++k) {
            char c = digits[i + k];
            unsigned d = (c >= '0' && c <= '9')   ? unsigned(c - '0')
                         : (c >= 'a' && c <= 'f') ? unsigned(c - 'a' + 10)
                         : (c >= 'A' && c <= 'F') ? unsigned(c - 'A' + 10)
                                                  : 16;
            if (d == 16) return false;
            v = v * 16 + d;
        }
        out.push_back(uint8_t(v));
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    using namespace larkfirm::sim;
    CLI::App app{"Runs a larkfirm image on the STM32F746 board model", "larkfirm-sim"};
    Options opt;
    opt.echo_warnings = true;
    std::string image, rx_hex, report, flash_image;
    double power_cut_ms = -1;
    std::vector<std::string> irqs, peeks;
    app.add_option("--max-ms", opt.max_ms, "virtual time limit in ms (default 10000)")
        ->check(CLI::PositiveNumber);
    app.add_flag("--no-hse", opt.no_hse, "the crystal never starts");
    app.add_flag("--no-overdrive", opt.no_overdrive, "over-drive never becomes ready");
    app.add_flag("--tx-stuck", opt.tx_stuck, "USART1's transmitter never empties");
    app.add_option("--rx", rx_hex, "bytes arriving on COM1, in hex (e.g. 410d)");
    app.add_option("--rx-at", opt.rx_at_ms, "virtual ms at which the --rx bytes start")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--irq", irqs, "pend device interrupt N at virtual ms MS (N@MS)");
    app.add_option("--peek", peeks, "report the value of SYMBOL (or BYTES of it)");
    app.add_option("--report", report, "write the JSON report to FILE");
    std::optional<uint16_t> gdb_port;
    bool halt_at_reset = false;
    app.add_option("--gdb", gdb_port, "GDB server on 127.0.0.1:PORT (0: a free port)");
    app.add_flag("-S,--halt-at-reset", halt_at_reset,
                 "with --gdb: hold the core at reset until a debugger attaches");
    app.add_option("--flash-image", flash_image,
                   "keep the board's flash in FILE between runs (created when missing)");
    app.add_option("--power-cut-at", power_cut_ms,
                   "remove power at virtual ms MS, then restart from reset")
        ->check(CLI::NonNegativeNumber);
    app.add_flag("--button-held", opt.button_held, "the USER button (PI11) is held down");
    app.add_option("--flash-seed", opt.flash_seed,
                   "picks what an interrupted flash operation leaves (default 1)");
    app.add_option("image", image, "the firmware image (ELF)")->required();
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return kExitUsage;
    }
    if (!rx_hex.empty() && !parse_hex(rx_hex, opt.rx))
        return usage("--rx wants hex bytes, got '" + rx_hex + "'");
    for (const std::string& item : irqs) {
        auto at = item.find('@');
        try {
            size_t used = 0;
            if (at == std::string::npos) throw std::invalid_argument(item);
            unsigned long n = std::stoul(item.substr(0, at), &used);
            if (used != at || n > 97) throw std::invalid_argument(item);
            double ms = std::stod(item.substr(at + 1), &used);
            if (used != item.size() - at - 1 || ms < 0) throw std::invalid_argument(item);
            opt.irqs.push_back({unsigned(n), ms});
        } catch (const std::exception&) {
            return usage("--irq wants N@MS with N 0..97, got '" + item + "'");
        }
    }

    Board board(opt);
    try {
        board.load_elf(image);
        for (const std::string& p : peeks) {
            std::string name = p.substr(0, p.find(':'));
            if (!board.symbol(name)) return usage("--peek: no symbol '" + name + "' in " + image);
            if (p.find(':') != std::string::npos) {
                std::string len = p.substr(p.find(':') + 1);
                if (len.empty() || len.find_first_not_of("0123456789") != std::string::npos)
                    return usage("--peek wants SYMBOL[:BYTES], got '" + p + "'");
            }
        }
        if (!flash_image.empty() && std::ifstream(flash_image)) board.load_flash_image(flash_image);
    } catch (const std::exception& e) {
        return usage(e.what());
    }

    if (halt_at_reset && !gdb_port) return usage("-S wants --gdb PORT");
    if (power_cut_ms >= 0 && gdb_port) return usage("--power-cut-at does not go with --gdb");
    if (power_cut_ms >= 0) {
        (void)board.run_for(power_cut_ms); // an idle board stays powered up to the cut
        const Com1& before = board.com1();
        if (!before.bytes.empty()) std::fwrite(before.bytes.data(), 1, before.bytes.size(), stdout);
        std::fprintf(stderr, "larkfirm-sim: power cut at %.3f ms virtual, restart from reset\n",
                     board.virtual_ms());
        board.power_cut();
    }
    Halt h;
    if (gdb_port) {
        gdb::MachineTarget target(board);
        std::unique_ptr<gdb::Server> server;
        try {
            server = std::make_unique<gdb::Server>(
                target, gdb::ServerOptions{*gdb_port, halt_at_reset}, [](const std::string& line) {
                    std::fprintf(stderr, "larkfirm-sim: %s\n", line.c_str());
                });
        } catch (const std::runtime_error& e) {
            return usage(std::string("--gdb: ") + e.what());
        }
        server->run();
        h = board.halt();
    } else {
        h = board.run();
    }
    const Com1& com1 = board.com1();
    if (!com1.bytes.empty()) std::fwrite(com1.bytes.data(), 1, com1.bytes.size(), stdout);
    std::fflush(stdout);
    if (!flash_image.empty()) {
        try {
            board.save_flash_image(flash_image);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "larkfirm-sim: %s\n", e.what());
            return 74; // the run happened, but its flash is lost
        }
    }

    double wall = board.wall_seconds();
    std::fprintf(stderr,
                 "larkfirm-sim: %s at 0x%08x (%s) after %llu instructions, %.3f ms virtual, "
                 "%.3f s wall (%.1f M instructions/s)\n",
                 halt_name(h), board.halt_pc(), board.halt_symbol().c_str(),
                 static_cast<unsigned long long>(board.instructions()), board.virtual_ms(), wall,
                 wall > 0 ? board.instructions() / wall / 1e6 : 0.0);
    if (!report.empty()) {
        std::ofstream out(report);
        try {
            out << board.report_json(peeks) << '\n';
        } catch (const std::exception& e) {
            return usage(std::string("--report: ") + e.what());
        }
        if (!out) return usage("cannot write " + report);
    }
    if (h == Halt::idle) return 0;
    // A run a debugger ended (kill) before it halted counts as one the time limit ended.
    if (h == Halt::time_limit || h == Halt::stopped || h == Halt::none) return 2;
    return 3;
}
