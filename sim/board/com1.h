// COM1 of the discovery board: the wire between the board's console USART (its TX and RX pins,
// discovery.h) and a backend. It checks the pin routing, records what left TX, and feeds RX at
// the far end's line settings.
#pragma once

#include "larkfirm_sim.h"
#include "models/usart.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace larkfirm::sim {

struct Machine;
class Gpio;
class Com1Backend;

class Com1Line : public SerialWire {
  public:
    // The far end (the ST-LINK's virtual COM port) sends 115200 8N1: one frame is 10 bits.
    static constexpr LineSettings kLine{115200, "8N1"};
    static constexpr double kBaud = kLine.baud;
    static constexpr uint64_t kFramePs = uint64_t(10 * 1e12 / kBaud + 0.5);

    Com1Line(Machine& m, Usart& usart, Gpio& tx_port, unsigned tx_pin, Gpio& rx_port,
             unsigned rx_pin, unsigned af);
    void set_backend(Com1Backend* backend) { backend_ = backend; }
    Com1Backend* backend() const { return backend_; }

    // SerialWire
    void tx_started() override;
    void tx_finished(uint32_t word, double baud, const std::string& frame) override;
    bool rx_connected() override;

    // Bytes that start arriving at `at_ps`, back to back (scripted input).
    void rx_at(uint64_t at_ps, const std::vector<uint8_t>& bytes);
    // A byte completes in the receiver now.
    void rx_now(uint8_t byte);
    // Live input: queued here (never dropped) and sent one frame after the other, the
    // first as soon as the line is free.
    void send(const uint8_t* bytes, size_t count);
    size_t queued() const { return queue_.size(); }
    // A live backend takes no more from its source while this much is queued (20 ms of line
    // time), so a writer on the far side waits as it would on a real port.
    static constexpr size_t kQueueLimit = size_t(0.020 * kBaud / 10);
    size_t room() const { return queue_.size() < kQueueLimit ? kQueueLimit - queue_.size() : 0; }
    // `fn` runs once, when the queue has fallen to half the limit (empty `fn`: none).
    void when_room(std::function<void()> fn) { on_room_ = std::move(fn); }
    // The backend's user ended the run (escape key).
    void end_run();

    const Com1& record() const { return record_; }
    void reset();

    // Told of every frame that ends on the line: from the chip (tx) or to it.
    using FrameObserver =
        std::function<void(bool tx, uint32_t word, double baud, const std::string& frame)>;
    void on_frame(FrameObserver o) { frame_observer_ = std::move(o); }

  private:
    void receive(uint8_t byte);
    FrameObserver frame_observer_;
    void next_frame();
    Machine& m_;
    Usart& usart_;
    Gpio& tx_port_;
    unsigned tx_pin_;
    Gpio& rx_port_;
    unsigned rx_pin_;
    unsigned af_;
    Com1Backend* backend_ = nullptr;
    Com1 record_;
    bool tx_ok_ = false;
    std::string tx_why_;
    std::deque<uint8_t> queue_;
    std::function<void()> on_room_;
    uint64_t frame_event_ = 0;
    uint64_t line_free_ps_ = 0;
};

} // namespace larkfirm::sim
