// The MPU model: regions enforced on ITCM RAM and SRAM for privileged code, violations taken
// as MemManage faults (escalated to HardFault while MemManage is off).
#include "probe.h"

namespace {

using namespace probe;

constexpr uint32_t RNR = 0xE000ED98, RBAR = 0xE000ED9C, RASR = 0xE000EDA0, CTRL = 0xE000ED94;
constexpr uint32_t ENABLE = 1, PRIVDEFENA = 4;
constexpr uint32_t DACCVIOL = 1u << 1, IACCVIOL = 1u << 0, MMARVALID = 1u << 7;

// RASR: XN, AP, sub-regions disabled, size 2^(size_log2), enabled.
constexpr uint32_t rasr(uint32_t xn, uint32_t ap, uint32_t srd, unsigned size_log2) {
    return xn << 28 | ap << 24 | srd << 8 | (size_log2 - 1) << 1 | 1u;
}

struct Region {
    uint32_t number, base, rasr;
};

struct Access {
    const char* function; // flash probe: peek, poke, or a function in RAM to fetch
    std::vector<uint32_t> args;
    uint32_t fault; // 0: none, else the CFSR bits of the MemManage
    uint32_t mmfar;
};

TEST(SimMpu, RegionsDecidePrivilegedAccessToRam) {
    const uint32_t probe_ram = 0x20000000; // the probe's .data and RAM code
    struct Case {
        const char* name;
        std::vector<Region> regions;
        uint32_t ctrl;
        std::vector<Access> accesses;
    } cases[] = {
        {"a no-access 1 KB region at 0: null read and write fault, the next byte does not",
         {{1, 0, rasr(1, 0, 0, 10)}},
         ENABLE | PRIVDEFENA,
         {{"peek", {0}, DACCVIOL | MMARVALID, 0},
          {"poke", {0x3FC, 1}, DACCVIOL | MMARVALID, 0x3FC},
          {"peek", {0x400}, 0, 0}}},
        {"the same region, MPU off", {{1, 0, rasr(1, 0, 0, 10)}}, 0, {{"peek", {0}, 0, 0}}},
        {"read-only SRAM: reads pass, a write faults",
         {{2, 0x20030000, rasr(0, 6, 0, 12)}},
         ENABLE | PRIVDEFENA,
         {{"peek", {0x20030010}, 0, 0},
          {"poke", {0x20030010, 1}, DACCVIOL | MMARVALID, 0x20030010}}},
        {"a disabled sub-region falls back to the default map",
         {{1, 0, rasr(0, 0, 0x01, 13)}}, // 8 KB, sub-region 0 (the first 1 KB) disabled
         ENABLE | PRIVDEFENA,
         {{"peek", {0x10}, 0, 0}, {"peek", {0x500}, DACCVIOL | MMARVALID, 0x500}}},
        {"without PRIVDEFENA only regions give access",
         {{0, 0x20000000, rasr(0, 3, 0, 19)}}, // all of SRAM
         ENABLE,
         {{"peek", {0x20001000}, 0, 0}, {"peek", {0x100}, DACCVIOL | MMARVALID, 0x100}}},
        {"the higher region wins; XN stops a fetch",
         {{0, 0x20000000, rasr(0, 3, 0, 19)}, {3, probe_ram, rasr(1, 3, 0, 10)}},
         ENABLE | PRIVDEFENA,
         {{"peek", {probe_ram}, 0, 0}, {"ram_erase_poll", {2, 2}, IACCVIOL, 0}}},
    };
    for (const Case& k : cases) {
        for (const Access& a : k.accesses) {
            SCOPED_TRACE(std::string(k.name) + ": " + a.function + " " + std::to_string(a.args[0]));
            auto b = std::make_unique<Board>();
            b->load_elf(LARKFIRM_FLASH_PROBE_ELF);
            ASSERT_EQ(b->run(), Halt::idle);
            ASSERT_EQ(b->call("enable_fault_handlers").halt, Halt::returned);
            for (const Region& r : k.regions) {
                ASSERT_EQ(b->call("poke", {RNR, r.number}).halt, Halt::returned);
                ASSERT_EQ(b->call("poke", {RBAR, r.base}).halt, Halt::returned);
                ASSERT_EQ(b->call("poke", {RASR, r.rasr}).halt, Halt::returned);
            }
            ASSERT_EQ(b->call("poke", {CTRL, k.ctrl}).halt, Halt::returned);
            const Halt h = b->call(a.function, a.args).halt;
            if (a.fault == 0) {
                EXPECT_EQ(h, Halt::returned);
                EXPECT_EQ(b->reg("CFSR"), 0u);
                continue;
            }
            EXPECT_EQ(h, Halt::memmanage);
            EXPECT_EQ(b->reg("CFSR"), a.fault);
            if (a.fault & MMARVALID) {
                EXPECT_EQ(b->reg("MMFAR"), a.mmfar);
            }
        }
    }
}

// With MemManage off the violation escalates; a write it refused left memory alone.
TEST(SimMpu, ViolationEscalatesAndStoresNothing) {
    auto b = std::make_unique<Board>();
    b->load_elf(LARKFIRM_FLASH_PROBE_ELF);
    ASSERT_EQ(b->run(), Halt::idle);
    b->write32(0x100, 0x11223344);
    ASSERT_EQ(b->call("poke", {RNR, 1}).halt, Halt::returned);
    ASSERT_EQ(b->call("poke", {RBAR, 0}).halt, Halt::returned);
    ASSERT_EQ(b->call("poke", {RASR, rasr(1, 0, 0, 10)}).halt, Halt::returned);
    ASSERT_EQ(b->call("poke", {CTRL, ENABLE | PRIVDEFENA}).halt, Halt::returned);
    EXPECT_EQ(b->call("poke", {0x100, 0}).halt, Halt::hardfault);
    EXPECT_NE(b->reg("HFSR") & (1u << 30), 0u); // FORCED
    EXPECT_EQ(b->reg("CFSR"), DACCVIOL | MMARVALID);
    EXPECT_EQ(b->read32(0x100), 0x11223344u);
}

// A region edge inside an engine page cannot be kept exactly: the page gets the more open rights
// and the model says so.
TEST(SimMpu, RegionEdgeInsideAPageIsReported) {
    auto b = std::make_unique<Board>();
    b->load_elf(LARKFIRM_FLASH_PROBE_ELF);
    ASSERT_EQ(b->run(), Halt::idle);
    ASSERT_EQ(b->call("poke", {RBAR, 0x10 | 1}).halt, Halt::returned);         // VALID, region 1
    ASSERT_EQ(b->call("poke", {RASR, rasr(1, 0, 0, 9)}).halt, Halt::returned); // 512 bytes
    ASSERT_EQ(b->call("poke", {CTRL, ENABLE | PRIVDEFENA}).halt, Halt::returned);
    EXPECT_EQ(b->call("peek", {0}).halt, Halt::returned);
    EXPECT_TRUE(warned(*b, "MPU region boundary inside the 1 KB page at 0x00000000"));
}

} // namespace
