// Standard input during a run through `mirel --port`: its bytes are the program's input on the
// board. A terminal is put in raw mode for the run (single keys for INKEY$, no echo here: the
// board's line editor echoes; Ctrl-C goes to the board as a key, which stops the run) and
// restored however mirel ends; anything else (a pipe, a file) is sent as it comes, at most at
// the line rate, and held while the board says XOFF.
#pragma once

#include <cstddef>
#include <cstdint>

namespace port_client {

class SerialPort;

class RunKeys {
  public:
    RunKeys();
    ~RunKeys();
    RunKeys(const RunKeys&) = delete;
    RunKeys& operator=(const RunKeys&) = delete;

    // The descriptor to poll for reading, -1 once its end came (or while the board holds).
    int poll_fd(bool board_holds) const;
    // Standard input is readable: its bytes (as many as the line rate allows) to the board.
    // False when the port failed (errno set).
    bool forward(SerialPort& port);
    // Puts the terminal back now (before a message).
    void restore();

  private:
    bool open_ = true;
    bool tty_ = false;
    double credit_ = 0; // bytes the line rate allows now
    long long last_ms_ = 0;
};

} // namespace port_client
