// `mirel --port DEVICE FILE`: the program runs on a board with the console image, through the
// upload protocol; standard output and the exit status are those of a local run. Also the
// other verbs of --port: --put (and --save), --get, and the terminal (port_terminal.cpp).
#pragma once

#include <cstddef>
#include <string>

namespace port_client {

// Exit statuses of the port itself (README "mirel --port").
constexpr int EXIT_TOO_LONG = 65;    // the board cannot take the text (too long, a NUL)
constexpr int EXIT_NO_BOARD = 69;    // no such port, not a serial port, or no board answers
constexpr int EXIT_OUTPUT_LOST = 74; // standard output not writable
constexpr int EXIT_BUSY = 75;        // another program holds the port
constexpr int EXIT_STOPPED = 76;     // the board stopped answering, or answered nonsense
constexpr int EXIT_NO_PERMISSION = 77;
constexpr int EXIT_SAVE_FAILED = 73;   // stored, but the board could not save it in flash
constexpr int EXIT_INTERRUPTED = 130;  // Ctrl-C here; the board's run was stopped
constexpr int EXIT_NOTHING_SAVED = 66; // --get --saved: the board has no saved program

struct request {
    std::string device;
    std::string name; // the program's name in messages
    const char* text = nullptr;
    std::size_t length = 0;
    bool put_only = false; // store, do not run
    bool save = false;     // with put_only: save in the board's flash too
    bool autorun = false;  // with save: and mark it to run at reset
    int silence_s = 10;    // how long the board may say nothing before it counts as gone
};

// Runs (or stores) the text on the board. Returns the exit status; messages go to stderr, the
// one line that says a store went well to stdout.
int run(const request& req);

struct fetch {
    std::string device;
    std::string file;   // written whole once fetched; "-": standard output
    bool saved = false; // the saved program rather than the program text
    int silence_s = 10;
};

// `--get FILE`: the board's program text (or its saved program) into FILE, byte for byte.
int get(const fetch& req);

// `mirel --port DEVICE` alone: this terminal joined to the board until Ctrl-].
int terminal(const std::string& device);

// "1,023": a count as the success lines say it.
std::string grouped(std::size_t n);

} // namespace port_client
