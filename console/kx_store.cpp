// Program store: record format, newest-record search and the power-cut-safe save.
#include "kx_store.h"

namespace {

// Keeps one program in two flash slots, each holding a header and the text. A save goes to the
// slot that does not hold the newest record and writes the magic word last, so a power cut midway
// leaves the previous record in force. Reading checks magic, length, flags and CRC, and of two
// valid records the one with the newer sequence wins. kx_store_attach must supply the flash access
// first; until then nothing is found and saves fail.
const KX_StoreFlash* g_flash = nullptr;

// Word positions in the header; times 4 they are byte offsets, so the CRC sits at byte 16.
// kx_store_save fills its header array by the same indices, so both change together.
constexpr uint32_t kWordMagic = 0, kWordSequence = 1, kWordLength = 2, kWordFlags = 3, kWordCrc = 4;

// Little-endian, whatever the alignment of p: bytes 78 56 34 12 give 0x12345678.
uint32_t load_word(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void put_word(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Covers sequence, length, flags and text as one run of bytes. The magic is left out, as read_slot
// compares it by itself.
uint32_t record_crc(uint32_t sequence, uint32_t length, uint32_t flags, const uint8_t* text) {
    uint8_t head[12];
    put_word(head, sequence);
    put_word(head + 4, length);
    put_word(head + 8, flags);
    return kx_store_crc32(kx_store_crc32(0, head, sizeof head), text, length);
}

// Serial-number order, so the sequence may wrap.
bool newer(uint32_t a, uint32_t b) {
    // The signed difference decides: 0 is newer than 0xFFFFFFFF, since 0 - 0xFFFFFFFF is 1. This
    // holds while the two are less than 2^31 apart.
    return static_cast<int32_t>(a - b) > 0;
}

// out is written only once every check has passed. Its text points into the flash slot itself, so
// it lasts only until that slot is erased.
bool read_slot(unsigned slot, KX_StoreRecord* out) {
    const uint8_t* base = g_flash->slot[slot];
    if (load_word(base + 4 * kWordMagic) != KX_STORE_MAGIC) return false;
    const uint32_t sequence = load_word(base + 4 * kWordSequence);
    const uint32_t length = load_word(base + 4 * kWordLength);
    const uint32_t flags = load_word(base + 4 * kWordFlags);
    // Must come before the CRC, which reads `length` bytes: a garbage length would carry it past
    // the slot.
    if (length > g_flash->slot_size - KX_STORE_HEADER_BYTES) return false;
    // A record with a flag bit this code does not know is treated as invalid.
    if ((flags & ~KX_STORE_FLAG_AUTORUN) != 0) return false;
    const uint8_t* text = base + KX_STORE_HEADER_BYTES;
    if (load_word(base + 4 * kWordCrc) != record_crc(sequence, length, flags, text)) return false;
    out->text = reinterpret_cast<const char*>(text);
    out->length = length;
    out->sequence = sequence;
    out->autorun = (flags & KX_STORE_FLAG_AUTORUN) != 0;
    out->slot = slot;
    return true;
}

// The word at `offset` of a record image made of header words and the text, padded with 0xFF.
uint32_t image_word(const uint32_t* header, const char* text, uint32_t length, uint32_t offset) {
    if (offset < KX_STORE_HEADER_BYTES) return header[offset / 4];
    uint32_t word = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t at = offset - KX_STORE_HEADER_BYTES + i;
        // The cast stops a char above 127 from being sign-extended into the bytes above it. With 5
        // text bytes, the second word holds the fifth byte and three of 0xFF.
        const uint32_t byte = at < length ? static_cast<uint8_t>(text[at]) : 0xFFu;
        word |= byte << (8 * i);
    }
    return word;
}

// Needs the flash opened with begin(). Whatever the slot held is lost at the first step, so it
// must not be the slot of the newest record.
uint32_t write_record(unsigned slot, const uint32_t* header, const char* text, uint32_t length) {
    uint32_t error = g_flash->erase(slot);
    if (error != 0) return error;
    // Rounds the text up to whole words: 5 bytes take 8, 8 stay 8.
    const uint32_t end = KX_STORE_HEADER_BYTES + ((length + 3) & ~3u);
    // Text first, then the header but the magic; the magic once all of it reads back right.
    for (uint32_t off = KX_STORE_HEADER_BYTES; off < end && error == 0; off += 4)
        error = g_flash->program(slot, off, image_word(header, text, length, off));
    // Starts at 4 to leave the magic erased; until it is programmed, read_slot rejects the slot.
    for (uint32_t off = 4; off < KX_STORE_HEADER_BYTES && error == 0; off += 4)
        error = g_flash->program(slot, off, header[off / 4]);
    if (error != 0) return error;
    const uint8_t* base = g_flash->slot[slot];
    // Compares everything but the magic with the intended image, so a bad write is caught while
    // the slot still counts as invalid.
    for (uint32_t off = 4; off < end; off += 4)
        if (load_word(base + off) != image_word(header, text, length, off))
            return KX_STORE_ERR_VERIFY;
    error = g_flash->program(slot, 4 * kWordMagic, KX_STORE_MAGIC);
    if (error != 0) return error;
    KX_StoreRecord check;
    // Reads the finished record as a later search would, CRC included; the sequence shows it is
    // the one just written.
    if (!read_slot(slot, &check) || check.sequence != header[kWordSequence])
        return KX_STORE_ERR_VERIFY;
    return 0;
}

KX_StoreResult failed(uint32_t error) {
    KX_StoreResult r;
    r.status = KX_STORE_FAILED;
    r.error = error;
    return r;
}

} // namespace

void kx_store_attach(const KX_StoreFlash* flash) {
    g_flash = flash;
}

// Slot 1 is taken only if slot 0 is invalid or slot 1 is newer: sequences 7 and 8 give slot 1,
// equal ones slot 0. On false, *newest is left as it was.
bool kx_store_find(KX_StoreRecord* newest) {
    if (g_flash == nullptr) return false;
    KX_StoreRecord r[2];
    const bool ok0 = read_slot(0, &r[0]);
    const bool ok1 = read_slot(1, &r[1]);
    if (!ok0 && !ok1) return false;
    *newest = (ok0 && (!ok1 || !newer(r[1].sequence, r[0].sequence))) ? r[0] : r[1];
    return true;
}

KX_StoreResult kx_store_save(const char* text, uint32_t length, bool autorun) {
    if (g_flash == nullptr) return failed(KX_STORE_ERR_NO_FLASH);
    if (length > g_flash->slot_size - KX_STORE_HEADER_BYTES) return failed(KX_STORE_ERR_TOO_LONG);
    KX_StoreRecord newest;
    const bool have = kx_store_find(&newest);
    // The same text with the same flag is not written again, which spares the flash an erase.
    if (have && newest.length == length && newest.autorun == autorun) {
        uint32_t i = 0;
        while (i < length && newest.text[i] == text[i])
            ++i;
        if (i == length) {
            KX_StoreResult r;
            r.status = KX_STORE_UNCHANGED;
            return r;
        }
    }
    uint32_t header[5];
    header[kWordMagic] = KX_STORE_MAGIC;
    // The first record gets 1. The increment may wrap to 0, which newer() still ranks above
    // 0xFFFFFFFF.
    header[kWordSequence] = have ? newest.sequence + 1u : 1u;
    header[kWordLength] = length;
    header[kWordFlags] = autorun ? KX_STORE_FLAG_AUTORUN : 0u;
    header[kWordCrc] = record_crc(header[kWordSequence], length, header[kWordFlags],
                                  reinterpret_cast<const uint8_t*>(text));
    // The slot the newest record does not use, or slot 0 when there is none.
    const unsigned slot = have ? 1u - newest.slot : 0u;
    uint32_t error = g_flash->begin();
    if (error == 0) error = write_record(slot, header, text, length);
    // Reached after a failure too, even one of begin() itself.
    g_flash->end();
    if (error != 0) return failed(error);
    KX_StoreResult r;
    r.status = KX_STORE_WRITTEN;
    return r;
}

KX_StoreResult kx_store_set_autorun(bool autorun) {
    KX_StoreRecord newest;
    if (!kx_store_find(&newest)) return failed(KX_STORE_ERR_NONE);
    // newest.text still points into flash. That works because the save erases only the other slot,
    // so its source stays readable throughout.
    return kx_store_save(newest.text, newest.length, autorun);
}

KX_StoreResult kx_store_erase() {
    KX_StoreResult r;
    KX_StoreRecord newest;
    if (!kx_store_find(&newest)) {
        r.status = KX_STORE_UNCHANGED;
        return r;
    }
    KX_StoreRecord older;
    const unsigned other = 1u - newest.slot;
    uint32_t error = g_flash->begin();
    // The older record goes first. In the other order, a power cut between the two erases would
    // leave it as the only valid one, and an old program would come back.
    if (error == 0 && read_slot(other, &older)) error = g_flash->erase(other);
    if (error == 0) error = g_flash->erase(newest.slot);
    g_flash->end();
    if (error != 0) return failed(error);
    // Searches again, so success is reported only when neither slot holds a valid record.
    if (kx_store_find(&newest)) return failed(KX_STORE_ERR_VERIFY);
    r.status = KX_STORE_WRITTEN;
    return r;
}

// error is a set of bits and may carry several causes; the first match in table order names it, so
// the order of the table matters.
const char* kx_store_error_text(uint32_t error) {
    struct Name {
        uint32_t bit;
        const char* text;
    };
    // The most telling cause first.
    static const Name names[] = {
        {KX_STORE_ERR_NO_FLASH, "no flash store"},
        {KX_STORE_ERR_NONE, "no saved program"},
        {KX_STORE_ERR_TOO_LONG, "program longer than a flash slot holds"},
        {KX_STORE_FLASH_LOCKED, "flash stays locked"},
        {KX_STORE_FLASH_ADDRESS, "bad flash address"},
        {KX_STORE_FLASH_WRPERR, "sector write-protected (WRPERR)"},
        {KX_STORE_FLASH_ERSERR, "sequence error (ERSERR)"},
        {KX_STORE_FLASH_PGPERR, "parallelism error (PGPERR)"},
        {KX_STORE_FLASH_PGAERR, "alignment error (PGAERR)"},
        {KX_STORE_FLASH_OPERR, "operation error (OPERR)"},
        {KX_STORE_FLASH_TIMEOUT, "flash busy too long"},
        {KX_STORE_ERR_VERIFY, "read-back differs"},
    };
    for (const Name& n : names)
        if ((error & n.bit) != 0) return n.text;
    return error == 0 ? "no error" : "unknown error";
}

// Start with crc 0; passing an earlier result goes on from there, since the inversion at the end
// is undone at the next start. A length of 0 returns crc unchanged.
uint32_t kx_store_crc32(uint32_t crc, const uint8_t* data, uint32_t length) {
    crc = ~crc;
    for (uint32_t i = 0; i < length; ++i) {
        crc ^= data[i];
        // One bit per round, lowest first: 0 - (crc & 1) is all ones when that bit is set and zero
        // otherwise, so the polynomial is applied without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}
