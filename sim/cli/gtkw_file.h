// --pin-log-gtkw FILE: a GTKWave save file for the pin log, so that `gtkwave FILE` opens the
// VCD with every logged pin already shown, in the log's order.
#pragma once

#include <string>
#include <vector>

namespace larkfirm::sim::cli {

// The save file's text: the VCD's path (made absolute, so FILE works from any directory) and
// one trace per signal of the scope `board`.
std::string gtkw_text(const std::string& vcd_path, const std::vector<std::string>& signals);

// Writes `text` to `path`; "" or why it could not ("cannot write the GTKWave save file ...").
std::string write_gtkw(const std::string& path, const std::string& text);

} // namespace larkfirm::sim::cli
