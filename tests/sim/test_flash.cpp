// The FLASH interface model: keys and lock, erase and program with their times and errors,
// reads stalled while busy, power cuts, the flash image file and the USER button.
#include "probe.h"

#include <cstdio>
#include <fstream>
#include <unistd.h>
#include "scratch.h"

namespace {

using namespace probe;

// The tests write these addresses through poke, which runs on the simulated core, and mostly check
// the result by register name with reg().
constexpr uint32_t KEYR = 0x40023C04, SR = 0x40023C0C, CR = 0x40023C10;
constexpr uint32_t KEY1 = 0x45670123, KEY2 = 0xCDEF89AB;
// STRT and BSY are both bit 16 but belong to different registers: STRT is written to CR, BSY is
// read from SR. X8 is zero, so X8 | PG equals PG alone.
constexpr uint32_t PG = 1u << 0, SER = 1u << 1, STRT = 1u << 16, X8 = 0u << 8, X16 = 1u << 8,
                   X32 = 2u << 8, LOCK = 1u << 31, BSY = 1u << 16;
constexpr uint32_t OPERR = 1u << 1, PGAERR = 1u << 5, PGPERR = 1u << 6, ERSERR = 1u << 7;
// Sectors 0 to 3 are 0x8000 bytes each, so sector 2 starts at 0x08000000 + 2 * 0x8000. The tests
// rely on the probe image leaving sector 2 erased.
constexpr uint32_t kSector2 = 0x08010000, kSector3 = 0x08018000;

// The boot check is an EXPECT because ASSERT cannot be used in a function that returns a value. A
// failed boot is therefore reported and the test still goes on with the board.
std::unique_ptr<Board> boot_flash(Options options = {}) {
    auto b = std::make_unique<Board>(options);
    b->load_elf(LARKFIRM_FLASH_PROBE_ELF);
    EXPECT_EQ(b->run(), Halt::idle) << b->halt_symbol();
    return b;
}

// A failed ASSERT leaves only this helper, not the calling test. The limit of 10000 ms is far
// above the longest erase used here, 2100 ms.
void call(Board& b, const char* fn, std::vector<uint32_t> args = {}) {
    ASSERT_EQ(b.call(fn, args, 10000).halt, Halt::returned) << fn;
}

// Call this only while the interface is locked: a key written when it is already unlocked is a bus
// error and locks it until reset.
void unlock(Board& b) {
    call(b, "poke", {KEYR, KEY1});
    call(b, "poke", {KEYR, KEY2});
    ASSERT_EQ(b.reg("FLASH_CR") & LOCK, 0u);
}

// Needs an unlocked interface. PG is cleared again afterwards, so a later stray store is refused,
// and CR is left at x32 for whatever comes next.
void program(Board& b, uint32_t addr, uint32_t word) {
    call(b, "poke", {CR, X32 | PG});
    call(b, "poke", {addr, word});
    call(b, "poke", {CR, X32});
}

TEST(SimFlash, KeySequence) {
    struct Case {
        const char* what;
        std::vector<uint32_t> keys;
        bool bus_error;
    };
    // Each case gets its own board, because one bad key sequence would keep the interface locked
    // for the next.
    const Case cases[] = {
        {"KEY1 then KEY2", {KEY1, KEY2}, false},
        {"KEY2 first", {KEY2, KEY1}, true},
        {"a wrong second key", {KEY1, 0x12345678}, true},
        {"keys while unlocked", {KEY1, KEY2, KEY1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto b = boot_flash();
        call(*b, "enable_fault_handlers");
        Halt last = Halt::returned;
        for (uint32_t key : c.keys) {
            last = b->call("poke", {KEYR, key}).halt;
            // Stop at the key that faulted, so that last holds its halt.
            if (last != Halt::returned) break;
        }
        if (!c.bus_error) {
            EXPECT_EQ(last, Halt::returned);
            // Zero means that LOCK was the only bit set, and that unlocking starts nothing.
            EXPECT_EQ(b->reg("FLASH_CR"), 0u);
            call(*b, "poke", {CR, LOCK}); // locks again; the keys work again
            unlock(*b);
            continue;
        }
        EXPECT_EQ(last, Halt::busfault);
        EXPECT_EQ(b->halt_symbol(), "Fault_Handler");
        EXPECT_TRUE(b->reg("FLASH_CR") & LOCK);
        EXPECT_TRUE(warned(*b, "locked until reset"));
        // Locked until reset: then the right keys work.
        b->reset();
        ASSERT_EQ(b->run(), Halt::idle);
        unlock(*b);
    }
}

TEST(SimFlash, LockedControlRegisterIgnoresWrites) {
    auto b = boot_flash();
    // A complete erase request for sector 2, valid except for the lock. The call must still
    // return: the write is dropped without a fault or an error flag.
    call(*b, "poke", {CR, X32 | SER | (2u << 3) | STRT});
    EXPECT_EQ(b->reg("FLASH_CR"), LOCK);
    EXPECT_EQ(b->reg("FLASH_SR"), 0u);
    EXPECT_EQ(b->flash_stats().erases, 0u);
}

TEST(SimFlash, ProgrammingClearsBitsOnlyAndTakesItsTime) {
    auto b = boot_flash();
    unlock(*b);
    EXPECT_EQ(b->read32(kSector2), 0xFFFFFFFFu); // erased
    call(*b, "poke", {CR, X32 | PG});
    const uint64_t t0 = b->virtual_us();
    call(*b, "poke", {kSector2, 0x12345678});
    // The call's return is a fetch from flash: it waits for the 16 us word program.
    EXPECT_GE(b->virtual_us() - t0, 16u);
    // The 2 us above the program time cover the call's own instructions. A second wait would
    // exceed them.
    EXPECT_LT(b->virtual_us() - t0, 18u);
    EXPECT_EQ(b->read32(kSector2), 0x12345678u);
    EXPECT_EQ(b->flash_stats().stalls, 1u);
    EXPECT_FALSE(warned(*b, "not erased"));
    // Over a programmed word only bits that are 1 can clear.
    call(*b, "poke", {kSector2, 0xFFFF0000});
    // The result is the AND of old and new: 0x12345678 & 0xFFFF0000 = 0x12340000.
    EXPECT_EQ(b->read32(kSector2), 0x12340000u);
    EXPECT_TRUE(warned(*b, "not erased"));
    // Byte at x8 and half-word at x16.
    call(*b, "poke", {CR, X8 | PG});
    call(*b, "poke8", {kSector2 + 5, 0xA5});
    call(*b, "poke", {CR, X16 | PG});
    call(*b, "poke16", {kSector2 + 6, 0x1234});
    // Little-endian: the byte at +5 is bits 8 to 15, the half-word at +6 is the upper half, and
    // the byte at +4 was never written, so it still reads 0xFF.
    EXPECT_EQ(b->read32(kSector2 + 4), 0x1234A5FFu);
    EXPECT_EQ(b->reg("FLASH_SR") & ~0u, 0u); // no error, and EOP only with EOPIE
    // Two words, one byte and one half-word. The store over the programmed word counts too.
    EXPECT_EQ(b->flash_stats().programs, 4u);
}

TEST(SimFlash, BadStoresSetTheirErrorAndChangeNothing) {
    struct Case {
        const char* what;
        uint32_t cr;
        const char* fn;
        uint32_t addr;
        uint32_t sr; // the flags that may be set (at least one)
    };
    // 0x00210000 is sector 2 seen through the ITCM view, so the checks on kSector2 below cover
    // that case as well.
    const Case cases[] = {
        {"PG clear", X32, "poke", kSector2, ERSERR},
        {"PG with SER", X32 | PG | SER, "poke", kSector2, ERSERR},
        {"half-word at x32", X32 | PG, "poke16", kSector2, PGPERR},
        {"word at x8", X8 | PG, "poke", kSector2, PGPERR},
        // The core splits a misaligned word into smaller accesses, as the bus does.
        {"misaligned word", X32 | PG, "poke", kSector2 + 2, PGAERR | PGPERR},
        {"through the ITCM view", X32 | PG, "poke", 0x00210000, ERSERR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto b = boot_flash();
        unlock(*b);
        call(*b, "poke", {CR, c.cr});
        // The value stored is 0, which would clear every bit it reached, so even a partial write
        // shows in the words read back.
        call(*b, c.fn, {c.addr, 0});
        const uint32_t sr = b->reg("FLASH_SR");
        EXPECT_NE(sr & c.sr, 0u);
        EXPECT_EQ(sr & ~c.sr, 0u);
        EXPECT_EQ(b->read32(kSector2), 0xFFFFFFFFu);
        // The misaligned store at +2 spans two words, so both have to be intact.
        EXPECT_EQ(b->read32(kSector2 + 4), 0xFFFFFFFFu);
        call(*b, "poke", {SR, sr}); // write 1 to clear
        EXPECT_EQ(b->reg("FLASH_SR"), 0u);
    }
}

TEST(SimFlash, BadEraseRequestsSetErserr) {
    // STRT with no erase mode, sector erase combined with mass erase (bit 2), and sector number 9,
    // which is past the last sector, 7.
    for (uint32_t cr : {X32 | STRT, X32 | SER | (1u << 2) | STRT, X32 | SER | (9u << 3) | STRT}) {
        auto b = boot_flash();
        unlock(*b);
        call(*b, "poke", {CR, cr});
        EXPECT_EQ(b->reg("FLASH_SR"), ERSERR) << std::hex << cr;
        EXPECT_EQ(b->flash_stats().erases, 0u);
    }
}

TEST(SimFlash, EraseTimesFollowSectorSizeAndParallelism) {
    struct Case {
        // psize is the raw PSIZE field: 0 for x8, 1 for x16, 2 for x32.
        uint32_t sector, psize;
        double ms;
    };
    // Narrower programming erases more slowly: sector 2 takes 200 ms at x32 but 400 ms at x8.
    const Case cases[] = {{2, 2, 200}, {2, 0, 400},  {3, 1, 250},
                          {4, 2, 500}, {5, 2, 1000}, {7, 0, 2100}};
    for (const Case& c : cases) {
        SCOPED_TRACE("sector " + std::to_string(c.sector) + " psize " + std::to_string(c.psize));
        auto b = boot_flash();
        unlock(*b);
        // The sectors are not all one size: 0 to 3 are 32 KB, 4 is 128 KB and those from 5 on are
        // 256 KB. Sector 5 gives 0x08000000 + 1 * 0x40000 = 0x08040000, and sector 7 gives
        // 0x080C0000.
        const uint32_t base = c.sector < 4    ? 0x08000000 + c.sector * 0x8000
                              : c.sector == 4 ? 0x08020000
                                              : 0x08000000 + (c.sector - 4) * 0x40000;
        // Without a programmed word the sector would read as erased whether or not the erase
        // worked.
        program(*b, base + 0x100, 0);
        const double t0 = b->virtual_ms();
        CallResult r = b->call("ram_erase_poll", {c.sector, c.psize}, 10000);
        ASSERT_EQ(r.halt, Halt::returned);
        EXPECT_NEAR(b->virtual_ms() - t0, c.ms, 0.1);
        EXPECT_GT(r.r0, 0u); // the core kept running from RAM: no stall
        EXPECT_EQ(b->read32(base + 0x100), 0xFFFFFFFFu);
        EXPECT_EQ(b->flash_stats().stalls, 1u); // only the earlier program's
        EXPECT_EQ(b->flash_stats().erases, 1u);
    }
}

TEST(SimFlash, ReadsDuringAnEraseWaitForIt) {
    // The read is in sector 3 while sector 2 is being erased: the whole array is busy, not just
    // the sector concerned. Both addresses name the same bytes.
    for (uint32_t addr : {kSector3, 0x00218000u}) { // either view of the array
        auto b = boot_flash();
        unlock(*b);
        const double t0 = b->virtual_ms();
        CallResult r = b->call("ram_erase_read", {2, addr}, 10000);
        ASSERT_EQ(r.halt, Halt::returned);
        EXPECT_EQ(r.r0 & BSY, 0u); // the read completed after the erase
        EXPECT_NEAR(b->virtual_ms() - t0, 200, 0.1);
        EXPECT_EQ(b->flash_stats().stalls, 1u);
        // The stall lasts nearly the whole erase, 200 ms or 200000 us, because the read comes
        // right after the start.
        EXPECT_NEAR(double(b->flash_stats().stalled_us), 200000, 100);
    }
}

// What a cut erase leaves depends on how far it had got, and on the seed alone otherwise.
TEST(SimFlash, PowerCutMidEraseLeavesASeededMixByProgress) {
    // Runs one erase of sector 2 for ms of its 200 ms, cuts the power, and returns the 64 words
    // that were zero before. ms must stay below 200, or the call returns instead of reaching its
    // limit.
    auto cut = [](uint32_t seed, double ms) {
        Options o;
        o.flash_seed = seed;
        auto b = boot_flash(o);
        unlock(*b);
        // All-zero words make the outcome readable: an untouched word is still 0, a finished one
        // is 0xFFFFFFFF.
        for (uint32_t i = 0; i < 64; ++i)
            program(*b, kSector2 + 4 * i, 0x00000000);
        program(*b, kSector3, 0x5A5A5A5A);
        EXPECT_EQ(b->call("ram_erase_poll", {2, 2}, ms).halt, Halt::time_limit); // 200 ms
        b->power_cut();
        EXPECT_EQ(b->reg("FLASH_CR"), LOCK);
        EXPECT_EQ(b->reg("FLASH_SR"), 0u);
        EXPECT_EQ(b->read32_symbol("data_word"), 0xA5A5A5A5u); // RAM lost
        EXPECT_EQ(b->read32(kSector3), 0x5A5A5A5Au);           // other sectors kept
        EXPECT_EQ(b->run(), Halt::idle);
        EXPECT_EQ(b->read32_symbol("data_word"), 0x12345678u);
        return b->read(kSector2, 256);
    };
    struct Count {
        int erased = 0, kept = 0, part = 0;
    };
    auto count = [](const std::vector<uint8_t>& a) {
        Count c;
        for (size_t i = 0; i < a.size(); i += 4) {
            // The top byte is cast before the shift because a byte of 0x80 or more shifted by 24
            // would not fit in an int.
            uint32_t w = a[i] | a[i + 1] << 8 | a[i + 2] << 16 | uint32_t(a[i + 3]) << 24;
            c.erased += w == 0xFFFFFFFF;
            c.kept += w == 0;
            c.part += w != 0 && w != 0xFFFFFFFF;
        }
        return c;
    };
    const auto mid = cut(1, 100);
    EXPECT_EQ(mid, cut(1, 100));
    EXPECT_NE(mid, cut(2, 100));
    // 20, 100 and 180 ms are 10, 50 and 90 percent of the erase. The same seed is used for all
    // three, so only the progress differs.
    const Count early = count(cut(1, 20)), half = count(mid), late = count(cut(1, 180));
    EXPECT_LT(early.erased, half.erased);
    EXPECT_LT(half.erased, late.erased);
    EXPECT_GT(early.kept, half.kept);
    EXPECT_GT(half.kept, late.kept);
    EXPECT_GT(half.erased, 0);
    EXPECT_GT(half.kept, 0);
    EXPECT_GT(half.part, 0); // words part way
}

TEST(SimFlash, FlashImageKeepsTheStoreButTakesTheImage) {
    const std::string path = test_support::scratch("flash-image.bin");
    {
        auto b = boot_flash();
        unlock(*b);
        program(*b, kSector2, 0xCAFEF00D);
        b->save_flash_image(path);
    }
    { // The file's sector 0 is overwritten: the loaded image wins there.
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        // Offset 8 in the file is address 0x08000008, which the loaded image occupies.
        f.seekp(8);
        f.put(char(0x00));
    }
    auto b = std::make_unique<Board>();
    b->load_elf(LARKFIRM_FLASH_PROBE_ELF);
    // Read before the file is loaded, to have the image's own value to compare with.
    const uint32_t image_word = b->read32(0x08000008);
    b->load_flash_image(path);
    EXPECT_EQ(b->read32(kSector2), 0xCAFEF00Du);
    EXPECT_EQ(b->read32(0x08000008), image_word);
    // Five bytes are not a whole flash image, so loading must throw.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "short";
    EXPECT_THROW(b->load_flash_image(path), std::runtime_error);
    std::remove(path.c_str());
}

TEST(SimFlash, UserButtonDrivesPi11) {
    for (bool held : {false, true}) {
        Options o;
        o.button_held = held;
        auto b = boot_flash(o);
        call(*b, "poke", {0x40023830, 1u << 8}); // GPIOI clock
        // PI11 is bit 11 of the input register. Both button states are tried, so a level stuck
        // either way fails.
        EXPECT_EQ((b->reg("GPIOI_IDR") >> 11) & 1, held ? 1u : 0u);
    }
}

} // namespace
