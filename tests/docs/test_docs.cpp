// The docs check: every runnable example of the manual runs, and gives the output and exit
// status the manual shows; every make target and every option of the commands is in it.
#include "doc_examples.h"

#include "child.h"
#include "dialogue.h"
#include "text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace {

// The examples run as a person types them, not as a sub-make of `make test`, whose variables
// would make a make in them print its directory and join the outer job server.
const bool make_variables_cleared = [] {
    for (const char* v : {"MAKEFLAGS", "MAKELEVEL", "MFLAGS", "MAKEOVERRIDES"})
        unsetenv(v);
    return true;
}();

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path kRepo = LARKFIRM_SOURCE_DIR;
const fs::path kHostBuild = LARKFIRM_HOST_BUILD_DIR;
const fs::path kFirmware = LARKFIRM_FIRMWARE_DIR;

using test_support::read_file;

std::string unix_lines(std::string s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
        out += s[i];
    }
    return out;
}

std::vector<docs::Example> all_examples() {
    std::vector<docs::Example> all;
    for (const auto& f : docs::manual_files(kRepo)) {
        auto p = docs::parse(f, read_file(kRepo / f));
        all.insert(all.end(), p.examples.begin(), p.examples.end());
    }
    return all;
}

// A scratch directory that looks like the repository from its root, with the build trees
// under build/: examples are written as typed at the top of a clone, and whatever they write
// lands here.
class Scratch {
  public:
    Scratch() {
        std::string templ = (fs::temp_directory_path() / "larkfirm-docs-XXXXXX").string();
        if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
        dir_ = templ;
        for (const auto& entry : fs::directory_iterator(kRepo)) {
            auto name = entry.path().filename();
            if (name == "build" || name == ".git") continue;
            fs::create_directory_symlink(entry.path(), dir_ / name);
        }
        fs::create_directory(dir_ / "build");
        fs::create_directory_symlink(kHostBuild, dir_ / "build" / "host");
        fs::create_directory_symlink(kFirmware, dir_ / "build" / "firmware");
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    const fs::path& dir() const { return dir_; }

  private:
    fs::path dir_;
};

std::string where(const docs::Example& e) {
    return e.file.string() + ":" + std::to_string(e.line);
}

void expect_output(const docs::Example& e, const std::string& actual) {
    if (!e.output) return;
    EXPECT_TRUE(docs::output_matches(*e.output, actual))
        << where(e) << ": the output differs from the manual's\n--- manual ---\n"
        << *e.output << "--- actual ---\n"
        << actual;
}

// The example's status and its standard output and error, merged as a terminal shows them.
test_support::RunResult run_in(const fs::path& dir, std::vector<std::string> argv, int limit_s) {
    argv.insert(argv.begin(),
                {"/bin/bash", "-c", "cd -- \"$0\" && exec \"$@\" 2>&1", dir.string()});
    test_support::RunOptions options;
    options.limit_s = limit_s;
    auto r = test_support::run(argv, options);
    r.out = unix_lines(r.out + r.err);
    return r;
}

void run_shell(const docs::Example& e) {
    Scratch s;
    auto r = run_in(s.dir(), {"/bin/bash", "-e", "-o", "pipefail", "-c", e.body}, 30);
    EXPECT_EQ(r.status, e.status) << where(e) << "\n" << r.out;
    expect_output(e, r.out);
}

void run_basic(const docs::Example& e) {
    Scratch s;
    std::ofstream(s.dir() / "p.bas", std::ios::binary) << e.body;
    std::vector<std::string> argv{(kHostBuild / "mirel").string()};
    argv.insert(argv.end(), e.args.begin(), e.args.end());
    argv.push_back("p.bas");
    auto r = run_in(s.dir(), argv, 10);
    EXPECT_EQ(r.status, e.status) << where(e) << "\n" << r.out;
    expect_output(e, r.out);
}

// A console session: the lines that start with the prompt "> " are typed (what follows the
// prompt, then Enter), each after the prompt that answers the one before; the rest is what
// the console prints. A typed line that ends in ^C is typed up to there, then Ctrl-C (the
// console echoes ^C); a line "(Ctrl-C)" presses Ctrl-C while the line before runs, and is no
// part of the output. A session that starts at a prompt leaves the banner out.
void run_console(const docs::Example& e) {
    const std::string ctrl_c_line = "(Ctrl-C)";
    Scratch s;
    std::vector<std::string> argv{(kHostBuild / "larkfirm-sim").string(), "--console", "--max-ms",
                                  "60000"};
    argv.insert(argv.end(), e.args.begin(), e.args.end());
    argv.push_back((kFirmware / "larkfirm-console.elf").string());
    test_support::Dialogue c(argv, s.dir(), s.dir() / "sim.log");
    const std::string prompt = "\r\n> ";
    ASSERT_TRUE(c.read_until(prompt, 0, 10s)) << where(e) << ": no prompt from the console\n"
                                              << c.output() << read_file(s.dir() / "sim.log");
    size_t skip = e.body.rfind("> ", 0) == 0 ? c.output().size() - 2 : 0;
    std::vector<std::string> lines;
    std::string shown;
    {
        std::istringstream in(e.body);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
            if (line != ctrl_c_line) shown += line + "\n";
        }
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto& line = lines[i];
        if (line != ">" && line.rfind("> ", 0) != 0) continue;
        std::string typed = line.size() > 2 ? line.substr(2) : "";
        size_t from = c.output().size();
        if (typed.size() >= 2 && typed.compare(typed.size() - 2, 2, "^C") == 0) {
            c.write(typed.substr(0, typed.size() - 2) + "\x03");
        } else {
            c.write(typed + "\r");
            if (i + 1 < lines.size() && lines[i + 1] == ctrl_c_line) {
                ASSERT_TRUE(c.read_until(typed + "\r\n", from, 10s)) << where(e);
                std::this_thread::sleep_for(100ms);
                c.write("\x03");
            }
        }
        ASSERT_TRUE(c.read_until(prompt, from, 10s))
            << where(e) << ": no prompt after '" << typed << "'\n"
            << unix_lines(c.output());
    }
    std::string out = unix_lines(c.output().substr(skip));
    c.terminate();
    c.wait(10s);
    if (out.size() >= 2 && out.compare(out.size() - 2, 2, "> ") == 0) out.resize(out.size() - 2);
    docs::Example as_output = e;
    as_output.output = shown;
    expect_output(as_output, out);
}

// Source line numbers in gdb's output, as N: they move with every edit of the sources, and the
// session must hold whatever the line says, not where it is.
std::string without_line_numbers(const std::string& text) {
    auto digits_at = [](std::string& line, size_t at) {
        size_t end = at;
        while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end])))
            ++end;
        if (end > at) line.replace(at, end - at, "N");
    };
    std::string out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        auto tab = line.find('\t');
        if (tab != std::string::npos && tab > 0 &&
            line.find_first_not_of("0123456789") == tab) // a source line: "672<TAB>text"
            digits_at(line, 0);
        for (const char* mark : {".cpp:", ".h:", ".S:", ", line "}) {
            for (auto at = line.find(mark); at != std::string::npos; at = line.find(mark, at + 1))
                digits_at(line, at + std::strlen(mark));
        }
        out += line + "\n";
    }
    return out;
}

// A debugging session: the lines that start with "(gdb) " are gdb's commands, given exactly
// as written (so a reader can type them: no remark after a command, no hidden settings that
// an interactive gdb would need) to gdb-multiarch in batch mode through scripts/debug.sh on
// larkfirm.elf, with the info string's options for the simulator; the other lines are what gdb
// and debug.sh print, with the source paths relative to the repository, the server's port
// shown as PORT and the source line numbers not compared.
void run_gdb(const docs::Example& e) {
    Scratch s;
    std::string script = "set pagination off\nset width 0\n"; // the output's layout only
    std::string shown;
    std::istringstream in(e.body);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("(gdb) ", 0) != 0) {
            shown += line + "\n";
            continue;
        }
        script += line.substr(6) + "\n";
    }
    std::ofstream(s.dir() / "session.gdb") << script;
    std::vector<std::string> argv{"env", "LARKFIRM_DEBUG_DIR=debug", "scripts/debug.sh",
                                  "build/host/larkfirm-sim", "build/firmware/larkfirm.elf"};
    argv.insert(argv.end(), e.args.begin(), e.args.end());
    argv.insert(argv.end(), {"--", "-nx", "-batch", "-x", "session.gdb"});
    auto r = run_in(s.dir(), argv, 60);
    std::string out;
    std::istringstream lines(r.out);
    const std::string repo = kRepo.string() + "/";
    for (std::string line; std::getline(lines, line);) {
        for (auto at = line.find(repo); at != std::string::npos; at = line.find(repo))
            line.erase(at, repo.size());
        if (auto at = line.find("127.0.0.1:"); at != std::string::npos) {
            auto end = line.find_first_not_of("0123456789", at + 10);
            line.replace(at + 10, end == std::string::npos ? std::string::npos : end - at - 10,
                         "PORT");
        }
        out += line + "\n";
    }
    EXPECT_EQ(r.status, e.status) << where(e) << "\n" << out;
    docs::Example as_output = e;
    as_output.output = without_line_numbers(shown);
    expect_output(as_output, without_line_numbers(out));
}

} // namespace

namespace docs {
// What CTest shows for an example's parameter: where it is in the manual.
void PrintTo(const Example& e, std::ostream* os) {
    *os << e.file.string() << ":" << e.line;
}
} // namespace docs

namespace {

class DocExample : public testing::TestWithParam<docs::Example> {};

TEST_P(DocExample, RunsAsShown) {
    const auto& e = GetParam();
    switch (e.kind) {
    case docs::Kind::shell:
        run_shell(e);
        break;
    case docs::Kind::basic:
        run_basic(e);
        break;
    case docs::Kind::console:
        run_console(e);
        break;
    case docs::Kind::gdb:
        run_gdb(e);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Manual, DocExample, testing::ValuesIn(all_examples()),
                         [](const auto& param_info) { return docs::test_name(param_info.param); });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(DocExample);

std::string whole_manual() {
    std::string all;
    for (const auto& f : docs::manual_files(kRepo))
        all += read_file(kRepo / f);
    return all;
}

TEST(DocMarking, EveryMarkedBlockIsUnderstood) {
    for (const auto& f : docs::manual_files(kRepo)) {
        for (const auto& fault : docs::parse(f, read_file(kRepo / f)).faults)
            ADD_FAILURE() << fault.file.string() << ":" << fault.line << ": " << fault.what;
    }
}

// The parser on a small manual: the marking's forms and its faults.
TEST(DocMarking, ParsesTheForms) {
    auto p = docs::parse("x.md", "text\n"
                                 "```sh run\necho a\n```\n\n```output\na\n```\n"
                                 "```basic run --trace status=2\n10 x\n```\n"
                                 "```\nplain\n```\n"
                                 "```output\nstray\n```\n"
                                 "```sh run now\n```\n");
    ASSERT_EQ(p.examples.size(), 2u);
    EXPECT_EQ(p.examples[0].kind, docs::Kind::shell);
    EXPECT_EQ(p.examples[0].line, 2);
    EXPECT_EQ(p.examples[0].output.value_or("none"), "a\n");
    EXPECT_EQ(p.examples[1].kind, docs::Kind::basic);
    EXPECT_EQ(p.examples[1].status, 2);
    EXPECT_EQ(p.examples[1].args, std::vector<std::string>{"--trace"});
    EXPECT_FALSE(p.examples[1].output);
    ASSERT_EQ(p.faults.size(), 2u);
    EXPECT_EQ(p.faults[0].line, 15);
    EXPECT_EQ(p.faults[1].what, "unknown word after run: now");
}

TEST(DocMarking, EllipsisStandsForAnyLines) {
    struct Case {
        const char* want;
        const char* got;
        bool match;
    } cases[] = {
        {"a\nb\n", "a\nb\n", true},       {"a\nb\n", "a\nc\n", false},
        {"a\n...\nz\n", "a\nz\n", true},  {"a\n...\nz\n", "a\nb\nc\nz\n", true},
        {"a\n...\nz\n", "a\nb\n", false}, {"...\nend\n", "x\nend\n", true},
        {"a\n", "a\nb\n", false},         {"a\n...\n", "a\nb\n", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(docs::output_matches(c.want, c.got), c.match) << c.want << "against\n" << c.got;
}

// The anchor a heading gets: lower case, blanks as dashes, other punctuation dropped.
std::string anchor_of(const std::string& heading) {
    std::string a;
    for (char c : heading) {
        auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '-' || c == '_')
            a += static_cast<char>(std::tolower(u));
        else if (c == ' ')
            a += '-';
    }
    return a;
}

std::set<std::string> anchors_in(const std::string& text) {
    std::set<std::string> anchors;
    std::istringstream in(text);
    bool fenced = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("```", 0) == 0) fenced = !fenced;
        if (fenced || line.empty() || line[0] != '#') continue;
        auto start = line.find_first_not_of('#');
        if (start == std::string::npos || line[start] != ' ') continue;
        anchors.insert(anchor_of(line.substr(start + 1)));
    }
    return anchors;
}

// Every link between the manual's pages leads to a file that exists, and to a heading in it.
TEST(DocLinks, EveryLinkLeadsSomewhere) {
    for (const auto& f : docs::manual_files(kRepo)) {
        std::string text = read_file(kRepo / f);
        for (auto at = text.find("]("); at != std::string::npos; at = text.find("](", at + 2)) {
            auto end = text.find(')', at);
            if (end == std::string::npos) break;
            std::string target = text.substr(at + 2, end - at - 2);
            if (target.find("://") != std::string::npos || target.find(' ') != std::string::npos)
                continue;
            std::string file = target.substr(0, target.find('#'));
            std::string anchor =
                target.find('#') == std::string::npos ? "" : target.substr(target.find('#') + 1);
            fs::path to = file.empty() ? kRepo / f : kRepo / f.parent_path() / file;
            if (!fs::exists(to)) {
                ADD_FAILURE() << f.string() << ": link to " << target << ": no such file";
                continue;
            }
            if (!anchor.empty() && !anchors_in(read_file(to)).count(anchor))
                ADD_FAILURE() << f.string() << ": link to " << target << ": no such heading";
        }
    }
}

// Each target of the Makefile is shown as `make TARGET` somewhere in the manual.
TEST(DocCoverage, EveryMakeTargetIsShown) {
    std::string makefile = read_file(kRepo / "Makefile");
    auto at = makefile.find("\n.PHONY:");
    ASSERT_NE(at, std::string::npos) << "the Makefile has no .PHONY line";
    at += 8;
    auto line_end = makefile.find('\n', at);
    std::string manual = whole_manual();
    std::istringstream targets(makefile.substr(at, line_end - at));
    for (std::string t; targets >> t;) {
        EXPECT_NE(manual.find("make " + t), std::string::npos)
            << "`make " << t << "` is in the Makefile but not in README.md or docs/";
    }
}

// Each script a user runs (scripts/, bench/, fuzz/) is shown by its path in the manual.
TEST(DocCoverage, EveryScriptIsShown) {
    std::string manual = whole_manual();
    for (const char* dir : {"scripts", "bench", "fuzz"}) {
        for (const auto& entry : fs::directory_iterator(kRepo / dir)) {
            if (entry.path().extension() != ".sh") continue;
            auto shown = fs::relative(entry.path(), kRepo).string();
            EXPECT_NE(manual.find(shown), std::string::npos)
                << shown << " is not in README.md or docs/";
        }
    }
}

std::set<std::string> options_in_help(const std::string& exe) {
    auto help = test_support::run({exe, "--help"}).out;
    std::set<std::string> opts;
    // Every word that begins with two dashes and a letter, up to the first byte that is no
    // letter, digit or dash.
    for (size_t i = help.find("--"); i != std::string::npos; i = help.find("--", i + 2)) {
        bool word_start = i == 0 || help[i - 1] == ' ' || help[i - 1] == ',' || help[i - 1] == '\n';
        if (!word_start || i + 2 >= help.size() ||
            !std::islower(static_cast<unsigned char>(help[i + 2])))
            continue;
        size_t end = i + 2;
        while (end < help.size() &&
               (std::islower(static_cast<unsigned char>(help[end])) ||
                std::isdigit(static_cast<unsigned char>(help[end])) || help[end] == '-'))
            ++end;
        opts.insert(help.substr(i, end - i));
    }
    return opts;
}

// Each option a command's --help names is in the manual page of that command.
TEST(DocCoverage, EveryOptionIsDocumented) {
    struct Page {
        const char* exe;
        const char* doc;
    } pages[] = {{"larkfirm-sim", "docs/simulator.md"}, {"mirel", "docs/runner.md"}};
    for (const auto& p : pages) {
        auto opts = options_in_help((kHostBuild / p.exe).string());
        EXPECT_GT(opts.size(), 3u) << p.exe << " --help";
        std::string doc = read_file(kRepo / p.doc);
        for (const auto& o : opts) {
            EXPECT_NE(doc.find("`" + o), std::string::npos)
                << p.exe << " " << o << " is not in " << p.doc;
        }
    }
}

} // namespace
