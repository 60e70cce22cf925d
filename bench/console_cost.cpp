// What RUN in the console image costs per executed line, against the larkfirm image, in
// simulator instructions (the board's cycles): the same program, the same interpreter, once
// through larkfirm's program host loop and once through the console's RUN.
//
//   console_cost FIRMWARE_DIR MIREL PROGRAM.bas...
//
// For each program: the lines it runs (from `mirel --trace`), instructions of mirel_init plus
// KX_Mirel_Run on larkfirm.elf, instructions of console_run on larkfirm-console.elf, both per
// line, and how much more the console takes.
#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "larkfirm_sim.h"

using larkfirm::sim::Board;
using larkfirm::sim::Halt;

namespace {

constexpr uint32_t SCRATCH = 0x20030000; // RAM well clear of static data and stack

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

long traced_lines(const std::string& mirel, const std::string& program) {
    const std::string cmd = "'" + mirel + "' --trace '" + program + "' 2>&1 >/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
    if (!p) return -1;
    long lines = 0;
    std::array<char, 256> buf{};
    while (std::fgets(buf.data(), buf.size(), p.get()) != nullptr)
        if (buf[0] == '[') ++lines;
    return lines;
}

// Boots the image to where it waits (larkfirm: idle after its stored program; the console: at
// its prompt) and puts the text into scratch RAM.
std::unique_ptr<Board> boot(const std::string& elf, const std::string& text) {
    auto b = std::make_unique<Board>();
    b->load_elf(elf);
    b->run_for(50);
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    b->write(SCRATCH, bytes);
    return b;
}

uint64_t measured(Board& b, const char* fn, const std::vector<uint32_t>& args) {
    const uint64_t before = b.instructions();
    const auto r = b.call(fn, args, 600000);
    if (r.halt != Halt::returned) {
        std::fprintf(stderr, "console_cost: %s did not return\n", fn);
        std::exit(1);
    }
    return b.instructions() - before;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: console_cost FIRMWARE_DIR MIREL PROGRAM.bas...\n");
        return 64;
    }
    const std::string dir = argv[1];
    std::printf("%-14s %9s %14s %14s %10s %10s %8s\n", "program", "lines", "larkfirm", "console",
                "lark/line", "cons/line", "more");
    for (int i = 3; i < argc; ++i) {
        const std::string text = read_file(argv[i]);
        const long lines = traced_lines(argv[2], argv[i]);
        auto lark = boot(dir + "/larkfirm.elf", text);
        const uint32_t ram = lark->require_symbol("basic_ram").address;
        // basic_ram as the program host fills it: cleared, the text and its NUL.
        std::vector<uint8_t> image(1024, 0);
        std::copy(text.begin(), text.end(), image.begin());
        lark->write(ram, image);
        const uint64_t l =
            measured(*lark, "mirel_init", {ram, 0}) + measured(*lark, "KX_Mirel_Run", {});
        auto cons = boot(dir + "/larkfirm-console.elf", text);
        measured(*cons, "console_text_set", {SCRATCH, static_cast<uint32_t>(text.size())});
        const uint64_t c = measured(*cons, "console_run", {0});
        const double lpl = static_cast<double>(l) / static_cast<double>(lines);
        const double cpl = static_cast<double>(c) / static_cast<double>(lines);
        std::string name = argv[i];
        name = name.substr(name.find_last_of('/') + 1);
        std::printf("%-14s %9ld %14llu %14llu %10.1f %10.1f %7.2f%%\n", name.c_str(), lines,
                    static_cast<unsigned long long>(l), static_cast<unsigned long long>(c), lpl,
                    cpl, 100.0 * (cpl - lpl) / lpl);
    }
    return 0;
}
