// Register models of the chip and core blocks. Each file sim/<block>.cpp implements one.
#pragma once

#include "machine.h"

namespace larkfirm::sim {

// Declares the register models of the chip in two groups. Rcc, Pwr, FlashIf, Gpio and Usart derive
// from Peripheral and take offsets from their own base address. SysTick, Nvic, Scb and Mpu are
// plain classes tied to a Machine, and the scs_ functions at the end give access to their shared
// address window. Small inline getters decode register bits, so other models can ask for a state
// such as a ready PLL or a pin mode without knowing the layout. The Machine passed to a
// constructor must outlive the model.
class Rcc : public Peripheral {
  public:
    explicit Rcc(Machine& m) : Peripheral(m, "RCC", 0x40023800, 0x400) {}
    void reset() override;
    uint32_t read(uint32_t offset, bool guest) override;
    void write(uint32_t offset, uint32_t value) override;
    std::vector<std::pair<std::string, uint32_t>> registers() const override;

    Clocks clocks() const;
    uint32_t pll_hz() const;
    // Bit 17 is HSERDY, the ready flag, not the request bit HSEON.
    bool hse_ready() const { return (cr_ & (1u << 17)) != 0; }
    bool pll_ready() const { return (cr_ & (1u << 25)) != 0; }
    bool enabled(uint32_t reg_offset, unsigned bit) const;
    uint32_t usart_kernel_hz(unsigned sel_shift, bool apb2) const;
    void check_clocks(); // limits and flash latency

  private:
    void start_hse();
    void start_pll();
    void switch_clock();
    uint32_t cr_ = 0, pllcfgr_ = 0, cfgr_ = 0, cir_ = 0;
    // 0x100 words span the 0x400-byte window, so the register at offset 0x40 is index 0x10.
    std::array<uint32_t, 0x100> other_{}; // other registers by word index
    uint64_t hse_event_ = 0, pll_event_ = 0;
};

class Pwr : public Peripheral {
  public:
    explicit Pwr(Machine& m) : Peripheral(m, "PWR", 0x40007000, 0x400) {}
    void reset() override;
    uint32_t read(uint32_t offset, bool guest) override;
    void write(uint32_t offset, uint32_t value) override;
    std::vector<std::pair<std::string, uint32_t>> registers() const override;
    bool clocked() const override;
    // Needs both bits 16 and 17, ODRDY and ODSWRDY; with one of them still 0 the result is false.
    bool overdrive() const { return (csr1_ & (3u << 16)) == (3u << 16); }
    // Bits 14 and 15: a CR1 value of 0xC000 gives 3.
    unsigned vos() const { return (cr1_ >> 14) & 3; }

  private:
    uint32_t cr1_ = 0, csr1_ = 0, cr2_ = 0, csr2_ = 0;
    uint64_t od_event_ = 0, odsw_event_ = 0;
};

class FlashIf : public Peripheral {
  public:
    explicit FlashIf(Machine& m) : Peripheral(m, "FLASH", 0x40023C00, 0x400) {}
    void reset() override;
    uint32_t read(uint32_t offset, bool guest) override;
    void write(uint32_t offset, uint32_t value) override;
    std::vector<std::pair<std::string, uint32_t>> registers() const override;
    // Wait states from the low four bits of ACR: 0x107 gives 7.
    unsigned latency() const { return acr_ & 0xF; }

  private:
    uint32_t acr_ = 0, sr_ = 0, cr_ = 0, optcr_ = 0, optcr1_ = 0;
};

class Gpio : public Peripheral {
  public:
    Gpio(Machine& m, unsigned port);
    void reset() override;
    uint32_t read(uint32_t offset, bool guest) override;
    void write(uint32_t offset, uint32_t value) override;
    std::vector<std::pair<std::string, uint32_t>> registers() const override;
    bool clocked() const override;
    // Two bits per pin, so pin must be below 16. For pin 5 the field starts at bit 10, and a
    // register value of 0x400 gives 1.
    unsigned mode(unsigned pin) const { return (regs_[0] >> (2 * pin)) & 3; }
    // Four bits per pin, with pins 0 to 7 in word 8 and pins 8 to 15 in word 9. Pin 9 uses bits 4
    // to 7 of word 9.
    unsigned af(unsigned pin) const { return (regs_[pin < 8 ? 8 : 9] >> (4 * (pin & 7))) & 0xF; }

  private:
    unsigned port_;
    // Ten words cover offsets 0x00 to 0x24.
    std::array<uint32_t, 10> regs_{}; // MODER..AFRH by word index
};

class Usart : public Peripheral {
  public:
    Usart(Machine& m, std::string name, uint32_t base, unsigned irq, bool apb2, unsigned enable_bit,
          unsigned sel_shift, bool com1);
    void reset() override;
    uint32_t read(uint32_t offset, bool guest) override;
    void write(uint32_t offset, uint32_t value) override;
    std::vector<std::pair<std::string, uint32_t>> registers() const override;
    bool clocked() const override;

    bool irq_line() const;
    unsigned irq() const { return irq_; }
    void receive(uint8_t byte); // a word completes in the receiver now
    // Line-rate arrival of bytes starting at `at_ps` (the sender runs 115200 8N1).
    void queue_rx(uint64_t at_ps, const std::vector<uint8_t>& bytes);
    double baud() const;
    std::string frame() const;
    // A word that merely waits in TDR does not count as busy; the test looks at the shifter and
    // the preamble.
    bool tx_busy() const { return shifting_ || preamble_; }

  private:
    uint64_t frame_ps() const; // 0: the transmitter does not run
    double frame_bits() const;
    void start_tx(uint32_t byte);
    void tx_done();
    void start_preamble();
    bool routed(std::string* why) const;
    void update_teack();
    unsigned irq_;
    bool apb2_;
    unsigned enable_bit_, sel_shift_;
    bool com1_;
    uint32_t cr1_ = 0, cr2_ = 0, cr3_ = 0, brr_ = 0, gtpr_ = 0, rtor_ = 0;
    uint32_t isr_ = 0, rdr_ = 0, tdr_ = 0;
    bool shifting_ = false, preamble_ = false, tdr_full_ = false;
    uint32_t shift_byte_ = 0;
    uint64_t tx_event_ = 0;
    bool stuck_ = false;
    std::vector<uint64_t> rx_events_;
};

// SysTick counts core cycles (CLKSOURCE 1) or HCLK/8 (CLKSOURCE 0).
class SysTick {
  public:
    explicit SysTick(Machine& m) : m_(m) {}
    void reset();
    uint32_t read(uint32_t offset, bool guest);
    void write(uint32_t offset, uint32_t value);
    // Pends SysTick for wraps up to now; returns the instruction count of the next wrap.
    std::optional<uint64_t> update();

  private:
    uint64_t ticks_since_base() const;
    // Counts from the last base, not from reset. With a reload value of 9 and a base value of 3,
    // wraps fall on ticks 3 and 13, so 13 ticks give 2.
    uint64_t wraps_until(uint64_t ticks) const;
    uint32_t value() const;
    // Has to run before CTRL or the reload value changes: it settles the wraps so far and stores
    // the present count, because the elapsed time would otherwise be converted with the new
    // settings.
    void rebase();
    Machine& m_;
    uint32_t csr_ = 0, rvr_ = 0;
    bool countflag_ = false;
    // base_n_ and base_val_ belong together: the counter stood at base_val_ when the cycle count
    // was base_n_. From a base of 100 on the core clock, the value 30 cycles later is 70.
    uint64_t base_n_ = 0;
    uint32_t base_val_ = 0;
    // Wraps since the base that update() has already handled. A repeated call finds no higher
    // number and does not pend the exception again.
    uint64_t wraps_seen_ = 0;
};

// Has no state besides the reference, so the interrupt state it shows and changes is kept in the
// machine.
class Nvic {
  public:
    explicit Nvic(Machine& m) : m_(m) {}
    uint32_t read(uint32_t offset, unsigned size);
    void write(uint32_t offset, unsigned size, uint32_t value);

  private:
    Machine& m_;
};

class Scb {
  public:
    explicit Scb(Machine& m) : m_(m) {}
    void reset();
    // The size matters for the priority registers, which can be read and written by byte.
    uint32_t read(uint32_t offset, unsigned size, bool guest);
    void write(uint32_t offset, unsigned size, uint32_t value);
    uint32_t ccr() const { return ccr_; }
    uint32_t cpacr() const { return cpacr_; }

  private:
    Machine& m_;
    uint32_t ccr_ = 0, cpacr_ = 0, scr_ = 0, csselr_ = 0, fpccr_ = 0, fpcar_ = 0, fpdscr_ = 0;
    uint32_t actlr_ = 0, itcmcr_ = 0, dtcmcr_ = 0, ahbpcr_ = 0, cacr_ = 0, ahbscr_ = 0;
};

class Mpu {
  public:
    explicit Mpu(Machine& m) : m_(m) {}
    void reset();
    uint32_t read(uint32_t offset);
    void write(uint32_t offset, uint32_t value);

  private:
    Machine& m_;
    uint32_t ctrl_ = 0, rnr_ = 0;
    // One pair of words for each of eight regions.
    std::array<uint32_t, 8> rbar_{}, rasr_{};
};

// The System Control Space window (0xE000E000): SysTick, NVIC, SCB, MPU.
uint32_t scs_read(Machine& m, uint32_t offset, unsigned size, bool guest);
void scs_write(Machine& m, uint32_t offset, unsigned size, uint32_t value);
// Empty for a name that is not known, so callers must check before using the offset.
std::optional<uint32_t> scs_register_offset(std::string_view name);
// The reference stays valid, as the table is a static object filled on the first call.
const std::vector<std::pair<std::string, uint32_t>>& scs_registers();

} // namespace larkfirm::sim
