// The System Control Space window (0xE000E000): SysTick, NVIC, SCB and MPU behind one
// address range, and the names of their registers.
#pragma once

#include "models/model.h"

#include <optional>
#include <string_view>

namespace larkfirm::sim {

constexpr uint32_t kScsBase = 0xE000E000, kScsSize = 0x1000;

uint32_t scs_read(Machine& m, uint32_t offset, unsigned size, bool guest);
void scs_write(Machine& m, uint32_t offset, unsigned size, uint32_t value);
std::optional<uint32_t> scs_register_offset(std::string_view name);
const RegisterNames& scs_registers();

} // namespace larkfirm::sim
