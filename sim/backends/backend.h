// What COM1 is joined to on the far side: scripted bytes (the default), this terminal, or a
// pseudo-terminal. One backend per run; the board holds it and the models never see it.
#pragma once

#include <cstdint>

namespace larkfirm::sim {

class Com1Line;
class Pacer;

class Com1Backend {
  public:
    virtual ~Com1Backend() = default;
    // Live backends pace virtual time to wall time, and their runs do not end idle.
    virtual bool live() const = 0;
    // The board was reset: scripted input is queued again from time 0.
    virtual void on_reset(Com1Line& /*line*/) {}
    // Before the run: a live backend registers its inputs with the pacer.
    virtual void start(Com1Line& /*line*/, Pacer* /*pacer*/) {}
    // A byte left COM1's TX wire (end of its stop bit).
    virtual void transmitted(uint8_t byte) = 0;
    // After the run (a terminal is restored here, and by the destructor).
    virtual void finish() {}
};

} // namespace larkfirm::sim
