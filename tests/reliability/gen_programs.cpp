// Writes the comparison's generated programs to a directory, one file per seed, so tools
// outside the test binaries (scripts/observe.sh) see the same programs. With "large" as a third
// argument, the console image's programs of up to 16 KB (reliability::large_options).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "program_gen.h"

int main(int argc, char** argv) {
    const bool large = argc == 4 && std::string(argv[3]) == "large";
    if (argc != 3 && !large) {
        std::fprintf(stderr, "usage: gen-programs COUNT DIR [large]\n");
        return 64;
    }
    const reliability::GenOptions options = large ? reliability::large_options()
                                                  : reliability::GenOptions{};
    const unsigned long count = std::strtoul(argv[1], nullptr, 10);
    for (unsigned long seed = 1; seed <= count; ++seed) {
        char name[32];
        std::snprintf(name, sizeof name, large ? "/large-%04lu.bas" : "/gen-%04lu.bas", seed);
        std::ofstream out(std::string(argv[2]) + name, std::ios::binary);
        out << reliability::generate_program(seed, options);
        if (!out) {
            std::fprintf(stderr, "gen-programs: cannot write %s%s\n", argv[2], name);
            return 1;
        }
    }
    return 0;
}
