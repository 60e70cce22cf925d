// The firmware image in the simulator, booted once, then used to run further program texts
// through its own interpreter: basic_ram written, mirel_init called, the host's run loop called.
#pragma once

#include <memory>
#include <string>

#include "host_run.h"
#include "larkfirm_sim.h"

namespace reliability {

struct BootedBoard {
    std::unique_ptr<larkfirm::sim::Board> board;
    uint32_t basic_ram = 0;
    std::string boot_com1; // what the stored program printed during boot
};

// Loads the image, runs it until it idles after the stored program. Throws on a fault halt.
BootedBoard boot(const larkfirm::sim::Options& options = {});

// Writes `text` into the board's basic_ram (zero behind it) and calls mirel_init on it;
// returns mirel_failed() afterwards.
int load_program(BootedBoard& b, const std::string& text);

// Runs `text` on the booted board. Without a line cap the image's own KX_Mirel_Run loops
// (one call); with one, mirel_run/mirel_finished are called line by line from here.
// `lines` is only counted in the second case.
Outcome run_on_board(BootedBoard& b, const std::string& text, long line_cap = 0,
                     double max_ms = 60000);

} // namespace reliability
