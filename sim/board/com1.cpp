// COM1 wiring: the pin routing rules, the record of the TX wire, line-rate RX.
#include "board/com1.h"
#include "backends/backend.h"
#include "core/machine.h"
#include "models/gpio.h"

#include <cmath>
#include <cstdio>
#include <utility>

namespace larkfirm::sim {
namespace {
// Carries bytes between the console USART and the host side, a whole frame at a time. On the way
// out, tx_started() judges the pin routing and tx_finished() acts on that verdict: it records the
// byte and passes it to the observer and the backend, or warns and drops it. On the way in,
// scripted, immediate and queued bytes meet in receive(), which gives them to the USART at the far
// end's line settings.
constexpr unsigned kModeAlternate = 2;
} // namespace

Com1Line::Com1Line(Machine& m, Usart& usart, Gpio& tx_port, unsigned tx_pin, Gpio& rx_port,
                   unsigned rx_pin, unsigned af)
    : m_(m), usart_(usart), tx_port_(tx_port), tx_pin_(tx_pin), rx_port_(rx_port), rx_pin_(rx_pin),
      af_(af) {
    usart_.connect(this);
}

// Bytes still waiting on the host side survive a reset of the board.
void Com1Line::reset() {
    record_ = Com1{};
    // The clock starts again from 0, so the old event and line time no longer mean anything. A
    // byte leaves queue_ when its frame ends, not when it starts, so one cut off in mid-frame is
    // still at the front and is sent again in full.
    frame_event_ = 0;
    line_free_ps_ = 0;
    next_frame();
}

void Com1Line::tx_started() {
    char buf[96];
    std::string pin = tx_port_.name().substr(4) + std::to_string(tx_pin_);
    // The verdict is taken once, as the frame starts; tx_finished() uses it even if the firmware
    // reroutes the pin meanwhile.
    tx_ok_ = false;
    if (!tx_port_.clocked()) {
        tx_why_ = tx_port_.name() + " clock is off";
    } else if (tx_port_.mode(tx_pin_) != kModeAlternate) {
        std::snprintf(buf, sizeof buf, "P%s is in mode %u, not alternate function", pin.c_str(),
                      tx_port_.mode(tx_pin_));
        tx_why_ = buf;
    } else if (tx_port_.af(tx_pin_) != af_) {
        std::snprintf(buf, sizeof buf, "P%s selects AF%u, not AF%u (%s_TX)", pin.c_str(),
                      tx_port_.af(tx_pin_), af_, usart_.name().c_str());
        tx_why_ = buf;
    } else {
        tx_ok_ = true;
    }
}

void Com1Line::tx_finished(uint32_t word, double baud, const std::string& frame) {
    if (!tx_ok_) {
        m_.warn_once(usart_.name() + " bytes do not reach COM1: " + tx_why_);
        return;
    }
    record_.bytes.push_back(uint8_t(word));
    if (!record_.first_byte_us) record_.first_byte_us = m_.now_us();
    record_.last_byte_us = m_.now_us();
    record_.baud = baud;
    record_.frame = frame;
    // 112500 baud gives -2.34 and warns; 116000 gives +0.69 and does not. Either way the byte is
    // already recorded and still goes to the backend.
    double err = (baud - kLine.baud) / kLine.baud * 100;
    if (std::fabs(err) > 2) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "COM1 baud %.0f is off %.0f by %+.2f %% (more than 2 %%)",
                      baud, kLine.baud, err);
        m_.warn_once(buf);
    }
    if (frame != kLine.frame)
        m_.warn_once("COM1 frame is " + frame + ", not " + std::string(kLine.frame));
    if (frame_observer_) frame_observer_(true, word, baud, frame);
    if (backend_) backend_->transmitted(uint8_t(word));
}

bool Com1Line::rx_connected() {
    if (!rx_port_.clocked() || rx_port_.mode(rx_pin_) != kModeAlternate ||
        rx_port_.af(rx_pin_) != af_) {
        m_.warn_once("COM1 RX is not routed (P" + rx_port_.name().substr(4) +
                     std::to_string(rx_pin_) + " needs AF" + std::to_string(af_) + " with " +
                     rx_port_.name() + "'s clock on): received bytes are lost");
        return false;
    }
    return true;
}

void Com1Line::rx_at(uint64_t at_ps, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        uint8_t b = bytes[i];
        // A byte is received when its frame ends, hence i + 1: at 86.8 us a frame, three bytes
        // complete 86.8, 173.6 and 260.4 us after at_ps.
        m_.sched.schedule(
            at_ps + (i + 1) * kFramePs, [this, b] { receive(b); }, true);
    }
}

void Com1Line::rx_now(uint8_t byte) {
    receive(byte);
}

void Com1Line::receive(uint8_t byte) {
    if (frame_observer_) frame_observer_(false, byte, kLine.baud, kLine.frame);
    usart_.receive(byte, kLine);
}

void Com1Line::send(const uint8_t* bytes, size_t count) {
    queue_.insert(queue_.end(), bytes, bytes + count);
    if (!frame_event_) next_frame();
}

void Com1Line::next_frame() {
    if (queue_.empty()) return;
    // An idle line starts the frame now; otherwise it starts where the last one ended.
    uint64_t start = std::max(m_.now_ps(), line_free_ps_);
    // Input still to come: it keeps arriving across a system reset of the chip.
    frame_event_ = m_.sched.schedule(
        start + kFramePs,
        [this] {
            frame_event_ = 0;
            line_free_ps_ = m_.now_ps();
            uint8_t b = queue_.front();
            queue_.pop_front();
            receive(b);
            next_frame();
            // The callback is moved out before it runs, so it may call when_room() again without
            // its new registration being wiped. With a limit of 230 bytes it fires at 115 or
            // fewer.
            if (on_room_ && queue_.size() <= kQueueLimit / 2) std::exchange(on_room_, nullptr)();
        },
        true);
}

void Com1Line::end_run() {
    m_.sched.request_stop_async(StopCause::end);
}

} // namespace larkfirm::sim
