// The memory map of our engine: regions, rights per page, observed ranges, and the page
// tables of the fast path and of decoded code.
#include "core/own/memory.h"
#include "core/own/core.h"

#include <algorithm>
#include <new>

#include <sys/mman.h>

namespace larkfirm::sim::own {
namespace {

// Zeroed pages straight from the kernel: only the entries of mapped memory are ever touched,
// so a table costs what it holds, not its size (an allocator's calloc may write it all).
template <class T> T* table(size_t count) {
    void* p = mmap(nullptr, count * sizeof(T), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return static_cast<T*>(p);
}

template <class T> void untable(T* p, size_t count) {
    munmap(p, count * sizeof(T));
}

} // namespace

Memory::Memory()
    : rd(table<uint8_t*>(kPages)), wr(table<uint8_t*>(kPages)), code(table<Op*>(kPages)),
      rights_(table<uint8_t>(kPages)), code_live_(table<uint8_t>(kPages)),
      host_(table<uint8_t*>(kPages)) {}

Memory::~Memory() {
    untable(rd, kPages);
    untable(wr, kPages);
    untable(code, kPages);
    untable(rights_, kPages);
    untable(code_live_, kPages);
    untable(host_, kPages);
}

void Memory::clear() {
    for (uint32_t p : touched_) {
        rd[p] = wr[p] = nullptr;
        code[p] = nullptr;
        rights_[p] = 0;
        code_live_[p] = 0;
        host_[p] = nullptr;
    }
    touched_.clear();
    writable_.clear();
    all_slow_ = false;
    regions_.clear();
    hooks_.clear();
    op_pages_.clear();
}

const Memory::Region* Memory::region_at(uint32_t addr) const {
    auto it = std::upper_bound(regions_.begin(), regions_.end(), addr,
                               [](uint32_t a, const Region& r) { return a < r.base; });
    if (it == regions_.begin()) return nullptr;
    --it;
    return addr - it->base < it->size ? &*it : nullptr;
}

uint8_t* Memory::host(uint32_t addr) const {
    const Region* r = region_at(addr);
    return r && r->host ? r->host + (addr - r->base) : nullptr;
}

void Memory::map_ram(uint32_t base, uint32_t size, uint32_t rights, uint8_t* host_mem) {
    Region r{base, size, host_mem, nullptr, nullptr, nullptr, nullptr};
    regions_.insert(std::upper_bound(regions_.begin(), regions_.end(), base,
                                     [](uint32_t a, const Region& x) { return a < x.base; }),
                    r);
    for (uint32_t off = 0; off < size; off += kPage) {
        uint32_t p = (base + off) >> kPageBits;
        rights_[p] = uint8_t(rights);
        if (size - off >= kPage) host_[p] = host_mem + off;
        if (rights & prot::write) writable_.push_back(p);
        touched_.push_back(p);
    }
    refresh_range(base, size);
}

void Memory::map_mmio(uint32_t base, uint32_t size, MmioRead read, void* read_data, MmioWrite write,
                      void* write_data) {
    Region r{base, size, nullptr, read, read_data, write, write_data};
    regions_.insert(std::upper_bound(regions_.begin(), regions_.end(), base,
                                     [](uint32_t a, const Region& x) { return a < x.base; }),
                    r);
    for (uint32_t off = 0; off < size; off += kPage) {
        uint32_t p = (base + off) >> kPageBits;
        rights_[p] = prot::read | prot::write;
        touched_.push_back(p);
    }
}

void Memory::protect(uint32_t base, uint32_t size, uint32_t rights) {
    for (uint32_t off = 0; off < size; off += kPage) {
        uint32_t p = (base + off) >> kPageBits;
        if (rights_[p] == rights) continue;
        rights_[p] = uint8_t(rights);
        // Code decoded while the page could be run: fetched again under the new rights.
        if (code[p]) forget_code(p << kPageBits, kPage);
        refresh(p);
    }
}

int Memory::add_hook(uint32_t begin, uint32_t end, unsigned accesses, AccessHook fn, void* ud) {
    hooks_.push_back({next_hook_++, begin, end, accesses, fn, ud});
    refresh_hooked(hooks_.back());
    return hooks_.back().id;
}

// The pages a hook may change: only writable ones for a store hook (the polling-loop skipper's
// store check, over everything, comes and goes often).
void Memory::refresh_hooked(const Hook& h) {
    if (h.accesses == 2 && h.begin == 0 && h.end == 0xFFFFFFFFu) {
        for (uint32_t p : writable_)
            refresh(p);
        return;
    }
    refresh_range(h.begin, h.end - h.begin + 1 ? h.end - h.begin + 1 : 0xFFFFFFFFu);
}

void Memory::remove_hook(int id) {
    auto it =
        std::find_if(hooks_.begin(), hooks_.end(), [id](const Hook& h) { return h.id == id; });
    if (it == hooks_.end()) return;
    Hook h = *it;
    hooks_.erase(it);
    refresh_hooked(h);
}

void Memory::refresh_range(uint32_t base, uint32_t size) {
    // Only pages that are mapped can have entries; walk those.
    uint64_t lo = base >> kPageBits, hi = (uint64_t(base) + size - 1) >> kPageBits;
    if (hi - lo > touched_.size()) {
        for (uint32_t p : touched_)
            if (p >= lo && p <= hi) refresh(p);
        return;
    }
    for (uint64_t p = lo; p <= hi; ++p)
        refresh(uint32_t(p));
}

void Memory::refresh(uint32_t page) {
    const uint32_t a = page << kPageBits;
    uint8_t* host_page = all_slow_ ? nullptr : host_[page];
    bool load_ok = host_page && (rights_[page] & prot::read);
    bool store_ok = host_page && (rights_[page] & prot::write) && !code_live_[page];
    for (const Hook& h : hooks_) {
        if (h.begin > a + kPageMask || h.end < a) continue;
        if (h.accesses & 1) load_ok = false;
        if (h.accesses & 2) store_ok = false;
    }
    rd[page] = load_ok ? host_page : nullptr;
    wr[page] = store_ok ? host_page : nullptr;
}

void Memory::set_all_slow(bool on) {
    all_slow_ = on;
    for (uint32_t p : touched_)
        refresh(p);
}

Op* Memory::code_page(uint32_t addr) {
    uint32_t p = addr >> kPageBits;
    if (!code[p]) {
        // Two slots past the page's end, never decoded, end a straight run there.
        op_pages_.push_back(std::make_unique<Op[]>(kPage / 2 + 2));
        Op* ops = op_pages_.back().get();
        for (uint32_t i = 0; i < kPage / 2 + 2; ++i) {
            ops[i].fn = exec_decode;
            ops[i].gate = true;
        }
        code[p] = ops;
    }
    if (!code_live_[p]) {
        code_live_[p] = 1;
        wr[p] = nullptr;
    }
    return code[p];
}

void Memory::forget_code(uint32_t begin, uint32_t length) {
    if (!length) return;
    uint64_t lo = begin >> kPageBits, hi = (uint64_t(begin) + length - 1) >> kPageBits;
    // An instruction may start in the page before and reach into this one.
    if (lo > 0 && (begin & kPageMask) < 2) --lo;
    for (uint64_t p = lo; p <= hi; ++p) {
        Op* ops = code[p];
        if (!ops || !code_live_[p]) continue;
        // The record stays readable: the instruction running now may be the one dropped.
        for (uint32_t i = 0; i < kPage / 2; ++i) {
            ops[i].fn = exec_decode;
            ops[i].gate = true;
        }
        code_live_[p] = 0;
        refresh(uint32_t(p));
    }
}

} // namespace larkfirm::sim::own
