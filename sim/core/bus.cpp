// The memory map and MMIO dispatch to the models.
#include "core/bus.h"
#include "core/machine.h"
#include "models/scs.h"

#include <cstring>

namespace larkfirm::sim {
namespace {

constexpr uint32_t kDbgmcuBase = 0xE0042000;

// Picks the bytes of a little-endian word that a narrow access wants: offset 2, size 2 of
// 0x10016449 is 0x1001. Size 4 has its own mask because shifting a 32-bit value by 32 is
// undefined.
uint32_t sub_word(uint32_t word, uint32_t offset, unsigned size) {
    unsigned shift = (offset & 3) * 8;
    uint32_t mask = size >= 4 ? 0xFFFFFFFFu : ((1u << (size * 8)) - 1);
    return (word >> shift) & mask;
}

uint32_t block_read(void* ud, uint32_t offset, unsigned size) {
    auto* p = static_cast<Peripheral*>(ud);
    Machine& m = p->machine();
    if (!p->clocked()) {
        m.warn_once(p->name() + " read while its RCC clock is off (reads 0)");
        return 0;
    }
    uint32_t off = uint32_t(offset);
    return sub_word(p->read(off & ~3u, true), off, size);
}

void block_write(void* ud, uint32_t offset, unsigned size, uint32_t value) {
    auto* p = static_cast<Peripheral*>(ud);
    Machine& m = p->machine();
    if (!p->clocked()) {
        m.warn_once(p->name() + " written while its RCC clock is off (write ignored)");
        return;
    }
    uint32_t off = uint32_t(offset);
    uint32_t v = uint32_t(value);
    if (size < 4) {
        unsigned shift = (off & 3) * 8;
        uint32_t mask = ((1u << (size * 8)) - 1) << shift;
        v = (p->read(off & ~3u, false) & ~mask) | ((v << shift) & mask);
    }
    p->write(off & ~3u, v);
    ++m.bus.mmio_writes;
    m.refresh_lines();
    m.request_stop();
}

uint32_t scs_mmio_read(void* ud, uint32_t offset, unsigned size) {
    return scs_read(*static_cast<Machine*>(ud), offset, size, true);
}

void scs_mmio_write(void* ud, uint32_t offset, unsigned size, uint32_t value) {
    Machine& m = *static_cast<Machine*>(ud);
    scs_write(m, offset, size, value);
    ++m.bus.mmio_writes;
    m.request_stop();
}

// Peripherals without a model: they exist on the chip, so they answer, but say so.
uint32_t unmodelled_read(void* ud, uint32_t offset, unsigned) {
    auto* w = static_cast<Bus::Unmodelled*>(ud);
    uint32_t a = w->base + uint32_t(offset);
    w->m->warn_once("no model of the peripheral at " + hex(a & ~0x3FFu) + ": reads 0");
    return 0;
}

void unmodelled_write(void* ud, uint32_t offset, unsigned, uint32_t) {
    auto* w = static_cast<Bus::Unmodelled*>(ud);
    uint32_t a = w->base + uint32_t(offset);
    w->m->warn_once("no model of the peripheral at " + hex(a & ~0x3FFu) + ": writes ignored");
}

uint32_t dbgmcu_read(void*, uint32_t offset, unsigned size) {
    // IDCODE: DEV_ID 0x449, REV_ID 0x1001; the other registers read 0.
    return offset < 4 ? sub_word(0x10016449, uint32_t(offset), size) : 0;
}

void dbgmcu_write(void*, uint32_t, unsigned, uint32_t) {}

void on_access(void* ud, uint32_t addr, unsigned size, bool store, uint32_t value) {
    auto* w = static_cast<Bus::Watch*>(ud);
    if (w->accesses & (store ? Bus::store : Bus::load)) w->observer(addr, size, store, value);
}

} // namespace

Bus::Bus(Machine& m) : m_(m) {
    flash.assign(kFlashSize, 0xFF); // erased flash
    ram.assign(kRamSize, 0);
    itcm.assign(kItcmSize, 0);
}

Bus::~Bus() = default;

void Bus::map(Cpu& cpu) {
    cpu_ = &cpu;
    // Flash is seen at 0x08000000 (AXIM) and 0x00200000 (ITCM); writes to it are bus errors.
    cpu.map_ram(kFlashBase, kFlashSize, prot::read | prot::exec, flash.data());
    cpu.map_ram(kFlashItcm, kFlashSize, prot::read | prot::exec, flash.data());
    cpu.map_ram(kItcmBase, kItcmSize, prot::all, itcm.data());
    cpu.map_ram(kRamBase, kRamSize, prot::all, ram.data());
    for (auto& b : m_.models)
        cpu.map_mmio(b->base(), b->size(), block_read, b.get(), block_write, b.get());
    // The rest of the APB1, APB2, AHB1 and AHB2 windows, in runs between modelled blocks.
    if (unmodelled_.empty()) {
        const std::pair<uint32_t, uint32_t> windows[] = {{0x40000000, 0x40008000},
                                                         {0x40010000, 0x40016C00},
                                                         {0x40020000, 0x40080000},
                                                         {0x50000000, 0x50060C00}};
        for (auto [lo, hi] : windows) {
            uint32_t run = 0;
            for (uint32_t a = lo; a <= hi; a += 0x400) {
                bool modelled = a == hi;
                for (auto& b : m_.models)
                    modelled = modelled || b->base() == a;
                if (modelled && run) {
                    unmodelled_.push_back(
                        std::make_unique<Unmodelled>(Unmodelled{&m_, run, a - run}));
                    run = 0;
                } else if (!modelled && !run) {
                    run = a;
                }
            }
        }
    }
    for (auto& w : unmodelled_)
        cpu.map_mmio(w->base, w->size, unmodelled_read, w.get(), unmodelled_write, w.get());
    cpu.map_mmio(kScsBase, kScsSize, scs_mmio_read, &m_, scs_mmio_write, &m_);
    cpu.map_mmio(kDbgmcuBase, 0x400, dbgmcu_read, nullptr, dbgmcu_write, nullptr);
    for (auto& w : watches_)
        install(*w);
}

uint8_t* Bus::host_ptr(uint32_t addr, uint32_t len) {
    auto in = [&](uint32_t base, uint32_t size) {
        // Written with subtractions so that addr + len cannot wrap. The range must fit wholly in
        // one region.
        return addr >= base && addr - base <= size && len <= size - (addr - base);
    };
    if (in(kFlashBase, kFlashSize)) return flash.data() + (addr - kFlashBase);
    if (in(kFlashItcm, kFlashSize)) return flash.data() + (addr - kFlashItcm);
    if (in(kRamBase, kRamSize)) return ram.data() + (addr - kRamBase);
    if (in(kItcmBase, kItcmSize)) return itcm.data() + (addr - kItcmBase);
    return nullptr;
}

Peripheral* Bus::model_at(uint32_t addr) const {
    for (auto& b : m_.models)
        if (addr >= b->base() && addr - b->base() < b->size()) return b.get();
    return nullptr;
}

// The range is either all memory or all registers of models and the System Control Space; a mix of
// memory and registers fails. On failure the bytes before the refused one are already in `out`.
bool Bus::read(uint32_t addr, void* out, uint32_t len) {
    if (uint8_t* p = host_ptr(addr, len)) {
        std::memcpy(out, p, len);
        return true;
    }
    // Peripheral registers read without side effects, byte by byte from their words.
    auto* o = static_cast<uint8_t*>(out);
    for (uint32_t i = 0; i < len; ++i) {
        uint32_t a = addr + i;
        uint32_t word = 0;
        if (Peripheral* b = model_at(a))
            word = b->clocked() ? b->read((a - b->base()) & ~3u, false) : 0;
        else if (a >= kScsBase && a - kScsBase < kScsSize)
            word = scs_read(m_, (a - kScsBase) & ~3u, 4, false);
        else
            return false;
        o[i] = uint8_t(word >> ((a & 3) * 8));
    }
    return true;
}

bool Bus::write(uint32_t addr, const void* in, uint32_t len) {
    bool writable = (addr >= kRamBase && addr - kRamBase < kRamSize) ||
                    (addr >= kItcmBase && addr - kItcmBase < kItcmSize);
    uint8_t* p = writable ? host_ptr(addr, len) : nullptr;
    if (!p) return false;
    std::memcpy(p, in, len);
    // Before any code has run from RAM the range is empty (lo at its maximum, hi 0), so nothing
    // overlaps. The bytes are copied first, and translations are dropped only when the write
    // touches the noted range.
    if (cpu_ && addr < ram_code_hi && addr + len > ram_code_lo) cpu_->forget_code(addr, len);
    return true;
}

// A failed read returns 0, so only `ok` tells it from a stored 0. `ok` may be null.
uint32_t Bus::rd32(uint32_t addr, bool* ok) {
    uint32_t v = 0;
    bool good = read(addr, &v, 4);
    if (ok) *ok = good;
    return good ? v : 0;
}

void Bus::install(Watch& w) {
    w.hook = cpu_->add_access_hook(w.begin, w.end, w.accesses, on_access, &w);
}

int Bus::observe(uint32_t begin, uint32_t end, unsigned accesses, Observer observer) {
    auto w =
        std::make_unique<Watch>(Watch{next_watch_++, begin, end, accesses, std::move(observer)});
    if (cpu_ && cpu_->is_open()) install(*w);
    watches_.push_back(std::move(w));
    return watches_.back()->id;
}

void Bus::unobserve(int id) {
    std::erase_if(watches_, [&](const std::unique_ptr<Watch>& w) {
        if (w->id != id) return false;
        if (cpu_ && cpu_->is_open() && w->hook) cpu_->remove_access_hook(w->hook);
        return true;
    });
}

} // namespace larkfirm::sim
