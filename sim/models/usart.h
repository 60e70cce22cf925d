// USART with the F7 register layout (ISR/ICR/RDR/TDR). The model knows registers and
// timing only; what its TX and RX pins are joined to is the board's wiring (SerialWire).
#pragma once

#include "models/model.h"

#include <string>

namespace larkfirm::sim {

namespace usart_reg {
constexpr uint32_t CR1 = 0x00, CR2 = 0x04, CR3 = 0x08, BRR = 0x0C, GTPR = 0x10, RTOR = 0x14,
                   RQR = 0x18, ISR = 0x1C, ICR = 0x20, RDR = 0x24, TDR = 0x28;
} // namespace usart_reg

// How the far end of a line sends: its baud rate and frame ("8N1").
struct LineSettings {
    double baud;
    const char* frame;
};

// The far side of a USART's pins, provided by the board.
class SerialWire {
  public:
    virtual ~SerialWire() = default;
    // A frame starts leaving TX (the pin routing as it is now decides where it goes).
    virtual void tx_started() = 0;
    // The frame's stop bit ended.
    virtual void tx_finished(uint32_t word, double baud, const std::string& frame) = 0;
    // A frame arriving now reaches the receiver (false: the RX pin is not routed).
    virtual bool rx_connected() = 0;
};

class Usart : public Peripheral {
  public:
    enum class Apb { apb1, apb2 };
    struct Props {
        std::string name;
        uint32_t base = 0;
        unsigned irq = 0;
        Apb bus = Apb::apb2;         // PCLK1 or PCLK2 as the default kernel clock
        RccBit clock{};              // enable bit
        RccBit reset{};              // reset bit
        unsigned kernel_sel_shift{}; // USARTxSEL field in RCC_DCKCFGR2
    };
    Usart(Machine& m, Props props);
    void reset() override;
    uint32_t read(uint32_t offset, bool guest) override;
    void write(uint32_t offset, uint32_t value) override;
    RegisterNames registers() const override;
    bool irq_level(unsigned index) const override;
    bool busy() const override { return shifting_ || preamble_; }

    // Board wiring: where the pins go (none: frames go nowhere, RX is open).
    void connect(SerialWire* wire) { wire_ = wire; }
    // Fault injection: after the first write to TDR the transmitter never empties.
    void inject_tx_stuck(bool on) { inject_stuck_ = on; }

    // A word the far end sent with `sent` completes in the receiver now: RDR/RXNE, or ORE
    // while RXNE is still set; FE when the receiver is set up for other line settings.
    void receive(uint8_t byte, const LineSettings& sent);
    double baud() const;
    std::string frame() const;

  private:
    uint64_t frame_ps() const; // 0: the transmitter does not run
    double frame_bits() const;
    void start_tx(uint32_t byte);
    void start_preamble();
    void update_teack();
    Props props_;
    SerialWire* wire_ = nullptr;
    bool inject_stuck_ = false;
    uint32_t cr1_ = 0, cr2_ = 0, cr3_ = 0, brr_ = 0, gtpr_ = 0, rtor_ = 0;
    uint32_t isr_ = 0, rdr_ = 0, tdr_ = 0;
    bool shifting_ = false, preamble_ = false, tdr_full_ = false;
    uint32_t shift_byte_ = 0;
    uint64_t tx_event_ = 0;
    bool stuck_ = false;
};

} // namespace larkfirm::sim
