// The program generator behind the board-versus-PC comparison, checked on the PC: its programs
// are well-formed, end by themselves, keep the interpreter within its limits on every line,
// and reach the edges the comparison is meant to cover.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "host_run.h"
#include "mirel.h"
#include "program_gen.h"
#include "tokenizer.h"

namespace reliability {
namespace {

constexpr uint64_t SEEDS = 1000; // the comparison uses seeds 1..1000

void limits(const char* buf, size_t size) {
    ASSERT_GE(mirel_gosub_depth(), 0);
    ASSERT_LE(mirel_gosub_depth(), MAX_GOSUB_STACK_DEPTH);
    ASSERT_GE(mirel_for_depth(), 0);
    ASSERT_LE(mirel_for_depth(), MAX_FOR_STACK_DEPTH);
    for (int i = 0; i < 3 + MAX_VARNUM; ++i)
        ASSERT_NE(std::memchr(mirel_text_buffer(i), 0, MAX_STRINGLEN), nullptr) << "buffer " << i;
    ASSERT_GE(tokenizer_ptr(), buf);
    ASSERT_LE(tokenizer_ptr(), buf + size);
}

TEST(GeneratedPrograms, SameSeedSameProgram) {
    for (uint64_t seed : {1ull, 77ull, 300ull})
        EXPECT_EQ(generate_program(seed), generate_program(seed));
    EXPECT_NE(generate_program(1), generate_program(2));
}

TEST(GeneratedPrograms, FitTheBufferPreparseAndEndWithinLimits) {
    std::set<int> errors;
    int long_lines = 0;
    for (uint64_t seed = 1; seed <= SEEDS; ++seed) {
        const std::string text = generate_program(seed);
        SCOPED_TRACE("seed " + std::to_string(seed) + "\n" + text);
        ASSERT_LE(text.size(), 1023u);
        const Outcome o = run_on_host(text, 20000, true, limits);
        ASSERT_EQ(o.init_error, 0);
        ASSERT_FALSE(o.capped) << describe(o);
        errors.insert(o.error);
        for (size_t pos = 0, next; pos < o.com1.size(); pos = next + 2) {
            next = o.com1.find("\r\n", pos);
            if (next == std::string::npos) break;
            if (next - pos >= 80) ++long_lines;
        }
    }
    // The comparison must meet clean ends, the run-time errors and the overflows.
    for (int code : {0, int{MIREL_UNEXPECTED_TOKEN}, int{MIREL_INVALID_DATA}, int{MIREL_OVERFLOW}})
        EXPECT_TRUE(errors.count(code)) << "no generated program ends with error " << code;
    EXPECT_GT(long_lines, 10) << "texts near the 84-character limit are rare";
}

} // namespace
} // namespace reliability
