// The Unicorn engine behind the core: one Cortex-M7 in Thumb mode, its registers, its
// memory map and its hooks. Everything else of the core (exceptions, time) is ours.
#pragma once

#include <cstdint>

#include <unicorn/unicorn.h>

namespace larkfirm::sim {

class Cpu {
  public:
    Cpu() = default;
    ~Cpu();
    Cpu(const Cpu&) = delete;
    Cpu& operator=(const Cpu&) = delete;

    // A fresh engine (a reset maps everything again); throws when Unicorn cannot open one.
    void open();
    uc_engine* engine() const { return uc_; }

    uint32_t reg(int id) const;
    void set_reg(int id, uint32_t value);
    // Several registers in one call (32-bit each).
    void read_regs(const int* ids, uint32_t* values, int count) const;

    void map_ram(uint32_t base, uint32_t size, uint32_t prot, void* host);
    void map_mmio(uint32_t base, uint32_t size, uc_cb_mmio_read_t read, void* read_data,
                  uc_cb_mmio_write_t write, void* write_data);
    // A hook over [begin, end] (begin > end: everywhere). Returns its handle.
    uc_hook add_hook(int type, void* callback, void* data, uint64_t begin = 1, uint64_t end = 0);
    void remove_hook(uc_hook h);

    // Runs from `pc` (Thumb) until the hooks stop it or it faults.
    uc_err start(uint32_t pc);
    void stop();
    // New access rights for a mapped range (UC_PROT_*); not from inside a memory hook.
    void protect(uint32_t base, uint32_t size, uint32_t prot);
    // Translated code of [begin, begin + length) is stale (RAM code was written).
    void forget_code(uint32_t begin, uint32_t length);
    // Moves on whenever code may have changed (a new engine, forget_code).
    uint64_t code_gen() const { return code_gen_; }

  private:
    uc_engine* uc_ = nullptr;
    uint64_t code_gen_ = 0;
};

} // namespace larkfirm::sim
