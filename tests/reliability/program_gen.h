// Generator of random, well-formed BASIC programs for the board-versus-PC comparison.
// Same seed, same program, on every compiler: the random source and all its reductions are
// our own, not the standard library's distributions.
#pragma once

#include <cstdint>
#include <string>

#include "mirel_profile.h"
#include "tokenizer.h"

namespace reliability {

struct GenOptions {
    size_t max_bytes = MAX_PROGRAM_LEN; // what the board's program buffer holds
    int statements = 14;                // top-level statements before the END line
    int error_percent = 4;              // chance of one deliberately wrong construct per program
    int for_levels = 5;                 // most open FOR loops: one past the limit overflows
    int gosub_levels = 12;              // most levels of the recursive subroutine, likewise
    int sub_base = 5000;                // line number of the first subroutine
};

// Programs of up to the console image's 16 KB, for its profile: hundreds of statements, its
// nesting limits (and one past them), subroutines at the far end of the text.
GenOptions large_options();

// A program of numbered lines, ended by a line feed, that ends within a few thousand lines
// (jumps go forward only, loops have small bounds, subroutines never recurse unboundedly).
std::string generate_program(uint64_t seed, const GenOptions& options = {});

// A program of the console language's own (classic_gen.cpp): numbers with fractions, arrays,
// texts and their functions, several statements on a line, DATA, DEF FN, ON ... GOTO; at most
// `max_bytes` long (more statements as it grows).
std::string generate_classic_program(uint64_t seed,
                                     size_t max_bytes = MIREL_CONSOLE_PROGRAM_MAX);

} // namespace reliability
