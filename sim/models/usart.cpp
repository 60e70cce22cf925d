// A USART with the F7 register layout (ISR/ICR/RDR/TDR). Frames shift out at the baud BRR
// and the kernel clock give, to whatever the board joined the pins to.
#include "models/usart.h"
#include "core/machine.h"
#include "models/rcc.h"

#include <cmath>
#include <cstdio>

namespace larkfirm::sim {
namespace {

// Turns register accesses into timed serial frames. A TDR write starts a frame or waits in tdr_;
// start_tx schedules an event one frame time ahead, and that event hands the word to wire_ and
// then starts the waiting word or sets TC. shifting_, preamble_ and tdr_full_ say where the
// transmitter stands, isr_ shows the guest the matching flags, and tx_event_ holds the scheduled
// event so that it can be cancelled. Reception is pushed in through receive(). Timing depends on
// CR1, CR2, BRR and the RCC kernel clock as they are when a frame starts.
constexpr uint32_t UE = 1u << 0, RE = 1u << 2, TE = 1u << 3, IDLEIE = 1u << 4, RXNEIE = 1u << 5,
                   TCIE = 1u << 6, TXEIE = 1u << 7, PEIE = 1u << 8, PS = 1u << 9, PCE = 1u << 10,
                   M0 = 1u << 12, OVER8 = 1u << 15, M1 = 1u << 28;
constexpr uint32_t PE = 1u << 0, FE = 1u << 1, NF = 1u << 2, ORE = 1u << 3, IDLE = 1u << 4,
                   RXNE = 1u << 5, TC = 1u << 6, TXE = 1u << 7, TEACK = 1u << 21;
constexpr uint32_t EIE = 1u << 0, OVRDIS = 1u << 12;
// Flags that ICR can clear. RXNE (bit 5) and TXE (bit 7) are not among them, as they follow the
// data registers.
constexpr uint32_t kIcrMask = 0x21B5F;
constexpr uint32_t kCr1Mask = 0x1FFFFFFDu; // bit 1 is reserved on this chip

} // namespace

// The base class reads props before props_ takes it over by move; bases are initialized before
// members, so the values are still there.
Usart::Usart(Machine& m, Props props)
    : Peripheral(m, ModelInfo{.name = props.name,
                              .base = props.base,
                              .size = 0x400,
                              .clock = props.clock,
                              .reset = props.reset,
                              .irqs = {props.irq}}),
      props_(std::move(props)) {}

void Usart::reset() {
    // The scheduled callback would otherwise complete a frame after the reset. The wiring and the
    // injected fault setting survive a reset.
    if (tx_event_) m_.cancel(tx_event_);
    cr1_ = cr2_ = cr3_ = brr_ = gtpr_ = rtor_ = rdr_ = tdr_ = 0;
    isr_ = TXE | TC;
    shifting_ = preamble_ = tdr_full_ = stuck_ = false;
    tx_event_ = 0;
}

RegisterNames Usart::registers() const {
    using namespace usart_reg;
    return {{"CR1", CR1},   {"CR2", CR2}, {"CR3", CR3}, {"BRR", BRR}, {"GTPR", GTPR},
            {"RTOR", RTOR}, {"ISR", ISR}, {"RDR", RDR}, {"TDR", TDR}};
}

double Usart::baud() const {
    uint32_t fck = m_.rcc->usart_kernel_hz(props_.kernel_sel_shift, props_.bus == Apb::apb2);
    // With OVER8 the low three bits of BRR hold the fraction shifted right by one and are moved
    // back. At 16 MHz, BRR 0x8B gives 16000000 / 139, about 115108 baud; with OVER8, BRR 0x113
    // becomes 0x116 = 278 and 32000000 / 278 gives the same rate.
    uint32_t div = (cr1_ & OVER8) ? ((brr_ & 0xFFF0) | ((brr_ & 7) << 1)) : (brr_ & 0xFFFF);
    // 0 means that no rate can be formed; frame_ps() passes it on and the transmitter does not
    // run.
    if (div < 16 || fck == 0) return 0;
    return (cr1_ & OVER8) ? 2.0 * fck / div : double(fck) / div;
}

double Usart::frame_bits() const {
    // The word length includes the parity bit. One start bit, 8 bits and one stop bit make 10 bit
    // times.
    unsigned word = (cr1_ & M1) ? 7 : (cr1_ & M0) ? 9 : 8;
    static constexpr double kStop[4] = {1, 0.5, 2, 1.5};
    return 1 + word + kStop[(cr2_ >> 12) & 3];
}

std::string Usart::frame() const {
    unsigned word = (cr1_ & M1) ? 7 : (cr1_ & M0) ? 9 : 8;
    bool parity = cr1_ & PCE;
    static const char* kStop[4] = {"1", "0.5", "2", "1.5"};
    // The name counts data bits without parity: M0 with PCE set and PS clear gives 9 - 1 = 8, so
    // "8E1".
    return std::to_string(word - (parity ? 1 : 0)) + (parity ? ((cr1_ & PS) ? "O" : "E") : "N") +
           kStop[(cr2_ >> 12) & 3];
}

uint64_t Usart::frame_ps() const {
    double b = baud();
    // Rounded to whole picoseconds: 10 bits at 115200 baud take 86805556 ps.
    return b > 0 ? uint64_t(frame_bits() * 1e12 / b + 0.5) : 0;
}

// A level computed from the current flags and enables, so it drops once the guest clears the
// cause. ORE raises it through RXNEIE as well as through EIE.
bool Usart::irq_level(unsigned) const {
    if (!clocked()) return false;
    return ((isr_ & TXE) && (cr1_ & TXEIE)) || ((isr_ & TC) && (cr1_ & TCIE)) ||
           ((isr_ & (RXNE | ORE)) && (cr1_ & RXNEIE)) || ((isr_ & IDLE) && (cr1_ & IDLEIE)) ||
           ((isr_ & PE) && (cr1_ & PEIE)) || ((isr_ & (FE | NF | ORE)) && (cr3_ & EIE));
}

void Usart::start_preamble() {
    uint64_t fps = frame_ps();
    // Without a baud rate no preamble is begun, so the first TDR write goes directly to start_tx,
    // which gives the warning.
    if (!fps) return;
    preamble_ = true;
    tx_event_ = m_.schedule(m_.now_ps() + uint64_t(fps), [this] {
        tx_event_ = 0;
        preamble_ = false;
        // A word written during the preamble has waited in tdr_ and starts now.
        if (tdr_full_) {
            tdr_full_ = false;
            start_tx(tdr_);
        }
    });
}

void Usart::start_tx(uint32_t byte) {
    if (stuck_) return; // a stuck transmitter: nothing ever leaves TDR
    uint64_t fps = frame_ps();
    if (!fps) {
        m_.warn_once(name() + " BRR " + hex(brr_) +
                     " gives no usable baud (USARTDIV below 16 or no kernel clock): "
                     "the transmitter stalls");
        // The word stays in TDR with TXE low and no event is scheduled, so a guest polling TXE
        // keeps waiting.
        tdr_ = byte;
        tdr_full_ = true;
        isr_ &= ~TXE;
        return;
    }
    shifting_ = true;
    shift_byte_ = byte;
    // The word has moved from TDR to the shifter, so TDR can take the next one while this frame is
    // still going out.
    isr_ |= TXE;
    isr_ &= ~TC;
    if (wire_) wire_->tx_started();
    // Captured by value: the wire is told the settings the frame started with, even if the guest
    // changes BRR or CR1 meanwhile.
    double b = baud();
    std::string fr = frame();
    tx_event_ = m_.schedule(m_.now_ps() + fps, [this, b, fr] {
        // Cleared first, because start_tx below may store the id of a new event here.
        tx_event_ = 0;
        shifting_ = false;
        if (wire_) wire_->tx_finished(shift_byte_, b, fr);
        if (tdr_full_) {
            tdr_full_ = false;
            start_tx(tdr_);
        } else {
            // TC waits until the frame has ended with nothing left in TDR; between back-to-back
            // frames it stays low.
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
        // A read that does not come from the guest leaves RXNE set, so looking at RDR does not
        // consume the byte.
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
            isr_ = TXE | TC;
        }
        bool was_on = (old & UE) && (old & TE);
        bool is_on = (cr1_ & UE) && (cr1_ & TE);
        // Must follow the disable branch, which overwrites isr_ as a whole.
        update_teack();
        // The preamble starts when UE and TE first become set together. A frame still shifting
        // after TE was toggled keeps its event.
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
        isr_ &= ~(value & kIcrMask);
        break;
    case 0x28: {
        uint32_t byte = value & 0x1FF;
        if (inject_stuck_) {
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
        // An idle transmitter passes the word straight on and TXE stays set; otherwise the word is
        // parked and TXE drops.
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

void Usart::receive(uint8_t byte, const LineSettings& sent) {
    if (!clocked() || !(cr1_ & UE) || !(cr1_ & RE)) {
        m_.warn_once(name() + " receiver is off: received bytes are lost");
        return;
    }
    if (wire_ && !wire_->rx_connected()) return;
    bool overrun_enabled = !(cr3_ & OVRDIS);
    // ORE alone also blocks reception, so after an overrun the guest must clear it through ICR as
    // well as read RDR. With OVRDIS set, a new byte replaces the old one.
    if (overrun_enabled && (isr_ & (RXNE | ORE))) {
        isr_ |= ORE; // the new byte is lost, RDR keeps the older one
    } else {
        rdr_ = byte;
        isr_ |= RXNE;
        double b = baud();
        // The rates may differ by 2 percent of the sender's: 115108 against 115200 is 0.08 percent
        // and passes. An unusable local baud of 0 differs by 100 percent and sets FE. The byte is
        // delivered either way.
        if (std::fabs(b - sent.baud) / sent.baud > 0.02 || frame() != sent.frame) {
            isr_ |= FE;
            char buf[128];
            std::snprintf(buf, sizeof buf, "%.0f %s at %.0f baud %s: framing error", sent.baud,
                          sent.frame, b, frame().c_str());
            m_.warn_once(name() + " receives " + buf);
        }
    }
    m_.refresh_lines();
    m_.request_stop();
}

} // namespace larkfirm::sim
