// The machine: the core (engine, bus, exception engine, scheduler), the models the board
// puts on the bus, the image's symbols and what the run observed. Models reach the rest
// of the chip through the services below.
#pragma once

#include "core/busy_array.h"
#include "core/bus.h"
#include "core/cpu.h"
#include "core/exceptions.h"
#include "core/scheduler.h"
#include "larkfirm_sim.h"
#include "models/model.h"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace larkfirm::sim {

class Rcc;
class Pwr;
class FlashIf;
class SysTick;
class Nvic;
class Scb;
class Mpu;

// "0x0800012c"
std::string hex(uint32_t v);

struct Machine {
    Machine();
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    Cpu cpu{*this};
    Bus bus{*this};
    Exceptions exc{*this};
    Scheduler sched{*this};

    // --- models (the board adds them) ---
    std::vector<std::unique_ptr<Peripheral>> models; // memory-mapped blocks
    template <class T, class... A> T& add(A&&... args) {
        auto p = std::make_unique<T>(*this, std::forward<A>(args)...);
        T& ref = *p;
        models.push_back(std::move(p));
        return ref;
    }
    Peripheral* find_model(std::string_view name) const;
    // Cross-block facts: the clock tree, the regulator, the flash latency.
    Rcc* rcc = nullptr;
    Pwr* pwr = nullptr;
    FlashIf* flashif = nullptr;
    // A memory array that closes while busy (the flash during an operation), set by the board.
    BusyArray* busy_array = nullptr;
    // Core blocks in the System Control Space.
    std::unique_ptr<SysTick> systick;
    std::unique_ptr<Nvic> nvic;
    std::unique_ptr<Scb> scb;
    std::unique_ptr<Mpu> mpu;
    // A rising RCC reset bit resets the models that name it.
    void reset_models(RccBit bit);
    // Run after every reset (board stimuli, backends).
    std::vector<std::function<void()>> on_reset;
    std::vector<std::function<void()>> on_system_reset;

    // --- services for the models ---
    uint64_t now_ps() const { return sched.now_ps(); }
    uint64_t now_us() const { return sched.now_us(); }
    uint64_t cycles() const { return sched.n; }
    uint64_t schedule(uint64_t at_ps, std::function<void()> fire) {
        return sched.schedule(at_ps, std::move(fire));
    }
    void cancel(uint64_t id) { sched.cancel(id); }
    void request_stop() { sched.request_stop(); }
    void set_pending(unsigned exc_number) { exc.set_pending(exc_number); }
    void refresh_lines() { exc.refresh_lines(); }
    void clock_changed(); // HCLK may have changed
    Clocks clocks() const;
    void warn(const std::string& text);      // every time
    void warn_once(const std::string& text); // first time only
    bool echo_warnings = false;
    bool skip_poll_loops = true; // see Options::skip_poll_loops

    // --- symbols ---
    std::map<std::string, Symbol, std::less<>> symbols;
    std::vector<Symbol> functions; // sorted by address
    std::string symbol_at(uint32_t addr) const;
    bool image_loaded = false;
    // Flash the image occupies: offsets into the array and lengths of its loaded segments.
    std::vector<std::pair<uint32_t, uint32_t>> image_ranges;

    // --- observations ---
    std::vector<std::string> warnings;
    std::vector<std::string> load_warnings;
    std::set<std::string> warned;
    uint32_t min_sp = 0xFFFFFFFF;
    uint32_t initial_sp = 0;
    void note_sp();
    void note_sp_value(uint32_t sp) {
        if (sp >= Bus::kRamBase && sp <= Bus::kRamBase + Bus::kRamSize && sp < min_sp) min_sp = sp;
    }
    uint32_t stack_low_water() const;

    // Power-on reset of everything; the board's on_reset hooks run last.
    void reset();
    // The chip's own reset (AIRCR.SYSRESETREQ): core, memories and peripherals as at power-on,
    // but the world outside goes on: virtual time runs on, bytes and stimuli still to come
    // arrive as planned, what COM1 carried stays recorded. Then the on_system_reset hooks.
    void system_reset();
    void restart(bool power_on);
    void load_elf(const std::string& path);
};

} // namespace larkfirm::sim
