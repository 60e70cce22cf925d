// Boost.Beast on Asio, on one thread: HTTP sessions for the page's files, one WebSocket
// session for the page. Every failure of a peer ends its session only.
#include "backends/web_server.h"
#include "backends/web_assets.h"
#include "backends/web_protocol.h"

#include <utility> // Asio's headers of this Boost want std::exchange declared first

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/random.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace larkfirm::sim::web {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// Close codes of our own (4000-4999 are the application's).
constexpr uint16_t kCloseBusy = 4001;      // another page has the board
constexpr uint16_t kCloseTakenOver = 4002; // this page's board went to a newer page
constexpr uint16_t kCloseEnded = 4003;     // the run ended

// The value of `key` in the query of `target` ("" when absent).
std::string query_value(std::string_view target, std::string_view key) {
    auto q = target.find('?');
    if (q == std::string_view::npos) return "";
    std::string_view rest = target.substr(q + 1);
    while (!rest.empty()) {
        auto amp = rest.find('&');
        std::string_view item = rest.substr(0, amp);
        auto eq = item.find('=');
        if (item.substr(0, eq) == key)
            return eq == std::string_view::npos ? "" : std::string(item.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        rest = rest.substr(amp + 1);
    }
    return "";
}

bool same(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned diff = 0;
    for (size_t i = 0; i < a.size(); ++i)
        diff |= unsigned(uint8_t(a[i]) ^ uint8_t(b[i]));
    return diff == 0;
}

} // namespace

struct Server::Impl {
    class Page;
    class HttpSession;

    Impl(Link& l, ServerOptions o) : link(l), opt(std::move(o)), acceptor(ioc), timer(ioc) {}

    void listen() {
        tcp::endpoint at(net::ip::make_address_v4("127.0.0.1"), opt.port);
        beast::error_code ec;
        acceptor.open(at.protocol(), ec);
        if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
        if (!ec) acceptor.bind(at, ec);
        if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
        if (ec)
            throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(opt.port) +
                                     ": " + ec.message());
        port = acceptor.local_endpoint().port();
        accept();
    }
    void accept();
    void tick();
    // Host: 127.0.0.1:PORT or localhost:PORT (a page of another name reached us by a trick).
    bool good_host(std::string_view host) const {
        const std::string p = ":" + std::to_string(port);
        return host == "127.0.0.1" + p || host == "localhost" + p;
    }

    Link& link;
    ServerOptions opt;
    net::io_context ioc;
    tcp::acceptor acceptor;
    net::steady_timer timer;
    uint16_t port = 0;
    std::weak_ptr<Page> page;
    std::atomic<bool> wake_posted{false};
    std::thread thread;
};

// The page that drives the board: reads its requests into the link (pausing while the link
// is full), writes the link's frames, one write at a time as the stream demands.
class Server::Impl::Page : public std::enable_shared_from_this<Page> {
  public:
    Page(Impl& s, tcp::socket&& socket) : s_(s), ws_(std::move(socket)), hold_(s.ioc) {}

    void open(http::request<http::string_body> req, std::string refusal) {
        beast::get_lowest_layer(ws_).expires_never();
        websocket::stream_base::timeout t{};
        t.handshake_timeout = std::chrono::seconds(30);
        t.idle_timeout = websocket::stream_base::none();
        t.keep_alive_pings = false;
        ws_.set_option(t);
        ws_.read_message_max(kMaxMessage);
        ws_.auto_fragment(false);
        ws_.async_accept(req, [self = shared_from_this(), refusal](beast::error_code ec) {
            if (ec) return;
            if (!refusal.empty()) return self->close(kCloseBusy, refusal);
            self->joined_ = true;
            self->number_ = self->s_.link.page_opened();
            self->read();
            self->write(); // the scrollback
            self->s_.tick();
        });
    }
    // Frames are waiting, or the link has room for requests again.
    void wake() {
        write();
        if (paused_ && !s_.link.in_full()) {
            paused_ = false;
            read();
        }
    }
    // `then` runs once the close frame is out (or the socket failed).
    void close(uint16_t code, const std::string& why, std::function<void()> then = {}) {
        if (closing_) return;
        closing_ = true;
        closed_ = std::move(then);
        close_reason_.code = code;
        close_reason_.reason = why.substr(0, 120);
        if (!writing_) send_close();
    }
    bool open() const { return joined_ && !closing_; }

  private:
    void send_close() {
        writing_ = true;
        ws_.async_close(close_reason_, [self = shared_from_this()](beast::error_code) {
            self->writing_ = false;
            self->gone();
            if (self->closed_) std::exchange(self->closed_, nullptr)();
        });
    }
    void gone() {
        if (!joined_) return;
        joined_ = false;
        s_.link.page_closed(number_);
    }
    void read() {
        if (closing_) return;
        ws_.async_read(
            in_, [self = shared_from_this()](beast::error_code ec, size_t) { self->on_read(ec); });
    }
    void on_read(beast::error_code ec) {
        // Too big a message, bad UTF-8 in text or a bad frame: the stream itself closes with
        // the matching code; a peer that went just goes.
        if (ec) return gone();
        Request r;
        r.keys = ws_.got_binary();
        r.data = beast::buffers_to_string(in_.data());
        in_.consume(in_.size());
        if (!r.keys) {
            if (std::string why = check_request(r.data); !why.empty())
                return close(websocket::close_code::policy_error, "bad request: " + why);
        }
        if (!s_.link.request(std::move(r))) {
            // Full: the message comes again once there is room.
            pending_ = std::move(r);
            paused_ = true;
            return;
        }
        read();
    }
    void write() {
        if (pending_ && s_.link.request(std::move(*pending_))) pending_.reset();
        if (writing_ || closing_ || !joined_ || holding_) return;
        if (!held_) {
            // COM1's bytes come one by one: gather a few milliseconds of them per frame.
            holding_ = true;
            hold_.expires_after(std::chrono::milliseconds(4));
            hold_.async_wait([self = shared_from_this()](beast::error_code) {
                self->holding_ = false;
                self->held_ = true;
                self->write();
            });
            return;
        }
        held_ = false;
        if (!s_.link.take(frame_)) return;
        writing_ = true;
        ws_.binary(frame_.binary);
        ws_.async_write(net::buffer(frame_.data),
                        [self = shared_from_this()](beast::error_code ec, size_t) {
                            self->writing_ = false;
                            if (ec) {
                                self->gone();
                                if (self->closed_) std::exchange(self->closed_, nullptr)();
                                return;
                            }
                            if (self->closing_) return self->send_close();
                            self->write();
                        });
    }

    Impl& s_;
    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer in_;
    Frame frame_;
    std::optional<Request> pending_;
    net::steady_timer hold_;
    bool holding_ = false, held_ = false;
    websocket::close_reason close_reason_;
    std::function<void()> closed_;
    uint64_t number_ = 0;
    bool joined_ = false, writing_ = false, closing_ = false, paused_ = false;
};

class Server::Impl::HttpSession : public std::enable_shared_from_this<HttpSession> {
  public:
    HttpSession(Impl& s, tcp::socket&& socket) : s_(s), stream_(std::move(socket)) {}
    void read() {
        parser_.emplace();
        parser_->header_limit(8 * 1024);
        parser_->body_limit(1024);
        stream_.expires_after(std::chrono::seconds(30));
        http::async_read(stream_, buf_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, size_t) {
                             if (ec) return self->stream_.socket().close();
                             self->handle(self->parser_->release());
                         });
    }

  private:
    void handle(http::request<http::string_body> req) {
        const std::string target(req.target());
        const std::string path = target.substr(0, target.find('?'));
        if (!s_.good_host(std::string(req[http::field::host])))
            return reply(req, http::status::forbidden, "text/plain", "not this host\n");
        if (!same(query_value(target, "token"), s_.opt.token))
            return reply(req, http::status::forbidden, "text/plain",
                         "wrong or missing token: open the URL larkfirm-sim printed\n");
        if (req.method() != http::verb::get)
            return reply(req, http::status::method_not_allowed, "text/plain", "GET only\n");
        if (path == "/ws") {
            if (!websocket::is_upgrade(req))
                return reply(req, http::status::bad_request, "text/plain", "a WebSocket only\n");
            std::string refusal;
            auto old = s_.page.lock();
            if (old && old->open()) {
                if (query_value(target, "takeover") == "1")
                    old->close(kCloseTakenOver, "another page took this board over");
                else
                    refusal = "another page has this board open; larkfirm-sim serves one page";
            }
            auto page = std::make_shared<Page>(s_, stream_.release_socket());
            if (refusal.empty()) s_.page = page;
            page->open(std::move(req), refusal);
            return;
        }
        if (path == "/pins.vcd") {
            if (s_.opt.pin_log.empty())
                return reply(req, http::status::not_found, "text/plain", "no pin log\n");
            std::ifstream f(s_.opt.pin_log, std::ios::binary);
            std::ostringstream text;
            text << f.rdbuf();
            return reply(req, http::status::ok, "application/octet-stream", text.str(),
                         "attachment; filename=\"larkfirm-pins.vcd\"");
        }
        const Asset* a = find_asset(path == "/" ? "/index.html" : path);
        if (!a) return reply(req, http::status::not_found, "text/plain", "not found\n");
        std::string body(reinterpret_cast<const char*>(a->data), a->size);
        if (path == "/" || path == "/index.html") {
            // The page's own requests carry the token on.
            for (size_t at; (at = body.find("@TOKEN@")) != std::string::npos;)
                body.replace(at, 7, s_.opt.token);
        }
        reply(req, http::status::ok, a->type, std::move(body));
    }

    void reply(const http::request<http::string_body>& req, http::status status, const char* type,
               std::string body, const char* disposition = nullptr) {
        auto res = std::make_shared<http::response<http::string_body>>(status, req.version());
        res->set(http::field::server, "larkfirm-sim");
        res->set(http::field::content_type, type);
        res->set(http::field::cache_control, "no-store");
        res->set("X-Content-Type-Options", "nosniff");
        res->set("Content-Security-Policy",
                 "default-src 'self'; connect-src 'self' ws://127.0.0.1:" +
                     std::to_string(s_.port) + " ws://localhost:" + std::to_string(s_.port) +
                     "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:");
        if (disposition) res->set(http::field::content_disposition, disposition);
        res->keep_alive(req.keep_alive());
        res->body() = std::move(body);
        res->prepare_payload();
        http::async_write(
            stream_, *res, [self = shared_from_this(), res](beast::error_code ec, size_t) {
                if (ec || !res->keep_alive()) {
                    beast::error_code ignored;
                    self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                    return;
                }
                self->read();
            });
    }

    Impl& s_;
    beast::tcp_stream stream_;
    beast::flat_buffer buf_;
    std::optional<http::request_parser<http::string_body>> parser_;
};

void Server::Impl::accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted) return;
        if (!ec) std::make_shared<HttpSession>(*this, std::move(socket))->read();
        accept();
    });
}

// Four times a second while a page is open: the simulator sends its state.
void Server::Impl::tick() {
    timer.expires_after(std::chrono::milliseconds(250));
    timer.async_wait([this](beast::error_code ec) {
        if (ec) return;
        auto p = page.lock();
        if (!p || !p->open()) return;
        link.request(Request{false, R"({"t":"state"})"});
        tick();
    });
}

Server::Server(Link& link, ServerOptions options)
    : impl_(std::make_unique<Impl>(link, std::move(options))) {
    impl_->listen();
    impl_->thread = std::thread([i = impl_.get()] { i->ioc.run(); });
}

Server::~Server() {
    stop();
}

uint16_t Server::port() const {
    return impl_->port;
}

void Server::wake() {
    if (impl_->wake_posted.exchange(true)) return;
    net::post(impl_->ioc, [i = impl_.get()] {
        i->wake_posted = false;
        if (auto p = i->page.lock()) p->wake();
    });
}

void Server::stop() {
    if (!impl_->thread.joinable()) return;
    // The page hears that the run ended (for half a second at most), then the thread goes.
    std::atomic<bool> said{false};
    net::post(impl_->ioc, [i = impl_.get(), &said] {
        beast::error_code ignored;
        i->acceptor.close(ignored);
        i->timer.cancel();
        auto p = i->page.lock();
        if (p && p->open())
            p->close(kCloseEnded, "the simulator's run ended", [&said] { said = true; });
        else
            said = true;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (!said && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    impl_->ioc.stop();
    impl_->thread.join();
}

std::string make_token() {
    unsigned char bits[16];
    size_t got = 0;
    while (got < sizeof bits) {
        ssize_t n = getrandom(bits + got, sizeof bits - got, 0);
        if (n < 0) throw std::runtime_error("no random bits for the page's token");
        got += size_t(n);
    }
    static const char hex[] = "0123456789abcdef";
    std::string t;
    for (unsigned char b : bits) {
        t += hex[b >> 4];
        t += hex[b & 15];
    }
    return t;
}

} // namespace larkfirm::sim::web
