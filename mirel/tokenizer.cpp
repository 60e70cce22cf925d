// Lexer and pre-parser. The first pre-parse pass rewrites each keyword in place into two token
// bytes (0x01, 0x80 + row), so that at run time a keyword costs one byte test and a row lookup.
// Every scan stops at the text's NUL; nothing here reads past it or allocates.
#include "tokenizer.h"

#include <cstring>
#include <iterator>

// ORDER: rows keep their numbers, which rewritten program texts carry (see tokenizer.h). The
// pre-parser tries the rows in this order, so a keyword that begins with another (none today)
// must stand before it.
constexpr keyword_token keywords[TOKENIZER_KEYWORD_ROWS + 1] = {
    {"RETURN", TOKENIZER_RETURN},
    {"PRINT", TOKENIZER_PRINT},
    {"GOSUB", TOKENIZER_GOSUB},
    {"THEN", TOKENIZER_THEN},
    {"ELSE", TOKENIZER_ELSE},
    {"NEXT", TOKENIZER_NEXT},
    {"GOTO", TOKENIZER_GOTO},
    {"LET", TOKENIZER_LET},
    {"FOR", TOKENIZER_FOR},
    {"END", TOKENIZER_END},
    {"IF", TOKENIZER_IF},
    {"TO", TOKENIZER_TO},
    {"RIGHT$", TOKENIZER_RIGHTSTR},
    {"STEP", TOKENIZER_STEP},
    {"REM", TOKENIZER_REM},
    {"ABS", TOKENIZER_ABS},
    {nullptr, 0},
};

linenum_buffer linenum_stack[MAX_LINENUM_BUFFER_DEPTH];
int linenum_stack_ptr = 0;

namespace {
// Stand-in text so the lexer never holds a null position (before the first init, or a null text).
char empty_text[1] = {'\0'};
} // namespace

namespace tokenizer_state {
char* ptr = empty_text;
char* nextptr = empty_text;
// Where tokenizer_next reads next (nextptr with the blanks after it skipped), when a kept token
// told it; null after every other read, so that tokenizer_next skips the blanks itself.
char* next_start = nullptr;
int current_token = TOKENIZER_ERROR;
uintptr_t cache_len = 0;       // positions kept (the text and its NUL); 0: entries off
unsigned cache_generation = 0; // counts the times entries were started afresh
} // namespace tokenizer_state

using namespace tokenizer_state;

namespace {

constexpr unsigned char KEYWORD_MARKER = 0x01;
constexpr unsigned char KEYWORD_ROW_BASE = 0x80;
constexpr int TOKEN_COUNT = TOKENIZER_COUNT;

// Lengths of the keyword texts, so run mode never measures a text.
constexpr int keyword_length(const char* s) {
    int n = 0;
    while (s[n] != '\0')
        ++n;
    return n;
}
struct keyword_lengths {
    unsigned char len[TOKENIZER_KEYWORD_ROWS];
};
constexpr keyword_lengths measure_keywords() {
    keyword_lengths k{};
    for (int row = 0; row < TOKENIZER_KEYWORD_ROWS; ++row)
        k.len[row] = static_cast<unsigned char>(keyword_length(keywords[row].keyword));
    return k;
}
constexpr keyword_lengths KEYWORD_LEN = measure_keywords();
static_assert(KEYWORD_LEN.len[0] == 6 && KEYWORD_LEN.len[10] == 2 && KEYWORD_LEN.len[12] == 6,
              "keyword lengths");

// What each token code is. ORDER: one row per code, in code order; the static_asserts below
// hold it to the enum, to keywords[] and to singlechar.
enum token_kind : unsigned char {
    KIND_SPECIAL, // produced by the lexer itself (error, end of input, line number)
    KIND_VALUE,   // a literal or a variable
    KIND_KEYWORD, // spelled in keywords[]
    KIND_SINGLE,  // one character (singlechar)
};
struct token_row {
    int token;
    token_kind kind;
    unsigned char expr_class; // 1 an integer expression starts here, 2 a string one, 0 neither
};
constexpr token_row TOKENS[] = {
    {TOKENIZER_ERROR, KIND_SPECIAL, 0},     {TOKENIZER_ENDOFINPUT, KIND_SPECIAL, 0},
    {TOKENIZER_NUMBER, KIND_VALUE, 1},      {TOKENIZER_STRING, KIND_VALUE, 2},
    {TOKENIZER_VARIABLE, KIND_VALUE, 1},    {TOKENIZER_LET, KIND_KEYWORD, 0},
    {TOKENIZER_PRINT, KIND_KEYWORD, 0},     {TOKENIZER_IF, KIND_KEYWORD, 0},
    {TOKENIZER_THEN, KIND_KEYWORD, 0},      {TOKENIZER_ELSE, KIND_KEYWORD, 0},
    {TOKENIZER_FOR, KIND_KEYWORD, 0},       {TOKENIZER_TO, KIND_KEYWORD, 0},
    {TOKENIZER_NEXT, KIND_KEYWORD, 0},      {TOKENIZER_GOTO, KIND_KEYWORD, 0},
    {TOKENIZER_GOSUB, KIND_KEYWORD, 0},     {TOKENIZER_RETURN, KIND_KEYWORD, 0},
    {TOKENIZER_END, KIND_KEYWORD, 0},       {TOKENIZER_COMMA, KIND_SINGLE, 0},
    {TOKENIZER_SEMICOLON, KIND_SINGLE, 0},  {TOKENIZER_PLUS, KIND_SINGLE, 0},
    {TOKENIZER_MINUS, KIND_SINGLE, 1},      {TOKENIZER_AND, KIND_SINGLE, 0},
    {TOKENIZER_OR, KIND_SINGLE, 0},         {TOKENIZER_ASTR, KIND_SINGLE, 0},
    {TOKENIZER_SLASH, KIND_SINGLE, 0},      {TOKENIZER_MOD, KIND_SINGLE, 0},
    {TOKENIZER_LEFTPAREN, KIND_SINGLE, 0}, // not 1: callers that accept "(" test for it
    {TOKENIZER_RIGHTPAREN, KIND_SINGLE, 0}, {TOKENIZER_LT, KIND_SINGLE, 0},
    {TOKENIZER_GT, KIND_SINGLE, 0},         {TOKENIZER_EQ, KIND_SINGLE, 0},
    {TOKENIZER_CR, KIND_SINGLE, 0},         {TOKENIZER_LINENUM, KIND_SPECIAL, 0},
    {TOKENIZER_HEXNUM, KIND_VALUE, 1},      {TOKENIZER_STEP, KIND_KEYWORD, 0},
    {TOKENIZER_REM, KIND_KEYWORD, 0},       {TOKENIZER_XOR, KIND_SINGLE, 0},
    {TOKENIZER_STRINGVAR, KIND_VALUE, 2},   {TOKENIZER_ABS, KIND_KEYWORD, 1},
    {TOKENIZER_RIGHTSTR, KIND_KEYWORD, 2},
};
static_assert(std::size(TOKENS) == TOKEN_COUNT, "TOKENS needs one row per token code");

constexpr bool tokens_in_code_order() {
    for (int t = 0; t < TOKEN_COUNT; ++t)
        if (TOKENS[t].token != t) return false;
    return true;
}
static_assert(tokens_in_code_order(), "TOKENS row t must describe token code t");

// Every keyword token has exactly one row in keywords[], every row is a keyword token, and the
// terminator closes the table.
constexpr bool keyword_rows_match() {
    int keyword_tokens = 0;
    for (int t = 0; t < TOKEN_COUNT; ++t) {
        int rows = 0;
        for (int row = 0; row < TOKENIZER_KEYWORD_ROWS; ++row)
            if (keywords[row].token == t) ++rows;
        if (TOKENS[t].kind == KIND_KEYWORD) {
            ++keyword_tokens;
            if (rows != 1) return false;
        } else if (rows != 0) {
            return false;
        }
    }
    for (int row = 0; row < TOKENIZER_KEYWORD_ROWS; ++row)
        if (keywords[row].keyword == nullptr) return false;
    return keyword_tokens == TOKENIZER_KEYWORD_ROWS &&
           keywords[TOKENIZER_KEYWORD_ROWS].keyword == nullptr;
}
static_assert(keyword_rows_match(),
              "keywords[] and TOKENIZER_KEYWORD_ROWS must hold each keyword token of TOKENS once");
static_assert(TOKENIZER_KEYWORD_ROWS == 16, "the keyword rows do not change");

struct expr_classes {
    unsigned char of[TOKEN_COUNT];
};
constexpr expr_classes make_expr_classes() {
    expr_classes e{};
    for (int t = 0; t < TOKEN_COUNT; ++t)
        e.of[t] = TOKENS[t].expr_class;
    return e;
}
constexpr expr_classes EXPR_CLASS = make_expr_classes();

char* text_start = empty_text; // first byte of the text being read; skipline never goes below it
char* index_text = empty_text; // the text the line index belongs to
int akt_token = TOKENIZER_CR;
int parser_mode = 0;
int failed_pass = 0; // result of the latest pre-parse

inline unsigned char byte_at(const char* p, int offset) {
    return static_cast<unsigned char>(p[offset]);
}

inline int isdigit_kx(unsigned char c) {
    return (c >= '0' && c <= '9') ? 1 : 0;
}

inline int hexdigit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// "0", "x" or "X", a hexadecimal digit; short-circuits at the first byte that fails.
inline int ishex_kx(const char* p) {
    return (byte_at(p, 0) == '0' && (byte_at(p, 1) == 'x' || byte_at(p, 1) == 'X') &&
            hexdigit(byte_at(p, 2)) >= 0)
               ? 1
               : 0;
}

constexpr int singlechar(unsigned char c) {
    switch (c) {
    case '\n':
        return TOKENIZER_CR;
    case ',':
        return TOKENIZER_COMMA;
    case ';':
        return TOKENIZER_SEMICOLON;
    case '+':
        return TOKENIZER_PLUS;
    case '-':
        return TOKENIZER_MINUS;
    case '&':
        return TOKENIZER_AND;
    case '|':
        return TOKENIZER_OR;
    case '^':
        return TOKENIZER_XOR;
    case '*':
        return TOKENIZER_ASTR;
    case '/':
        return TOKENIZER_SLASH;
    case '%':
        return TOKENIZER_MOD;
    case '(':
        return TOKENIZER_LEFTPAREN;
    case ')':
        return TOKENIZER_RIGHTPAREN;
    case '<':
        return TOKENIZER_LT;
    case '>':
        return TOKENIZER_GT;
    case '=':
        return TOKENIZER_EQ;
    default:
        return 0;
    }
}

// Each one-character token has its character, and singlechar makes nothing else.
constexpr bool single_chars_match() {
    for (int t = 0; t < TOKEN_COUNT; ++t) {
        bool found = false;
        for (int c = 0; c < 256; ++c)
            if (t != 0 && singlechar(static_cast<unsigned char>(c)) == t) found = true;
        if (found != (TOKENS[t].kind == KIND_SINGLE)) return false;
    }
    return true;
}
static_assert(single_chars_match(),
              "singlechar must make exactly the KIND_SINGLE tokens of TOKENS");

// What a byte starts, by one table lookup instead of a chain of tests. The classes are
// disjoint, so the lookup decides exactly as the tests in their fixed order would. A single
// character is stored as its token code (below TOKENIZER_COUNT); the other classes lie above.
enum : unsigned char {
    BYTE_END = 64, // NUL
    BYTE_MARKER,   // 0x01, a keyword in token-byte form
    BYTE_LOWER,    // a..z
    BYTE_DIGIT,    // 0..9
    BYTE_QUOTE,    // a string literal
    BYTE_OTHER,    // starts no token in run mode (in pre-parse mode perhaps keyword text)
};
static_assert(TOKEN_COUNT < BYTE_END, "byte classes lie above the token codes");
struct byte_classes {
    unsigned char of[256];
};
constexpr byte_classes make_byte_classes() {
    byte_classes b{};
    for (int c = 0; c < 256; ++c) {
        const auto u = static_cast<unsigned char>(c);
        unsigned char k = BYTE_OTHER;
        if (u == '\0')
            k = BYTE_END;
        else if (u == KEYWORD_MARKER)
            k = BYTE_MARKER;
        else if (u >= 'a' && u <= 'z')
            k = BYTE_LOWER;
        else if (u >= '0' && u <= '9')
            k = BYTE_DIGIT;
        else if (singlechar(u) != 0)
            k = static_cast<unsigned char>(singlechar(u));
        else if (u == '"')
            k = BYTE_QUOTE;
        b.of[c] = k;
    }
    return b;
}
constexpr byte_classes BYTE_CLASS = make_byte_classes();
static_assert(BYTE_CLASS.of[0x0A] == TOKENIZER_CR && BYTE_CLASS.of[0x3D] == TOKENIZER_EQ &&
                  BYTE_CLASS.of[0x24] == BYTE_OTHER && BYTE_CLASS.of[0x20] == BYTE_OTHER,
              "byte classes: line feed, '=', '$', blank");

// The value of the decimal number decoded last, so that tokenizer_num need not convert the
// digits a second time. Used only while ptr stands where that number was read; every decoding
// read clears it. A token taken from its kept entry (below) leaves it alone: it can only be set
// within the kept text, which no longer changes, so it still holds the atoi value there.
const char* num_at = nullptr;
int num_value = 0;

// Tokens of the pre-parsed text, kept by their position. Once the pre-parse has succeeded the
// text does not change, and in run mode the token read at a position is always the same, with
// the same end: only a number depends on what was read before it (line number or not, decimal
// or hexadecimal), and the entry records that. So each position is decoded once, and every
// later read there (each pass of a loop) takes the token, its end, the blanks after it and the
// atoi value of its text from the entry. Error and end tokens are never kept. The entries cover
// the board's program buffer; a longer text, another text, a text changed after its pre-parse
// or a mode set from outside turns them off until the next successful pre-parse.
constexpr int TOKEN_CACHE_SIZE = MAX_PROGRAM_LEN + 1;
// Eight bytes, so an entry is found by one shift; the atoi values, read far less often, sit
// in their own array.
struct kept_token {
    uint16_t len;   // nextptr - position
    uint16_t start; // where tokenizer_next reads next - position: len plus the blanks after
    uint8_t tag;    // token code, + KEPT_LINE_START if read first on a line; 0: nothing kept
    uint8_t unused[3];
};
static_assert(sizeof(kept_token) == 8, "entries are found by a shift");
constexpr uint8_t KEPT_LINE_START = 64;
static_assert(TOKEN_COUNT <= KEPT_LINE_START, "token codes fit below the line-start flag");
kept_token token_cache[TOKEN_CACHE_SIZE];
int32_t kept_value[TOKEN_CACHE_SIZE]; // tokenizer_num at each kept position
const char* cache_text = nullptr;     // the pre-parsed text the entries belong to
char cache_copy[TOKEN_CACHE_SIZE];    // that text as pre-parsed, to tell a changed text

// Where each indexed line number stands in linenum_stack, so that a jump finds its entry by
// one hash probe or a few instead of going through the entries one by one. Built when a
// pre-parse succeeds, from the first entry of each number; a number not found here is still
// looked for entry by entry, so a jump finds exactly the entry the linear search finds.
constexpr unsigned INDEX_SLOTS = 256; // a power of two, well above the entries
static_assert(MAX_LINENUM_BUFFER_DEPTH < 255 && MAX_LINENUM_BUFFER_DEPTH * 2 < INDEX_SLOTS,
              "slots hold an entry number + 1 in a byte and stay at most half full");
uint8_t index_slot[INDEX_SLOTS]; // entry number + 1; 0 = empty

inline unsigned slot_of(int linenum) {
    return (static_cast<uint32_t>(linenum) * 2654435761u) >> 24; // top 8 bits: 0..255
}

void build_index_slots() {
    std::memset(index_slot, 0, sizeof index_slot);
    for (int i = 0; i < linenum_stack_ptr && i < MAX_LINENUM_BUFFER_DEPTH; ++i) {
        const int nr = linenum_stack[i].line_nr;
        unsigned s = slot_of(nr);
        while (index_slot[s] != 0 && linenum_stack[index_slot[s] - 1].line_nr != nr)
            s = (s + 1) & (INDEX_SLOTS - 1);
        if (index_slot[s] == 0) index_slot[s] = static_cast<uint8_t>(i + 1);
    }
}

// The entry the linear search would find for linenum among the first `used`, or -1.
inline int find_entry(int linenum, int used) {
    for (unsigned s = slot_of(linenum); index_slot[s] != 0; s = (s + 1) & (INDEX_SLOTS - 1)) {
        const int e = index_slot[s] - 1;
        if (e < used && linenum_stack[e].line_nr == linenum) return e;
    }
    for (int i = 0; i < used; ++i) {
        if (linenum_stack[i].line_nr == linenum) return i;
    }
    return -1;
}

inline void cache_off() {
    cache_len = 0;
}

// As atoi, but accumulated in unsigned so that no digit string can overflow.
int atoi_at(const char* p) {
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    unsigned value = 0;
    while (isdigit_kx(static_cast<unsigned char>(*p)) != 0) {
        value = value * 10U + static_cast<unsigned>(*p - '0');
        ++p;
    }
    if (negative) value = 0U - value;
    return static_cast<int>(value);
}

// A keyword in token-byte form. A stray 0x01 (second byte outside 0x80..0x8F, or leftover
// letters cut short by the NUL) is an error, so no row outside 0..15 is read and the token
// never ends past the NUL: the leftover letters are tested in order, up to the first NUL.
inline int read_marker(char* p) {
    const unsigned row = static_cast<unsigned>(byte_at(p, 1)) - KEYWORD_ROW_BASE;
    if (row >= static_cast<unsigned>(TOKENIZER_KEYWORD_ROWS)) return TOKENIZER_ERROR;
    const int len = KEYWORD_LEN.len[row];
    for (int i = 2; i < len; ++i) {
        if (p[i] == '\0') return TOKENIZER_ERROR;
    }
    nextptr = p + len;
    return keywords[row].token;
}

inline int read_number(char* p) {
    if (akt_token != TOKENIZER_CR && ishex_kx(p)) {
        for (int i = 3; i < MAX_HEXLEN; ++i) {
            if (hexdigit(byte_at(p, i)) < 0) {
                nextptr = p + i;
                return TOKENIZER_HEXNUM;
            }
        }
        return TOKENIZER_ERROR;
    }
    // The value is gathered while the digits are checked; at most 5 digits, so no overflow.
    int value = 0;
    for (int i = 0; i < MAX_NUMLEN; ++i) {
        const unsigned digit = static_cast<unsigned>(byte_at(p, i)) - '0';
        if (digit > 9) {
            nextptr = p + i;
            num_at = p;
            num_value = value;
            return akt_token == TOKENIZER_CR ? TOKENIZER_LINENUM : TOKENIZER_NUMBER;
        }
        value = value * 10 + static_cast<int>(digit);
    }
    return TOKENIZER_ERROR;
}

// A literal with no closing quote before the NUL is an error: nothing could copy it.
inline int read_string(char* p) {
    const char* q = p + 1;
    while (*q != '\0' && *q != '"')
        ++q;
    if (*q == '\0') return TOKENIZER_ERROR;
    nextptr = p + (q - p) + 1;
    return TOKENIZER_STRING;
}

inline int read_variable(char* p) {
    if (p[1] == '$') {
        nextptr = p + 2;
        return TOKENIZER_STRINGVAR;
    }
    nextptr = p + 1;
    return TOKENIZER_VARIABLE;
}

// Pre-parse mode only: each keyword letter matches its own or its lower-case code (+32).
// A NUL never matches, so the comparison stops inside the text.
[[gnu::noinline]] int read_keyword_text(char* p) { // off the run-mode path
    for (int row = 0; row < TOKENIZER_KEYWORD_ROWS; ++row) {
        const char* kw = keywords[row].keyword;
        int i = 0;
        for (; kw[i] != '\0'; ++i) {
            const int c = static_cast<unsigned char>(kw[i]);
            const int b = byte_at(p, i);
            if (b != c && b != c + 32) break;
        }
        if (kw[i] == '\0') {
            nextptr = p + i;
            return keywords[row].token;
        }
    }
    return 0;
}

// Reads the token at p (which is ptr). Run mode tries: NUL, marker, lower-case letter, digit,
// single character, quote; pre-parse mode: NUL, marker, digit, single character, quote,
// keyword text, lower-case letter. The byte classes are disjoint, so one lookup serves both
// orders; only keyword text, tried before the letter in pre-parse mode, needs its own test.
[[gnu::always_inline]] inline int get_next_token(char* p) {
    num_at = nullptr;
    next_start = nullptr;
    const unsigned char k = BYTE_CLASS.of[byte_at(p, 0)];
    int token;
    if (k < BYTE_END) {
        nextptr = p + 1;
        token = k;
    } else {
        switch (k) {
        case BYTE_LOWER:
            if (parser_mode == 0) {
                if (int kw = read_keyword_text(p); kw != 0) {
                    token = kw;
                    break;
                }
            }
            token = read_variable(p);
            break;
        case BYTE_DIGIT:
            token = read_number(p);
            break;
        case BYTE_END:
            token = TOKENIZER_ENDOFINPUT;
            break;
        case BYTE_MARKER:
            token = read_marker(p);
            break;
        case BYTE_QUOTE:
            token = read_string(p);
            break;
        default: // upper-case keyword text in pre-parse mode, else no token
            token = parser_mode == 0 ? read_keyword_text(p) : TOKENIZER_ERROR;
            break;
        }
    }
    akt_token = token;
    return token;
}

// Every decoding read ends here. Inlined into tokenizer_next, which reads nearly every token.
[[gnu::always_inline]] inline void read_token_here() {
    current_token = get_next_token(ptr);
}

// Decodes the token at p (which is ptr) and keeps it in entry e (a miss: off the fast path).
[[gnu::noinline]] void read_and_keep(char* p, kept_token& e, uint8_t line_start) {
    akt_token = line_start != 0 ? TOKENIZER_CR : TOKENIZER_ERROR;
    read_token_here();
    const int token = current_token;
    if (token == TOKENIZER_ERROR || token == TOKENIZER_ENDOFINPUT) return;
    char* q = nextptr;
    while (*q == ' ')
        ++q;
    kept_value[&e - token_cache] = atoi_at(p);
    e.len = static_cast<uint16_t>(nextptr - p);
    e.start = static_cast<uint16_t>(q - p);
    e.tag = static_cast<uint8_t>(token | line_start);
    next_start = q;
}

[[gnu::noinline]] void read_plain(bool first_on_line) {
    akt_token = first_on_line ? TOKENIZER_CR : TOKENIZER_ERROR;
    read_token_here();
}

// Reads the token at p, from its kept entry when there is one. first_on_line: the token read
// before was a line feed, or the read starts a line (tokenizer_init, tokenizer_jumpfast); it is
// what akt_token tells a decoding read. A kept token leaves akt_token alone: every decoding
// read sets it from first_on_line again, and nothing else reads it.
//
// The entry's tag is the token code with KEPT_LINE_START added for a token read first on its
// line; it serves only a read of the same kind, and tag 0 is an empty entry.
[[gnu::always_inline]] inline void read_at(char* p, bool first_on_line) {
    ptr = p;
    const uintptr_t off = reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(cache_text);
    if (off >= cache_len) {
        read_plain(first_on_line);
        return;
    }
    kept_token& e = token_cache[off];
    const uint8_t line_start = first_on_line ? KEPT_LINE_START : 0;
    // (tag ^ line_start) is the token code when the kinds agree, 0 for an empty entry, and
    // KEPT_LINE_START or more when they differ: one compare tells a usable entry.
    const unsigned token = static_cast<unsigned>(e.tag ^ line_start);
    if (token - 1u >= static_cast<unsigned>(KEPT_LINE_START - 1)) {
        read_and_keep(p, e, line_start);
        return;
    }
    nextptr = p + e.len;
    next_start = p + e.start;
    current_token = static_cast<int>(token);
}

// The reads that start a scan or a line: tokenizer_init and tokenizer_jumpfast set akt_token
// to TOKENIZER_CR first.
void read_token() {
    read_at(ptr, akt_token == TOKENIZER_CR);
}

// --- pre-parser passes -------------------------------------------------------------------------

constexpr int PASS_END = 1;
constexpr int PASS_ERROR = 2;
constexpr int PASS_COUNT = 3;

// After REM the rest of the line is a comment and is never read as tokens.
inline void move_on() {
    if (current_token == TOKENIZER_REM)
        tokenizer_skipline();
    else
        tokenizer_next();
}

int check_linenum(int linenum, int mode) {
    for (int i = 0; i < linenum_stack_ptr; ++i) {
        if (linenum_stack[i].line_nr == linenum) {
            if (mode == 1) linenum_stack[i].lineptr = ptr;
            return 1;
        }
    }
    return 0;
}

void add_linenum(int linenum) {
    if (linenum_stack_ptr < MAX_LINENUM_BUFFER_DEPTH && check_linenum(linenum, 0) == 0) {
        linenum_stack[linenum_stack_ptr].line_nr = linenum;
        linenum_stack[linenum_stack_ptr].lineptr = nullptr; // set only by the third pass
        ++linenum_stack_ptr;
    }
}

int exchange_keywords(char* /*program*/) {
    parser_mode = 0;
    int result;
    for (;;) {
        const int token = current_token;
        if (token == TOKENIZER_ERROR) {
            result = PASS_ERROR;
            break;
        }
        if (token == TOKENIZER_ENDOFINPUT) {
            result = PASS_END;
            break;
        }
        for (int row = 0; row < TOKENIZER_KEYWORD_ROWS; ++row) {
            if (keywords[row].token == token) {
                ptr[0] = static_cast<char>(KEYWORD_MARKER);
                ptr[1] = static_cast<char>(KEYWORD_ROW_BASE + row);
                break;
            }
        }
        move_on();
    }
    parser_mode = 1;
    return result;
}

int search_goto_gosub_for(char* /*program*/) {
    linenum_stack_ptr = 0;
    int merker = 0;
    for (;;) {
        const int token = current_token;
        if (token == TOKENIZER_ERROR) return PASS_ERROR;
        if (token == TOKENIZER_ENDOFINPUT) return PASS_END;
        if (token == TOKENIZER_LINENUM) {
            if (merker != 0) {
                add_linenum(tokenizer_num());
                merker = 0;
            }
        } else if (token == TOKENIZER_GOTO) {
            tokenizer_next();
            if (current_token == TOKENIZER_NUMBER) add_linenum(tokenizer_num());
        } else if (token == TOKENIZER_GOSUB) {
            tokenizer_next();
            if (current_token == TOKENIZER_NUMBER && linenum_stack_ptr < MAX_LINENUM_BUFFER_DEPTH) {
                add_linenum(tokenizer_num());
                merker = 1;
            }
        } else if (token == TOKENIZER_FOR) {
            merker = 1;
        }
        move_on();
    }
}

int search_linenum(char* /*program*/) {
    int linecnt = 0;
    int result;
    for (;;) {
        const int token = current_token;
        if (token == TOKENIZER_ERROR) {
            result = PASS_ERROR;
            break;
        }
        if (token == TOKENIZER_ENDOFINPUT) {
            result = PASS_END;
            break;
        }
        if (token == TOKENIZER_LINENUM) {
            if (check_linenum(tokenizer_num(), 1) != 0) ++linecnt;
            tokenizer_skipline();
            tokenizer_next();
        } else {
            tokenizer_next();
        }
    }
    if (linecnt != linenum_stack_ptr) return PASS_COUNT;
    // A missing target can be counted off against a duplicated line: the counts agree, but
    // that entry has no position to jump to, so the program is refused.
    for (int i = 0; i < linenum_stack_ptr; ++i) {
        if (linenum_stack[i].lineptr == nullptr) return PASS_COUNT;
    }
    return result;
}

} // namespace

extern "C" {

void tokenizer_init(char* program) {
    if (program == nullptr) program = empty_text;
    // The kept tokens serve only the pre-parsed text, and only while it is unchanged.
    if (cache_len != 0 && (program != cache_text || std::strcmp(program, cache_copy) != 0))
        cache_off();
    text_start = program;
    ptr = program;
    nextptr = program; // an error or end read here must not leave a position in another text
    akt_token = TOKENIZER_CR;
    read_token();
}

// Stops only at the end-of-input token, not at every ptr on a NUL: tokenizer_hexnum leaves ptr
// on the NUL of a text that ends with the constant, and the read at nextptr (that same NUL) then
// ends the scan instead of leaving callers on HEXNUM for ever.
void tokenizer_next(void) {
    if (current_token == TOKENIZER_ENDOFINPUT) return;
    char* p = next_start;
    if (p == nullptr) {
        p = nextptr;
        while (*p == ' ')
            ++p;
    }
    read_at(p, current_token == TOKENIZER_CR);
}

int tokenizer_token(void) {
    return current_token;
}

// The class follows from the token alone, so it is looked up when asked for rather than
// stored at every read.
int tokenizer_is_expr(void) {
    return EXPR_CLASS.of[current_token];
}

// As atoi (atoi_at). A kept position carries its value; on a decimal number just decoded the
// value is known too: the read stopped at the first non-digit, which is where atoi stops.
int tokenizer_num(void) {
    const uintptr_t off =
        reinterpret_cast<uintptr_t>(ptr) - reinterpret_cast<uintptr_t>(cache_text);
    if (off < cache_len && token_cache[off].tag != 0) return kept_value[off];
    if (ptr == num_at) return num_value;
    return atoi_at(ptr);
}

int tokenizer_hexnum(void) {
    // Checked first, so a call on anything but a hexadecimal constant moves nothing.
    if (ishex_kx(ptr) == 0) return 0;
    int value = 0;
    ptr += 2;
    for (int i = 0; i < MAX_HEXLEN - 2; ++i) {
        const int digit = hexdigit(byte_at(ptr, 0));
        if (digit < 0) break;
        value = value * 16 + digit;
        ++ptr;
    }
    return value;
}

void tokenizer_string(char* dest, int len) {
    if (current_token != TOKENIZER_STRING || len < 0 || dest == nullptr) return;
    const char* start = ptr + 1;
    const char* q = start;
    while (*q != '\0' && *q != '"')
        ++q;
    if (*q == '\0') return;
    int n = static_cast<int>(q - start);
    if (len < n) n = len;
    std::memcpy(dest, start, static_cast<std::size_t>(n));
    dest[n] = '\0';
}

int tokenizer_variable_num(void) {
    return static_cast<int>(byte_at(ptr, 0)) - 'a';
}

int tokenizer_finished(void) {
    return (*ptr == '\0' || current_token == TOKENIZER_ENDOFINPUT) ? 1 : 0;
}

void tokenizer_skipline(void) {
    // The current token's last byte, so a line feed token stays put; the text's first byte when
    // no token has been read yet.
    ptr = nextptr > text_start ? nextptr - 1 : text_start;
    while (*ptr != '\0' && *ptr != '\n')
        ++ptr;
    read_at(ptr, current_token == TOKENIZER_CR); // the token read last, as after tokenizer_next
}

void tokenizer_error_print(void) {}

// Nothing to set: tokenizer_is_expr derives the class from the current token.
void tokenizer_set_expression(void) {}

int tokenizer_pre_parse(char* program) {
    if (program == nullptr) program = empty_text;
    // Every pre-parse reads its first token in pre-parse mode, as at power-up, and forgets the
    // index of any earlier text.
    parser_mode = 0;
    linenum_stack_ptr = 0;
    index_text = program;
    cache_off();
    std::memset(index_slot, 0, sizeof index_slot);

    failed_pass = 1;
    tokenizer_init(program);
    if (exchange_keywords(program) != PASS_END) return 1;
    failed_pass = 2;
    tokenizer_init(program);
    if (search_goto_gosub_for(program) != PASS_END) return 2;
    failed_pass = 3;
    tokenizer_init(program);
    if (search_linenum(program) != PASS_END) return 3;
    failed_pass = 0;
    build_index_slots();
    // The text is final now: keep its tokens from here on, if it fits the entries.
    const std::size_t length = std::strlen(program);
    if (length < TOKEN_CACHE_SIZE) {
        std::memcpy(cache_copy, program, length + 1);
        std::memset(token_cache, 0, sizeof token_cache);
        cache_text = program;
        cache_len = length + 1;
        if (++cache_generation == 0) cache_generation = 1; // 0 means "none kept"
    }
    tokenizer_init(program);
    return 0;
}

int tokenizer_failed_pass(void) {
    return failed_pass;
}

int tokenizer_jumpfast(int linenum) {
    const int used =
        linenum_stack_ptr < MAX_LINENUM_BUFFER_DEPTH ? linenum_stack_ptr : MAX_LINENUM_BUFFER_DEPTH;
    const int i = find_entry(linenum, used);
    if (i < 0) return 0;
    char* target = linenum_stack[i].lineptr;
    if (target == nullptr) return 0; // no position in this text: the caller scans instead
    text_start = index_text;
    ptr = target;
    nextptr = target;
    akt_token = TOKENIZER_CR;
    read_token();
    return 1;
}

void tokenizer_set_parser_mode(int mode) {
    cache_off(); // a mode set from outside reads some other text
    parser_mode = mode != 0 ? 1 : 0;
}

const char* tokenizer_ptr(void) {
    return ptr;
}

const char* tokenizer_nextptr(void) {
    return nextptr;
}

int tokenizer_parser_mode(void) {
    return parser_mode;
}

} // extern "C"

void tokenizer_land(char* p, char* prev_end, bool first_on_line) {
    nextptr = prev_end;
    read_at(p, first_on_line);
}
