// A sentence assembled into a caller's buffer: appended to a NUL-ended text of `size` bytes, the
// part that does not fit cut off. The refusal sentences and both languages' explanations write
// with it, so the console image holds one copy.
#pragma once

#include <cstddef>

struct text_out {
    char* p;
    std::size_t size;
    std::size_t n; // bytes written, the NUL not counted

    void put(char c);
    void put(const char* s);
    void put(const char* s, std::size_t k);
    void number(long long v);
};
