// Shared helpers of the simulator tests: the probe images booted to idle.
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

// Both engines, for the tests that run on each.
constexpr CoreEngine kEngines[] = {CoreEngine::own, CoreEngine::unicorn};

inline const char* engine_label(CoreEngine e) {
    return e == CoreEngine::own ? "own engine" : "unicorn engine";
}

// The image with the fixtures of images/probe_fp.c, booted to idle and set up for them.
inline std::unique_ptr<Board> boot_fp(CoreEngine e, bool fault_handlers = false) {
    Options o;
    o.engine = e;
    auto b = std::make_unique<Board>(o);
    b->load_elf(LARKFIRM_FP_PROBE_ELF);
    EXPECT_EQ(b->run(), Halt::idle) << b->halt_symbol();
    if (fault_handlers) {
        EXPECT_EQ(b->call("enable_fault_handlers").halt, Halt::returned);
    }
    EXPECT_EQ(b->call("fp_setup").halt, Halt::returned);
    return b;
}

} // namespace probe
