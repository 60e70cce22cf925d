// Program texts at the edges of the buffer, run as the fuzz target runs its inputs: in a heap
// block of exactly their size plus the NUL, with the interpreter's limits checked every line.
// Inputs the fuzzer finds join these tables (their raw bytes also go to fuzz/corpus).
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
    int error;        // -1: any code (the lexer's choice for a broken token at the end)
    const char* com1; // null: not pinned
};

// Texts that stop in the middle of a statement or token, without a final line feed: in an
// exact-size buffer every read of the NUL's neighbour is a sanitizer report.
TEST(EndOfText, EveryStatementCutShortEndsInsideTheBuffer) {
    const Case cases[] = {
        {"hex constant last", "10 print 0x1f", 0, "31\r\n"},
        {"print last", "10 print 1;2", 0, "12\r\n"},
        {"rem last", "10 rem x", MIREL_UNEXPECTED_TOKEN, ""},
        {"open literal", "10 print \"abc", -1, nullptr},
        {"open literal in LET", "10 a$ = \"abc", -1, nullptr},
        {"open RIGHT$", "10 print right$(", -1, nullptr},
        {"goto without target", "10 goto", 0, ""},
        {"gosub without target", "10 gosub", -1, nullptr},
        {"if without condition", "10 if", MIREL_UNEXPECTED_TOKEN, ""},
        {"if then last", "10 if 1 then", -1, nullptr},
        {"false if then last", "10 if 0 then", 0, ""},
        {"for cut short", "10 for i = 1 to", -1, nullptr},
        {"next without variable", "10 next", -1, nullptr},
        {"marker byte last", "10 print \x01", -1, nullptr},
        {"RIGHT$ marker last", "10 print \x01\x8c", -1, nullptr},
        {"RETURN marker last", "10 \x01\x80", -1, nullptr},
        {"found by the fuzzer: PRINT marker cut short", "10 print 0\x01\x81\xe6", -1, nullptr},
        {"marker of no row", "10 \x01\x90 1", -1, nullptr},
        {"line number only", "10", -1, nullptr},
        {"five digits at the end", "10 a = 12345", MIREL_UNEXPECTED_TOKEN, ""},
        {"six digits at the end", "10 a = 123456", MIREL_PREPARSE_ERR, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = run_exact(c.text, 10000, limits);
        EXPECT_FALSE(o.capped);
        const int code = o.init_error != 0 ? o.init_error : o.error;
        if (c.error >= 0) {
            EXPECT_EQ(code, c.error) << describe(o);
        }
        if (c.com1 != nullptr) {
            EXPECT_EQ(printable(o.com1), printable(c.com1));
        }
    }
}

} // namespace
} // namespace reliability
