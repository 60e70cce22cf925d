// Our own engine's core state: registers, flags, the IT state, the decoded-instruction
// record, and the memory fast path every load and store goes through.
#pragma once

#include "core/engine.h"
#include "core/own/memory.h"

#include <cstdint>
#include <cstring>

namespace larkfirm::sim {
struct Machine;
class Scheduler;
} // namespace larkfirm::sim

namespace larkfirm::sim::own {

struct Core;
struct Op;
using Exec = void (*)(Core& c, const Op& op);

// One decoded instruction. Branch and literal targets are absolute: a decoded page belongs
// to one address.
struct Op {
    Exec fn;
    uint32_t imm; // immediate, target, register list
    uint8_t d, n, m, a;
    uint8_t len; // 2 or 4
    uint8_t s;   // 1: sets flags; 2: sets flags outside an IT block (the 16-bit forms)
    uint8_t st;  // shift type (0 LSL, 1 LSR, 2 ASR, 3 ROR, 4 RRX)
    uint8_t sn;  // shift amount; carry source of an immediate (0 keep, 1 clear, 2 set)
    uint16_t k;  // the handler's own sub-kind
    uint16_t hw1, hw2;
    bool sp_write; // may write SP (the lowest-SP figure looks only after these)
    // Not run in a straight run (engine.cpp): undecoded, IT, or it may write SP.
    bool gate;
    uint8_t fast; // FastKind (exec.h): how a straight run executes it
};

constexpr uint32_t kN = 1u << 31, kZ = 1u << 30, kC = 1u << 29, kV = 1u << 28, kQ = 1u << 27;

struct Core {
    uint32_t r[16] = {};
    uint32_t apsr = 0; // N Z C V Q in bits 31..27, GE in 19..16
    uint32_t ipsr = 0;
    uint32_t epsr_t = 1; // the Thumb bit
    uint8_t it = 0;      // ITSTATE
    bool in_it = false;  // the current instruction is inside an IT block
    uint32_t primask = 0, basepri = 0, faultmask = 0, control = 0;
    uint32_t psp = 0;
    uint32_t s[32] = {};
    uint32_t fpscr = 0;
    bool exclusive = false;

    uint32_t pc = 0;  // this instruction
    uint32_t npc = 0; // the next one, when jumped
    bool jumped = false;
    bool stopped = false;
    bool faulted = false; // an access failed: the instruction leaves its registers alone
    RunEnd end = RunEnd::ok;

    Memory mem;
    Machine* m = nullptr;
    Scheduler* sched = nullptr;
    const bool* fp_gate = nullptr; // Scheduler::fp_gate

    // --- flags ---
    bool flag_c() const { return apsr & kC; }
    [[gnu::always_inline]] void set_nz(uint32_t v) {
        apsr = (apsr & ~(kN | kZ)) | (v & kN) | (v == 0 ? kZ : 0);
    }
    [[gnu::always_inline]] void set_nzc(uint32_t v, bool c) {
        apsr = (apsr & ~(kN | kZ | kC)) | (v & kN) | (v == 0 ? kZ : 0) | (c ? kC : 0);
    }
    [[gnu::always_inline]] void set_nzcv(uint32_t v, bool c, bool ov) {
        apsr = (apsr & 0x0FFFFFFFu) | (v & kN) | (v == 0 ? kZ : 0) | (c ? kC : 0) | (ov ? kV : 0);
    }
    bool cond(unsigned cond) const;

    // --- branches ---
    void jump(uint32_t target) {
        npc = target;
        jumped = true;
    }
    void branch(uint32_t target) { jump(target & ~1u); }
    // An interworking branch (BX, BLX, a load into the PC).
    void bx(uint32_t target);
    void trap(Trap t, uint32_t at);
    void end_slice(); // after this instruction
    void unknown();   // an encoding this engine does not execute: the run stops

    // --- memory ---
    // The fast path alone: false when the access wants the slow one.
    template <unsigned SZ> [[gnu::always_inline]] bool try_load(uint32_t a, uint32_t& v) const {
        uint32_t off = a & Memory::kPageMask;
        uint8_t* p = mem.rd[a >> Memory::kPageBits];
        if (!p || off > Memory::kPage - SZ) return false;
        if constexpr (SZ == 4) {
            std::memcpy(&v, p + off, 4);
        } else if constexpr (SZ == 2) {
            uint16_t h;
            std::memcpy(&h, p + off, 2);
            v = h;
        } else {
            v = p[off];
        }
        return true;
    }
    template <unsigned SZ> [[gnu::always_inline]] bool try_store(uint32_t a, uint32_t v) {
        uint32_t off = a & Memory::kPageMask;
        uint8_t* p = mem.wr[a >> Memory::kPageBits];
        if (!p || off > Memory::kPage - SZ) return false;
        if constexpr (SZ == 4) {
            std::memcpy(p + off, &v, 4);
        } else if constexpr (SZ == 2) {
            uint16_t h = uint16_t(v);
            std::memcpy(p + off, &h, 2);
        } else {
            p[off] = uint8_t(v);
        }
        return true;
    }
    template <unsigned SZ> uint32_t load(uint32_t a) {
        uint32_t off = a & Memory::kPageMask;
        if (uint8_t* p = mem.rd[a >> Memory::kPageBits]; p && off <= Memory::kPage - SZ)
            [[likely]] {
            if constexpr (SZ == 4) {
                uint32_t v;
                std::memcpy(&v, p + off, 4);
                return v;
            } else if constexpr (SZ == 2) {
                uint16_t v;
                std::memcpy(&v, p + off, 2);
                return v;
            } else {
                return p[off];
            }
        }
        return slow_load(a, SZ);
    }
    template <unsigned SZ> void store(uint32_t a, uint32_t v) {
        uint32_t off = a & Memory::kPageMask;
        if (uint8_t* p = mem.wr[a >> Memory::kPageBits]; p && off <= Memory::kPage - SZ)
            [[likely]] {
            if constexpr (SZ == 4) {
                std::memcpy(p + off, &v, 4);
            } else if constexpr (SZ == 2) {
                uint16_t h = uint16_t(v);
                std::memcpy(p + off, &h, 2);
            } else {
                p[off] = uint8_t(v);
            }
            return;
        }
        slow_store(a, SZ, v);
    }
    bool unaligned_trapped(uint32_t a, unsigned size);
    uint32_t slow_load(uint32_t a, unsigned size);
    void slow_store(uint32_t a, unsigned size, uint32_t v);

    // --- FP ---
    float sf(unsigned i) const {
        float f;
        std::memcpy(&f, &s[i], 4);
        return f;
    }
    void set_sf(unsigned i, float f) { std::memcpy(&s[i], &f, 4); }

    uint32_t xpsr() const;
    void set_xpsr(uint32_t v);
};

// a + b + carry in, with the carry out and overflow.
[[gnu::always_inline]] inline uint32_t add_c(uint32_t a, uint32_t b, bool cin, bool& cout,
                                             bool& ov) {
    uint64_t u = uint64_t(a) + b + (cin ? 1 : 0);
    uint32_t r = uint32_t(u);
    cout = u >> 32;
    ov = ((a ^ r) & (b ^ r)) >> 31;
    return r;
}

// Writes a register; the PC is a branch (ALU writes to the PC do not interwork).
inline void setr(Core& c, unsigned d, uint32_t v) {
    if (d == 15) [[unlikely]]
        c.branch(v);
    else
        c.r[d] = v;
}

// Shifts with carry out (DecodeImmShift already applied: 32 for LSR/ASR #0).
inline uint32_t shift_c(uint32_t v, unsigned type, unsigned n, bool c_in, bool& c_out) {
    c_out = c_in;
    if (type == 4) { // RRX
        c_out = v & 1;
        return (v >> 1) | (c_in ? 1u << 31 : 0);
    }
    if (n == 0) return v;
    switch (type) {
    case 0:
        if (n >= 32) {
            c_out = n == 32 ? (v & 1) : false;
            return 0;
        }
        c_out = (v >> (32 - n)) & 1;
        return v << n;
    case 1:
        if (n >= 32) {
            c_out = n == 32 ? (v >> 31) : false;
            return 0;
        }
        c_out = (v >> (n - 1)) & 1;
        return v >> n;
    case 2:
        if (n >= 32) {
            c_out = v >> 31;
            return uint32_t(int32_t(v) >> 31);
        }
        c_out = (v >> (n - 1)) & 1;
        return uint32_t(int32_t(v) >> n);
    default: {
        unsigned r = n & 31;
        uint32_t out = r ? (v >> r) | (v << (32 - r)) : v;
        c_out = out >> 31;
        return out;
    }
    }
}

inline uint32_t shift(uint32_t v, unsigned type, unsigned n, bool c_in) {
    bool c;
    return shift_c(v, type, n, c_in, c);
}

// Decodes the instruction at `addr` (halfwords hw1, hw2) into `op`.
void decode(Op& op, uint32_t addr, uint16_t hw1, uint16_t hw2);
void decode_fp(Op& op, uint32_t addr, uint16_t hw1, uint16_t hw2);
// The handler of a slot not decoded yet: decodes, then runs.
void exec_decode(Core& c, const Op& op);
void exec_unknown(Core& c, const Op& op);

} // namespace larkfirm::sim::own
