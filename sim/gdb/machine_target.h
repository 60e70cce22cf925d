// The board model as a debugger's target: registers from the core, memory through the bus
// (peripheral reads without side effects), breakpoints as a set of addresses the scheduler
// stops at (the flash image is never written), watchpoints as bus observers, and runs
// through the scheduler, so virtual time stands still while the debugger holds the core.
#pragma once

#include "target.h"

#include <map>
#include <optional>
#include <vector>

namespace larkfirm::sim {
class Board;
struct Machine;
} // namespace larkfirm::sim

namespace larkfirm::sim::gdb {

class MachineTarget : public Target {
  public:
    // Runs go through the board (its --max-ms limit, its COM1 backend).
    explicit MachineTarget(Board& board);
    ~MachineTarget() override;
    MachineTarget(const MachineTarget&) = delete;
    MachineTarget& operator=(const MachineTarget&) = delete;

    uint64_t read_register(unsigned regno) override;
    void write_register(unsigned regno, uint64_t value) override;
    size_t read_memory(uint32_t address, uint8_t* out, size_t length) override;
    bool write_memory(uint32_t address, const uint8_t* in, size_t length) override;
    bool insert_point(PointKind kind, uint32_t address, uint32_t length) override;
    bool remove_point(PointKind kind, uint32_t address, uint32_t length) override;
    void remove_all_points() override;
    Stop resume(bool step, const std::function<bool()>& interrupted) override;

  private:
    struct Watch {
        PointKind kind;
        uint32_t address, length;
        int id;
    };
    Stop stop_of_halt();

    Board& board_;
    Machine& m_;
    std::map<uint32_t, std::pair<unsigned, unsigned>> code_; // address: software, hardware
    std::vector<Watch> watches_;
    std::optional<std::pair<PointKind, uint32_t>> hit_; // first watched access of a run
};

} // namespace larkfirm::sim::gdb
