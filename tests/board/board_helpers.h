// Shared set-up of the board tests: the image and its variants, the demo's COM1 bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "larkfirm_sim.h"
#include "com1.h"
#include "sim_boot.h"
#include "text.h"

namespace board_test {

using larkfirm::sim::Board;
using larkfirm::sim::Halt;
using larkfirm::sim::Options;

// The image `make firmware` builds, or a variant with another stored program.
inline std::string image_path(const std::string& variant = "") {
    return variant.empty() ? test_support::firmware_image() : test_support::variant_image(variant);
}

// A board with the image loaded and reset; null (and the test failed) when it is missing.
inline std::unique_ptr<Board> boot(const std::string& variant = "", Options options = {}) {
    return test_support::load(image_path(variant), std::move(options));
}

// A board that has run the image to its idle loop.
inline std::unique_ptr<Board> boot_to_idle(const std::string& variant = "", Options options = {}) {
    return test_support::boot_to_idle(image_path(variant), std::move(options));
}

inline std::vector<uint8_t> bytes_of(const std::string& s) {
    return {s.begin(), s.end()};
}

// What the stored demonstration program puts on COM1.
inline std::vector<uint8_t> demo_output() {
    std::string s = "subroutine\r\n";
    for (int i = 1; i <= 10; ++i)
        s += std::to_string(i) + "\r\n";
    s += "end\r\n";
    return bytes_of(s);
}

using test_support::printable;

constexpr uint32_t GPIOA_BASE = 0x40020000;
constexpr uint32_t COM1 = 0;

} // namespace board_test
