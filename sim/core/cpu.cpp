// Opening the chosen engine; what every engine shares.
#include "core/cpu.h"
#include "core/machine.h"
#include "larkfirm_sim.h"

#include <cstdlib>
#include <cstring>

namespace larkfirm::sim {

const char* engine_name(EngineKind k) {
    return k == EngineKind::own ? "own" : "unicorn";
}

CoreEngine default_core_engine() {
    const char* e = std::getenv("LARKFIRM_SIM_ENGINE");
    return e && std::strcmp(e, "unicorn") == 0 ? CoreEngine::unicorn : CoreEngine::own;
}

void Cpu::open() {
    ++code_gen_;
    if (!e_ || e_->kind() != kind_)
        e_ = kind_ == EngineKind::own ? make_own_engine(m_) : make_unicorn_engine(m_);
    e_->open();
}

void Cpu::control_written() {
    m_.exc.update_fp_gate();
}

void Cpu::forget_code(uint32_t begin, uint32_t length) {
    ++code_gen_;
    if (e_) e_->forget_code(begin, length);
}

} // namespace larkfirm::sim
