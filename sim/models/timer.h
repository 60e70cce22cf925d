// A timer (TIMx): basic, general-purpose or advanced, counting up. Its counter is worked out
// from virtual time, so a running timer costs an event only where something happens: an update
// whose interrupt is enabled, or an edge of a PWM output.
#pragma once

#include "models/model.h"

#include <array>
#include <functional>

namespace larkfirm::sim {

namespace tim_reg {
constexpr uint32_t CR1 = 0x00, CR2 = 0x04, SMCR = 0x08, DIER = 0x0C, SR = 0x10, EGR = 0x14,
                   CCMR1 = 0x18, CCMR2 = 0x1C, CCER = 0x20, CNT = 0x24, PSC = 0x28, ARR = 0x2C,
                   RCR = 0x30, CCR1 = 0x34, BDTR = 0x44;
} // namespace tim_reg

class Timer : public Peripheral {
  public:
    enum class Kind { basic, general, advanced };
    struct Props {
        std::string name; // "TIM3"
        uint32_t base = 0;
        // Basic and general: the one interrupt line. Advanced: update, then capture/compare.
        std::vector<unsigned> irqs;
        RccBit clock{};
        RccBit reset{};
        bool apb2 = false;
        Kind kind = Kind::general;
        unsigned bits = 16;    // 16 or 32
        unsigned channels = 4; // 0 for a basic timer
    };
    Timer(Machine& m, Props props);
    void reset() override;
    uint32_t read(uint32_t offset, bool guest) override;
    void write(uint32_t offset, uint32_t value) override;
    RegisterNames registers() const override;
    bool irq_level(unsigned index) const override;

    // The level of output channel `ch` (1..4) now: low while it is off.
    bool output(unsigned ch) const { return ch >= 1 && ch <= 4 && out_[ch - 1]; }
    // Called when an output's level changes (the board joins it to its pin).
    using OutputListener = std::function<void(unsigned ch, bool level)>;
    void on_output(OutputListener listener) { listener_ = std::move(listener); }

  private:
    uint64_t clock_hz() const;
    uint64_t count_max() const { return props_.bits >= 32 ? 0xFFFFFFFFull : 0xFFFFull; }
    double tick_ps() const;
    uint64_t count_now() const; // after catch_up
    void catch_up();            // updates that virtual time has passed
    void update_event(bool from_ug);
    void settle(); // outputs, interrupt lines, the next event
    bool level_of(unsigned ch, uint64_t cnt) const;
    unsigned mode_of(unsigned ch) const;
    bool needs_events() const;
    void rebase(uint64_t cnt); // counter = cnt now

    Props props_;
    OutputListener listener_;
    uint32_t cr1_ = 0, cr2_ = 0, smcr_ = 0, dier_ = 0, sr_ = 0, ccer_ = 0, rcr_ = 0, bdtr_ = 0;
    std::array<uint32_t, 2> ccmr_{};
    uint32_t psc_ = 0, arr_ = 0; // preload registers
    std::array<uint32_t, 4> ccr_{};
    uint32_t psc_a_ = 0, arr_a_ = 0; // what the counter uses
    std::array<uint32_t, 4> ccr_a_{};
    double base_ps_ = 0; // the counter was base_cnt_ then
    uint64_t base_cnt_ = 0;
    double tick_ = 0; // ps per count while running
    std::array<bool, 4> out_{};
    uint64_t event_ = 0;
};

} // namespace larkfirm::sim
