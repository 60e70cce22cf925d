// Writes the comparison's generated programs to a directory, one file per seed, so tools
// outside the test binaries (scripts/observe.sh) see the same programs.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "program_gen.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: gen-programs COUNT DIR\n");
        return 64;
    }
    const unsigned long count = std::strtoul(argv[1], nullptr, 10);
    for (unsigned long seed = 1; seed <= count; ++seed) {
        char name[32];
        std::snprintf(name, sizeof name, "/gen-%04lu.bas", seed);
        std::ofstream out(std::string(argv[2]) + name, std::ios::binary);
        out << reliability::generate_program(seed);
        if (!out) {
            std::fprintf(stderr, "gen-programs: cannot write %s%s\n", argv[2], name);
            return 1;
        }
    }
    return 0;
}
