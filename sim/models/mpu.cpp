// MPU registers and their regions, enforced on ITCM RAM and SRAM through the engine's page
// rights.
#include "models/mpu.h"
#include "core/machine.h"

namespace larkfirm::sim {
namespace {

constexpr uint32_t kPage = 1024;  // the engine's page on this core
constexpr uint32_t kGranule = 32; // the smallest region

// The enforced memories, in page order.
struct Span {
    uint32_t base, size;
};
constexpr Span kSpans[] = {{Bus::kItcmBase, Bus::kItcmSize}, {Bus::kRamBase, Bus::kRamSize}};

size_t page_count() {
    size_t n = 0;
    for (const Span& s : kSpans)
        n += s.size / kPage;
    return n;
}

} // namespace

Mpu::Mpu(Machine& m) : m_(m), page_prot_(page_count(), prot::all) {}

void Mpu::reset() {
    ctrl_ = rnr_ = 0;
    rbar_.fill(0);
    rasr_.fill(0);
    // A reset maps the memories afresh with every right.
    page_prot_.assign(page_count(), prot::all);
    apply_pending_ = false;
}

// Offsets from 0xE000ED90.
uint32_t Mpu::read(uint32_t offset) {
    unsigned r = rnr_ & 7;
    switch (offset) {
    case 0x00:
        return 0x00000800; // TYPE: 8 unified regions
    case 0x04:
        return ctrl_;
    case 0x08:
        return rnr_;
    case 0x0C:
    case 0x14:
    case 0x1C:
    case 0x24:
        return (rbar_[r] & ~0x1Fu) | r;
    case 0x10:
    case 0x18:
    case 0x20:
    case 0x28:
        return rasr_[r];
    default:
        return 0;
    }
}

void Mpu::write(uint32_t offset, uint32_t value) {
    switch (offset) {
    case 0x04:
        ctrl_ = value & 7;
        schedule_apply();
        break;
    case 0x08:
        if ((value & 0xFF) >= 8)
            m_.warn_once("MPU_RNR written with region " + std::to_string(value & 0xFF) +
                         " (8 regions)");
        rnr_ = value & 0xFF;
        break;
    case 0x0C:
    case 0x14:
    case 0x1C:
    case 0x24:
        if (value & 0x10) rnr_ = value & 0xF; // VALID: the REGION field selects the region
        rbar_[rnr_ & 7] = value & ~0x1Fu;
        schedule_apply();
        break;
    case 0x10:
    case 0x18:
    case 0x20:
    case 0x28:
        rasr_[rnr_ & 7] = value & 0x173FFF3Fu;
        schedule_apply();
        break;
    default:
        break;
    }
}

uint32_t Mpu::access_at(uint32_t addr) const {
    if (!(ctrl_ & 1)) return prot::all;
    // The highest-numbered matching region decides.
    for (int r = 7; r >= 0; --r) {
        const uint32_t rasr = rasr_[size_t(r)];
        const unsigned bits = ((rasr >> 1) & 0x1F) + 1; // log2 of the size
        if (!(rasr & 1) || bits < 5) continue;
        const uint64_t size = 1ull << bits;
        const uint64_t base = rbar_[size_t(r)] & ~(size - 1); // the base rounds down
        if (addr < base || addr - base >= size) continue;
        if (bits >= 8 && ((rasr >> (8 + (addr - base) / (size / 8))) & 1))
            continue; // sub-region disabled
        const unsigned ap = (rasr >> 24) & 7;
        const uint32_t data = ap == 0 || ap == 4 ? 0u
                              : ap <= 3          ? uint32_t(prot::read | prot::write)
                                                 : uint32_t(prot::read);
        // An instruction fetch needs read access and no XN.
        return data | ((data != 0 && !(rasr & (1u << 28))) ? uint32_t(prot::exec) : 0u);
    }
    return (ctrl_ & 4) ? prot::all : prot::none; // PRIVDEFENA: the default map
}

bool Mpu::restricts(uint32_t addr) const {
    size_t page = 0;
    for (const Span& s : kSpans) {
        if (addr >= s.base && addr - s.base < s.size)
            return page_prot_[page + (addr - s.base) / kPage] != prot::all;
        page += s.size / kPage;
    }
    return false;
}

void Mpu::schedule_apply() {
    // Not from inside the store that changed a register: rights change before the next
    // instruction.
    if (apply_pending_) return;
    apply_pending_ = true;
    m_.schedule(m_.now_ps(), [this] {
        apply_pending_ = false;
        apply();
    });
}

void Mpu::apply() {
    size_t page = 0;
    for (const Span& s : kSpans) {
        for (uint32_t at = s.base; at - s.base < s.size; at += kPage, ++page) {
            uint32_t most = 0, least = prot::all;
            for (uint32_t g = at; g - at < kPage; g += kGranule) {
                const uint32_t p = access_at(g);
                most |= p;
                least &= p;
            }
            if (most != least)
                m_.warn_once("MPU region boundary inside the 1 KB page at " + hex(at) +
                             ": the model gives the whole page the rights of its most open part");
            if (page_prot_[page] == most) continue;
            page_prot_[page] = most;
            m_.cpu.protect(at, kPage, most);
        }
    }
}

} // namespace larkfirm::sim
