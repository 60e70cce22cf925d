// FLASH interface: registers, key sequence, erase and program operations on the array, the
// bus stall while one runs, and what a reset in the middle of one leaves.
#include "models/flash.h"
#include "core/machine.h"
#include "models/rcc.h"

#include <array>
#include <cstring>
#include <random>

namespace larkfirm::sim {
namespace {

using namespace flash_reg;

constexpr uint64_t kPsPerUs = 1000000;
// Share of an erase over which the bits of one word rise.
constexpr double kEraseBitSpread = 0.1;
constexpr unsigned kSectors = 8;
constexpr unsigned kMassErase = kSectors;

// Typical erase times at x8, x16, x32 (datasheet DS10916 via the facts sheet), in ms.
constexpr uint64_t kErase32K[3] = {400, 250, 200};
constexpr uint64_t kErase128K[3] = {1100, 800, 500};
constexpr uint64_t kErase256K[3] = {2100, 1500, 1000};
constexpr uint64_t kEraseAll[3] = {8000, 5600, 4000};

const char* psize_name(unsigned psize) {
    static const char* names[] = {"x8", "x16", "x32", "x64"};
    return names[psize & 3];
}

} // namespace

FlashIf::FlashIf(Machine& m, Props props)
    : Peripheral(m, ModelInfo{.name = "FLASH", .base = props.base, .size = 0x400}),
      seed_(props.seed), write_protect_(props.write_protect) {}

uint32_t FlashIf::sector_offset(unsigned sector) {
    if (sector < 4) return sector * 0x8000u;
    if (sector == 4) return 0x20000u;
    return (sector - 4) * 0x40000u;
}

uint32_t FlashIf::sector_size(unsigned sector) {
    if (sector < 4) return 0x8000u;
    return sector == 4 ? 0x20000u : 0x40000u;
}

uint64_t FlashIf::erase_us(unsigned sector, unsigned psize) {
    const unsigned p = psize > 2 ? 2 : psize;
    const uint64_t* ms = sector == kMassErase ? kEraseAll
                         : sector < 4         ? kErase32K
                         : sector == 4        ? kErase128K
                                              : kErase256K;
    return ms[p] * 1000;
}

void FlashIf::reset() {
    undo_stores();
    if (op_) interrupt();
    acr_ = sr_ = 0;
    cr_ = cr::LOCK;
    // Factory option bytes of the F74x (level 0, no sector protected), less any protection the
    // board was given.
    optcr_ = 0xC0FFAAFD & ~(uint32_t(write_protect_) << 16);
    optcr1_ = 0x00400080; // BOOT_ADD1 0x0040, BOOT_ADD0 0x0080
    key_stage_ = 0;
    keys_dead_ = false;
}

RegisterNames FlashIf::registers() const {
    return {{"ACR", ACR}, {"KEYR", KEYR},   {"OPTKEYR", OPTKEYR}, {"SR", SR},
            {"CR", CR},   {"OPTCR", OPTCR}, {"OPTCR1", OPTCR1}};
}

uint32_t FlashIf::read(uint32_t offset, bool) {
    switch (offset) {
    case ACR:
        return acr_;
    case SR:
        return sr_;
    case CR:
        return cr_;
    case OPTCR:
        return optcr_;
    case OPTCR1:
        return optcr1_;
    default:
        return 0; // KEYR and OPTKEYR are write-only
    }
}

void FlashIf::write(uint32_t offset, uint32_t value) {
    switch (offset) {
    case ACR:
        if ((value & (1u << 11)) && (acr_ & (1u << 9)))
            m_.warn_once("FLASH_ACR.ARTRST set while the ART is on");
        acr_ = value & 0xB0Fu;
        m_.rcc->check_clocks();
        break;
    case KEYR:
        write_key(value);
        break;
    case OPTKEYR:
        m_.warn_once("FLASH_OPTKEYR written: option bytes are not modelled");
        break;
    case SR:
        sr_ &= ~(value & sr::W1C);
        break;
    case CR:
        write_cr(value);
        break;
    default:
        break;
    }
}

void FlashIf::error(uint32_t bits, const std::string& why) {
    sr_ |= bits;
    m_.warn_once(why);
}

bool FlashIf::write_protected(unsigned sector) const {
    return ((optcr_ >> 16) & (1u << sector)) == 0; // nWRP: 0 = protected
}

void FlashIf::write_key(uint32_t value) {
    // Any wrong step is a bus error and leaves FLASH_CR locked until the next reset; keys
    // written while FLASH_CR is unlocked count as a wrong step.
    const bool right =
        !keys_dead_ && (cr_ & cr::LOCK) != 0 && value == (key_stage_ == 0 ? KEY1 : KEY2);
    if (!right) {
        keys_dead_ = true;
        key_stage_ = 0;
        cr_ |= cr::LOCK;
        m_.warn_once("wrong FLASH_KEYR sequence: bus error, FLASH_CR locked until reset");
        m_.sched.mmio_bus_error();
        return;
    }
    if (key_stage_ == 0) {
        key_stage_ = 1;
    } else {
        key_stage_ = 0;
        cr_ &= ~cr::LOCK;
    }
}

void FlashIf::write_cr(uint32_t value) {
    if (op_) stall(); // FLASH_CR writes wait while BSY is set
    if (cr_ & cr::LOCK) {
        m_.warn_once("FLASH_CR written while locked (write ignored)");
        return;
    }
    const uint32_t old = cr_;
    cr_ = value & cr::WRITABLE & ~cr::STRT;
    if (cr_ & cr::LOCK) key_stage_ = 0;
    if (value & (cr::EOPIE | cr::ERRIE)) m_.warn_once("FLASH interrupts are not modelled");
    if (!(value & cr::STRT) || (old & cr::STRT)) return;
    const unsigned psize = (cr_ & cr::PSIZE) >> cr::PSIZE_SHIFT;
    const bool ser = cr_ & cr::SER, mer = cr_ & cr::MER;
    if (ser == mer) {
        error(sr::ERSERR, ser ? "FLASH_CR.STRT with both SER and MER (nothing erased, ERSERR)"
                              : "FLASH_CR.STRT without SER or MER (ERSERR)");
        return;
    }
    if (psize == 3) {
        error(sr::PGPERR, "erase at x64 needs an external VPP, which the board lacks (PGPERR)");
        return;
    }
    Op op;
    op.erase = true;
    unsigned sector = kMassErase;
    if (ser) {
        sector = (cr_ & cr::SNB) >> cr::SNB_SHIFT;
        if (sector >= kSectors) {
            error(sr::ERSERR, "sector erase of a sector number above 7 (ERSERR)");
            return;
        }
        if (write_protected(sector)) {
            error(sr::WRPERR, "erase of a write-protected sector (WRPERR)");
            return;
        }
        op.offset = sector_offset(sector);
        op.length = sector_size(sector);
    } else {
        m_.warn_once("mass erase: the whole flash, the image too");
        op.offset = 0;
        op.length = Bus::kFlashSize;
    }
    cr_ |= cr::STRT;
    start(op, erase_us(sector, psize));
}

void FlashIf::store(uint32_t offset, unsigned size, uint32_t value, bool itcm_view) {
    const unsigned psize = (cr_ & cr::PSIZE) >> cr::PSIZE_SHIFT;
    if ((cr_ & cr::LOCK) || !(cr_ & cr::PG)) {
        error(sr::ERSERR, "flash array written without FLASH_CR.PG (ERSERR)");
        return;
    }
    if (cr_ & (cr::SER | cr::MER)) {
        error(sr::ERSERR, "flash array written with PG and an erase bit set (ERSERR)");
        return;
    }
    if (itcm_view) {
        error(sr::ERSERR, "flash programmed through the ITCM view 0x00200000 (ERSERR)");
        return;
    }
    if (psize == 3 || size != (1u << psize)) {
        error(sr::PGPERR, "flash store of " + std::to_string(size) + " bytes at parallelism " +
                              psize_name(psize) + " (PGPERR)");
        return;
    }
    if (offset % size != 0) {
        error(sr::PGAERR,
              "misaligned flash store at " + hex(Bus::kFlashBase + offset) + " (PGAERR)");
        return;
    }
    unsigned sector = 0;
    while (sector + 1 < kSectors && offset >= sector_offset(sector + 1))
        ++sector;
    if (write_protected(sector)) {
        error(sr::WRPERR, "program of a write-protected sector (WRPERR)");
        return;
    }
    uint32_t old = 0;
    std::memcpy(&old, &m_.bus.flash[offset], size);
    const uint32_t mask = size == 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
    if ((old & mask) != mask)
        m_.warn_once("flash word programmed that is not erased at " +
                     hex(Bus::kFlashBase + offset) + " (bits only clear)");
    Op op;
    op.offset = offset;
    op.length = size;
    op.value = value;
    start(op, kProgramUs);
}

void FlashIf::start(Op op, uint64_t duration_us) {
    sr_ |= sr::BSY;
    op.start_ps = m_.now_ps();
    op.event = m_.schedule(m_.now_ps() + duration_us * kPsPerUs, [this] { finish(); });
    op_ = op;
    end_ps_ = m_.now_ps() + duration_us * kPsPerUs;
    protect(true);
}

void FlashIf::finish() {
    if (!op_) return;
    Op op = *op_;
    op_.reset();
    m_.cancel(op.event);
    uint8_t* a = m_.bus.flash.data() + op.offset;
    if (op.erase) {
        std::memset(a, 0xFF, op.length);
        ++erases_;
    } else {
        for (uint32_t i = 0; i < op.length; ++i)
            a[i] &= uint8_t(op.value >> (8 * i));
        ++programs_;
    }
    m_.cpu.forget_code(Bus::kFlashBase + op.offset, op.length);
    m_.cpu.forget_code(Bus::kFlashItcm + op.offset, op.length);
    sr_ &= ~sr::BSY;
    if (cr_ & cr::EOPIE) sr_ |= sr::EOP; // EOP only with its interrupt enabled
    cr_ &= ~cr::STRT;
    protect(false);
    m_.request_stop();
}

void FlashIf::stall() {
    if (!op_) return;
    const uint64_t now = m_.now_ps();
    if (end_ps_ > now) {
        const uint64_t period = m_.sched.period_ps();
        const uint64_t wait = end_ps_ - now;
        m_.sched.n += period ? (wait + period - 1) / period : 0; // the core stands still
        stalled_ps_ += wait;
    }
    ++stalls_;
    finish();
}

void FlashIf::interrupt() {
    Op op = *op_;
    op_.reset();
    std::mt19937 rng(seed_ ^ (op.offset * 2654435761u) ^ op.value);
    uint8_t* a = m_.bus.flash.data() + op.offset;
    if (op.erase) {
        // How far the erase had got decides what it leaves: each word reaches erased at its own
        // instant of the erase and its bits rise around that instant, so a cut early leaves
        // most words as they were, one late most erased, and words part way between. The
        // instants come from the seed.
        const uint64_t span = end_ps_ > op.start_ps ? end_ps_ - op.start_ps : 1;
        const double progress = double(m_.now_ps() - op.start_ps) / double(span);
        auto unit = [&rng] { return double(rng()) / 4294967296.0; }; // [0, 1), same everywhere
        for (uint32_t i = 0; i + 4 <= op.length; i += 4) {
            uint32_t w;
            std::memcpy(&w, a + i, 4);
            const double word_at = unit() * (1.0 - kEraseBitSpread) + kEraseBitSpread / 2;
            for (unsigned bit = 0; bit < 32; ++bit) {
                const double bit_at = word_at + (unit() - 0.5) * kEraseBitSpread;
                if (bit_at < progress) w |= 1u << bit;
            }
            std::memcpy(a + i, &w, 4);
        }
    } else {
        // Some of the bits to clear are cleared.
        const uint32_t keep = rng();
        for (uint32_t i = 0; i < op.length; ++i)
            a[i] &= uint8_t((op.value | keep) >> (8 * i));
    }
    sr_ &= ~sr::BSY;
}

void FlashIf::protect(bool busy) {
    // Reads of the array reach guest_access() while busy; fetches, which may come from code
    // already translated, are watched by the scheduler.
    m_.sched.array_busy = busy;
    const uint32_t prot = busy ? prot::none : prot::read | prot::exec;
    if (busy) {
        // Not from inside a memory hook: the store that started the operation is still going.
        m_.schedule(m_.now_ps(), [this] {
            if (op_) m_.cpu.protect(Bus::kFlashBase, Bus::kFlashSize, prot::none);
            if (op_) m_.cpu.protect(Bus::kFlashItcm, Bus::kFlashSize, prot::none);
        });
        return;
    }
    m_.cpu.protect(Bus::kFlashBase, Bus::kFlashSize, prot);
    m_.cpu.protect(Bus::kFlashItcm, Bus::kFlashSize, prot);
}

bool FlashIf::guest_access(uint32_t addr, unsigned size, bool is_store, uint32_t value) {
    const bool axim = addr >= Bus::kFlashBase && addr - Bus::kFlashBase < Bus::kFlashSize;
    const bool itcm = addr >= Bus::kFlashItcm && addr - Bus::kFlashItcm < Bus::kFlashSize;
    if (!axim && !itcm) return false;
    const uint32_t offset = addr - (axim ? Bus::kFlashBase : Bus::kFlashItcm);
    if (op_) stall();
    if (!is_store) return true;
    if (size > 4 || offset + size > Bus::kFlashSize) return false;
    // The core writes the bytes into the array memory once this returns: put them back before
    // its next instruction, whatever the operation does with them.
    Undo u{offset, size, {}};
    std::memcpy(u.bytes.data(), &m_.bus.flash[offset], size);
    undo_.push_back(u);
    m_.schedule(m_.now_ps(), [this] { undo_stores(); });
    store(offset, size, value, itcm);
    m_.request_stop();
    return true;
}

void FlashIf::undo_stores() {
    for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) {
        std::memcpy(&m_.bus.flash[it->offset], it->bytes.data(), it->size);
        m_.cpu.forget_code(Bus::kFlashBase + it->offset, it->size);
        m_.cpu.forget_code(Bus::kFlashItcm + it->offset, it->size);
    }
    undo_.clear();
}

void FlashIf::guest_read(uint32_t addr) {
    const bool in = (addr >= Bus::kFlashBase && addr - Bus::kFlashBase < Bus::kFlashSize) ||
                    (addr >= Bus::kFlashItcm && addr - Bus::kFlashItcm < Bus::kFlashSize);
    if (in && op_) stall();
}

} // namespace larkfirm::sim
