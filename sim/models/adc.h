// An ADC in single-conversion use (ADC3 with the common registers): a software start converts
// the first channel of the regular sequence, taking the channel's sampling time plus 12 ADC
// clocks; the voltage comes from whatever the board joined to the channel.
#pragma once

#include "models/model.h"

#include <array>
#include <functional>

namespace larkfirm::sim {

namespace adc_reg {
// Offsets in the model's window, which starts at ADC1's base: this ADC's block at `unit`
// (0x200 for ADC3), the common registers at 0x300.
constexpr uint32_t SR = 0x00, CR1 = 0x04, CR2 = 0x08, SMPR1 = 0x0C, SMPR2 = 0x10, SQR1 = 0x2C,
                   SQR2 = 0x30, SQR3 = 0x34, DR = 0x4C, COMMON = 0x300, CCR = 0x04;
} // namespace adc_reg

class Adc : public Peripheral {
  public:
    struct Props {
        std::string name = "ADC3";
        uint32_t window = 0x40012000; // ADC1's base: the window holds all three and the common
        uint32_t unit = 0x200;        // this ADC's block in the window
        unsigned irq = 18;
        RccBit clock{};
        RccBit reset{};
        double vref = 3.3;
    };
    Adc(Machine& m, Props props);
    void reset() override;
    uint32_t read(uint32_t offset, bool guest) override;
    void write(uint32_t offset, uint32_t value) override;
    RegisterNames registers() const override;
    bool irq_level(unsigned index) const override;
    bool busy() const override { return event_ != 0; }

    // The voltage on input channel `ch` now (the board's wiring).
    using Input = std::function<double(unsigned ch)>;
    void set_input(Input input) { input_ = std::move(input); }
    // ADC clock cycles a conversion of `ch` takes: its sampling time and 12.
    unsigned conversion_cycles(unsigned ch) const;
    uint64_t conversions() const { return conversions_; }

  private:
    void start();
    Props props_;
    Input input_;
    uint32_t sr_ = 0, cr1_ = 0, cr2_ = 0, smpr1_ = 0, smpr2_ = 0, sqr1_ = 0, sqr2_ = 0, sqr3_ = 0,
             dr_ = 0, ccr_ = 0;
    uint64_t event_ = 0;
    uint64_t conversions_ = 0;
};

} // namespace larkfirm::sim
