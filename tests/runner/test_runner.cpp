// Drives the built `mirel` binary as a user does: a program file in, stdout bytes, stderr and
// the exit status out.
#include <gtest/gtest.h>

#include "../sim/live_child.h"
#include "child.h"
#include "text.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using result = test_support::RunResult;

// Runs mirel with args; `input` goes to its standard input. As root, `unprivileged` runs it as
// nobody, for whom file modes count.
result run_mirel(const std::vector<std::string>& args, const std::string& input = "",
                 bool unprivileged = false) {
    // The binary's path is the first element and the caller's arguments follow in their order, so
    // a test can put options before or after FILE and check that both are accepted or refused.
    std::vector<std::string> argv{MIREL_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    test_support::RunOptions o;
    o.input = input;
    o.unprivileged = unprivileged;
    return test_support::run(argv, o);
}

// Fixture that gives each test its own temporary directory, so tests running in parallel do not
// overwrite each other's `prog.bas`. Tests that need the path in an expected message use `file`
// with `run_mirel`; the others use `run`, which does both steps.
class Runner : public ::testing::Test {
  protected:
    void SetUp() override {
        // A writable array, not a pointer to a literal: mkdtemp replaces the X's in place with the
        // name it made.
        char tmpl[] = "/tmp/mirel-runner-XXXXXX";
        // A fatal failure here skips the test body, but TearDown still runs. It then finds `dir_`
        // and `files_` empty, because `dir_` is set only after this check.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    // The files go first because rmdir removes only an empty directory. Anything a test creates in
    // `dir_` without `file` would therefore leave the directory behind. The results are ignored,
    // so a path listed twice just fails its second unlink.
    void TearDown() override {
        for (const auto& f : files_)
            unlink(f.c_str());
        rmdir(dir_.c_str());
    }
    // Writes `text` byte for byte; binary mode keeps carriage returns and NULs as given. A second
    // call with the same name replaces the earlier content and returns the same path, so two
    // programs needed at once must have different names.
    std::string file(const std::string& text, const std::string& name = "prog.bas") {
        const std::string path = dir_ + "/" + name;
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // flushed and closed before mirel opens it.
        std::ofstream(path, std::ios::binary) << text;
        files_.push_back(path);
        return path;
    }
    result run(const std::string& text, std::vector<std::string> opts = {}) {
        opts.push_back(file(text));
        return run_mirel(opts);
    }
    std::string dir_;
    // Paths `file` has written, for TearDown to unlink. Duplicates are possible when a name is
    // reused.
    std::vector<std::string> files_;
};

// A one-line message: exactly one line feed, at the end.
void expect_one_line(const std::string& err) {
    // Needed before the next check: for an empty string `find` gives npos and `size() - 1` wraps
    // round to the same value, so the comparison would pass with no message at all.
    ASSERT_FALSE(err.empty());
    // For "ab\n" the first line feed is at 2 and size - 1 is 2. An extra line feed earlier, or
    // none, makes the two differ.
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
}

TEST_F(Runner, DemoProgramGivesExactlyTheCom1Bytes) {
    const std::string demo = test_support::read_file(LARKFIRM_SOURCE_DIR "/programs/demo.bas");
    // Built with CR LF because a PRINT on COM1 ends its line with both characters; the comparison
    // below is exact, so a bare line feed would fail it.
    std::string want = "subroutine\r\n";
    for (int i = 1; i <= 10; ++i)
        want += std::to_string(i) + "\r\n";
    want += "end\r\n";
    const result r = run(demo);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.err, "");
}

// Program text, COM1 bytes expected before the run stops, exit status, and a part of the
// stderr line (empty: stderr stays empty).
struct run_case {
    const char* name;
    std::string program;
    std::string out;
    // 0 is a normal end, 1 a pre-parse refusal, and 2 to 6 are treated as run errors, whose
    // message has more lines after the first.
    int status;
    std::string err;
};

// googletest finds this through the argument's namespace, so it must stay beside `run_case`. It
// makes a failing case show its name instead of a dump of the struct.
void PrintTo(const run_case& c, std::ostream* os) {
    *os << c.name;
}

// Uses WithParamInterface rather than TestWithParam: Runner already derives from Test, and
// TestWithParam would bring in a second Test base.
class RunOutcome : public Runner, public ::testing::WithParamInterface<run_case> {};

TEST_P(RunOutcome, StdoutStatusAndMessage) {
    const run_case& c = GetParam();
    const result r = run(c.program);
    // Compared even when the run fails: output printed before the error must still arrive, as in
    // "10 print 1", "20 return", which gives "1\r\n" and then status 2.
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);
    // An empty `err` has to demand an empty stderr here; searching for an empty string would
    // succeed in any message.
    if (c.err.empty()) {
        EXPECT_EQ(r.err, "");
    } else {
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        // A run error's line is followed by its explanation (ExplainedError below).
        expect_one_line(c.status >= 2 && c.status <= 6 ? r.err.substr(0, r.err.find('\n') + 1)
                                                       : r.err);
    }
}

const run_case run_cases[] = {
    {"EmptyProgram", "", "", 0, ""},
    {"SeparatorsAndNoFinalLineFeed", "10 print 1;2\n20 print 1,\n30 print \"a\"",
     "12\r\n1 \r\na\r\n", 0, ""},
    {"EndStopsTheRun", "10 print -5\n20 end\n30 print 1\n", "-5\r\n", 0, ""},
    {"PreparseMissingTarget", "10 print 1\n20 goto 99\n", "", 1,
     "error 1 (pre-parse error): third pass failed: jump to a line that does not exist: 99"},
    {"PreparseDuplicateTarget", "10 goto 50\n50 print 1\n50 print 2\n", "", 1,
     "third pass failed: line number a jump needs occurs more than once: 50"},
    {"PreparseTab", "10 print 1\n20 a = 3\t\n", "", 1,
     "first pass failed: a tab (only blanks may stand between tokens) in text line 2 (BASIC line "
     "20)"},
    {"PreparseCrLf", "10 print 1\r\n20 end\r\n", "", 1, "first pass failed: a carriage return"},
    {"PreparseLongNumber", "10 a = 123456\n", "", 1, "first pass failed: a number with too many"},
    {"PreparseUpperCaseLetter", "10 A = 1\n", "", 1, "first pass failed: upper-case 'A'"},
    // The board reads a keyword at the very start as a keyword: the failure is the missing line.
    {"PreparseKeywordAtTextStart", "GOTO 5\n", "", 1,
     "third pass failed: jump to a line that "
     "does not exist: 5"},
    {"UnexpectedTokenKeepsEarlierOutput", "10 print 1\n20 return\n", "1\r\n", 2,
     "error 2 (unexpected token) in line 20"},
    {"NoLineNumber", "print 1\n", "", 2, "error 2 (unexpected token) before the first line number"},
    {"InvalidKeyword", "10 print 5\n20 then\n", "5\r\n", 3, "error 3 (invalid keyword) in line 20"},
    {"InvalidData", "10 a$ = right$(\"ab\", 0)\n", "", 4, "error 4 (invalid data) in line 10"},
    {"GosubOverflow", "10 gosub 10\n", "", 5, "error 5 (overflow) in line 10"},
    {"ForOverflow", "10 for i = 1 to 3\n20 goto 10\n", "", 5, "error 5 (overflow) in line 10"},
    // The line an error belongs to, where the step began off a line number.
    {"RestOfTheSameLine", "10 print \"a\" + \"b\"\n", "a\r\n", 2,
     "error 2 (unexpected token) in line 10\n"},
    {"EmptyLineAfterALine", "10 print 1\n\n20 print 2\n", "1\r\n", 2,
     "error 2 (unexpected token) after line 10\n"},
    {"UnnumberedLineAfterAJump", "10 goto x\nprint 1\n", "", 2,
     "error 2 (unexpected token) after line 10\n"},
    {"UnclosedQuote", "10 print 1\n20 print \"abc\n", "", 1,
     "first pass failed: the closing quote is missing; the literal starts in text line 2 (BASIC "
     "line 20)\n"},
    {"UnreadableByteAfterALine", "10 print 1\n\n~\n", "", 1,
     "'~', which starts no token in text line 3 (after BASIC line 10)\n"},
};

// The case's name becomes the end of the test's name, so it must be unique in the table and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Runner, RunOutcome, ::testing::ValuesIn(run_cases),
                         [](const auto& p) { return std::string(p.param.name); });

// A run error explained on stderr: the line as written (keywords as typed, though the
// pre-parse rewrote them), a caret under the failing token, the cause where one is known.
struct explain_case {
    const char* name;
    std::string program;
    std::string err; // all of stderr after "mirel: FILE: "
};

void PrintTo(const explain_case& c, std::ostream* os) {
    *os << c.name;
}

class ExplainedError : public Runner, public ::testing::WithParamInterface<explain_case> {};

// Compares the whole of stderr, so a change of wording, indent or caret column fails. The path is
// kept in a variable because the message repeats it.
TEST_P(ExplainedError, LineCaretAndCause) {
    const explain_case& c = GetParam();
    const std::string path = file(c.program);
    const result r = run_mirel({path});
    EXPECT_EQ(r.err, "mirel: " + path + ": " + c.err);
}

// The source line is indented by 2, so the caret stands at 2 plus the token's offset: `Return` in
// "20 Return" is at offset 3, giving 5 blanks. A missing token puts the caret just past the text.
// In the first cut line, 250 blanks and the 5 characters of `+ "x"` make the 255 kept, and the
// caret follows 2 + 3 + 250 + 2 = 257 columns. The cut at both ends keeps 125 + 5 + 125.
const explain_case explain_cases[] = {
    {"ReturnWithoutGosub", "10 print 1\n20 Return\n",
     "error 2 (unexpected token) in line 20\n  20 Return\n     ^\n"
     "  RETURN with no GOSUB to return to\n"},
    {"ReturnAfterOtherStatements", "10 if 1 then return\n",
     "error 2 (unexpected token) in line 10\n  10 if 1 then return\n               ^\n"
     "  RETURN with no GOSUB to return to\n"},
    {"WordThatIsNoStatement", "10 prnt a\n",
     "error 2 (unexpected token) in line 10\n  10 prnt a\n     ^\n  'prnt' is no statement\n"},
    {"KeywordThatIsNoStatement", "10 print 5\n20 then\n",
     "error 3 (invalid keyword) in line 20\n  20 then\n     ^\n  'then' is no statement\n"},
    {"TextWhereANumberIsWanted", "10 a = 1 + \"x\"\n",
     "error 2 (unexpected token) in line 10\n  10 a = 1 + \"x\"\n             ^\n"
     "  a text where a number is wanted\n"},
    {"RightCountOutOfRange", "10 a$ = right$(\"ab\", 0)\n",
     "error 4 (invalid data) in line 10\n  10 a$ = right$(\"ab\", 0)\n          ^\n"
     "  a number out of range: RIGHT$ takes a count of 1 or more\n"},
    {"TextTooLong", "10 a$ = \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\"\n20 a$ = a$ + a$\n",
     "error 5 (overflow) in line 20\n  20 a$ = a$ + a$\n             ^\n"
     "  a text longer than 84 characters\n"},
    {"GosubTooDeep", "10 gosub 10\n",
     "error 5 (overflow) in line 10\n  10 gosub 10\n     ^\n  GOSUB nested more than 10 deep\n"},
    {"ForTooDeep", "10 for i = 1 to 3\n20 goto 10\n",
     "error 5 (overflow) in line 10\n  10 for i = 1 to 3\n     ^\n  FOR nested more than 4 deep\n"},
    {"NextWithoutItsVariable", "10 for i = 1 to 2\n20 next\n",
     "error 2 (unexpected token) in line 20\n  20 next\n         ^\n"
     "  NEXT wants the variable of its FOR\n"},
    {"LineWithoutNumber", "10 print 1\n  print 2\n",
     "error 2 (unexpected token) after line 10\n    print 2\n    ^\n"
     "  a line without its line number\n"},
    // No cause known: the line and the caret alone.
    {"MissingOperand", "10 a = 1 +\n",
     "error 2 (unexpected token) in line 10\n  10 a = 1 +\n            ^\n"},
    // Past 255 characters the line is cut around the place, "..." at each cut end.
    {"LongLineCutBeforeThePlace", "10 a = 1" + std::string(300, ' ') + "+ \"x\"\n",
     "error 2 (unexpected token) in line 10\n  ..." + std::string(250, ' ') + "+ \"x\"\n     " +
         std::string(252, ' ') + "^\n  a text where a number is wanted\n"},
    {"LongLineCutAtBothEnds",
     "10 a = 1" + std::string(200, ' ') + "+ \"x\"" + std::string(200, ' ') + "+ 1\n",
     "error 2 (unexpected token) in line 10\n  ..." + std::string(125, ' ') + "+ \"x\"" +
         std::string(125, ' ') + "...\n     " + std::string(127, ' ') +
         "^\n  a text where a number is wanted\n"},
    {"LongWordNamedByItsStart", "10 " + std::string(60, 'q') + "\n",
     "error 2 (unexpected token) in line 10\n  10 " + std::string(60, 'q') + "\n     ^\n  '" +
         std::string(40, 'q') + "...' is no statement\n"},
};

INSTANTIATE_TEST_SUITE_P(Runner, ExplainedError, ::testing::ValuesIn(explain_cases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Runner, ConsoleLanguageErrorsAreExplainedToo) {
    // Its deeper stack gives its own figure.
    const std::string path = file("10 gosub 10\n");
    // The same program without this option reports 10 deep (GosubTooDeep above), so the figure in
    // the explanation has to follow the language chosen, while the status stays 5.
    const result r = run_mirel({"--console-image", path});
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.err, "mirel: " + path +
                         ": error 5 (overflow) in line 10\n  10 gosub 10\n     ^\n"
                         "  GOSUB nested more than 32 deep\n");
}

TEST_F(Runner, ProgramSizeLimitIsTheBoardBuffer) {
    // 1023 bytes fit with the NUL; one more does not.
    std::string fits = "10 rem ";
    // The length is taken before the append: "10 rem " is 7 bytes, so 1023 - 7 - 1 = 1015 fillers
    // and one line feed bring it to 1023.
    fits += std::string(1023 - fits.size() - 1, 'x') + "\n";
    // Guards the arithmetic above; with another length both limit checks below would test the
    // wrong boundary.
    ASSERT_EQ(fits.size(), 1023u);
    const result ok = run(fits);
    EXPECT_EQ(ok.status, 0) << ok.err;

    // One more line feed makes 1024 bytes. It adds no statement, so only the size can be the
    // reason for the refusal.
    const result big = run(fits + "\n");
    EXPECT_EQ(big.status, 65);
    EXPECT_NE(big.err.find("1024 bytes"), std::string::npos) << big.err;
    expect_one_line(big.err);
    EXPECT_EQ(big.out, "");

    // The limit must hold for standard input as well as for a named file.
    const result piped = run_mirel({"-"}, std::string(5000, '1'));
    EXPECT_EQ(piped.status, 65);
    expect_one_line(piped.err);
}

// The size a message gives is what was read: a /proc file's st_size is 0, a pipe has none.
TEST_F(Runner, TooLargeSaysTheBytesRead) {
    struct size_case {
        std::vector<std::string> args;
        std::string input;
        std::string said;
    };
    // The semicolon closes each expected figure, so an exact size cannot pass for "or more". The
    // regular file is reported with its full 1200 bytes, while the other two give only a lower
    // bound: the pipe holds 5000 but the message says 1024 or more. The /proc case relies on that
    // text being at least 1024 bytes long.
    const size_case cases[] = {
        {{file(std::string(1200, '1'), "big.bas")}, "", "program is 1200 bytes;"},
        {{"/proc/self/status"}, "", "program is 1024 bytes or more;"},
        {{"-"}, std::string(5000, '1'), "program is 1024 bytes or more;"},
    };
    for (const size_case& c : cases) {
        const result r = run_mirel(c.args, c.input);
        EXPECT_EQ(r.status, 65) << c.args[0];
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        expect_one_line(r.err);
    }
}

// Runs mirel with standard output on /dev/full or closed, standard error captured.
result run_unwritable(const std::vector<std::string>& args, bool closed) {
    std::vector<std::string> argv{MIREL_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    test_support::RunOptions o;
    // A write to /dev/full fails with "No space left on device", and one to a closed descriptor
    // with "Bad file descriptor"; the table below expects these texts.
    o.stdout_to = closed ? test_support::Stdout::closed : test_support::Stdout::full;
    return test_support::run(argv, o);
}

// COM1 bytes that cannot be written are lost output, never success; a program that never ends
// stops at the first failed write. Nothing printed, nothing lost.
TEST_F(Runner, LostOutputIsAnError) {
    struct lost_case {
        const char* name;
        std::string program;
        std::vector<std::string> opts;
        bool closed;
        int status;
        // Part of the system's error text; null means the run succeeds and stderr stays empty.
        const char* why;
    };
    // Lost output outranks the program's own error: "10 print 1", "20 return" would end with 2 but
    // gives 74 here. The endless program has no line limit, so only the failed write can end it.
    // The closed output with nothing printed shows that the descriptor's state alone is no error.
    const lost_case cases[] = {
        {"full", "10 print 1\n", {}, false, 74, "No space left on device"},
        {"closed", "10 print 1\n", {}, true, 74, "Bad file descriptor"},
        {"endless to full", "10 print 1\n20 goto 10\n", {}, false, 74, "No space left"},
        {"error after lost output", "10 print 1\n20 return\n", {}, false, 74, "No space left"},
        {"check to full", "10 print 1\n", {"--check"}, false, 74, "No space left"},
        {"nothing printed", "10 a = 1\n", {}, true, 0, nullptr},
        {"version to full", "", {"--version"}, false, 74, "No space left"},
    };
    for (const lost_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.opts;
        // `--version` is run without a FILE; the other cases need one. Testing for empty `opts`
        // first keeps `opts[0]` in range.
        if (c.opts.empty() || c.opts[0] != "--version") args.push_back(file(c.program));
        const result r = run_unwritable(args, c.closed);
        EXPECT_EQ(r.status, c.status) << r.err;
        // Must leave the loop body before the searches below, since passing a null pointer to
        // `find` is undefined.
        if (c.why == nullptr) {
            EXPECT_EQ(r.err, "");
            continue;
        }
        EXPECT_NE(r.err.find("cannot write to standard output"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
        // Holds for the failing `return` too: once output is lost, no run error and no explanation
        // with a caret is added.
        expect_one_line(r.err);
    }
}

TEST_F(Runner, UsageMessagesSayWhatIsWrong) {
    const std::string prog = file("10 print 1\n");
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-x"}, "mirel: unknown option -x (try mirel --help)\n"},
        {{"--bogus", prog}, "mirel: unknown option --bogus (try mirel --help)\n"},
        {{prog, "-x"}, "mirel: unknown option -x (try mirel --help)\n"},
        {{"--max-lines"},
         "mirel: --max-lines needs a value: the number of lines, from 1 to "
         "9999999999999999999 (try mirel --help)\n"},
        {{prog, "--max-lines"},
         "mirel: --max-lines needs a value: the number of lines, from 1 "
         "to 9999999999999999999 (try mirel --help)\n"},
        {{}, "mirel: FILE is required (try mirel --help)\n"},
        {{prog, prog}, "mirel: one FILE only; unexpected " + prog + " (try mirel --help)\n"},
        {{"--max-lines", "5", "--max-lines", "7", prog},
         "mirel: --max-lines given twice (try mirel --help)\n"},
        {{"--max-lines=5", prog, "--max-lines=7"},
         "mirel: --max-lines given twice (try mirel --help)\n"},
        {{"--port=", "f"},
         "mirel: --port wants a DEVICE, the board's serial port (such as "
         "/dev/ttyACM0) (try mirel --help)\n"},
        {{"--port", "", prog},
         "mirel: --port wants a DEVICE, the board's serial port (such as "
         "/dev/ttyACM0) (try mirel --help)\n"},
        {{"--port", "", "--put", "--save", prog},
         "mirel: --port wants a DEVICE, the board's serial port (such as /dev/ttyACM0) (try "
         "mirel --help)\n"},
        // The pins are the console image's; the LED's wire is the board's own, never an input.
        {{"--pin", "BUTTON=1", prog}, "mirel: --pin requires --console-image (try mirel --help)\n"},
        {{"--console-image", "--pin", "LED=1", prog},
         "mirel: --pin: 'LED' is not a pin the outside can drive (BUTTON, D0..D15, A0..A5) (try "
         "mirel --help)\n"},
        {{"--console-image", "--pin", "led=0", prog},
         "mirel: --pin: 'led' is not a pin the outside can drive (BUTTON, D0..D15, A0..A5) (try "
         "mirel --help)\n"},
        {{"--console-image", "--pin", "PA9=1", prog},
         "mirel: --pin: 'PA9' is not a pin the outside can drive (BUTTON, D0..D15, A0..A5) (try "
         "mirel --help)\n"},
        {{"--console-image", "--pin", "D16=1", prog},
         "mirel: --pin: 'D16' is no pin (BUTTON, D0..D15, A0..A5) (try mirel --help)\n"},
        // A file option naming the program (or the port) by another name would overwrite it.
        {{"--port", prog, prog},
         "mirel: FILE " + prog + " and --port " + prog + " are the same file (try mirel --help)\n"},
        {{"--port", dir_ + "/link.bas", "--get",
          dir_ + "/../" + dir_.substr(dir_.rfind('/') + 1) + "/prog.bas"},
         "mirel: --port " + dir_ + "/link.bas and --get " + dir_ + "/../" +
             dir_.substr(dir_.rfind('/') + 1) + "/prog.bas are the same file (try mirel --help)\n"},
    };
    ASSERT_EQ(symlink(prog.c_str(), (dir_ + "/link.bas").c_str()), 0);
    files_.push_back(dir_ + "/link.bas");
    for (const auto& [args, message] : cases) {
        const result r = run_mirel(args);
        EXPECT_EQ(r.status, 64) << ::testing::PrintToString(args);
        EXPECT_EQ(r.err, message);
    }
}

// A pin driven from outside reads as set, D13 too (it shares the LED's wire, as a header pin).
TEST_F(Runner, PinOptionDrivesInputs) {
    const std::string prog = file("10 print pin(\"BUTTON\"); pin(\"D13\"); pin(\"A5\")\n");
    const result r = run_mirel({"--console-image", "--pin", "button=1", "--pin", "D13=1", prog});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "110\r\n");
}

TEST_F(Runner, NulInsideIsNotLoadable) {
    // The length is passed because a string built from the literal alone would end at the NUL. The
    // literal is split after `\0` because `\020` would be read as one octal escape. "10 print 1\n"
    // fills offsets 0 to 10, which puts the NUL at 11.
    const result r = run(std::string("10 print 1\n\0"
                                     "20 print 2\n",
                                     22));
    EXPECT_EQ(r.status, 65);
    EXPECT_NE(r.err.find("NUL byte at offset 11"), std::string::npos) << r.err;
    expect_one_line(r.err);
    EXPECT_EQ(r.out, "");
}

TEST_F(Runner, UnreadableFiles) {
    const std::string locked = file("10 print 1\n", "locked.bas");
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    struct unreadable {
        std::string path;
        bool unprivileged;
        const char* why;
    };
    for (const auto& c : {unreadable{dir_ + "/missing.bas", false, "No such file"},
                          unreadable{dir_, false, "Is a directory"},
                          unreadable{locked, true, "Permission denied"}}) {
        const result r = run_mirel({c.path}, "", c.unprivileged);
        EXPECT_EQ(r.status, 66) << c.path << ": " << r.err;
        EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
        expect_one_line(r.err);
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(Runner, StandardInput) {
    const result r = run_mirel({"-"}, "10 print \"in\"\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "in\r\n");
    EXPECT_EQ(run_mirel({"-"}).status, 0); // empty input: empty program
}

TEST_F(Runner, UsageErrors) {
    const std::string prog = file("10 print 1\n");
    // The line limit is tried below its range (0, -3), as no number, and with one digit more than
    // the largest value the usage message names. `--check` runs nothing, so combining it with
    // `--trace` or `--max-lines` is refused rather than ignored.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {prog, prog},
        {"--bogus", prog},
        {"--max-lines", "0", prog},
        {"--max-lines", "x", prog},
        {"--max-lines", "-3", prog},
        {"--max-lines", "99999999999999999999", prog},
        {"--check", "--trace", prog},
        {"--check", "--max-lines", "3", prog},
    };
    for (const auto& args : cases) {
        const result r = run_mirel(args);
        EXPECT_EQ(r.status, 64) << ::testing::PrintToString(args);
        expect_one_line(r.err);
        // Nothing may run before all arguments are accepted: several cases include a valid program
        // that would print 1.
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(Runner, HelpAndVersion) {
    const result help = run_mirel({"--help"});
    EXPECT_EQ(help.status, 0);
    // Only the presence of these words is required, so the help text can be reworded without
    // changing this test.
    for (const char* word : {"Usage", "--check", "--trace", "--max-lines", "--version"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
    const result version = run_mirel({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "mirel (larkfirm) " LARKFIRM_VERSION "\n");
}

TEST_F(Runner, CheckPreparsesWithoutRunning) {
    // The program never ends when run, so a `--check` that executed it would hang or print
    // "1\r\n".
    const result ok = run("10 print 1\n20 goto 10\n", {"--check"});
    EXPECT_EQ(ok.status, 0);
    EXPECT_NE(ok.out.find("pre-parse passed"), std::string::npos) << ok.out;
    EXPECT_EQ(ok.out.find("1\r\n"), std::string::npos); // nothing ran
    EXPECT_EQ(ok.err, "");

    const result bad = run("10 gosub 100\n20 end\n", {"--check"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("third pass failed: jump to a line that does not exist: 100"),
              std::string::npos)
        << bad.err;
    EXPECT_EQ(bad.out, "");
}

TEST_F(Runner, TraceListsExecutedLines) {
    const result r = run("10 gosub 100\n20 print 2\n30 end\n100 return\n", {"--trace"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "2\r\n");
    EXPECT_EQ(r.err, "[10]\n[100]\n[20]\n[30]\n");

    const result failed = run("10 print 1\n20 return\n", {"--trace"});
    EXPECT_EQ(failed.status, 2);
    EXPECT_EQ(failed.err.rfind("[10]\n[20]\nmirel: ", 0), 0u) << failed.err;
}

TEST_F(Runner, MaxLinesStopsEndlessProgram) {
    // The five lines are 10, 20, 10, 20, 10, so PRINT runs three times, and that output is kept
    // when the run is stopped with 124.
    const result r = run("10 print 1\n20 goto 10\n", {"--max-lines", "5"});
    EXPECT_EQ(r.status, 124);
    EXPECT_EQ(r.out, "1\r\n1\r\n1\r\n");
    EXPECT_NE(r.err.find("stopped after 5 executed lines"), std::string::npos) << r.err;
    expect_one_line(r.err);

    // A program that ends within the limit ends as usual, also exactly at it.
    const std::string two = "10 print 1\n20 end\n";
    EXPECT_EQ(run(two, {"--max-lines", "2"}).status, 0);
    EXPECT_EQ(run(two, {"--max-lines", "1"}).status, 124);
}

} // namespace

// A run stopped by a signal: everything printed before it is on standard output (also through
// a pipe, where nothing is written until a buffer fills), one line says where it stopped, and
// the status is 128 + the signal. Output reaches the pipe before each wait, not at the end.
TEST_F(Runner, SignalStopsTheRunAndKeepsItsOutput) {
    std::string want;
    for (int i = 1; i <= 100; ++i)
        want += std::to_string(i) + "\r\n";
    const std::string prog =
        file("10 for i = 1 to 100\n20 print i\n30 next i\n40 pause 20000\n50 print \"late\"\n");
    const struct {
        int sig;
        int status;
        const char* words;
    } cases[] = {{SIGINT, 130, "Ctrl-C"}, {SIGTERM, 143, "SIGTERM"}, {SIGHUP, 129, "SIGHUP"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        live::Child child = live::spawn({MIREL_BINARY, "--console-image", prog});
        ASSERT_GT(child.pid, 0);
        std::string out = live::read_for(child.out, want.size(), 5000);
        EXPECT_EQ(out, want) << "the output waited in a buffer during the PAUSE";
        kill(child.pid, c.sig);
        EXPECT_EQ(live::wait_exit(child.pid, 5000), c.status);
        out += live::read_for(child.out, 1 << 16, 1000);
        EXPECT_EQ(out, want);
        EXPECT_EQ(live::read_for(child.err, 4096, 1000),
                  "mirel: " + prog + ": stopped by " + c.words + " in line 40\n");
        for (int fd : {child.in, child.out, child.err})
            close(fd);
    }
    // INPUT's prompt is there before the answer is read; INKEY$ polling lets output out too.
    const std::string ask = file("10 input \"name\"; n$\n20 print \"hi \"; n$\n30 print \"k\";\n"
                                 "40 if inkey$ = \"\" then goto 40\n50 print \"!\"\n",
                                 "ask.bas");
    live::Child child = live::spawn({MIREL_BINARY, "--console-image", ask});
    EXPECT_EQ(live::read_for(child.out, 64, 5000, "name? "), "name? ");
    ASSERT_EQ(write(child.in, "jane\n", 5), 5);
    EXPECT_EQ(live::read_for(child.out, 64, 5000, "k"), "hi jane\r\nk");
    ASSERT_EQ(write(child.in, "x", 1), 1);
    close(child.in);
    EXPECT_EQ(live::wait_exit(child.pid, 5000), 0);
    EXPECT_EQ(live::read_for(child.out, 64, 1000), "!\r\n");
    close(child.out);
    close(child.err);
}
