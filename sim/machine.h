// The board model's core: Unicorn wrapper, memory map, virtual clock with its event queue,
// and the exception engine. Peripheral models hang off it and ask it for cross-block facts.
#pragma once

#include "larkfirm_sim.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <unicorn/unicorn.h>

namespace larkfirm::sim {

struct Machine;

// "0x0800012c"
std::string hex(uint32_t v);

// A register block answering word accesses at its base address.
class Peripheral {
  public:
    Peripheral(Machine& m, std::string name, uint32_t base, uint32_t size)
        : m_(m), name_(std::move(name)), base_(base), size_(size) {}
    virtual ~Peripheral() = default;
    const std::string& name() const { return name_; }
    uint32_t base() const { return base_; }
    uint32_t size() const { return size_; }
    virtual void reset() = 0;
    // `guest` is false for reads from the library (no read side effects).
    virtual uint32_t read(uint32_t offset, bool guest) = 0;
    virtual void write(uint32_t offset, uint32_t value) = 0;
    // Register names for reg(): "CR1" -> 0x00 ...
    virtual std::vector<std::pair<std::string, uint32_t>> registers() const = 0;
    // RCC enable bit gating this block's clock (nullopt: always clocked).
    virtual bool clocked() const { return true; }
    Machine& machine() { return m_; }

  protected:
    Machine& m_;

  private:
    std::string name_;
    uint32_t base_;
    uint32_t size_;
};

class Rcc;
class Pwr;
class FlashIf;
class Gpio;
class Usart;
class SysTick;
class Nvic;
class Scb;
class Mpu;

// Exception numbers.
enum : unsigned {
    kNmi = 2,
    kHardFault = 3,
    kMemManage = 4,
    kBusFault = 5,
    kUsageFault = 6,
    kSvcall = 11,
    kDebugMon = 12,
    kPendSv = 14,
    kSysTick = 15,
    kIrq0 = 16,
    kIrqCount = 98,
    kExceptionCount = kIrq0 + kIrqCount,
};

// CFSR bits the model raises.
enum : uint32_t {
    kIaccviol = 1u << 0,
    kDaccviol = 1u << 1,
    kMmarvalid = 1u << 7,
    kIbuserr = 1u << 8,
    kPreciserr = 1u << 9,
    kStkerr = 1u << 12,
    kBfarvalid = 1u << 15,
    kUndefinstr = 1u << 16,
    kInvstate = 1u << 17,
    kInvpc = 1u << 18,
    kNocp = 1u << 19,
    kUnaligned = 1u << 24,
    kDivbyzero = 1u << 25,
};

struct Event {
    uint64_t id;
    uint64_t at_ps;
    std::function<void()> fire;
};

struct Machine {
    explicit Machine(Options options);
    ~Machine();

    Options opt;
    uc_engine* uc = nullptr;

    // --- memory ---
    static constexpr uint32_t kFlashBase = 0x08000000, kFlashSize = 1u << 20;
    static constexpr uint32_t kFlashItcm = 0x00200000;
    static constexpr uint32_t kItcmBase = 0x00000000, kItcmSize = 16u << 10;
    static constexpr uint32_t kRamBase = 0x20000000, kRamSize = 320u << 10;
    static constexpr uint32_t kRamFill = 0xA5A5A5A5; // power-on RAM is not zero
    std::vector<uint8_t> flash, ram, itcm;
    uint8_t* host_ptr(uint32_t addr, uint32_t len);
    bool read_mem(uint32_t addr, void* out, uint32_t len);
    bool write_mem(uint32_t addr, const void* in, uint32_t len);
    uint32_t rd32(uint32_t addr, bool* ok = nullptr);

    // --- symbols ---
    std::map<std::string, Symbol, std::less<>> symbols;
    std::vector<Symbol> functions; // sorted by address
    std::string symbol_at(uint32_t addr) const;
    bool image_loaded = false;

    // --- peripherals ---
    std::vector<std::unique_ptr<Peripheral>> blocks; // chip blocks (mmio mapped one by one)
    Rcc* rcc = nullptr;
    Pwr* pwr = nullptr;
    FlashIf* flashif = nullptr;
    std::array<Gpio*, 11> gpio{};
    Usart* usart1 = nullptr;
    Usart* usart6 = nullptr;
    Usart* uart7 = nullptr;
    std::unique_ptr<SysTick> systick;
    std::unique_ptr<Nvic> nvic;
    std::unique_ptr<Scb> scb;
    std::unique_ptr<Mpu> mpu;
    Peripheral* find_block(std::string_view name) const;
    struct Unmodelled {
        Machine* m;
        uint32_t base, size;
    };
    std::vector<std::unique_ptr<Unmodelled>> unmodelled;

    // --- virtual time: one instruction = one core (HCLK) cycle ---
    uint64_t n = 0;         // instructions (= core cycles) since reset
    uint64_t seg_n = 0;     // start of the current constant-clock segment
    uint64_t seg_ps = 0;    // its time
    uint64_t period_ps = 0; // core clock period
    uint32_t core_hz = 0;
    uint64_t now_ps() const { return seg_ps + (n - seg_n) * period_ps; }
    uint64_t now_us() const { return now_ps() / 1000000; }
    void clock_changed(); // called by RCC when HCLK may have changed
    Clocks clocks() const;

    // --- events ---
    std::vector<Event> events;
    uint64_t next_event_id = 1;
    uint64_t schedule(uint64_t at_ps, std::function<void()> fire);
    void cancel(uint64_t id);
    bool stimulus_pending() const; // rx bytes or injected irqs still to come
    std::vector<uint64_t> stimulus_ids;

    // --- slice control (per-instruction counter in the code hook) ---
    uint64_t slice_end = 0;
    bool stop_now = false;     // stop before the next instruction
    uint32_t last_pc = 0;      // address of the instruction being executed
    bool watch_unmask = false; // something pending is masked: stop after CPSIE/MSR
    bool prev_unmask = false;
    static constexpr uint32_t kNoWatch = 0xFFFFFFFF;
    static constexpr uint64_t kProbe = 256; // instructions per polling-loop probe
    uint32_t watch_pc = kNoWatch;           // stop when this PC comes round again
    uint64_t watch_from = 0;
    bool watch_hit = false;
    uint64_t mmio_writes = 0;
    std::vector<uint8_t> ram_snap, itcm_snap;
    bool run_slice(uint64_t end);
    bool skip_poll_loop(uint64_t target);
    bool spin_check = true; // stop when an instruction repeats at once (b .)
    bool spun = false;
    bool fp_denied = true; // CPACR denies CP10/CP11: trap FP instructions
    std::optional<uint32_t> nocp_pc;
    void request_stop() { stop_now = true; }

    // intr/unmapped notes from hooks
    int pending_intr = -1;
    uint32_t intr_pc = 0;
    std::optional<uint32_t> bad_addr;
    bool bad_write = false;
    bool mmio_bus_error = false;

    // --- exception engine ---
    std::array<bool, kExceptionCount> pending{}, active{};
    std::array<uint8_t, kExceptionCount> prio_byte{}; // configurable priority bytes
    std::array<bool, kIrqCount> enabled{};
    std::array<uint64_t, kExceptionCount> entries{};
    std::vector<unsigned> active_stack; // nesting order
    uint32_t prigroup = 0;
    uint32_t vtor = 0;
    uint32_t cfsr = 0, hfsr = 0, mmfar = 0, bfar = 0;
    uint32_t shcsr_enables = 0; // bits 16..18
    int priority_of(unsigned exc) const;
    int group_of(int prio) const;
    int execution_priority() const;
    unsigned current_exception() const { return active_stack.empty() ? 0 : active_stack.back(); }
    bool exception_enabled(unsigned exc) const;
    std::optional<unsigned> takeable() const;
    bool something_masked() const;
    void set_pending(unsigned exc);
    void refresh_lines();
    bool enter_exception(unsigned exc, uint32_t return_address);
    void exception_return(uint32_t exc_return);
    void fault(unsigned kind, uint32_t cfsr_bits, uint32_t return_address);
    void take_pending();
    bool locked_up = false;

    // --- halting ---
    Halt halt = Halt::none;
    uint32_t halt_pc = 0;
    uint32_t pc = 0; // where the next slice starts
    uint64_t limit_ps = 0;
    std::optional<uint32_t> call_return; // call(): magic return address
    bool returned = false;
    bool at_branch_to_self(uint32_t addr);
    Halt run_until(uint64_t limit);
    void slice();
    std::chrono::steady_clock::duration wall{};

    // --- observations ---
    Com1 com1;
    std::vector<std::string> warnings;
    std::vector<std::string> load_warnings;
    std::set<std::string> warned;
    void warn(const std::string& text);      // every time
    void warn_once(const std::string& text); // first time only
    uint32_t min_sp = 0xFFFFFFFF;
    uint32_t initial_sp = 0;
    void note_sp();
    uint32_t stack_low_water() const;

    // --- registers ---
    uint32_t reg(uint32_t id) const;
    void set_reg(uint32_t id, uint32_t v);
    bool reset_requested = false;

    void reset();
    void load_elf(const std::string& path);
    void map_memory();
};

} // namespace larkfirm::sim
