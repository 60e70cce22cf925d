// What the code hook needs to know of each instruction, decoded once from its bytes: whether
// it may write SP (the lowest-SP figure reads SP only after those), whether it is an FP
// instruction (trapped while CPACR denies CP10/CP11), whether it unmasks exceptions, and the few
// others the code hook must see (divisions, events).
// Flash code is decoded once per address and kept until the flash changes; RAM code is
// decoded each time it runs.
#pragma once

#include <cstdint>
#include <vector>

namespace larkfirm::sim {

struct Machine;

namespace code_info {
// div: SDIV, UDIV (trapped by CCR.DIV_0_TRP); event: WFE, SEV; control: MSR CONTROL.
enum : uint8_t {
    known = 1,
    sp_write = 2,
    fp = 4,
    unmask = 8,
    div = 16,
    event = 32,
    control = 64,
};
// Facts of the instruction whose halfwords are hw1, hw2 (hw2 ignored for a 16-bit one).
uint8_t decode(uint16_t hw1, uint16_t hw2);
} // namespace code_info

class CodeInfo {
  public:
    explicit CodeInfo(Machine& m) : m_(m) {}
    // The facts of the instruction at `addr` (code_info flags; 0 when it is not memory).
    uint8_t at(uint32_t addr) {
        uint32_t off = flash_offset(addr);
        if (off < kFlashSize && gen_ == gen_now()) {
            uint8_t f = table_[off >> 1];
            if (f) return f;
        }
        return slow(addr);
    }

  private:
    static constexpr uint32_t kFlashSize = 1u << 20;
    static uint32_t flash_offset(uint32_t addr) {
        uint32_t off = addr - 0x08000000u;
        return off < kFlashSize ? off : addr - 0x00200000u;
    }
    uint64_t gen_now() const;
    uint8_t slow(uint32_t addr);
    Machine& m_;
    std::vector<uint8_t> table_;
    uint64_t gen_ = ~0ull;
};

} // namespace larkfirm::sim
