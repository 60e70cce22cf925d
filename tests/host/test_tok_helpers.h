// Helpers for the lexer and pre-parser tests: writable copies of program texts and token streams.
#pragma once

#include "tokenizer.h"

#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tok_test {

// Exactly the text plus its NUL, on the heap, so a sanitizer build flags any read past the NUL.
inline std::vector<char> writable(std::string_view text) {
    std::vector<char> buf(text.size() + 1);
    std::memcpy(buf.data(), text.data(), text.size());
    buf[text.size()] = '\0';
    return buf;
}

// The text of a buffer made by writable(), without its NUL (it may hold bytes above 0x7F).
inline std::string text_of(const std::vector<char>& buf) {
    return std::string(buf.data(), buf.size() - 1);
}

inline const char* token_name(int token) {
    static const char* const names[] = {
        "ERROR", "ENDOFINPUT", "NUMBER",    "STRING", "VARIABLE",  "LET",       "PRINT",
        "IF",    "THEN",       "ELSE",      "FOR",    "TO",        "NEXT",      "GOTO",
        "GOSUB", "RETURN",     "END",       "COMMA",  "SEMICOLON", "PLUS",      "MINUS",
        "AND",   "OR",         "ASTR",      "SLASH",  "MOD",       "LEFTPAREN", "RIGHTPAREN",
        "LT",    "GT",         "EQ",        "CR",     "LINENUM",   "HEXNUM",    "STEP",
        "REM",   "XOR",        "STRINGVAR", "ABS",    "RIGHTSTR"};
    return (token >= 0 && token <= TOKENIZER_RIGHTSTR) ? names[token] : "?";
}

// One token as the tests compare it: numbers, hex constants and variables carry their value,
// string literals their text.
struct Tok {
    int token;
    int value = 0;
    std::string text = {};
    bool operator==(const Tok&) const = default;
};

inline void PrintTo(const Tok& t, std::ostream* os) {
    *os << token_name(t.token);
    if (t.value != 0) *os << '(' << t.value << ')';
    if (!t.text.empty()) *os << "(\"" << t.text << "\")";
}

// Reads the current token's value the way the interpreter would.
inline Tok current_tok() {
    Tok t{tokenizer_token()};
    switch (t.token) {
    case TOKENIZER_NUMBER:
    case TOKENIZER_LINENUM:
        t.value = tokenizer_num();
        break;
    case TOKENIZER_HEXNUM:
        t.value = tokenizer_hexnum();
        break;
    case TOKENIZER_VARIABLE:
    case TOKENIZER_STRINGVAR:
        t.value = tokenizer_variable_num();
        break;
    case TOKENIZER_STRING: {
        char buf[128] = {};
        tokenizer_string(buf, static_cast<int>(sizeof buf) - 1);
        t.text = buf;
        break;
    }
    default:
        break;
    }
    return t;
}

// The token stream of a buffer from its first byte, up to and including ENDOFINPUT or the
// first ERROR. The lexer is left in `mode`.
inline std::vector<Tok> lex_buffer(char* text, int mode) {
    tokenizer_set_parser_mode(mode);
    tokenizer_init(text);
    std::vector<Tok> out;
    for (int guard = 0; guard < 4096; ++guard) {
        out.push_back(current_tok());
        const int t = out.back().token;
        if (t == TOKENIZER_ENDOFINPUT || t == TOKENIZER_ERROR) return out;
        tokenizer_next();
    }
    out.push_back(Tok{-1}); // the scan did not end
    return out;
}

inline std::vector<Tok> lex(std::string_view text, int mode) {
    auto buf = writable(text);
    return lex_buffer(buf.data(), mode);
}

constexpr int PREPARSE_MODE = 0;
constexpr int RUN_MODE = 1;

} // namespace tok_test
