// Decimal text of an int, shared by PRINT (both interpreter paths) and the console.
#pragma once

#include <cstdint>

// "%d" without the formatter: digits from the unsigned magnitude, so -2147483648 needs no
// special case. Made from the last digit backwards, ending in a NUL at buf[11]; returns where
// the text starts. Inline: PRINT runs it for every number.
inline char* int_digits(char (&buf)[12], int32_t value) {
    char* p = buf + sizeof buf;
    *--p = '\0';
    uint32_t magnitude = static_cast<uint32_t>(value);
    if (value < 0) magnitude = 0u - magnitude;
    do {
        *--p = static_cast<char>('0' + magnitude % 10u);
        magnitude /= 10u;
    } while (magnitude != 0);
    if (value < 0) *--p = '-';
    return p;
}
