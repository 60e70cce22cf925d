/*
 * Builds image paths and turns an image into a simulated board: load() checks the file and loads
 * it, and boot_to_idle() adds a run on top.
 */
#include "sim_boot.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace test_support {

using larkfirm::sim::Board;
using larkfirm::sim::Halt;

std::string firmware_image(const std::string& name) {
    return std::string(LARKFIRM_FIRMWARE_DIR) + "/" + name + ".elf";
}

std::string variant_image(const std::string& variant) {
    return std::string(LARKFIRM_VARIANT_DIR) + "/" + variant + "/larkfirm.elf";
}

std::unique_ptr<Board> load(const std::string& elf, larkfirm::sim::Options options) {
    if (!std::filesystem::exists(elf)) {
        // ADD_FAILURE records the failure without leaving the function, hence the null that
        // callers must check.
        ADD_FAILURE() << elf << " is missing: build it with `make firmware` (or `make test`)";
        return nullptr;
    }
    auto board = std::make_unique<Board>(std::move(options));
    board->load_elf(elf);
    return board;
}

std::unique_ptr<Board> boot_to_idle(const std::string& elf, larkfirm::sim::Options options) {
    auto board = load(elf, std::move(options));
    if (!board) return nullptr;
    const Halt h = board->run();
    // EXPECT_EQ does not stop the test either, so the board is returned even after another kind of
    // halt, and the message names the halt and its symbol.
    EXPECT_EQ(h, Halt::idle) << larkfirm::sim::halt_name(h) << " at " << board->halt_symbol();
    return board;
}

} // namespace test_support
