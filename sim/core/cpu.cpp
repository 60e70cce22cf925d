// The Unicorn engine: opening it as a Cortex-M7 and thin calls into it.
#include "core/cpu.h"

#include <stdexcept>

namespace larkfirm::sim {

Cpu::~Cpu() {
    if (uc_) uc_close(uc_);
}

void Cpu::open() {
    if (uc_) uc_close(uc_);
    // Cleared before uc_open so that a throw below does not leave the destructor a closed engine.
    uc_ = nullptr;
    // Makes CodeInfo drop the flags it decoded under the old engine.
    ++code_gen_;
    if (uc_open(UC_ARCH_ARM, uc_mode(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_) != UC_ERR_OK)
        throw std::runtime_error("cannot open the Unicorn ARM engine");
    uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M7);
}

// Returns 0 if the engine does not fill in the value.
uint32_t Cpu::reg(int id) const {
    uint32_t v = 0;
    uc_reg_read(uc_, id, &v);
    return v;
}

// Reads at most 64 registers; entries of `values` past that are left untouched.
void Cpu::read_regs(const int* ids, uint32_t* values, int count) const {
    void* ptrs[64];
    for (int i = 0; i < count && i < 64; ++i)
        ptrs[i] = &values[i];
    uc_reg_read_batch(uc_, const_cast<int*>(ids), ptrs, count < 64 ? count : 64);
}

void Cpu::set_reg(int id, uint32_t value) {
    uc_reg_write(uc_, id, &value);
}

void Cpu::map_ram(uint32_t base, uint32_t size, uint32_t prot, void* host) {
    uc_mem_map_ptr(uc_, base, size, prot, host);
}

void Cpu::map_mmio(uint32_t base, uint32_t size, uc_cb_mmio_read_t read, void* read_data,
                   uc_cb_mmio_write_t write, void* write_data) {
    uc_mmio_map(uc_, base, size, read, read_data, write, write_data);
}

uc_hook Cpu::add_hook(int type, void* callback, void* data, uint64_t begin, uint64_t end) {
    uc_hook h = 0;
    uc_hook_add(uc_, &h, type, callback, data, begin, end);
    return h;
}

void Cpu::remove_hook(uc_hook h) {
    uc_hook_del(uc_, h);
}

uc_err Cpu::start(uint32_t pc) {
    // Bit 0 selects Thumb state. The zero timeout and count set no limit, so the run lasts until a
    // stop, a fault or the end address.
    return uc_emu_start(uc_, pc | 1u, 0xFFFFFFFF, 0, 0);
}

void Cpu::stop() {
    uc_emu_stop(uc_);
}

void Cpu::protect(uint32_t base, uint32_t size, uint32_t prot) {
    if (uc_) uc_mem_protect(uc_, base, size, prot);
}

// The generation moves on even without an engine. The end is computed in 64 bits, so a range up to
// the top of memory does not wrap.
void Cpu::forget_code(uint32_t begin, uint32_t length) {
    ++code_gen_;
    if (uc_) uc_ctl_remove_cache(uc_, begin, uint64_t(begin) + length);
}

} // namespace larkfirm::sim
