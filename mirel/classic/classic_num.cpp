// Numbers of the console language: their text both ways and the functions, from + - * / and the
// square root alone, so the board and the PC give the same bits (no C library in what a program
// sees). Built with -ffp-contract=off on both sides: a fused multiply-add would round once where
// the other side rounds twice.
#include <cstring>

#include "classic_internal.h"

namespace classic {

namespace {

// The value as m * 2^e, m kept in [2^59, 2^60) and scaled by tens: 59 bits carry the seven
// digits with room to spare, in integers alone, the same on both sides.
struct wide {
    std::uint64_t m;
    int e;
};
constexpr std::uint64_t WIDE_LO = 1ull << 59;
constexpr std::uint64_t WIDE_HI = 1ull << 60;

void normalize(wide& w) {
    while (w.m >= WIDE_HI) {
        w.m >>= 1;
        ++w.e;
    }
    while (w.m < WIDE_LO) {
        w.m <<= 1;
        --w.e;
    }
}
void times10(wide& w) {
    w.m *= 5u; // below 2^63
    ++w.e;
    normalize(w);
}
void over10(wide& w) {
    w.m /= 5u;
    --w.e;
    normalize(w);
}
// The integer part of w; ~0 when it passes 2^63.
std::uint64_t whole_part(const wide& w) {
    if (w.e >= 0) return w.e >= 4 ? ~0ull : w.m << w.e;
    return -w.e >= 64 ? 0 : w.m >> -w.e;
}

float bits_float(std::uint32_t b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}
std::uint32_t float_bits(float f) {
    std::uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// 2^n for -126 <= n <= 127.
float pow2(int n) {
    return bits_float(static_cast<std::uint32_t>(n + 127) << 23);
}

// The nearest integer of x (|x| < 2^30), halves away from zero.
std::int32_t round_int(float x) {
    return static_cast<std::int32_t>(x < 0.0f ? x - 0.5f : x + 0.5f);
}

constexpr float PIO2_HI = 1.5703125f;
constexpr float PIO2_MID = 0.0004837512969970703f;
constexpr float PIO2_LO = 7.549790126404332e-08f;
constexpr float TWO_OVER_PI = 0.6366197466850281f;
constexpr float LN2_HI = 0.693115234375f;
constexpr float LN2_MID = 3.193318843841553e-05f;
constexpr float LN2_LO = 1.2996506981721723e-08f;
constexpr float INV_LN2 = 1.4426950216293335f;
constexpr float PI_2 = 1.5707963705062866f;
constexpr float PI_6 = 0.5235987901687622f;
constexpr float SQRT3 = 1.7320507764816284f;
// Above this the quadrant of SIN and COS is no longer known to the float's last bit.
constexpr float TRIG_MAX = 8388608.0f;

// Taylor series on [-pi/4, pi/4], where the next terms are below float's precision.
float sin_kernel(float x) {
    const float z = x * x;
    float p = z * (1.0f / 362880.0f);
    p = z * (-1.0f / 5040.0f + p);
    p = z * (1.0f / 120.0f + p);
    p = z * (-1.0f / 6.0f + p);
    return x + x * p;
}
float cos_kernel(float x) {
    const float z = x * x;
    float p = z * (-1.0f / 3628800.0f);
    p = z * (1.0f / 40320.0f + p);
    p = z * (-1.0f / 720.0f + p);
    p = z * (1.0f / 24.0f + p);
    p = z * (-0.5f + p);
    return 1.0f + p;
}

// x less n quarter turns, n the nearest; the quadrant in *q.
float reduce(float x, int* q) {
    const std::int32_t n = round_int(x * TWO_OVER_PI);
    const float fn = static_cast<float>(n);
    float r = x - fn * PIO2_HI;
    r = r - fn * PIO2_MID;
    r = r - fn * PIO2_LO;
    *q = static_cast<int>(static_cast<std::uint32_t>(n) & 3u);
    return r;
}

// atan on [0, 1].
float atan_unit(float x) {
    float base = 0.0f;
    if (x > 0.2679491924f) { // tan(pi/12): one turn of pi/6 brings it below
        x = (x * SQRT3 - 1.0f) / (x + SQRT3);
        base = PI_6;
    }
    const float z = x * x;
    float p = z * (-1.0f / 15.0f);
    p = z * (1.0f / 13.0f + p);
    p = z * (-1.0f / 11.0f + p);
    p = z * (1.0f / 9.0f + p);
    p = z * (-1.0f / 7.0f + p);
    p = z * (1.0f / 5.0f + p);
    p = z * (-1.0f / 3.0f + p);
    return base + (x + x * p);
}

} // namespace

int format_number(const val& v, char* out) {
    char* o = out;
    if (v.t == 0) {
        std::uint32_t u = static_cast<std::uint32_t>(v.i);
        if (v.i < 0) {
            *o++ = '-';
            u = 0u - u;
        }
        char d[10];
        int n = 0;
        do {
            d[n++] = static_cast<char>('0' + u % 10u);
            u /= 10u;
        } while (u != 0);
        while (n > 0)
            *o++ = d[--n];
        *o = 0;
        return static_cast<int>(o - out);
    }
    float f = v.f;
    if (!is_finite(f)) { // no result makes one; said rather than shown as digits
        std::strcpy(out, f != f ? "NaN" : f < 0 ? "-Inf" : "Inf");
        return static_cast<int>(std::strlen(out));
    }
    if (f == 0.0f) {
        out[0] = '0';
        out[1] = 0;
        return 1;
    }
    if (f < 0.0f) {
        *o++ = '-';
        f = -f;
    }
    // Scaled by tens into [10^6, 10^7): seven significant digits, rounded half up.
    const std::uint32_t b = float_bits(f);
    const std::uint32_t be = (b >> 23) & 0xFF;
    wide w{be == 0 ? (b & 0x7FFFFFu) : ((b & 0x7FFFFFu) | 0x800000u),
           be == 0 ? -149 : static_cast<int>(be) - 150};
    normalize(w);
    int k = 6;
    std::uint64_t ip = whole_part(w);
    while (ip >= 10000000u || ip < 1000000u) {
        if (ip >= 10000000u) {
            over10(w);
            ++k;
        } else {
            times10(w);
            --k;
        }
        ip = whole_part(w);
    }
    std::uint32_t r =
        static_cast<std::uint32_t>(ip) + static_cast<std::uint32_t>((w.m >> (-w.e - 1)) & 1u);
    if (r >= 10000000u) {
        r /= 10u;
        ++k;
    }
    char dig[7];
    for (int i = 6; i >= 0; --i) {
        dig[i] = static_cast<char>('0' + r % 10u);
        r /= 10u;
    }
    int nd = 7;
    while (nd > 1 && dig[nd - 1] == '0')
        --nd;
    const bool fixed = (k >= 0 && k <= 6) || (k < 0 && -k - 1 + nd <= 7);
    if (fixed && k >= 0) {
        for (int i = 0; i <= k; ++i)
            *o++ = i < nd ? dig[i] : '0';
        if (nd > k + 1) {
            *o++ = '.';
            for (int i = k + 1; i < nd; ++i)
                *o++ = dig[i];
        }
    } else if (fixed) {
        *o++ = '.';
        for (int i = 0; i < -k - 1; ++i)
            *o++ = '0';
        for (int i = 0; i < nd; ++i)
            *o++ = dig[i];
    } else {
        *o++ = dig[0];
        if (nd > 1) {
            *o++ = '.';
            for (int i = 1; i < nd; ++i)
                *o++ = dig[i];
        }
        *o++ = 'E';
        *o++ = k < 0 ? '-' : '+';
        const int a = k < 0 ? -k : k;
        *o++ = static_cast<char>('0' + a / 10);
        *o++ = static_cast<char>('0' + a % 10);
    }
    *o = 0;
    return static_cast<int>(o - out);
}

int parse_number(const char* p, const char* limit, val* out, const char** end) {
    auto at = [&](const char* q) { return q < limit ? *q : '\0'; };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (at(p) == '0' && (at(p + 1) == 'x' || at(p + 1) == 'X')) {
        const char* q = p + 2;
        std::uint64_t h = 0;
        int n = 0;
        for (;; ++q, ++n) {
            const char c = at(q);
            int v = -1;
            if (digit(c)) v = c - '0';
            if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
            if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
            if (v < 0) break;
            if (h <= 0xFFFFFFFFull) h = h * 16 + static_cast<unsigned>(v);
        }
        if (n > 0) {
            *end = q;
            if (h > 0x7FFFFFFFull) {
                if (h > 0xFFFFFFFFull) return 2;
                *out = make_float(static_cast<float>(static_cast<std::uint32_t>(h)));
                return 0;
            }
            *out = make_int(static_cast<std::int32_t>(h));
            return 0;
        }
    }
    const char* q = p;
    std::uint64_t m = 0;
    int exp10 = 0;
    int digits = 0;
    bool is_int = true;
    for (; digit(at(q)); ++q, ++digits) {
        if (m < 100000000000000000ull)
            m = m * 10 + static_cast<unsigned>(at(q) - '0');
        else
            ++exp10;
    }
    if (at(q) == '.') {
        is_int = false;
        ++q;
        for (; digit(at(q)); ++q, ++digits) {
            if (m < 100000000000000000ull) {
                m = m * 10 + static_cast<unsigned>(at(q) - '0');
                --exp10;
            }
        }
    }
    if (digits == 0) return 1;
    if (at(q) == 'e' || at(q) == 'E') {
        const char* r = q + 1;
        bool neg = false;
        if (at(r) == '+' || at(r) == '-') neg = at(r++) == '-';
        if (digit(at(r))) {
            is_int = false;
            int e = 0;
            for (; digit(at(r)); ++r)
                if (e < 10000) e = e * 10 + (at(r) - '0');
            exp10 += neg ? -e : e;
            q = r;
        }
    }
    *end = q;
    if (is_int && m <= 0x7FFFFFFFull) {
        *out = make_int(static_cast<std::int32_t>(m));
        return 0;
    }
    if (m == 0) {
        *out = make_float(0.0f);
        return 0;
    }
    if (exp10 > 60) return 2;
    if (exp10 < -80) { // far below the float range
        *out = make_float(0.0f);
        return 0;
    }
    wide w{m, 0};
    normalize(w);
    for (; exp10 > 0; --exp10)
        times10(w);
    for (; exp10 < 0; ++exp10)
        over10(w);
    // To 24 bits, rounded half to even; the float's exponent field after.
    std::uint32_t mant = static_cast<std::uint32_t>(w.m >> 36);
    const std::uint64_t rest = w.m & ((1ull << 36) - 1u);
    const std::uint64_t half = 1ull << 35;
    if (rest > half || (rest == half && (mant & 1u) != 0)) ++mant;
    int biased = w.e + 36 + 150;
    if (mant == 0x1000000u) {
        mant >>= 1;
        ++biased;
    }
    if (biased >= 255) return 2;
    std::uint32_t bits = 0;
    if (biased >= 1) {
        bits = (static_cast<std::uint32_t>(biased) << 23) | (mant & 0x7FFFFFu);
    } else if (1 - biased <= 24) {
        // Below the normal range: fewer bits, rounded the same way.
        const int sh = 1 - biased;
        const std::uint32_t lost = mant & ((1u << sh) - 1u);
        const std::uint32_t mid = 1u << (sh - 1);
        mant >>= sh;
        if (lost > mid || (lost == mid && (mant & 1u) != 0)) ++mant;
        bits = mant; // a carry into bit 23 makes it the smallest normal number, as it should
    }
    *out = make_float(bits_float(bits));
    return 0;
}

float f_floor(float x) {
    if (!(x > -8388608.0f && x < 8388608.0f)) return x; // already whole
    const float t = static_cast<float>(static_cast<std::int32_t>(x));
    return t > x ? t - 1.0f : t;
}

bool f_sqrt(float x, float* r) {
    if (x < 0.0f) return false;
    *r = __builtin_sqrtf(x);
    return true;
}

// sin of x: the reduced y in quadrant q. cos(x) is sin(x + pi/2), the next quadrant.
static float sin_quadrant(float y, int q) {
    switch (q & 3) {
    case 0:
        return sin_kernel(y);
    case 1:
        return cos_kernel(y);
    case 2:
        return -sin_kernel(y);
    default:
        return -cos_kernel(y);
    }
}

bool f_sin(float x, float* r) {
    if (!(x > -TRIG_MAX && x < TRIG_MAX)) return false;
    int q = 0;
    const float y = reduce(x, &q);
    *r = sin_quadrant(y, q);
    return true;
}

bool f_cos(float x, float* r) {
    if (!(x > -TRIG_MAX && x < TRIG_MAX)) return false;
    int q = 0;
    const float y = reduce(x, &q);
    *r = sin_quadrant(y, q + 1);
    return true;
}

bool f_tan(float x, float* r) {
    float s = 0.0f;
    float c = 0.0f;
    if (!f_sin(x, &s) || !f_cos(x, &c)) return false;
    *r = s / c;
    return true;
}

float f_atn(float x) {
    const bool neg = x < 0.0f;
    if (neg) x = -x;
    const float r = x > 1.0f ? PI_2 - atan_unit(1.0f / x) : atan_unit(x);
    return neg ? -r : r;
}

bool f_exp(float x, float* r) {
    if (x > 88.72f) return false;
    if (x < -103.9f) {
        *r = 0.0f;
        return true;
    }
    const std::int32_t n = round_int(x * INV_LN2);
    const float fn = static_cast<float>(n);
    float y = x - fn * LN2_HI;
    y = y - fn * LN2_MID;
    y = y - fn * LN2_LO;
    float p = y * (1.0f / 5040.0f);
    p = y * (1.0f / 720.0f + p);
    p = y * (1.0f / 120.0f + p);
    p = y * (1.0f / 24.0f + p);
    p = y * (1.0f / 6.0f + p);
    p = y * (0.5f + p);
    p = y * (1.0f + p);
    float e = 1.0f + p;
    if (n > 127) {
        e = e * pow2(127);
        e = e * pow2(n - 127);
    } else if (n < -126) {
        e = e * pow2(-126);
        e = e * pow2(n + 126);
    } else {
        e = e * pow2(n);
    }
    if (!is_finite(e)) return false;
    *r = e;
    return true;
}

bool f_log(float x, float* r) {
    if (!(x > 0.0f) || !is_finite(x)) return false;
    int e = 0;
    if (x < 1.1754944e-38f) { // below the normal range: brought into it first
        x = x * 8388608.0f;
        e = -23;
    }
    const std::uint32_t b = float_bits(x);
    e += static_cast<int>((b >> 23) & 0xFF) - 127;
    float m = bits_float((b & 0x007FFFFFu) | 0x3F800000u); // [1, 2)
    if (m > 1.41421356f) {
        m = m * 0.5f;
        ++e;
    }
    const float s = (m - 1.0f) / (m + 1.0f);
    const float z = s * s;
    float p = z * (1.0f / 11.0f);
    p = z * (1.0f / 9.0f + p);
    p = z * (1.0f / 7.0f + p);
    p = z * (1.0f / 5.0f + p);
    p = z * (1.0f / 3.0f + p);
    const float lm = 2.0f * (s + s * p);
    const float fe = static_cast<float>(e);
    float lo = fe * LN2_LO;
    lo = lo + fe * LN2_MID;
    lo = lo + lm;
    *r = fe * LN2_HI + lo;
    return true;
}

bool f_pow(float a, float b, float* r) {
    if (b == 0.0f) {
        *r = 1.0f;
        return true;
    }
    const float whole = f_floor(b);
    if (whole == b && b > -1048576.0f && b < 1048576.0f) {
        std::int32_t n = static_cast<std::int32_t>(b);
        if (a == 0.0f && n < 0) return false;
        const bool inv = n < 0;
        if (inv) n = -n;
        float acc = 1.0f;
        float base = a;
        while (n != 0) {
            if ((n & 1) != 0) acc = acc * base;
            n >>= 1;
            if (n != 0) base = base * base;
        }
        *r = inv ? 1.0f / acc : acc;
        return true;
    }
    if (a < 0.0f) return false;
    if (a == 0.0f) {
        if (b < 0.0f) return false;
        *r = 0.0f;
        return true;
    }
    float l = 0.0f;
    if (!f_log(a, &l)) return false;
    const float y = l * b;
    if (y > 88.72f) {
        *r = bits_float(0x7F800000u);
        return true;
    }
    return f_exp(y, r);
}

} // namespace classic
