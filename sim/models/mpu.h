// MPU registers: eight regions, stored as written, and enforced for privileged code on ITCM RAM
// and SRAM (the memories no other model restricts) at the engine's 1 KB page granularity: a
// page gets what its most permissive 32 bytes allow, with a warning when its bytes differ. Not
// modelled: unprivileged access, HFNMIENA (regions also apply in HardFault and NMI), the flash
// and peripheral windows, and the memory attributes (caches are transparent).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace larkfirm::sim {

struct Machine;

class Mpu {
  public:
    explicit Mpu(Machine& m);
    void reset();
    uint32_t read(uint32_t offset);
    void write(uint32_t offset, uint32_t value);
    // prot::* rights the regions (or the default map) give a privileged access at `addr`.
    uint32_t access_at(uint32_t addr) const;
    // The model has restricted the page of `addr`: an access the engine refused there is an MPU
    // violation (MemManage), not a bus error.
    bool restricts(uint32_t addr) const;

  private:
    void schedule_apply();
    void apply();
    Machine& m_;
    uint32_t ctrl_ = 0, rnr_ = 0;
    std::array<uint32_t, 8> rbar_{}, rasr_{};
    std::vector<uint32_t> page_prot_; // rights given to each enforced page, in page order
    bool apply_pending_ = false;
};

} // namespace larkfirm::sim
