// The program text store: sorted insert, replace, delete, the text's limit, line ranges.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console_text.h"

namespace {

// Types one line into the store as the prompt would: text after the number stores the line, a
// number alone deletes it. A failed ASSERT here leaves only this helper; the calling test goes on.
void put(const std::string& line) {
    const console_linenum ln = console_parse_linenum(line.data(), line.size());
    std::size_t rest = ln.digits;
    while (rest < line.size() && line[rest] == ' ')
        ++rest;
    // Length 0 asks for a delete. "20  " has 2 digits, the spaces carry rest to 4, the line's
    // size, so n is 0; "20 b" stops at the b and goes in whole, number included.
    const uint32_t n = rest == line.size() ? 0 : static_cast<uint32_t>(line.size());
    ASSERT_EQ(console_text_put(ln.value, line.data(), n), CONSOLE_EDIT_OK) << line;
}

struct edit_case {
    const char* name;
    std::vector<std::string> lines; // typed one after the other
    std::string text;               // the text afterwards
};

TEST(ConsoleText, EditsKeepTheLinesSortedAsTyped) {
    const edit_case cases[] = {
        {"appends in order", {"10 a", "20 b"}, "10 a\n20 b\n"},
        {"inserts before a greater number", {"30 c", "10 a", "20 b"}, "10 a\n20 b\n30 c\n"},
        {"replaces the same number", {"10 a", "20 b", "10 x"}, "10 x\n20 b\n"},
        {"same number with leading zeros", {"10 a", "010 z"}, "010 z\n"},
        {"number compared by value", {"9 a", "10 b", "100 c", "11 d"}, "9 a\n10 b\n11 d\n100 c\n"},
        {"bare number deletes", {"10 a", "20 b", "30 c", "20"}, "10 a\n30 c\n"},
        {"deleting the last line", {"10 a", "20 b", "20  "}, "10 a\n"},
        {"deleting a missing line", {"10 a", "15"}, "10 a\n"},
        {"text kept byte for byte", {"10 PRINT  \"a\xE9\"  "}, "10 PRINT  \"a\xE9\"  \n"},
    };
    for (const edit_case& c : cases) {
        // The store is shared by all cases and tests, so each case has to start from an empty one.
        console_text_clear();
        for (const std::string& l : c.lines)
            put(l);
        EXPECT_EQ(std::string(console_text()), c.text) << c.name;
        // The length counts every line feed but no terminating NUL, and has to agree with the
        // string.
        EXPECT_EQ(console_text_length(), c.text.size()) << c.name;
    }
}

TEST(ConsoleText, UploadedTextWithoutFinalLineFeedOrNumbersStaysUsable) {
    const std::string up = "20 b\nrem\n10 a"; // as a tool may send it
    console_text_set(up.data(), static_cast<uint32_t>(up.size()));
    put("30 c");
    EXPECT_EQ(std::string(console_text()), "20 b\nrem\n10 a\n30 c\n");
    put("10 z"); // replaced where it stands, though out of order
    EXPECT_EQ(std::string(console_text()), "20 b\nrem\n10 z\n30 c\n");
    // 15 goes before the first line with a greater number, here 20 at the top; the 10 further down
    // does not hold it back.
    put("15 y");
    EXPECT_EQ(std::string(console_text()), "15 y\n20 b\nrem\n10 z\n30 c\n");
}

TEST(ConsoleText, TextThatWouldPassTheLimitIsRefusedAndUnchanged) {
    console_text_clear();
    const std::string filler(CONSOLE_TEXT_MAX - 9, 'x'); // "1 ", filler, LF: 6 bytes left
    const std::string first = "1 " + filler;
    put(first);
    ASSERT_EQ(console_text_free(), 6u);
    const std::string before = console_text();
    // "2 abc" takes 6 bytes with its line feed: exactly fits; one byte more does not.
    const std::string too_long = "2 abcd";
    // 6 bytes and a line feed make 7, one more than is free.
    EXPECT_EQ(console_text_put(2, too_long.data(), 6), CONSOLE_EDIT_TOO_LONG);
    EXPECT_EQ(std::string(console_text()), before);
    EXPECT_EQ(console_text_put(2, "2 abc", 5), CONSOLE_EDIT_OK);
    EXPECT_EQ(console_text_length(), CONSOLE_TEXT_MAX);
    // Replacing a line counts the bytes it frees.
    EXPECT_EQ(console_text_put(2, "2 abd", 5), CONSOLE_EDIT_OK);
    // The text is full and the old line gives back 6 bytes, but this one needs 8 with its line
    // feed; "2 abd" must survive the refusal.
    EXPECT_EQ(console_text_put(2, "2 abcde", 7), CONSOLE_EDIT_TOO_LONG);
    EXPECT_EQ(std::string(console_text()).substr(before.size()), "2 abd\n");
}

TEST(ConsoleText, LinesInARange) {
    console_text_clear();
    for (const char* l : {"10 a", "20 b", "30 c", "40 d"})
        put(l);
    struct range_case {
        uint32_t from, to;
        std::string want;
    };
    // Both ends are inclusive and need not exist as lines: 15 to 30 gives 20 and 30.
    const range_case cases[] = {
        {0, 0xFFFFFFFF, "10 a|20 b|30 c|40 d|"},
        {20, 20, "20 b|"},
        {15, 30, "20 b|30 c|"},
        {41, 99, ""},
    };
    // Static, so that the lambda can reach it without a capture; it therefore has to be cleared
    // for each case.
    static std::string got;
    for (const range_case& c : cases) {
        got.clear();
        console_text_lines(c.from, c.to, [](const char* p, uint32_t n) {
            got.append(p, n);
            // Marks where each piece ends, which also shows that lines arrive without their line
            // feed.
            got += '|';
            return true;
        });
        EXPECT_EQ(got, c.want) << c.from << "-" << c.to;
    }
}

TEST(ConsoleText, LineNumberDigitsCountedPastTheLimitWithoutWrapping) {
    const console_linenum a = console_parse_linenum("99999 x", 7);
    EXPECT_EQ(a.value, 99999u);
    EXPECT_EQ(a.digits, 5u);
    // Wrapped to 32 bits, 4294967296 is 0 and the 999 after it would leave 999, a believable line
    // number. Only the digit count gives it away, so that is what is checked.
    const console_linenum b = console_parse_linenum("4294967296999", 13);
    EXPECT_EQ(b.digits, 13u); // refused by the caller for having more than five
}

} // namespace
