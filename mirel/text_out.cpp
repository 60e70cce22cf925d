// The bounded sentence writer (text_out.h), out of line: one copy for every caller.
#include "text_out.h"

void text_out::put(char c) {
    if (n + 1 < size) {
        p[n++] = c;
        p[n] = 0;
    }
}

void text_out::put(const char* s) {
    while (*s != 0)
        put(*s++);
}

void text_out::put(const char* s, std::size_t k) {
    for (std::size_t i = 0; i < k; ++i)
        put(s[i]);
}

void text_out::number(long long v) {
    unsigned long long m = static_cast<unsigned long long>(v);
    if (v < 0) {
        put('-');
        m = 0ULL - m;
    }
    char digits[24];
    int k = 0;
    do {
        digits[k++] = static_cast<char>('0' + m % 10U);
        m /= 10U;
    } while (m != 0);
    while (k > 0)
        put(digits[--k]);
}
