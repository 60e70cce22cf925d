// Board wiring. A new peripheral model is one line in build_chip() (and its own file).
#include "board/discovery.h"
#include "backends/backend.h"
#include "board/com1.h"
#include "board/pins.h"
#include "core/machine.h"
#include "models/adc.h"
#include "models/exti.h"
#include "models/flash.h"
#include "models/gpio.h"
#include "models/syscfg.h"
#include "models/timer.h"
#include "models/pwr.h"
#include "models/rcc.h"
#include "models/usart.h"

namespace larkfirm::sim {
namespace {

using namespace rcc_reg;

// Builds the board on a machine: the constructor adds the chip models from the tables in
// discovery.h, routes COM1 to its USART and pins, and hooks the named pins to the GPIO ports.
// Faults are injected once, at construction, while stimuli are scheduled by a reset handler,
// because their times count from the reset. Times in the options are milliseconds and the
// scheduler takes picoseconds, so 1.5 ms becomes 1,500,000,000 and anything at or below zero means
// time 0.
uint64_t ms_to_ps(double ms) {
    return ms <= 0 ? 0 : uint64_t(ms * 1e9);
}

// The constructor dereferences com1_usart without a null check; this makes a table without COM1's
// USART fail to compile instead. string_view compares the text, not the pointers.
static_assert(
    [] {
        for (const ChipUsart& u : kChipUsarts)
            if (std::string_view(u.name) == kCom1.usart) return true;
        return false;
    }(),
    "COM1 names one of the chip's USARTs");

} // namespace

// Joins the two tables by USART name, once, on the first call. For USART1 that gives base
// 0x40011000, interrupt 37 and bit 4 of RCC_APB2ENR.
const Com1Wiring& com1_wiring() {
    static const Com1Wiring w = [] {
        Com1Wiring c;
        for (const ChipUsart& u : kChipUsarts) {
            if (std::string_view(u.name) != kCom1.usart) continue;
            c.usart = u.name;
            c.base = u.base;
            c.irq = u.irq;
            c.clock_reg = u.apb2 ? "RCC_APB2ENR" : "RCC_APB1ENR";
            c.clock_bit = u.rcc_bit;
        }
        c.tx_port = kCom1.tx_port;
        c.tx_pin = kCom1.tx_pin;
        c.rx_port = kCom1.rx_port;
        c.rx_pin = kCom1.rx_pin;
        c.af = kCom1.af;
        return c;
    }();
    return w;
}

Discovery::Discovery(Machine& m, const Options& opt) {
    // The chip.
    m.rcc = &m.add<Rcc>(Rcc::Props{.hse_hz = 25000000, .hse_starts = !opt.no_hse});
    m.pwr = &m.add<Pwr>(Pwr::Props{});
    m.flashif = &m.add<FlashIf>(
        FlashIf::Props{.seed = opt.flash_seed, .write_protect = opt.flash_write_protected});
    m.busy_array = m.flashif;
    Gpio* gpio[11] = {};
    for (unsigned i = 0; i < 11; ++i)
        gpio[i] = &m.add<Gpio>(Gpio::Props{.port = char('A' + i),
                                           .base = 0x40020000 + 0x400 * i,
                                           .clock = {AHB1ENR, i},
                                           .reset = {AHB1RSTR, i}});
    Usart* com1_usart = nullptr;
    for (const ChipUsart& u : kChipUsarts) {
        const uint32_t enr = u.apb2 ? APB2ENR : APB1ENR, rstr = u.apb2 ? APB2RSTR : APB1RSTR;
        Usart& usart =
            m.add<Usart>(Usart::Props{.name = u.name,
                                      .base = u.base,
                                      .irq = u.irq,
                                      .bus = u.apb2 ? Usart::Apb::apb2 : Usart::Apb::apb1,
                                      .clock = {enr, u.rcc_bit},
                                      .reset = {rstr, u.rcc_bit},
                                      .kernel_sel_shift = u.kernel_sel_shift});
        if (std::string_view(u.name) == kCom1.usart) com1_usart = &usart;
    }

    Syscfg& syscfg = m.add<Syscfg>(
        Syscfg::Props{.base = 0x40013800, .clock = {APB2ENR, 14}, .reset = {APB2RSTR, 14}});
    Exti& exti = m.add<Exti>(Exti::Props{});
    // ADC3 (its window holds ADC1 and ADC2 too; ADCRST resets all three).
    Adc& adc3 = m.add<Adc>(Adc::Props{.clock = {APB2ENR, 10}, .reset = {APB2RSTR, 8}});
    std::vector<Timer*> timers;
    for (const ChipTimer& t : kChipTimers) {
        const uint32_t enr = t.apb2 ? APB2ENR : APB1ENR, rstr = t.apb2 ? APB2RSTR : APB1RSTR;
        std::vector<unsigned> irqs = {t.irq};
        if (t.kind == 2) irqs.push_back(t.cc_irq);
        timers.push_back(&m.add<Timer>(Timer::Props{.name = t.name,
                                                    .base = t.base,
                                                    .irqs = irqs,
                                                    .clock = {enr, t.rcc_bit},
                                                    .reset = {rstr, t.rcc_bit},
                                                    .apb2 = t.apb2,
                                                    .kind = Timer::Kind(t.kind),
                                                    .bits = t.bits,
                                                    .channels = t.channels}));
    }

    // COM1 as the board routes it.
    com1 = std::make_unique<Com1Line>(m, *com1_usart, *gpio[kCom1.tx_port - 'A'], kCom1.tx_pin,
                                      *gpio[kCom1.rx_port - 'A'], kCom1.rx_pin, kCom1.af);

    // LD1, the USER button and the Arduino header by name; COM1's frames for the pin log.
    pins = std::make_unique<Pins>(m, gpio, 11);
    com1->on_frame([p = pins.get()](bool tx, uint32_t word, double baud, const std::string& f) {
        p->com1_frame(tx, word, baud, f);
    });

    // The pins' other functions, as the pin table gives them: timer channels onto their pins in
    // their alternate function, the analog pins into ADC3's channels, every GPIO line into
    // EXTI through SYSCFG's choice of port.
    for (size_t i = 0; i < timers.size(); ++i) {
        unsigned number = 0;
        for (const char* c = kChipTimers[i].name + 3; *c; ++c)
            number = number * 10 + unsigned(*c - '0');
        std::vector<const BoardPin*> outs;
        for (const BoardPin& row : kBoardPins)
            if (row.timer == number) outs.push_back(&row);
        if (outs.empty()) continue;
        timers[i]->on_output([outs, gpio](unsigned ch, bool level) {
            for (const BoardPin* row : outs)
                if (row->channel == ch) gpio[row->port - 'A']->drive_af(row->pin, row->af, level);
        });
    }
    adc3.set_input([p = pins.get()](unsigned ch) {
        for (const BoardPin& row : kBoardPins)
            if (row.adc == int(ch)) return p->volts_at(row.port, row.pin);
        return 0.0; // an input the board leaves open
    });
    pins->on_port_change([&syscfg, &exti](unsigned port, uint32_t changed, uint32_t levels) {
        for (unsigned line = 0; line < 16; ++line)
            if (((changed >> line) & 1) && syscfg.line_port(line) == char('A' + port))
                exti.line_changed(line, (levels >> line) & 1);
    });

    // Fault injections.
    com1_usart->inject_tx_stuck(opt.tx_stuck);
    m.pwr->inject_no_overdrive(opt.no_overdrive);
    m.pwr->inject_no_vosrdy(opt.no_vosrdy);

    // Stimuli, queued again after every reset.
    std::vector<IrqAt> irqs = opt.irqs;
    std::vector<PinAt> pin_changes = opt.pins;
    bool held = opt.button_held;
    m.on_system_reset.push_back([p = pins.get()] { p->after_system_reset(); });
    m.on_reset.push_back([&m, irqs, pin_changes, held, line = com1.get(), p = pins.get()] {
        // The USER button on PI11: an external pull-down holds it low until it is pressed.
        // Header pins float until a stimulus drives them.
        p->after_reset();
        for (const BoardPin& row : kBoardPins)
            if (row.drivable && std::string_view(row.name) != "BUTTON") p->release(row.name);
        p->drive("BUTTON", held);
        for (const PinAt& change : pin_changes)
            m.sched.schedule(
                ms_to_ps(change.at_ms),
                [p, change] {
                    if (change.volts >= 0)
                        p->drive_volts(change.name, change.volts);
                    else
                        p->drive(change.name, change.high);
                },
                true);
        line->reset();
        if (line->backend()) line->backend()->on_reset(*line);
        for (const IrqAt& irq : irqs) {
            unsigned n = irq.irq;
            m.sched.schedule(
                ms_to_ps(irq.at_ms),
                [&m, n] {
                    if (n < kIrqCount) m.set_pending(kIrq0 + n);
                },
                true);
        }
    });
}

// Defined here because the header only forward-declares Com1Line and Pins, and unique_ptr needs
// the full types to delete them.
Discovery::~Discovery() = default;

} // namespace larkfirm::sim
