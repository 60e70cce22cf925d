// Shared helpers of the simulator tests: the probe image booted to idle.
#pragma once

#include "larkfirm_sim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace probe {

using namespace larkfirm::sim;

// EXPECT_EQ, because a fatal ASSERT_EQ needs a void function; a board that did not reach idle is
// therefore still returned, with the failure recorded.
inline std::unique_ptr<Board> boot(Options options = {}) {
    auto b = std::make_unique<Board>(options);
    b->load_elf(LARKFIRM_PROBE_ELF);
    EXPECT_EQ(b->run(), Halt::idle) << b->halt_symbol();
    return b;
}

// Matches substrings, so an empty part is found as soon as one warning exists.
inline bool warned(const Board& b, const std::string& part) {
    return std::any_of(b.warnings().begin(), b.warnings().end(),
                       [&](const std::string& w) { return w.find(part) != std::string::npos; });
}

inline std::string text(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

} // namespace probe
