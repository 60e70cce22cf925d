// NVIC: the register view of device interrupts 0..97. Their state lives in the exception
// engine (core/exceptions.h).
#pragma once

#include <cstdint>

namespace larkfirm::sim {

struct Machine;

class Nvic {
  public:
    explicit Nvic(Machine& m) : m_(m) {}
    uint32_t read(uint32_t offset, unsigned size);
    void write(uint32_t offset, unsigned size, uint32_t value);

  private:
    Machine& m_;
};

} // namespace larkfirm::sim
