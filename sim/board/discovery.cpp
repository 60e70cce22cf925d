// Board wiring. A new peripheral model is one line in build_chip() (and its own file).
#include "board/discovery.h"
#include "backends/backend.h"
#include "board/com1.h"
#include "board/pins.h"
#include "core/machine.h"
#include "models/flash.h"
#include "models/gpio.h"
#include "models/pwr.h"
#include "models/rcc.h"
#include "models/usart.h"

namespace larkfirm::sim {
namespace {

using namespace rcc_reg;

uint64_t ms_to_ps(double ms) {
    return ms <= 0 ? 0 : uint64_t(ms * 1e9);
}

} // namespace

Discovery::Discovery(Machine& m, const Options& opt) {
    // The chip.
    m.rcc = &m.add<Rcc>(Rcc::Props{.hse_hz = 25000000, .hse_starts = !opt.no_hse});
    m.pwr = &m.add<Pwr>(Pwr::Props{});
    m.flashif = &m.add<FlashIf>(
        FlashIf::Props{.seed = opt.flash_seed, .write_protect = opt.flash_write_protected});
    Gpio* gpio[11] = {};
    for (unsigned i = 0; i < 11; ++i)
        gpio[i] = &m.add<Gpio>(Gpio::Props{.port = char('A' + i),
                                           .base = 0x40020000 + 0x400 * i,
                                           .clock = {AHB1ENR, i},
                                           .reset = {AHB1RSTR, i}});
    Usart& usart1 = m.add<Usart>(Usart::Props{.name = "USART1",
                                              .base = 0x40011000,
                                              .irq = 37,
                                              .bus = Usart::Apb::apb2,
                                              .clock = {APB2ENR, 4},
                                              .reset = {APB2RSTR, 4},
                                              .kernel_sel_shift = 0});
    m.add<Usart>(Usart::Props{.name = "USART6",
                              .base = 0x40011400,
                              .irq = 71,
                              .bus = Usart::Apb::apb2,
                              .clock = {APB2ENR, 5},
                              .reset = {APB2RSTR, 5},
                              .kernel_sel_shift = 10});
    m.add<Usart>(Usart::Props{.name = "UART7",
                              .base = 0x40007800,
                              .irq = 82,
                              .bus = Usart::Apb::apb1,
                              .clock = {APB1ENR, 30},
                              .reset = {APB1RSTR, 30},
                              .kernel_sel_shift = 12});

    // COM1: the ST-LINK virtual COM port on USART1, TX PA9, RX PB7.
    com1 = std::make_unique<Com1Line>(m, usart1, *gpio[0], 9, *gpio[1], 7);

    // LD1, the USER button and the Arduino header by name; COM1's frames for the pin log.
    pins = std::make_unique<Pins>(m, gpio, 11);
    com1->on_frame([p = pins.get()](bool tx, uint32_t word, double baud, const std::string& f) {
        p->com1_frame(tx, word, baud, f);
    });

    // Fault injections.
    usart1.inject_tx_stuck(opt.tx_stuck);
    m.pwr->inject_no_overdrive(opt.no_overdrive);

    // Stimuli, queued again after every reset.
    std::vector<IrqAt> irqs = opt.irqs;
    std::vector<PinAt> pin_changes = opt.pins;
    bool held = opt.button_held;
    m.on_reset.push_back([&m, irqs, pin_changes, held, line = com1.get(), p = pins.get()] {
        // The USER button on PI11: an external pull-down holds it low until it is pressed.
        // Header pins float until a stimulus drives them.
        p->after_reset();
        for (const BoardPin& row : kBoardPins)
            if (row.drivable && std::string_view(row.name) != "BUTTON") p->release(row.name);
        p->drive("BUTTON", held);
        for (const PinAt& change : pin_changes)
            m.sched.schedule(
                ms_to_ps(change.at_ms), [p, change] { p->drive(change.name, change.high); }, true);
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

Discovery::~Discovery() = default;

} // namespace larkfirm::sim
