#include "board/stack_watch.h"

#include "core/machine.h"

namespace larkfirm::sim {

namespace {

uint32_t symbol_value(const Machine& m, const char* name) {
    auto it = m.symbols.find(name);
    return it == m.symbols.end() ? 0 : it->second.address;
}

} // namespace

void StackWatch::attach() {
    if (watch_ != 0) m_.bus.unobserve(watch_);
    watch_ = 0;
    hit_ = false;
    const uint32_t sram_lo = symbol_value(m_, "_ssram_bss");
    const uint32_t sram_hi = symbol_value(m_, "_esram_bss");
    top_ = symbol_value(m_, "_ebss");
    section_ = ".bss";
    if (sram_hi > sram_lo && sram_hi > top_) {
        top_ = sram_hi;
        section_ = ".sram_bss";
    }
    if (top_ <= Bus::kRamBase || top_ > Bus::kRamBase + Bus::kRamSize) return;
    const uint32_t from =
        top_ - Bus::kRamBase > kStackWatchBytes ? top_ - kStackWatchBytes : Bus::kRamBase;
    watch_ =
        m_.bus.observe(from, top_ - 1, Bus::store, [this](uint32_t addr, unsigned, bool, uint32_t) {
            const uint32_t sp = m_.cpu.reg(Reg::sp);
            if (hit_ || (sp >= top_ && addr + 256 < sp)) return;
            hit_ = true;
            m_.warn("stack overflow into " + section_ + " at " + hex(addr) + " (SP " + hex(sp) +
                    ")");
            m_.sched.request_stop(StopCause::watchpoint);
        });
}

} // namespace larkfirm::sim
