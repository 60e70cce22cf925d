// What the compiler (classic_compile.cpp), the run (classic_run.cpp) and the numbers
// (classic_num.cpp) share. Not for hosts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "mirel_profile.h"

namespace classic {

// ---- limits -------------------------------------------------------------------------------

constexpr int TEXT_MAX = 255;   // bytes in a text
constexpr int NAME_MAX = 32;    // characters of a name, all significant
constexpr int NAMES_MAX = 512;  // distinct names of one kind set (scalars, arrays, FNs)
constexpr int NAME_POOL = 4096; // bytes of all names
constexpr int ARRAYS_MAX = 128;
constexpr int FNS_MAX = 64;
constexpr int SLOT_SPARE = 32; // scalars a typed line may add after a run
constexpr int GOSUB_MAX = MIREL_CONSOLE_GOSUB_DEPTH;
constexpr int FOR_MAX = MIREL_CONSOLE_FOR_DEPTH;
constexpr int FN_DEPTH_MAX = 16; // FN calls open at once
constexpr int INPUT_ITEMS = 16;  // variables of one INPUT
constexpr int TEMP_BYTES = 2048; // the texts one statement makes on its way
// Nesting the compiler follows by recursion (parentheses, unary signs, function arguments,
// IF ... THEN IF): its depth bounds the stack the load needs (docs/language.md).
constexpr int NEST_MAX = 128;
constexpr int STACK_MAX = NEST_MAX * 2 + 16; // values a statement holds at once
constexpr std::uint32_t CODE_BYTES = 65535;  // code positions are 16 bits
#if defined(__arm__)
constexpr std::uint32_t ARENA_BYTES = 64 * 1024;
#else
constexpr std::uint32_t ARENA_BYTES = 64 * 1024;
#endif

// ---- values -------------------------------------------------------------------------------

// A number is an integer (exact, 32 bits) or a single-precision float; a text on the run's
// stack is a view: its bytes stay where they are (the program text, the arena, the temporaries).
struct val {
    union {
        std::int32_t i;
        float f;
        const char* s;
    };
    std::uint32_t t; // numbers: 0 integer, 1 float; texts: the length
};

// A number as the arena keeps it.
struct num {
    std::int32_t v; // the integer, or the float's bits
    std::uint32_t t;
};
// A text variable or element: its bytes' offset in the arena, the length, the room there.
struct tdesc {
    std::uint32_t off;
    std::uint16_t len;
    std::uint16_t cap;
};
static_assert(sizeof(num) == 8 && sizeof(tdesc) == 8, "arena cells are 8 bytes");

inline val make_int(std::int32_t i) {
    val v;
    v.i = i;
    v.t = 0;
    return v;
}
inline val make_float(float f) {
    val v;
    v.f = f;
    v.t = 1;
    return v;
}
inline float to_float(const val& v) {
    return v.t != 0 ? v.f : static_cast<float>(v.i);
}

// ---- code ---------------------------------------------------------------------------------

// One byte each; operands follow, 16-bit ones little-endian. Ops marked * can fail and have
// a place in the source map.
enum op : std::uint8_t {
    OP_LINE, // i32 number (bit 30: a text line without a number after it)
    OP_END,
    OP_STOP,
    OP_PUSHI,  // i32
    OP_PUSHF,  // f32
    OP_PUSHS,  // u16 offset in the text, u8 length
    OP_LOADN,  // u16 slot
    OP_STOREN, // u16 slot
    OP_LOADT,  // u16 slot
    OP_STORET, // * u16 slot
    OP_ALOADN, // * u16 array, u8 dimensions
    OP_ASTOREN,
    OP_ALOADT,
    OP_ASTORET,
    OP_DIM, // * u16 array, u8 dimensions
    OP_ADD, // *
    OP_SUB,
    OP_MUL,
    OP_DIV,
    OP_IDIV,
    OP_MOD,
    OP_POW,
    OP_NEG,
    OP_EQ,
    OP_NE,
    OP_LT,
    OP_GT,
    OP_LE,
    OP_GE,
    OP_SEQ,
    OP_SNE,
    OP_SLT,
    OP_SGT,
    OP_SLE,
    OP_SGE,
    OP_JFEQ, // u16: a comparison and its IF's jump in one, taken when the comparison fails
    OP_JFNE,
    OP_JFLT,
    OP_JFGT,
    OP_JFLE,
    OP_JFGE,
    OP_AND, // *
    OP_OR,
    OP_NOT,
    OP_CONCAT, // *
    OP_FUNC,   // * u8 function (FN_*)
    OP_JMP,    // u16 code position
    OP_JZ,     // u16
    OP_GOSUB,  // * u16
    OP_RETURN, // *
    OP_ON,     // * u8 count, u8 1 for GOSUB, count u16 positions
    OP_FOR,    // * u16 slot, u16 position after its NEXT (0xFFFF: none known)
    OP_NEXT,   // * u16 slot, 0xFFFF for the innermost loop
    OP_PRINTN,
    OP_PRINTT,
    OP_PRINTNL,
    OP_PRINTZONE,
    OP_PRINTTAB,  // *
    OP_PRINTSPC,  // *
    OP_INPUT,     // * u8 1 when a prompt is on the stack, u8 1 for "? " after it, u8 count,
                  //   count u8 kinds (0 number, 1 text)
    OP_INGET,     // u8 item
    OP_READN,     // *
    OP_READT,     // *
    OP_RESTORE,   // u16 DATA statement
    OP_RANDOMIZE, // u8 1 when a seed is on the stack
    OP_PAUSE,     // *
    OP_TIMERSET,
    OP_SETPIN, // * u8 mode
    OP_PINSET, // *
    OP_FNCALL, // * u16 function
    OP_FNRET,
    OP_TMPRESET,
    OP_POP,
    OP_ERROR,   // * u8 code, u8 cause
    OP_SETINT,  // * u8 edges (MIREL_EDGE_*), u16 the routine's position, u8 pull (a SETPIN mode)
    OP_PWM,     // * u8 0 OFF, 1 frequency, 2 frequency and duty
    OP_SETTICK, // * u8 1 when the tick's number is on the stack, u16 position (0xFFFF: none)
    OP_IRETURN, // *
    OP_COUNT
};

// Functions of OP_FUNC.
enum func : std::uint8_t {
    FN_INT,
    FN_ABS,
    FN_SGN,
    FN_SQR,
    FN_SIN,
    FN_COS,
    FN_TAN,
    FN_ATN,
    FN_EXP,
    FN_LOG,
    FN_RND,
    FN_LEN,
    FN_ASC,
    FN_VAL,
    FN_CHR,
    FN_STR,
    FN_LEFT,
    FN_RIGHT,
    FN_MID2,
    FN_MID3,
    FN_INSTR2,
    FN_INSTR3,
    FN_TIMER,
    FN_INKEY,
    FN_PIN,
    FN_ADC,
    FN_COUNT
};

// Why a run error happened: the words classic_error_cause gives.
enum cause : std::uint8_t {
    C_NONE,
    C_TEXT_FOR_NUMBER,
    C_NUMBER_FOR_TEXT,
    C_NO_STATEMENT, // a word where a statement starts
    C_KEYWORD_NO_STATEMENT,
    C_NO_LINE_NUMBER,
    C_NESTED,      // the compiler's nesting bound
    C_TOO_COMPLEX, // the statement holds more values at once than the run's stack
    C_NAME_LONG,
    C_TOO_MANY_NAMES,
    C_NUMBER_LARGE, // a result or constant past the float range
    C_DIV_ZERO,
    C_SUBSCRIPT,
    C_DIMENSIONS,
    C_REDIM,
    C_OUT_OF_MEMORY,
    C_TEXT_LONG,
    C_TEMP_FULL,
    C_GOSUB_DEEP,
    C_FOR_DEEP,
    C_FN_DEEP,
    C_RETURN,
    C_NEXT,
    C_NO_DATA,
    C_DATA_NUMBER,
    C_RANGE_INT, // a number that does not fit 32 bits where an integer is wanted
    C_ARG,       // a function's argument out of its range (err_name says which)
    C_NO_FN,
    C_LINE_NUMBER_LONG,
    C_EXPECTED, // err_arg holds the character or keyword wanted
    C_PIN,      // err_pin holds the name
    C_PAUSE,
    C_INPUT_END,
    C_IMMEDIATE,
    C_FN_ARGS,
    C_DIM_BOUND,
    C_COUNT
};

// ---- state the compiler builds and the run reads --------------------------------------------

struct name_entry {
    std::uint16_t pool; // offset in the name pool
    std::uint8_t len;
    std::uint8_t kind; // K_*
    std::uint16_t index;
};
enum : std::uint8_t { K_NUM, K_TEXT, K_NUM_ARRAY, K_TEXT_ARRAY, K_FN };

struct array_desc {
    std::uint32_t off; // in the arena; 0 while not dimensioned
    std::uint32_t n1;  // elements along each dimension (bound + 1)
    std::uint32_t n2;
    std::uint8_t dims;
    std::uint8_t text;
    std::uint16_t name; // name entry
};

struct fn_desc {
    std::uint16_t code;  // body; 0 while no DEF
    std::uint16_t param; // scalar slot, 0xFFFF for none
    std::uint16_t name;
};

alignas(4) extern std::uint8_t code[CODE_BYTES + 1];
extern std::uint32_t code_len;
// The source map: pairs (code position, text offset) for every op that can fail, in code order,
// from the top of `code` downwards.
extern std::uint32_t map_count;
inline std::uint16_t* map_at(std::uint32_t k) {
    return reinterpret_cast<std::uint16_t*>(code + CODE_BYTES + 1) - 2 * (k + 1);
}
extern const char* text; // the loaded program
extern std::uint32_t text_len;

extern name_entry names[NAMES_MAX];
extern int name_count;
extern char name_pool[NAME_POOL];
extern int pool_used;
extern array_desc arrays[ARRAYS_MAX];
extern int array_count;
extern fn_desc fns[FNS_MAX];
extern int fn_count;
extern int slot_count; // scalars in use
extern int slot_cap;   // scalars the arena holds room for
// DATA statements: offsets in the text, in text order.
extern std::uint16_t* data_list;
extern int data_count;
extern int line_count;
extern bool needs_program;

// The arena: scalars at the bottom, arrays above them, texts from the top down.
alignas(8) extern std::uint8_t arena[ARENA_BYTES];
extern std::uint32_t bump;   // first byte above the arrays
extern std::uint32_t str_lo; // lowest byte of the texts
void arena_reset(int slots);

// The run's error: code, cause, the op's code position, and what the cause names.
extern int err_code;
extern std::uint8_t err_cause;
extern std::uint32_t err_pc;
extern std::int64_t err_arg;
extern std::int64_t err_arg2;
extern int err_name; // a name entry, -1 for none
extern char err_text[48];

// ---- numbers (classic_num.cpp) --------------------------------------------------------------

// Writes v as PRINT shows it (no blanks around it) and its NUL; returns the length (at most 15).
int format_number(const val& v, char* out);
// Reads a number at p: digits with an optional fraction and exponent, or 0x and hexadecimal
// digits; *end past it. 0 done, 1 no number there, 2 past the float range.
int parse_number(const char* p, const char* limit, val* out, const char** end);
// The functions, in float; false when the argument is outside the function's range.
float f_floor(float x);
bool f_sqrt(float x, float* r);
bool f_sin(float x, float* r);
bool f_cos(float x, float* r);
bool f_tan(float x, float* r);
float f_atn(float x);
bool f_exp(float x, float* r);
bool f_log(float x, float* r);
// a ^ b in float: false for a negative a with a fraction in b, or 0 to a negative power.
bool f_pow(float a, float b, float* r);
inline bool is_finite(float f) {
    std::uint32_t b;
    std::memcpy(&b, &f, 4);
    return (b & 0x7F800000u) != 0x7F800000u;
}

} // namespace classic
