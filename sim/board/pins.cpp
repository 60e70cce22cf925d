// Named pins over the GPIO models, and what observes them.
#include "board/pins.h"
#include "board/pin_log.h"
#include "core/machine.h"
#include "models/gpio.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace larkfirm::sim {

// Turns level changes of whole GPIO ports into events on named board pins. Each port reports to
// port_changed(), which updates the pin's level and count, then tells the log and the observers,
// stamped with a time that keeps growing across resets. A pin's place in named_ is also its signal
// number in the log, so the list must not change order once built. Serial frames on COM1 reach the
// same log as bit edges worked out backwards from the frame's end.
Pins::Pins(Machine& m, Gpio* const* ports, unsigned port_count) : m_(m) {
    for (const BoardPin& row : kBoardPins) {
        unsigned p = unsigned(row.port - 'A');
        if (p < port_count) named_.push_back({&row, ports[p]});
    }
    for (unsigned p = 0; p < port_count; ++p)
        ports[p]->on_level_change(
            [this, p](uint32_t changed, uint32_t levels) { port_changed(p, changed, levels); });
}

Pins::~Pins() = default;

const BoardPin* Pins::find(std::string_view name) {
    for (const BoardPin& row : kBoardPins)
        if (name == row.name) return &row;
    return nullptr;
}

uint64_t Pins::time_ps() const {
    return epoch_ps_ + m_.now_ps();
}

// Adds the finished run to the epoch: resets after 5 ms and then after another 3 ms leave it at 8
// ms. Clearing reset_at_ keeps a run from being counted twice.
void Pins::after_reset() {
    epoch_ps_ += reset_at_;
    reset_at_ = 0;
}

void Pins::port_changed(unsigned port, uint32_t changed, uint32_t levels) {
    if (!changed) { // a reset: the clock is about to start again from 0
        reset_at_ = m_.now_ps();
        return;
    }
    for (const PortListener& l : port_listeners_)
        l(port, changed, levels);
    const uint64_t at = time_ps();
    for (size_t i = 0; i < named_.size(); ++i) {
        Named& n = named_[i];
        if (unsigned(n.row->port - 'A') != port || !((changed >> n.row->pin) & 1)) continue;
        n.level = (levels >> n.row->pin) & 1;
        ++n.changes;
        if (log_) log_->change(i, at, n.level);
        for (const Observer& o : observers_)
            o(n.row->name, n.level, at);
    }
    if (log_) log_->advance(at);
}

std::vector<PinState> Pins::states() const {
    std::vector<PinState> out;
    for (const Named& n : named_)
        out.push_back({n.row->name, n.level, n.changes});
    return out;
}

void Pins::drive(std::string_view name, bool high) {
    for (Named& n : named_)
        if (name == n.row->name && n.row->drivable) {
            n.volts = -1;
            n.port->drive_input(n.row->pin, high);
            return;
        }
    throw std::out_of_range("no pin '" + std::string(name) + "' to drive");
}

void Pins::drive_volts(std::string_view name, double volts) {
    for (Named& n : named_)
        if (name == n.row->name && n.row->drivable) {
            n.volts = volts;
            n.port->drive_input(n.row->pin, volts >= kVdd / 2);
            return;
        }
    throw std::out_of_range("no pin '" + std::string(name) + "' to drive");
}

double Pins::volts_at(char port, unsigned pin) const {
    for (const Named& n : named_)
        if (n.row->port == port && n.row->pin == pin) {
            if (n.volts >= 0) return n.volts;
            const std::optional<bool> outside = n.port->driven(pin);
            const bool high = outside ? *outside : ((n.port->levels() >> pin) & 1) != 0;
            return high ? kVdd : 0.0;
        }
    return 0.0;
}

std::vector<std::pair<std::string, double>> Pins::voltages() const {
    std::vector<std::pair<std::string, double>> out;
    for (const Named& n : named_)
        if (n.volts >= 0) out.emplace_back(n.row->name, n.volts);
    return out;
}

void Pins::release(std::string_view name) {
    for (Named& n : named_)
        if (name == n.row->name && n.row->drivable) {
            n.volts = -1;
            n.port->release_input(n.row->pin);
            return;
        }
    throw std::out_of_range("no pin '" + std::string(name) + "' to release");
}

std::string Pins::open_log(const std::string& path, bool com1) {
    std::vector<std::string> names;
    std::vector<bool> levels;
    for (const Named& n : named_) {
        names.push_back(n.row->name);
        levels.push_back(n.level);
    }
    log_com1_ = com1;
    if (com1) {
        // The COM1 signals follow the named pins: with the board's 24 pins, TX is signal 24 and RX
        // 25. Names and levels must be added in the same order.
        tx_signal_ = names.size();
        names.push_back("COM1_TX");
        rx_signal_ = names.size();
        names.push_back("COM1_RX");
        levels.push_back(true); // an idle line is high
        levels.push_back(true);
    }
    std::string why;
    // If the file cannot be opened, log_ stays null and later changes are simply not logged.
    log_ = PinLog::open(path, names, levels, time_ps(), why);
    log_path_ = path;
    return why;
}

std::string Pins::close_log() {
    if (!log_) return "";
    log_->finish();
    // Read after finish(), whose last write or close may be what fails, and before the log is
    // destroyed.
    int err = log_->error();
    log_.reset();
    return err ? "cannot write the pin log " + log_path_ + ": " + std::strerror(err) : "";
}

void Pins::com1_frame(bool tx, uint32_t word, double baud, const std::string& frame) {
    if (!log_ || !log_com1_ || !(baud > 0) || frame.size() < 3) return;
    // "8N1", "7E2", "8O1.5": data bits, parity, stop bits; the word goes LSB first.
    const unsigned data = unsigned(frame[0] - '0');
    const char parity = frame[1];
    const double stop = std::atof(frame.c_str() + 2);
    const double bit_ps = 1e12 / baud;
    // Counts the start, data and parity bits, so it is also the index of the stop bit: 9 for 8N1,
    // which starts 10 bit times before the end, about 86.8 us at 115200 baud.
    const unsigned bits = 1 + data + (parity == 'N' ? 0 : 1);
    const uint64_t end = time_ps();
    const double start = double(end) - (bits + stop) * bit_ps;
    const size_t signal = tx ? tx_signal_ : rx_signal_;
    // Every edge is rounded from the frame's start, so rounding errors do not add up from bit to
    // bit.
    auto at = [&](unsigned bit) { return uint64_t(std::llround(start + bit * bit_ps)); };
    log_->change(signal, at(0), false); // start bit
    unsigned ones = 0;
    for (unsigned b = 0; b < data; ++b) {
        const bool level = (word >> b) & 1;
        ones += level;
        log_->change(signal, at(1 + b), level);
    }
    // Even parity makes the number of ones even: data 0x07 has three, so the bit is 1 for E and 0
    // for O.
    if (parity != 'N') log_->change(signal, at(1 + data), parity == 'E' ? ones & 1 : !(ones & 1));
    log_->change(signal, at(bits), true); // stop bit, then idle
    log_->advance(end);
}

} // namespace larkfirm::sim
