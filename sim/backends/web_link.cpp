#include "backends/web_link.h"

#include <chrono>

namespace larkfirm::sim::web {

uint64_t Link::page_opened() {
    uint64_t number;
    {
        std::lock_guard<std::mutex> lock(mu_);
        page_ = true;
        number = ++page_number_;
        out_.clear();
        out_bytes_ = 0;
        if (!scrollback_.empty()) {
            out_.push_back({true, scrollback_});
            out_bytes_ = scrollback_.size();
        }
        // The simulator answers with the board's description and its state.
        in_.push_front({false, R"({"t":"hello"})"});
        in_bytes_ += in_.front().data.size();
    }
    if (wake_sim_) wake_sim_();
    return number;
}

void Link::page_closed(uint64_t page) {
    std::lock_guard<std::mutex> lock(mu_);
    if (page != page_number_) return;
    page_ = false;
    out_.clear();
    out_bytes_ = 0;
    // Keys typed into a page that is gone still reach COM1; requests about it do not matter.
    room_.notify_all();
}

bool Link::take(Frame& f) {
    std::lock_guard<std::mutex> lock(mu_);
    if (out_.empty()) return false;
    f = std::move(out_.front());
    out_.pop_front();
    out_bytes_ -= f.data.size();
    room_.notify_all();
    return true;
}

bool Link::in_full() const {
    std::lock_guard<std::mutex> lock(mu_);
    return in_bytes_ >= kInLimit;
}

bool Link::request(Request&& r) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (in_bytes_ >= kInLimit) {
            in_was_full_ = true;
            return false;
        }
        in_bytes_ += r.data.size();
        // Keys typed one by one join the keys before them: one request per burst.
        if (r.keys && !in_.empty() && in_.back().keys)
            in_.back().data += r.data;
        else
            in_.push_back(std::move(r));
    }
    if (wake_sim_) wake_sim_();
    return true;
}

void Link::push_out(bool binary, const char* data, size_t n) {
    // COM1's bytes join the binary frame still waiting at the end of the queue.
    if (binary && !out_.empty() && out_.back().binary && out_.back().data.size() < 4096)
        out_.back().data.append(data, n);
    else
        out_.push_back({binary, std::string(data, n)});
    out_bytes_ += n;
}

void Link::com1(uint8_t byte) {
    bool wake = false;
    {
        std::unique_lock<std::mutex> lock(mu_);
        scrollback_.push_back(char(byte));
        if (scrollback_.size() > kScrollback + kScrollback / 4)
            scrollback_.erase(0, scrollback_.size() - kScrollback);
        if (!page_) return;
        // A page that reads slowly holds the board up, as a terminal's writer would be.
        while (page_ && !shut_ && out_bytes_ >= kOutLimit) {
            room_.wait_for(lock, std::chrono::milliseconds(50));
            if (should_end_ && should_end_()) shut_ = true;
        }
        if (!page_ || shut_) return;
        wake = out_.empty();
        const char c = char(byte);
        push_out(true, &c, 1);
    }
    if (wake && wake_server_) wake_server_();
}

void Link::message(std::string json) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!page_) return;
        wake = out_.empty();
        push_out(false, json.data(), json.size());
    }
    if (wake && wake_server_) wake_server_();
}

bool Link::page() const {
    std::lock_guard<std::mutex> lock(mu_);
    return page_;
}

size_t Link::pending() const {
    std::lock_guard<std::mutex> lock(mu_);
    return out_bytes_;
}

bool Link::next(Request& r, size_t keys_room) {
    bool resume = false;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (in_.empty()) return false;
        Request& front = in_.front();
        if (front.keys && front.data.size() > keys_room) {
            if (keys_room == 0) return false;
            r = {true, front.data.substr(0, keys_room)};
            front.data.erase(0, keys_room);
        } else {
            r = std::move(front);
            in_.pop_front();
        }
        in_bytes_ -= r.data.size();
        if (in_was_full_ && in_bytes_ < kInLimit / 2) {
            in_was_full_ = false;
            resume = true;
        }
    }
    if (resume && wake_server_) wake_server_();
    return true;
}

void Link::shut() {
    std::lock_guard<std::mutex> lock(mu_);
    shut_ = true;
    room_.notify_all();
}

} // namespace larkfirm::sim::web
