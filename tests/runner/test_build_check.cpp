// The image build's load check (cmake/preparse_check.cmake), run as the build runs it: a
// program the board cannot hold stops the build with the reason `mirel` gives, a pre-parse
// refusal only warns, a good program passes.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include "scratch.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct ran {
    int status = -1;
    std::string out; // stdout and stderr together
};

ran shell(const std::string& cmd, const fs::path& out) {
    const int raw = std::system((cmd + " >'" + out.string() + "' 2>&1").c_str());
    ran r;
    if (raw != -1 && WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
    r.out = slurp(out);
    return r;
}

// Cut at the first line feed, and CMake's own line wrapping undone.
std::string unwrapped(const std::string& s) {
    std::string flat;
    bool blank = false;
    for (char c : s) {
        const bool space = c == ' ' || c == '\n';
        if (space && blank) continue;
        flat += space ? ' ' : c;
        blank = space;
    }
    return flat;
}

TEST(BuildLoadCheck, RefusesWhatMirelRefusesInTheSameWords) {
    const fs::path dir = test_support::scratch_dir() / "build-check";
    fs::remove_all(dir);
    fs::create_directories(dir);
    struct build_case {
        const char* name;
        std::string program;
        bool builds;        // the check lets the build go on
        int mirel;          // mirel's exit status on the same file
        const char* reason; // in both outputs; null: no message at all
    };
    const build_case cases[] = {
        {"good", "10 print 1\n", true, 0, nullptr},
        {"nul", std::string("10 print 1\n\0 20 print 2\n", 23), false, 65,
         "NUL byte at offset 11, in text line 2 (after BASIC line 10); the board would take it as "
         "the end of the program"},
        {"nul first", std::string("\0", 1), false, 65, "NUL byte at offset 0"},
        {"too long", std::string(1100, '1'), false, 65, "program is 1100 bytes"},
        {"bad jump", "10 goto 99\n", true, 1,
         "third pass failed: jump to a line that does not exist: 99"},
    };
    for (const build_case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path prog = dir / "p.bas";
        std::ofstream(prog, std::ios::binary) << c.program;
        const fs::path stamp = dir / "checked";
        fs::remove(stamp);
        const ran build =
            shell(std::string("'") + CMAKE_COMMAND_PATH + "' -DHOST_CXX=" + HOST_CXX +
                      " -DSOURCE_DIR=" LARKFIRM_SOURCE_DIR + " -DWORK_DIR='" +
                      (dir / "work").string() + "' -DPROGRAM='" + prog.string() + "' -DSTAMP='" +
                      stamp.string() + "' -P " + LARKFIRM_SOURCE_DIR "/cmake/preparse_check.cmake",
                  dir / "build.out");
        const ran run =
            shell(std::string("'") + MIREL_BINARY + "' '" + prog.string() + "'", dir / "mirel.out");
        EXPECT_EQ(build.status == 0, c.builds) << build.out;
        EXPECT_EQ(fs::exists(stamp), c.builds);
        EXPECT_EQ(run.status, c.mirel) << run.out;
        if (c.reason == nullptr) {
            EXPECT_EQ(build.out, "");
            continue;
        }
        EXPECT_NE(unwrapped(build.out).find(c.reason), std::string::npos) << build.out;
        EXPECT_NE(run.out.find(c.reason), std::string::npos) << run.out;
        if (!c.builds) {
            EXPECT_NE(unwrapped(build.out).find("the image is not built"), std::string::npos);
        }
    }
    fs::remove_all(dir);
}

} // namespace
