// Random classic programs for the console language: fractions, arrays, texts and their
// functions, several statements on a line, DATA, DEF FN, ON ... GOTO. They end within a few
// thousand steps (jumps go forward, loops are short, subroutines do not recurse).
#include "program_gen.h"

#include <vector>

namespace reliability {
namespace {

struct Rng {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
    int range(int lo, int hi) { return lo + below(hi - lo + 1); }
    bool chance(int percent) { return below(100) < percent; }
    template <class T, size_t N> const T& pick(const T (&items)[N]) { return items[below(N)]; }
};

constexpr const char* NUM_VAR[] = {"A", "B", "C1", "X", "Y2", "ZZ", "q", "Sum"};
constexpr const char* LOOP_VAR[] = {"I", "J", "K"};
constexpr const char* TEXT_VAR[] = {"A$", "B$", "N1$", "w$"};
constexpr const char* CONST[] = {"0",          "1",      "2",   "3.5",       ".25",
                                 "1E3",        "2.5E-3", "-7",  "100",       "65536",
                                 "2147483647", "1E30",   "0.1", "123456789", "3"};
constexpr const char* NUM_FUNC[] = {"INT", "ABS", "SGN", "SQR", "SIN",
                                    "COS", "TAN", "ATN", "EXP", "LOG"};
constexpr const char* BIN_OP[] = {"+",  "-", "*", "/",  "^",  " MOD ", "\\",  "=",
                                  "<>", "<", ">", "<=", ">=", " AND ", " OR "};

struct ClassicGen {
    Rng rng;
    size_t max_bytes;
    std::vector<int> lines; // numbers of the lines written so far

    std::string text_literal() {
        static constexpr char chars[] = "abcXYZ 019!#%&()*+-./<=>?@[]^_{|}~";
        std::string s = "\"";
        int len = rng.chance(5) ? rng.range(100, 250) : rng.range(0, 8);
        for (int i = 0; i < len; ++i)
            s += chars[rng.below(sizeof(chars) - 1)];
        return s + "\"";
    }

    std::string num_expr(int depth) {
        if (depth <= 0 || rng.chance(30)) {
            switch (rng.below(6)) {
            case 0:
            case 1:
                return rng.pick(CONST);
            case 2:
                return rng.pick(NUM_VAR);
            case 3:
                return "T(" + std::to_string(rng.range(0, 12)) + ")";
            case 4:
                return "M(" + std::to_string(rng.range(0, 3)) + ", " +
                       std::to_string(rng.range(0, 3)) + ")";
            default:
                return rng.pick(LOOP_VAR);
            }
        }
        switch (rng.below(9)) {
        case 0:
            return "(" + num_expr(depth - 1) + ")";
        case 1:
            return "-" + num_expr(depth - 1);
        case 2:
            return "NOT " + num_expr(depth - 1);
        case 3:
            return std::string(rng.pick(NUM_FUNC)) + "(" + num_expr(depth - 1) + ")";
        case 4: {
            switch (rng.below(4)) {
            case 0:
                return "LEN(" + text_expr(depth - 1) + ")";
            case 1:
                return "VAL(" + text_expr(depth - 1) + ")";
            case 2:
                return "INSTR(" + text_expr(depth - 1) + ", " + text_expr(depth - 1) + ")";
            default:
                return "ASC(" + text_expr(depth - 1) + " + \"z\")";
            }
        }
        case 5:
            return "FNF(" + num_expr(depth - 1) + ")";
        case 6:
            return "(" + text_expr(depth - 1) + (rng.chance(50) ? " = " : " < ") +
                   text_expr(depth - 1) + ")";
        default:
            return num_expr(depth - 1) + rng.pick(BIN_OP) + num_expr(depth - 1);
        }
    }

    std::string text_expr(int depth) {
        if (depth <= 0 || rng.chance(35)) {
            switch (rng.below(4)) {
            case 0:
            case 1:
                return text_literal();
            case 2:
                return rng.pick(TEXT_VAR);
            default:
                return "S$(" + std::to_string(rng.range(0, 11)) + ")";
            }
        }
        switch (rng.below(6)) {
        case 0:
            return text_expr(depth - 1) + " + " + text_expr(depth - 1);
        case 1:
            return "LEFT$(" + text_expr(depth - 1) + ", " + num_expr(depth - 1) + ")";
        case 2:
            return "RIGHT$(" + text_expr(depth - 1) + ", " + std::to_string(rng.range(0, 9)) + ")";
        case 3:
            return "MID$(" + text_expr(depth - 1) + ", " + std::to_string(rng.range(1, 5)) +
                   (rng.chance(50) ? ", " + std::to_string(rng.range(0, 4)) : std::string()) + ")";
        case 4:
            return "STR$(" + num_expr(depth - 1) + ")";
        default:
            return "CHR$(" + std::to_string(rng.range(33, 126)) + ")";
        }
    }

    std::string print_statement() {
        std::string s = rng.chance(20) ? "?" : "PRINT";
        const int items = rng.range(0, 4);
        for (int i = 0; i < items; ++i) {
            if (i > 0) s += rng.chance(70) ? ";" : ",";
            switch (rng.below(5)) {
            case 0:
                s += " TAB(" + std::to_string(rng.range(0, 40)) + ")";
                break;
            case 1:
                s += " " + text_expr(2);
                break;
            case 2:
                s += " SPC(" + std::to_string(rng.range(0, 5)) + ")";
                break;
            default:
                s += " " + num_expr(2);
                break;
            }
        }
        switch (rng.below(4)) {
        case 0:
            s += ";";
            break;
        case 1:
            s += ",";
            break;
        default:
            break;
        }
        return s;
    }

    // A statement that falls through (no jump).
    std::string simple_statement() {
        switch (rng.below(9)) {
        case 0:
        case 1:
            return print_statement();
        case 2:
            return std::string(rng.pick(NUM_VAR)) + " = " + num_expr(3);
        case 3:
            return std::string(rng.pick(TEXT_VAR)) + " = " + text_expr(3);
        case 4:
            return "T(" + std::to_string(rng.range(0, 12)) + ") = " + num_expr(2);
        case 5:
            return "S$(" + std::to_string(rng.range(0, 11)) + ") = " + text_expr(2);
        case 6:
            return "READ " + std::string(rng.pick(NUM_VAR)) + ", " + rng.pick(TEXT_VAR);
        case 7:
            return rng.chance(50) ? "RESTORE" : "RANDOMIZE " + std::to_string(rng.range(0, 99));
        default:
            return "IF " + num_expr(2) + " THEN " + print_statement() + " ELSE " +
                   std::string(rng.pick(NUM_VAR)) + " = " + num_expr(1);
        }
    }

    std::string statements_line() {
        std::string s = simple_statement();
        for (int n = rng.range(0, 2); n > 0; --n)
            s += " : " + simple_statement();
        return s;
    }

    std::string generate(uint64_t seed) {
        rng.state = seed * 0x2545F4914F6CDD1Dull + 11;
        std::string out;
        int ln = 10;
        auto add = [&](const std::string& body) {
            out += std::to_string(ln) + " " + body + "\n";
            ln += 10;
        };
        add("DIM T(12), S$(11), M(3, 3)");
        add("DEF FNF(X) = X * X / 2 + 1");
        add("DATA 1.5, \"one\", -2, two, 3E2, \"a, b\", 0.001, xyz");
        const int body = max_bytes > 4000 ? 400 : rng.range(6, 14);
        for (int k = 0; k < body && out.size() + 1500 < max_bytes; ++k) {
            switch (rng.below(7)) {
            case 0: { // a short loop of its own
                const char* v = rng.pick(LOOP_VAR);
                const std::string steps[] = {"", " STEP 2", " STEP -1", " STEP .5", " STEP -.25"};
                const std::string st = steps[rng.below(5)];
                const bool down = st.find('-') != std::string::npos;
                std::string a = std::to_string(rng.range(0, 3));
                std::string b = std::to_string(rng.range(0, 4));
                if (down) std::swap(a, b);
                add(std::string("FOR ") + v + " = " + a + " TO " + b + st + " : " +
                    simple_statement() + " : NEXT" +
                    (rng.chance(50) ? std::string(" ") + v : std::string()));
                break;
            }
            case 1: // a forward jump over a line
                add("IF " + num_expr(2) + " THEN " + std::to_string(ln + 20));
                add(statements_line());
                break;
            case 2: // ON ... GOTO forward
                add("ON " + num_expr(1) + " GOTO " + std::to_string(ln + 10) + ", " +
                    std::to_string(ln + 20));
                add(statements_line());
                break;
            case 3:
                add("GOSUB 9000");
                break;
            default:
                add(statements_line());
                break;
            }
        }
        add(print_statement() + " : PRINT \"end\"");
        add("END");
        out += "9000 " + statements_line() + "\n9010 RETURN\n";
        return out;
    }
};

} // namespace

std::string generate_classic_program(uint64_t seed, size_t max_bytes) {
    ClassicGen g{{0}, max_bytes, {}};
    return g.generate(seed);
}

} // namespace reliability
