// Our engine's memory map. Plain RAM and flash are reached through two page tables (one for
// loads, one for stores) that point straight at host memory; a page whose access needs a look
// (a register block, rights that refuse it, an observed range, decoded code under a store) has
// no entry there and takes the slow path. Decoded instructions live in pages of their own.
#pragma once

#include "core/engine.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace larkfirm::sim::own {

struct Op;

class Memory {
  public:
    static constexpr unsigned kPageBits = 10; // the MPU model's 1 KB page
    static constexpr uint32_t kPage = 1u << kPageBits, kPageMask = kPage - 1;
    static constexpr uint32_t kPages = 1u << (32 - kPageBits);

    Memory();
    ~Memory();
    Memory(const Memory&) = delete;
    Memory& operator=(const Memory&) = delete;

    // Fast entries: host memory of the page, or null.
    uint8_t** rd = nullptr;
    uint8_t** wr = nullptr;
    // Decoded instructions of each page (kPage / 2 slots), or null.
    Op** code = nullptr;

    struct Region {
        uint32_t base, size;
        uint8_t* host; // null: a register block
        MmioRead read;
        void* read_data;
        MmioWrite write;
        void* write_data;
    };
    struct Hook {
        int id;
        uint32_t begin, end;
        unsigned accesses;
        AccessHook fn;
        void* ud;
    };

    void clear();
    void map_ram(uint32_t base, uint32_t size, uint32_t rights, uint8_t* host);
    void map_mmio(uint32_t base, uint32_t size, MmioRead read, void* read_data, MmioWrite write,
                  void* write_data);
    void protect(uint32_t base, uint32_t size, uint32_t rights);
    int add_hook(uint32_t begin, uint32_t end, unsigned accesses, AccessHook fn, void* ud);
    void remove_hook(int id);
    const std::vector<Hook>& hooks() const { return hooks_; }

    const Region* region_at(uint32_t addr) const;
    uint32_t rights(uint32_t addr) const { return rights_[addr >> kPageBits]; }
    uint8_t* host(uint32_t addr) const; // host memory behind addr (any rights), or null
    // Host memory of the page of addr when the page is RAM or flash whole, or null.
    uint8_t* page_host(uint32_t addr) const { return host_[addr >> kPageBits]; }

    // The decoded page of `addr`, made (all slots undecoded) if need be. Stores to it then
    // take the slow path, which drops the decode.
    Op* code_page(uint32_t addr);
    // Code of [begin, begin + length) changed or lost its rights: its slots decode again.
    void forget_code(uint32_t begin, uint32_t length);
    // A store reached a page with decoded code.
    void store_hit_code(uint32_t addr) { forget_code(addr, 1); }
    bool has_code(uint32_t addr) const { return code_live_[addr >> kPageBits]; }
    // Every load and store takes the slow path (CCR.UNALIGN_TRP needs a look at each).
    void set_all_slow(bool on);
    bool all_slow() const { return all_slow_; }

  private:
    void refresh(uint32_t page);
    void refresh_range(uint32_t base, uint32_t size);
    void refresh_hooked(const Hook& h);
    bool all_slow_ = false;
    std::vector<Region> regions_; // sorted by base
    std::vector<Hook> hooks_;
    int next_hook_ = 1;
    uint8_t* rights_ = nullptr;
    uint8_t* code_live_ = nullptr;   // the page's decode is in use: stores must drop it
    uint8_t** host_ = nullptr;       // host memory of each page of a RAM or flash region
    std::vector<uint32_t> touched_;  // pages with any entry, for clear()
    std::vector<uint32_t> writable_; // pages mapped writable (protect() may narrow them)
    std::vector<std::unique_ptr<Op[]>> op_pages_;
};

} // namespace larkfirm::sim::own
