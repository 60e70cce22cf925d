// The owner of exception state: pending, active and enabled exceptions, priorities,
// pre-emption, entry and return frames, tail-chaining, fault escalation and lockup.
// Unicorn only runs instructions; every exception is taken here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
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

  private:
    Machine& m_;
};

} // namespace larkfirm::sim
