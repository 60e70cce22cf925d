// Program store against a fake flash: record format, newest record, unchanged saves, errors and
// power cuts at every operation of a save.
#include "kx_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kSlotSize = 2048;

// Chip-like flash: erase sets a slot to 0xFF, programming ANDs a word in. Operations are counted;
// one may fail with error bits, or be the one power is cut in (it then leaves a seeded mix of
// before and after: seed 1 all done, seed 2 nothing done; and every later operation does nothing).
struct FakeFlash {
    std::vector<uint8_t> slots[2] = {std::vector<uint8_t>(kSlotSize, 0xFF),
                                     std::vector<uint8_t>(kSlotSize, 0xFF)};
    int ops = 0;
    std::optional<int> fail_at;
    uint32_t fail_bits = 0;
    bool fail_silently = false; // the failing operation reports success but writes nothing
    std::optional<int> cut_at;
    uint32_t seed = 1;
    bool locked = true;

    bool powered(int op) const { return !cut_at || op <= *cut_at; }

    uint32_t erase(unsigned slot) {
        const int op = ops++;
        if (!powered(op)) return 0;
        if (fail_at && op == *fail_at) return fail_silently ? 0 : fail_bits;
        if (cut_at && op == *cut_at) {
            std::mt19937 rng(seed);
            for (uint32_t w = 0; w < kSlotSize; w += 4)
                if (seed == 1 || (seed != 2 && (rng() & 1))) std::memset(&slots[slot][w], 0xFF, 4);
            return 0;
        }
        std::fill(slots[slot].begin(), slots[slot].end(), 0xFF);
        return 0;
    }

    uint32_t program(unsigned slot, uint32_t offset, uint32_t word) {
        const int op = ops++;
        if (!powered(op)) return 0;
        if (fail_at && op == *fail_at) return fail_silently ? 0 : fail_bits;
        if (offset % 4 != 0 || offset + 4 > kSlotSize) return KX_STORE_FLASH_PGAERR;
        if (cut_at && op == *cut_at && seed != 1) // some bits not cleared yet
            word |= seed == 2 ? 0xFFFFFFFFu : std::mt19937(seed)();
        for (int i = 0; i < 4; ++i)
            slots[slot][offset + i] &= static_cast<uint8_t>(word >> (8 * i));
        return 0;
    }
};

FakeFlash* g_fake = nullptr;

const KX_StoreFlash kFlashOps = {
    {nullptr, nullptr},
    kSlotSize,
    [] {
        g_fake->locked = false;
        return uint32_t{0};
    },
    [] { g_fake->locked = true; },
    [](unsigned slot) { return g_fake->erase(slot); },
    [](unsigned slot, uint32_t offset, uint32_t word) {
        return g_fake->program(slot, offset, word);
    },
};

class Store : public ::testing::Test {
  protected:
    FakeFlash fake;
    KX_StoreFlash flash_ops = kFlashOps;

    void SetUp() override {
        g_fake = &fake;
        flash_ops.slot[0] = fake.slots[0].data();
        flash_ops.slot[1] = fake.slots[1].data();
        kx_store_attach(&flash_ops);
    }
    void fresh_flash() {
        fake = FakeFlash{};
        SetUp();
    }
    void TearDown() override { kx_store_attach(nullptr); }

    KX_StoreResult save(const std::string& text, bool autorun = false) {
        return kx_store_save(text.data(), static_cast<uint32_t>(text.size()), autorun);
    }
    std::optional<KX_StoreRecord> newest() {
        KX_StoreRecord r;
        if (!kx_store_find(&r)) return std::nullopt;
        return r;
    }
    std::string newest_text() {
        auto r = newest();
        return r ? std::string(r->text, r->length) : std::string("<none>");
    }
};

TEST(StoreCrc, MatchesTheIeeeCheckValue) {
    const char* s = "123456789";
    EXPECT_EQ(kx_store_crc32(0, reinterpret_cast<const uint8_t*>(s), 9), 0xCBF43926u);
    // Continued in pieces, the same value.
    uint32_t crc = kx_store_crc32(0, reinterpret_cast<const uint8_t*>(s), 4);
    EXPECT_EQ(kx_store_crc32(crc, reinterpret_cast<const uint8_t*>(s + 4), 5), 0xCBF43926u);
}

TEST_F(Store, EmptyFlashHoldsNothing) {
    EXPECT_FALSE(newest());
    EXPECT_EQ(kx_store_set_autorun(true).error, KX_STORE_ERR_NONE);
    EXPECT_EQ(fake.ops, 0);
}

TEST_F(Store, SavesAlternateSlotsAndTheNewestWins) {
    const std::string texts[] = {"10 print 1\n", "10 print 22\n", "", "20 end\n"};
    for (unsigned i = 0; i < 4; ++i) {
        ASSERT_EQ(save(texts[i], i == 3).status, KX_STORE_WRITTEN) << i;
        auto r = newest();
        ASSERT_TRUE(r) << i;
        EXPECT_EQ(std::string(r->text, r->length), texts[i]);
        EXPECT_EQ(r->sequence, i + 1);
        EXPECT_EQ(r->slot, i % 2);
        EXPECT_EQ(r->autorun, i == 3);
        EXPECT_TRUE(fake.locked);
    }
}

TEST_F(Store, LongestTextFitsAndOneMoreIsRefused) {
    const std::string longest(kSlotSize - KX_STORE_HEADER_BYTES, 'x');
    ASSERT_EQ(save(longest).status, KX_STORE_WRITTEN);
    EXPECT_EQ(newest_text(), longest);
    const int ops_before = fake.ops;
    const auto r = save(longest + "y");
    EXPECT_EQ(r.status, KX_STORE_FAILED);
    EXPECT_EQ(r.error, KX_STORE_ERR_TOO_LONG);
    EXPECT_EQ(fake.ops, ops_before);
    EXPECT_EQ(newest_text(), longest);
}

// A record as the images before the 16 KB console wrote it (their format, byte for byte): read,
// and the next save goes after it.
TEST_F(Store, RecordOfAnEarlierImageIsRead) {
    const std::string text = "10 print \"old\"\n";
    const uint32_t words[] = {0x31504B4Cu, 7, 15, 1, 0xF00643F9u};
    std::memcpy(fake.slots[1].data(), words, sizeof words);
    std::memcpy(fake.slots[1].data() + sizeof words, text.data(), text.size());
    auto r = newest();
    ASSERT_TRUE(r);
    EXPECT_EQ(std::string(r->text, r->length), text);
    EXPECT_EQ(r->sequence, 7u);
    EXPECT_TRUE(r->autorun);
    ASSERT_EQ(save("10 print \"new\"\n").status, KX_STORE_WRITTEN);
    EXPECT_EQ(newest()->sequence, 8u);
    EXPECT_EQ(newest()->slot, 0u);
}

TEST_F(Store, IdenticalSaveWritesNothingButAnotherFlagDoes) {
    ASSERT_EQ(save("10 print 1\n").status, KX_STORE_WRITTEN);
    const int ops_before = fake.ops;
    EXPECT_EQ(save("10 print 1\n").status, KX_STORE_UNCHANGED);
    EXPECT_EQ(kx_store_set_autorun(false).status, KX_STORE_UNCHANGED);
    EXPECT_EQ(fake.ops, ops_before);
    ASSERT_EQ(kx_store_set_autorun(true).status, KX_STORE_WRITTEN);
    EXPECT_TRUE(newest()->autorun);
    EXPECT_EQ(newest_text(), "10 print 1\n");
    EXPECT_EQ(save("10 print 2\n", true).status, KX_STORE_WRITTEN);
    EXPECT_EQ(newest_text(), "10 print 2\n");
}

TEST_F(Store, SequenceNumbersWrap) {
    ASSERT_EQ(save("old\n").status, KX_STORE_WRITTEN);
    // Rewrite slot 0's record with sequence 0xFFFFFFFF (and its CRC): the next one is 0 and wins.
    std::string text = "old\n";
    uint8_t head[12] = {0xFF, 0xFF, 0xFF, 0xFF, 4, 0, 0, 0, 0, 0, 0, 0};
    uint32_t crc = kx_store_crc32(0, head, 12);
    crc = kx_store_crc32(crc, reinterpret_cast<const uint8_t*>(text.data()), 4);
    std::memcpy(&fake.slots[0][4], head, 12);
    std::memcpy(&fake.slots[0][16], &crc, 4);
    ASSERT_EQ(newest()->sequence, 0xFFFFFFFFu);
    ASSERT_EQ(save("new\n").status, KX_STORE_WRITTEN);
    EXPECT_EQ(newest()->sequence, 0u);
    EXPECT_EQ(newest()->slot, 1u);
    EXPECT_EQ(newest_text(), "new\n");
}

TEST_F(Store, DamagedRecordsAreNotLoaded) {
    struct Case {
        const char* what;
        uint32_t offset;
        uint8_t value;
    };
    const Case cases[] = {
        {"text byte", 20, 'X'},
        {"sequence", 4, 9},
        {"length", 8, 3},
        {"flags", 12, 2},
        {"crc", 16, 0},
        {"magic", 0, 0},
        {"length over the limit", 9, 0x04}, // 1024 + 4: CRC never even read
    };
    for (const Case& c : cases) {
        fresh_flash();
        ASSERT_EQ(save("10 print 1\n").status, KX_STORE_WRITTEN);
        ASSERT_EQ(save("10 print 2\n").status, KX_STORE_WRITTEN);
        fake.slots[1][c.offset] = c.value;
        EXPECT_EQ(newest_text(), "10 print 1\n") << c.what;
    }
}

TEST_F(Store, FlashErrorsKeepTheOldProgram) {
    struct Case {
        const char* what;
        int op; // 0 erase, 1.. text words, then header, then magic
        uint32_t bits;
        bool silent;
    };
    // "10 print 2\n" is 11 bytes: 3 text words (ops 1-3), 4 header words (4-7), magic (8).
    const Case cases[] = {
        {"erase write-protected", 0, KX_STORE_FLASH_WRPERR, false},
        {"erase sequence", 0, KX_STORE_FLASH_ERSERR, false},
        {"text parallelism", 1, KX_STORE_FLASH_PGPERR, false},
        {"header alignment", 5, KX_STORE_FLASH_PGAERR, false},
        {"magic operation", 8, KX_STORE_FLASH_OPERR, false},
        {"busy too long", 3, KX_STORE_FLASH_TIMEOUT, false},
        {"text word lost", 2, KX_STORE_ERR_VERIFY, true},
        {"erase lost", 0, KX_STORE_ERR_VERIFY, true},
        {"magic lost", 8, KX_STORE_ERR_VERIFY, true},
    };
    for (const Case& c : cases) {
        fresh_flash();
        ASSERT_EQ(save("10 print 1\n").status, KX_STORE_WRITTEN);
        ASSERT_EQ(save("junk\n").status, KX_STORE_WRITTEN); // slot 1 not erased: erase matters
        ASSERT_EQ(save("10 print 1\n").status, KX_STORE_WRITTEN);
        fake.ops = 0;
        fake.fail_at = c.op;
        fake.fail_bits = c.bits;
        fake.fail_silently = c.silent;
        const auto r = save("10 print 2\n");
        EXPECT_EQ(r.status, KX_STORE_FAILED) << c.what;
        EXPECT_EQ(r.error, c.bits) << c.what;
        EXPECT_STRNE(kx_store_error_text(r.error), "unknown error") << c.what;
        EXPECT_EQ(newest_text(), "10 print 1\n") << c.what;
        EXPECT_TRUE(fake.locked) << c.what;
    }
}

TEST_F(Store, ErrorTextsNameTheCause) {
    EXPECT_STREQ(kx_store_error_text(KX_STORE_FLASH_WRPERR), "sector write-protected (WRPERR)");
    EXPECT_STREQ(kx_store_error_text(KX_STORE_FLASH_PGAERR | KX_STORE_FLASH_LOCKED),
                 "flash stays locked");
    EXPECT_STREQ(kx_store_error_text(1u << 30), "unknown error");
}

// A cut at every operation of a save, and inside each with several mixes: afterwards the old text
// or the new one is the newest record, and once the new one has been seen, only the new one.
TEST_F(Store, PowerCutAtAnyOperationLeavesOldOrNew) {
    const std::string old_text = "10 print \"old\"\n20 goto 10\n";
    const std::string new_text = std::string(300, 'n') + "\n";
    int cuts = 0, old_seen = 0, new_seen = 0;
    for (int previous = 0; previous < 2; ++previous) { // the slot to erase empty or holding junk
        for (int op = 0;; ++op) {
            bool done = false;
            for (uint32_t seed = 1; seed <= 8; ++seed) {
                fresh_flash();
                if (previous) {
                    ASSERT_EQ(save("junk\n").status, KX_STORE_WRITTEN);
                }
                ASSERT_EQ(save(old_text, true).status, KX_STORE_WRITTEN);
                fake.ops = 0;
                fake.cut_at = op;
                fake.seed = seed;
                (void)save(new_text);
                if (fake.ops <= op) { // the save ended before the cut
                    done = true;
                    break;
                }
                ++cuts;
                fake.cut_at.reset(); // power back: the board restarts and reads the store
                auto r = newest();
                ASSERT_TRUE(r) << "cut at op " << op << " seed " << seed;
                const std::string got(r->text, r->length);
                if (got == old_text) {
                    ++old_seen;
                    EXPECT_TRUE(r->autorun);
                } else {
                    ASSERT_EQ(got, new_text) << "cut at op " << op << " seed " << seed;
                    ++new_seen;
                    EXPECT_FALSE(r->autorun);
                }
                // The store is usable again at once.
                ASSERT_EQ(save("after\n").status, KX_STORE_WRITTEN);
                EXPECT_EQ(newest_text(), "after\n");
            }
            if (done) break;
        }
    }
    EXPECT_GT(old_seen, 0);
    EXPECT_GT(new_seen, 0); // a cut as the magic word had just been programmed
    RecordProperty("cuts", cuts);
}

TEST_F(Store, EraseRemovesBothRecordsAndACutNeverBringsBackTheOlder) {
    EXPECT_EQ(kx_store_erase().status, KX_STORE_UNCHANGED); // nothing saved: nothing erased
    EXPECT_EQ(fake.ops, 0);
    for (int op = 0;; ++op) {
        bool done = false;
        for (uint32_t seed = 1; seed <= 8; ++seed) {
            fresh_flash();
            ASSERT_EQ(save("10 print \"older\"\n").status, KX_STORE_WRITTEN);
            ASSERT_EQ(save("10 print \"newer\"\n").status, KX_STORE_WRITTEN);
            fake.ops = 0;
            fake.cut_at = op;
            fake.seed = seed;
            const KX_StoreResult r = kx_store_erase();
            if (fake.ops <= op) {
                EXPECT_EQ(r.status, KX_STORE_WRITTEN);
                EXPECT_EQ(newest_text(), "<none>");
                EXPECT_TRUE(fake.locked);
                done = true;
                break;
            }
            fake.cut_at.reset();
            const std::string left = newest_text();
            EXPECT_TRUE(left == "<none>" || left == "10 print \"newer\"\n")
                << "cut at op " << op << " seed " << seed << ": " << left;
        }
        if (done) break;
    }
    // A flash error is reported and leaves the record.
    fresh_flash();
    ASSERT_EQ(save("10 print 1\n").status, KX_STORE_WRITTEN);
    fake.ops = 0;
    fake.fail_at = 0;
    fake.fail_bits = KX_STORE_FLASH_WRPERR;
    const KX_StoreResult failed = kx_store_erase();
    EXPECT_EQ(failed.status, KX_STORE_FAILED);
    EXPECT_EQ(failed.error, KX_STORE_FLASH_WRPERR);
    EXPECT_EQ(newest_text(), "10 print 1\n");
}

} // namespace
