// What every memory-mapped peripheral model declares about itself: where it sits, which RCC
// bits gate its clock and reset it, its interrupt lines and its register names. The
// machine maps, resets, gates and polls the models from these declarations alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace larkfirm::sim {

struct Machine;

// A bit in an RCC register: offset of the register in RCC, bit number.
struct RccBit {
    uint32_t offset = 0;
    unsigned bit = 0;
    bool operator==(const RccBit&) const = default;
};

// RCC register offsets the models name their bits by.
namespace rcc_reg {
constexpr uint32_t AHB1RSTR = 0x10, APB1RSTR = 0x20, APB2RSTR = 0x24;
constexpr uint32_t AHB1ENR = 0x30, APB1ENR = 0x40, APB2ENR = 0x44;
} // namespace rcc_reg

struct ModelInfo {
    std::string name;              // as the reference manual names the block: "USART1"
    uint32_t base = 0;             // bus address
    uint32_t size = 0x400;         // bytes of the address window
    std::optional<RccBit> clock{}; // its RCC clock enable (none: always clocked)
    std::optional<RccBit> reset{}; // its RCC reset bit (none: only a system reset)
    std::vector<unsigned> irqs{};  // its device interrupt lines (NVIC numbers)
};

using RegisterNames = std::vector<std::pair<std::string, uint32_t>>;

// A register block answering word accesses in its window.
class Peripheral {
  public:
    Peripheral(Machine& m, ModelInfo info) : m_(m), info_(std::move(info)) {}
    virtual ~Peripheral() = default;
    Peripheral(const Peripheral&) = delete;
    Peripheral& operator=(const Peripheral&) = delete;

    const ModelInfo& info() const { return info_; }
    const std::string& name() const { return info_.name; }
    uint32_t base() const { return info_.base; }
    uint32_t size() const { return info_.size; }

    virtual void reset() = 0;
    // `guest` is false for reads from the library or a debugger (no read side effects).
    virtual uint32_t read(uint32_t offset, bool guest) = 0;
    virtual void write(uint32_t offset, uint32_t value) = 0;
    // Register names for reg(): "CR1" -> 0x00 ...
    virtual RegisterNames registers() const = 0;
    // Level of interrupt line `index` of info().irqs.
    virtual bool irq_level(unsigned /*index*/) const { return false; }
    // Busy with work that finishes by itself (a frame shifting out): a core that spins in
    // a branch to itself is not at rest until this ends.
    virtual bool busy() const { return false; }

    // The RCC clock enable is set (always true without one).
    bool clocked() const;
    Machine& machine() { return m_; }

  protected:
    Machine& m_;

  private:
    ModelInfo info_;
};

} // namespace larkfirm::sim
