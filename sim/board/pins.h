// The board's named pins (kBoardPins): each one's level as the GPIO model shows it, its
// change count, the observers (a live status, tests), driving the drivable ones, and the
// pin log. Time here runs on across resets, so a log spans a power cut.
#pragma once

#include "board/discovery.h"
#include "larkfirm_sim.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace larkfirm::sim {

struct Machine;
class Gpio;
class PinLog;

class Pins {
  public:
    // `ports` are GPIOA..GPIOK.
    Pins(Machine& m, Gpio* const* ports, unsigned port_count);
    ~Pins();

    std::vector<PinState> states() const;
    // The row of `name` (upper case, as in kBoardPins); nullptr if there is none.
    static const BoardPin* find(std::string_view name);
    // Drives a drivable pin now (the chip reads it while it is an input).
    void drive(std::string_view name, bool high);
    // Stops driving it: its pull decides again.
    void release(std::string_view name);
    // Puts a voltage on a drivable pin: an analog input converts it, a digital input reads it
    // high from half the supply (1.65 V) up.
    void drive_volts(std::string_view name, double volts);
    // The voltage on port `port` ('A'..) pin `pin`: what was put on it, else its level as 0 or
    // 3.3 V.
    double volts_at(char port, unsigned pin) const;
    // The voltages put on pins, by name, for a status.
    std::vector<std::pair<std::string, double>> voltages() const;
    static constexpr double kVdd = 3.3;

    // Every level change of a GPIO port (0 for A), named pin or not: the chip's EXTI routing.
    using PortListener = std::function<void(unsigned port, uint32_t changed, uint32_t levels)>;
    void on_port_change(PortListener l) { port_listeners_.push_back(std::move(l)); }

    using Observer = std::function<void(const std::string& name, bool level, uint64_t at_ps)>;
    void observe(Observer o) { observers_.push_back(std::move(o)); }

    // "" or why the log cannot be written. `com1`: also COM1's TX and RX lines.
    std::string open_log(const std::string& path, bool com1);
    // Writes what is still held back and closes the log; "" or why it failed.
    std::string close_log();
    // A serial frame on COM1 ended now: TX (from the chip) or RX (to it), at `baud`.
    void com1_frame(bool tx, uint32_t word, double baud, const std::string& frame);

    // Virtual time since the board was made, in ps.
    uint64_t time_ps() const;
    // The machine was reset (after the models and the clock).
    void after_reset();
    // The chip reset itself: its clock runs on.
    void after_system_reset() { reset_at_ = 0; }

  private:
    void port_changed(unsigned port, uint32_t changed, uint32_t levels);
    struct Named {
        const BoardPin* row;
        Gpio* port;
        bool level = false;
        uint64_t changes = 0;
        double volts = -1; // a voltage put on it, -1 none
    };
    std::vector<PortListener> port_listeners_;
    Machine& m_;
    std::vector<Named> named_;
    std::vector<Observer> observers_;
    std::unique_ptr<PinLog> log_;
    std::string log_path_;
    size_t tx_signal_ = 0, rx_signal_ = 0;
    bool log_com1_ = false;
    uint64_t epoch_ps_ = 0; // time of the resets before this one
    uint64_t reset_at_ = 0; // the clock's time when the ports were last reset
};

} // namespace larkfirm::sim
