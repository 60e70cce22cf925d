/*
 * Turns the text of a manual page into runnable examples and marking faults, and later compares an
 * example's shown output with what it really printed. parse makes one forward pass over the lines,
 * taking each fenced block whole and remembering the last runnable one so that an output block can
 * attach to it. A malformed block is recorded as a fault and parsing goes on, except after an
 * unclosed fence. parse and output_matches share the same line splitting.
 */
#include "doc_examples.h"

#include <algorithm>
#include <sstream>

namespace docs {
namespace {

std::vector<std::string> words(const std::string& s) {
    std::istringstream in(s);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// A final newline adds no empty last line: "a\nb\n" and "a\nb" both give {a, b}, and empty text
// gives no lines, so output_matches ignores a missing last newline.
std::vector<std::string> split_lines(const std::string& s) {
    std::vector<std::string> out;
    std::string::size_type start = 0;
    while (start < s.size()) {
        auto nl = s.find('\n', start);
        if (nl == std::string::npos) nl = s.size();
        out.push_back(s.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

// A fence opens or closes with three backticks at the start of the line (the manual does
// not indent its fences).
bool is_fence(const std::string& line) {
    return line.rfind("```", 0) == 0;
}

} // namespace

Parsed parse(const std::filesystem::path& file, const std::string& text) {
    Parsed p;
    auto lines = split_lines(text);
    Example* last_runnable = nullptr; // the example an `output` block may belong to
    bool last_block_was_runnable = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!is_fence(lines[i])) {
            // Text between the blocks breaks the tie between an example and its output; empty
            // lines don't.
            if (!lines[i].empty()) last_block_was_runnable = false;
            continue;
        }
        int open_line = static_cast<int>(i) + 1;
        auto info = words(lines[i].substr(3));
        std::string body;
        size_t j = i + 1;
        // Only a line of exactly three backticks closes the block; one with a language after them
        // is body text.
        while (j < lines.size() && lines[j] != "```") {
            body += lines[j] + "\n";
            ++j;
        }
        if (j == lines.size()) {
            p.faults.push_back({file, open_line, "fence never closed"});
            break;
        }
        // Resume at the closing fence, which the loop's ++i steps over; otherwise it would be read
        // as an opening one.
        i = j;
        if (info.size() == 1 && info[0] == "output") {
            if (last_block_was_runnable && last_runnable && !last_runnable->output) {
                last_runnable->output = body;
            } else {
                p.faults.push_back({file, open_line, "output block without a runnable example"});
            }
            last_block_was_runnable = false;
            continue;
        }
        last_block_was_runnable = false;
        // Looks for `run` in any position, so that a misplaced one is reported below rather than
        // passed over as a plain block.
        bool runs = std::find(info.begin(), info.end(), "run") != info.end();
        if (!runs) continue;
        Example e;
        e.file = file;
        e.line = open_line;
        e.body = body;
        if (info.size() < 2 || info[1] != "run") {
            p.faults.push_back({file, open_line, "`run` must come right after the language"});
            continue;
        }
        if (info[0] == "sh") {
            e.kind = Kind::shell;
        } else if (info[0] == "basic") {
            e.kind = Kind::basic;
        } else if (info[0] == "console") {
            e.kind = Kind::console;
        } else if (info[0] == "gdb") {
            e.kind = Kind::gdb;
        } else {
            p.faults.push_back({file, open_line, "no runnable examples in " + info[0]});
            continue;
        }
        bool ok = true;
        for (size_t k = 2; k < info.size(); ++k) {
            const auto& w = info[k];
            if (w.rfind("--", 0) == 0) {
                e.args.push_back(w);
            } else if (w.rfind("status=", 0) == 0 && w.size() > 7 &&
                       w.find_first_not_of("0123456789", 7) == std::string::npos) {
                e.status = std::stoi(w.substr(7));
            } else {
                p.faults.push_back({file, open_line, "unknown word after run: " + w});
                ok = false;
            }
        }
        if (!ok) continue;
        p.examples.push_back(std::move(e));
        // A push_back may move the examples, so the pointer is taken anew after each one and never
        // used across the next.
        last_runnable = &p.examples.back();
        last_block_was_runnable = true;
    }
    return p;
}

std::vector<std::filesystem::path> manual_files(const std::filesystem::path& repo) {
    std::vector<std::filesystem::path> files{"README.md"};
    std::vector<std::filesystem::path> under;
    if (std::filesystem::is_directory(repo / "docs")) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(repo / "docs")) {
            if (entry.is_regular_file() && entry.path().extension() == ".md")
                under.push_back(std::filesystem::relative(entry.path(), repo));
        }
    }
    // Directory iteration has no specified order; sorting keeps the order of the tests stable,
    // with README.md first.
    std::sort(under.begin(), under.end());
    files.insert(files.end(), under.begin(), under.end());
    return files;
}

bool output_matches(const std::string& expected, const std::string& actual) {
    auto want = split_lines(expected);
    auto got = split_lines(actual);
    // Classic glob matching with `...` as the star, over lines.
    size_t w = 0, g = 0, star = std::string::npos, mark = 0;
    while (g < got.size()) {
        if (w < want.size() && want[w] == "...") {
            star = w++;
            mark = g;
        } else if (w < want.size() && want[w] == got[g]) {
            ++w;
            ++g;
        } else if (star != std::string::npos) {
            // On a mismatch, let the latest `...` take one more line and retry after it. With want
            // {a, ..., z} and got {a, b, z}, z fails against b, mark goes from 1 to 2, and z then
            // matches.
            w = star + 1;
            g = ++mark;
        } else {
            return false;
        }
    }
    // Trailing `...` lines may stand for no lines at all; any other line left over fails the
    // match.
    while (w < want.size() && want[w] == "...")
        ++w;
    return w == want.size();
}

std::string test_name(const Example& e) {
    std::string name = e.file.string();
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name + "_L" + std::to_string(e.line);
}

} // namespace docs
