// The owner of exception state: pending, active and enabled exceptions, priorities,
// pre-emption, entry and return frames, tail-chaining, fault escalation and lockup.
// Unicorn only runs instructions; every exception is taken here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace larkfirm::sim {

struct Machine;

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
    kMunstkerr = 1u << 3,
    kMstkerr = 1u << 4,
    kMmarvalid = 1u << 7,
    kIbuserr = 1u << 8,
    kPreciserr = 1u << 9,
    kMlsperr = 1u << 5,
    kUnstkerr = 1u << 11,
    kStkerr = 1u << 12,
    kLsperr = 1u << 13,
    kBfarvalid = 1u << 15,
    kUndefinstr = 1u << 16,
    kInvstate = 1u << 17,
    kInvpc = 1u << 18,
    kNocp = 1u << 19,
    kUnaligned = 1u << 24,
    kDivbyzero = 1u << 25,
};

// FPCCR bits.
enum : uint32_t {
    kLspact = 1u << 0,
    kFpUser = 1u << 1,
    kFpThread = 1u << 3,
    kHfrdy = 1u << 4,
    kMmrdy = 1u << 5,
    kBfrdy = 1u << 6,
    kMonrdy = 1u << 8,
    kLspen = 1u << 30,
    kAspen = 1u << 31,
    kFpccrWritable =
        kLspact | kFpUser | kFpThread | kHfrdy | kMmrdy | kBfrdy | kMonrdy | kLspen | kAspen,
    kFpccrReset = kAspen | kLspen,
};
// SCR bits.
enum : uint32_t { kSleeponexit = 1u << 1, kSevonpend = 1u << 4 };
// FPSCR bits a new FP context takes from FPDSCR (AHP, DN, FZ, RMode).
constexpr uint32_t kFpdscrBits = 0x07C00000u;

class Exceptions {
  public:
    explicit Exceptions(Machine& m) : m_(m) {}
    void reset();

    std::array<bool, kExceptionCount> pending{}, active{};
    std::array<uint8_t, kExceptionCount> prio_byte{}; // configurable priority bytes
    std::array<bool, kIrqCount> enabled{};
    std::array<uint64_t, kExceptionCount> entries{};
    std::vector<unsigned> active_stack; // nesting order
    uint32_t prigroup = 0;
    uint32_t vtor = 0;
    uint32_t cfsr = 0, hfsr = 0, mmfar = 0, bfar = 0;
    uint32_t shcsr_enables = 0; // bits 16..18
    bool locked_up = false;
    // FP context control (FPCCR, FPCAR, FPDSCR) and SCR, which entry, return and sleep read.
    uint32_t fpccr = 0, fpcar = 0, fpdscr = 0, scr = 0;
    // The event register (SEV, exception entry and return, SEVONPEND): what WFE waits on.
    bool event = false;

    int priority_of(unsigned exc) const;
    int group_of(int prio) const;
    int execution_priority() const;
    unsigned current() const { return active_stack.empty() ? 0 : active_stack.back(); }
    bool exception_enabled(unsigned exc) const;
    std::optional<unsigned> takeable() const;
    bool something_masked() const;
    void set_pending(unsigned exc);
    // Level-type device interrupt lines that are asserted pend again.
    void refresh_lines();
    bool enter(unsigned exc, uint32_t return_address);
    void exception_return(uint32_t exc_return);
    void fault(unsigned kind, uint32_t cfsr_bits, uint32_t return_address);
    void take_pending();
    // What an FP instruction does before it runs (CPACR allowed it): the lazy save of the
    // interrupted context's FP state, and a new FP context. False: the save faulted (the fault
    // is pending) and the instruction does not run.
    bool fp_check(uint32_t at);
    // FPCCR, CPACR or FPDSCR changed: whether FP instructions need fp_check first.
    void update_fp_gate();

  private:
    unsigned push_frame(uint32_t at, const uint32_t* words, uint32_t len);
    unsigned pop_frame(uint32_t at, uint32_t* words, uint32_t len);
    unsigned derived_fault(unsigned kind, int exec);
    bool chain_to(unsigned exc, uint32_t exc_return);
    void lock_up(const std::string& why, uint32_t pc);
    void note_fp_frame(uint32_t frame_ptr);
    bool preserve_fp(uint32_t at);
    Machine& m_;
};

} // namespace larkfirm::sim
