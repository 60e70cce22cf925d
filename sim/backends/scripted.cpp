/*
 * Each reset queues the preset receive bytes again, if any.
 */
#include "backends/scripted.h"
#include "board/com1.h"

namespace larkfirm::sim {

void ScriptedBackend::on_reset(Com1Line& line) {
    if (!rx_.empty()) line.rx_at(rx_at_ps_, rx_);
}

} // namespace larkfirm::sim
