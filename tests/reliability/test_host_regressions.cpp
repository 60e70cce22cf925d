// Inputs the fuzzer found, kept as ordinary tests; the fuzz target's own limits are checked
// on every line as well (their raw bytes also sit in fuzz/corpus for the replay test).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host_run.h"
#include "mirel.h"
#include "tokenizer.h"

namespace reliability {
namespace {

void limits(const char* buf, size_t size) {
    ASSERT_LE(mirel_gosub_depth(), MAX_GOSUB_STACK_DEPTH);
    ASSERT_LE(mirel_for_depth(), MAX_FOR_STACK_DEPTH);
    for (int i = 0; i < 3 + MAX_VARNUM; ++i)
        ASSERT_NE(std::memchr(mirel_text_buffer(i), 0, MAX_STRINGLEN), nullptr) << "buffer " << i;
    ASSERT_GE(tokenizer_ptr(), buf);
    ASSERT_LE(tokenizer_ptr(), buf + size);
}

struct Case {
    const char* name;
    std::string text;
    int init_error;
    int error;
    std::string com1;
};

TEST(FuzzRegressions, EndWithinTheBufferAndTheLimits) {
    const Case cases[] = {
        {"placeholder", "10 print 1\n", 0, 0, "1\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = run_exact(c.text, 10000, limits);
        EXPECT_EQ(o.init_error, c.init_error);
        EXPECT_EQ(o.error, c.error);
        EXPECT_EQ(printable(o.com1), printable(c.com1));
        EXPECT_FALSE(o.capped);
    }
}

} // namespace
} // namespace reliability
