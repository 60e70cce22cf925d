// The example programs that ask questions (INPUT), answered on the console image in the
// simulator and by `mirel --console-image --fast` from standard input: the board's session, less
// the line editor's echo of each answer, is byte for byte what mirel prints (the programs that
// ask nothing are compared by ConsoleImageAndPc.RepositoryPrograms).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "child.h"
#include "console_protocol.h"
#include "sim_console.h"

using console_sim::SimConsole;

namespace {

std::string program_text(const std::string& file) {
    std::ifstream in(std::string(LARKFIRM_SOURCE_DIR) + "/programs/" + file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(text.empty()) << file;
    return text;
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// What the program printed on the board, each answer typed after a question ("? " at the end
// and nothing more coming), the echo of each answer taken out.
std::string board_session(const std::string& text, const std::vector<std::string>& answers) {
    SimConsole c;
    c.upload(console_protocol::PUT, text);
    c.send("run\r");
    c.until("run\r\n", 100);
    std::string printed;
    for (size_t i = 0; i <= answers.size(); ++i) {
        const bool last = i == answers.size();
        std::string got = c.until(last ? "\r\n> " : "? ", 5000);
        c.board().run_for(30); // a question is only one once the program waits after it
        got += c.since_mark();
        c.mark();
        if (i > 0) {
            const std::string echo = answers[i - 1] + "\r\n";
            EXPECT_EQ(got.substr(0, echo.size()), echo) << "answer " << i;
            got.erase(0, echo.size());
        }
        if (last) {
            EXPECT_TRUE(ends_with(got, "> ")) << got;
            got.resize(got.size() - 2);
        } else {
            EXPECT_TRUE(ends_with(got, "? "))
                << "no question before answer " << i + 1 << ": " << got;
        }
        printed += got;
        if (!last) c.send(answers[i] + "\r");
    }
    return printed;
}

TEST(ConsolePrograms, AskingProgramsPrintOnTheBoardWhatMirelPrints) {
    struct Case {
        const char* file;
        std::vector<std::string> answers;
    };
    // (guess.bas takes its number from TIMER, so the two runs would differ.)
    const Case cases[] = {
        // A game won, then one lost, with words where numbers go and a dig off the field.
        {"hunt.bas",
         {"7", "5,5", "2,8", "1,9", "0,9", "yes", "a,b", "12,3", "5,5", "9,4", "9,6", "8,5", "1,1",
          "2,2", "3,3", "4,4", "n"}},
        // A guess too short, then clues down to the number.
        {"bagels.bas", {"12", "123", "059", "095"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.file);
        const std::string text = program_text(k.file);
        std::string input;
        for (const std::string& a : k.answers)
            input += a + "\n";
        test_support::RunOptions o;
        o.input = input;
        const auto pc =
            test_support::run({MIREL_BINARY, "--console-image", "--fast",
                               std::string(LARKFIRM_SOURCE_DIR) + "/programs/" + k.file},
                              o);
        const std::string board = board_session(text, k.answers);
        EXPECT_EQ(pc.status, 0) << pc.err;
        EXPECT_EQ(board, pc.out);
    }
}

} // namespace
