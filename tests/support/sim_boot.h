// An image in the board simulator: where `make firmware` put it, loaded at reset, or run to the
// idle loop its main ends in.
#pragma once

#include <memory>
#include <string>

#include "larkfirm_sim.h"

namespace test_support {

// build/firmware/<name>.elf: "larkfirm" (the stored-program image) or "larkfirm-console".
std::string firmware_image(const std::string& name = "larkfirm");
// The stored-program image built with tests/board/programs/<variant>.bas instead.
std::string variant_image(const std::string& variant);

// A board with the image loaded and at reset; null, and the test failed, when it is missing.
std::unique_ptr<larkfirm::sim::Board> load(const std::string& elf,
                                           larkfirm::sim::Options options = {});
// The same, run until it idles; the test fails when it halts any other way.
std::unique_ptr<larkfirm::sim::Board> boot_to_idle(const std::string& elf,
                                                   larkfirm::sim::Options options = {});

} // namespace test_support
