// The machine: reset of the whole chip, warnings, symbols and the stack low-water mark.
#include "core/machine.h"
#include "models/flash.h"
#include "models/mpu.h"
#include "models/nvic.h"
#include "models/rcc.h"
#include "models/scb.h"
#include "models/systick.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace larkfirm::sim {

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

Machine::Machine()
    : systick(std::make_unique<SysTick>(*this)), nvic(std::make_unique<Nvic>(*this)),
      scb(std::make_unique<Scb>(*this)), mpu(std::make_unique<Mpu>(*this)) {}

Machine::~Machine() = default;

Peripheral* Machine::find_model(std::string_view name) const {
    for (auto& b : models)
        if (b->name() == name) return b.get();
    return nullptr;
}

void Machine::reset_models(RccBit bit) {
    for (auto& b : models)
        if (b->info().reset == bit) b->reset();
}

bool Peripheral::clocked() const {
    return !info_.clock || m_.rcc->enabled(*info_.clock);
}

void Machine::warn(const std::string& text) {
    warnings.push_back(text);
    if (echo_warnings) std::fprintf(stderr, "larkfirm-sim: warning: %s\n", text.c_str());
}

void Machine::warn_once(const std::string& text) {
    if (warned.insert(text).second) warn(text);
}

Clocks Machine::clocks() const {
    return rcc->clocks();
}

void Machine::clock_changed() {
    sched.clock_changed(rcc->clocks().hclk);
}

std::string Machine::symbol_at(uint32_t addr) const {
    auto it = std::upper_bound(functions.begin(), functions.end(), addr,
                               [](uint32_t a, const Symbol& s) { return a < s.address; });
    if (it == functions.begin()) return "";
    --it;
    uint32_t size = it->size ? it->size : 2;
    return addr - it->address < size ? it->name : "";
}

void Machine::note_sp() {
    uint32_t sp = cpu.reg(Reg::sp);
    if (sp >= Bus::kRamBase && sp <= Bus::kRamBase + Bus::kRamSize) min_sp = std::min(min_sp, sp);
}

uint32_t Machine::stack_low_water() const {
    return min_sp == 0xFFFFFFFF ? initial_sp : min_sp;
}

void Machine::reset() {
    restart(true);
}

void Machine::system_reset() {
    restart(false);
}

void Machine::restart(bool power_on) {
    cpu.open();
    bus.map(cpu);
    bus.ram_code_lo = UINT32_MAX;
    bus.ram_code_hi = 0;
    std::fill(bus.ram.begin(), bus.ram.end(), Bus::kRamFill);
    std::fill(bus.itcm.begin(), bus.itcm.end(), Bus::kRamFill);
    for (auto& b : models)
        b->reset();
    systick->reset();
    scb->reset();
    mpu->reset();
    exc.reset();
    if (power_on) {
        sched.reset();
    } else {
        sched.system_reset();
    }
    clock_changed();
    if (power_on) {
        warnings.clear();
        warned.clear();
        for (auto& w : load_warnings)
            warn(w);
    }
    // The core boots from BOOT_ADD0 = 0x00200000: flash through ITCM.
    exc.vtor = Bus::kFlashItcm;
    initial_sp = bus.rd32(Bus::kFlashItcm);
    uint32_t reset_vector = bus.rd32(Bus::kFlashItcm + 4);
    min_sp = 0xFFFFFFFF;
    cpu.set_reg(Reg::msp, initial_sp);
    cpu.set_reg(Reg::sp, initial_sp);
    cpu.set_reg(Reg::xpsr, 0x01000000);
    sched.pc = reset_vector & ~1u;
    for (auto& hook : power_on ? on_reset : on_system_reset)
        hook();
    if (image_loaded && !(reset_vector & 1)) {
        // EPSR.T comes from bit 0: the first instruction takes an INVSTATE UsageFault, which
        // is disabled out of reset and so escalates to HardFault.
        warn("reset vector " + hex(reset_vector) + " lacks the Thumb bit");
        cpu.set_reg(Reg::xpsr, 0);
        exc.fault(kUsageFault, kInvstate, sched.pc);
    }
}

} // namespace larkfirm::sim
