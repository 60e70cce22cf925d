#include "backends/web.h"
#include "backends/web_port.h"
#include "backends/web_protocol.h"
#include "backends/web_server.h"
#include "board/com1.h"
#include "core/machine.h"
#include "core/pacer.h"
#include "larkfirm_sim.h"

#include <nlohmann/json.hpp>

#include <dirent.h>
#include <poll.h>
#include <time.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace larkfirm::sim {
namespace {

using nlohmann::json;

// Past this much waiting for the page, pin changes are counted instead of sent (the VCD
// download has them all); COM1's bytes are never skipped.
constexpr size_t kPinBacklog = 64 * 1024;

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double real_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string dump(const json& j) {
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A file name the page gave, kept to one harmless path component.
std::string safe_name(const std::string& name) {
    std::string base = name.substr(name.find_last_of("/\\") + 1);
    std::string out;
    for (char c : base)
        out += (std::isalnum(uint8_t(c)) || c == '.' || c == '-' || c == '_') ? c : '_';
    if (out.empty() || out[0] == '.') out = "program" + out;
    return out.substr(0, 64);
}

void remove_dir(const std::string& dir) {
    if (dir.empty()) return;
    // It holds the job's one file (the page's name, or fetched.bas).
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                unlink((dir + "/" + e->d_name).c_str());
        closedir(d);
    }
    rmdir(dir.c_str());
}

} // namespace

WebBackend::WebBackend(Board& board, WebOptions options)
    : board_(board), opt_(std::move(options)), alive_(std::make_shared<bool>(true)) {
    event_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (event_fd_ < 0) throw std::runtime_error("--web: no event descriptor");
    // The wakers first: the server thread may hear from a page as soon as it listens.
    const int efd = event_fd_;
    link_.set_wakers(
        [efd] {
            uint64_t one = 1;
            (void)!::write(efd, &one, sizeof one);
        },
        // Called on the simulator's thread only, where server_ is set.
        [this] {
            if (server_) server_->wake();
        });
    const std::string token = web::make_token();
    server_ =
        std::make_unique<web::Server>(link_, web::ServerOptions{opt_.port, token, opt_.pin_log});
    url_ = "http://127.0.0.1:" + std::to_string(server_->port()) + "/?token=" + token;
    board_.on_pin_change([this, alive = std::weak_ptr<bool>(alive_)](const std::string& name,
                                                                     bool level, double at_ms) {
        if (alive.expired()) return;
        // A pin a timer toggles fast shows as its frequency and duty (in the state) instead.
        if (!waves_.edge(name, level, at_ms) || !link_.page()) return;
        if (link_.pending() > kPinBacklog) {
            ++pins_skipped_;
            return;
        }
        link_.message(
            dump({{"t", "pin"}, {"name", name}, {"level", level ? 1 : 0}, {"at_ms", at_ms}}));
    });
}

WebBackend::~WebBackend() {
    finish();
    alive_.reset();
    if (event_fd_ >= 0) close(event_fd_);
}

void WebBackend::set_should_end(std::function<bool()> f) {
    should_end_ = f;
    link_.set_should_end(std::move(f));
}

void WebBackend::start(Com1Line& line, Pacer* pacer) {
    line_ = &line;
    pacer_ = pacer;
    if (pacer_) pacer_->add_input(event_fd_, [this] { service(); });
    last_real_s_ = real_seconds();
}

void WebBackend::transmitted(uint8_t byte) {
    if (job_ && job_->running()) return job_->transmitted(byte);
    link_.com1(byte);
}

void WebBackend::finish() {
    job_.reset();
    remove_dir(job_dir_);
    job_dir_.clear();
    if (pacer_) pacer_->remove_input(event_fd_);
    pacer_ = nullptr;
    link_.shut();
    if (server_) server_->stop();
}

bool WebBackend::take_reset() {
    bool r = reset_;
    reset_ = false;
    return r;
}

bool WebBackend::wait_after_halt(Halt h, const std::string& where) {
    // Said again to a page that opens later.
    halted_ = dump({{"t", "halted"}, {"why", halt_name(h)}, {"where", where}});
    link_.message(halted_);
    halt_wait_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{halt_wait_};
    while (!(should_end_ && should_end_())) {
        pollfd p{event_fd_, POLLIN, 0};
        (void)poll(&p, 1, 100);
        service();
        if (take_reset()) {
            halted_.clear();
            return true;
        }
    }
    return false;
}

void WebBackend::service() {
    uint64_t count;
    (void)!::read(event_fd_, &count, sizeof count);
    if (!line_) return;
    web::Request r;
    // While a job has COM1, the page's keys wait for it (its other requests go on).
    const bool job = job_ && job_->running();
    while (link_.next(r, job ? 0 : line_->room())) {
        if (r.keys) {
            line_->send(reinterpret_cast<const uint8_t*>(r.data.data()), r.data.size());
            continue;
        }
        handle(r.data);
        if (reset_) return;
    }
    // Keys left over wait for room on the line.
    if (!job && line_->room() == 0)
        line_->when_room([efd = event_fd_] {
            uint64_t one = 1;
            (void)!::write(efd, &one, sizeof one);
        });
}

void WebBackend::handle(const std::string& text) {
    const json j = json::parse(text, nullptr, false);
    const std::string t = j.value("t", "");
    if (t == "hello") {
        board_message();
        if (!halted_.empty()) link_.message(halted_);
        return;
    }
    if (t == "state") return state_message();
    if (t == "reset") {
        reset_ = true;
        // A halted board is not running: a stop request would end the run after the reset.
        if (!halt_wait_) board_.machine().sched.request_stop_async(StopCause::request);
        return;
    }
    if (t == "drive") {
        const std::string pin = j["pin"];
        if (!Board::pin_drivable(pin))
            return link_.message(
                dump({{"t", "error"}, {"text", "'" + pin + "' is not a pin the page can drive"}}));
        if (j.contains("level")) return board_.drive_pin(pin, j["level"] == 1);
        const double volts = j["value"];
        if (!(volts >= 0 && volts <= 3.3))
            return link_.message(
                dump({{"t", "error"},
                      {"text", pin + ": a voltage from 0 to 3.3, not " + std::to_string(volts)}}));
        board_.drive_pin_volts(pin, volts);
        return;
    }
    if (t == "put") return put(text);
    if (t == "get") return get(j.value("saved", false));
}

void WebBackend::board_message() {
    json pins = json::array();
    for (const PinState& p : board_.pins())
        pins.push_back({{"name", p.name},
                        // An analog pin takes a voltage too (a slider on the page).
                        {"kind", p.name.size() == 2 && p.name[0] == 'A' ? "analog" : "digital"},
                        {"level", p.level ? 1 : 0},
                        {"drivable", Board::pin_drivable(p.name)}});
    link_.message(dump({{"t", "board"},
                        {"image", opt_.image.substr(opt_.image.find_last_of('/') + 1)},
                        {"pins", pins},
                        {"pin_log", !opt_.pin_log.empty()},
                        {"virtual_ms", board_.virtual_ms()}}));
    state_message();
}

void WebBackend::state_message() {
    const double now = real_seconds();
    const double vms = board_.virtual_ms(), cpu = cpu_seconds();
    const double dt = now - last_real_s_;
    json j = {
        {"t", "state"},
        {"virtual_ms", vms},
        {"instructions", board_.instructions()},
        // Virtual time against real time, and the share of a core this program took.
        {"speed", dt > 0 && vms >= last_virtual_ms_ ? (vms - last_virtual_ms_) / 1e3 / dt : 0},
        {"load", dt > 0 && cpu >= last_cpu_s_ ? (cpu - last_cpu_s_) / dt : 0},
        {"pins_skipped", pins_skipped_}};
    if (job_ && job_->running())
        j["job"] = {{"what", job_what_}, {"sent", job_->sent()}, {"total", job_total_}};
    json waves = json::array();
    for (const web::PinWaves::Wave& w : waves_.waves(vms))
        waves.push_back({{"name", w.name}, {"hz", w.hz}, {"duty", w.duty}});
    j["waves"] = waves;
    json volts = json::object();
    for (const auto& [name, v] : board_.pin_voltages())
        volts[name] = v;
    j["volts"] = volts;
    // A wave that stopped: its level now, which no edge told.
    for (const web::PinWaves::Settled& p : waves_.settled(vms))
        link_.message(
            dump({{"t", "pin"}, {"name", p.name}, {"level", p.level ? 1 : 0}, {"at_ms", p.at_ms}}));
    last_real_s_ = now;
    last_virtual_ms_ = vms;
    last_cpu_s_ = cpu;
    link_.message(dump(j));
}

void WebBackend::put(const std::string& text) {
    const json j = json::parse(text);
    if (job_ && job_->running())
        return link_.message(dump({{"t", "job"},
                                   {"what", "put"},
                                   {"status", -1},
                                   {"text", "a file is on its way already"}}));
    std::string bytes;
    web::base64_decode(j["data"], bytes);
    std::string mirel = web::find_mirel();
    if (mirel.empty())
        return link_.message(dump({{"t", "job"},
                                   {"what", "put"},
                                   {"status", -1},
                                   {"text", "mirel is not beside larkfirm-sim nor on PATH"}}));
    remove_dir(job_dir_);
    char tmpl[] = "/tmp/larkfirm-web-XXXXXX";
    if (!mkdtemp(tmpl))
        return link_.message(dump(
            {{"t", "job"}, {"what", "put"}, {"status", -1}, {"text", "no temporary directory"}}));
    job_dir_ = tmpl;
    const std::string name = safe_name(j["name"]);
    std::ofstream(job_dir_ + "/" + name, std::ios::binary) << bytes;
    std::vector<std::string> args{"--put", name};
    if (j.value("save", false)) args.push_back("--save");
    if (j.value("save", false) && j.value("autorun", false)) args.push_back("--autorun");
    pending_run_ = j.value("run", false) ? "RUN\r" : "";
    job_what_ = "put";
    job_total_ = bytes.size();
    try {
        job_ = std::make_unique<web::PortJob>(
            mirel, args, job_dir_, *line_, *pacer_,
            [this](int status, const std::string& out) { job_done("put", status, out, false); });
    } catch (const std::exception& e) {
        job_.reset();
        link_.message(dump({{"t", "job"}, {"what", "put"}, {"status", -1}, {"text", e.what()}}));
    }
}

void WebBackend::get(bool saved) {
    if (job_ && job_->running())
        return link_.message(dump({{"t", "job"},
                                   {"what", "get"},
                                   {"status", -1},
                                   {"text", "a file is on its way already"}}));
    std::string mirel = web::find_mirel();
    if (mirel.empty())
        return link_.message(dump({{"t", "job"},
                                   {"what", "get"},
                                   {"status", -1},
                                   {"text", "mirel is not beside larkfirm-sim nor on PATH"}}));
    remove_dir(job_dir_);
    char tmpl[] = "/tmp/larkfirm-web-XXXXXX";
    if (!mkdtemp(tmpl))
        return link_.message(dump(
            {{"t", "job"}, {"what", "get"}, {"status", -1}, {"text", "no temporary directory"}}));
    job_dir_ = tmpl;
    std::vector<std::string> args{"--get", "fetched.bas"};
    if (saved) args.push_back("--saved");
    job_what_ = "get";
    job_total_ = 0;
    try {
        job_ = std::make_unique<web::PortJob>(mirel, args, job_dir_, *line_, *pacer_,
                                              [this, saved](int status, const std::string& out) {
                                                  job_done("get", status, out, saved);
                                              });
    } catch (const std::exception& e) {
        job_.reset();
        link_.message(dump({{"t", "job"}, {"what", "get"}, {"status", -1}, {"text", e.what()}}));
    }
}

void WebBackend::job_done(const std::string& what, int status, const std::string& output,
                          bool saved) {
    json j = {{"t", "job"}, {"what", what}, {"status", status}, {"text", output}};
    if (what == "put") j["sent"] = job_total_;
    if (what == "get" && status == 0) {
        std::ifstream f(job_dir_ + "/fetched.bas", std::ios::binary);
        std::ostringstream text;
        text << f.rdbuf();
        j["data"] = web::base64_encode(text.str());
        j["saved"] = saved;
    }
    link_.message(dump(j));
    // The job object is still on the stack that called us: it goes at the next request.
    if (what == "put" && status == 0 && !pending_run_.empty())
        line_->send(reinterpret_cast<const uint8_t*>(pending_run_.data()), pending_run_.size());
    pending_run_.clear();
    // Keys that waited for the job go now.
    uint64_t one = 1;
    (void)!::write(event_fd_, &one, sizeof one);
}

} // namespace larkfirm::sim
