// Option parsing with CLI11; every value is checked here, so a bad one is a usage error
// before the image is even loaded.
#include "cli/options.h"
#include "cli/pin_table.h"

#include <CLI/CLI.hpp>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>

namespace larkfirm::sim::cli {
namespace {

// Turns argv into a CommandLine, or into the help text or a single usage message. CLI11 splits the
// options and fills strings and flags; the code after the parse then converts times, hex bytes,
// interrupts and pin levels itself and refuses combinations that don't fit together. The order
// matters: the backend is settled first, because the time limit, --rx and --power-cut-at depend on
// whether COM1 is live. The result's line is set only at the very end, so a caller can take its
// presence as success.
bool parse_hex(const std::string& text, std::vector<uint8_t>& out) {
    std::string digits;
    for (char c : text)
        if (c != ' ' && c != ':' && c != ',') digits += c;
    // Separators are already gone, so bytes may be grouped freely: "41 0d", "41:0d" and "4,10d"
    // all give 41 0d. An odd count leaves half a byte and is refused.
    if (digits.size() % 2) return false;
    for (size_t i = 0; i < digits.size(); i += 2) {
        unsigned v = 0;
        for (size_t k = 0; k < 2; ++k) {
            char c = digits[i + k];
            // 16 is no hex digit's value, so it marks a bad character.
            unsigned d = (c >= '0' && c <= '9')   ? unsigned(c - '0')
                         : (c >= 'a' && c <= 'f') ? unsigned(c - 'a' + 10)
                         : (c >= 'A' && c <= 'F') ? unsigned(c - 'A' + 10)
                                                  : 16;
            if (d == 16) return false;
            v = v * 16 + d;
        }
        // Bytes found before a bad digit stay in out even when the result is false, so a caller
        // must drop out on failure.
        out.push_back(uint8_t(v));
    }
    return true;
}

const std::string kRange = "from 0 to 1000000000";

} // namespace

// The character filter comes first because strtod alone would take more forms than wanted. "1e3"
// passes it and gives 1000.
std::optional<double> parse_ms(const std::string& text, bool min_exclusive, bool never_ok) {
    if (never_ok && text == "never") return INFINITY;
    if (text.empty() || text.find_first_not_of("0123456789.eE+-") != std::string::npos)
        return std::nullopt; // also refuses "inf", "nan", hex floats and spaces
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    // The filter lets oddly ordered text through: for "1-2" strtod stops after the 1, and the end
    // test refuses it. "1e999" is read whole but overflows to infinity, which isfinite refuses.
    if (end != text.c_str() + text.size() || !std::isfinite(v)) return std::nullopt;
    if (v < 0 || (min_exclusive && v == 0) || v > kMaxMs) return std::nullopt;
    return v;
}

namespace {

// A voltage a pin can carry: 0 to 3.3.
std::optional<double> parse_volts(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos)
        return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !(v >= 0 && v <= 3.3)) return std::nullopt;
    return v;
}

// The lines of a wave file, "MS,VOLTS" (blank lines and lines starting with # skipped), as
// timed voltages on `pin`: "" or what is wrong, with the line number.
std::string read_wave(const std::string& path, const std::string& pin, std::vector<PinAt>& out) {
    std::ifstream in(path);
    if (!in) return "cannot read " + path;
    std::string line;
    for (unsigned n = 1; std::getline(in, line); ++n) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const auto comma = line.find(',');
        auto strip = [](std::string t) {
            const auto a = t.find_first_not_of(' '), b = t.find_last_not_of(' ');
            return a == std::string::npos ? std::string() : t.substr(a, b - a + 1);
        };
        const auto ms = comma == std::string::npos
                            ? std::nullopt
                            : parse_ms(strip(line.substr(0, comma)), false, false);
        const auto volts =
            comma == std::string::npos ? std::nullopt : parse_volts(strip(line.substr(comma + 1)));
        if (!ms || !volts)
            return path + " line " + std::to_string(n) +
                   ": wants MS,VOLTS (volts 0 to 3.3), got '" + line + "'";
        out.push_back({pin, *volts >= 1.65, *ms, *volts});
    }
    return "";
}

} // namespace

ParseResult parse_command_line(int argc, char** argv) {
    ParseResult r;
    CommandLine c;
    CLI::App app{"Runs a larkfirm image on the STM32F746 board model", "larkfirm-sim"};
    std::string max_ms, rx_hex, rx_at;
    std::vector<std::string> irqs;
    bool console = false, pty = false, web = false;
    std::string pty_link, web_port;
    // `--pty` takes its LINK only as `--pty=LINK`, so that `--pty IMAGE` keeps its image.
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--pty=", 0) == 0) {
            args.push_back("--pty-link");
            args.push_back(a.substr(6));
        } else if (a.rfind("--web=", 0) == 0) { // likewise --web=PORT
            args.push_back("--web-port");
            args.push_back(a.substr(6));
        } else {
            args.push_back(a);
        }
    }
    app.add_option("--max-ms", max_ms,
                   "virtual time limit in ms, " + kRange +
                       ", or never (default 10000; never with --console or --pty)")
        ->type_name("MS|never");
    std::string engine;
    app.add_option("--engine", engine, "the engine that runs the core: own (default) or unicorn")
        ->type_name("unicorn|own");
    app.add_flag("--no-hse", c.options.no_hse, "the crystal never starts");
    app.add_flag("--no-overdrive", c.options.no_overdrive, "over-drive never becomes ready");
    app.add_flag("--no-vosrdy", c.options.no_vosrdy,
                 "the regulator never reports its voltage scale (VOSRDY)");
    app.add_flag("--tx-stuck", c.options.tx_stuck, "USART1's transmitter never empties");
    app.add_option("--rx", rx_hex, "bytes arriving on COM1, in hex (e.g. 410d)")->type_name("HEX");
    app.add_option("--rx-at", rx_at, "virtual ms at which the --rx bytes start, " + kRange)
        ->type_name("MS");
    app.add_option("--irq", irqs, "pend device interrupt N (0..97) at virtual ms MS (N@MS)")
        ->allow_extra_args(false)
        ->type_name("N@MS");
    app.add_option("--peek", c.peeks, "report the value of SYMBOL (or BYTES of it)")
        ->allow_extra_args(false)
        ->type_name("SYMBOL[:BYTES]");
    app.add_option("--report", c.report, "write the JSON report to FILE")->type_name("FILE");
    app.add_flag("--console", console, "COM1 on this terminal (Ctrl-] ends the run)");
    app.add_flag("--pty", pty,
                 "COM1 on a pseudo-terminal; --pty=LINK also makes LINK a link to it");
    app.add_option("--pty-link", pty_link)->group(""); // the LINK of --pty=LINK
    app.add_flag("--web", web,
                 "the board in a web page on 127.0.0.1 (a free port; --web=PORT that one)");
    app.add_option("--web-port", web_port)->group(""); // the PORT of --web=PORT
    app.add_flag("--web-open", c.web_open, "with --web: open the page in a browser");
    app.add_option("--gdb", c.gdb_port, "GDB server on 127.0.0.1:PORT (0: a free port)")
        ->type_name("PORT");
    app.add_flag("-S,--halt-at-reset", c.halt_at_reset,
                 "with --gdb: hold the core at reset until a debugger attaches");
    app.add_option("--flash-image", c.flash_image,
                   "keep the board's flash in FILE between runs (created when missing)")
        ->type_name("FILE");
    std::string power_cut;
    app.add_option("--power-cut-at", power_cut,
                   "remove power at virtual ms MS, then restart from reset; MS " + kRange)
        ->type_name("MS");
    app.add_flag("--button-held", c.options.button_held, "the USER button (PI11) is held down");
    std::vector<std::string> pin_items;
    app.add_option("--pin", pin_items,
                   "drive pin NAME (BUTTON, D0..D15, A0..A5) to LEVEL 0 or 1, or to VOLTS (with a "
                   "point: 1.65, from 0 to 3.3), at virtual ms MS (NAME=LEVEL@MS; @MS left out: "
                   "from reset)")
        ->allow_extra_args(false)
        ->type_name("NAME=LEVEL@MS");
    std::vector<std::string> wave_items;
    app.add_option("--pin-wave", wave_items,
                   "play FILE onto pin NAME: CSV lines MS,VOLTS in virtual ms (NAME=FILE)")
        ->allow_extra_args(false)
        ->type_name("NAME=FILE");
    app.add_option("--pin-log", c.pin_log, "write a VCD of the board's named pins to FILE")
        ->type_name("FILE");
    app.add_flag("--pin-log-com1", c.pin_log_com1,
                 "with --pin-log: also COM1's TX and RX lines, bit by bit");
    app.add_option("--pin-log-gtkw", c.pin_log_gtkw,
                   "with --pin-log: write a GTKWave save file to FILE that opens the log with "
                   "every pin shown")
        ->type_name("FILE");
    app.add_flag("--status-line", c.status_line,
                 "live runs: the LED and the button on one line of standard error, rewritten in "
                 "place, instead of the terminal's title");
    app.add_option("--flash-seed", c.options.flash_seed,
                   "picks what an interrupted flash operation leaves (default 1)")
        ->type_name("N");
    app.add_option("image", c.image, "the firmware image (ELF)")->required()->type_name("IMAGE");
    bool pin_table = false;
    app.add_flag("--pin-table", pin_table,
                 "print the board's pin table (Markdown) and exit; no IMAGE needed");
    for (const std::string& a : args)
        if (a == "--pin-table") {
            r.help = pin_table_markdown();
            return r;
        }
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        r.help = app.help();
        return r;
    } catch (const CLI::ParseError& e) {
        std::string what = e.what();
        if (what.find("image is required") != std::string::npos) what = "IMAGE is required";
        r.exit_code = 64;
        r.message = what + " (try larkfirm-sim --help)";
        return r;
    }
    auto usage = [&](std::string text) {
        r.exit_code = 64;
        r.message = std::move(text);
        return r;
    };
    if (app.count("--engine")) {
        std::string e = engine;
        for (char& ch : e)
            ch = char(std::tolower(static_cast<unsigned char>(ch)));
        if (e == "own")
            c.options.engine = CoreEngine::own;
        else if (e == "unicorn")
            c.options.engine = CoreEngine::unicorn;
        else
            return usage("--engine wants own or unicorn, got '" + engine + "'");
    }
    if (app.count("--pty-link")) {
        if (pty_link.empty()) return usage("--pty=LINK wants a LINK (or --pty alone)");
        pty = true;
    }
    if (app.count("--report") && c.report.empty()) return usage("--report wants a FILE");
    c.flash_image_given = app.count("--flash-image") > 0;
    if (c.flash_image_given && c.flash_image.empty()) return usage("--flash-image wants a FILE");
    if (app.count("--web-port")) {
        unsigned long v = 0;
        if (web_port.empty() || web_port.size() > 5 ||
            web_port.find_first_not_of("0123456789") != std::string::npos ||
            (v = std::stoul(web_port)) > 65535)
            return usage("--web=PORT wants a port 0..65535 (0: a free one), got '" + web_port +
                         "'");
        c.web_port = uint16_t(v);
        web = true;
    }
    if (c.web_open) web = true;
    if (int(console) + int(pty) + int(web) > 1)
        return usage("--console, --pty and --web exclude each other");
    c.backend = console ? Backend::console
                : pty   ? Backend::pty
                : web   ? Backend::web
                        : Backend::scripted;
    c.pty_link = pty_link;
    bool live = c.backend != Backend::scripted;
    if (app.count("--max-ms")) {
        auto v = parse_ms(max_ms, true, true);
        if (!v)
            return usage("--max-ms wants a time in ms above 0 and at most 1000000000, or never; "
                         "got '" +
                         max_ms + "'");
        c.options.max_ms = *v;
        c.max_ms_given = true;
    } else if (live) {
        c.options.max_ms = INFINITY; // a live board runs until it is ended
    }
    if (live && (app.count("--rx") || app.count("--rx-at")))
        return usage("--rx and --rx-at script COM1's input; a live COM1 (--console, --pty, "
                     "--web) takes its input from outside");
    if (!rx_hex.empty() && !parse_hex(rx_hex, c.options.rx))
        return usage("--rx wants hex bytes, got '" + rx_hex + "'");
    if (app.count("--rx-at")) {
        auto v = parse_ms(rx_at, false, false);
        if (!v) return usage("--rx-at wants a time in ms " + kRange + ", got '" + rx_at + "'");
        c.options.rx_at_ms = *v;
    }
    for (const std::string& item : irqs) {
        auto at = item.find('@');
        std::string num = item.substr(0, at);
        bool ok = at != std::string::npos && !num.empty() && num.size() <= 3 &&
                  num.find_first_not_of("0123456789") == std::string::npos && std::stoul(num) <= 97;
        auto ms = ok ? parse_ms(item.substr(at + 1), false, false) : std::nullopt;
        if (!ms)
            return usage("--irq wants N@MS with N 0..97 and MS in ms " + kRange + ", got '" + item +
                         "'");
        c.options.irqs.push_back({unsigned(std::stoul(num)), *ms});
    }
    for (const std::string& item : pin_items) {
        auto eq = item.find('=');
        auto at = item.find('@');
        std::string name = item.substr(0, eq);
        for (char& ch : name)
            if (ch >= 'a' && ch <= 'z') ch = char(ch - 32);
        std::string level = eq == std::string::npos ? "" : item.substr(eq + 1, at - eq - 1);
        std::optional<double> ms = 0.0;
        if (at != std::string::npos) ms = parse_ms(item.substr(at + 1), false, false);
        const std::optional<double> volts =
            level.find('.') != std::string::npos ? parse_volts(level) : std::nullopt;
        if (eq == std::string::npos || (level != "0" && level != "1" && !volts) || !ms ||
            (at != std::string::npos && at < eq))
            return usage("--pin wants NAME=LEVEL@MS with LEVEL 0 or 1 (or a voltage with a point, "
                         "0 to 3.3) and MS in ms " +
                         kRange + ", got '" + item + "'");
        if (!Board::pin_drivable(name))
            return usage("--pin: '" + item.substr(0, eq) +
                         "' is not a pin the outside can drive (BUTTON, D0..D15, A0..A5)");
        c.options.pins.push_back({name, level == "1", *ms, volts ? *volts : -1.0});
    }
    for (const std::string& item : wave_items) {
        const auto eq = item.find('=');
        std::string name = item.substr(0, eq);
        for (char& ch : name)
            if (ch >= 'a' && ch <= 'z') ch = char(ch - 32);
        if (eq == std::string::npos || eq + 1 == item.size())
            return usage("--pin-wave wants NAME=FILE, got '" + item + "'");
        if (!Board::pin_drivable(name))
            return usage("--pin-wave: '" + item.substr(0, eq) +
                         "' is not a pin the outside can drive (BUTTON, D0..D15, A0..A5)");
        const std::string why = read_wave(item.substr(eq + 1), name, c.options.pins);
        if (!why.empty()) return usage("--pin-wave: " + why);
        c.wave_files.push_back(item.substr(eq + 1));
    }
    if (app.count("--pin-log") && c.pin_log.empty()) return usage("--pin-log wants a FILE");
    if (c.pin_log_com1 && c.pin_log.empty()) return usage("--pin-log-com1 wants --pin-log FILE");
    if (app.count("--pin-log-gtkw") && c.pin_log_gtkw.empty())
        return usage("--pin-log-gtkw wants a FILE");
    if (!c.pin_log_gtkw.empty() && c.pin_log.empty())
        return usage("--pin-log-gtkw wants --pin-log FILE");
    if (c.status_line && c.backend != Backend::console && c.backend != Backend::pty)
        return usage("--status-line wants --console or --pty");
    if (app.count("--power-cut-at")) {
        auto v = parse_ms(power_cut, false, false);
        if (!v)
            return usage("--power-cut-at wants a time in ms " + kRange + ", got '" + power_cut +
                         "'");
        c.power_cut_ms = *v;
    }
    if (c.halt_at_reset && !c.gdb_port) return usage("-S wants --gdb PORT");
    if (c.power_cut_ms && c.gdb_port) return usage("--power-cut-at does not go with --gdb");
    if (c.power_cut_ms && live)
        return usage("--power-cut-at does not go with --console, --pty or --web");
    if (c.gdb_port && c.backend == Backend::web) return usage("--web does not go with --gdb");
    for (const std::string& p : c.peeks)
        if (!parse_peek(p))
            return usage("--peek wants SYMBOL or SYMBOL:BYTES with BYTES 1.." +
                         std::to_string(kMaxPeekBytes) + ", got '" + p + "'");
    r.line = std::move(c);
    return r;
}

} // namespace larkfirm::sim::cli
