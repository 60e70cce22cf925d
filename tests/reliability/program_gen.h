// Generator of random, well-formed BASIC programs for the board-versus-PC comparison.
// Same seed, same program, on every compiler: the random source and all its reductions are
// our own, not the standard library's distributions.
#pragma once

#include <cstdint>
#include <string>

#include "tokenizer.h"

namespace reliability {

struct GenOptions {
    size_t max_bytes = MAX_PROGRAM_LEN; // what the board's program buffer holds
    int statements = 14;                // top-level statements before the END line
    int error_percent = 4;              // chance of one deliberately wrong construct per program
};

// A program of numbered lines, ended by a line feed, that ends within a few thousand lines
// (jumps go forward only, loops have small bounds, subroutines never recurse unboundedly).
std::string generate_program(uint64_t seed, const GenOptions& options = {});

} // namespace reliability
