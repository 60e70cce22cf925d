// COM1 and the board in a web page (`--web`): the page's server runs on a thread of its own
// (web_server.h); this backend, on the simulator's thread, passes the page's keys to COM1 at
// line rate, COM1's bytes and the pins' changes to the page, and carries out its requests:
// the button and the header pins, RESET, and program files through `mirel --port`
// (web_port.h). The models never see any of it.
#pragma once

#include "backends/backend.h"
#include "backends/web_link.h"
#include "backends/web_waves.h"

#include <functional>
#include <memory>
#include <string>

namespace larkfirm::sim {

class Board;
enum class Halt;

namespace web {
class Server;
class PortJob;
} // namespace web

struct WebOptions {
    uint16_t port = 0;   // 0: a free port
    std::string pin_log; // the VCD the page downloads ("": none)
    std::string image;   // the image's file, as the page names it
};

class WebBackend : public Com1Backend {
  public:
    // Listens on 127.0.0.1 (throws std::runtime_error when it cannot).
    WebBackend(Board& board, WebOptions options);
    ~WebBackend() override;
    // http://127.0.0.1:PORT/?token=...
    const std::string& url() const { return url_; }
    bool live() const override { return true; }
    void start(Com1Line& line, Pacer* pacer) override;
    void transmitted(uint8_t byte) override;
    void finish() override;
    // The page pressed RESET since the last call: the run stopped for it.
    bool take_reset();
    // The board halted (a fault): the page hears it; only RESET or the end goes on. Returns
    // true for a RESET, false when `should_end` said so.
    bool wait_after_halt(Halt h, const std::string& where);
    void set_should_end(std::function<bool()> f);

  private:
    void service();
    void handle(const std::string& json);
    void board_message();
    void state_message();
    void put(const std::string& json);
    void get(bool saved);
    void job_done(const std::string& what, int status, const std::string& output, bool saved);
    Board& board_;
    WebOptions opt_;
    web::Link link_;
    std::unique_ptr<web::Server> server_;
    std::unique_ptr<web::PortJob> job_;
    std::string job_what_;
    size_t job_total_ = 0;
    std::string job_dir_;
    std::string pending_run_; // typed once a put is through ("RUN\r")
    std::string url_;
    int event_fd_ = -1;
    Com1Line* line_ = nullptr;
    Pacer* pacer_ = nullptr;
    bool reset_ = false;
    bool halt_wait_ = false; // in wait_after_halt()
    std::string halted_;     // the halt a page hears of, while the board is halted
    std::function<bool()> should_end_;
    std::shared_ptr<bool> alive_;
    // For the state's speeds: where the last state was.
    double last_virtual_ms_ = 0, last_cpu_s_ = 0, last_real_s_ = 0;
    uint64_t pins_skipped_ = 0;
    web::PinWaves waves_;
};

} // namespace larkfirm::sim
