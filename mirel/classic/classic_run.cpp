// The console language's run: executes the code classic_compile.cpp made, one step per call.
// Numbers are integers while their results fit 32 bits and floats otherwise; texts are views
// into the program text, the arena or the statement's temporaries.
#include <cstring>

#include "classic.h"
#include "classic_internal.h"
#include "mirel.h"
#include "mirel_io.h"
#include "mirel_port.h"
#include "mirel_port_io.h"

namespace classic {

MIREL_BULK alignas(8) std::uint8_t arena[ARENA_BYTES];
std::uint32_t bump;
std::uint32_t str_lo = ARENA_BYTES;
int err_code;
std::uint8_t err_cause;
std::uint32_t err_pc;
std::int64_t err_arg;
std::int64_t err_arg2;
int err_name = -1;
char err_text[48];

void arena_reset(int slots) {
    const std::uint32_t n = static_cast<std::uint32_t>(slots) * 8u;
    std::memset(arena, 0, n);
    bump = n;
    str_lo = ARENA_BYTES;
    for (int i = 0; i < array_count; ++i)
        arrays[i].off = 0;
}

namespace {

// ---- run state ----------------------------------------------------------------------------

std::uint32_t run_pc;
int ended;
int failed;
std::int32_t cur_line = -1;
std::uint32_t gosub_stack[GOSUB_MAX];
int gosub_sp;
struct for_frame {
    std::uint16_t slot;
    bool down; // a negative step
    std::uint32_t body;
    val limit;
    val step;
};
for_frame for_stack[FOR_MAX];
int for_sp;
struct fn_frame {
    std::uint32_t ret;
    num saved;
    std::uint16_t param;
    std::uint32_t tmp_base;
};
fn_frame fn_stack[FN_DEPTH_MAX];
int fn_sp;

// The interrupt routine that runs (mirel_io.h): where it came from, to go back on IRETURN.
struct irq_frame {
    std::uint32_t pc;
    int gosub_sp, for_sp;
    std::int32_t line;
};
irq_frame irq_from;
// A PAUSE an interrupt broke into: it goes on waiting at `pc` after the routine's IRETURN.
struct pause_state {
    bool on;
    std::uint32_t pc, start;
    int ms;
};
pause_state paused;
// An INPUT an interrupt broke into: it goes on at `pc` (its OP_INPUT) with the line kept, and
// shows its prompt again if the routine printed (`printed` was `out_count` then).
struct input_state {
    bool on;
    std::uint32_t pc, printed;
};
input_state held;
std::uint32_t out_count; // writes so far, to see whether a routine printed
val stack[STACK_MAX + 4];
int data_next;
std::int32_t data_at = -1;
std::uint32_t rnd_state;
float rnd_last;
int column;
MIREL_BULK char temps[TEMP_BYTES];
std::uint32_t tmp_top;
std::uint32_t tmp_base;
val input_vals[INPUT_ITEMS];
char scratch[TEXT_MAX + 1];
const char* err_msg;

constexpr std::uint32_t RND_SEED = 0x2545F491u;

// ---- errors -------------------------------------------------------------------------------

void raise(int code, std::uint8_t cause, std::uint32_t pc) {
    failed = code;
    err_code = code;
    err_cause = cause;
    err_pc = pc;
}

// ---- output -------------------------------------------------------------------------------

[[gnu::noinline]] void out(const char* s, std::uint32_t n) {
    char piece[65];
    std::uint32_t k = 0;
    ++out_count;
    for (std::uint32_t i = 0; i < n; ++i) {
        const char c = s[i];
        if (c == '\n' || c == '\r')
            column = 0;
        else
            ++column;
        piece[k++] = c;
        if (k == 64 || i + 1 == n) {
            piece[k] = 0;
            mirel_port_write(piece);
            k = 0;
        }
    }
}
void blanks(std::int32_t n) {
    static const char sp[] = "                                ";
    while (n > 0) {
        const std::int32_t k = n > 32 ? 32 : n;
        out(sp, static_cast<std::uint32_t>(k));
        n -= k;
    }
}
void newline() {
    ++out_count;
    mirel_port_write_line("");
    column = 0;
}

// ---- numbers ------------------------------------------------------------------------------

inline bool is_zero(const val& v) {
    return v.t != 0 ? v.f == 0.0f : v.i == 0;
}

// v as a 32-bit integer, toward zero; false past the range.
inline bool to_int(const val& v, std::int32_t* out_i) {
    if (v.t == 0) {
        *out_i = v.i;
        return true;
    }
    if (v.f >= -2147483648.0f && v.f < 2147483648.0f) {
        *out_i = static_cast<std::int32_t>(v.f);
        return true;
    }
    return false;
}

// -1 when a < b, 0 equal, 1 above.
inline int compare_num(const val& a, const val& b) {
    if ((a.t | b.t) == 0) return a.i < b.i ? -1 : a.i > b.i ? 1 : 0;
    const float x = to_float(a);
    const float y = to_float(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

inline int compare_text(const val& a, const val& b) {
    const std::uint32_t n = a.t < b.t ? a.t : b.t;
    const int c = n > 0 ? std::memcmp(a.s, b.s, n) : 0;
    if (c != 0) return c < 0 ? -1 : 1;
    return a.t < b.t ? -1 : a.t > b.t ? 1 : 0;
}

// ---- texts --------------------------------------------------------------------------------

char* temp_alloc(std::uint32_t n) {
    if (tmp_top + n > TEMP_BYTES) return nullptr;
    char* p = temps + tmp_top;
    tmp_top += n;
    return p;
}

bool in_arena(const char* p) {
    return p >= reinterpret_cast<const char*>(arena) &&
           p < reinterpret_cast<const char*>(arena) + ARENA_BYTES;
}

// Moves every live text to the top of the arena; the dead ones' room joins the free part.
void collect() {
    std::uint32_t p = ARENA_BYTES;
    std::uint32_t dst = ARENA_BYTES;
    while (p > str_lo) {
        std::uint32_t owner = 0;
        std::uint32_t cap = 0;
        std::memcpy(&owner, arena + p - 8, 4);
        std::memcpy(&cap, arena + p - 4, 4);
        const std::uint32_t start = p - 8 - cap;
        if (owner + 8 <= bump) {
            tdesc* d = reinterpret_cast<tdesc*>(arena + owner);
            if (d->cap == cap && d->off == start) {
                dst -= 8 + cap;
                if (dst != start) std::memmove(arena + dst, arena + start, 8 + cap);
                d->off = dst;
            }
        }
        p = start;
    }
    str_lo = dst;
}

std::uint32_t arena_free() {
    return str_lo > bump ? str_lo - bump : 0;
}

// Puts the text v into the variable or element whose descriptor is at arena offset `at`.
[[gnu::noinline]] bool assign_text(std::uint32_t at, val v, std::uint32_t pc) {
    tdesc* d = reinterpret_cast<tdesc*>(arena + at);
    const std::uint32_t len = v.t;
    if (len <= d->cap) {
        if (len > 0) std::memmove(arena + d->off, v.s, len);
        d->len = static_cast<std::uint16_t>(len);
        return true;
    }
    const std::uint32_t cap = (len + 3u) & ~3u;
    const std::uint32_t need = cap + 8u;
    if (arena_free() < need) {
        if (in_arena(v.s)) {
            std::memcpy(scratch, v.s, len);
            v.s = scratch;
        }
        d->cap = 0;
        d->len = 0;
        d->off = 0xFFFFFFFFu;
        collect();
        if (arena_free() < need) {
            raise(MIREL_OUT_OF_MEMORY, C_OUT_OF_MEMORY, pc);
            err_arg = need;
            err_arg2 = arena_free();
            err_name = -1;
            return false;
        }
    }
    str_lo -= need;
    std::memcpy(arena + str_lo, v.s, len);
    std::memcpy(arena + str_lo + cap, &at, 4);
    std::memcpy(arena + str_lo + cap + 4, &cap, 4);
    d->off = str_lo;
    d->len = static_cast<std::uint16_t>(len);
    d->cap = static_cast<std::uint16_t>(cap);
    return true;
}

val load_text(std::uint32_t at) {
    const tdesc* d = reinterpret_cast<const tdesc*>(arena + at);
    val v;
    v.s = reinterpret_cast<const char*>(arena) + d->off;
    v.t = d->len;
    return v;
}

// ---- arrays -------------------------------------------------------------------------------

std::uint32_t dim_b1, dim_b2; // the bounds of the latest allocation, for its error

[[gnu::noinline]] bool allocate(array_desc& a, int dims, std::int32_t b1, std::int32_t b2,
                                bool may_collect, std::uint32_t pc) {
    dim_b1 = static_cast<std::uint32_t>(b1);
    dim_b2 = static_cast<std::uint32_t>(b2);
    const std::uint64_t count =
        static_cast<std::uint64_t>(b1 + 1) * static_cast<std::uint64_t>(dims == 2 ? b2 + 1 : 1);
    const std::uint64_t bytes = count * 8u;
    if (bytes > arena_free() && may_collect) collect();
    if (bytes > arena_free()) {
        raise(MIREL_OUT_OF_MEMORY, C_OUT_OF_MEMORY, pc);
        err_arg = static_cast<std::int64_t>(bytes);
        err_arg2 = arena_free();
        err_name = a.name;
        err_arg2 |= static_cast<std::int64_t>(dims) << 40;
        return false;
    }
    a.off = bump;
    a.dims = static_cast<std::uint8_t>(dims);
    a.n1 = static_cast<std::uint32_t>(b1 + 1);
    a.n2 = dims == 2 ? static_cast<std::uint32_t>(b2 + 1) : 1u;
    std::memset(arena + bump, 0, static_cast<std::size_t>(bytes));
    bump += static_cast<std::uint32_t>(bytes);
    return true;
}

// The arena offset of the element the `dims` subscripts on top of the stack name; 0 after an
// error (no element lies at 0: the scalars do).
[[gnu::noinline]] std::uint32_t element(int id, int dims, val* top, std::uint32_t pc) {
    array_desc& a = arrays[id];
    if (a.off == 0 && !allocate(a, dims, 10, 10, false, pc)) return 0;
    std::int32_t i1 = 0;
    std::int32_t i2 = 0;
    if (!to_int(top[1 - dims], &i1) || (dims == 2 && !to_int(top[0], &i2))) {
        raise(MIREL_INVALID_DATA, C_RANGE_INT, pc);
        return 0;
    }
    if (a.dims != dims) {
        raise(MIREL_INVALID_DATA, C_DIMENSIONS, pc);
        err_name = a.name;
        err_arg = a.dims;
        return 0;
    }
    if (i1 < 0 || static_cast<std::uint32_t>(i1) >= a.n1 || i2 < 0 ||
        static_cast<std::uint32_t>(i2) >= a.n2) {
        raise(MIREL_INVALID_DATA, C_SUBSCRIPT, pc);
        err_name = a.name;
        err_arg =
            (static_cast<std::int64_t>(i1) & 0xFFFFFFFF) | (static_cast<std::int64_t>(dims) << 32);
        err_arg2 = i2;
        dim_b1 = a.n1 - 1;
        dim_b2 = a.n2 - 1;
        return 0;
    }
    return a.off + (static_cast<std::uint32_t>(i1) * a.n2 + static_cast<std::uint32_t>(i2)) * 8u;
}

// ---- random numbers -----------------------------------------------------------------------

float rnd_next() {
    std::uint32_t x = rnd_state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    rnd_state = x;
    rnd_last = static_cast<float>(x >> 8) * (1.0f / 16777216.0f);
    return rnd_last;
}
void rnd_seed(std::uint32_t s) {
    rnd_state = s * 2654435761u ^ RND_SEED;
    if (rnd_state == 0) rnd_state = RND_SEED;
}

// ---- DATA ---------------------------------------------------------------------------------

// The next DATA item: its text in *s, *n; quoted in *quoted. False past the last.
bool data_item(const char** s, std::uint32_t* n, bool* quoted) {
    if (data_at < 0) {
        if (data_next >= data_count) return false;
        data_at = data_list[data_next++];
    }
    std::uint32_t p = static_cast<std::uint32_t>(data_at);
    auto at = [](std::uint32_t i) { return i < text_len ? text[i] : '\n'; };
    while (at(p) == ' ')
        ++p;
    std::uint32_t b = p;
    std::uint32_t e = p;
    *quoted = at(p) == '"';
    if (*quoted) {
        b = ++p;
        while (at(p) != '"' && at(p) != '\n')
            ++p;
        e = p;
        if (at(p) == '"') ++p;
        while (at(p) == ' ')
            ++p;
    } else {
        while (at(p) != ',' && at(p) != ':' && at(p) != '\n' && at(p) != '\r')
            ++p;
        e = p;
        while (e > b && text[e - 1] == ' ')
            --e;
    }
    data_at = at(p) == ',' ? static_cast<std::int32_t>(p + 1) : -1;
    *s = text + b;
    *n = e - b;
    return true;
}

// A whole text as a number (blanks around it allowed).
[[gnu::noinline]] bool text_number(const char* s, std::uint32_t n, val* v) {
    std::uint32_t i = 0;
    while (i < n && s[i] == ' ')
        ++i;
    bool neg = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    const char* end = nullptr;
    if (parse_number(s + i, s + n, v, &end) != 0) return false;
    std::uint32_t j = static_cast<std::uint32_t>(end - s);
    while (j < n && s[j] == ' ')
        ++j;
    if (j != n) return false;
    if (neg) {
        if (v->t == 0 && v->i != static_cast<std::int32_t>(0x80000000u))
            v->i = -v->i;
        else if (v->t == 0)
            *v = make_float(2147483648.0f), v->f = -v->f;
        else
            v->f = -v->f;
    }
    return true;
}

// VAL: the number the text begins with, 0 when none.
val text_value(const char* s, std::uint32_t n) {
    std::uint32_t i = 0;
    while (i < n && s[i] == ' ')
        ++i;
    bool neg = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    val v = make_int(0);
    const char* end = nullptr;
    if (parse_number(s + i, s + n, &v, &end) != 0) return make_int(0);
    if (neg) {
        if (v.t == 0 && v.i != static_cast<std::int32_t>(0x80000000u))
            v.i = -v.i;
        else
            v = make_float(-to_float(v));
    }
    return v;
}

// A text as a NUL-ended name for the pin functions.
const char* c_text(const val& v) {
    const std::uint32_t n = v.t < TEXT_MAX ? v.t : TEXT_MAX;
    std::memcpy(scratch, v.s, n);
    scratch[n] = 0;
    return scratch;
}

[[gnu::noinline]] void pin_error(int code, const val& name, std::uint32_t pc) {
    raise(code, C_PIN, pc);
    const std::uint32_t n = name.t < sizeof err_text - 1 ? name.t : sizeof err_text - 1;
    std::memcpy(err_text, name.s, n);
    err_text[n] = 0;
}

// ---- INPUT --------------------------------------------------------------------------------

char input_line[TEXT_MAX + 2];

// Reads one answer line; 0, or -1 for a break, or an error code. With `at` (the OP_INPUT's
// place), MIREL_PORT_LINE_INTERRUPT when an interrupt waits: the line typed so far is kept and
// `held` says where to go on after the routine.
int read_answer(const char* prompt, std::uint32_t prompt_len, bool question, std::uint32_t at) {
    int more = 0;
    // An INPUT of the routine itself takes the editor: the interrupted one starts its line anew.
    if (at == 0) held.on = false;
    if (at != 0 && held.on && held.pc == at) {
        held.on = false;
        more = 1;
        // The routine printed: the prompt again on a line of its own, then what was typed.
        if (out_count != held.printed) {
            if (column != 0) newline();
            more = 2;
        }
    }
    for (;;) {
        if (more != 1) {
            if (prompt != nullptr) out(prompt, prompt_len);
            if (question || prompt == nullptr) out("? ", 2);
        }
        const int n = at != 0 ? mirel_port_read_line_taking(input_line, sizeof input_line, more)
                              : mirel_port_read_line(input_line, sizeof input_line);
        if (n == MIREL_PORT_LINE_INTERRUPT) {
            held = {true, at, out_count};
            return n;
        }
        more = 0;
        column = 0;
        if (n == MIREL_PORT_LINE_END) return MIREL_END_OF_INPUT;
        if (n < 0) return -1;
        if (n > TEXT_MAX) {
            out("?answer too long: at most 255 bytes; type it again", 50);
            newline();
            continue;
        }
        return 0;
    }
}

} // namespace

} // namespace classic

using namespace classic;

int classic_load_failed(void);

void classic_run_reset(int mode) {
    run_pc = 0;
    ended = 0;
    failed = classic_load_failed();
    cur_line = -1;
    gosub_sp = 0;
    for_sp = 0;
    fn_sp = 0;
    err_code = 0;
    err_cause = C_NONE;
    err_name = -1;
    data_next = 0;
    data_at = -1;
    tmp_top = 0;
    tmp_base = 0;
    paused.on = false;
    held.on = false;
    mirel_io_stop_interrupts(); // their routines were the code before this load
    if (mode == 0) {
        rnd_seed(0);
        rnd_last = 0.0f;
    }
    column = 0;
}

namespace {

// Operands are little-endian and unaligned: both sides read them with one load.
inline std::uint32_t u16_at(std::uint32_t pc) {
    std::uint16_t v;
    std::memcpy(&v, code + pc, 2);
    return v;
}
inline std::uint32_t u32_at(std::uint32_t pc) {
    std::uint32_t v;
    std::memcpy(&v, code + pc, 4);
    return v;
}
inline num* num_at(std::uint32_t off) {
    return reinterpret_cast<num*>(arena + off);
}
inline val load_num(std::uint32_t off) {
    const num* n = num_at(off);
    val v;
    v.i = n->v;
    v.t = n->t;
    return v;
}
inline void store_num(std::uint32_t off, const val& v) {
    num* n = num_at(off);
    n->v = v.i;
    n->t = v.t;
}

// a + b, a - b, a * b: integers while they fit, floats past that.
inline bool arith(std::uint8_t op, val& a, const val& b) {
    if ((a.t | b.t) == 0) {
        std::int32_t r = 0;
        bool over = false;
        if (op == OP_ADD)
            over = __builtin_add_overflow(a.i, b.i, &r);
        else if (op == OP_SUB)
            over = __builtin_sub_overflow(a.i, b.i, &r);
        else
            over = __builtin_mul_overflow(a.i, b.i, &r);
        if (!over) {
            a.i = r;
            return true;
        }
    }
    const float x = to_float(a);
    const float y = to_float(b);
    float r = 0.0f;
    if (op == OP_ADD)
        r = x + y;
    else if (op == OP_SUB)
        r = x - y;
    else
        r = x * y;
    a = make_float(r);
    return is_finite(r);
}

// The result of a float function, or an error when it has none.
inline bool float_result(val& v, float r) {
    v = make_float(r);
    return is_finite(r);
}

// A float that is whole and fits 32 bits becomes an integer (INT, and what ABS keeps).
inline val whole(float f) {
    if (f >= -2147483648.0f && f < 2147483648.0f) return make_int(static_cast<std::int32_t>(f));
    return make_float(f);
}

// INPUT: asks until the answer holds a value of the right kind for every variable, into
// input_vals. 0, -1 after a break, or an error code.
[[gnu::noinline]] int run_input(std::uint32_t* pcp, int* spp, val* st, std::uint32_t op_pc) {
    const bool has_prompt = code[*pcp] != 0;
    const bool question = code[*pcp + 1] != 0;
    const std::uint32_t count = code[*pcp + 2];
    const std::uint8_t* kinds = code + *pcp + 3;
    *pcp += 3 + count;
    const char* prompt = nullptr;
    std::uint32_t prompt_len = 0;
    if (has_prompt) {
        --*spp;
        prompt = st[*spp].s;
        prompt_len = st[*spp].t;
    }
    std::uint32_t got = 0;
    tmp_top = tmp_base;
    bool again = false;
    for (;;) {
        // Interrupts are taken while the first line is waited for; the answers of a first line
        // would not outlive a routine's statements, so a `??` line waits without them.
        const bool taking = got == 0 && !mirel_io_in_interrupt() &&
                            (mirel_io_interrupts_armed() || (held.on && held.pc == op_pc));
        const int r = again ? read_answer("?? ", 3, false, 0)
                            : read_answer(prompt, prompt_len, question, taking ? op_pc : 0);
        if (r != 0) return r;
        // The answer's items, comma-separated; a text may be quoted.
        const char* p = input_line;
        bool redo = false;
        bool more = true;
        while (got < count && more) {
            while (*p == ' ')
                ++p;
            const char* b = p;
            const char* e = p;
            if (*p == '"') {
                b = ++p;
                while (*p != 0 && *p != '"')
                    ++p;
                e = p;
                if (*p == '"') ++p;
                while (*p == ' ')
                    ++p;
            } else {
                while (*p != 0 && *p != ',')
                    ++p;
                e = p;
                while (e > b && e[-1] == ' ')
                    --e;
            }
            const std::uint32_t n = static_cast<std::uint32_t>(e - b);
            if (kinds[got] == 0) {
                if (!text_number(b, n, &input_vals[got])) {
                    redo = true;
                    break;
                }
            } else {
                char* t = temp_alloc(n);
                if (t == nullptr) return MIREL_OVERFLOW;
                std::memcpy(t, b, n);
                input_vals[got].s = t;
                input_vals[got].t = n;
            }
            ++got;
            if (*p == ',')
                ++p;
            else
                more = false;
        }
        if (redo) {
            out("?redo from start: a number is wanted", 36);
            newline();
            got = 0;
            tmp_top = tmp_base;
            again = false;
            continue;
        }
        if (got < count) {
            again = true;
            continue;
        }
        if (more && *p != 0) {
            out("?extra ignored", 14);
            newline();
        }
        break;
    }
    return 0;
}

#define FAIL(code_, cause_)                                                                        \
    do {                                                                                           \
        raise(code_, cause_, op_pc);                                                               \
        return false;                                                                              \
    } while (0)
#define ARG_FAIL(msg)                                                                              \
    do {                                                                                           \
        err_msg = msg;                                                                             \
        FAIL(MIREL_INVALID_DATA, C_ARG);                                                           \
    } while (0)
#define INT_OF(v, dst)                                                                             \
    do {                                                                                           \
        if (!to_int(v, &(dst))) FAIL(MIREL_INVALID_DATA, C_RANGE_INT);                             \
    } while (0)
// The functions of OP_FUNC, out of the run's loop: the image's flash is short, and a function's
// own work outweighs the call. False after an error.
#if defined(__GNUC__) && !defined(__clang__) && defined(__arm__)
[[gnu::noinline, gnu::optimize("Os")]]
#else
[[gnu::noinline]]
#endif
bool run_func(std::uint8_t f, int* spp, val* st, std::uint32_t op_pc) {
    int sp = *spp;
    val& a = st[sp - 1];
    float r = 0.0f;
    switch (f) {
    case FN_INT:
        if (a.t != 0) a = whole(f_floor(a.f));
        break;
    case FN_ABS:
        if (a.t != 0)
            a.f = a.f < 0.0f ? -a.f : a.f;
        else if (a.i == static_cast<std::int32_t>(0x80000000u))
            a = make_float(2147483648.0f);
        else if (a.i < 0)
            a.i = -a.i;
        break;
    case FN_SGN: {
        const float x = to_float(a);
        a = make_int(x > 0.0f ? 1 : x < 0.0f ? -1 : 0);
        break;
    }
    case FN_SQR:
        if (!f_sqrt(to_float(a), &r)) ARG_FAIL("SQR takes a number of 0 or more");
        a = make_float(r);
        break;
    case FN_SIN:
    case FN_COS:
    case FN_TAN: {
        const float x = to_float(a);
        const bool ok = f == FN_SIN ? f_sin(x, &r) : f == FN_COS ? f_cos(x, &r) : f_tan(x, &r);
        if (!ok) ARG_FAIL("SIN, COS and TAN take numbers between -8388608 and 8388608");
        if (!float_result(a, r)) FAIL(MIREL_OVERFLOW, C_NUMBER_LARGE);
        break;
    }
    case FN_ATN:
        a = make_float(f_atn(to_float(a)));
        break;
    case FN_EXP:
        if (!f_exp(to_float(a), &r)) FAIL(MIREL_OVERFLOW, C_NUMBER_LARGE);
        a = make_float(r);
        break;
    case FN_LOG:
        if (!f_log(to_float(a), &r)) ARG_FAIL("LOG takes a number above 0");
        a = make_float(r);
        break;
    case FN_RND: {
        const float x = to_float(a);
        if (x < 0.0f) {
            std::uint32_t b;
            std::memcpy(&b, &x, 4);
            rnd_seed(b);
        }
        a = make_float(x == 0.0f ? rnd_last : rnd_next());
        break;
    }
    case FN_LEN:
        a = make_int(static_cast<std::int32_t>(a.t));
        break;
    case FN_ASC:
        if (a.t == 0) ARG_FAIL("ASC takes a text of 1 byte or more");
        a = make_int(static_cast<std::uint8_t>(a.s[0]));
        break;
    case FN_VAL:
        a = text_value(a.s, a.t);
        break;
    case FN_CHR: {
        std::int32_t c = 0;
        INT_OF(a, c);
        if (c < 1 || c > 255) ARG_FAIL("CHR$ takes a code of 1 to 255");
        char* p = temp_alloc(1);
        if (p == nullptr) FAIL(MIREL_OVERFLOW, C_TEMP_FULL);
        *p = static_cast<char>(c);
        a.s = p;
        a.t = 1;
        break;
    }
    case FN_STR: {
        char* p = temp_alloc(16);
        if (p == nullptr) FAIL(MIREL_OVERFLOW, C_TEMP_FULL);
        const int n = format_number(a, p);
        tmp_top -= static_cast<std::uint32_t>(16 - n);
        a.s = p;
        a.t = static_cast<std::uint32_t>(n);
        break;
    }
    case FN_LEFT:
    case FN_RIGHT: {
        std::int32_t n = 0;
        INT_OF(a, n);
        --sp;
        val& s = st[sp - 1];
        if (n < 0)
            ARG_FAIL(f == FN_LEFT ? "LEFT$ takes a count of 0 or more"
                                  : "RIGHT$ takes a count of 0 or more");
        const std::uint32_t k =
            static_cast<std::uint32_t>(n) < s.t ? static_cast<std::uint32_t>(n) : s.t;
        if (f == FN_RIGHT) s.s += s.t - k;
        s.t = k;
        break;
    }
    case FN_MID2:
    case FN_MID3: {
        std::int32_t n = TEXT_MAX;
        if (f == FN_MID3) {
            INT_OF(st[sp - 1], n);
            --sp;
        }
        std::int32_t from = 0;
        INT_OF(st[sp - 1], from);
        --sp;
        val& s = st[sp - 1];
        if (from < 1) ARG_FAIL("MID$ takes a start of 1 or more");
        if (n < 0) ARG_FAIL("MID$ takes a count of 0 or more");
        const std::uint32_t b = static_cast<std::uint32_t>(from) - 1u;
        if (b >= s.t) {
            s.t = 0;
        } else {
            const std::uint32_t left = s.t - b;
            s.s += b;
            s.t = static_cast<std::uint32_t>(n) < left ? static_cast<std::uint32_t>(n) : left;
        }
        break;
    }
    case FN_INSTR2:
    case FN_INSTR3: {
        const val needle = st[sp - 1];
        const val hay = st[sp - 2];
        std::int32_t from = 1;
        sp -= 2;
        if (f == FN_INSTR3) {
            INT_OF(st[sp - 1], from);
            --sp;
            if (from < 1) ARG_FAIL("INSTR takes a start of 1 or more");
        }
        std::int32_t found = 0;
        for (std::uint32_t i = static_cast<std::uint32_t>(from) - 1u;
             needle.t <= hay.t && i + needle.t <= hay.t; ++i)
            if (std::memcmp(hay.s + i, needle.s, needle.t) == 0) {
                found = static_cast<std::int32_t>(i) + 1;
                break;
            }
        st[sp++] = make_int(found);
        break;
    }
    case FN_TIMER:
        st[sp++] = make_int(mirel_io_timer());
        break;
    case FN_INKEY: {
        const char* k = mirel_io_inkey();
        val v;
        v.t = k[0] != 0 ? 1u : 0u;
        char* p = temp_alloc(1);
        if (p == nullptr) FAIL(MIREL_OVERFLOW, C_TEMP_FULL);
        *p = k[0];
        v.s = p;
        st[sp++] = v;
        break;
    }
    case FN_PIN: {
        int level = 0;
        const val name = a;
        const int e = mirel_io_pin_read(c_text(name), &level);
        if (e != 0) {
            pin_error(e, name, op_pc);
            return false;
        }
        // An analog pin reads in volts: raw * 3.3 / 4095.
        if (mirel_io_pin_is_analog(c_text(name))) {
            float volts = 0;
            (void)mirel_io_pin_volts(c_text(name), &volts);
            a = make_float(volts);
        } else {
            a = make_int(level);
        }
        break;
    }
    case FN_ADC: {
        int raw = 0;
        const val name = a;
        const int e = mirel_io_adc(c_text(name), &raw);
        if (e != 0) {
            pin_error(e, name, op_pc);
            return false;
        }
        a = make_int(raw);
        break;
    }
    default:
        break;
    }
    *spp = sp;
    return true;
}
#undef FAIL
#undef ARG_FAIL
#undef INT_OF

} // namespace

namespace {

// The statements of pins that a timer, the converter or an interrupt serves (mirel_io.h): out
// of the run's loop and built for size, as the chip's own work dwarfs theirs. True when the step
// ends here (an error, or IRETURN's jump back).
[[gnu::cold, gnu::noinline]] bool board_op(std::uint8_t op, std::uint32_t* pcp, int* spp, val* st,
                                           std::uint32_t op_pc) {
    std::uint32_t pc = *pcp; // past the op
    int sp = *spp;
    int e = 0;
    val name{};
    switch (op) {
    case OP_SETINT: {
        const int edges = code[pc];
        const std::uint32_t at = u16_at(pc + 1);
        const int pull = code[pc + 3];
        pc += 4;
        name = st[--sp];
        e = mirel_io_setpin_interrupt(c_text(name), edges, static_cast<int>(at) + 1, pull);
        break;
    }
    case OP_PWM: {
        const int n = code[pc++];
        sp -= n + 1;
        name = st[sp];
        if (n == 0) {
            e = mirel_io_pwm_off(c_text(name));
            break;
        }
        const float hz = to_float(st[sp + 1]);
        const float duty = n == 2 ? to_float(st[sp + 2]) : 50.0f;
        // Out of range stays out of range in millihertz and thousandths of a percent.
        // (Whole hertz and the thousandths apart: a float to 64 bits would pull in the
        // double-precision library.)
        uint64_t mhz = ~0ULL;
        if (!(hz >= 0.0f))
            mhz = 0;
        else if (hz < 4e9f) {
            const std::uint32_t whole = static_cast<std::uint32_t>(hz);
            const float rest = hz - static_cast<float>(whole);
            mhz = uint64_t(whole) * 1000u + static_cast<std::uint32_t>(rest * 1000.0f + 0.5f);
        }
        const uint32_t mduty = !(duty >= 0.0f) || duty > 200.0f
                                   ? 0xFFFFFFFFu
                                   : static_cast<uint32_t>(duty * 1000.0f + 0.5f);
        e = mirel_io_pwm(c_text(name), mhz, mduty);
        break;
    }
    case OP_SETTICK: {
        const bool has_n = code[pc] != 0;
        const std::uint32_t at = u16_at(pc + 1);
        pc += 3;
        std::int32_t n = 1, period = 0;
        if ((has_n && !to_int(st[--sp], &n)) || !to_int(st[--sp], &period)) {
            raise(MIREL_INVALID_DATA, C_RANGE_INT, op_pc);
            run_pc = op_pc;
            return true;
        }
        e = mirel_io_settick(period, at == 0xFFFF ? 0 : static_cast<int>(at) + 1, n);
        if (e != 0) {
            raise(e, C_NONE, op_pc);
            run_pc = op_pc;
            return true;
        }
        break;
    }
    default: // OP_IRETURN
        if (mirel_io_ireturn() != 0) {
            raise(MIREL_IO_NO_INTERRUPT, C_NONE, op_pc);
            run_pc = op_pc;
            return true;
        }
        gosub_sp = irq_from.gosub_sp;
        for_sp = irq_from.for_sp;
        cur_line = irq_from.line;
        run_pc = irq_from.pc; // the next step may take the next interrupt at once
        return true;
    }
    if (e != 0) {
        pin_error(e, name, op_pc);
        run_pc = op_pc;
        return true;
    }
    *pcp = pc;
    *spp = sp;
    return false;
}

// Between statements: an interrupt's routine is entered, or the rest of a PAUSE it broke into
// waited out. True when the step is over before it began (the PAUSE ended early again).
[[gnu::cold, gnu::noinline]] bool take_interrupts() {
    int routine = 0;
    if (mirel_io_interrupt_take(&routine) == 1) {
        irq_from = {run_pc, gosub_sp, for_sp, cur_line};
        run_pc = static_cast<std::uint32_t>(routine - 1);
    } else if (paused.on && run_pc == paused.pc && !mirel_io_in_interrupt()) {
        if (mirel_io_pause_from(paused.start, paused.ms) == 1) return true;
        paused.on = false;
    }
    return false;
}

// Interrupts lost while the run went on, said once at its end.
[[gnu::cold, gnu::noinline]] void report_overruns() {
    const std::uint32_t lost = mirel_io_overruns();
    if (lost == 0) return;
    if (column != 0) newline();
    char digits[16];
    const int n = format_number(make_int(static_cast<std::int32_t>(lost)), digits);
    out(digits, static_cast<std::uint32_t>(n));
    out(" interrupts lost: they came again before their routine took them", 65);
    newline();
}

} // namespace

void classic_run(void) {
    if (ended != 0 || failed != 0) return;
    // Between statements: an interrupt's routine, or the rest of a PAUSE it broke into.
    if ((mirel_io_interrupts_armed() || paused.on) && take_interrupts()) return;
    std::uint32_t pc = run_pc;
    int sp = 0;
    val* st = stack;
    std::uint32_t op_pc = pc;
    if (code[pc] == OP_LINE) {
        cur_line = static_cast<std::int32_t>(u32_at(pc + 1));
        pc += 5;
        tmp_top = tmp_base = 0;
    }
#define FAIL(code_, cause_)                                                                        \
    do {                                                                                           \
        raise(code_, cause_, op_pc);                                                               \
        run_pc = op_pc;                                                                            \
        return;                                                                                    \
    } while (0)
#define ARG_FAIL(msg)                                                                              \
    do {                                                                                           \
        err_msg = msg;                                                                             \
        FAIL(MIREL_INVALID_DATA, C_ARG);                                                           \
    } while (0)
#define INT_OF(v, dst)                                                                             \
    do {                                                                                           \
        if (!to_int(v, &(dst))) FAIL(MIREL_INVALID_DATA, C_RANGE_INT);                             \
    } while (0)
    for (;;) {
        op_pc = pc;
        switch (code[pc++]) {
        case OP_LINE:
            run_pc = op_pc;
            return;
        case OP_END:
            ended = 1;
            run_pc = op_pc;
            report_overruns();
            return;
        case OP_STOP: {
            ended = 1;
            run_pc = op_pc;
            report_overruns();
            if (column != 0) newline();
            char digits[16];
            const std::int32_t shown = cur_line < 0 ? -1 : cur_line & 0x3FFFFFFF;
            if (shown < 0) {
                out("break before the first line number", 34);
            } else {
                out((cur_line & 0x40000000) != 0 ? "break after line " : "break in line ",
                    (cur_line & 0x40000000) != 0 ? 17 : 14);
                const int n = format_number(make_int(shown), digits);
                out(digits, static_cast<std::uint32_t>(n));
            }
            newline();
            return;
        }
        case OP_PUSHI:
            st[sp].i = static_cast<std::int32_t>(u32_at(pc));
            st[sp++].t = 0;
            pc += 4;
            break;
        case OP_PUSHF: {
            const std::uint32_t b = u32_at(pc);
            std::memcpy(&st[sp].f, &b, 4);
            st[sp++].t = 1;
            pc += 4;
            break;
        }
        case OP_PUSHS:
            st[sp].s = text + u16_at(pc);
            st[sp++].t = code[pc + 2];
            pc += 3;
            break;
        case OP_LOADN:
            st[sp++] = load_num(u16_at(pc) * 8u);
            pc += 2;
            break;
        case OP_STOREN:
            store_num(u16_at(pc) * 8u, st[--sp]);
            pc += 2;
            break;
        case OP_LOADT:
            st[sp++] = load_text(u16_at(pc) * 8u);
            pc += 2;
            break;
        case OP_STORET:
            if (!assign_text(u16_at(pc) * 8u, st[--sp], op_pc)) {
                run_pc = op_pc;
                return;
            }
            pc += 2;
            break;
        case OP_ALOADN:
        case OP_ALOADT: {
            const int dims = code[pc + 2];
            const std::uint32_t e = element(static_cast<int>(u16_at(pc)), dims, &st[sp - 1], op_pc);
            if (e == 0) {
                run_pc = op_pc;
                return;
            }
            sp -= dims;
            st[sp++] = code[op_pc] == OP_ALOADN ? load_num(e) : load_text(e);
            pc += 3;
            break;
        }
        case OP_ASTOREN:
        case OP_ASTORET: {
            const int dims = code[pc + 2];
            const std::uint32_t e = element(static_cast<int>(u16_at(pc)), dims, &st[sp - 2], op_pc);
            if (e == 0) {
                run_pc = op_pc;
                return;
            }
            const val v = st[sp - 1];
            sp -= dims + 1;
            if (code[op_pc] == OP_ASTOREN) {
                store_num(e, v);
            } else if (!assign_text(e, v, op_pc)) {
                run_pc = op_pc;
                return;
            }
            pc += 3;
            break;
        }
        case OP_DIM: {
            const int dims = code[pc + 2];
            array_desc& a = arrays[u16_at(pc)];
            std::int32_t b1 = 0;
            std::int32_t b2 = 0;
            INT_OF(st[sp - dims], b1);
            if (dims == 2) INT_OF(st[sp - 1], b2);
            sp -= dims;
            if (a.off != 0) {
                err_name = a.name;
                FAIL(MIREL_INVALID_DATA, C_REDIM);
            }
            if (b1 < 0 || b2 < 0 || b1 > 0x3FFFFFF || b2 > 0x3FFFFFF) {
                err_name = a.name;
                err_arg = b1 < 0 ? b1 : b2;
                FAIL(MIREL_INVALID_DATA, C_DIM_BOUND);
            }
            if (!allocate(a, dims, b1, b2, true, op_pc)) {
                run_pc = op_pc;
                return;
            }
            pc += 3;
            break;
        }
        case OP_ADD:
            if (!arith(OP_ADD, st[sp - 2], st[sp - 1])) FAIL(MIREL_OVERFLOW, C_NUMBER_LARGE);
            --sp;
            break;
        case OP_SUB:
            if (!arith(OP_SUB, st[sp - 2], st[sp - 1])) FAIL(MIREL_OVERFLOW, C_NUMBER_LARGE);
            --sp;
            break;
        case OP_MUL:
            if (!arith(OP_MUL, st[sp - 2], st[sp - 1])) FAIL(MIREL_OVERFLOW, C_NUMBER_LARGE);
            --sp;
            break;
        case OP_DIV: {
            val& a = st[sp - 2];
            const val& b = st[sp - 1];
            --sp;
            if (is_zero(b)) FAIL(MIREL_DIVISION_BY_ZERO, C_DIV_ZERO);
            if ((a.t | b.t) == 0 && !(a.i == static_cast<std::int32_t>(0x80000000u) && b.i == -1) &&
                a.i % b.i == 0) {
                a.i = a.i / b.i;
                break;
            }
            if (!float_result(a, to_float(a) / to_float(b))) FAIL(MIREL_OVERFLOW, C_NUMBER_LARGE);
            break;
        }
        case OP_IDIV:
        case OP_MOD: {
            std::int32_t x = 0;
            std::int32_t y = 0;
            INT_OF(st[sp - 2], x);
            INT_OF(st[sp - 1], y);
            --sp;
            if (y == 0) FAIL(MIREL_DIVISION_BY_ZERO, C_DIV_ZERO);
            if (code[op_pc] == OP_MOD)
                st[sp - 1] = make_int(y == -1 ? 0 : x % y);
            else if (y == -1 && x == static_cast<std::int32_t>(0x80000000u))
                st[sp - 1] = make_float(2147483648.0f);
            else
                st[sp - 1] = make_int(x / y);
            break;
        }
        case OP_POW: {
            val& a = st[sp - 2];
            const val& b = st[sp - 1];
            --sp;
            if ((a.t | b.t) == 0 && b.i >= 0) {
                std::int32_t acc = 1;
                std::int32_t base = a.i;
                std::int32_t n = b.i;
                bool over = false;
                while (n != 0 && !over) {
                    if ((n & 1) != 0) over = __builtin_mul_overflow(acc, base, &acc);
                    n >>= 1;
                    if (n != 0 && !over) over = __builtin_mul_overflow(base, base, &base);
                }
                if (!over) {
                    a.i = acc;
                    break;
                }
            }
            float r = 0.0f;
            if (!f_pow(to_float(a), to_float(b), &r)) {
                if (to_float(a) == 0.0f) FAIL(MIREL_DIVISION_BY_ZERO, C_DIV_ZERO);
                ARG_FAIL("^ takes no fraction in the power of a negative number");
            }
            if (!float_result(a, r)) FAIL(MIREL_OVERFLOW, C_NUMBER_LARGE);
            break;
        }
        case OP_NEG: {
            val& a = st[sp - 1];
            if (a.t != 0)
                a.f = -a.f;
            else if (a.i == static_cast<std::int32_t>(0x80000000u))
                a = make_float(2147483648.0f);
            else
                a.i = -a.i;
            break;
        }
#define COMPARE(OPC, REL)                                                                          \
    case OPC: {                                                                                    \
        const val& x = st[sp - 2];                                                                 \
        const val& y = st[sp - 1];                                                                 \
        const bool r = (x.t | y.t) == 0 ? x.i REL y.i : to_float(x) REL to_float(y);               \
        --sp;                                                                                      \
        st[sp - 1] = make_int(r ? -1 : 0);                                                         \
        break;                                                                                     \
    }
#define JUMP_UNLESS(OPC, REL)                                                                      \
    case OPC: {                                                                                    \
        const val& x = st[sp - 2];                                                                 \
        const val& y = st[sp - 1];                                                                 \
        const bool r = (x.t | y.t) == 0 ? x.i REL y.i : to_float(x) REL to_float(y);               \
        sp -= 2;                                                                                   \
        pc = r ? pc + 2 : u16_at(pc);                                                              \
        break;                                                                                     \
    }
#define COMPARE_TEXT(OPC, REL)                                                                     \
    case OPC: {                                                                                    \
        const bool r = compare_text(st[sp - 2], st[sp - 1]) REL 0;                                 \
        --sp;                                                                                      \
        st[sp - 1] = make_int(r ? -1 : 0);                                                         \
        break;                                                                                     \
    }
            COMPARE(OP_EQ, ==)
            COMPARE(OP_NE, !=)
            COMPARE(OP_LT, <)
            COMPARE(OP_GT, >)
            COMPARE(OP_LE, <=)
            COMPARE(OP_GE, >=)
            JUMP_UNLESS(OP_JFEQ, ==)
            JUMP_UNLESS(OP_JFNE, !=)
            JUMP_UNLESS(OP_JFLT, <)
            JUMP_UNLESS(OP_JFGT, >)
            JUMP_UNLESS(OP_JFLE, <=)
            JUMP_UNLESS(OP_JFGE, >=)
            COMPARE_TEXT(OP_SEQ, ==)
            COMPARE_TEXT(OP_SNE, !=)
            COMPARE_TEXT(OP_SLT, <)
            COMPARE_TEXT(OP_SGT, >)
            COMPARE_TEXT(OP_SLE, <=)
            COMPARE_TEXT(OP_SGE, >=)
#undef COMPARE
#undef JUMP_UNLESS
#undef COMPARE_TEXT
        case OP_AND:
        case OP_OR: {
            std::int32_t x = 0;
            std::int32_t y = 0;
            INT_OF(st[sp - 2], x);
            INT_OF(st[sp - 1], y);
            --sp;
            st[sp - 1] = make_int(code[op_pc] == OP_AND ? (x & y) : (x | y));
            break;
        }
        case OP_NOT: {
            std::int32_t x = 0;
            INT_OF(st[sp - 1], x);
            st[sp - 1] = make_int(~x);
            break;
        }
        case OP_CONCAT: {
            val& a = st[sp - 2];
            const val& b = st[sp - 1];
            --sp;
            const std::uint32_t n = a.t + b.t;
            if (n > static_cast<std::uint32_t>(TEXT_MAX)) FAIL(MIREL_OVERFLOW, C_TEXT_LONG);
            if (a.s + a.t == temps + tmp_top && a.s >= temps) {
                // The left part is the newest temporary: the right one goes on behind it.
                if (temp_alloc(b.t) == nullptr) FAIL(MIREL_OVERFLOW, C_TEMP_FULL);
                std::memmove(temps + tmp_top - b.t, b.s, b.t);
            } else {
                char* p = temp_alloc(n);
                if (p == nullptr) FAIL(MIREL_OVERFLOW, C_TEMP_FULL);
                std::memmove(p, a.s, a.t);
                std::memmove(p + a.t, b.s, b.t);
                a.s = p;
            }
            a.t = n;
            break;
        }
        case OP_FUNC:
            if (!run_func(code[pc++], &sp, st, op_pc)) {
                run_pc = op_pc;
                return;
            }
            break;
        case OP_JMP:
            pc = u16_at(pc);
            break;
        case OP_JZ:
            pc = is_zero(st[--sp]) ? u16_at(pc) : pc + 2;
            break;
        case OP_GOSUB:
            if (gosub_sp >= GOSUB_MAX) FAIL(MIREL_OVERFLOW, C_GOSUB_DEEP);
            gosub_stack[gosub_sp++] = pc + 2;
            pc = u16_at(pc);
            break;
        case OP_RETURN:
            if (gosub_sp == 0) FAIL(MIREL_UNEXPECTED_TOKEN, C_RETURN);
            pc = gosub_stack[--gosub_sp];
            break;
        case OP_ON: {
            const std::uint32_t n = code[pc];
            const bool gosub = code[pc + 1] != 0;
            std::int32_t k = 0;
            INT_OF(st[sp - 1], k);
            --sp;
            const std::uint32_t after = pc + 2 + 2 * n;
            if (k >= 1 && static_cast<std::uint32_t>(k) <= n) {
                if (gosub) {
                    if (gosub_sp >= GOSUB_MAX) FAIL(MIREL_OVERFLOW, C_GOSUB_DEEP);
                    gosub_stack[gosub_sp++] = after;
                }
                pc = u16_at(pc + 2 + 2 * static_cast<std::uint32_t>(k - 1));
            } else {
                pc = after;
            }
            break;
        }
        case OP_FOR: {
            const std::uint16_t slot = static_cast<std::uint16_t>(u16_at(pc));
            const std::uint32_t skip = u16_at(pc + 2);
            pc += 4;
            const val step = st[sp - 1];
            const val limit = st[sp - 2];
            store_num(slot * 8u, st[sp - 3]);
            sp -= 3;
            // A FOR of a variable already looping starts that loop afresh.
            for (int i = for_sp - 1; i >= 0; --i)
                if (for_stack[i].slot == slot) {
                    for_sp = i;
                    break;
                }
            const int c = compare_num(load_num(slot * 8u), limit);
            const bool down = to_float(step) < 0.0f;
            if (down ? c < 0 : c > 0) {
                if (skip == 0xFFFF) {
                    err_arg = 1;
                    FAIL(MIREL_UNEXPECTED_TOKEN, C_NEXT);
                }
                pc = skip;
                break;
            }
            if (for_sp >= FOR_MAX) FAIL(MIREL_OVERFLOW, C_FOR_DEEP);
            for_frame& fr = for_stack[for_sp++];
            fr.slot = slot;
            fr.down = down;
            fr.body = pc;
            fr.limit = limit;
            fr.step = step;
            break;
        }
        case OP_NEXT: {
            const std::uint32_t slot = u16_at(pc);
            pc += 2;
            int i = for_sp - 1;
            if (slot != 0xFFFF)
                while (i >= 0 && for_stack[i].slot != slot)
                    --i;
            if (i < 0) {
                err_arg = 0;
                FAIL(MIREL_UNEXPECTED_TOKEN, C_NEXT);
            }
            for_sp = i + 1;
            for_frame& fr = for_stack[i];
            num* var = num_at(fr.slot * 8u);
            bool more = false;
            std::int32_t next_i = 0;
            if ((var->t | fr.step.t | fr.limit.t) == 0 &&
                !__builtin_add_overflow(var->v, fr.step.i, &next_i)) {
                var->v = next_i;
                more = fr.down ? next_i >= fr.limit.i : next_i <= fr.limit.i;
            } else {
                val v = load_num(fr.slot * 8u);
                if (!arith(OP_ADD, v, fr.step)) FAIL(MIREL_OVERFLOW, C_NUMBER_LARGE);
                store_num(fr.slot * 8u, v);
                const int c = compare_num(v, fr.limit);
                more = fr.down ? c >= 0 : c <= 0;
            }
            if (more) {
                // Back to the loop's body: a step of its own, so a break is seen between turns.
                run_pc = fr.body;
                return;
            }
            --for_sp;
            break;
        }
        case OP_PRINTN: {
            char buf[16];
            const int n = format_number(st[--sp], buf);
            out(buf, static_cast<std::uint32_t>(n));
            break;
        }
        case OP_PRINTT:
            --sp;
            out(st[sp].s, st[sp].t);
            break;
        case OP_PRINTNL:
            newline();
            break;
        case OP_PRINTZONE:
            blanks(14 - column % 14);
            break;
        case OP_PRINTTAB:
        case OP_PRINTSPC: {
            std::int32_t n = 0;
            INT_OF(st[sp - 1], n);
            --sp;
            if (n < 0 || n > 255)
                ARG_FAIL(code[op_pc] == OP_PRINTTAB ? "TAB takes a column of 0 to 255"
                                                    : "SPC takes a count of 0 to 255");
            blanks(code[op_pc] == OP_PRINTTAB ? n - column : n);
            break;
        }
        case OP_INPUT: {
            const int r = run_input(&pc, &sp, st, op_pc);
            if (r == MIREL_PORT_LINE_INTERRUPT) {
                // After the routine, back to the INPUT's prompt text (an OP_PUSHS of 4 bytes
                // right before it, its only operand) to push it again.
                run_pc = code[op_pc + 1] != 0 ? op_pc - 4 : op_pc;
                return;
            }
            if (r < 0) {
                ended = 1;
                run_pc = op_pc;
                return;
            }
            if (r == MIREL_END_OF_INPUT) FAIL(r, C_INPUT_END);
            if (r > 0) FAIL(r, C_TEMP_FULL);
            break;
        }
        case OP_INGET:
            st[sp++] = input_vals[code[pc++]];
            break;
        case OP_READN:
        case OP_READT: {
            const char* s = nullptr;
            std::uint32_t n = 0;
            bool quoted = false;
            if (!data_item(&s, &n, &quoted)) FAIL(MIREL_OUT_OF_DATA, C_NO_DATA);
            val v;
            if (code[op_pc] == OP_READT) {
                v.s = s;
                v.t = n > static_cast<std::uint32_t>(TEXT_MAX)
                          ? static_cast<std::uint32_t>(TEXT_MAX)
                          : n;
            } else if (quoted || !text_number(s, n, &v)) {
                const std::uint32_t k = n < sizeof err_text - 1 ? n : sizeof err_text - 1;
                std::memcpy(err_text, s, k);
                err_text[k] = 0;
                FAIL(MIREL_INVALID_DATA, C_DATA_NUMBER);
            }
            st[sp++] = v;
            break;
        }
        case OP_RESTORE:
            data_next = static_cast<int>(u16_at(pc));
            data_at = -1;
            pc += 2;
            break;
        case OP_RANDOMIZE:
            if (code[pc++] != 0) {
                std::int32_t s = 0;
                const val v = st[--sp];
                if (v.t != 0)
                    std::memcpy(&s, &v.f, 4);
                else
                    s = v.i;
                rnd_seed(static_cast<std::uint32_t>(s));
            } else {
                rnd_seed(static_cast<std::uint32_t>(mirel_io_timer()));
            }
            break;
        case OP_PAUSE: {
            std::int32_t ms = 0;
            const val v = st[--sp];
            if (!to_int(v, &ms) || ms < 0 || ms > MIREL_PAUSE_MAX_MS) {
                err_arg = ms;
                FAIL(MIREL_BAD_TIME, C_PAUSE);
            }
            // A PAUSE takes interrupts: it ends its wait early for one and goes on after it.
            const std::uint32_t start = mirel_port_millis();
            if (mirel_io_pause_from(start, ms) == 1) {
                paused = {true, pc, start, ms};
                run_pc = pc;
                return;
            }
            break;
        }
        case OP_TIMERSET: {
            std::int32_t t = 0;
            INT_OF(st[sp - 1], t);
            --sp;
            mirel_io_timer_set(t);
            break;
        }
        case OP_SETPIN: {
            const int mode = code[pc++];
            const val name = st[--sp];
            const int e = mode == MIREL_PIN_AIN ? mirel_io_setpin_analog(c_text(name))
                                                : mirel_io_setpin(c_text(name), mode);
            if (e != 0) {
                pin_error(e, name, op_pc);
                run_pc = op_pc;
                return;
            }
            break;
        }
        case OP_SETINT:
        case OP_PWM:
        case OP_SETTICK:
        case OP_IRETURN:
            if (board_op(code[op_pc], &pc, &sp, st, op_pc)) return;
            break;
        case OP_PINSET: {
            const val level = st[sp - 1];
            const val name = st[sp - 2];
            sp -= 2;
            const int e = mirel_io_pin_write(c_text(name), is_zero(level) ? 0 : 1);
            if (e != 0) {
                pin_error(e, name, op_pc);
                run_pc = op_pc;
                return;
            }
            break;
        }
        case OP_FNCALL: {
            const fn_desc& fn = fns[u16_at(pc)];
            const int argc = code[pc + 2];
            pc += 3;
            if (fn.code == 0) {
                err_name = fn.name;
                FAIL(MIREL_UNEXPECTED_TOKEN, C_NO_FN);
            }
            if ((argc == 1) != (fn.param != 0xFFFF)) {
                err_name = fn.name;
                err_arg = fn.param != 0xFFFF ? 1 : 0;
                FAIL(MIREL_INVALID_DATA, C_FN_ARGS);
            }
            if (fn_sp >= FN_DEPTH_MAX) FAIL(MIREL_OVERFLOW, C_FN_DEEP);
            fn_frame& fr = fn_stack[fn_sp++];
            fr.ret = pc;
            fr.param = fn.param;
            fr.tmp_base = tmp_base;
            tmp_base = tmp_top;
            if (argc == 1) {
                fr.saved = *num_at(fn.param * 8u);
                store_num(fn.param * 8u, st[--sp]);
            }
            pc = fn.code;
            break;
        }
        case OP_FNRET: {
            const fn_frame& fr = fn_stack[--fn_sp];
            if (fr.param != 0xFFFF) *num_at(fr.param * 8u) = fr.saved;
            tmp_base = fr.tmp_base;
            pc = fr.ret;
            break;
        }
        case OP_TMPRESET:
            tmp_top = tmp_base;
            break;
        case OP_POP:
            --sp;
            break;
        case OP_ERROR:
            FAIL(code[pc], code[pc + 1]);
        default:
            FAIL(MIREL_UNEXPECTED_TOKEN, C_NONE);
        }
    }
#undef FAIL
#undef ARG_FAIL
#undef INT_OF
}

int classic_finished(void) {
    return ended != 0 || failed != 0 ? 1 : 0;
}

int classic_failed(void) {
    return failed;
}

int classic_current_line(void) {
    return cur_line < 0 ? -1 : cur_line & 0x3FFFFFFF;
}

int classic_after_line(void) {
    return cur_line >= 0 && (cur_line & 0x40000000) != 0 ? 1 : 0;
}

int classic_gosub_depth(void) {
    return gosub_sp;
}

int classic_for_depth(void) {
    return for_sp;
}

std::uint32_t classic_arena_used(void) {
    return bump + (ARENA_BYTES - str_lo);
}

std::uint32_t classic_arena_size(void) {
    return ARENA_BYTES;
}

const char* classic_error_message(void) {
    return err_msg;
}

std::uint32_t classic_dim_bound(int which) {
    return which == 0 ? dim_b1 : dim_b2;
}
