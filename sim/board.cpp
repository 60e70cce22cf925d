// The library API: a thin layer over the machine.
#include "larkfirm_sim.h"
#include "machine.h"
#include "peripherals.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <stdexcept>

namespace larkfirm::sim {

// Holds the machine by value, so it lives exactly as long as the Board; the options are moved into
// it and read back from m.opt.
struct Board::Impl {
    explicit Impl(Options o) : m(std::move(o)) {}
    Machine m;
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
    case Halt::time_limit:
        return "time_limit";
    case Halt::returned:
        return "returned";
    }
    return "none";
}

// An exception that ended in the default handler counts as a fault too. Idle, the time limit and a
// returned call are ordinary ends.
bool is_fault_halt(Halt h) {
    return h == Halt::hardfault || h == Halt::memmanage || h == Halt::busfault ||
           h == Halt::usagefault || h == Halt::default_handler;
}

// The reset gives the machine a defined state even before an image is loaded.
Board::Board(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {
    impl_->m.reset();
}

Board::~Board() = default;

void Board::load_elf(const std::string& path) {
    // Loading comes first so that the reset starts from the new image; in the other order the core
    // would keep a start state taken from the previous contents.
    impl_->m.load_elf(path);
    impl_->m.reset();
}

void Board::reset() {
    impl_->m.reset();
}

namespace {
// One millisecond is 1e9 ps, so 1.5 becomes 1,500,000,000. Zero and negative times give 0, and
// fractions of a picosecond are cut off.
uint64_t ms_to_ps(double ms) {
    return ms <= 0 ? 0 : uint64_t(ms * 1e9);
}
} // namespace

// The limit is a point on the virtual clock, not a duration: with max_ms at 100 and 40 ms already
// elapsed, this run gets at most 60 ms more, and calling it again at the limit adds no time.
Halt Board::run() {
    Machine& m = impl_->m;
    if (m.locked_up) return m.halt; // only a reset leaves a lockup
    return m.run_until(ms_to_ps(m.opt.max_ms));
}

// Here the time counts from now: at 40 ms, run_for(10) sets the target to 50 ms. A locked-up core
// returns its old halt reason without running.
Halt Board::run_for(double ms) {
    Machine& m = impl_->m;
    if (m.locked_up) return m.halt;
    return m.run_until(m.now_ps() + ms_to_ps(ms));
}

Halt Board::halt() const {
    return impl_->m.halt;
}
uint32_t Board::halt_pc() const {
    return impl_->m.halt_pc;
}
std::string Board::halt_symbol() const {
    return impl_->m.symbol_at(impl_->m.halt_pc);
}

// Runs one function of the image on the simulated core as if called from the current point: saves
// the registers, places arguments, stack and return address, and runs until the return address is
// fetched or something else halts the core. Memory the function wrote, the virtual time and the
// instruction count keep their changes.
CallResult Board::call(std::string_view function, const std::vector<uint32_t>& args,
                       double max_ms) {
    Machine& m = impl_->m;
    if (args.size() > 4) throw std::invalid_argument("call: at most 4 arguments");
    // These checks and the symbol lookup come before any register is touched, so a rejected call
    // leaves the core as it was.
    if (!m.active_stack.empty())
        throw std::logic_error("call: the core is in handler mode (exception " +
                               std::to_string(m.current_exception()) + " active)");
    Symbol fn = require_symbol(function);
    // The program counter is not in this list because the machine keeps it in m.pc; it is saved
    // separately along with the halt state.
    static constexpr int kSaved[] = {
        UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
        UC_ARM_REG_R4,  UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
        UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
        UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,  UC_ARM_REG_XPSR};
    uint32_t saved[std::size(kSaved)];
    for (size_t i = 0; i < std::size(kSaved); ++i)
        saved[i] = m.reg(uint32_t(kSaved[i]));
    uint32_t saved_pc = m.pc;
    Halt saved_halt = m.halt;
    uint32_t saved_halt_pc = m.halt_pc;

    // The function returns to an address nothing is mapped at; that fetch ends the call.
    constexpr uint32_t kReturnTo = 0x0FFFFFF0;
    // The ARM calling convention passes the first four words in r0 to r3, hence the limit above.
    // The sum relies on the Unicorn ids of these registers being consecutive.
    for (size_t i = 0; i < args.size(); ++i)
        m.set_reg(uint32_t(UC_ARM_REG_R0 + i), args[i]);
    // The calling convention wants an 8-byte aligned stack at a function's entry. Rounding down,
    // from 0x20001004 to 0x20001000 for example, cannot overlap data already on the stack.
    m.set_reg(UC_ARM_REG_SP, m.reg(UC_ARM_REG_SP) & ~7u);
    // Bit 0 marks the target as Thumb code, the only state a Cortex-M core has. The branch drops
    // it, so the address fetched is kReturnTo itself, the value stored in call_return.
    m.set_reg(UC_ARM_REG_LR, kReturnTo | 1u);
    m.pc = fn.address;
    m.call_return = kReturnTo;
    Halt h = m.run_until(m.now_ps() + ms_to_ps(max_ms));
    // Cleared whatever the outcome, so a later ordinary run does not treat that address as the end
    // of a call.
    m.call_return.reset();
    // The result has to be read before the loop below puts the caller's r0 back.
    CallResult r{h, m.reg(UC_ARM_REG_R0)};
    // Only a normal return restores the context. After a fault or the time limit, registers and
    // halt state stay where the function stopped, so the caller can examine them.
    if (h == Halt::returned) {
        for (size_t i = 0; i < std::size(kSaved); ++i)
            m.set_reg(uint32_t(kSaved[i]), saved[i]);
        m.pc = saved_pc;
        m.halt = saved_halt == Halt::none ? Halt::none : saved_halt;
        m.halt_pc = saved_halt_pc;
    }
    return r;
}

const Com1& Board::com1() const {
    return impl_->m.com1;
}
const std::vector<std::string>& Board::warnings() const {
    return impl_->m.warnings;
}
uint64_t Board::instructions() const {
    return impl_->m.n;
}
uint64_t Board::virtual_us() const {
    return impl_->m.now_us();
}
double Board::virtual_ms() const {
    return double(impl_->m.now_ps()) / 1e9;
}
// The same counter as instructions(): the model counts one cycle per instruction.
uint64_t Board::cycles() const {
    return impl_->m.n;
}
Clocks Board::clocks() const {
    return impl_->m.clocks();
}
uint32_t Board::stack_low_water() const {
    return impl_->m.stack_low_water();
}
double Board::wall_seconds() const {
    return std::chrono::duration<double>(impl_->m.wall).count();
}
// A number beyond the table yields 0 instead of reading past the array.
uint64_t Board::exception_entries(unsigned exc) const {
    return exc < kExceptionCount ? impl_->m.entries[exc] : 0;
}

std::optional<Symbol> Board::symbol(std::string_view name) const {
    auto it = impl_->m.symbols.find(name);
    if (it == impl_->m.symbols.end()) return std::nullopt;
    return it->second;
}

// The throwing form of symbol(), used by the methods that cannot go on without an address.
Symbol Board::require_symbol(std::string_view name) const {
    auto s = symbol(name);
    if (!s) throw std::out_of_range("no symbol '" + std::string(name) + "' in the image");
    return *s;
}

std::string Board::symbol_at(uint32_t address) const {
    return impl_->m.symbol_at(address);
}

// A failed read throws, so a caller never gets a partly filled buffer. Length 0 returns an empty
// vector without checking the address.
std::vector<uint8_t> Board::read(uint32_t address, size_t length) const {
    std::vector<uint8_t> out(length);
    if (length && !impl_->m.read_mem(address, out.data(), uint32_t(length)))
        throw std::out_of_range("read: " + hex(address) + " +" + std::to_string(length) +
                                " is not readable memory");
    return out;
}

// An empty vector is accepted at any address, since nothing is stored; otherwise a refused write
// throws.
void Board::write(uint32_t address, const std::vector<uint8_t>& bytes) {
    if (!bytes.empty() && !impl_->m.write_mem(address, bytes.data(), uint32_t(bytes.size())))
        throw std::out_of_range("write: " + hex(address) + " is not RAM");
}

// Assembles the word in the target's little-endian order, whatever the host uses: bytes 78 56 34
// 12 give 0x12345678.
uint32_t Board::read32(uint32_t address) const {
    auto b = read(address, 4);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

void Board::write32(uint32_t address, uint32_t v) {
    // Lowest byte first, the mirror of read32(); the four bytes go out in a single write.
    write(address, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
}

// Without a length the symbol's own size is used, or 4 bytes if the image records none, as with
// plain assembler labels. An explicit length is taken as given, so 0 returns nothing.
std::vector<uint8_t> Board::read_symbol(std::string_view name, std::optional<size_t> length) const {
    Symbol s = require_symbol(name);
    return read(s.address, length.value_or(s.size ? s.size : 4));
}

uint32_t Board::read32_symbol(std::string_view name) const {
    return read32(require_symbol(name).address);
}

void Board::write32_symbol(std::string_view name, uint32_t value) {
    write32(require_symbol(name).address, value);
}

// Core registers are tried first, because names such as SYST_CSR also contain an underscore. Other
// names split at the first one: USART1_CR1 is looked up as block USART1, register CR1. A name that
// fails either lookup ends in the throw.
uint32_t Board::reg(std::string_view name) const {
    Machine& m = impl_->m;
    if (auto off = scs_register_offset(name)) {
        // The interrupt priorities are one byte per IRQ from offset 0x400, so NVIC_IPR37 at 0x425
        // is read as one byte; other core registers are read as words.
        unsigned size = (*off >= 0x400 && *off < 0x400 + kIrqCount) ? 1 : 4;
        return scs_read(m, *off, size, false);
    }
    auto us = name.find('_');
    if (us != std::string_view::npos) {
        if (Peripheral* p = m.find_block(name.substr(0, us)))
            for (auto& [r, off] : p->registers())
                if (r == name.substr(us + 1)) return p->read(off, false);
    }
    throw std::out_of_range("unknown register '" + std::string(name) + "'");
}

// report_json() passes each name to reg(), which throws on an unknown one, so an entry that does
// not resolve makes the whole report fail.
const std::vector<std::string>& Board::report_register_names() {
    static const std::vector<std::string> names = {
        "SYST_CSR",    "SYST_RVR",    "SYST_CVR",    "SHPR3",       "AIRCR",      "CCR",
        "SHCSR",       "CPACR",       "VTOR",        "CFSR",        "HFSR",       "MPU_CTRL",
        "MPU_RNR",     "MPU_RBAR",    "MPU_RASR",    "FLASH_ACR",   "RCC_CR",     "RCC_PLLCFGR",
        "RCC_CFGR",    "RCC_AHB1ENR", "RCC_APB1ENR", "RCC_APB2ENR", "PWR_CR1",    "PWR_CSR1",
        "GPIOA_MODER", "GPIOA_AFRH",  "GPIOB_MODER", "GPIOB_AFRL",  "USART1_CR1", "USART1_BRR",
        "USART1_ISR",  "NVIC_ISER1",  "NVIC_IPR37"};
    return names;
}

uint32_t Board::cpu(std::string_view name) const {
    Machine& m = impl_->m;
    static const std::pair<const char*, int> kRegs[] = {{"r0", UC_ARM_REG_R0},
                                                        {"r1", UC_ARM_REG_R1},
                                                        {"r2", UC_ARM_REG_R2},
                                                        {"r3", UC_ARM_REG_R3},
                                                        {"r4", UC_ARM_REG_R4},
                                                        {"r5", UC_ARM_REG_R5},
                                                        {"r6", UC_ARM_REG_R6},
                                                        {"r7", UC_ARM_REG_R7},
                                                        {"r8", UC_ARM_REG_R8},
                                                        {"r9", UC_ARM_REG_R9},
                                                        {"r10", UC_ARM_REG_R10},
                                                        {"r11", UC_ARM_REG_R11},
                                                        {"r12", UC_ARM_REG_R12},
                                                        {"sp", UC_ARM_REG_SP},
                                                        {"lr", UC_ARM_REG_LR},
                                                        {"xpsr", UC_ARM_REG_XPSR},
                                                        {"msp", UC_ARM_REG_MSP},
                                                        {"psp", UC_ARM_REG_PSP},
                                                        {"primask", UC_ARM_REG_PRIMASK},
                                                        {"basepri", UC_ARM_REG_BASEPRI},
                                                        {"faultmask", UC_ARM_REG_FAULTMASK},
                                                        {"control", UC_ARM_REG_CONTROL}};
    // After a halt the address of interest is the one recorded with it, so that is given in place
    // of the running counter.
    if (name == "pc") return m.halt != Halt::none ? m.halt_pc : m.pc;
    if (name == "ipsr") return m.current_exception();
    for (auto& [n, id] : kRegs)
        if (name == n) return m.reg(uint32_t(id));
    throw std::out_of_range("unknown CPU register '" + std::string(name) + "'");
}

void Board::rx_at(uint64_t at_us, const std::vector<uint8_t>& bytes) {
    // Microseconds to picoseconds: 5 becomes 5,000,000. The time is a point on the virtual clock,
    // not a delay.
    impl_->m.usart1->queue_rx(at_us * 1000000, bytes);
}

void Board::rx_now(uint8_t byte) {
    impl_->m.usart1->receive(byte);
}

void Board::pend_irq(unsigned irq) {
    if (irq >= kIrqCount) throw std::out_of_range("IRQ " + std::to_string(irq) + " (0..97)");
    // IRQ numbers start at 0, while the machine numbers all exceptions together, with the IRQs
    // from kIrq0 on.
    impl_->m.set_pending(kIrq0 + irq);
}

void Board::pend_irq_at(unsigned irq, uint64_t at_us) {
    if (irq >= kIrqCount) throw std::out_of_range("IRQ " + std::to_string(irq) + " (0..97)");
    Machine& m = impl_->m;
    // The event holds the machine by reference and the IRQ by value, so it must not outlive the
    // machine. The id is kept in stimulus_ids.
    m.stimulus_ids.push_back(
        m.schedule(at_us * 1000000, [&m, irq] { m.set_pending(kIrq0 + irq); }));
}

// Builds the whole report from the current state without running the core. It throws if a peek
// names an unknown symbol, has a malformed length or covers unreadable memory.
std::string Board::report_json(const std::vector<std::string>& peeks) const {
    using nlohmann::json;
    const Machine& m = impl_->m;
    json j;
    j["halt"] = halt_name(m.halt);
    j["halt_pc"] = m.halt_pc;
    j["halt_symbol"] = halt_symbol();
    j["instructions"] = m.n;
    j["virtual_us"] = m.now_us();
    double wall = wall_seconds();
    j["wall_s"] = wall;
    // Before the first run no wall time has passed, and the division would have no meaning.
    j["instructions_per_second"] = wall > 0 ? double(m.n) / wall : 0.0;
    Clocks c = clocks();
    j["clocks"] = {{"sysclk", c.sysclk}, {"hclk", c.hclk}, {"pclk1", c.pclk1}, {"pclk2", c.pclk2}};
    std::string hexbytes;
    for (uint8_t b : m.com1.bytes) {
        char buf[3];
        std::snprintf(buf, sizeof buf, "%02x", b);
        hexbytes += buf;
    }
    json com1 = {{"baud", m.com1.baud},
                 {"frame", m.com1.frame},
                 {"bytes", m.com1.bytes.size()},
                 {"hex", hexbytes}};
    // Null tells that nothing was sent, which a time of 0 could not.
    com1["first_byte_us"] = m.com1.first_byte_us ? json(*m.com1.first_byte_us) : json(nullptr);
    com1["last_byte_us"] = m.com1.last_byte_us ? json(*m.com1.last_byte_us) : json(nullptr);
    j["com1"] = com1;
    j["stack_low_water"] = stack_low_water();
    j["warnings"] = m.warnings;
    json peek = json::object();
    for (const std::string& item : peeks) {
        // An item is a symbol name, or name:length with the length in bytes. With no colon, npos
        // makes substr take the whole string, and read_symbol() chooses the length.
        auto colon = item.find(':');
        std::string name = item.substr(0, colon);
        std::optional<size_t> len;
        if (colon != std::string::npos) len = std::stoul(item.substr(colon + 1));
        auto bytes = read_symbol(name, len);
        // Up to four bytes become a little-endian number, so 34 12 is reported as 4660 (0x1234).
        // Longer data becomes a hex string in memory order.
        if (bytes.size() <= 4) {
            uint32_t v = 0;
            for (size_t i = 0; i < bytes.size(); ++i)
                v |= uint32_t(bytes[i]) << (8 * i);
            peek[name] = v;
        } else {
            std::string h;
            for (uint8_t b : bytes) {
                char buf[3];
                std::snprintf(buf, sizeof buf, "%02x", b);
                h += buf;
            }
            peek[name] = h;
        }
    }
    j["peek"] = peek;
    json regs = json::object();
    for (const std::string& r : report_register_names())
        regs[r] = reg(r);
    j["registers"] = regs;
    json exc = json::object();
    // Starts at 2 because 1 is the reset in ARM's numbering, and 0 is no exception. Exceptions
    // that were never entered are left out.
    for (unsigned e = 2; e < kExceptionCount; ++e)
        if (m.entries[e]) exc[std::to_string(e)] = m.entries[e];
    j["exception_entries"] = exc;
    return j.dump(2);
}

} // namespace larkfirm::sim
