// A stack that grows down into the image's static data is a fault of its own: the run stops
// (Halt::stack_overflow) with the warning `stack overflow into .bss at 0x2000fff8`, before the
// damage spreads. The static data's top comes from the image's symbols: _esram_bss when its
// .sram_bss holds anything, else _ebss. Watched are the stores into its top kStackWatchBytes
// (a stack grows down through them first) made by the stack: with SP below the top, or within
// 256 bytes below SP, the reach of one push (a frame larger than the window may skip it).
#pragma once

#include <cstdint>
#include <string>

namespace larkfirm::sim {

struct Machine;

constexpr uint32_t kStackWatchBytes = 8192;

class StackWatch {
  public:
    explicit StackWatch(Machine& m) : m_(m) {}
    // After an image is loaded: watches its static data (nothing when it has none in RAM).
    void attach();
    // Since the last reset: the store that reached static data.
    bool hit() const { return hit_; }
    void clear() { hit_ = false; }

  private:
    Machine& m_;
    int watch_ = 0;
    uint32_t top_ = 0;
    std::string section_;
    bool hit_ = false;
};

} // namespace larkfirm::sim
