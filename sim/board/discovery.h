// The STM32F746 discovery board: which model sits where, COM1 = USART1 on PA9/PB7, the
// 25 MHz crystal, and the fault injections and stimuli of the options.
#pragma once

#include "larkfirm_sim.h"

#include <memory>

namespace larkfirm::sim {

struct Machine;
class Com1Line;
class Usart;

struct Discovery {
    // Puts the chip's models on the machine and wires the board.
    Discovery(Machine& m, const Options& options);
    ~Discovery();
    std::unique_ptr<Com1Line> com1;
};

} // namespace larkfirm::sim
