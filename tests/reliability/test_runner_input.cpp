// Binary garbage given to the host runner `mirel` as a program file: whatever the bytes, a
// documented exit status (0, or the interpreter's error 1..6; 65 for a NUL), a one-line message
// naming the file, and never a crash or a hang. (Missing files, directories, empty files,
// CR LF line ends and the size limit are the runner's own tests.)
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include "scratch.h"

namespace {

namespace fs = std::filesystem;

struct Ran {
    int status = -1; // exit status; -1 when the runner did not exit normally
    std::string out, err;
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class RunnerGarbage : public ::testing::Test {
  protected:
    fs::path dir;
    void SetUp() override {
        dir = test_support::scratch_dir() / "garbage";
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    Ran run(const std::string& bytes) {
        const fs::path prog = dir / "garbage.bas";
        std::ofstream(prog, std::ios::binary) << bytes;
        // --max-lines: garbage that happens to loop must still end.
        const std::string cmd = std::string("'") + MIREL_RUNNER + "' --max-lines 100000 '" +
                                prog.string() + "' >'" + (dir / "out").string() + "' 2>'" +
                                (dir / "err").string() + "'";
        const int raw = std::system(cmd.c_str());
        Ran r;
        if (raw != -1 && WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
        r.out = slurp(dir / "out");
        r.err = slurp(dir / "err");
        return r;
    }
};

void expect_documented(const Ran& r) {
    const bool documented = (r.status >= 0 && r.status <= 6) || r.status == 65 || r.status == 124;
    EXPECT_TRUE(documented) << "status " << r.status << ": " << r.err;
    if (r.status != 0) {
        EXPECT_EQ(r.err.rfind("mirel: ", 0), 0u) << r.err;
        ASSERT_FALSE(r.err.empty());
        ASSERT_EQ(r.err.back(), '\n') << r.err;
        if (r.status >= 2 && r.status <= 6) {
            // One line, then the explanation's lines, each indented.
            for (std::size_t at = r.err.find('\n') + 1; at < r.err.size();
                 at = r.err.find('\n', at) + 1)
                EXPECT_EQ(r.err.compare(at, 2, "  "), 0) << "explanation: " << r.err;
        } else {
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        }
    }
}

TEST_F(RunnerGarbage, KnownShapesGetTheirStatusAndMessage) {
    std::string high;
    for (int i = 0; i < 600; ++i)
        high += static_cast<char>(0x80 + (i * 53) % 0x80);
    struct Case {
        const char* name;
        std::string bytes;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"bytes above 0x7F", high, 1, "byte 0x"},
        {"control bytes", "\x02\x03\x1b[0m\x7f", 1, "byte 0x02"},
        {"lone marker bytes after a good line", "10 print 1\n\x01\xff\xfe\x01", 1, "byte 0x01"},
        {"a thousand digits", std::string(1000, '7'), 1, "too many digits"},
        {"token bytes without a line number", "\x01\x8f\x01", 2, "before the first line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Ran r = run(c.bytes);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        expect_documented(r);
    }
}

TEST_F(RunnerGarbage, RandomFilesNeverCrash) {
    uint64_t state = 0x5EED;
    auto next = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state >> 33);
    };
    for (int file = 0; file < 150; ++file) {
        std::string bytes;
        const uint32_t size = next() % 1024;
        const bool texty = file % 2 == 0; // half of them close to program text
        static constexpr char alphabet[] =
            "0123456789 \n\"\x01\x81\x8a$(),;+-*/%&|^<>=abcdefghijklmnopqrstuvwxyz";
        for (uint32_t i = 0; i < size; ++i) {
            const uint32_t v = next();
            bytes += texty ? alphabet[v % (sizeof alphabet - 1)] : static_cast<char>(v % 255 + 1);
        }
        SCOPED_TRACE("file " + std::to_string(file));
        expect_documented(run(bytes));
    }
}

} // namespace
