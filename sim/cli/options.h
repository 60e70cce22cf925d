// The command line of larkfirm-sim, parsed and checked before anything runs.
#pragma once

#include "larkfirm_sim.h"

#include <optional>
#include <string>
#include <vector>

namespace larkfirm::sim::cli {

// Times are in virtual ms; this is the largest any option takes (about 11.6 days).
constexpr double kMaxMs = 1e9;

enum class Backend { scripted, console, pty, web };

struct CommandLine {
    Options options;
    std::string image;
    std::string report;
    std::vector<std::string> peeks;
    Backend backend = Backend::scripted;
    std::string pty_link;
    uint16_t web_port = 0; // --web=PORT (0: a free port)
    bool web_open = false; // --web-open
    bool max_ms_given = false;
    std::optional<uint16_t> gdb_port; // --gdb PORT
    bool halt_at_reset = false;       // -S
    std::string flash_image;          // --flash-image FILE
    bool flash_image_given = false;
    std::optional<double> power_cut_ms;
    std::string pin_log;                 // --pin-log FILE
    bool pin_log_com1 = false;           // --pin-log-com1
    std::string pin_log_gtkw;            // --pin-log-gtkw FILE
    std::vector<std::string> wave_files; // the FILEs of --pin-wave NAME=FILE
    bool status_line = false;            // --status-line
};

// A time option's value: a finite number of ms from `min` (inclusive unless `min_exclusive`)
// to kMaxMs, or "never" where `never_ok` (infinity). nullopt: not such a value.
std::optional<double> parse_ms(const std::string& text, bool min_exclusive, bool never_ok);

struct ParseResult {
    std::optional<CommandLine> line; // set when the run may start
    int exit_code = 0;               // otherwise: 0 after --help, 64 for a usage error
    std::string message;             // the one line for standard error (without prefix)
    std::string help;                // --help text for standard output
};

ParseResult parse_command_line(int argc, char** argv);

} // namespace larkfirm::sim::cli
