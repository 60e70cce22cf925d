// The console language's run errors in words: where the caret goes and the cause, from what the
// run kept of the error (classic_internal.h).
#include <cstring>

#include "classic.h"
#include "classic_internal.h"
#include "mirel.h"
#include "mirel_io.h"
#include "mirel_load.h"
#include "text_out.h"

const char* classic_error_message(void);
std::uint32_t classic_dim_bound(int which);

using namespace classic;

namespace {

struct words : text_out {
    // A number of the language's 32 bits, with thousands separated by commas when `grouped`.
    void number(std::int64_t wide, bool grouped = false) {
        const std::int32_t v = static_cast<std::int32_t>(wide);
        std::uint32_t u =
            v < 0 ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
        char d[32];
        int k = 0;
        int in_group = 0;
        do {
            if (grouped && in_group == 3) {
                d[k++] = ',';
                in_group = 0;
            }
            d[k++] = static_cast<char>('0' + u % 10u);
            u /= 10u;
            ++in_group;
        } while (u != 0);
        if (v < 0) put('-');
        while (k > 0)
            put(d[--k]);
    }
    void name(int entry) {
        if (entry < 0 || entry >= name_count) return;
        const name_entry& e = names[entry];
        put(name_pool + e.pool, e.len);
        if (e.kind == K_TEXT || e.kind == K_TEXT_ARRAY) put('$');
    }
};

} // namespace

long classic_error_offset(void) {
    if (err_code == 0) return -1;
    // The latest map entry at or before the failing op.
    long lo = 0;
    long hi = static_cast<long>(map_count) - 1;
    long found = -1;
    while (lo <= hi) {
        const long mid = (lo + hi) / 2;
        if (map_at(static_cast<std::uint32_t>(mid))[0] <= err_pc) {
            found = mid;
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    if (found < 0) return -1;
    const std::uint16_t* m = map_at(static_cast<std::uint32_t>(found));
    return m[1] <= text_len ? static_cast<long>(m[1]) : -1;
}

bool classic_error_is_no_statement(void) {
    return err_code != 0 && (err_cause == C_NO_STATEMENT);
}

void classic_error_cause(char* out, std::size_t size) {
    words w{{out, size, 0}};
    if (size > 0) out[0] = 0;
    const long at = classic_error_offset();
    switch (err_cause) {
    case C_TEXT_FOR_NUMBER:
        w.put("a text where a number is wanted");
        break;
    case C_NUMBER_FOR_TEXT:
        w.put("a number where a text is wanted");
        break;
    case C_NO_STATEMENT:
    case C_KEYWORD_NO_STATEMENT: {
        w.put('\'');
        std::size_t i = at >= 0 ? static_cast<std::size_t>(at) : text_len;
        std::size_t k = 0;
        auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
        while (i < text_len && k < MIREL_EXPLAIN_WORD &&
               (letter(text[i]) || (k > 0 && text[i] >= '0' && text[i] <= '9') || text[i] == '$')) {
            w.put(text[i++]);
            ++k;
        }
        if (i < text_len && letter(text[i])) w.put("...");
        w.put("' is no statement");
        break;
    }
    case C_NO_LINE_NUMBER:
        w.put("a line without its line number");
        break;
    case C_LINE_NUMBER_LONG:
        w.put("a line number has at most 5 digits");
        break;
    case C_NESTED:
        w.put("expression nested more than ");
        w.number(NEST_MAX);
        w.put(" deep");
        break;
    case C_TOO_COMPLEX:
        w.put("a statement too complex: split it");
        break;
    case C_NAME_LONG:
        w.put("a name longer than ");
        w.number(NAME_MAX);
        w.put(" characters");
        break;
    case C_TOO_MANY_NAMES:
        w.put("more variables, arrays and functions than a program may have");
        break;
    case C_NUMBER_LARGE:
        w.put("a number too large: past 3.402823E+38");
        break;
    case C_DIV_ZERO:
        w.put("division by zero");
        break;
    case C_SUBSCRIPT: {
        const int dims = static_cast<int>(err_arg >> 32);
        w.name(err_name);
        w.put('(');
        w.number(static_cast<std::int32_t>(err_arg & 0xFFFFFFFF));
        if (dims == 2) {
            w.put(", ");
            w.number(err_arg2);
        }
        w.put(") is outside ");
        w.name(err_name);
        w.put("(0 to ");
        w.number(classic_dim_bound(0));
        if (dims == 2) {
            w.put(", 0 to ");
            w.number(classic_dim_bound(1));
        }
        w.put(')');
        break;
    }
    case C_DIMENSIONS:
        w.name(err_name);
        w.put(" has ");
        w.number(err_arg);
        w.put(err_arg == 1 ? " dimension" : " dimensions");
        break;
    case C_REDIM:
        w.put("DIM ");
        w.name(err_name);
        w.put(": the array exists already (DIM comes before its first use, once)");
        break;
    case C_DIM_BOUND:
        w.put("DIM ");
        w.name(err_name);
        w.put(": a bound of ");
        w.number(err_arg);
        w.put("; bounds run from 0 up");
        break;
    case C_OUT_OF_MEMORY:
        w.put("out of memory: ");
        if (err_name >= 0) {
            const int dims = static_cast<int>(err_arg2 >> 40);
            w.put("DIM ");
            w.name(err_name);
            w.put('(');
            w.number(classic_dim_bound(0));
            if (dims == 2) {
                w.put(", ");
                w.number(classic_dim_bound(1));
            }
            w.put(") needs ");
        } else {
            w.put("a text needs ");
        }
        w.number(err_arg, true);
        w.put(" bytes, ");
        w.number(err_arg2 & 0xFFFFFFFFFF, true);
        w.put(" free");
        break;
    case C_TEXT_LONG:
        w.put("a text longer than ");
        w.number(TEXT_MAX);
        w.put(" characters");
        break;
    case C_TEMP_FULL:
        w.put("the texts one statement makes pass ");
        w.number(TEMP_BYTES, true);
        w.put(" bytes: split it");
        break;
    case C_GOSUB_DEEP:
        w.put("GOSUB nested more than ");
        w.number(GOSUB_MAX);
        w.put(" deep");
        break;
    case C_FOR_DEEP:
        w.put("FOR nested more than ");
        w.number(FOR_MAX);
        w.put(" deep");
        break;
    case C_FN_DEEP:
        w.put("FN calls nested more than ");
        w.number(FN_DEPTH_MAX);
        w.put(" deep");
        break;
    case C_RETURN:
        w.put("RETURN with no GOSUB to return to");
        break;
    case C_NEXT:
        w.put(err_arg == 1 ? "a FOR that runs no time needs its NEXT later in the program"
                           : "NEXT without FOR");
        break;
    case C_NO_DATA:
        w.put("READ past the last DATA item");
        break;
    case C_DATA_NUMBER:
        w.put("the DATA item '");
        w.put(err_text);
        w.put("' is no number");
        break;
    case C_RANGE_INT:
        w.put("a number out of range: an integer of 32 bits is wanted");
        break;
    case C_ARG:
        w.put("a number out of range: ");
        w.put(classic_error_message() != nullptr ? classic_error_message() : "");
        break;
    case C_NO_FN:
        w.put("FN");
        w.name(err_name);
        w.put(" has no DEF FN");
        w.name(err_name);
        break;
    case C_FN_ARGS:
        w.put("FN");
        w.name(err_name);
        w.put(err_arg == 1 ? " takes one argument" : " takes no argument");
        break;
    case C_EXPECTED:
        break;
    case C_PIN:
        if (err_code >= MIREL_IO_NOT_ANALOG) {
            // The board statements' errors: the pin, and the other pin when one is in the way.
            w.put('"');
            w.put(err_text);
            w.put('"');
            const char* detail = mirel_io_error_detail();
            if (detail[0] != 0) {
                w.put(": ");
                w.put(detail);
            }
            break;
        }
        w.put(err_code == MIREL_NO_SUCH_PIN    ? "no pin is called \""
              : err_code == MIREL_PIN_RESERVED ? "reserved for COM1 or the debugger: \""
                                               : "an input only: \"");
        w.put(err_text);
        w.put('"');
        break;
    case C_PAUSE:
        w.put("PAUSE takes 0 to ");
        w.number(MIREL_PAUSE_MAX_MS);
        w.put(" ms");
        break;
    case C_INPUT_END:
        w.put("INPUT: no more input can come");
        break;
    default:
        break;
    }
}
