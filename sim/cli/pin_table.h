// The board's pin table (BOARD_PINS, inc/kx_board.h) as a Markdown table: `--pin-table`, and
// the table in docs/pins.md, which the docs check holds to it.
#pragma once

#include <string>

namespace larkfirm::sim::cli {
std::string pin_table_markdown();
} // namespace larkfirm::sim::cli
