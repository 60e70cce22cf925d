// The library API: a thin layer over the machine and the board wiring.
#include "backends/backend.h"
#include "backends/scripted.h"
#include "board/com1.h"
#include "board/discovery.h"
#include "board/pins.h"
#include "board/stack_watch.h"
#include "core/machine.h"
#include "core/pacer.h"
#include "larkfirm_sim.h"
#include "models/scs.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace larkfirm::sim {

struct Board::Impl {
    explicit Impl(Options o) : opt(std::move(o)), board(m, opt) {
        m.cpu.choose(opt.engine == CoreEngine::own ? EngineKind::own : EngineKind::unicorn);
        m.on_reset.push_back([this] { stack.clear(); });
        m.on_system_reset.push_back([this] { stack.clear(); });
        m.echo_warnings = opt.echo_warnings;
        m.skip_poll_loops = opt.skip_poll_loops;
        set_backend(std::make_unique<ScriptedBackend>(opt.rx, ms_to_ps(opt.rx_at_ms)));
    }
    ~Impl() {
        if (backend) backend->finish();
        (void)board.pins->close_log();
    }
    void set_backend(std::unique_ptr<Com1Backend> b) {
        if (backend) backend->finish();
        backend = std::move(b);
        board.com1->set_backend(backend.get());
        started = false;
        pacer.reset();
        m.sched.set_pacer(nullptr);
    }
    // A live backend starts with the first run.
    void start() {
        if (started) return;
        started = true;
        if (backend->live()) {
            pacer = std::make_unique<Pacer>();
            m.sched.set_pacer(pacer.get());
        }
        backend->start(*board.com1, pacer.get());
    }
    static uint64_t ms_to_ps(double ms) {
        if (!(ms > 0)) return 0;
        if (!std::isfinite(ms) || ms >= 1.8e10) return UINT64_MAX; // no limit
        return uint64_t(ms * 1e9);
    }
    // A stop the stack watch asked for is its halt, until a reset.
    Halt settle(Halt h) {
        if (!stack.hit()) return h;
        if (m.sched.halt != Halt::stack_overflow) m.sched.halt_pc = m.sched.pc;
        m.sched.halt = Halt::stack_overflow;
        return Halt::stack_overflow;
    }
    Options opt;
    Machine m;
    Discovery board;
    StackWatch stack{m};
    std::unique_ptr<Com1Backend> backend;
    std::unique_ptr<Pacer> pacer;
    bool started = false;
};

const char* halt_name(Halt h) {
    switch (h) {
    case Halt::none:
        return "none";
    case Halt::idle:
        return "idle";
    case Halt::hardfault:
        return "hardfault";
    case Halt::memmanage:
        return "memmanage";
    case Halt::busfault:
        return "busfault";
    case Halt::usagefault:
        return "usagefault";
    case Halt::default_handler:
        return "default_handler";
    case Halt::stack_overflow:
        return "stack_overflow";
    case Halt::time_limit:
        return "time_limit";
    case Halt::returned:
        return "returned";
    case Halt::stopped:
        return "stopped";
    }
    return "none";
}

bool is_fault_halt(Halt h) {
    return h == Halt::hardfault || h == Halt::memmanage || h == Halt::busfault ||
           h == Halt::usagefault || h == Halt::default_handler || h == Halt::stack_overflow;
}

Board::Board(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {
    impl_->m.reset();
}

Board::~Board() = default;

void Board::load_elf(const std::string& path) {
    impl_->m.load_elf(path);
    impl_->stack.attach();
    impl_->m.reset();
}

void Board::reset() {
    impl_->m.reset();
}

namespace {
// Adds without wrapping. If a is 5 below the maximum and b is 10, the result is the maximum; a
// wrapped sum would be a target in the past.
uint64_t add_ps(uint64_t a, uint64_t b) {
    return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}
} // namespace

Halt Board::run() {
    Machine& m = impl_->m;
    if (m.exc.locked_up) return m.sched.halt; // only a reset leaves a lockup
    if (impl_->stack.hit()) return impl_->settle(Halt::stopped);
    impl_->start();
    return impl_->settle(m.sched.run_until(Impl::ms_to_ps(impl_->opt.max_ms)));
}

Halt Board::run_for(double ms) {
    Machine& m = impl_->m;
    if (m.exc.locked_up) return m.sched.halt;
    if (impl_->stack.hit()) return impl_->settle(Halt::stopped);
    impl_->start();
    return impl_->settle(m.sched.run_until(add_ps(m.now_ps(), Impl::ms_to_ps(ms))));
}

Halt Board::step() {
    Machine& m = impl_->m;
    if (m.exc.locked_up) return m.sched.halt;
    if (impl_->stack.hit()) return impl_->settle(Halt::stopped);
    impl_->start();
    return impl_->settle(m.sched.step());
}

// The reset follows the swap, so the program begins again with the new backend in place. The
// backend itself is not started until the core next runs.
void Board::set_com1_backend(std::unique_ptr<Com1Backend> backend) {
    impl_->set_backend(std::move(backend));
    reset();
}

std::vector<PinState> Board::pins() const {
    return impl_->board.pins->states();
}

// Needs no Board, as it only consults the pin table; an unknown name gives false just like a pin
// that cannot be driven.
bool Board::pin_drivable(std::string_view name) {
    const BoardPin* row = Pins::find(name);
    return row && row->drivable;
}

void Board::drive_pin(std::string_view name, bool high) {
    if (!pin_drivable(name))
        throw std::out_of_range("no pin '" + std::string(name) + "' that can be driven");
    Machine& m = impl_->m;
    Pins* pins = impl_->board.pins.get();
    // The change is scheduled for the current time, not made here, so it takes effect in order
    // with other events once the scheduler runs. The event owns a copy of the name, because the
    // caller's view may be gone by then.
    m.sched.schedule(m.now_ps(), [pins, n = std::string(name), high] { pins->drive(n, high); });
}

void Board::drive_pin_volts(std::string_view name, double volts) {
    if (!pin_drivable(name))
        throw std::out_of_range("no pin '" + std::string(name) + "' that can be driven");
    Machine& m = impl_->m;
    Pins* pins = impl_->board.pins.get();
    m.sched.schedule(m.now_ps(),
                     [pins, n = std::string(name), volts] { pins->drive_volts(n, volts); });
}

std::vector<std::pair<std::string, double>> Board::pin_voltages() const {
    return impl_->board.pins->voltages();
}

void Board::on_pin_change(std::function<void(const std::string&, bool, double)> observer) {
    // Adapts the observer to the pins' picosecond times: 2,500,000,000 ps is passed on as 2.5 ms.
    impl_->board.pins->observe(
        [o = std::move(observer)](const std::string& name, bool level, uint64_t at_ps) {
            o(name, level, double(at_ps) / 1e9);
        });
}

std::string Board::open_pin_log(const std::string& path, bool com1) {
    return impl_->board.pins->open_log(path, com1);
}

std::string Board::close_pin_log() {
    return impl_->board.pins->close_log();
}

Com1Backend* Board::com1_backend() const {
    return impl_->backend.get();
}

Machine& Board::machine() {
    return impl_->m;
}

Machine& Board::impl_m() const {
    return impl_->m;
}

Halt Board::halt() const {
    return impl_->m.sched.halt;
}
uint32_t Board::halt_pc() const {
    return impl_->m.sched.halt_pc;
}
std::string Board::halt_symbol() const {
    return impl_->m.symbol_at(impl_->m.sched.halt_pc);
}

CallResult Board::call(std::string_view function, const std::vector<uint32_t>& args,
                       double max_ms) {
    Machine& m = impl_->m;
    Scheduler& sc = m.sched;
    if (args.size() > 4) throw std::invalid_argument("call: at most 4 arguments");
    if (!m.exc.active_stack.empty())
        throw std::logic_error("call: the core is in handler mode (exception " +
                               std::to_string(m.exc.current()) + " active)");
    Symbol fn = require_symbol(function);
    impl_->start();
    static constexpr Reg kSaved[] = {Reg::r0,  Reg::r1, Reg::r2, Reg::r3,  Reg::r4,  Reg::r5,
                                     Reg::r6,  Reg::r7, Reg::r8, Reg::r9,  Reg::r10, Reg::r11,
                                     Reg::r12, Reg::sp, Reg::lr, Reg::xpsr};
    uint32_t saved[std::size(kSaved)];
    for (size_t i = 0; i < std::size(kSaved); ++i)
        saved[i] = m.cpu.reg(kSaved[i]);
    uint32_t saved_pc = sc.pc;
    Halt saved_halt = sc.halt;
    uint32_t saved_halt_pc = sc.halt_pc;
    // A sleeping core (WFE, SLEEPONEXIT) runs the call, then sleeps on.
    const Scheduler::Sleep saved_sleep = sc.sleep;
    sc.wake();

    // The function returns to an address nothing is mapped at; that fetch ends the call.
    constexpr uint32_t kReturnTo = 0x0FFFFFF0;
    for (size_t i = 0; i < args.size(); ++i)
        m.cpu.set_reg(rreg(i), args[i]);
    m.cpu.set_reg(Reg::sp, m.cpu.reg(Reg::sp) & ~7u);
    m.cpu.set_reg(Reg::lr, kReturnTo | 1u);
    sc.pc = fn.address;
    sc.call_return = kReturnTo;
    Halt h = impl_->settle(sc.run_until(add_ps(m.now_ps(), Impl::ms_to_ps(max_ms))));
    sc.call_return.reset();
    CallResult r{h, m.cpu.reg(Reg::r0)};
    if (h == Halt::returned) {
        for (size_t i = 0; i < std::size(kSaved); ++i)
            m.cpu.set_reg(kSaved[i], saved[i]);
        sc.pc = saved_pc;
        sc.halt = saved_halt == Halt::none ? Halt::none : saved_halt;
        sc.halt_pc = saved_halt_pc;
        sc.sleep = saved_sleep;
    }
    return r;
}

const Com1& Board::com1() const {
    return impl_->board.com1->record();
}
const std::vector<std::string>& Board::warnings() const {
    return impl_->m.warnings;
}
uint64_t Board::instructions() const {
    return impl_->m.sched.n;
}
uint64_t Board::virtual_us() const {
    return impl_->m.now_us();
}
double Board::virtual_ms() const {
    return double(impl_->m.now_ps()) / 1e9;
}
// Identical to instructions(), as each instruction counts as one cycle.
uint64_t Board::cycles() const {
    return impl_->m.sched.n;
}
Clocks Board::clocks() const {
    return impl_->m.clocks();
}
uint32_t Board::stack_low_water() const {
    return impl_->m.stack_low_water();
}
double Board::wall_seconds() const {
    return std::chrono::duration<double>(impl_->m.sched.wall).count();
}
uint64_t Board::exception_entries(unsigned exc) const {
    // The bound is checked here because the caller may pass any number; one outside the table
    // reads as never entered.
    return exc < kExceptionCount ? impl_->m.exc.entries[exc] : 0;
}

std::optional<Symbol> Board::symbol(std::string_view name) const {
    auto it = impl_->m.symbols.find(name);
    if (it == impl_->m.symbols.end()) return std::nullopt;
    return it->second;
}

Symbol Board::require_symbol(std::string_view name) const {
    auto s = symbol(name);
    if (!s) throw std::out_of_range("no symbol '" + std::string(name) + "' in the image");
    return *s;
}

std::string Board::symbol_at(uint32_t address) const {
    return impl_->m.symbol_at(address);
}

// Either the full length is returned or an exception is thrown. A zero length skips the bus, so
// even an unmapped address is accepted.
std::vector<uint8_t> Board::read(uint32_t address, size_t length) const {
    std::vector<uint8_t> out(length);
    if (length && !impl_->m.bus.read(address, out.data(), uint32_t(length)))
        throw std::out_of_range("read: " + hex(address) + " +" + std::to_string(length) +
                                " is not readable memory");
    return out;
}

// Writing nothing succeeds anywhere; a write the bus refuses is reported by an exception, not
// ignored.
void Board::write(uint32_t address, const std::vector<uint8_t>& bytes) {
    if (!bytes.empty() && !impl_->m.bus.write(address, bytes.data(), uint32_t(bytes.size())))
        throw std::out_of_range("write: " + hex(address) + " is not RAM");
}

uint32_t Board::read32(uint32_t address) const {
    auto b = read(address, 4);
    // The target stores the lowest byte first: EF BE AD DE reads as 0xDEADBEEF on any host.
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

void Board::write32(uint32_t address, uint32_t v) {
    write(address, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
}

std::vector<uint8_t> Board::read_symbol(std::string_view name, std::optional<size_t> length) const {
    Symbol s = require_symbol(name);
    // An explicit length wins, then the size recorded in the image. Symbols recorded with size 0
    // are read as one 32-bit word.
    return read(s.address, length.value_or(s.size ? s.size : 4));
}

uint32_t Board::read32_symbol(std::string_view name) const {
    return read32(require_symbol(name).address);
}

void Board::write32_symbol(std::string_view name, uint32_t value) {
    write32(require_symbol(name).address, value);
}

// Looks among the core's own registers before splitting the name, since those also contain
// underscores. Otherwise the part before the first underscore picks the peripheral model and the
// rest its register, as in RCC_CR.
uint32_t Board::reg(std::string_view name) const {
    Machine& m = impl_->m;
    if (auto off = scs_register_offset(name)) {
        // Each IRQ has a one-byte priority from offset 0x400 on. Reading a word there would mix in
        // the neighbours: NVIC_IPR5 is the single byte at 0x405.
        unsigned size = (*off >= 0x400 && *off < 0x400 + kIrqCount) ? 1 : 4;
        return scs_read(m, *off, size, false);
    }
    auto us = name.find('_');
    if (us != std::string_view::npos) {
        if (Peripheral* p = m.find_model(name.substr(0, us)))
            for (auto& [r, off] : p->registers())
                if (r == name.substr(us + 1)) return p->read(off, false);
    }
    throw std::out_of_range("unknown register '" + std::string(name) + "'");
}

// The list is built on first use and then shared, so the returned reference stays valid. Each name
// should be one that reg() accepts, since it throws on others.
const std::vector<std::string>& Board::report_register_names() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n = {
            "SYST_CSR", "SYST_RVR",    "SYST_CVR",    "SHPR3",       "AIRCR",   "CCR",
            "SHCSR",    "CPACR",       "VTOR",        "CFSR",        "HFSR",    "MPU_CTRL",
            "MPU_RNR",  "MPU_RBAR",    "MPU_RASR",    "FLASH_ACR",   "RCC_CR",  "RCC_PLLCFGR",
            "RCC_CFGR", "RCC_AHB1ENR", "RCC_APB1ENR", "RCC_APB2ENR", "PWR_CR1", "PWR_CSR1"};
        // COM1's pins, USART and interrupt, wherever the board puts them.
        const Com1Wiring& c = com1_wiring();
        const auto add = [&n](const std::string& r) {
            // Skips names already listed: with TX and RX on the same port, its MODER register
            // appears once.
            if (std::find(n.begin(), n.end(), r) == n.end()) n.push_back(r);
        };
        for (const auto& [port, pin] : {std::pair{c.tx_port, c.tx_pin}, {c.rx_port, c.rx_pin}}) {
            add(std::string("GPIO") + port + "_MODER");
            // A GPIO port splits its alternate functions over two registers, pins 0 to 7 in AFRL
            // and 8 to 15 in AFRH; pin 7 selects the first, pin 9 the second.
            add(std::string("GPIO") + port + (pin < 8 ? "_AFRL" : "_AFRH"));
        }
        for (const char* r : {"_CR1", "_BRR", "_ISR"})
            add(c.usart + r);
        // An enable register holds 32 interrupts, so IRQ 37 is in NVIC_ISER1. Priorities are named
        // per interrupt, which gives NVIC_IPR37.
        add("NVIC_ISER" + std::to_string(c.irq / 32));
        add("NVIC_IPR" + std::to_string(c.irq));
        return n;
    }();
    return names;
}

uint32_t Board::cpu(std::string_view name) const {
    Machine& m = impl_->m;
    static const std::pair<const char*, Reg> kRegs[] = {
        {"r0", Reg::r0},           {"r1", Reg::r1},           {"r2", Reg::r2},
        {"r3", Reg::r3},           {"r4", Reg::r4},           {"r5", Reg::r5},
        {"r6", Reg::r6},           {"r7", Reg::r7},           {"r8", Reg::r8},
        {"r9", Reg::r9},           {"r10", Reg::r10},         {"r11", Reg::r11},
        {"r12", Reg::r12},         {"sp", Reg::sp},           {"lr", Reg::lr},
        {"xpsr", Reg::xpsr},       {"msp", Reg::msp},         {"psp", Reg::psp},
        {"primask", Reg::primask}, {"basepri", Reg::basepri}, {"faultmask", Reg::faultmask},
        {"control", Reg::control}};
    if (name == "pc") return m.sched.halt != Halt::none ? m.sched.halt_pc : m.sched.pc;
    if (name == "ipsr") return m.exc.current();
    for (auto& [n, id] : kRegs)
        if (name == n) return m.cpu.reg(id);
    throw std::out_of_range("unknown CPU register '" + std::string(name) + "'");
}

void Board::rx_at(uint64_t at_us, const std::vector<uint8_t>& bytes) {
    // at_us is an absolute virtual time; a microsecond is 1,000,000 ps, so 20 becomes 20,000,000.
    impl_->board.com1->rx_at(at_us * 1000000, bytes);
}

void Board::rx_now(uint8_t byte) {
    impl_->board.com1->rx_now(byte);
}

void Board::pend_irq(unsigned irq) {
    if (irq >= kIrqCount) throw std::out_of_range("IRQ " + std::to_string(irq) + " (0..97)");
    // Offsets the IRQ into the common exception numbering, where the core's own exceptions come
    // first.
    impl_->m.set_pending(kIrq0 + irq);
}

void Board::pend_irq_at(unsigned irq, uint64_t at_us) {
    if (irq >= kIrqCount) throw std::out_of_range("IRQ " + std::to_string(irq) + " (0..97)");
    Machine& m = impl_->m;
    // The IRQ is captured by value because the event fires after this method has returned; the
    // machine, captured by reference, owns the scheduler that runs it.
    m.sched.schedule(
        at_us * 1000000, [&m, irq] { m.set_pending(kIrq0 + irq); }, true);
}

} // namespace larkfirm::sim
