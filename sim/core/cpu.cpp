// Opening the chosen engine; what every engine shares.
#include "core/cpu.h"

#include <stdexcept>

namespace larkfirm::sim {

const char* engine_name(EngineKind k) {
    return k == EngineKind::own ? "own" : "unicorn";
}

void Cpu::open() {
    ++code_gen_;
    if (!e_ || e_->kind() != kind_)
        e_ = kind_ == EngineKind::own ? make_own_engine(m_) : make_unicorn_engine(m_);
    e_->open();
}

void Cpu::forget_code(uint32_t begin, uint32_t length) {
    ++code_gen_;
    if (e_) e_->forget_code(begin, length);
}

std::unique_ptr<Engine> make_own_engine(Machine&) {
    throw std::runtime_error("the own engine is not built yet");
}

} // namespace larkfirm::sim
