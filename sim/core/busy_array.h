// The core's hook for a memory array that is sometimes busy (the board names the model).
#pragma once

#include <cstdint>

namespace larkfirm::sim {

// A memory array the core cannot read while it is busy (a flash under erase or program). The
// core hands it the accesses the bus refused and, while Scheduler::array_busy is set, each read
// it is about to make (fetches, vectors); the array decides what they wait for.
class BusyArray {
  public:
    virtual ~BusyArray() = default;
    // A load, store or fetch the bus refused: true when the array took it (the access goes on).
    virtual bool guest_access(uint32_t addr, unsigned size, bool store, uint32_t value) = 0;
    // The core is about to read `addr`: returns once the array lets it.
    virtual void guest_read(uint32_t addr) = 0;
};

} // namespace larkfirm::sim
