// MPU registers: eight regions, stored as written. Accesses are not checked against them.
#pragma once

#include <array>
#include <cstdint>

namespace larkfirm::sim {

struct Machine;

class Mpu {
  public:
    explicit Mpu(Machine& m) : m_(m) {}
    void reset();
    uint32_t read(uint32_t offset);
    void write(uint32_t offset, uint32_t value);

  private:
    Machine& m_;
    uint32_t ctrl_ = 0, rnr_ = 0;
    std::array<uint32_t, 8> rbar_{}, rasr_{};
};

} // namespace larkfirm::sim
