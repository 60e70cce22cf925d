/*
 * Boots the firmware image once in the simulator, then feeds further program texts to its
 * interpreter by calling the image's functions by name. boot has to come first, since it looks up
 * the basic_ram address that load_program writes to. run_on_board loads a text, runs it and cuts
 * its output out of the COM1 record, which keeps growing over the life of the board.
 */
#include "board_run.h"

#include <stdexcept>
#include <vector>

#include "sim_boot.h"
#include "stm32_kx_mirel.h"

namespace reliability {

using larkfirm::sim::Board;
using larkfirm::sim::Halt;

BootedBoard boot(const larkfirm::sim::Options& options) {
    BootedBoard b;
    b.board = test_support::load(test_support::firmware_image(), options);
    if (!b.board) throw std::runtime_error("no image to boot");
    const Halt h = b.board->run();
    if (h != Halt::idle)
        throw std::runtime_error(std::string("boot ended in ") + larkfirm::sim::halt_name(h));
    b.basic_ram = b.board->require_symbol("basic_ram").address;
    const auto& bytes = b.board->com1().bytes;
    b.boot_com1.assign(bytes.begin(), bytes.end());
    return b;
}

namespace {

// Any halt but a return becomes an exception, so callers can use the result as the function's r0
// without checking.
uint32_t call(Board& board, const char* fn, const std::vector<uint32_t>& args, double max_ms) {
    const auto r = board.call(fn, args, max_ms);
    if (r.halt != Halt::returned)
        throw std::runtime_error(std::string(fn) + " did not return: " +
                                 larkfirm::sim::halt_name(r.halt) + " at " + board.halt_symbol());
    return r.r0;
}

} // namespace

int load_program(BootedBoard& b, const std::string& text) {
    std::vector<uint8_t> ram(BASIC_RAM_SIZE, 0);
    // Stopping one byte short keeps a zero behind the longest text; what does not fit is cut off
    // without an error.
    for (size_t i = 0; i < text.size() && i < ram.size() - 1; ++i)
        ram[i] = static_cast<uint8_t>(text[i]);
    b.board->write(b.basic_ram, ram);
    call(*b.board, "mirel_init", {b.basic_ram, 0}, 1000);
    return static_cast<int>(call(*b.board, "mirel_failed", {}, 100));
}

Outcome run_on_board(BootedBoard& b, const std::string& text, long line_cap, double max_ms) {
    Board& board = *b.board;
    const size_t before = board.com1().bytes.size();
    Outcome o;
    o.init_error = load_program(b, text);
    if (o.init_error == 0) {
        // Without a cap max_ms covers the whole program, with one it applies to each line anew.
        if (line_cap <= 0) {
            call(board, "KX_Mirel_Run", {}, max_ms);
        } else {
            do {
                // Testing before the step means a program that finishes exactly on its last
                // allowed line is not capped. With a cap of 1, a two-line program runs one line,
                // is not finished, and stops here with lines at 1.
                if (o.lines == line_cap) {
                    o.capped = true;
                    break;
                }
                call(board, "mirel_run", {}, max_ms);
                ++o.lines;
            } while (call(board, "mirel_finished", {}, 100) == 0);
        }
    }
    o.error = static_cast<int>(call(board, "mirel_failed", {}, 100));
    const auto& bytes = board.com1().bytes;
    o.com1.assign(bytes.begin() + static_cast<std::ptrdiff_t>(before), bytes.end());
    return o;
}

} // namespace reliability
