// larkfirm-sim: a register-level model of the STM32F746 board that runs the real image.
//
// Library API used by the simulator's command, by the simulator's own tests and by the
// board tests of the firmware image. Errors of the caller throw: a bad ELF
// std::runtime_error, an unknown symbol or register name or an unreadable address
// std::out_of_range, more than 4 call arguments std::invalid_argument, a call while the core
// is in handler mode std::logic_error. Everything the guest does is reported through halt
// reasons, warnings and counters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace larkfirm::sim {

// Why a run (or a function call) stopped.
enum class Halt {
    none,            // not run yet
    idle,            // thread mode spins in a branch-to-self
    hardfault,       // spins in the HardFault handler (exception 3 active)
    memmanage,       // spins in the MemManage handler (4)
    busfault,        // spins in the BusFault handler (5)
    usagefault,      // spins in the UsageFault handler (6)
    default_handler, // spins in any other exception's handler (device IRQ, NMI, SysTick ...)
    stack_overflow,  // the stack grew into the image's static data (a warning says where)
    time_limit,      // virtual time limit reached
    returned,        // call(): the function returned to its caller
    stopped,         // stopped from outside: escape key, signal, debugger, breakpoint, step
};

// Report name of a halt reason: "idle", "hardfault", ..., "returned".
const char* halt_name(Halt h);
// True for the fault halts (hardfault, memmanage, busfault, usagefault, default_handler,
// stack_overflow).
bool is_fault_halt(Halt h);

// A device interrupt to pend at a virtual time (`--irq N@MS`).
struct IrqAt {
    unsigned irq = 0; // device interrupt number 0..97
    double at_ms = 0; // virtual time
};

// A named pin driven to a level at a virtual time (`--pin NAME=LEVEL@MS`).
struct PinAt {
    std::string name; // a drivable board pin: "BUTTON", "D0".."D15", "A0".."A5"
    bool high = false;
    double at_ms = 0;
    double volts = -1; // a voltage instead of a level (0 to 3.3), -1 for a level
};

// The board's console port as the simulator wires it (COM1 in sim/board/discovery.h): which
// USART, its interrupt and clock enable bit, its pins and their alternate function. Tests name
// COM1's registers from it.
struct Com1Wiring {
    std::string usart;     // "USART1": its registers are "USART1_CR1", ...
    uint32_t base = 0;     // its registers' address
    unsigned irq = 0;      // device interrupt number
    std::string clock_reg; // "RCC_APB2ENR"
    unsigned clock_bit = 0;
    char tx_port = 'A';
    unsigned tx_pin = 0;
    char rx_port = 'A';
    unsigned rx_pin = 0;
    unsigned af = 0;
};
const Com1Wiring& com1_wiring();

// A named pin of the board as the run left it.
struct PinState {
    std::string name;     // "LED", "BUTTON", "D0".."D15", "A0".."A5"
    bool level = false;   // what the pin shows (an output its latch, an input what drives it)
    uint64_t changes = 0; // level changes since the Board was made
};

// The engine that runs the core's instructions (`--engine`): both give the same figures.
// The default is our own; LARKFIRM_SIM_ENGINE=unicorn makes it the borrowed one.
enum class CoreEngine { unicorn, own };
CoreEngine default_core_engine();

struct Options {
    CoreEngine engine = default_core_engine();
    bool no_hse = false;        // the crystal never starts
    bool no_overdrive = false;  // over-drive never becomes ready: ODRDY and ODSWRDY stay 0
    bool no_vosrdy = false;     // the regulator never reports its voltage scale: VOSRDY stays 0
    bool tx_stuck = false;      // COM1's transmitter never empties after the first write
    std::vector<uint8_t> rx;    // bytes arriving on COM1's RX line, back to back
    double rx_at_ms = 0;        // virtual time the first of them starts arriving
    std::vector<IrqAt> irqs;    // device interrupts to pend
    double max_ms = 10000;      // virtual time limit of run(); infinity: none
    bool echo_warnings = false; // also print each warning on stderr when it is raised
    // Count the passes of a polling loop up to the next event instead of running them
    // (only when two passes leave registers and RAM exactly the same).
    bool skip_poll_loops = true;
    bool button_held = false;          // the USER button (PI11, high when pressed) is held down
    std::vector<PinAt> pins;           // named pins driven at virtual times (after every reset)
    uint32_t flash_seed = 1;           // picks what an interrupted flash operation leaves behind
    uint8_t flash_write_protected = 0; // bit n: option bytes protect sector n (nWRP clear)
};

// What the FLASH interface did since the Board was made.
struct FlashStats {
    uint64_t erases = 0;     // sector (or mass) erases completed
    uint64_t programs = 0;   // program operations completed
    uint64_t stalls = 0;     // core accesses to the array that waited for an operation
    uint64_t stalled_us = 0; // virtual time they waited
};

struct Machine;
class Com1Backend;

struct Clocks {
    uint32_t sysclk = 0;
    uint32_t hclk = 0;
    uint32_t pclk1 = 0;
    uint32_t pclk2 = 0;
};

// What left COM1's USART onto its TX wire.
struct Com1 {
    std::vector<uint8_t> bytes;
    double baud = 0;                       // measured from BRR and the kernel clock (0: never sent)
    std::string frame;                     // "8N1", "9E2", ... ("" when nothing was sent)
    std::optional<uint64_t> first_byte_us; // end of the first byte's stop bit
    std::optional<uint64_t> last_byte_us;  // end of the last byte's stop bit
};

struct Symbol {
    std::string name;
    uint32_t address = 0; // Thumb bit cleared for functions
    uint32_t size = 0;
    bool function = false;
};

// A `--peek` item: "SYMBOL" or "SYMBOL:BYTES".
struct Peek {
    std::string symbol;
    std::optional<size_t> bytes; // default: the symbol's size (4 when it has none)
};
constexpr size_t kMaxPeekBytes = 320u << 10; // all of RAM
// nullopt when the item is malformed (no symbol, BYTES not 1..kMaxPeekBytes).
std::optional<Peek> parse_peek(std::string_view item);

struct CallResult {
    Halt halt = Halt::none; // Halt::returned when the function returned
    uint32_t r0 = 0;        // r0 at return (meaningless unless returned)
};

class Board {
  public:
    explicit Board(Options options = {});
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // Loads the image from its ELF program headers and reads its symbol table, then resets.
    void load_elf(const std::string& path);
    // Power-on reset: peripherals to reset values, MSP and PC from the boot address
    // 0x00200000 (flash seen through ITCM), virtual time and counters to zero.
    void reset();

    // Runs until a halt (idle, a fault handler's loop, or options.max_ms of virtual time).
    // After stack_overflow the board stays halted until a reset.
    Halt run();
    // Runs for at most `ms` more virtual milliseconds (options.max_ms does not apply);
    // stops early on any halt.
    Halt run_for(double ms);
    // Runs one instruction (or takes the exception that is due): Halt::stopped, or the halt
    // that came first. For a debugger's single step.
    Halt step();

    Halt halt() const;
    uint32_t halt_pc() const;
    std::string halt_symbol() const; // symbol containing halt_pc ("" if none)

    // Calls `function` of the image in thread mode with up to 4 integer arguments (r0-r3),
    // interrupts still served (SysTick keeps ticking). Stops after `max_ms` virtual ms.
    // The core's registers are restored afterwards unless the call faulted; a core asleep in
    // WFE or SLEEPONEXIT runs the call and sleeps on.
    CallResult call(std::string_view function, const std::vector<uint32_t>& args = {},
                    double max_ms = 1000);

    // --- Observation ---
    const Com1& com1() const;
    const std::vector<std::string>& warnings() const;
    uint64_t instructions() const;
    uint64_t virtual_us() const;
    double virtual_ms() const;
    uint64_t cycles() const; // core cycles (= instructions) since reset
    Clocks clocks() const;
    uint32_t stack_low_water() const; // lowest main stack address seen in use
    double wall_seconds() const;      // host time spent running the guest
    uint64_t exception_entries(unsigned exception_number) const; // 15 = SysTick, 16+n IRQ n
    uint64_t irq_entries(unsigned irq) const { return exception_entries(16 + irq); }

    // --- Symbols and memory (guest addresses) ---
    std::optional<Symbol> symbol(std::string_view name) const;
    Symbol require_symbol(std::string_view name) const; // throws if missing
    std::string symbol_at(uint32_t address) const;      // "" if none
    std::vector<uint8_t> read(uint32_t address, size_t length) const;
    void write(uint32_t address, const std::vector<uint8_t>& bytes);
    uint32_t read32(uint32_t address) const;
    void write32(uint32_t address, uint32_t value);
    std::vector<uint8_t> read_symbol(std::string_view name,
                                     std::optional<size_t> length = {}) const;
    uint32_t read32_symbol(std::string_view name) const;
    void write32_symbol(std::string_view name, uint32_t value);

    // Peripheral and core registers by name: SYST_CSR, SCB_VTOR or VTOR, AIRCR, RCC_CR,
    // USART1_CR1, USART1_ISR, GPIOA_AFRH, NVIC_ISER1, NVIC_IPR37, MPU_RASR, ... Reading
    // this way has no side effects (no flag is cleared). Throws std::out_of_range.
    uint32_t reg(std::string_view name) const;
    static const std::vector<std::string>& report_register_names();
    // CPU registers: r0..r12, sp, lr, pc, xpsr, msp, psp, primask, basepri, faultmask,
    // control, ipsr (the model's exception number). Throws std::out_of_range.
    uint32_t cpu(std::string_view name) const;

    // --- Stimuli ---
    // Queues bytes on COM1's RX line starting at virtual time `at_us` (back to back at
    // the line rate the receiver is set to).
    void rx_at(uint64_t at_us, const std::vector<uint8_t>& bytes);
    // A byte completes in the receiver right now: RDR/RXNE, or ORE if RXNE is still set.
    void rx_now(uint8_t byte);
    // Pends device interrupt `irq` (0..97) now, or at virtual time `at_us`.
    void pend_irq(unsigned irq);
    void pend_irq_at(unsigned irq, uint64_t at_us);

    // --- Flash and power ---
    // Power lost now and back: RAM and registers are lost, the flash keeps what was written
    // (an erase or program in progress leaves the mix the seed picks), the board restarts from
    // reset. Stimuli of the options are queued again, as after any reset.
    void power_cut();
    // Contents of the whole flash (1 MB) from a file written by save_flash_image(); sectors
    // the loaded image occupies keep the image, as a programmer erases only those. Throws
    // std::runtime_error when the file cannot be read or is not 1 MB.
    void load_flash_image(const std::string& path);
    // Writes the whole flash to `path` (through a temporary file, renamed when complete).
    void save_flash_image(const std::string& path) const;
    FlashStats flash_stats() const;

    // --- Named pins (LD1 "LED", the USER button "BUTTON", the Arduino header "D0".."A5") ---
    std::vector<PinState> pins() const;
    // True for a name `--pin` and drive_pin() take: the button and the header pins.
    static bool pin_drivable(std::string_view name);
    // Drives a drivable pin from now on (an event at the current virtual time, so a core
    // waiting in a loop sees it at once). Throws std::out_of_range for another name.
    void drive_pin(std::string_view name, bool high);
    // Puts a voltage (0 to 3.3) on a drivable pin from now on: an analog input converts it, a
    // digital input reads it high from 1.65 V.
    void drive_pin_volts(std::string_view name, double volts);
    // The voltages put on pins (by --pin NAME=VOLTS, --pin-wave or drive_pin_volts).
    std::vector<std::pair<std::string, double>> pin_voltages() const;
    // `observer(name, level, at_ms)` after each change of a named pin's level.
    void on_pin_change(std::function<void(const std::string&, bool, double)> observer);
    // Writes a VCD of the named pins (and COM1's TX and RX lines, bit by bit, with `com1`)
    // from now until close_pin_log() or the Board's end. "" or why it cannot be written.
    std::string open_pin_log(const std::string& path, bool com1 = false);
    // "" or why the end of the log could not be written.
    std::string close_pin_log();

    // --- COM1's far side (default: the scripted bytes of the options) ---
    // A live backend (terminal, pseudo-terminal) makes run() pace virtual time to wall time
    // and not end at idle. Set before run().
    void set_com1_backend(std::unique_ptr<Com1Backend> backend);
    Com1Backend* com1_backend() const;

    // The model itself, for tools built into the simulator (GDB server, backends).
    Machine& machine();

    // The JSON report (`--report`): halt, halt_pc, halt_symbol, instructions, virtual_us,
    // clocks, com1, stack_low_water, warnings, peek, registers. `peeks` are
    // "SYMBOL" or "SYMBOL:BYTES". Throws std::out_of_range naming the symbol and address
    // when a peek cannot be read.
    std::string report_json(const std::vector<std::string>& peeks = {}) const;
    // Checks a peek item before the run: well formed, a known symbol, readable bytes.
    // Returns "" or the message for the user.
    std::string check_peek(std::string_view item) const;

  private:
    Machine& impl_m() const;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace larkfirm::sim
