/*
 * Builds a random BASIC program from a seed. generate_program lays out numbered lines, first the
 * main part with its loops and jumps, then END, then the subroutines, and asks Gen for the text of
 * the statements. Gen's methods call one another down the grammar, with a depth argument that
 * bounds the nesting. All choices are drawn from one Rng, so adding, removing or reordering a draw
 * changes which program a seed stands for. A text that is too long is thrown away and built anew
 * from another starting state.
 */
#include "program_gen.h"

#include <vector>

namespace reliability {
namespace {

// splitmix64: tiny, well mixed, and the same everywhere.
struct Rng {
    uint64_t state;
    uint64_t next() {
        // The sum wraps modulo 2^64, which unsigned arithmetic defines.
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // n must be positive: zero would divide by zero. The result lies in 0 to n - 1.
    int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
    // Both ends are included: range(-3, 3) takes below(7), 0 to 6, and shifts it to -3 to 3.
    int range(int lo, int hi) { return lo + below(hi - lo + 1); }
    bool chance(int percent) { return below(100) < percent; }
    template <class T, size_t N> const T& pick(const T (&items)[N]) { return items[below(N)]; }
};

// Integer variables the generator assigns freely; i..l count loops, n counts GOSUB depth.
constexpr char FREE_INT[] = {'a', 'b', 'c', 'd', 'e', 'm', 'x', 'y', 'z'};
constexpr char LOOP_VAR[] = {'i', 'j', 'k', 'l'};
constexpr char STR_VAR[] = {'a', 'b', 'c', 's', 't'};

// Values at the edges of 32-bit arithmetic and of the lexer's constants.
constexpr const char* EDGE[] = {
    "0",  "1",      "99999", "0xffff", "0x8000*0x8000*2", "32767*65536+65535",
    "-1", "0x7fff", "65536", "0"};

struct Gen {
    Rng rng;
    const GenOptions& opt;
    bool error_used = false;

    std::string literal_text(int len) {
        // Has no double quote, which would end a string literal early. The draw uses sizeof less
        // one to leave out the closing NUL.
        static constexpr char chars[] = "abcxyz XYZ019!#$%&()*+,-./:;<=>?@[]^_{|}~";
        std::string s;
        for (int i = 0; i < len; ++i)
            s += chars[rng.below(sizeof(chars) - 1)];
        return s;
    }

    std::string literal() {
        int len = rng.range(0, 6);
        if (rng.chance(8)) len = rng.range(78, 90); // around the 84-character limit
        return "\"" + literal_text(len) + "\"";
    }

    // Two of the five cases fall to the default, so edge values make up about 40 percent of the
    // numbers.
    std::string number() {
        switch (rng.below(5)) {
        case 0:
            return std::to_string(rng.range(0, 9));
        case 1:
            return std::to_string(rng.range(0, 99999));
        case 2: {
            static constexpr char hex[] = "0123456789abcdefABCDEF";
            std::string s = rng.chance(50) ? "0x" : "0X";
            for (int n = rng.range(1, 4); n > 0; --n)
                s += hex[rng.below(sizeof(hex) - 1)];
            return s;
        }
        default:
            return EDGE[rng.below(sizeof(EDGE) / sizeof(EDGE[0]))];
        }
    }

    // At depth 0 only the first three kinds remain, numbers and plain variables, and that ends the
    // recursion through iexpr.
    std::string operand(int depth) {
        const int kind = rng.below(depth > 0 ? 6 : 3);
        switch (kind) {
        case 0:
            return number();
        case 1:
        case 2:
            return std::string(1, rng.chance(70) ? rng.pick(FREE_INT) : rng.pick(LOOP_VAR));
        case 3:
            return "(" + iexpr(depth - 1) + ")";
        case 4:
            return "abs(" + iexpr(depth - 1) + ")";
        default:
            return std::string(1, rng.pick(FREE_INT));
        }
    }

    std::string factor(int depth) {
        // One minus at most: a second one is an error the generator makes only on purpose.
        std::string s = operand(depth);
        // The edge value "-1" brings its own minus and is left alone, whereas "a" may become "-a".
        return s[0] != '-' && rng.chance(15) ? "-" + s : s;
    }

    std::string term(int depth) {
        static constexpr const char* ops[] = {"*", "/", "%"};
        std::string s = factor(depth);
        for (int n = rng.below(2); n > 0; --n) {
            if (rng.chance(12)) // the division edges: by zero, and the most negative by -1
                s += rng.chance(50) ? std::string(rng.pick(ops)) + "0" : "/-1";
            else
                s += rng.pick(ops) + factor(depth);
        }
        return s;
    }

    std::string iexpr(int depth) {
        static constexpr const char* ops[] = {"+", "-", "&", "|", "^", " + ", " - "};
        std::string s = term(depth);
        for (int n = rng.below(3); n > 0; --n)
            s += rng.pick(ops) + term(depth);
        return s;
    }

    // With literals barred, kind 0 falls through to a string variable.
    std::string strpart(int depth, bool allow_literal = true) {
        const int kind = rng.below(depth > 0 ? 3 : 2);
        if (kind == 0 && allow_literal) return literal();
        if (kind == 2) {
            // Three percent of the counts are free integer expressions, which may come out as
            // zero, negative or huge.
            std::string count = rng.chance(97) ? std::to_string(rng.range(1, 90)) : iexpr(0);
            return (rng.chance(80) ? "right$(" : "RIGHT$(") + sexpr(depth - 1) + "," + count + ")";
        }
        return std::string(1, rng.pick(STR_VAR)) + "$";
    }

    // The ban on a literal covers the first part only; those after a plus may be literals again.
    std::string sexpr(int depth, bool allow_literal = true) {
        std::string s = strpart(depth, allow_literal);
        for (int n = rng.below(3); n > 0; --n)
            s += "+" + strpart(depth);
        return s;
    }

    // Both sides of a comparison have the same type. Zero to two comparisons are chained, so a
    // bare expression can also serve as the condition.
    std::string condition() {
        static constexpr const char* cmp[] = {"<", ">", "=", " < ", " = "};
        std::string s;
        if (rng.chance(30)) {
            s = sexpr(1);
            for (int n = rng.below(3); n > 0; --n)
                s += rng.pick(cmp) + sexpr(1);
        } else {
            s = iexpr(1);
            for (int n = rng.below(3); n > 0; --n)
                s += rng.pick(cmp) + iexpr(1);
        }
        return s;
    }

    std::string print_statement() {
        std::string s = rng.chance(90) ? "print" : "PRINT";
        // Up to four items, some of them empty. A separator follows each item but the last, which
        // gets one a quarter of the time.
        for (int n = rng.below(5); n > 0; --n) {
            s += " ";
            switch (rng.below(4)) {
            case 0:
                s += literal();
                break;
            case 1:
                s += iexpr(1);
                break;
            case 2:
                s += sexpr(1, false); // a leading literal would be printed alone
                break;
            default:
                break;
            }
            if (n > 1 || rng.chance(25)) s += rng.chance(50) ? ";" : ",";
        }
        return s;
    }

    std::string let_statement() {
        std::string kw = rng.chance(30) ? "let " : "";
        if (rng.chance(35)) return kw + rng.pick(STR_VAR) + "$ = " + sexpr(2);
        return kw + rng.pick(FREE_INT) + " = " + iexpr(2);
    }

    // A statement that fits after THEN or ELSE; `next_line` is a later line a jump may reach.
    std::string simple_statement(int if_depth, int next_line) {
        // The nested IF drops out at depth 3. Starting from if_statement(0), a line thus holds IFs
        // at depths 0 to 3, four levels at most.
        const int kind = rng.below(if_depth < 3 ? 5 : 4);
        switch (kind) {
        case 0:
        case 1:
            return print_statement();
        case 2:
            return let_statement();
        case 3:
            return rng.chance(50) ? "goto " + std::to_string(next_line) : print_statement();
        default:
            return if_statement(if_depth + 1, next_line);
        }
    }

    std::string if_statement(int depth, int next_line) {
        std::string s = "if " + condition() + (rng.chance(85) ? " then " : " ");
        s += simple_statement(depth, next_line);
        // ELSE on inner IFs too often ends the run early: a false outer IF takes the first ELSE.
        if (rng.chance(depth == 0 ? 50 : 20)) s += " else " + simple_statement(depth, next_line);
        return s;
    }

    std::string deliberate_error() {
        static constexpr const char* wrong[] = {
            "a = --3",
            "print right$(\"abc\", 0)",
            "a$ = a$+a$+a$+a$+a$",
            "return",
            "if (a > 1) then print 1",
            "let 5 = 1",
            "print \"a\" + \"b\"",
            "then",
            "a <= b",
        };
        // The caller tests this flag before asking for an error, which limits a program to one.
        error_used = true;
        return rng.pick(wrong);
    }
};

struct Line {
    int number;
    std::string text;
};

} // namespace

GenOptions large_options() {
    GenOptions o;
    o.max_bytes = MIREL_CONSOLE_PROGRAM_MAX;
    o.statements = 700;
    o.for_levels = MIREL_CONSOLE_FOR_DEPTH + 1;
    o.gosub_levels = MIREL_CONSOLE_GOSUB_DEPTH + 2;
    // Must stay above the main part's numbers: 700 statements of at most two lines each, in steps
    // of ten, reach roughly 14000.
    o.sub_base = 90000;
    return o;
}

std::string generate_program(uint64_t seed, const GenOptions& options) {
    for (uint64_t attempt = 0;; ++attempt) {
        // Adding the attempt gives each retry its own starting state; with the seed alone the same
        // draws would come again.
        Gen g{Rng{seed * 0x100000001B3ull + attempt}, options};
        std::vector<Line> lines;
        int number = 10;
        auto add = [&](std::string text) {
            lines.push_back({number, std::move(text)});
            number += 10;
        };

        const int subs = g.rng.range(0, 2);
        const int sub_base = options.sub_base; // subroutines live after the END line
        int open_loops = 0;
        char loop_vars[16] = {};
        int loop_len[16] = {};
        // Small programs cycle through 14 down to 7 statements as attempts fail, then start over
        // at 14.
        int statements = options.statements - static_cast<int>(attempt % 8);
        // A large program that did not fit is tried again some lines shorter.
        if (options.statements > 100) statements = options.statements - 25 * static_cast<int>(attempt);
        // The large size falls 700, 675, 650 and would reach 0 at attempt 28; this keeps it from
        // going to zero or below.
        if (statements < 3) statements = 3;
        // The product is 2^31, one more than a signed 32-bit integer can hold, and gives the
        // division edge in term a fitting operand.
        if (g.rng.chance(30)) add("m = 0x8000*0x8000*2");
        for (int st = 0; st < statements; ++st) {
            const int kind = g.rng.below(10);
            // Only the innermost loop may close. It does so after three statements at the latest,
            // where a nested loop counts as one statement of the outer body.
            if (open_loops > 0 && (loop_len[open_loops - 1] >= 3 || g.rng.chance(25))) {
                --open_loops;
                add("next " + std::string(1, loop_vars[open_loops]));
                continue;
            }
            if (open_loops > 0) ++loop_len[open_loops - 1];
            if (kind == 0 && open_loops < options.for_levels && open_loops < 16) {
                // Up to five deep: a fifth open loop is the FOR-stack overflow.
                const char v = LOOP_VAR[open_loops % 4];
                std::string head = "for " + std::string(1, v) + " = ";
                // The products make 2147483645 to 2147483647, so the loop takes three values and
                // the last is the largest 32-bit integer.
                if (g.rng.chance(15)) {
                    head += "32767*65536+65533 to 32767*65536+65535"; // ends at the top
                } else {
                    const int from = g.rng.range(-3, 3);
                    const int to = g.rng.range(-3, 3);
                    head += std::to_string(from) + " to " + std::to_string(to);
                    if (g.rng.chance(40)) head += " step " + std::to_string(g.rng.range(-2, 3));
                }
                // Remembered by depth, so that each NEXT names the loop opened last. A fifth loop
                // reuses i, as only four names exist.
                loop_vars[open_loops] = v;
                loop_len[open_loops] = 0;
                ++open_loops;
                add(head);
            } else if (kind == 1 && subs > 0) {
                // Uses the same formula as the layout below END: with two subroutines and the
                // default base the target is 5000 or 6000.
                add("gosub " + std::to_string(sub_base + 1000 * g.rng.below(subs)));
            } else if (kind == 2) {
                // The line jumped over follows at once, so the target always exists.
                add("if " + g.condition() + " then goto " + std::to_string(number + 20));
                add(g.print_statement());
            } else if (kind == 3) {
                // The jump target is the line directly after this one, so a GOTO inside the IF
                // only goes forward.
                add(g.if_statement(0, number + 10));
            } else if (kind == 4) {
                add("rem " + g.literal_text(g.rng.range(0, 12)));
            } else if (kind == 5 && !g.error_used && g.rng.chance(options.error_percent * 3)) {
                add(g.deliberate_error());
            } else if (kind <= 6) {
                // Also takes the kinds turned down above: a FOR at the nesting limit, a GOSUB
                // without subroutines, an error not drawn.
                add(g.let_statement());
            } else {
                add(g.print_statement());
            }
        }
        // Loops still open get their NEXT here, innermost first and before END.
        while (open_loops > 0) {
            --open_loops;
            add("next " + std::string(1, loop_vars[open_loops]));
        }
        // Keeps the main part from running on into the subroutines, where a RETURN would have no
        // GOSUB.
        add(g.rng.chance(90) ? "end" : "END");
        for (int s = 0; s < subs; ++s) {
            // add reads number by reference, so setting it moves the lines that follow to this
            // subroutine's block.
            number = sub_base + 1000 * s;
            if (s == 0 && g.rng.chance(50)) {
                // Recursion to a chosen depth: beyond 10 it is the GOSUB-stack overflow.
                add("n = n + 1");
                // With a bound of 3, n goes 1, 2, 3 over three nested calls and then they all
                // return. Nothing resets n, so a later GOSUB finds it at the bound and goes one
                // level deep only.
                add("if n < " + std::to_string(g.rng.range(2, options.gosub_levels)) + " then gosub " +
                    std::to_string(sub_base));
                add("print n;");
            } else {
                for (int n = g.rng.range(1, 3); n > 0; --n)
                    add(g.rng.chance(50) ? g.print_statement() : g.let_statement());
            }
            add("return");
        }

        std::string text;
        for (const Line& l : lines)
            text += std::to_string(l.number) + " " + l.text + "\n";
        // The length counts line numbers and line feeds too. Too long a text is dropped whole,
        // since cutting it could lose END or a jump target.
        if (text.size() <= options.max_bytes) return text;
    }
}

} // namespace reliability
