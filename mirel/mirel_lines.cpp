// Decoded lines. After a good pre-parse every line that the statement code would run without a
// parse error is decoded once into words (an operation in the low byte, its operand above),
// with constant operands folded in and jump targets resolved. mirel_run then runs such a line
// from its words: the same calls to the serial driver, the same variables, the same error codes,
// and the lexer left exactly where the statement code leaves it, so nothing outside can tell
// the two apart. A line with anything else (a comment, a hexadecimal constant, a form the
// statement code would refuse or leave half read, more than the word store holds) is left to
// the statement code, which stays the reference for every line.
#include <cstring>

#include "mirel_digits.h"
#include "mirel_internal.h"
#include "mirel_port.h"
#include "tokenizer.h"

using namespace mirel_state;

namespace {

constexpr int MAX_TEXT = MAX_STRINGLEN - 1;

// Text positions fit 10 bits: the lexer keeps tokens only for texts of up to 1023 bytes, and
// lines are decoded only while it does.
constexpr int POS_BITS = 10;
constexpr uint32_t POS_MASK = (1u << POS_BITS) - 1;
constexpr int FIRST_BIT = 2 * POS_BITS; // a landing's "first on its line" flag
constexpr int TEXT_POSITIONS = 1024;
static_assert(TEXT_POSITIONS <= (1 << POS_BITS) && FIRST_BIT < 32, "positions fit their bits");
// Words: 4 KB, well above what a full program buffer decodes to. A program that needs more has
// its last lines left to the statement code.
constexpr int CODE_WORDS = 1024;
constexpr int MAX_LINE_TOKENS = 96; // a longer line is left to the statement code
constexpr int MAX_STACK = 16;       // operand stack of one line
constexpr int TEXT_SLOTS = 4;       // text buffers: one per nesting level of text expressions

enum : uint8_t {
    // Integer operations on the accumulator. A binary operation comes in three forms: with a
    // variable (V), a constant (K) or the stacked left operand (S, the accumulator the right).
    OP_LDV,
    OP_LDK,
    OP_LDK32, // the constant in the next word
    OP_PUSH,
    OP_POP,
    OP_NEG,
    OP_ABS,
    OP_STV,
    OP_BIN_V, // + binary operator
    OP_BIN_K = OP_BIN_V + 16,
    OP_BIN_S = OP_BIN_K + 16,
    OP_JZ = OP_BIN_S + 16, // to the word index in the operand when the accumulator is 0
    // Texts: the view register (pointer, length) and the slot buffers.
    OP_SLIT,    // operand: position | length << POS_BITS
    OP_SVAR,    // string variable
    OP_SFIRST,  // slot = view
    OP_SAPPEND, // slot += view, or error 5
    OP_SRESULT, // view = slot
    OP_SRIGHT,  // view = RIGHT$(view, accumulator)
    OP_SHOLD,   // the left side of a comparison kept
    OP_SCMP,    // operand: operator << 8; on a match the stacked result becomes 1
    OP_SSTORE,  // string variable = view
    // PRINT items.
    OP_PLIT, // operand as OP_SLIT
    OP_PINT,
    OP_PSTR,
    OP_PCOMMA,
    OP_PNL,
    // Ends of a line or of a statement; a landing word is: position | previous token's end <<
    // POS_BITS | first on its line << FIRST_BIT.
    OP_STOPF, // if an error was recorded: land, and the line is over
    OP_LAND,  // land (next line, GOTO)
    OP_END,
    OP_GOSUB,  // land: target; then the number pushed, the next line's landing, its return spot
    OP_RETURN, // land: after RETURN, when the stack is empty
    OP_FOR,    // variable; then the number, the next line's landing, its return spot
    OP_NEXT,   // variable; then the next line's landing
};

// Binary operators by token, in one table so code and folding agree.
enum : uint8_t { B_ADD, B_SUB, B_MUL, B_DIV, B_MOD, B_AND, B_OR, B_XOR, B_LT, B_GT, B_EQ };

[[gnu::always_inline]] inline int apply(unsigned op, int a, int b) {
    switch (op) {
    case B_ADD:
        return wrap_add(a, b);
    case B_SUB:
        return wrap_sub(a, b);
    case B_MUL:
        return wrap_mul(a, b);
    case B_DIV:
        return int_div(a, b);
    case B_MOD:
        return int_mod(a, b);
    case B_AND:
        return a & b;
    case B_OR:
        return a | b;
    case B_XOR:
        return a ^ b;
    case B_LT:
        return a < b ? 1 : 0;
    case B_GT:
        return a > b ? 1 : 0;
    default:
        return a == b ? 1 : 0;
    }
}

// --- the decoded program ---

char* text = nullptr;
unsigned generation = 0; // the lexer's kept-token generation the words belong to; 0: none
uint32_t code[CODE_WORDS];
int code_used = 0;
int decoded_lines = 0;
// For each position where a decoded line starts: the index + 1 of its header word, which holds
// the lexer's nextptr and next_start on its line number (offsets, POS_BITS each); its words
// follow.
uint16_t code_at[TEXT_POSITIONS];

// Text buffers of the running line.
char slot_buf[TEXT_SLOTS][MAX_STRINGLEN];
int slot_len[TEXT_SLOTS];
const char* held_ptr; // the left side of a text comparison
int held_len;

// The lexer on a decoded line's number, as a read there leaves it (the line number is kept, so
// the read would only copy its entry).
inline void land_decoded(unsigned p, uint32_t header) {
    tokenizer_state::ptr = text + p;
    tokenizer_state::nextptr = text + (header & POS_MASK);
    tokenizer_state::next_start = text + (header >> POS_BITS);
    tokenizer_state::current_token = TOKENIZER_LINENUM;
}
inline void land(uint32_t l) {
    const unsigned p = l & POS_MASK;
    if ((l >> FIRST_BIT & 1) != 0 && code_at[p] != 0) {
        land_decoded(p, code[code_at[p] - 1]);
        return;
    }
    const unsigned prev = (l >> POS_BITS) & POS_MASK;
    tokenizer_land(text + p, text + prev, (l >> FIRST_BIT & 1) != 0);
}
inline void land_line(uint16_t spot) { // a jump's landing: spot is position + 1
    const unsigned p = spot - 1u;
    if (code_at[p] != 0) {
        land_decoded(p, code[code_at[p] - 1]);
        return;
    }
    tokenizer_land(text + p, text + p, true);
}

void send_counted(const char* p, int n) {
    char out[MAX_STRINGLEN];
    std::memcpy(out, p, static_cast<size_t>(n));
    out[n] = 0;
    mirel_port_write(out);
}

void send_int(int value) {
    char digits[12];
    mirel_port_write(int_digits(digits, value));
}

inline int compare_views(const char* a, int la, const char* b, int lb) {
    const int c = std::memcmp(a, b, static_cast<size_t>(la < lb ? la : lb));
    if (c != 0) return c;
    return la - lb;
}

void run_words(const uint32_t* pc) {
    int acc = 0;
    int stack[MAX_STACK];
    int sp = 0;
    const char* vp = "";
    int vl = 0;
    for (;;) {
        const uint32_t w = *pc++;
        const int arg = static_cast<int32_t>(w) >> 8;
        const uint32_t uarg = w >> 8;
        const unsigned op = w & 0xFF;
// Each binary operator in its three operand forms, a case of its own: one dispatch per step.
#define BINARY(code, expr_)                                                                        \
    case OP_BIN_V + unsigned{code}: {                                                              \
        const int l = acc, r = int_var[arg];                                                       \
        acc = expr_;                                                                               \
        break;                                                                                     \
    }                                                                                              \
    case OP_BIN_K + unsigned{code}: {                                                              \
        const int l = acc, r = arg;                                                                \
        acc = expr_;                                                                               \
        break;                                                                                     \
    }                                                                                              \
    case OP_BIN_S + unsigned{code}: {                                                              \
        const int l = stack[--sp], r = acc;                                                        \
        acc = expr_;                                                                               \
        break;                                                                                     \
    }
        switch (op) {
            BINARY(B_ADD, wrap_add(l, r))
            BINARY(B_SUB, wrap_sub(l, r))
            BINARY(B_MUL, wrap_mul(l, r))
            BINARY(B_DIV, int_div(l, r))
            BINARY(B_MOD, int_mod(l, r))
            BINARY(B_AND, l & r)
            BINARY(B_OR, l | r)
            BINARY(B_XOR, l ^ r)
            BINARY(B_LT, l < r ? 1 : 0)
            BINARY(B_GT, l > r ? 1 : 0)
            BINARY(B_EQ, l == r ? 1 : 0)
#undef BINARY
        case OP_LDV:
            acc = int_var[arg];
            break;
        case OP_LDK:
            acc = arg;
            break;
        case OP_LDK32:
            acc = static_cast<int32_t>(*pc++);
            break;
        case OP_PUSH:
            stack[sp++] = acc;
            break;
        case OP_POP:
            acc = stack[--sp];
            break;
        case OP_NEG:
            acc = wrap_neg(acc);
            break;
        case OP_ABS:
            acc = acc < 0 ? wrap_neg(acc) : acc;
            break;
        case OP_STV:
            int_var[arg] = acc;
            break;
        case OP_JZ:
            if (acc == 0) pc = code + uarg;
            break;
        case OP_SLIT:
            vp = text + (uarg & POS_MASK);
            vl = static_cast<int>(uarg >> POS_BITS);
            break;
        case OP_SVAR:
            vp = str_var[arg];
            vl = str_len[arg];
            break;
        case OP_SFIRST:
            std::memmove(slot_buf[arg], vp, static_cast<size_t>(vl));
            slot_len[arg] = vl;
            break;
        case OP_SAPPEND:
            if (slot_len[arg] + vl > MAX_TEXT) {
                failed = MIREL_OVERFLOW;
            } else {
                std::memcpy(slot_buf[arg] + slot_len[arg], vp, static_cast<size_t>(vl));
                slot_len[arg] += vl;
            }
            break;
        case OP_SRESULT:
            vp = slot_buf[arg];
            vl = slot_len[arg];
            break;
        case OP_SRIGHT:
            if (acc < 1) failed = MIREL_INVALID_DATA;
            if (failed == 0 && vl > 0) {
                if (acc < vl) {
                    vp += vl - acc;
                    vl = acc;
                }
            } else {
                vp = "";
                vl = 0;
            }
            break;
        case OP_SHOLD: {
            // The left side, in slot 0. A view into a deeper slot would be overwritten by the
            // right side: it is copied first.
            const auto at = reinterpret_cast<uintptr_t>(vp);
            if (at >= reinterpret_cast<uintptr_t>(slot_buf[1]) &&
                at < reinterpret_cast<uintptr_t>(slot_buf[0]) + sizeof slot_buf) {
                std::memmove(slot_buf[0], vp, static_cast<size_t>(vl));
                vp = slot_buf[0];
            }
            held_ptr = vp;
            held_len = vl;
            break;
        }
        case OP_SCMP: {
            const int c = compare_views(held_ptr, held_len, vp, vl);
            const unsigned rel = static_cast<unsigned>(arg) >> 8;
            if ((rel == B_LT && c < 0) || (rel == B_GT && c > 0) || (rel == B_EQ && c == 0))
                stack[sp - 1] = 1;
            break;
        }
        case OP_SSTORE:
            std::memmove(str_var[arg], vp, static_cast<size_t>(vl));
            str_var[arg][vl] = 0;
            str_len[arg] = vl;
            break;
        case OP_PLIT:
            send_counted(text + (uarg & POS_MASK), static_cast<int>(uarg >> POS_BITS));
            break;
        case OP_PINT:
            send_int(acc);
            break;
        case OP_PSTR:
            send_counted(vp, vl);
            break;
        case OP_PCOMMA:
            mirel_port_write(" ");
            mirel_port_write_line("");
            break;
        case OP_PNL:
            mirel_port_write_line("");
            break;
        case OP_STOPF:
            if (failed != 0) {
                land(uarg);
                return;
            }
            break;
        case OP_LAND:
            land(uarg);
            return;
        case OP_END:
            ended = 1;
            land(uarg);
            return;
        case OP_GOSUB:
            if (gosub_stack_ptr >= MAX_GOSUB_STACK_DEPTH) {
                failed = MIREL_OVERFLOW;
                land(pc[1]);
                return;
            }
            gosub_land[gosub_stack_ptr] = static_cast<uint16_t>(pc[2]);
            gosub_stack[gosub_stack_ptr++] = static_cast<int32_t>(pc[0]);
            land(uarg);
            return;
        case OP_RETURN:
            if (gosub_stack_ptr <= 0) {
                failed = MIREL_UNEXPECTED_TOKEN;
                land(uarg);
                return;
            }
            --gosub_stack_ptr;
            if (gosub_land[gosub_stack_ptr] != 0)
                land_line(gosub_land[gosub_stack_ptr]);
            else
                jump_to_line(gosub_stack[gosub_stack_ptr]);
            return;
        case OP_FOR: {
            // Stack: the limit; accumulator: the step, if one was given, else 1.
            const int to = stack[--sp];
            const int step = acc <= 0 ? 1 : acc;
            if (for_stack_ptr >= MAX_FOR_STACK_DEPTH) {
                failed = MIREL_OVERFLOW;
                land(pc[1]);
                return;
            }
            for_land[for_stack_ptr] = static_cast<uint16_t>(pc[2]);
            for_state& f = for_stack[for_stack_ptr++];
            f.line_after_for = static_cast<int32_t>(pc[0]);
            f.for_variable = arg;
            f.to = to;
            f.step = step;
            land(pc[1]);
            return;
        }
        case OP_NEXT:
            if (for_stack_ptr > 0 && for_stack[for_stack_ptr - 1].for_variable == arg) {
                const for_state& f = for_stack[for_stack_ptr - 1];
                const int ist = int_var[arg];
                bool again = false;
                if (ist < f.to) {
                    const int v = wrap_add(ist, f.step);
                    int_var[arg] = v;
                    again = v <= f.to;
                } else if (ist > f.to) {
                    const int v = wrap_sub(ist, f.step);
                    int_var[arg] = v;
                    again = v >= f.to;
                }
                if (again) {
                    if (for_land[for_stack_ptr - 1] != 0)
                        land_line(for_land[for_stack_ptr - 1]);
                    else
                        jump_to_line(f.line_after_for);
                    return;
                }
                --for_stack_ptr;
            }
            land(pc[0]);
            return;
        default:
            return; // not made by the decoder
        }
    }
}

// --- decoding ---

struct line_token {
    uint8_t t;
    uint8_t var; // VARIABLE, STRINGVAR: the letter's number
    uint16_t pos;
    uint16_t end; // nextptr after the read
    int32_t num;  // NUMBER: tokenizer_num
};

struct decoder {
    line_token tk[MAX_LINE_TOKENS];
    int ntk = 0;
    int i = 0;
    int start = 0;             // first word of the line
    bool ok = true;            // false once anything is out of reach: the line is not decoded
    bool text_ops = false;     // a text operation that can record an error came before
    int depth = 0;             // operand stack depth
    uint32_t next_land = 0;    // landing on the next line, as after the line feed is accepted
    int32_t next_num = 0;      // tokenizer_num there
    bool next_is_else = false; // the next line starts with ELSE
};

inline uint32_t landing(int p, int prev_end, bool first) {
    return static_cast<uint32_t>(p) | static_cast<uint32_t>(prev_end) << POS_BITS |
           (first ? 1u << FIRST_BIT : 0u);
}

void emit(decoder& d, unsigned op, uint32_t operand = 0) {
    if (code_used >= CODE_WORDS) {
        d.ok = false;
        return;
    }
    code[code_used++] = op | operand << 8;
}
void emit_word(decoder& d, uint32_t word) {
    if (code_used >= CODE_WORDS) {
        d.ok = false;
        return;
    }
    code[code_used++] = word;
}
inline bool fits24(int v) {
    return v >= -(1 << 23) && v < (1 << 23);
}
inline int tok(const decoder& d) {
    return d.tk[d.i].t;
}
inline bool expect(decoder& d, int t) {
    if (tok(d) != t) {
        d.ok = false;
        return false;
    }
    ++d.i;
    return true;
}
// The landing on token k, read by a tokenizer_next from the token before it.
inline uint32_t landing_at(const decoder& d, int k) {
    return landing(d.tk[k].pos, d.tk[k - 1].end, d.tk[k - 1].t == TOKENIZER_CR);
}

// Where jump_linenum(n) leaves the lexer, as position + 1, or 0 when not on a line number.
uint16_t resolve(int linenum) {
    jump_to_line(linenum);
    if (tokenizer_token() != TOKENIZER_LINENUM) return 0;
    return static_cast<uint16_t>(tokenizer_ptr() - text + 1);
}

// Integer expressions: parsed into a small tree, as expr/term/factor read them, then emitted.
enum : uint8_t { N_VAR, N_CONST, N_NEG, N_ABS, N_BIN };
struct node {
    uint8_t kind;
    uint8_t op;
    int16_t a, b;
    int32_t value;
};
constexpr int MAX_NODES = 64;
struct tree {
    node n[MAX_NODES];
    int used = 0;
};

int add_node(decoder& d, tree& t, node n) {
    if (t.used >= MAX_NODES) {
        d.ok = false;
        return 0;
    }
    t.n[t.used] = n;
    return t.used++;
}
int make_const(decoder& d, tree& t, int v) {
    return add_node(d, t, node{N_CONST, 0, 0, 0, v});
}
int make_unary(decoder& d, tree& t, uint8_t kind, int a) {
    if (t.n[a].kind == N_CONST) {
        const int v = t.n[a].value;
        return make_const(d, t, kind == N_NEG ? wrap_neg(v) : (v < 0 ? wrap_neg(v) : v));
    }
    return add_node(d, t, node{kind, 0, static_cast<int16_t>(a), 0, 0});
}
int make_bin(decoder& d, tree& t, uint8_t op, int a, int b) {
    if (t.n[a].kind == N_CONST && t.n[b].kind == N_CONST)
        return make_const(d, t, apply(op, t.n[a].value, t.n[b].value));
    return add_node(d, t, node{N_BIN, op, static_cast<int16_t>(a), static_cast<int16_t>(b), 0});
}

int parse_expr(decoder& d, tree& t);

int parse_factor(decoder& d, tree& t) {
    bool negate = false;
    if (tok(d) == TOKENIZER_MINUS) {
        negate = true;
        ++d.i;
    }
    int r = 0;
    switch (tok(d)) {
    case TOKENIZER_NUMBER:
        r = make_const(d, t, d.tk[d.i].num);
        ++d.i;
        break;
    case TOKENIZER_VARIABLE:
        r = add_node(d, t, node{N_VAR, 0, 0, 0, d.tk[d.i].var});
        ++d.i;
        break;
    case TOKENIZER_LEFTPAREN:
        ++d.i;
        r = parse_expr(d, t);
        expect(d, TOKENIZER_RIGHTPAREN);
        break;
    case TOKENIZER_ABS:
        ++d.i;
        expect(d, TOKENIZER_LEFTPAREN);
        if (!d.ok) return 0;
        r = make_unary(d, t, N_ABS, parse_expr(d, t));
        expect(d, TOKENIZER_RIGHTPAREN);
        break;
    default: // a hexadecimal constant, or what the statement code refuses
        d.ok = false;
        return 0;
    }
    return negate && d.ok ? make_unary(d, t, N_NEG, r) : r;
}

int parse_term(decoder& d, tree& t) {
    int r = parse_factor(d, t);
    while (d.ok) {
        uint8_t op;
        switch (tok(d)) {
        case TOKENIZER_ASTR:
            op = B_MUL;
            break;
        case TOKENIZER_SLASH:
            op = B_DIV;
            break;
        case TOKENIZER_MOD:
            op = B_MOD;
            break;
        default:
            return r;
        }
        ++d.i;
        r = make_bin(d, t, op, r, parse_factor(d, t));
    }
    return r;
}

int parse_expr(decoder& d, tree& t) {
    int r = parse_term(d, t);
    while (d.ok) {
        uint8_t op;
        switch (tok(d)) {
        case TOKENIZER_PLUS:
            op = B_ADD;
            break;
        case TOKENIZER_MINUS:
            op = B_SUB;
            break;
        case TOKENIZER_AND:
            op = B_AND;
            break;
        case TOKENIZER_OR:
            op = B_OR;
            break;
        case TOKENIZER_XOR:
            op = B_XOR;
            break;
        default:
            return r;
        }
        ++d.i;
        r = make_bin(d, t, op, r, parse_term(d, t));
    }
    return r;
}

inline int relation_op(int token) {
    switch (token) {
    case TOKENIZER_LT:
        return B_LT;
    case TOKENIZER_GT:
        return B_GT;
    case TOKENIZER_EQ:
        return B_EQ;
    default:
        return -1;
    }
}

int parse_relation(decoder& d, tree& t) {
    int r = parse_expr(d, t);
    while (d.ok) {
        const int op = relation_op(tok(d));
        if (op < 0) return r;
        ++d.i;
        r = make_bin(d, t, static_cast<uint8_t>(op), r, parse_expr(d, t));
    }
    return r;
}

void emit_const(decoder& d, int v) {
    if (fits24(v)) {
        emit(d, OP_LDK, static_cast<uint32_t>(v) & 0xFFFFFF);
    } else {
        emit(d, OP_LDK32);
        emit_word(d, static_cast<uint32_t>(v));
    }
}

void emit_tree(decoder& d, const tree& t, int k) {
    const node& n = t.n[k];
    switch (n.kind) {
    case N_VAR:
        emit(d, OP_LDV, static_cast<uint32_t>(n.value));
        break;
    case N_CONST:
        emit_const(d, n.value);
        break;
    case N_NEG:
    case N_ABS:
        emit_tree(d, t, n.a);
        emit(d, n.kind == N_NEG ? OP_NEG : OP_ABS);
        break;
    default: {
        emit_tree(d, t, n.a);
        const node& r = t.n[n.b];
        if (r.kind == N_VAR) {
            emit(d, OP_BIN_V + n.op, static_cast<uint32_t>(r.value));
        } else if (r.kind == N_CONST && fits24(r.value)) {
            emit(d, OP_BIN_K + n.op, static_cast<uint32_t>(r.value) & 0xFFFFFF);
        } else {
            if (++d.depth > MAX_STACK) d.ok = false;
            emit(d, OP_PUSH);
            emit_tree(d, t, n.b);
            emit(d, OP_BIN_S + n.op);
            --d.depth;
        }
        break;
    }
    }
}

void int_expr(decoder& d, bool as_relation) {
    tree t;
    const int root = as_relation ? parse_relation(d, t) : parse_expr(d, t);
    if (d.ok) emit_tree(d, t, root);
}

// Text expressions, each in its slot: its own parts' concatenation in slot s, a RIGHT$
// argument in slot s + 1.
void str_expr(decoder& d, int s);

void str_part(decoder& d, int s) {
    const line_token& k = d.tk[d.i];
    switch (k.t) {
    case TOKENIZER_STRING: {
        // tokenizer_string copies at most MAX_TEXT characters: the literal between its quotes.
        int n = k.end - k.pos - 2;
        if (n > MAX_TEXT) n = MAX_TEXT;
        emit(d, OP_SLIT, static_cast<uint32_t>(k.pos + 1) | static_cast<uint32_t>(n) << POS_BITS);
        ++d.i;
        break;
    }
    case TOKENIZER_STRINGVAR:
        emit(d, OP_SVAR, k.var);
        ++d.i;
        break;
    case TOKENIZER_RIGHTSTR:
        ++d.i;
        if (!expect(d, TOKENIZER_LEFTPAREN)) return;
        str_expr(d, s + 1);
        if (!d.ok || !expect(d, TOKENIZER_COMMA)) return;
        int_expr(d, false);
        if (!d.ok || !expect(d, TOKENIZER_RIGHTPAREN)) return;
        emit(d, OP_SRIGHT);
        d.text_ops = true;
        break;
    default:
        d.ok = false;
        break;
    }
}

void str_expr(decoder& d, int s) {
    if (s >= TEXT_SLOTS) {
        d.ok = false;
        return;
    }
    str_part(d, s);
    if (!d.ok || tok(d) != TOKENIZER_PLUS) return;
    emit(d, OP_SFIRST, static_cast<uint32_t>(s));
    while (d.ok && tok(d) == TOKENIZER_PLUS) {
        ++d.i;
        str_part(d, s);
        emit(d, OP_SAPPEND, static_cast<uint32_t>(s));
    }
    emit(d, OP_SRESULT, static_cast<uint32_t>(s));
    d.text_ops = true;
}

// As strrelation: the left side compared with every right side; the result is 1 once any
// comparison holds.
void str_relation(decoder& d) {
    str_expr(d, 0);
    if (!d.ok) return;
    emit(d, OP_SHOLD);
    emit(d, OP_LDK, 0);
    emit(d, OP_PUSH);
    if (++d.depth > MAX_STACK) d.ok = false;
    while (d.ok) {
        const int op = relation_op(tok(d));
        if (op < 0) break;
        ++d.i;
        str_expr(d, 1);
        emit(d, OP_SCMP, static_cast<uint32_t>(op) << 8);
    }
    emit(d, OP_POP);
    --d.depth;
}

inline int expr_class(int t) {
    switch (t) {
    case TOKENIZER_NUMBER:
    case TOKENIZER_VARIABLE:
    case TOKENIZER_MINUS:
    case TOKENIZER_HEXNUM:
    case TOKENIZER_ABS:
        return 1;
    case TOKENIZER_STRING:
    case TOKENIZER_STRINGVAR:
    case TOKENIZER_RIGHTSTR:
        return 2;
    default:
        return 0;
    }
}

// What a decoded statement leaves: the line is over (its words end in a landing), or the
// statement stopped on an ELSE it did not read.
enum class ends { line, at_else };

enum class place { top, then_part, else_part };

ends statement(decoder& d, place where);

// The line after the statement: the line feed must come next, as accept(TOKENIZER_CR) wants.
ends to_next_line(decoder& d) {
    if (tok(d) != TOKENIZER_CR) d.ok = false;
    emit(d, OP_LAND, d.next_land);
    return ends::line;
}

// The end of a statement that reads no further at an ELSE.
ends stop_or_else(decoder& d, place where) {
    if (tok(d) == TOKENIZER_ELSE && where == place::then_part) return ends::at_else;
    return to_next_line(d);
}

ends let_statement(decoder& d, place where) {
    const line_token& k = d.tk[d.i];
    if (k.t == TOKENIZER_VARIABLE) {
        ++d.i;
        if (!expect(d, TOKENIZER_EQ)) return ends::line;
        int_expr(d, false);
        emit(d, OP_STV, k.var);
    } else if (k.t == TOKENIZER_STRINGVAR) {
        ++d.i;
        if (!expect(d, TOKENIZER_EQ)) return ends::line;
        str_expr(d, 0);
        emit(d, OP_SSTORE, k.var);
    } else {
        d.ok = false;
        return ends::line;
    }
    return stop_or_else(d, where);
}

ends print_statement(decoder& d, place where) {
    bool newline = true;
    for (;;) {
        const int t = tok(d);
        if (t == TOKENIZER_STRING) {
            const line_token& k = d.tk[d.i];
            int n = k.end - k.pos - 2;
            if (n > MAX_TEXT) n = MAX_TEXT;
            emit(d, OP_PLIT,
                 static_cast<uint32_t>(k.pos + 1) | static_cast<uint32_t>(n) << POS_BITS);
            newline = true;
            ++d.i;
        } else if (t == TOKENIZER_LEFTPAREN) {
            int_expr(d, false);
            emit(d, OP_PINT);
            newline = true;
        } else if (t == TOKENIZER_COMMA) {
            emit(d, OP_PCOMMA);
            newline = false;
            ++d.i;
        } else if (t == TOKENIZER_SEMICOLON) {
            newline = false;
            ++d.i;
        } else {
            const int cls = expr_class(t);
            if (cls == 1) {
                int_expr(d, false);
                emit(d, OP_PINT);
            } else if (cls == 2) {
                str_expr(d, 0);
                emit(d, OP_PSTR);
            } else {
                break;
            }
            newline = true;
        }
        if (!d.ok) return ends::line;
        if (tok(d) == TOKENIZER_CR) break;
    }
    if (newline) emit(d, OP_PNL);
    // The statement code moves on one token unless it stands on ELSE: only the line feed gives
    // a line that ends here.
    return stop_or_else(d, where);
}

ends if_statement(decoder& d) {
    // An IF that ran its THEN statement looks at the token the lexer ends on, even on the next
    // line: an ELSE starting that line is skipped as well. Left to the statement code.
    if (d.next_is_else) {
        d.ok = false;
        return ends::line;
    }
    ++d.i; // IF
    const int cls = expr_class(tok(d));
    if (cls == 1 || tok(d) == TOKENIZER_LEFTPAREN)
        int_expr(d, true);
    else if (cls == 2)
        str_relation(d);
    else
        d.ok = false;
    if (!d.ok) return ends::line;
    if (tok(d) == TOKENIZER_THEN) ++d.i;
    const int then_at = d.i;
    const int t = tok(d);
    if (t == TOKENIZER_CR || t == TOKENIZER_ELSE) { // nothing to run: an error either way
        d.ok = false;
        return ends::line;
    }
    const int jz = code_used;
    emit(d, OP_JZ);
    // Taken: the statement, and past an ELSE it stops at, the rest of the line is skipped.
    if (statement(d, place::then_part) == ends::at_else) emit(d, OP_LAND, d.next_land);
    if (!d.ok) return ends::line;
    if (jz < CODE_WORDS) code[jz] = OP_JZ | static_cast<uint32_t>(code_used) << 8;
    // Not taken: the lexer moves on token by token from the one after THEN, to the first ELSE
    // or the line feed.
    int k = then_at + 1;
    while (k < d.ntk && d.tk[k].t != TOKENIZER_ELSE && d.tk[k].t != TOKENIZER_CR)
        ++k;
    if (k >= d.ntk) {
        d.ok = false;
        return ends::line;
    }
    if (d.tk[k].t == TOKENIZER_CR) {
        emit(d, OP_LAND, d.next_land);
        return ends::line;
    }
    d.i = k + 1;
    if (statement(d, place::else_part) != ends::line) d.ok = false;
    return ends::line;
}

ends statement(decoder& d, place where) {
    if (where != place::top && d.text_ops) emit(d, OP_STOPF, landing_at(d, d.i));
    const int t = tok(d);
    switch (t) {
    case TOKENIZER_VARIABLE:
    case TOKENIZER_STRINGVAR:
        return let_statement(d, where);
    case TOKENIZER_LET:
        ++d.i;
        return let_statement(d, where);
    case TOKENIZER_PRINT:
        ++d.i;
        return print_statement(d, where);
    case TOKENIZER_IF:
        return if_statement(d);
    case TOKENIZER_GOTO: {
        ++d.i;
        if (tok(d) != TOKENIZER_NUMBER) break;
        const uint16_t spot = resolve(d.tk[d.i].num);
        if (spot == 0) break;
        emit(d, OP_LAND, landing(spot - 1, spot - 1, true));
        return ends::line;
    }
    case TOKENIZER_GOSUB: {
        ++d.i;
        if (tok(d) != TOKENIZER_NUMBER) break;
        const uint16_t spot = resolve(d.tk[d.i].num);
        ++d.i;
        if (spot == 0 || tok(d) != TOKENIZER_CR) break;
        emit(d, OP_GOSUB, landing(spot - 1, spot - 1, true));
        emit_word(d, static_cast<uint32_t>(d.next_num));
        emit_word(d, d.next_land);
        emit_word(d, resolve(d.next_num)); // where the RETURN lands
        return ends::line;
    }
    // Both stop on the token after them, except that after THEN an ELSE there makes the IF skip
    // the rest of the line.
    case TOKENIZER_RETURN:
    case TOKENIZER_END:
        ++d.i;
        emit(d, t == TOKENIZER_RETURN ? OP_RETURN : OP_END,
             where == place::then_part && tok(d) == TOKENIZER_ELSE ? d.next_land
                                                                   : landing_at(d, d.i));
        return ends::line;
    case TOKENIZER_FOR: {
        ++d.i;
        const line_token& v = d.tk[d.i];
        if (v.t != TOKENIZER_VARIABLE) break;
        ++d.i;
        if (!expect(d, TOKENIZER_EQ)) break;
        int_expr(d, false);
        emit(d, OP_STV, v.var);
        if (!d.ok || !expect(d, TOKENIZER_TO)) break;
        int_expr(d, false);
        emit(d, OP_PUSH);
        if (++d.depth > MAX_STACK) d.ok = false;
        if (tok(d) == TOKENIZER_STEP) {
            ++d.i;
            int_expr(d, false);
        } else {
            emit(d, OP_LDK, 1);
        }
        --d.depth;
        if (!d.ok || tok(d) != TOKENIZER_CR) break;
        emit(d, OP_FOR, v.var);
        emit_word(d, static_cast<uint32_t>(d.next_num));
        emit_word(d, d.next_land);
        emit_word(d, resolve(d.next_num)); // where the NEXT lands
        return ends::line;
    }
    case TOKENIZER_NEXT: {
        ++d.i;
        const line_token& v = d.tk[d.i];
        if (v.t != TOKENIZER_VARIABLE) break;
        ++d.i;
        if (tok(d) != TOKENIZER_CR) break;
        emit(d, OP_NEXT, v.var);
        emit_word(d, d.next_land);
        return ends::line;
    }
    default:
        break;
    }
    d.ok = false;
    return ends::line;
}

// Reads the line whose number the lexer stands on into d, up to its line feed, and the landing
// on the line after. False for a line the statement code is left to.
bool read_line(decoder& d) {
    d.ntk = 0;
    for (;;) {
        const int t = tokenizer_token();
        if (t == TOKENIZER_ERROR || t == TOKENIZER_ENDOFINPUT || t == TOKENIZER_REM ||
            t == TOKENIZER_HEXNUM || d.ntk >= MAX_LINE_TOKENS)
            return false;
        line_token& k = d.tk[d.ntk++];
        k.t = static_cast<uint8_t>(t);
        k.pos = static_cast<uint16_t>(tokenizer_ptr() - text);
        k.end = static_cast<uint16_t>(tokenizer_nextptr() - text);
        k.var = static_cast<uint8_t>(tokenizer_variable_num() & 0xFF);
        k.num = (t == TOKENIZER_NUMBER || t == TOKENIZER_LINENUM) ? tokenizer_num() : 0;
        tokenizer_next();
        if (t == TOKENIZER_CR) break;
    }
    const line_token& cr = d.tk[d.ntk - 1];
    d.next_land = landing(static_cast<int>(tokenizer_ptr() - text), cr.end, true);
    d.next_num = tokenizer_num();
    d.next_is_else = tokenizer_token() == TOKENIZER_ELSE;
    return true;
}

} // namespace

void lines_build(char* program) {
    generation = 0;
    code_used = 0;
    decoded_lines = 0;
    std::memset(code_at, 0, sizeof code_at);
    const unsigned kept = tokenizer_kept_generation();
    if (kept == 0 || program == nullptr || std::strlen(program) >= TEXT_POSITIONS) return;
    text = program;

    // The line starts, as the lexer meets them reading on from the first line.
    uint16_t starts[TEXT_POSITIONS / 2];
    int nstarts = 0;
    tokenizer_init(program);
    for (int guard = 0; guard < TEXT_POSITIONS && nstarts < TEXT_POSITIONS / 2; ++guard) {
        int t = tokenizer_token();
        if (t == TOKENIZER_ENDOFINPUT) break;
        if (t == TOKENIZER_LINENUM)
            starts[nstarts++] = static_cast<uint16_t>(tokenizer_ptr() - text);
        while (t != TOKENIZER_CR && t != TOKENIZER_ENDOFINPUT && t != TOKENIZER_ERROR &&
               t != TOKENIZER_REM) {
            tokenizer_next();
            t = tokenizer_token();
        }
        if (t == TOKENIZER_ERROR || t == TOKENIZER_REM) tokenizer_skipline();
        if (tokenizer_token() != TOKENIZER_CR) break;
        tokenizer_next();
    }

    decoder d;
    for (int s = 0; s < nstarts; ++s) {
        char* p = text + starts[s];
        tokenizer_land(p, p, true);
        if (tokenizer_token() != TOKENIZER_LINENUM || !read_line(d)) continue;
        d.i = 1;
        d.ok = true;
        d.text_ops = false;
        d.depth = 0;
        d.start = code_used;
        emit_word(d, static_cast<uint32_t>(d.tk[0].end) | static_cast<uint32_t>(d.tk[1].pos)
                                                              << POS_BITS);
        statement(d, place::top);
        if (d.ok && code_used <= CODE_WORDS) {
            code_at[starts[s]] = static_cast<uint16_t>(d.start + 1);
            ++decoded_lines;
        } else
            code_used = d.start;
    }
    tokenizer_init(program);
    generation = kept;
}

bool lines_run() {
    if (generation == 0 || tokenizer_kept_generation() != generation) return false;
    const uintptr_t off =
        reinterpret_cast<uintptr_t>(tokenizer_state::ptr) - reinterpret_cast<uintptr_t>(text);
    if (off >= TEXT_POSITIONS || code_at[off] == 0) return false;
    run_words(code + code_at[off]);
    return true;
}

int lines_decoded() {
    return decoded_lines;
}
