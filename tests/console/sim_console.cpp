/*
 * Drives the console image in the simulator over COM1. send() queues input at the line rate
 * without moving virtual time; until() then runs the board until the wanted text is out. A mark in
 * the received bytes divides the output: until() searches what came after it and, on a match,
 * moves it to the end, so text returned once does not come back.
 */
#include "sim_console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "console_protocol.h"
#include "sim_boot.h"

namespace cp = console_protocol;
using larkfirm::sim::Board;
using larkfirm::sim::Halt;

namespace console_sim {

std::string console_elf() {
    return test_support::firmware_image("larkfirm-console");
}

std::string larkfirm_elf() {
    return test_support::firmware_image();
}

SimConsole::SimConsole(larkfirm::sim::Options options, bool wait)
    : board_(test_support::load(console_elf(), std::move(options))) {
    if (!board_) throw std::runtime_error("no console image");
    if (wait) until("\r\n> ", 100);
}

void SimConsole::send(const std::string& bytes) {
    // After whatever is still on the line, as one writer on a wire would.
    const uint64_t at = std::max(board_->virtual_us() + 10, line_free_us_);
    board_->rx_at(at, {bytes.begin(), bytes.end()});
    // Ten bits a byte, rounded up to whole microseconds, plus one: a single byte takes 86.8 us and
    // counts as 88.
    line_free_us_ = at + (bytes.size() * 10 * 1000000 + 115199) / 115200 + 1;
}

std::string SimConsole::since_mark() const {
    const auto& all = board_->com1().bytes;
    return {all.begin() + static_cast<std::ptrdiff_t>(mark_), all.end()};
}

void SimConsole::mark() {
    mark_ = board_->com1().bytes.size();
}

std::string SimConsole::until(const std::string& needle, double max_ms) {
    for (double t = 0; t < max_ms; t += 0.5) {
        const Halt h = board_->run_for(0.5);
        if (h != Halt::time_limit) {
            ADD_FAILURE() << "the console halted: " << larkfirm::sim::halt_name(h) << " in "
                          << board_->halt_symbol();
            return "";
        }
        // Searching everything since the mark finds a needle split between two steps; a failed
        // wait leaves the mark where it was.
        const std::string got = since_mark();
        if (got.find(needle) != std::string::npos) {
            mark();
            return got;
        }
    }
    ADD_FAILURE() << "no \"" << needle << "\" within " << max_ms << " ms; came: " << since_mark();
    return "";
}

std::string SimConsole::line(const std::string& keys, double max_ms) {
    send(keys + "\r");
    return until("\r\n> ", max_ms);
}

std::string SimConsole::upload(char mode, const std::string& text) {
    send(std::string(1, cp::ENTER));
    until(std::string(cp::HELLO_V1) + "\r\n");
    send(mode + std::to_string(text.size()) + "\n");
    // One window per grant, as a tool sends them; grants come ahead of the text.
    std::size_t credit = 0;
    // An empty text still enters once, to wait for its first grant, and leaves before sending a
    // window.
    for (std::size_t at = 0; at < text.size() || at == 0; at += cp::WINDOW) {
        while (credit == 0) {
            const std::string got = until(std::string(1, cp::GRANT));
            if (got.empty()) return "";
            EXPECT_EQ(got.find_first_not_of(static_cast<char>(cp::GRANT)), std::string::npos)
                << "only grants before the window at " << at;
            // One until() may bring several grants; each is worth one window, and those left over
            // spare later windows the wait.
            credit += static_cast<std::size_t>(
                std::count(got.begin(), got.end(), static_cast<char>(cp::GRANT)));
        }
        --credit;
        if (text.empty()) break;
        send(text.substr(at, cp::WINDOW));
    }
    send(std::string(1, cp::END));
    // When the answer's first byte is out: the upload's own time, without what follows it.
    const std::size_t before = board_->com1().bytes.size();
    // Steps of 0.1 ms, at most 60 s in all, so the recorded time is at most about a step late.
    for (int i = 0; i < 600000 && board_->com1().bytes.size() == before; ++i)
        board_->run_for(0.1);
    answered_ms_ = board_->virtual_ms();
    // The length is given because the marker starts with a zero byte, which would otherwise end
    // the string at once.
    std::string answer = mode == cp::RUN ? until(std::string("\0end ", 5), 60000) : "";
    return answer + until("\r\n> ");
}

} // namespace console_sim
