// What the fast path needs to know of a translated block without running it: how many
// instructions it holds, where its last one is, and which of its instructions the run loop
// must see one at a time (FP, mask changes, stack pointer writes it cannot follow).
#pragma once

#include <array>
#include <cstdint>

namespace larkfirm::sim {

// One Thumb instruction's effect on SP.
struct SpEffect {
    int32_t delta = 0;    // bytes added to SP (negative: the stack grows)
    bool dynamic = false; // SP is written with a value not known from the encoding
};

// hw2 is ignored for a 16-bit instruction.
bool is_wide(uint16_t hw1);
SpEffect sp_effect(uint16_t hw1, uint16_t hw2);
bool is_unmask(uint16_t hw1, uint16_t hw2, bool wide); // CPSIE, MSR to a mask register
bool is_fp(uint16_t hw1, uint16_t hw2, bool wide);     // CP10/CP11
// The instructions an IT makes conditional (0: not an IT).
unsigned it_slots(uint16_t hw1);
// Bytes taken by `slots` instructions from `p` (0: not all of them in [p, p + avail)).
uint32_t span(const uint8_t* p, uint32_t avail, unsigned slots);

// How instructions are counted: one each, in program order, and an IT counts the
// instructions it makes conditional together with itself, taken or not (the code hook does
// not see a skipped one). The core is not stopped for events between an IT and the end of
// its instructions.

struct BlockInfo {
    uint32_t addr = 0xFFFFFFFF, size = 0;
    uint32_t gen = 0; // BlockCache::gen when it was decoded
    uint32_t insns = 0;
    uint32_t last = 0;       // address of the last instruction
    int32_t sp_low = 0;      // lowest SP in the block, relative to SP at its start (<= 0)
    bool sp_dynamic = false; // an SP write the decoder cannot follow
    bool fp = false;
    bool unmask_mid = false;          // a mask change before the last instruction
    bool unmask_last = false;         // the last instruction changes the masks
    uint32_t it_addr = 0, it_end = 0; // an IT whose instructions run on past the block
    bool exact = false; // lies in code run one instruction at a time (set by the caller)
    int32_t fn = -1;    // the function it lies in, while that is on probation
};

// Decodes blocks from host memory; a direct-mapped cache keeps what it found.
class BlockCache {
  public:
    BlockInfo& find(uint32_t addr, uint32_t size) {
        BlockInfo& b = slots_[(addr >> 1) & (kSlots - 1)];
        return b.addr == addr && b.size == size && b.gen == gen ? b : miss_slot(b);
    }
    // `avail`: bytes readable at `code` (the block and what follows it).
    static void decode(BlockInfo& b, const uint8_t* code, uint32_t avail);
    void clear() { ++gen; }
    uint32_t gen = 1;

  private:
    BlockInfo& miss_slot(BlockInfo& b) {
        b.gen = 0; // the caller decodes it
        return b;
    }
    static constexpr uint32_t kSlots = 1u << 12;
    std::array<BlockInfo, kSlots> slots_{};
};

} // namespace larkfirm::sim
