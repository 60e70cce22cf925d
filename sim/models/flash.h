// FLASH interface: ACR (latency, ART, prefetch), the key sequence and the lock, CR and SR, and
// the array behind them: sector and mass erase and programming at the parallelism PSIZE sets,
// with the datasheet's typical times. Erased bytes read 0xFF and programming only clears bits.
// While an operation runs, a read or fetch of the array (either view) stalls the core until it
// ends. A reset during an operation leaves the sector or word a mix of before and after, the
// same mix for the same seed; an erase's mix depends on how far it had got.
#pragma once

#include "core/busy_array.h"
#include "models/model.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace larkfirm::sim {

namespace flash_reg {
constexpr uint32_t ACR = 0x00, KEYR = 0x04, OPTKEYR = 0x08, SR = 0x0C, CR = 0x10, OPTCR = 0x14,
                   OPTCR1 = 0x18;
constexpr uint32_t KEY1 = 0x45670123, KEY2 = 0xCDEF89AB;
namespace sr {
constexpr uint32_t EOP = 1u << 0, OPERR = 1u << 1, WRPERR = 1u << 4, PGAERR = 1u << 5,
                   PGPERR = 1u << 6, ERSERR = 1u << 7, BSY = 1u << 16;
constexpr uint32_t W1C = EOP | OPERR | WRPERR | PGAERR | PGPERR | ERSERR;
} // namespace sr
namespace cr {
constexpr uint32_t PG = 1u << 0, SER = 1u << 1, MER = 1u << 2, SNB_SHIFT = 3, SNB = 0xFu << 3,
                   PSIZE_SHIFT = 8, PSIZE = 3u << 8, STRT = 1u << 16, EOPIE = 1u << 24,
                   ERRIE = 1u << 25, LOCK = 1u << 31;
constexpr uint32_t WRITABLE = PG | SER | MER | SNB | PSIZE | STRT | EOPIE | ERRIE | LOCK;
} // namespace cr
} // namespace flash_reg

class FlashIf : public Peripheral, public BusyArray {
  public:
    struct Props {
        uint32_t base = 0x40023C00;
        uint32_t seed = 1;         // picks the mix a reset leaves in an interrupted operation
        uint8_t write_protect = 0; // sectors the option bytes protect (bit n: sector n)
    };
    FlashIf(Machine& m, Props props);
    void reset() override;
    uint32_t read(uint32_t offset, bool guest) override;
    void write(uint32_t offset, uint32_t value) override;
    RegisterNames registers() const override;
    bool busy() const override { return op_.has_value(); }
    unsigned latency() const { return acr_ & 0xF; }

    // A guest access to the array (0x08000000 or 0x00200000 view) that the core could not make
    // on its own: a store (the array is read-only to the core), or any access while an
    // operation runs. True when it is the array's: the core then goes on with it. A store lands
    // in the array memory, so the model puts the bytes back before the next instruction.
    bool guest_access(uint32_t addr, unsigned size, bool store, uint32_t value) override;
    // A read of the array by the core outside the instruction stream (a vector fetch).
    void guest_read(uint32_t addr) override;

    void set_seed(uint32_t seed) { seed_ = seed; }
    uint64_t stalls() const { return stalls_; } // accesses that waited for an operation
    uint64_t stalled_us() const { return stalled_ps_ / 1000000; }
    uint64_t erases() const { return erases_; }     // sector erases completed
    uint64_t programs() const { return programs_; } // program operations completed

    // Typical duration of a sector erase (sector 0..7, or 8 for a mass erase) and of one
    // program operation at parallelism `psize` (0 x8, 1 x16, 2 x32), in microseconds.
    static uint64_t erase_us(unsigned sector, unsigned psize);
    static constexpr uint64_t kProgramUs = 16;
    static uint32_t sector_offset(unsigned sector);
    static uint32_t sector_size(unsigned sector);

  private:
    struct Op {
        bool erase = false;
        uint32_t offset = 0, length = 0; // bytes of the array
        uint32_t value = 0;              // program: the bytes stored
        uint64_t event = 0;
        uint64_t start_ps = 0;
    };
    void start(Op op, uint64_t duration_us);
    void finish();
    void stall();
    void interrupt(); // reset or power loss during the operation
    void protect(bool busy);
    void store(uint32_t offset, unsigned size, uint32_t value, bool itcm_view);
    void write_cr(uint32_t value);
    void write_key(uint32_t value);
    bool write_protected(unsigned sector) const;
    void error(uint32_t bits, const std::string& why);

    uint32_t acr_ = 0, sr_ = 0, cr_ = 0, optcr_ = 0, optcr1_ = 0;
    unsigned key_stage_ = 0; // 1 after KEY1
    bool keys_dead_ = false; // a wrong key sequence: locked until reset
    std::optional<Op> op_;
    uint64_t end_ps_ = 0;
    // Stores the core put into the array memory, to be put back before its next instruction.
    struct Undo {
        uint32_t offset;
        unsigned size;
        std::array<uint8_t, 4> bytes;
    };
    std::vector<Undo> undo_;
    void undo_stores();
    uint32_t seed_;
    uint8_t write_protect_;
    uint64_t stalls_ = 0, stalled_ps_ = 0, erases_ = 0, programs_ = 0;
};

} // namespace larkfirm::sim
