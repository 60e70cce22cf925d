// USART1 / USART6 / UART7 with the F7 register layout (ISR/ICR/RDR/TDR). Bytes shift out at
// the baud BRR and the kernel clock give; only USART1 on PA9 (AF7) reaches COM1.
#include "peripherals.h"

#include <cmath>
#include <cstdio>

namespace larkfirm::sim {
namespace {

constexpr uint32_t UE = 1u << 0, RE = 1u << 2, TE = 1u << 3, IDLEIE = 1u << 4, RXNEIE = 1u << 5,
                   TCIE = 1u << 6, TXEIE = 1u << 7, PEIE = 1u << 8, PS = 1u << 9, PCE = 1u << 10,
                   M0 = 1u << 12, OVER8 = 1u << 15, M1 = 1u << 28;
constexpr uint32_t PE = 1u << 0, FE = 1u << 1, NF = 1u << 2, ORE = 1u << 3, IDLE = 1u << 4,
                   RXNE = 1u << 5, TC = 1u << 6, TXE = 1u << 7, TEACK = 1u << 21;
constexpr uint32_t EIE = 1u << 0, OVRDIS = 1u << 12;
constexpr uint32_t kIcrMask = 0x21B5F;
constexpr uint32_t kCr1Mask = 0x1FFFFFFDu; // bit 1 is reserved on this chip
constexpr double kComBaud = 115200;
// Ten bits at 115200 baud, rounded to the nearest picosecond: 86805556.
constexpr uint64_t kSenderFramePs = uint64_t(10 * 1e12 / kComBaud + 0.5); // the PC sends 8N1

} // namespace

// apb2 and enable_bit locate the clock gate, and sel_shift the kernel clock selection. com1 marks
// the instance whose pins are checked and whose bytes are recorded.
Usart::Usart(Machine& m, std::string name, uint32_t base, unsigned irq, bool apb2,
             unsigned enable_bit, unsigned sel_shift, bool com1)
    : Peripheral(m, std::move(name), base, 0x400), irq_(irq), apb2_(apb2), enable_bit_(enable_bit),
      sel_shift_(sel_shift), com1_(com1) {}

void Usart::reset() {
    // The pending event holds a pointer to this object and would change the fresh state later, so
    // it is cancelled before its id is cleared.
    if (tx_event_) m_.cancel(tx_event_);
    cr1_ = cr2_ = cr3_ = brr_ = gtpr_ = rtor_ = rdr_ = tdr_ = 0;
    // An idle transmitter: TDR is empty and nothing is being shifted.
    isr_ = TXE | TC;
    shifting_ = preamble_ = tdr_full_ = stuck_ = false;
    tx_event_ = 0;
}

bool Usart::clocked() const {
    return m_.rcc->enabled(apb2_ ? 0x44 : 0x40, enable_bit_);
}

std::vector<std::pair<std::string, uint32_t>> Usart::registers() const {
    // The registers at 0x18 and 0x20 are left out because they only take writes and read as 0.
    return {{"CR1", 0x00},  {"CR2", 0x04}, {"CR3", 0x08}, {"BRR", 0x0C}, {"GTPR", 0x10},
            {"RTOR", 0x14}, {"ISR", 0x1C}, {"RDR", 0x24}, {"TDR", 0x28}};
}

// With OVER8 the low three bits of BRR are shifted up by one to rebuild the divider. At 100 MHz,
// BRR 0x6C4 gives 0x6C8 = 1736, and 200000000 / 1736 is about 115207 baud. The result 0 means no
// usable rate, and callers test for it.
double Usart::baud() const {
    uint32_t fck = m_.rcc->usart_kernel_hz(sel_shift_, apb2_);
    uint32_t div = (cr1_ & OVER8) ? ((brr_ & 0xFFF0) | ((brr_ & 7) << 1)) : (brr_ & 0xFFFF);
    if (div < 16 || fck == 0) return 0;
    return (cr1_ & OVER8) ? 2.0 * fck / div : double(fck) / div;
}

// The start bit, the word and the stop bits; a parity bit is already part of the word. 8N1 gives
// 10.
double Usart::frame_bits() const {
    unsigned word = (cr1_ & M1) ? 7 : (cr1_ & M0) ? 9 : 8;
    static constexpr double kStop[4] = {1, 0.5, 2, 1.5};
    return 1 + word + kStop[(cr2_ >> 12) & 3];
}

std::string Usart::frame() const {
    unsigned word = (cr1_ & M1) ? 7 : (cr1_ & M0) ? 9 : 8;
    bool parity = cr1_ & PCE;
    static const char* kStop[4] = {"1", "0.5", "2", "1.5"};
    // Parity takes one bit of the word, so a 9-bit word with even parity is reported as 8E1.
    return std::to_string(word - (parity ? 1 : 0)) + (parity ? ((cr1_ & PS) ? "O" : "E") : "N") +
           kStop[(cr2_ >> 12) & 3];
}

// Returns 0 when there is no baud rate, which start_preamble() and start_tx() take as a
// transmitter that cannot run.
uint64_t Usart::frame_ps() const {
    double b = baud();
    return b > 0 ? uint64_t(frame_bits() * 1e12 / b + 0.5) : 0;
}

// Fills *why only when it returns false. The port clock is tested before the pin settings, so the
// message names the first obstacle.
bool Usart::routed(std::string* why) const {
    Gpio& pa = *m_.gpio[0];
    char buf[96];
    if (!pa.clocked()) {
        *why = "GPIOA clock is off";
        return false;
    }
    if (pa.mode(9) != 2) {
        std::snprintf(buf, sizeof buf, "PA9 is in mode %u, not alternate function", pa.mode(9));
        *why = buf;
        return false;
    }
    if (pa.af(9) != 7) {
        std::snprintf(buf, sizeof buf, "PA9 selects AF%u, not AF7 (USART1_TX)", pa.af(9));
        *why = buf;
        return false;
    }
    return true;
}

bool Usart::irq_line() const {
    if (!clocked()) return false;
    // The line is a level worked out from flags and enables, so refresh_lines() has to follow a
    // flag change. RXNEIE also covers ORE: a handler that only reads RDR leaves the line up after
    // an overrun, until ORE is cleared through ICR.
    return ((isr_ & TXE) && (cr1_ & TXEIE)) || ((isr_ & TC) && (cr1_ & TCIE)) ||
           ((isr_ & (RXNE | ORE)) && (cr1_ & RXNEIE)) || ((isr_ & IDLE) && (cr1_ & IDLEIE)) ||
           ((isr_ & PE) && (cr1_ & PEIE)) || ((isr_ & (FE | NF | ORE)) && (cr3_ & EIE));
}

// Holds back the first byte for one frame time after the transmitter is enabled. A byte written
// meanwhile waits in tdr_ and is started by the event. Without a usable baud no preamble runs, and
// the next TDR write meets the stall in start_tx().
void Usart::start_preamble() {
    uint64_t fps = frame_ps();
    if (!fps) return;
    preamble_ = true;
    tx_event_ = m_.schedule(m_.now_ps() + uint64_t(fps), [this] {
        // Cleared first because start_tx() below may store the id of a new event here.
        tx_event_ = 0;
        preamble_ = false;
        if (tdr_full_) {
            tdr_full_ = false;
            start_tx(tdr_);
        }
    });
}

void Usart::start_tx(uint32_t byte) {
    if (stuck_) return; // --tx-stuck: nothing ever leaves TDR
    uint64_t fps = frame_ps();
    if (!fps) {
        m_.warn_once(name() + " BRR " + hex(brr_) +
                     " gives no usable baud (USARTDIV below 16 or no kernel clock): "
                     "the transmitter stalls");
        // The byte stays in TDR and no event is scheduled, so correcting BRR alone does not
        // release it.
        tdr_ = byte;
        tdr_full_ = true;
        isr_ &= ~TXE;
        return;
    }
    shifting_ = true;
    shift_byte_ = byte;
    // The byte has left TDR for the shift register, so the guest may write the next one at once.
    // TC stays clear until the last frame has ended.
    isr_ |= TXE;
    isr_ &= ~TC;
    // Pin routing, baud and frame format are taken at the start of the frame and captured by
    // value. Changing them in mid-frame affects the next byte only.
    std::string why;
    bool ok = !com1_ || routed(&why);
    double b = baud();
    std::string fr = frame();
    tx_event_ = m_.schedule(m_.now_ps() + fps, [this, ok, why, b, fr] {
        tx_event_ = 0;
        shifting_ = false;
        if (com1_) {
            if (ok) {
                Com1& c = m_.com1;
                c.bytes.push_back(uint8_t(shift_byte_));
                // A time of 0 stands for no byte yet.
                if (!c.first_byte_us) c.first_byte_us = m_.now_us();
                c.last_byte_us = m_.now_us();
                c.baud = b;
                c.frame = fr;
                double err = (b - kComBaud) / kComBaud * 100;
                // The byte is recorded even when the rate is off; only a warning is added. 112500
                // baud is off by -2.34 % and warns.
                if (std::fabs(err) > 2) {
                    char buf[128];
                    std::snprintf(buf, sizeof buf,
                                  "COM1 baud %.0f is off 115200 by %+.2f %% (more than 2 %%)", b,
                                  err);
                    m_.warn_once(buf);
                }
                if (fr != "8N1") m_.warn_once("COM1 frame is " + fr + ", not 8N1");
            } else {
                m_.warn_once("USART1 bytes do not reach COM1: " + why);
            }
        }
        // A waiting byte follows without a gap and TC is set only when there is none. tdr_full_ is
        // cleared before the call because start_tx() sets it again if the transmitter stalls.
        if (tdr_full_) {
            tdr_full_ = false;
            start_tx(tdr_);
        } else {
            isr_ |= TC;
        }
        m_.refresh_lines();
    });
}

void Usart::update_teack() {
    if ((cr1_ & UE) && (cr1_ & TE))
        isr_ |= TEACK;
    else
        isr_ &= ~TEACK;
}

uint32_t Usart::read(uint32_t offset, bool guest) {
    switch (offset) {
    case 0x00:
        return cr1_;
    case 0x04:
        return cr2_;
    case 0x08:
        return cr3_;
    case 0x0C:
        return brr_;
    case 0x10:
        return gtpr_;
    case 0x14:
        return rtor_;
    case 0x1C:
        return isr_;
    case 0x24: {
        uint32_t v = rdr_;
        // Only a guest read consumes the byte; other readers see RDR without disturbing RXNE.
        if (guest) {
            isr_ &= ~RXNE;
            m_.refresh_lines();
        }
        return v;
    }
    case 0x28:
        return tdr_;
    default:
        return 0;
    }
}

void Usart::write(uint32_t offset, uint32_t value) {
    switch (offset) {
    case 0x00: {
        uint32_t old = cr1_;
        cr1_ = value & kCr1Mask;
        if ((old & UE) && !(cr1_ & UE)) {
            // Disabling the USART stops the transfer in progress.
            if (tx_event_) m_.cancel(tx_event_);
            tx_event_ = 0;
            shifting_ = preamble_ = tdr_full_ = false;
            // Received data and error flags go too, not just the transmit state. TEACK is dropped
            // here as well, and update_teack() below runs on the new value.
            isr_ = TXE | TC;
        }
        bool was_on = (old & UE) && (old & TE);
        bool is_on = (cr1_ & UE) && (cr1_ & TE);
        update_teack();
        // Only the change from off to on starts a preamble, so rewriting CR1 with UE and TE still
        // set does not delay output. A frame still being shifted is left to finish.
        if (is_on && !was_on && !shifting_) start_preamble();
        break;
    }
    case 0x04:
        cr2_ = value;
        break;
    case 0x08:
        cr3_ = value;
        break;
    case 0x0C:
        brr_ = value & 0xFFFF;
        break;
    case 0x10:
        gtpr_ = value & 0xFFFF;
        break;
    case 0x14:
        rtor_ = value;
        break;
    case 0x18:
        if (value & (1u << 3)) isr_ &= ~RXNE;
        if (value & (1u << 4)) isr_ |= TXE;
        break;
    case 0x20:
        // Writing 1 clears the flag at the same position. The mask leaves out RXNE and TXE, which
        // cannot be cleared this way.
        isr_ &= ~(value & kIcrMask);
        break;
    case 0x28: {
        // Nine bits are kept for the 9-bit word length.
        uint32_t byte = value & 0x1FF;
        if (com1_ && m_.opt.tx_stuck) {
            // The transmitter never empties: the first byte stays in TDR for good.
            stuck_ = true;
            tdr_ = byte;
            tdr_full_ = true;
            isr_ &= ~(TXE | TC);
            break;
        }
        if (!(cr1_ & UE) || !(cr1_ & TE)) {
            m_.warn_once(name() + " TDR written while UE or TE is off (byte dropped)");
            break;
        }
        isr_ &= ~TC;
        // An idle transmitter takes the byte directly and TXE stays set. During a frame or the
        // preamble it waits in tdr_, which holds one byte: a second write replaces the waiting
        // one.
        if (!shifting_ && !preamble_ && !tdr_full_) {
            start_tx(byte);
        } else {
            if (tdr_full_) m_.warn_once(name() + " TDR written while TXE = 0 (byte lost)");
            tdr_ = byte;
            tdr_full_ = true;
            isr_ &= ~TXE;
        }
        break;
    }
    default:
        break;
    }
}

void Usart::receive(uint8_t byte) {
    if (!clocked() || !(cr1_ & UE) || !(cr1_ & RE)) {
        m_.warn_once(name() + " receiver is off: received bytes are lost");
        return;
    }
    if (com1_) {
        // Checked when each byte arrives, so pins set up after queue_rx() but before arrival still
        // count.
        Gpio& pb = *m_.gpio[1];
        if (!pb.clocked() || pb.mode(7) != 2 || pb.af(7) != 7) {
            m_.warn_once("COM1 RX is not routed (PB7 needs AF7 with GPIOB's clock on): "
                         "received bytes are lost");
            return;
        }
    }
    bool overrun_enabled = !(cr3_ & OVRDIS);
    // ORE alone also blocks reception: after an overrun, reading RDR is not enough and bytes go on
    // being lost until ORE is cleared. With OVRDIS set, the new byte replaces the unread one and
    // ORE is not raised.
    if (overrun_enabled && (isr_ & (RXNE | ORE))) {
        isr_ |= ORE; // the new byte is lost, RDR keeps the older one
    } else {
        rdr_ = byte;
        isr_ |= RXNE;
        double b = baud();
        // The byte is still delivered unchanged, with FE beside it. A baud of 0 counts as 100 %
        // off and ends up here too.
        if (std::fabs(b - kComBaud) / kComBaud > 0.02 || frame() != "8N1") {
            isr_ |= FE;
            char buf[96];
            std::snprintf(buf, sizeof buf, "%.0f baud %s: framing error", b, frame().c_str());
            m_.warn_once(name() + " receives 115200 8N1 at " + buf);
        }
    }
    m_.refresh_lines();
    m_.request_stop();
}

// Each byte is delivered at the end of its frame, so the first arrives one frame time after at_ps
// and the third after 260416668 ps. The lambda copies the byte, since the caller's vector may be
// gone by then.
void Usart::queue_rx(uint64_t at_ps, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        uint8_t b = bytes[i];
        m_.stimulus_ids.push_back(
            m_.schedule(at_ps + (i + 1) * kSenderFramePs, [this, b] { receive(b); }));
    }
}

} // namespace larkfirm::sim
