// Program store: the saved BASIC program in two flash slots, power-cut safe.
//
// A slot holds at most one record, from the slot's first byte, words little-endian:
//   0 magic 0x31504B4C ("LKP1" in memory), programmed last: a record without it does not exist
//   1 sequence number, one more than the newest record's when saved (wraps)
//   2 length of the text in bytes, up to what the slot holds after the header (32,748 bytes in
//     a 32 KB slot; images before the 16 KB console wrote at most 1023, read the same way)
//   3 flags: bit 0 autorun, every other bit 0
//   4 CRC-32 (reflected polynomial 0xEDB88320, initial and final XOR 0xFFFFFFFF) over words
//     1..3 and the text bytes
//   5.. the text, its last word padded with 0xFF
// At reset the newest valid record (magic, sane length and flags, CRC) wins. A save erases the
// slot that does not hold it, programs text and header, reads them back, and only then the magic:
// a reset at any instant leaves the old record or the new one, never neither.
//
// Portable: the flash is reached through KX_StoreFlash, so the PC tests attach a fake.
#pragma once

#include <cstdint>

constexpr uint32_t KX_STORE_MAGIC = 0x31504B4Cu;
constexpr uint32_t KX_STORE_HEADER_BYTES = 20;
constexpr uint32_t KX_STORE_FLAG_AUTORUN = 1u;

// The flash's failure bits as the store reports them. The board's flash operations return these
// very values (kx_store_board.cpp checks that they match the chip layer's).
enum : uint32_t {
    KX_STORE_FLASH_OPERR = 1u << 1,
    KX_STORE_FLASH_WRPERR = 1u << 4,
    KX_STORE_FLASH_PGAERR = 1u << 5,
    KX_STORE_FLASH_PGPERR = 1u << 6,
    KX_STORE_FLASH_ERSERR = 1u << 7,
    KX_STORE_FLASH_LOCKED = 1u << 20,  // stays locked after the keys
    KX_STORE_FLASH_TIMEOUT = 1u << 21, // busy too long
    KX_STORE_FLASH_ADDRESS = 1u << 22, // no such sector, or a bad word address
};

// How the store reaches the flash. Operations return 0 or KX_STORE_FLASH_* bits.
struct KX_StoreFlash {
    const uint8_t* slot[2]; // where each slot reads
    uint32_t slot_size;     // bytes per slot (one erase unit)
    uint32_t (*begin)();    // before a save's first erase: unlock
    void (*end)();          // after its last write: lock
    uint32_t (*erase)(unsigned slot);
    uint32_t (*program)(unsigned slot, uint32_t offset, uint32_t word); // offset word-aligned
};

// The store's own error bits, above the flash's.
enum : uint32_t {
    KX_STORE_ERR_VERIFY = 1u << 24,   // read back differs from what was programmed
    KX_STORE_ERR_TOO_LONG = 1u << 25, // text longer than a slot holds after the header
    KX_STORE_ERR_NONE = 1u << 26,     // nothing saved (AUTORUN without a saved program)
    KX_STORE_ERR_NO_FLASH = 1u << 27, // no flash attached
};

struct KX_StoreRecord {
    const char* text = nullptr; // in flash, not NUL-terminated
    uint32_t length = 0;
    uint32_t sequence = 0;
    bool autorun = false;
    unsigned slot = 0;
};

enum KX_StoreStatus { KX_STORE_WRITTEN, KX_STORE_UNCHANGED, KX_STORE_FAILED };

struct KX_StoreResult {
    KX_StoreStatus status = KX_STORE_FAILED;
    uint32_t error = 0; // KX_STORE_FLASH_* | KX_STORE_ERR_* bits when failed
};

void kx_store_attach(const KX_StoreFlash* flash);

// The newest valid record; false when neither slot holds one.
bool kx_store_find(KX_StoreRecord* newest);

// Saves `text` (length bytes, no NUL needed) with the autorun flag. A text and flag identical to
// the newest record write nothing. On failure the newest record stays as it was.
KX_StoreResult kx_store_save(const char* text, uint32_t length, bool autorun);

// Rewrites the newest record with another autorun flag (nothing written if it already has it).
KX_StoreResult kx_store_set_autorun(bool autorun);

// Removes the saved program: the older record's slot is erased first, so a cut between the two
// erases can never bring back an older program. Nothing written (UNCHANGED) when none is saved.
KX_StoreResult kx_store_erase();

// Why a save failed, for "save failed: <text>".
const char* kx_store_error_text(uint32_t error);

// CRC-32 as in the record, continued from `crc` (start with 0).
uint32_t kx_store_crc32(uint32_t crc, const uint8_t* data, uint32_t length);
