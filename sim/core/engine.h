// The seam between the core and whatever runs its instructions. The rest of the simulator
// speaks only these types: registers, access rights, traps, how a run ended, memory hooks.
// Two engines implement it: the borrowed one (unicorn_engine.cpp) and our own interpreter
// (own/). Exceptions, time and the models stay ours whichever runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace larkfirm::sim {

struct Machine;

// Core registers. r0..r15 are numbered as in the instruction set; s0..s31 follow the
// special registers in order.
enum class Reg : uint8_t {
    r0,
    r1,
    r2,
    r3,
    r4,
    r5,
    r6,
    r7,
    r8,
    r9,
    r10,
    r11,
    r12,
    sp,
    lr,
    pc,
    xpsr,
    msp,
    psp,
    primask,
    basepri,
    faultmask,
    control,
    fpscr,
    s0,
    count = uint8_t(s0) + 32,
};
constexpr Reg rreg(unsigned i) {
    return Reg(i);
}
constexpr Reg sreg(unsigned i) {
    return Reg(unsigned(Reg::s0) + i);
}

// Access rights of a mapped range.
namespace prot {
enum : uint32_t { none = 0, read = 1, write = 2, exec = 4, all = 7 };
}

// Exceptional events the engine meets while running an instruction; the exception engine
// turns them into faults or returns.
enum class Trap {
    undefined,      // an encoding the core does not execute
    svc,            // SVC: the PC is past the instruction
    prefetch_abort, // a fetch from the never-execute region (an EXC_RETURN value, most often)
    data_abort,     // a precise bus error on a load or store
    bkpt,           // BKPT with no debugger
    exception_exit, // a branch to an EXC_RETURN value
    nocp,           // a coprocessor instruction with the coprocessor absent
    invstate,       // an interworking branch to ARM state
    unaligned,      // an unaligned access that must fault
    divbyzero,      // a division by zero with DIV_0_TRP set
    other,
};

// How a run of the engine ended.
enum class RunEnd {
    ok, // stopped on request (or by a trap the hooks saw)
    fetch_unmapped,
    fetch_prot,
    read_unmapped,
    write_unmapped,
    read_prot,
    write_prot,
    insn_invalid,
    other,
};

// A register block's access functions: `offset` from the block's base.
using MmioRead = uint32_t (*)(void* ud, uint32_t offset, unsigned size);
using MmioWrite = void (*)(void* ud, uint32_t offset, unsigned size, uint32_t value);
// An observed guest load or store, before it takes effect.
using AccessHook = void (*)(void* ud, uint32_t addr, unsigned size, bool store, uint32_t value);

enum class EngineKind { unicorn, own };
const char* engine_name(EngineKind k);

class Engine {
  public:
    virtual ~Engine() = default;
    virtual EngineKind kind() const = 0;
    // A fresh core with nothing mapped.
    virtual void open() = 0;

    virtual uint32_t reg(Reg r) const = 0;
    virtual void set_reg(Reg r, uint32_t value) = 0;

    virtual void map_ram(uint32_t base, uint32_t size, uint32_t rights, uint8_t* host) = 0;
    virtual void map_mmio(uint32_t base, uint32_t size, MmioRead read, void* read_data,
                          MmioWrite write, void* write_data) = 0;
    // Loads and/or stores (Bus::Access bits) in [begin, end]. Returns a handle.
    virtual int add_access_hook(uint32_t begin, uint32_t end, unsigned accesses, AccessHook hook,
                                void* ud) = 0;
    virtual void remove_access_hook(int handle) = 0;

    // Runs from `pc` until the scheduler stops it, a trap, or an access it cannot make.
    // Before each instruction the engine calls Scheduler::on_code (or does what it does,
    // exactly, itself).
    virtual RunEnd start(uint32_t pc) = 0;
    virtual void stop() = 0;
    // The PC after start() returned.
    virtual uint32_t pc() const = 0;
    // New access rights for a mapped range; not from inside a memory hook.
    virtual void protect(uint32_t base, uint32_t size, uint32_t rights) = 0;
    // Code in [begin, begin + length) may have changed.
    virtual void forget_code(uint32_t begin, uint32_t length) = 0;
    // Words for RunEnd::other.
    virtual std::string describe(RunEnd e) const = 0;
};

std::unique_ptr<Engine> make_unicorn_engine(Machine& m);
std::unique_ptr<Engine> make_own_engine(Machine& m);

} // namespace larkfirm::sim
