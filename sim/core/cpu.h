// The core's instruction engine as the rest of the simulator sees it: one Cortex-M7 in Thumb
// state, its registers, its memory map and its hooks, whichever engine runs it.
#pragma once

#include "core/engine.h"

#include <cstdint>
#include <memory>

namespace larkfirm::sim {

struct Machine;

class Cpu {
  public:
    explicit Cpu(Machine& m) : m_(m) {}
    Cpu(const Cpu&) = delete;
    Cpu& operator=(const Cpu&) = delete;

    // Which engine the next open() makes.
    void choose(EngineKind k) { kind_ = k; }
    EngineKind kind() const { return kind_; }
    // A fresh engine (a reset maps everything again); throws when it cannot open one.
    void open();
    bool is_open() const { return bool(e_); }
    Engine& engine() const { return *e_; }

    uint32_t reg(Reg r) const { return e_->reg(r); }
    void set_reg(Reg r, uint32_t value) {
        e_->set_reg(r, value);
        if (r == Reg::control) control_written();
    }
    // CONTROL changed outside an instruction: what hangs on FPCA follows.
    void control_written();
    // Several registers in one call.
    void read_regs(const Reg* ids, uint32_t* values, int count) const {
        for (int i = 0; i < count; ++i)
            values[i] = e_->reg(ids[i]);
    }

    void map_ram(uint32_t base, uint32_t size, uint32_t rights, uint8_t* host) {
        e_->map_ram(base, size, rights, host);
    }
    void map_mmio(uint32_t base, uint32_t size, MmioRead read, void* read_data, MmioWrite write,
                  void* write_data) {
        e_->map_mmio(base, size, read, read_data, write, write_data);
    }
    int add_access_hook(uint32_t begin, uint32_t end, unsigned accesses, AccessHook hook,
                        void* ud) {
        return e_->add_access_hook(begin, end, accesses, hook, ud);
    }
    void remove_access_hook(int h) { e_->remove_access_hook(h); }

    // Runs from `pc` (Thumb) until the hooks stop it or it faults.
    RunEnd start(uint32_t pc) { return e_->start(pc); }
    void stop() { e_->stop(); }
    uint32_t pc() const { return e_->pc(); }
    // New access rights for a mapped range (prot::*); not from inside a memory hook.
    void protect(uint32_t base, uint32_t size, uint32_t rights) {
        if (e_) e_->protect(base, size, rights);
    }
    // Code of [begin, begin + length) is stale (it was written).
    void forget_code(uint32_t begin, uint32_t length);
    // Moves on whenever code may have changed (a new engine, forget_code).
    uint64_t code_gen() const { return code_gen_; }

  private:
    Machine& m_;
    EngineKind kind_ = EngineKind::own;
    std::unique_ptr<Engine> e_;
    uint64_t code_gen_ = 0;
};

} // namespace larkfirm::sim
