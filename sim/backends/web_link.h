// What the page's server thread and the simulator's thread share: the frames going to the page
// and the page's requests coming in, both bounded, behind one mutex. The simulator's thread
// alone touches the board; the server thread alone touches sockets.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace larkfirm::sim::web {

// One WebSocket message: COM1's bytes travel as binary frames, everything else as JSON text.
struct Frame {
    bool binary = false;
    std::string data;
};

// A request of the page, checked by the server: keys for COM1, or a JSON object with a known
// "t" (web_protocol.h).
struct Request {
    bool keys = false;
    std::string data; // the keys, or the JSON text
};

class Link {
  public:
    // COM1's bytes and messages waiting for a slow page; past this the simulator waits (as a
    // terminal's writer does), so nothing is dropped and memory stays bounded.
    static constexpr size_t kOutLimit = 256 * 1024;
    // The page's requests not yet taken; past this the server reads no more from the socket,
    // so a fast typist's (or a paste's) bytes wait in the browser.
    static constexpr size_t kInLimit = 64 * 1024;
    // What COM1 sent last, for a page that opens (or reopens) later.
    static constexpr size_t kScrollback = 64 * 1024;

    // Set before the threads start: how each side is woken.
    void set_wakers(std::function<void()> wake_sim, std::function<void()> wake_server) {
        wake_sim_ = std::move(wake_sim);
        wake_server_ = std::move(wake_server);
    }

    // --- server thread ---
    // A page is joined: it gets the scrollback first, then what comes. Returns its number,
    // which page_closed() names (a page taken over may close after its successor opened).
    uint64_t page_opened();
    void page_closed(uint64_t page);
    // The next frame for the page, if any.
    bool take(Frame& f);
    // False (and `r` left as it was) while the inbound queue is over its limit: offer it
    // again once wake_server says there is room.
    bool request(Request&& r);
    bool in_full() const;

    // --- simulator thread ---
    void com1(uint8_t byte);
    // A message for the page; dropped when no page is joined (it describes the moment only).
    void message(std::string json);
    bool page() const;
    // Bytes waiting for the page.
    size_t pending() const;
    // The next request, if any; `keys_room` bytes of keys at most (the rest stays queued).
    bool next(Request& r, size_t keys_room);
    // Ends every wait of com1() (the run is over).
    void shut();
    // Polled while com1() waits: true ends the wait (a signal asked the run to end).
    void set_should_end(std::function<bool()> f) { should_end_ = std::move(f); }

  private:
    void push_out(bool binary, const char* data, size_t n);
    mutable std::mutex mu_;
    std::condition_variable room_;
    std::deque<Frame> out_;
    size_t out_bytes_ = 0;
    std::deque<Request> in_;
    size_t in_bytes_ = 0;
    bool in_was_full_ = false;
    std::string scrollback_;
    bool page_ = false;
    uint64_t page_number_ = 0;
    bool shut_ = false;
    std::function<bool()> should_end_;
    std::function<void()> wake_sim_, wake_server_;
};

} // namespace larkfirm::sim::web
