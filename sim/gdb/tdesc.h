// The register set the server offers: an ARMv7-M core with the single-precision FPU of the
// Cortex-M7 (16 double registers, seen also as 32 single ones), and the system registers.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace larkfirm::sim::gdb {

struct RegisterInfo {
    std::string_view name;
    unsigned bits;
};

// In register-number order: g packets, p/P numbers and the XML's regnum all follow it.
// clang-format off
inline constexpr std::array<RegisterInfo, 72> kRegisters{{
    {"r0", 32}, {"r1", 32}, {"r2", 32}, {"r3", 32}, {"r4", 32}, {"r5", 32},
    {"r6", 32}, {"r7", 32}, {"r8", 32}, {"r9", 32}, {"r10", 32}, {"r11", 32},
    {"r12", 32}, {"sp", 32}, {"lr", 32}, {"pc", 32}, {"xpsr", 32},
    {"d0", 64}, {"d1", 64}, {"d2", 64}, {"d3", 64}, {"d4", 64}, {"d5", 64},
    {"d6", 64}, {"d7", 64}, {"d8", 64}, {"d9", 64}, {"d10", 64}, {"d11", 64},
    {"d12", 64}, {"d13", 64}, {"d14", 64}, {"d15", 64},
    {"fpscr", 32},
    {"s0", 32}, {"s1", 32}, {"s2", 32}, {"s3", 32}, {"s4", 32}, {"s5", 32},
    {"s6", 32}, {"s7", 32}, {"s8", 32}, {"s9", 32}, {"s10", 32}, {"s11", 32},
    {"s12", 32}, {"s13", 32}, {"s14", 32}, {"s15", 32}, {"s16", 32}, {"s17", 32},
    {"s18", 32}, {"s19", 32}, {"s20", 32}, {"s21", 32}, {"s22", 32}, {"s23", 32},
    {"s24", 32}, {"s25", 32}, {"s26", 32}, {"s27", 32}, {"s28", 32}, {"s29", 32},
    {"s30", 32}, {"s31", 32},
    {"msp", 32}, {"psp", 32}, {"primask", 32}, {"basepri", 32}, {"faultmask", 32}, {"control", 32},
}};
// clang-format on
static_assert(kRegisters[71].name == "control");

enum : unsigned {
    kRegSp = 13,
    kRegPc = 15,
    kRegXpsr = 16,
    kRegD0 = 17,
    kRegFpscr = 33,
    kRegS0 = 34, // s(2k) and s(2k+1) are the halves of d(k)
    kRegMsp = 66,
};

// target.xml
std::string_view target_xml();

} // namespace larkfirm::sim::gdb
