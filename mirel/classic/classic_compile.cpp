// The console language's load: the text is read once, line by line, into the code the run
// executes (classic_internal.h), with every jump, variable and constant resolved. A statement
// that does not read is compiled into an error at its place, so the lines before it run as the
// program's author expects; a jump to a line that does not exist refuses the whole program.
#include <cstring>

#include "classic.h"
#include "classic_internal.h"
#include "mirel.h"
#include "mirel_load.h"

namespace classic {

MIREL_BULK alignas(4) std::uint8_t code[CODE_BYTES + 1];
std::uint32_t code_len;
std::uint32_t map_count;
const char* text;
std::uint32_t text_len;
MIREL_BULK name_entry names[NAMES_MAX];
int name_count;
MIREL_BULK char name_pool[NAME_POOL];
int pool_used;
array_desc arrays[ARRAYS_MAX];
int array_count;
fn_desc fns[FNS_MAX];
int fn_count;
int slot_count;
int slot_cap;
// A DATA statement costs at least 6 bytes ("1DATA" and its line end).
constexpr int DATA_MAX = MIREL_CONSOLE_PROGRAM_MAX / 6 + 1;
MIREL_BULK std::uint16_t data_store[DATA_MAX];
std::uint16_t* data_list = data_store;
int data_count;
int line_count;
bool needs_program;

namespace {

// ---- keywords -----------------------------------------------------------------------------

enum kw : std::uint8_t {
    KW_LET,
    KW_PRINT,
    KW_IF,
    KW_THEN,
    KW_ELSE,
    KW_FOR,
    KW_TO,
    KW_STEP,
    KW_NEXT,
    KW_GOTO,
    KW_GOSUB,
    KW_RETURN,
    KW_END,
    KW_STOP,
    KW_REM,
    KW_DIM,
    KW_READ,
    KW_DATA,
    KW_RESTORE,
    KW_ON,
    KW_DEF,
    KW_FN,
    KW_INPUT,
    KW_RANDOMIZE,
    KW_AND,
    KW_OR,
    KW_NOT,
    KW_MOD,
    KW_PAUSE,
    KW_TIMER,
    KW_SETPIN,
    KW_PIN,
    KW_INKEY,
    KW_TAB,
    KW_SPC,
    KW_INT,
    KW_ABS,
    KW_SGN,
    KW_SQR,
    KW_SIN,
    KW_COS,
    KW_TAN,
    KW_ATN,
    KW_EXP,
    KW_LOG,
    KW_RND,
    KW_LEN,
    KW_LEFT,
    KW_MID,
    KW_RIGHT,
    KW_STR,
    KW_VAL,
    KW_CHR,
    KW_ASC,
    KW_INSTR,
    KW_PWM,
    KW_SETTICK,
    KW_IRETURN,
    KW_ADC,
    KW_COUNT
};

struct kw_row {
    kw id;
    const char* name;
};
// Each row names its keyword, so the order carries no meaning; kw_rows_complete checks that
// every keyword has exactly one row.
constexpr kw_row KEYWORDS[] = {
    {KW_LET, "LET"},         {KW_PRINT, "PRINT"},  {KW_IF, "IF"},
    {KW_THEN, "THEN"},       {KW_ELSE, "ELSE"},    {KW_FOR, "FOR"},
    {KW_TO, "TO"},           {KW_STEP, "STEP"},    {KW_NEXT, "NEXT"},
    {KW_GOTO, "GOTO"},       {KW_GOSUB, "GOSUB"},  {KW_RETURN, "RETURN"},
    {KW_END, "END"},         {KW_STOP, "STOP"},    {KW_REM, "REM"},
    {KW_DIM, "DIM"},         {KW_READ, "READ"},    {KW_DATA, "DATA"},
    {KW_RESTORE, "RESTORE"}, {KW_ON, "ON"},        {KW_DEF, "DEF"},
    {KW_FN, "FN"},           {KW_INPUT, "INPUT"},  {KW_RANDOMIZE, "RANDOMIZE"},
    {KW_AND, "AND"},         {KW_OR, "OR"},        {KW_NOT, "NOT"},
    {KW_MOD, "MOD"},         {KW_PAUSE, "PAUSE"},  {KW_TIMER, "TIMER"},
    {KW_SETPIN, "SETPIN"},   {KW_PIN, "PIN"},      {KW_INKEY, "INKEY$"},
    {KW_TAB, "TAB"},         {KW_SPC, "SPC"},      {KW_INT, "INT"},
    {KW_ABS, "ABS"},         {KW_SGN, "SGN"},      {KW_SQR, "SQR"},
    {KW_SIN, "SIN"},         {KW_COS, "COS"},      {KW_TAN, "TAN"},
    {KW_ATN, "ATN"},         {KW_EXP, "EXP"},      {KW_LOG, "LOG"},
    {KW_RND, "RND"},         {KW_LEN, "LEN"},      {KW_LEFT, "LEFT$"},
    {KW_MID, "MID$"},        {KW_RIGHT, "RIGHT$"}, {KW_STR, "STR$"},
    {KW_VAL, "VAL"},         {KW_CHR, "CHR$"},     {KW_ASC, "ASC"},
    {KW_INSTR, "INSTR"},     {KW_PWM, "PWM"},      {KW_SETTICK, "SETTICK"},
    {KW_IRETURN, "IRETURN"}, {KW_ADC, "ADC"},
};
constexpr bool kw_rows_complete() {
    for (int k = 0; k < KW_COUNT; ++k) {
        int seen = 0;
        for (const kw_row& r : KEYWORDS)
            if (r.id == k) ++seen;
        if (seen != 1) return false;
    }
    return sizeof KEYWORDS / sizeof KEYWORDS[0] == KW_COUNT;
}
static_assert(kw_rows_complete(), "every keyword needs exactly one row in KEYWORDS");

// Functions: argument kinds (n number, t text) and the result.
struct func_row {
    kw id;
    func f;
    const char* args; // kinds in order; a second form follows '|'
    bool text_result;
};
constexpr func_row FUNCS[] = {
    {KW_INT, FN_INT, "n", false},   {KW_ABS, FN_ABS, "n", false},     {KW_SGN, FN_SGN, "n", false},
    {KW_SQR, FN_SQR, "n", false},   {KW_SIN, FN_SIN, "n", false},     {KW_COS, FN_COS, "n", false},
    {KW_TAN, FN_TAN, "n", false},   {KW_ATN, FN_ATN, "n", false},     {KW_EXP, FN_EXP, "n", false},
    {KW_LOG, FN_LOG, "n", false},   {KW_LEN, FN_LEN, "t", false},     {KW_ASC, FN_ASC, "t", false},
    {KW_VAL, FN_VAL, "t", false},   {KW_CHR, FN_CHR, "n", true},      {KW_STR, FN_STR, "n", true},
    {KW_LEFT, FN_LEFT, "tn", true}, {KW_RIGHT, FN_RIGHT, "tn", true}, {KW_PIN, FN_PIN, "t", false},
    {KW_ADC, FN_ADC, "t", false},
};

bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

// ---- the lexer ----------------------------------------------------------------------------

enum tkind : std::uint8_t { T_EOL, T_NUM, T_STR, T_NAME, T_KW, T_OP, T_BAD };
// Two-character operators in T_OP.
constexpr char OP_LE_C = 'l', OP_GE_C = 'g', OP_NE_C = 'n';

struct token {
    tkind kind;
    std::uint8_t kw;
    char op;
    bool text_name;
    std::uint32_t start;
    std::uint32_t end;
    std::uint32_t text_at; // a literal's first byte after its quote
    val num;
    int num_status; // parse_number's
    char name[NAME_MAX + 1];
    int name_len;
    bool name_long;
};

std::uint32_t pos; // where the lexer reads the next token
token tok;

char at(std::uint32_t i) {
    return i < text_len ? text[i] : '\0';
}

// The keyword spelt at i, longest first; its length in *n, or -1.
int keyword_at(std::uint32_t i, int* n) {
    const char c = upper(at(i));
    if (c < 'A' || c > 'Z') return -1;
    int best = -1;
    int best_len = 0;
    for (const kw_row& r : KEYWORDS) {
        if (r.name[0] != c) continue;
        int k = 1;
        while (r.name[k] != 0 && upper(at(i + static_cast<std::uint32_t>(k))) == r.name[k])
            ++k;
        if (r.name[k] == 0 && k > best_len) {
            best = r.id;
            best_len = k;
        }
    }
    *n = best_len;
    return best;
}

void lex() {
    while (at(pos) == ' ' || at(pos) == '\t')
        ++pos;
    token& t = tok;
    t.start = pos;
    const char c = at(pos);
    if (c == '\n' || c == '\0' || (c == '\r' && (at(pos + 1) == '\n' || pos + 1 >= text_len)) ||
        pos >= text_len) {
        t.kind = T_EOL;
        t.end = pos;
        return;
    }
    if (is_digit(c) || (c == '.' && is_digit(at(pos + 1)))) {
        const char* end = nullptr;
        t.num_status = parse_number(text + pos, text + text_len, &t.num, &end);
        t.kind = T_NUM;
        t.end = static_cast<std::uint32_t>(end - text);
        pos = t.end;
        return;
    }
    if (c == '"') {
        std::uint32_t q = pos + 1;
        while (q < text_len && text[q] != '"' && text[q] != '\n')
            ++q;
        t.kind = T_STR;
        t.text_at = pos + 1;
        t.end = q;
        pos = q < text_len && text[q] == '"' ? q + 1 : q;
        return;
    }
    if (is_letter(c)) {
        int n = 0;
        const int k = keyword_at(pos, &n);
        if (k >= 0) {
            t.kind = T_KW;
            t.kw = static_cast<std::uint8_t>(k);
            pos += static_cast<std::uint32_t>(n);
            t.end = pos;
            return;
        }
        t.kind = T_NAME;
        t.name_len = 0;
        t.name_long = false;
        std::uint32_t q = pos;
        do {
            if (t.name_len < NAME_MAX)
                t.name[t.name_len++] = upper(text[q]);
            else
                t.name_long = true;
            ++q;
        } while ((is_letter(at(q)) || is_digit(at(q))) && keyword_at(q, &n) < 0);
        t.text_name = at(q) == '$';
        if (t.text_name) ++q;
        t.name[t.name_len] = 0;
        pos = q;
        t.end = q;
        return;
    }
    t.kind = T_OP;
    t.op = c;
    ++pos;
    if (c == '<' && at(pos) == '=') t.op = OP_LE_C;
    if (c == '<' && at(pos) == '>') t.op = OP_NE_C;
    if (c == '>' && at(pos) == '=') t.op = OP_GE_C;
    if (t.op != c) ++pos;
    if (c == '?') {
        t.kind = T_KW;
        t.kw = KW_PRINT;
    } else if (c == '\'') {
        t.kind = T_KW;
        t.kw = KW_REM;
    } else if (std::strchr("+-*/^\\(),;:=<>%&|", c) == nullptr) {
        t.kind = T_BAD;
    }
    t.end = pos;
}

void next() {
    pos = tok.end > pos ? tok.end : pos;
    lex();
}
void seek(std::uint32_t p) {
    pos = p;
    lex();
}

// True when a ( follows the current token (an array's element, not a variable).
bool paren_after() {
    std::uint32_t p = tok.end;
    while (at(p) == ' ' || at(p) == '\t')
        ++p;
    return at(p) == '(';
}

bool is_op(char c) {
    return tok.kind == T_OP && tok.op == c;
}
bool is_kw(int k) {
    return tok.kind == T_KW && tok.kw == k;
}

// ---- emitting -----------------------------------------------------------------------------

bool dry;     // a pass that checks a statement's syntax and emits nothing (INPUT)
bool full;    // the code did not fit
int bad_code; // the statement's compile error, 0 for none
std::uint8_t bad_cause;
std::uint32_t bad_at;

void fail(int code, std::uint8_t cause, std::uint32_t at_pos) {
    if (bad_code != 0) return;
    bad_code = code;
    bad_cause = cause;
    bad_at = at_pos;
}
bool bad() {
    return bad_code != 0;
}

bool room(std::uint32_t n) {
    if (code_len + n + 4 * (map_count + 1) > CODE_BYTES) {
        full = true;
        return false;
    }
    return true;
}
void emit8(std::uint32_t v) {
    if (dry || !room(1)) return;
    code[code_len++] = static_cast<std::uint8_t>(v);
}
void emit16(std::uint32_t v) {
    emit8(v & 0xFF);
    emit8((v >> 8) & 0xFF);
}
void emit32(std::uint32_t v) {
    emit16(v & 0xFFFF);
    emit16(v >> 16);
}
void patch16(std::uint32_t at_pos, std::uint32_t v) {
    if (at_pos + 1 >= code_len) return;
    code[at_pos] = static_cast<std::uint8_t>(v & 0xFF);
    code[at_pos + 1] = static_cast<std::uint8_t>(v >> 8);
}
// The op emitted next can fail: its place in the text.
void map(std::uint32_t src) {
    if (dry || !room(4)) return;
    std::uint16_t* m = map_at(map_count++);
    m[0] = static_cast<std::uint16_t>(code_len);
    m[1] = static_cast<std::uint16_t>(src);
}
void emit_at(std::uint8_t op, std::uint32_t src) {
    map(src);
    emit8(op);
}

// ---- the run's stack as the compiler follows it ---------------------------------------------

int depth; // values on the stack
// Where the latest numeric comparison was emitted: an IF right after it jumps on it directly.
std::uint32_t last_compare = 0xFFFFFFFFu;
bool made_temp; // a text was made since the temporaries were last released
int nest;       // recursion of expressions and IFs

void push() {
    if (++depth > STACK_MAX) fail(MIREL_OVERFLOW, C_TOO_COMPLEX, tok.start);
}
void pop(int n = 1) {
    depth -= n;
}
void release_temps() {
    if (made_temp) {
        emit8(OP_TMPRESET);
        made_temp = false;
    }
}

// ---- names --------------------------------------------------------------------------------

int find_name(const char* s, int len, std::uint8_t kind) {
    for (int i = 0; i < name_count; ++i)
        if (names[i].kind == kind && names[i].len == len &&
            std::memcmp(name_pool + names[i].pool, s, static_cast<std::size_t>(len)) == 0)
            return i;
    return -1;
}

// The index (slot, array, function) of the name in the current token as `kind`; -1 after a
// failure.
int name_index(std::uint8_t kind) {
    if (tok.name_long) {
        fail(MIREL_UNEXPECTED_TOKEN, C_NAME_LONG, tok.start);
        return -1;
    }
    const int found = find_name(tok.name, tok.name_len, kind);
    if (found >= 0) return names[found].index;
    int limit = 0;
    int* count = nullptr;
    switch (kind) {
    case K_NUM:
    case K_TEXT:
        limit = slot_cap;
        count = &slot_count;
        break;
    case K_NUM_ARRAY:
    case K_TEXT_ARRAY:
        limit = ARRAYS_MAX;
        count = &array_count;
        break;
    default:
        limit = FNS_MAX;
        count = &fn_count;
        break;
    }
    if (*count >= limit || name_count >= NAMES_MAX || pool_used + tok.name_len > NAME_POOL) {
        fail(MIREL_OUT_OF_MEMORY, C_TOO_MANY_NAMES, tok.start);
        return -1;
    }
    name_entry& e = names[name_count];
    e.pool = static_cast<std::uint16_t>(pool_used);
    e.len = static_cast<std::uint8_t>(tok.name_len);
    e.kind = kind;
    e.index = static_cast<std::uint16_t>((*count)++);
    std::memcpy(name_pool + pool_used, tok.name, static_cast<std::size_t>(tok.name_len));
    pool_used += tok.name_len;
    if (kind == K_NUM_ARRAY || kind == K_TEXT_ARRAY) {
        array_desc& a = arrays[e.index];
        std::memset(&a, 0, sizeof a);
        a.text = kind == K_TEXT_ARRAY ? 1 : 0;
        a.name = static_cast<std::uint16_t>(name_count);
    } else if (kind == K_FN) {
        fns[e.index].code = 0;
        fns[e.index].param = 0xFFFF;
        fns[e.index].name = static_cast<std::uint16_t>(name_count);
    }
    ++name_count;
    return e.index;
}

// ---- jumps to lines, resolved at the end ----------------------------------------------------

struct line_row {
    std::int32_t num;
    std::uint32_t code_pos;
    std::uint32_t src;
};
struct fixup_row {
    std::uint32_t code_pos; // the u16 to fill
    std::int32_t num;
    std::uint32_t src;
    std::uint32_t data; // 1: a RESTORE, filled with a DATA statement's index
};
// Both live in the arena's free part while the load runs: lines from its bottom up, fixups from
// its top down.
line_row* lines;
fixup_row* fixups; // fixups[-1], fixups[-2], ...
std::uint32_t fixup_count;
std::uint32_t scratch_rows; // bytes of scratch
bool scratch_full;

void add_line(std::int32_t num, std::uint32_t src) {
    if ((line_count + 1) * sizeof(line_row) + fixup_count * sizeof(fixup_row) > scratch_rows) {
        scratch_full = true;
        return;
    }
    lines[line_count].num = num;
    lines[line_count].code_pos = code_len;
    lines[line_count].src = src;
    ++line_count;
}

void add_fixup(std::uint32_t code_pos, std::int32_t num, std::uint32_t src, bool data) {
    if (dry) return;
    if (line_count * sizeof(line_row) + (fixup_count + 1) * sizeof(fixup_row) > scratch_rows) {
        scratch_full = true;
        return;
    }
    ++fixup_count;
    fixup_row& f = fixups[-static_cast<long>(fixup_count)];
    f.code_pos = code_pos;
    f.num = num;
    f.src = src;
    f.data = data ? 1 : 0;
}

// A line number after GOTO, GOSUB, THEN, ELSE, ON ... GOTO, RESTORE: emits the u16 to fill.
void line_target(bool data) {
    if (tok.kind != T_NUM || tok.num.t != 0 || tok.num.i > 99999) {
        fail(MIREL_UNEXPECTED_TOKEN, C_EXPECTED, tok.start);
        return;
    }
    needs_program = true;
    add_fixup(code_len, tok.num.i, tok.start, data);
    emit16(0xFFFF);
    next();
}

// ---- expressions --------------------------------------------------------------------------

enum ty { TY_NUM, TY_TEXT };

bool expr(ty* t, int min_prec);

// An expression of the kind wanted; a failure otherwise, the caret at its start.
void expr_of(ty want) {
    const std::uint32_t start = tok.start;
    ty t = TY_NUM;
    if (!expr(&t, 1)) return;
    if (t != want)
        fail(MIREL_UNEXPECTED_TOKEN, want == TY_NUM ? C_TEXT_FOR_NUMBER : C_NUMBER_FOR_TEXT, start);
}

void expect_op(char c) {
    if (!is_op(c)) {
        fail(MIREL_UNEXPECTED_TOKEN, C_EXPECTED, tok.start);
        return;
    }
    next();
}

// Subscripts in parentheses after an array's name: their count.
int subscripts() {
    next(); // (
    int n = 0;
    for (;;) {
        expr_of(TY_NUM);
        if (bad()) return 0;
        ++n;
        if (is_op(',') && n < 2) {
            next();
            continue;
        }
        break;
    }
    expect_op(')');
    return n;
}

// A variable or element as the target of LET, FOR, INPUT, READ: emits the subscripts and
// returns the store op, its operand in *index and the dimensions in *dims; -1 on failure.
int target(std::uint32_t* index, int* dims, ty* t) {
    if (tok.kind != T_NAME) {
        fail(MIREL_UNEXPECTED_TOKEN, C_EXPECTED, tok.start);
        return -1;
    }
    const bool text_var = tok.text_name;
    *t = text_var ? TY_TEXT : TY_NUM;
    if (paren_after()) {
        const int a = name_index(text_var ? K_TEXT_ARRAY : K_NUM_ARRAY);
        if (a < 0) return -1;
        next();
        *dims = subscripts();
        *index = static_cast<std::uint32_t>(a);
        return text_var ? OP_ASTORET : OP_ASTOREN;
    }
    const int s = name_index(text_var ? K_TEXT : K_NUM);
    next();
    if (s < 0) return -1;
    *index = static_cast<std::uint32_t>(s);
    *dims = 0;
    return text_var ? OP_STORET : OP_STOREN;
}

void emit_store(int op, std::uint32_t index, int dims, std::uint32_t src) {
    emit_at(static_cast<std::uint8_t>(op), src);
    emit16(index);
    if (op == OP_ASTOREN || op == OP_ASTORET) {
        emit8(static_cast<std::uint32_t>(dims));
        pop(dims);
    }
    pop();
}

// A function's arguments by its kinds ("tn"), each checked; their count in *n.
bool arguments(const char* kinds, int* n) {
    *n = 0;
    expect_op('(');
    for (int k = 0; kinds[k] != 0; ++k) {
        if (k > 0) expect_op(',');
        if (bad()) return false;
        expr_of(kinds[k] == 't' ? TY_TEXT : TY_NUM);
        if (bad()) return false;
        ++*n;
    }
    expect_op(')');
    return !bad();
}

bool primary(ty* t) {
    const std::uint32_t start = tok.start;
    switch (tok.kind) {
    case T_NUM:
        if (tok.num_status != 0) {
            fail(MIREL_OVERFLOW, C_NUMBER_LARGE, start);
            return false;
        }
        if (tok.num.t == 0) {
            emit8(OP_PUSHI);
            emit32(static_cast<std::uint32_t>(tok.num.i));
        } else {
            std::uint32_t b;
            std::memcpy(&b, &tok.num.f, 4);
            emit8(OP_PUSHF);
            emit32(b);
        }
        push();
        *t = TY_NUM;
        next();
        return !bad();
    case T_STR:
        if (tok.end - tok.text_at > static_cast<std::uint32_t>(TEXT_MAX)) {
            fail(MIREL_OVERFLOW, C_TEXT_LONG, start);
            return false;
        }
        emit8(OP_PUSHS);
        emit16(tok.text_at);
        emit8(tok.end - tok.text_at);
        push();
        *t = TY_TEXT;
        next();
        return !bad();
    case T_NAME: {
        const bool text_var = tok.text_name;
        *t = text_var ? TY_TEXT : TY_NUM;
        if (paren_after()) {
            const int a = name_index(text_var ? K_TEXT_ARRAY : K_NUM_ARRAY);
            if (a < 0) return false;
            next();
            const int dims = subscripts();
            if (bad()) return false;
            emit_at(text_var ? OP_ALOADT : OP_ALOADN, start);
            emit16(static_cast<std::uint32_t>(a));
            emit8(static_cast<std::uint32_t>(dims));
            pop(dims);
            push();
            return !bad();
        }
        const int s = name_index(text_var ? K_TEXT : K_NUM);
        next();
        if (s < 0) return false;
        emit8(text_var ? OP_LOADT : OP_LOADN);
        emit16(static_cast<std::uint32_t>(s));
        push();
        return true;
    }
    case T_OP:
        if (tok.op == '(') {
            next();
            if (!expr(t, 1)) return false;
            expect_op(')');
            return !bad();
        }
        break;
    case T_KW: {
        const int k = tok.kw;
        if (k == KW_FN) {
            next();
            if (tok.kind != T_NAME || tok.text_name) {
                fail(MIREL_UNEXPECTED_TOKEN, C_EXPECTED, tok.start);
                return false;
            }
            const int f = name_index(K_FN);
            if (f < 0) return false;
            next();
            int argc = 0;
            if (is_op('(')) {
                next();
                expr_of(TY_NUM);
                expect_op(')');
                argc = 1;
            }
            if (bad()) return false;
            emit_at(OP_FNCALL, start);
            emit16(static_cast<std::uint32_t>(f));
            emit8(static_cast<std::uint32_t>(argc));
            pop(argc);
            push();
            *t = TY_NUM;
            return true;
        }
        func f = FN_COUNT;
        bool text_result = false;
        int argc = 0;
        next();
        if (k == KW_TIMER || k == KW_INKEY) {
            f = k == KW_TIMER ? FN_TIMER : FN_INKEY;
            text_result = k == KW_INKEY;
        } else if (k == KW_RND) {
            f = FN_RND;
            if (is_op('(')) {
                if (!arguments("n", &argc)) return false;
            } else {
                emit8(OP_PUSHI);
                emit32(1);
                push();
                argc = 1;
            }
        } else if (k == KW_MID) {
            expect_op('(');
            expr_of(TY_TEXT);
            expect_op(',');
            expr_of(TY_NUM);
            argc = 2;
            f = FN_MID2;
            if (is_op(',')) {
                next();
                expr_of(TY_NUM);
                argc = 3;
                f = FN_MID3;
            }
            expect_op(')');
            text_result = true;
        } else if (k == KW_INSTR) {
            expect_op('(');
            ty first = TY_NUM;
            const std::uint32_t s1 = tok.start;
            expr(&first, 1);
            expect_op(',');
            if (first == TY_NUM) {
                expr_of(TY_TEXT);
                expect_op(',');
                expr_of(TY_TEXT);
                argc = 3;
                f = FN_INSTR3;
            } else {
                expr_of(TY_TEXT);
                argc = 2;
                f = FN_INSTR2;
            }
            (void)s1;
            expect_op(')');
        } else {
            for (const func_row& r : FUNCS)
                if (r.id == k) {
                    f = r.f;
                    text_result = r.text_result;
                    if (!arguments(r.args, &argc)) return false;
                }
            if (f == FN_COUNT) {
                fail(MIREL_UNEXPECTED_TOKEN, C_NONE, start);
                return false;
            }
        }
        if (bad()) return false;
        emit_at(OP_FUNC, start);
        emit8(f);
        pop(argc);
        push();
        if (text_result && f != FN_LEFT && f != FN_RIGHT && f != FN_MID2 && f != FN_MID3)
            made_temp = true;
        *t = text_result ? TY_TEXT : TY_NUM;
        return !bad();
    }
    default:
        break;
    }
    fail(MIREL_UNEXPECTED_TOKEN, C_NONE, start);
    return false;
}

// The binary operator at the token: its precedence (0 for none) and op for numbers.
int binary(std::uint8_t* op) {
    if (tok.kind == T_KW) {
        switch (tok.kw) {
        case KW_OR:
            *op = OP_OR;
            return 1;
        case KW_AND:
            *op = OP_AND;
            return 2;
        case KW_MOD:
            *op = OP_MOD;
            return 6;
        default:
            return 0;
        }
    }
    if (tok.kind != T_OP) return 0;
    switch (tok.op) {
    case '=':
        *op = OP_EQ;
        return 4;
    case OP_NE_C:
        *op = OP_NE;
        return 4;
    case '<':
        *op = OP_LT;
        return 4;
    case '>':
        *op = OP_GT;
        return 4;
    case OP_LE_C:
        *op = OP_LE;
        return 4;
    case OP_GE_C:
        *op = OP_GE;
        return 4;
    case '+':
        *op = OP_ADD;
        return 5;
    case '-':
        *op = OP_SUB;
        return 5;
    case '\\':
        *op = OP_IDIV;
        return 7;
    // Kept from the console language before: % is MOD, & and | are AND and OR.
    case '%':
        *op = OP_MOD;
        return 6;
    case '&':
        *op = OP_AND;
        return 2;
    case '|':
        *op = OP_OR;
        return 1;
    case '*':
        *op = OP_MUL;
        return 8;
    case '/':
        *op = OP_DIV;
        return 8;
    case '^':
        *op = OP_POW;
        return 10;
    default:
        return 0;
    }
}

// Precedence climbing: OR 1, AND 2, NOT 3, comparisons 4, + - 5, MOD 6, \ 7, * / 8, sign 9,
// ^ 10. The one recursion of the compiler besides IF, bounded by NEST_MAX.
bool expr(ty* t, int min_prec) {
    if (++nest > NEST_MAX) {
        fail(MIREL_OVERFLOW, C_NESTED, tok.start);
        --nest;
        return false;
    }
    const std::uint32_t start = tok.start;
    bool ok = true;
    if (is_kw(KW_NOT)) {
        next();
        ty u = TY_NUM;
        ok = expr(&u, 4);
        if (ok && u != TY_NUM) {
            fail(MIREL_UNEXPECTED_TOKEN, C_TEXT_FOR_NUMBER, start);
            ok = false;
        }
        emit_at(OP_NOT, start);
        *t = TY_NUM;
    } else if (is_op('-') || is_op('+')) {
        const bool neg = is_op('-');
        next();
        ty u = TY_NUM;
        ok = expr(&u, 10);
        if (ok && u != TY_NUM) {
            fail(MIREL_UNEXPECTED_TOKEN, C_TEXT_FOR_NUMBER, start);
            ok = false;
        }
        if (neg) emit_at(OP_NEG, start);
        *t = TY_NUM;
    } else {
        ok = primary(t);
    }
    while (ok && !bad()) {
        std::uint8_t op = 0;
        const int prec = binary(&op);
        if (prec == 0 || prec < min_prec) break;
        const std::uint32_t op_at = tok.start;
        next();
        const std::uint32_t right_at = tok.start;
        ty r = TY_NUM;
        if (!expr(&r, prec + 1)) {
            ok = false;
            break;
        }
        if (*t == TY_TEXT && r == TY_TEXT) {
            if (op == OP_ADD) {
                op = OP_CONCAT;
                made_temp = true;
            } else if (op >= OP_EQ && op <= OP_GE) {
                op = static_cast<std::uint8_t>(op - OP_EQ + OP_SEQ);
            } else {
                fail(MIREL_UNEXPECTED_TOKEN, C_TEXT_FOR_NUMBER, start);
                ok = false;
                break;
            }
        } else if (*t != r || *t == TY_TEXT) {
            // The operand of the other kind is the one to blame, or a text before * and the like.
            const bool text_op = op == OP_ADD || (op >= OP_EQ && op <= OP_GE);
            if (*t == TY_TEXT && !text_op)
                fail(MIREL_UNEXPECTED_TOKEN, C_TEXT_FOR_NUMBER, start);
            else
                fail(MIREL_UNEXPECTED_TOKEN, *t == TY_TEXT ? C_NUMBER_FOR_TEXT : C_TEXT_FOR_NUMBER,
                     right_at);
            ok = false;
            break;
        }
        if (op >= OP_EQ && op <= OP_GE && !dry) last_compare = code_len;
        emit_at(op, op_at);
        pop();
        *t = op == OP_CONCAT ? TY_TEXT : TY_NUM;
    }
    --nest;
    return ok && !bad();
}

// ---- statements ---------------------------------------------------------------------------

int in_if; // IFs whose THEN or ELSE part is being read: ELSE ends a statement there
// Jumps of the line being read still to be filled (IF's, DEF's): at the line's end at the latest.
std::uint32_t pending[2 * NEST_MAX + 8];
int pending_count;

void pend(std::uint32_t at_pos) {
    if (dry) return;
    if (pending_count < static_cast<int>(sizeof pending / sizeof pending[0]))
        pending[pending_count++] = at_pos;
}
// Fills the latest pending jump with `to`.
void settle(std::uint32_t to) {
    if (dry || pending_count == 0) return;
    patch16(pending[--pending_count], to);
}

// FOR loops read and not yet closed by a NEXT in the text: where to fill in the NEXT's end.
struct open_for {
    std::uint16_t slot;
    std::uint32_t patch;
};
open_for fors[FOR_MAX * 4];
int for_count;

// A ' (or REM) after a statement is a comment to the line's end, as typed at those machines.
bool statement_end() {
    return tok.kind == T_EOL || is_op(':') || is_kw(KW_REM) || (in_if > 0 && is_kw(KW_ELSE));
}

void statement();

// Statements separated by ':' up to the line's end (or an ELSE inside an IF).
void statements() {
    for (;;) {
        statement();
        if (bad()) return;
        if (is_kw(KW_REM)) {
            seek(text_len);
            return;
        }
        if (is_op(':')) {
            next();
            continue;
        }
        if (tok.kind == T_EOL || (in_if > 0 && is_kw(KW_ELSE))) return;
        fail(MIREL_UNEXPECTED_TOKEN, C_NONE, tok.start);
        return;
    }
}

void jump_to_line(std::uint8_t op, std::uint32_t src) {
    emit_at(op, src);
    line_target(false);
}

// THEN's or ELSE's part: a line number, or statements.
void branch() {
    if (tok.kind == T_NUM) {
        jump_to_line(OP_JMP, tok.start);
        return;
    }
    ++in_if;
    statements();
    --in_if;
}

void st_if(std::uint32_t start) {
    if (++nest > NEST_MAX) {
        fail(MIREL_OVERFLOW, C_NESTED, start);
        --nest;
        return;
    }
    next();
    expr_of(TY_NUM);
    if (bad()) {
        --nest;
        return;
    }
    release_temps();
    if (!dry && last_compare + 1 == code_len && code[last_compare] >= OP_EQ &&
        code[last_compare] <= OP_GE) {
        // The comparison takes its two values and jumps itself.
        code[last_compare] = static_cast<std::uint8_t>(code[last_compare] - OP_EQ + OP_JFEQ);
    } else {
        emit8(OP_JZ);
    }
    pop();
    pend(code_len);
    emit16(0xFFFF);
    if (is_kw(KW_THEN)) {
        next();
        branch();
    } else if (is_kw(KW_GOTO)) {
        next();
        jump_to_line(OP_JMP, tok.start);
    } else {
        ++in_if;
        statements();
        --in_if;
    }
    if (!bad() && is_kw(KW_ELSE)) {
        next();
        emit8(OP_JMP);
        const std::uint32_t over = code_len;
        emit16(0xFFFF);
        settle(code_len); // the JZ
        pend(over);
        branch();
        if (!bad()) settle(code_len);
    } else if (!bad()) {
        settle(code_len);
    }
    --nest;
}

void st_print() {
    next();
    bool open = false; // the last item was ; or , : no line end
    while (!statement_end() && !bad()) {
        if (is_op(';')) {
            next();
            open = true;
            continue;
        }
        if (is_op(',')) {
            emit8(OP_PRINTZONE);
            next();
            open = true;
            continue;
        }
        if (is_kw(KW_TAB) || is_kw(KW_SPC)) {
            const bool tab = is_kw(KW_TAB);
            const std::uint32_t start = tok.start;
            next();
            expect_op('(');
            expr_of(TY_NUM);
            expect_op(')');
            if (bad()) return;
            emit_at(tab ? OP_PRINTTAB : OP_PRINTSPC, start);
            pop();
            open = false;
            continue;
        }
        ty t = TY_NUM;
        if (!expr(&t, 1)) return;
        emit8(t == TY_TEXT ? OP_PRINTT : OP_PRINTN);
        pop();
        release_temps();
        open = false;
    }
    if (!open) emit8(OP_PRINTNL);
}

void st_let() {
    const std::uint32_t start = tok.start;
    std::uint32_t index = 0;
    int dims = 0;
    ty t = TY_NUM;
    const int op = target(&index, &dims, &t);
    if (op < 0 || bad()) return;
    if (!is_op('=')) {
        fail(MIREL_UNEXPECTED_TOKEN, C_EXPECTED, tok.start);
        return;
    }
    next();
    expr_of(t);
    if (bad()) return;
    emit_store(op, index, dims, start);
}

void st_for(std::uint32_t start) {
    needs_program = true;
    next();
    if (tok.kind != T_NAME || tok.text_name) {
        fail(MIREL_UNEXPECTED_TOKEN, C_EXPECTED, tok.start);
        return;
    }
    const int slot = name_index(K_NUM);
    if (slot < 0) return;
    next();
    expect_op('=');
    expr_of(TY_NUM);
    if (!bad() && !is_kw(KW_TO)) fail(MIREL_UNEXPECTED_TOKEN, C_EXPECTED, tok.start);
    if (bad()) return;
    next();
    expr_of(TY_NUM);
    if (bad()) return;
    if (is_kw(KW_STEP)) {
        next();
        expr_of(TY_NUM);
    } else {
        emit8(OP_PUSHI);
        emit32(1);
        push();
    }
    if (bad()) return;
    emit_at(OP_FOR, start);
    emit16(static_cast<std::uint32_t>(slot));
    const std::uint32_t patch = code_len;
    emit16(0xFFFF);
    pop(3);
    if (!dry && for_count < static_cast<int>(sizeof fors / sizeof fors[0])) {
        fors[for_count].slot = static_cast<std::uint16_t>(slot);
        fors[for_count].patch = patch;
        ++for_count;
    }
}

// A NEXT in the text closes the nearest open FOR of its variable (any, without one).
void close_for(int slot) {
    for (int i = for_count - 1; i >= 0; --i) {
        if (slot < 0 || fors[i].slot == slot) {
            patch16(fors[i].patch, code_len);
            for_count = i;
            return;
        }
    }
}

void st_next(std::uint32_t start) {
    needs_program = true;
    next();
    if (statement_end()) {
        emit_at(OP_NEXT, start);
        emit16(0xFFFF);
        close_for(-1);
        return;
    }
    for (;;) {
        if (tok.kind != T_NAME || tok.text_name) {
            fail(MIREL_UNEXPECTED_TOKEN, C_EXPECTED, tok.start);
            return;
        }
        const std::uint32_t at_pos = tok.start;
        const int slot = name_index(K_NUM);
        if (slot < 0) return;
        next();
        emit_at(OP_NEXT, at_pos);
        emit16(static_cast<std::uint32_t>(slot));
        close_for(slot);
        if (!is_op(',')) return;
        next();
    }
}

void st_dim() {
    next();
    for (;;) {
        if (tok.kind != T_NAME) {
            fail(MIREL_UNEXPECTED_TOKEN, C_EXPECTED, tok.start);
            return;
        }
        const std::uint32_t start = tok.start;
        const int a = name_index(tok.text_name ? K_TEXT_ARRAY : K_NUM_ARRAY);
        if (a < 0) return;
        next();
        if (!is_op('(')) {
            fail(MIREL_UNEXPECTED_TOKEN, C_EXPECTED, tok.start);
            return;
        }
        const int dims = subscripts();
        if (bad()) return;
        emit_at(OP_DIM, start);
        emit16(static_cast<std::uint32_t>(a));
        emit8(static_cast<std::uint32_t>(dims));
        pop(dims);
        if (!is_op(',')) return;
        next();
    }
}

// READ's and INPUT's targets, each filled by `fetch` (READ) or the INPUT's item k.
void targets(bool input, std::uint8_t* kinds, int* count) {
    *count = 0;
    for (;;) {
        const std::uint32_t start = tok.start;
        std::uint32_t index = 0;
        int dims = 0;
        ty t = TY_NUM;
        const int op = target(&index, &dims, &t);
        if (op < 0 || bad()) return;
        if (input) {
            if (*count >= INPUT_ITEMS) {
                fail(MIREL_OVERFLOW, C_TOO_COMPLEX, start);
                return;
            }
            kinds[*count] = t == TY_TEXT ? 1 : 0;
            emit8(OP_INGET);
            emit8(static_cast<std::uint32_t>(*count));
        } else {
            emit_at(t == TY_TEXT ? OP_READT : OP_READN, start);
        }
        push();
        emit_store(op, index, dims, start);
        ++*count;
        if (!is_op(',')) return;
        next();
    }
}

void st_input(std::uint32_t start) {
    next();
    bool prompt = false;
    bool question = true;
    if (tok.kind == T_STR) {
        const std::uint32_t s = tok.text_at;
        const std::uint32_t n = tok.end - tok.text_at;
        next();
        if (!is_op(';') && !is_op(',')) {
            fail(MIREL_UNEXPECTED_TOKEN, C_EXPECTED, tok.start);
            return;
        }
        question = is_op(';');
        next();
        if (n > static_cast<std::uint32_t>(TEXT_MAX)) {
            fail(MIREL_OVERFLOW, C_TEXT_LONG, s);
            return;
        }
        emit8(OP_PUSHS);
        emit16(s);
        emit8(n);
        prompt = true;
    }
    // The targets are read twice: once to check them before anything is asked, then for real.
    const std::uint32_t list = tok.start;
    std::uint8_t kinds[INPUT_ITEMS];
    int count = 0;
    const bool was_dry = dry;
    dry = true;
    const int depth_before = depth;
    targets(true, kinds, &count);
    dry = was_dry;
    depth = depth_before;
    if (bad()) return;
    emit_at(OP_INPUT, start);
    emit8(prompt ? 1 : 0);
    emit8(question ? 1 : 0);
    emit8(static_cast<std::uint32_t>(count));
    for (int i = 0; i < count; ++i)
        emit8(kinds[i]);
    seek(list);
    targets(true, kinds, &count);
    emit8(OP_TMPRESET);
}

void st_data() {
    // Its items are read by READ at run time, from the text.
    std::uint32_t p = tok.end;
    while (at(p) == ' ')
        ++p;
    if (!dry && data_count < DATA_MAX) data_list[data_count++] = static_cast<std::uint16_t>(p);
    bool quoted = false;
    while (p < text_len && text[p] != '\n' && (quoted || text[p] != ':')) {
        if (text[p] == '"') quoted = !quoted;
        ++p;
    }
    seek(p);
}

void st_on(std::uint32_t start) {
    needs_program = true;
    next();
    expr_of(TY_NUM);
    if (bad()) return;
    const bool gosub = is_kw(KW_GOSUB);
    if (!gosub && !is_kw(KW_GOTO)) {
        fail(MIREL_UNEXPECTED_TOKEN, C_EXPECTED, tok.start);
        return;
    }
    next();
    // The count comes first: the list is read to find it.
    const std::uint32_t list = tok.start;
    int n = 0;
    for (;;) {
        if (tok.kind != T_NUM) break;
        ++n;
        next();
        if (!is_op(',')) break;
        next();
    }
    if (n == 0 || n > 255) {
        fail(MIREL_UNEXPECTED_TOKEN, C_EXPECTED, tok.start);
        return;
    }
    seek(list);
    emit_at(OP_ON, start);
    emit8(static_cast<std::uint32_t>(n));
    emit8(gosub ? 1 : 0);
    pop();
    for (int i = 0; i < n; ++i) {
        line_target(false);
        if (i + 1 < n) next(); // the comma
    }
}

void st_def(std::uint32_t start) {
    next();
    if (!is_kw(KW_FN)) {
        fail(MIREL_UNEXPECTED_TOKEN, C_EXPECTED, tok.start);
        return;
    }
    next();
    if (tok.kind != T_NAME || tok.text_name) {
        fail(MIREL_UNEXPECTED_TOKEN, C_EXPECTED, tok.start);
        return;
    }
    const int f = name_index(K_FN);
    if (f < 0) return;
    next();
    int param = 0xFFFF;
    if (is_op('(')) {
        next();
        if (tok.kind != T_NAME || tok.text_name) {
            fail(MIREL_UNEXPECTED_TOKEN, C_EXPECTED, tok.start);
            return;
        }
        param = name_index(K_NUM);
        if (param < 0) return;
        next();
        expect_op(')');
    }
    expect_op('=');
    if (bad()) return;
    emit8(OP_JMP);
    pend(code_len);
    emit16(0xFFFF);
    const std::uint32_t body = code_len;
    expr_of(TY_NUM);
    if (bad()) return;
    emit8(OP_FNRET);
    pop();
    settle(code_len);
    if (!dry) {
        fns[f].code = static_cast<std::uint16_t>(body);
        fns[f].param = static_cast<std::uint16_t>(param);
    }
    (void)start;
}

// DIN, DOUT, AIN, INTH, INTL, INTB, PULLUP, PULLDOWN and OFF are words of their statements,
// not keywords.
bool word_is(const char* w) {
    if (tok.kind != T_NAME || tok.text_name) return false;
    int i = 0;
    while (w[i] != 0 && tok.name[i] == w[i])
        ++i;
    return w[i] == 0 && tok.name[i] == 0;
}

// The routine's line after SETPIN ... INTx or SETTICK: emits the u16 to fill; `none_ok` takes 0
// (SETTICK 0, 0 stops a tick) as no line.
void routine_line(bool none_ok, std::int32_t num, std::uint32_t src) {
    if (none_ok && num == 0) {
        emit16(0xFFFF);
        return;
    }
    needs_program = true;
    add_fixup(code_len, num, src, false);
    emit16(0xFFFF);
}

// A line number token: true and its number and place, the token read past.
bool line_number_token(std::int32_t* num, std::uint32_t* src) {
    if (tok.kind != T_NUM || tok.num.t != 0 || tok.num.i < 0 || tok.num.i > 99999) {
        fail(MIREL_UNEXPECTED_TOKEN, C_EXPECTED, tok.start);
        return false;
    }
    *num = tok.num.i;
    *src = tok.start;
    next();
    return true;
}

// After SETPIN's ',': PULLUP (1) or PULLDOWN (2) into *pull, the word read past; false after
// an error.
bool pull_word(int* pull) {
    next();
    if (word_is("PULLUP"))
        *pull = 1;
    else if (word_is("PULLDOWN"))
        *pull = 2;
    else {
        fail(MIREL_UNEXPECTED_TOKEN, C_EXPECTED, tok.start);
        return false;
    }
    next();
    return true;
}

// SETPIN name, DIN [, PULLUP | PULLDOWN] | DOUT | AIN | INTH | INTL | INTB, line [, pull]
void st_setpin(std::uint32_t start) {
    next();
    expr_of(TY_TEXT);
    expect_op(',');
    if (bad()) return;
    int mode = -1;
    if (word_is("DOUT")) mode = 3;
    if (word_is("DIN")) mode = 0;
    if (word_is("AIN")) mode = 4;
    // INTH, INTL, INTB read as the keyword INT and a name H, L or B.
    int edges = 0;
    if (is_kw(KW_INT)) {
        const std::uint32_t int_at = tok.start;
        next();
        edges = word_is("H") ? 1 : word_is("L") ? 2 : word_is("B") ? 3 : 0;
        if (edges == 0 || tok.start != int_at + 3) {
            fail(MIREL_UNEXPECTED_TOKEN, C_EXPECTED, int_at);
            return;
        }
    } else if (mode < 0) {
        fail(MIREL_UNEXPECTED_TOKEN, C_EXPECTED, tok.start);
        return;
    }
    next();
    if (edges != 0) {
        expect_op(',');
        std::int32_t num = 0;
        std::uint32_t src = 0;
        if (bad() || !line_number_token(&num, &src)) return;
        int pull = 0;
        if (is_op(',') && !pull_word(&pull)) return;
        emit_at(OP_SETINT, start);
        emit8(static_cast<std::uint32_t>(edges));
        routine_line(false, num, src);
        emit8(static_cast<std::uint32_t>(pull));
        pop();
        release_temps();
        return;
    }
    if (mode == 0 && is_op(',') && !pull_word(&mode)) return;
    emit_at(OP_SETPIN, start);
    emit8(static_cast<std::uint32_t>(mode));
    pop();
    release_temps();
}

// PWM name, frequency [, duty] | PWM name, OFF
void st_pwm(std::uint32_t start) {
    next();
    expr_of(TY_TEXT);
    expect_op(',');
    if (bad()) return;
    if (word_is("OFF")) {
        next();
        emit_at(OP_PWM, start);
        emit8(0);
        pop();
        release_temps();
        return;
    }
    expr_of(TY_NUM);
    int n = 1;
    if (is_op(',')) {
        next();
        expr_of(TY_NUM);
        n = 2;
    }
    if (bad()) return;
    emit_at(OP_PWM, start);
    emit8(static_cast<std::uint32_t>(n));
    pop(n + 1);
    release_temps();
}

// SETTICK period, line [, n]
void st_settick(std::uint32_t start) {
    next();
    expr_of(TY_NUM);
    expect_op(',');
    std::int32_t num = 0;
    std::uint32_t src = 0;
    if (bad() || !line_number_token(&num, &src)) return;
    int n = 0;
    if (is_op(',')) {
        next();
        expr_of(TY_NUM);
        n = 1;
    }
    if (bad()) return;
    emit_at(OP_SETTICK, start);
    emit8(static_cast<std::uint32_t>(n));
    routine_line(true, num, src);
    pop(n + 1);
}

void statement_body();

// A statement that does not compile is left out whole: the error takes its place, so nothing of
// it runs (PRINT prints no item before its syntax error, INPUT asks nothing).
bool rolled_back;
void statement() {
    const std::uint32_t code_at = code_len;
    const std::uint32_t map_at_start = map_count;
    const std::uint32_t fixups_at = fixup_count;
    const int pending_at = pending_count;
    const int fors_at = for_count;
    const bool temp_at = made_temp;
    statement_body();
    // What follows a statement is the next one or the line's end: checked here, so a statement
    // with something left over is left out whole too.
    if (!bad() && !statement_end()) fail(MIREL_UNEXPECTED_TOKEN, C_NONE, tok.start);
    if (bad() && !rolled_back) {
        rolled_back = true;
        code_len = code_at;
        map_count = map_at_start;
        fixup_count = fixups_at;
        pending_count = pending_at;
        for_count = fors_at;
        made_temp = temp_at;
        last_compare = 0xFFFFFFFFu;
    }
}

void statement_body() {
    const std::uint32_t start = tok.start;
    if (tok.kind == T_EOL || is_op(':')) return;
    if (tok.kind == T_NAME) {
        // An assignment; a word followed by anything but = or ( is no statement.
        const std::uint32_t after = tok.end;
        std::uint32_t p = after;
        while (at(p) == ' ')
            ++p;
        if (at(p) != '=' && at(p) != '(') {
            fail(MIREL_UNEXPECTED_TOKEN, C_NO_STATEMENT, start);
            return;
        }
        st_let();
        release_temps();
        return;
    }
    if (tok.kind != T_KW) {
        fail(MIREL_UNEXPECTED_TOKEN, C_NONE, start);
        return;
    }
    switch (tok.kw) {
    case KW_REM:
        seek(text_len); // to the text's end; the line loop finds the line end itself
        return;
    case KW_LET:
        next();
        st_let();
        break;
    case KW_PRINT:
        st_print();
        break;
    case KW_IF:
        st_if(start);
        return;
    case KW_GOTO:
    case KW_GOSUB: {
        const bool gosub = tok.kw == KW_GOSUB;
        next();
        jump_to_line(gosub ? OP_GOSUB : OP_JMP, start);
        return;
    }
    case KW_RETURN:
        needs_program = true;
        emit_at(OP_RETURN, start);
        next();
        return;
    case KW_END:
        emit8(OP_END);
        next();
        return;
    case KW_STOP:
        emit8(OP_STOP);
        next();
        return;
    case KW_FOR:
        st_for(start);
        return;
    case KW_NEXT:
        st_next(start);
        return;
    case KW_DIM:
        st_dim();
        return;
    case KW_READ:
        next();
        {
            std::uint8_t kinds[INPUT_ITEMS];
            int count = 0;
            targets(false, kinds, &count);
        }
        return;
    case KW_DATA:
        st_data();
        return;
    case KW_RESTORE:
        next();
        emit8(OP_RESTORE);
        if (tok.kind == T_NUM)
            line_target(true);
        else
            emit16(0);
        return;
    case KW_ON:
        st_on(start);
        return;
    case KW_DEF:
        st_def(start);
        return;
    case KW_INPUT:
        st_input(start);
        return;
    case KW_RANDOMIZE:
        next();
        if (statement_end()) {
            emit8(OP_RANDOMIZE);
            emit8(0);
            return;
        }
        expr_of(TY_NUM);
        emit8(OP_RANDOMIZE);
        emit8(1);
        pop();
        return;
    case KW_PAUSE:
        next();
        expr_of(TY_NUM);
        emit_at(OP_PAUSE, start);
        pop();
        return;
    case KW_TIMER:
        next();
        expect_op('=');
        expr_of(TY_NUM);
        emit8(OP_TIMERSET);
        pop();
        return;
    case KW_SETPIN:
        st_setpin(start);
        return;
    case KW_PWM:
        st_pwm(start);
        return;
    case KW_SETTICK:
        st_settick(start);
        return;
    case KW_IRETURN:
        next();
        emit_at(OP_IRETURN, start);
        return;
    case KW_PIN:
        next();
        expect_op('(');
        expr_of(TY_TEXT);
        expect_op(')');
        expect_op('=');
        expr_of(TY_NUM);
        if (bad()) return;
        emit_at(OP_PINSET, start);
        pop(2);
        release_temps();
        return;
    default:
        fail(MIREL_INVALID_KEYWORD, C_KEYWORD_NO_STATEMENT, start);
        return;
    }
    release_temps();
}

// The line number at a text line's start: digits (at most 5 count), -2 for more, -1 for none.
std::int32_t line_number(std::uint32_t* p) {
    std::int32_t n = 0;
    int digits = 0;
    while (is_digit(at(*p))) {
        if (digits < 6) n = n * 10 + (at(*p) - '0');
        ++digits;
        ++*p;
    }
    if (digits == 0) return -1;
    return digits > 5 ? -2 : n;
}

void compile_line(std::uint32_t line_start, std::int32_t* last_number) {
    std::uint32_t p = line_start;
    while (at(p) == ' ' || at(p) == '\t')
        ++p;
    const std::int32_t n = line_number(&p);
    bad_code = 0;
    rolled_back = false;
    last_compare = 0xFFFFFFFFu;
    depth = 0;
    nest = 0;
    in_if = 0;
    pending_count = 0;
    made_temp = false;
    const std::uint32_t line_src = n == -1 ? p : line_start;
    std::int32_t shown = n;
    if (n >= 0) {
        *last_number = n;
    } else {
        // A text line without a number (or one too long) runs after the line before it.
        shown = *last_number >= 0 ? (*last_number | 0x40000000) : -1;
    }
    if (n >= 0) add_line(n, line_start);
    emit8(OP_LINE);
    emit32(static_cast<std::uint32_t>(shown));
    if (n == -1) {
        fail(MIREL_UNEXPECTED_TOKEN, C_NO_LINE_NUMBER, line_src);
    } else if (n == -2) {
        fail(MIREL_UNEXPECTED_TOKEN, C_LINE_NUMBER_LONG, line_start);
    } else {
        seek(p);
        statements();
    }
    if (bad()) {
        emit_at(OP_ERROR, bad_at);
        emit8(static_cast<std::uint32_t>(bad_code));
        emit8(bad_cause);
    }
    while (pending_count > 0)
        settle(code_len);
}

void resolve(mirel_refusal* why);

} // namespace

// ---- the load -----------------------------------------------------------------------------

namespace {

int load_failed;
bool arena_ready;
alignas(8) std::uint8_t typed_scratch[1024];
// The refusal, kept for classic_explain.
int refused_kind;
std::int32_t missing[MAX_LINENUM_BUFFER_DEPTH];
int missing_count;
std::int32_t duplicated[MAX_LINENUM_BUFFER_DEPTH];
int duplicated_count;
std::uint32_t refused_length;

bool lines_sorted() {
    for (int i = 1; i < line_count; ++i)
        if (lines[i].num <= lines[i - 1].num) return false;
    return true;
}

// The line row of number n: the first, and how many carry it.
int find_line(std::int32_t n, bool sorted, int* copies) {
    *copies = 0;
    if (sorted) {
        int lo = 0;
        int hi = line_count;
        while (lo < hi) {
            const int mid = (lo + hi) / 2;
            if (lines[mid].num < n)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo < line_count && lines[lo].num == n) {
            *copies = 1;
            return lo;
        }
        return -1;
    }
    int first = -1;
    for (int i = 0; i < line_count; ++i)
        if (lines[i].num == n) {
            if (first < 0) first = i;
            ++*copies;
        }
    return first;
}

void note(std::int32_t* list, int* count, std::int32_t n) {
    for (int i = 0; i < *count; ++i)
        if (list[i] == n) return;
    if (*count < MAX_LINENUM_BUFFER_DEPTH) list[(*count)++] = n;
}

void resolve(mirel_refusal*) {
    const bool sorted = lines_sorted();
    for (std::uint32_t k = 1; k <= fixup_count; ++k) {
        const fixup_row& f = fixups[-static_cast<long>(k)];
        int copies = 0;
        const int row = find_line(f.num, sorted, &copies);
        if (row < 0) {
            note(missing, &missing_count, f.num);
            continue;
        }
        if (copies > 1) note(duplicated, &duplicated_count, f.num);
        if (f.data != 0) {
            int d = 0;
            while (d < data_count && data_list[d] < lines[row].src)
                ++d;
            patch16(f.code_pos, static_cast<std::uint32_t>(d));
        } else {
            patch16(f.code_pos, lines[row].code_pos);
        }
    }
}

} // namespace

} // namespace classic

using namespace classic;

void classic_run_reset(int mode); // classic_run.cpp: the run's state for a new load

void classic_init(char* program, int mode) {
    text = program;
    text_len = static_cast<std::uint32_t>(std::strlen(program));
    load_failed = 0;
    refused_kind = MIREL_REFUSED_NONE;
    missing_count = 0;
    duplicated_count = 0;
    refused_length = text_len;
    code_len = 0;
    map_count = 0;
    full = false;
    dry = false;
    data_count = 0;
    line_count = 0;
    fixup_count = 0;
    for_count = 0;
    needs_program = false;
    scratch_full = false;
    // A line typed before any program ran starts the arena as a run would.
    const int asked_mode = mode;
    if (mode != 0 && !arena_ready) mode = 0;
    arena_ready = true;
    if (mode == 0) {
        name_count = 0;
        pool_used = 0;
        array_count = 0;
        slot_count = 0;
        slot_cap = NAMES_MAX;
        arena_reset(0);
    }
    // Functions belong to the program's code, which a typed line replaces.
    for (int i = 0; i < fn_count; ++i)
        fns[i].code = 0;
    if (mode == 0) fn_count = 0;
    // The arena's free part holds the line and jump tables while a program's load runs; a typed
    // line, whose variables fill the arena, has a small table of its own.
    if (mode == 0) {
        scratch_rows = ARENA_BYTES;
        lines = reinterpret_cast<line_row*>(arena);
    } else {
        scratch_rows = sizeof typed_scratch;
        lines = reinterpret_cast<line_row*>(typed_scratch);
    }
    fixups = reinterpret_cast<fixup_row*>(reinterpret_cast<std::uint8_t*>(lines) + scratch_rows);

    std::int32_t last = -1;
    std::uint32_t p = 0;
    while (p < text_len) {
        std::uint32_t e = p;
        while (e < text_len && text[e] != '\n')
            ++e;
        std::uint32_t q = p;
        while (q < e && (text[q] == ' ' || text[q] == '\t' || text[q] == '\r'))
            ++q;
        if (q < e) compile_line(p, &last); // blank text lines hold nothing
        p = e + 1;
    }
    emit8(OP_END);
    if (!full && !scratch_full) resolve(nullptr);
    if (mode == 0) {
        // The scalars' room: those the program names and a few more for typed lines.
        slot_cap = slot_count + SLOT_SPARE;
        arena_reset(slot_cap);
    }
    if (full || scratch_full) {
        refused_kind = MIREL_REFUSED_CODE_FULL;
        load_failed = 1;
    } else if ((missing_count > 0 || duplicated_count > 0) && !(asked_mode == 1 && needs_program)) {
        refused_kind = MIREL_REFUSED_JUMP_LINES;
        load_failed = 1;
    }
    classic_run_reset(mode);
}

int classic_load_failed(void) {
    return load_failed;
}

void classic_explain(mirel_refusal* why) {
    std::memset(why, 0, sizeof *why);
    why->kind = refused_kind;
    why->length = refused_length;
    why->offset = refused_length;
    why->line = -1;
    if (refused_kind == MIREL_REFUSED_JUMP_LINES) {
        why->pass = 3;
        why->missing_count = missing_count;
        for (int i = 0; i < missing_count; ++i)
            why->missing[i] = missing[i];
        why->duplicated_count = duplicated_count;
        for (int i = 0; i < duplicated_count; ++i)
            why->duplicated[i] = duplicated[i];
    } else if (refused_kind == MIREL_REFUSED_CODE_FULL) {
        why->limit = CODE_BYTES;
    }
}

int classic_lines(void) {
    return line_count;
}

bool classic_needs_program(void) {
    return needs_program;
}

const char* classic_fault(void) {
    if (code_len + 4 * map_count > CODE_BYTES + 1) return "code and its map overlap";
    for (std::uint32_t k = 0; k < map_count; ++k) {
        const std::uint16_t* m = map_at(k);
        if (m[0] >= code_len) return "a map entry past the code";
        if (m[1] > text_len) return "a map entry past the text";
        if (k > 0 && m[0] < map_at(k - 1)[0]) return "the map out of order";
    }
    for (int i = 0; i < data_count; ++i)
        if (data_list[i] > text_len) return "a DATA statement past the text";
    if (slot_count > slot_cap || array_count > ARRAYS_MAX || fn_count > FNS_MAX)
        return "more names than their tables hold";
    return nullptr;
}
