// SAVE, LOAD and AUTORUN on the console image in the simulator: a program kept across resets,
// the autorun window and its ways out, interrupts served while a SAVE erases, power cuts.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "console_protocol.h"
#include "com1.h"
#include "progress.h"
#include "sim_console.h"
#include "scratch.h"

using namespace console_sim;
namespace cp = console_protocol;
using larkfirm::sim::Board;
using larkfirm::sim::Options;

namespace {

const std::string kProgram = "10 print \"kept\"\n20 for i = 1 to 3\n30 print i\n40 next i\n";
const std::string kSize = std::to_string(kProgram.size());
const std::string kListed =
    "10 print \"kept\"\r\n20 for i = 1 to 3\r\n30 print i\r\n40 next i\r\n> ";

// A console whose flash holds kProgram saved, with autorun as asked, in `image`.
void make_saved(const std::string& image, bool autorun) {
    SimConsole c;
    c.upload(cp::PUT, kProgram);
    EXPECT_EQ(c.line("save"), "save\r\nsaved " + kSize + " bytes, autorun off\r\n> ");
    if (autorun) {
        EXPECT_EQ(c.line("autorun on"), "autorun on\r\nautorun on\r\n> ");
    }
    c.board().save_flash_image(image);
}

// The console image started from reset on the flash of `image`.
std::unique_ptr<SimConsole> boot_with(const std::string& image, Options o = {}) {
    auto c = std::make_unique<SimConsole>(o, false);
    c->board().load_flash_image(image);
    c->board().reset();
    c->mark();
    return c;
}

std::string temp(const char* name) {
    return test_support::scratch(name);
}

TEST(StoreBoard, SaveResetLoadGivesTheSameText) {
    SimConsole c;
    EXPECT_EQ(c.line("load"), "load\r\nno saved program\r\n> ");
    c.upload(cp::PUT, kProgram);
    EXPECT_EQ(c.line("save"), "save\r\nsaved " + kSize + " bytes, autorun off\r\n> ");
    EXPECT_EQ(c.board().flash_stats().erases, 1u);
    // The same text again writes nothing.
    EXPECT_EQ(c.line("SAVE"),
              "SAVE\r\nsaved program unchanged, " + kSize + " bytes, autorun off\r\n> ");
    EXPECT_EQ(c.board().flash_stats().erases, 1u);

    c.board().reset();
    c.mark();
    const std::string banner = c.until("\r\n> ", 100);
    EXPECT_NE(banner.find("\r\nsaved program: " + kSize + " bytes, autorun off\r\n> "),
              std::string::npos)
        << banner;
    // After a reset the saved program is the program text, without a LOAD.
    EXPECT_EQ(c.line("list"), "list\r\n" + kListed);
    c.line("new");
    EXPECT_EQ(c.line("load"), "load\r\nloaded " + kSize + " bytes\r\n> ");
    EXPECT_EQ(c.line("list"), "list\r\n" + kListed);
    // A changed program saved, then the older one is gone for good.
    c.line("50 print \"more\"");
    EXPECT_EQ(c.line("save"), "save\r\nsaved " + std::to_string(kProgram.size() + 16) +
                                  " bytes, autorun off\r\n> ");
    c.line("new");
    c.line("load");
    EXPECT_EQ(c.line("list 50"), "list 50\r\n50 print \"more\"\r\n> ");
}

TEST(StoreBoard, FlashErrorIsReportedAndKeepsTheSavedProgram) {
    Options o;
    o.flash_write_protected = 1u << 3; // the second slot
    SimConsole c(o);
    c.upload(cp::PUT, kProgram);
    EXPECT_EQ(c.line("save"), "save\r\nsaved " + kSize + " bytes, autorun off\r\n> ");
    c.line("50 print \"more\"");
    EXPECT_EQ(c.line("save"),
              "save\r\nsave failed: sector write-protected (WRPERR); the saved program is "
              "kept\r\n> ");
    EXPECT_EQ(c.board().reg("FLASH_SR"), 0u);              // the flag was cleared
    EXPECT_NE(c.board().reg("FLASH_CR") & (1u << 31), 0u); // and the flash locked again
    c.line("new");
    c.line("load");
    EXPECT_EQ(c.line("list"), "list\r\n" + kListed);
}

TEST(StoreBoard, UploadThatSavesAnswersAfterTaken) {
    SimConsole c;
    EXPECT_EQ(c.upload(cp::SAVE_AUTORUN, kProgram),
              std::string(1, cp::GRANT) + "taken " + kSize + " bytes\r\n" +
                  std::string(1, cp::GRANT) + "saved " + kSize + " bytes, autorun on\r\n> ");
    EXPECT_EQ(c.upload(cp::SAVE, kProgram), std::string(1, cp::GRANT) + "taken " + kSize +
                                                " bytes\r\n" + std::string(1, cp::GRANT) +
                                                "saved " + kSize + " bytes, autorun off\r\n> ");
    EXPECT_EQ(c.board().flash_stats().erases, 2u);
}

TEST(StoreBoard, AutorunRunsTheSavedProgramAfterItsWindow) {
    const std::string image = temp("autorun.flash");
    make_saved(image, true);
    auto c = boot_with(image);
    const std::string banner = c->until("Ctrl-C skips it\r\n", 100);
    EXPECT_NE(banner.find("saved program: " + kSize + " bytes, autorun on\r\n"), std::string::npos);
    const double window_start = c->board().virtual_ms();
    const std::string ran = c->until("\r\n> ", 2000);
    EXPECT_EQ(ran, "kept\r\n1\r\n2\r\n3\r\n> ");
    EXPECT_GE(c->board().virtual_ms() - window_start, 1000.0);
    EXPECT_EQ(c->line("list"), "list\r\n" + kListed); // the saved text is the program now
    EXPECT_EQ(c->line("autorun off"), "autorun off\r\nautorun off\r\n> ");
    c->board().reset();
    c->mark();
    EXPECT_NE(c->until("\r\n> ", 100).find("autorun off"), std::string::npos);
    std::remove(image.c_str());
}

TEST(StoreBoard, LineTypedInTheAutorunWindowWaitsForTheLineEditor) {
    const std::string image = temp("typed.flash");
    make_saved(image, true);
    auto c = boot_with(image);
    c->until("Ctrl-C skips it\r\n", 100);
    c->send("print 5\r");
    EXPECT_EQ(c->until("5\r\n> ", 2500), "kept\r\n1\r\n2\r\n3\r\n> print 5\r\n5\r\n> ");
    std::remove(image.c_str());
}

TEST(StoreBoard, CtrlCInTheWindowOrTheButtonSkipsTheAutorun) {
    const std::string image = temp("skip.flash");
    make_saved(image, true);
    {
        auto c = boot_with(image);
        c->until("Ctrl-C skips it\r\n", 100);
        c->send("\x03");
        EXPECT_EQ(c->until("\r\n> ", 1500), "autorun skipped\r\n> ");
        // Skipped, not lost: the saved program is the program text.
        EXPECT_EQ(c->line("list"), "list\r\n" + kListed);
    }
    {
        Options o;
        o.button_held = true;
        auto c = boot_with(image, o);
        const std::string banner = c->until("\r\n> ", 100);
        EXPECT_NE(banner.find("autorun on\r\nUSER button held: autorun skipped\r\n> "),
                  std::string::npos)
            << banner;
        c->board().run_for(1500);
        EXPECT_EQ(c->since_mark(), ""); // nothing ran
    }
    std::remove(image.c_str());
}

TEST(StoreBoard, AutorunProgramWithAnErrorLeavesThePrompt) {
    SimConsole c;
    c.upload(cp::PUT, "10 print \"a\"\n20 print 1 +\n30 print \"b\"\n");
    c.line("save");
    c.line("autorun on");
    c.board().reset();
    c.mark();
    c.until("Ctrl-C skips it\r\n", 100);
    EXPECT_EQ(c.until("\r\n> ", 2000), "a\r\nerror 2 (unexpected token) in line 20\r\n  20 "
                                       "print 1 +\r\n              ^\r\n> ");
    EXPECT_EQ(c.line("print 5"), "print 5\r\n5\r\n> ");
}

TEST(StoreBoard, EmptySaveIsRefusedEraseRemovesAndResetRestartsTheBoard) {
    SimConsole c;
    c.upload(cp::PUT, kProgram);
    c.line("save");
    c.line("autorun on");
    c.line("new");
    const std::string kept = "nothing to save; the saved program is kept\r\n";
    EXPECT_EQ(c.line("save"), "save\r\n" + kept + "> ");
    EXPECT_EQ(c.upload(cp::SAVE, ""), std::string(1, cp::GRANT) + "taken 0 bytes\r\n" +
                                          std::string(1, cp::REFUSE) + "save " + kept + "> ");
    const uint32_t erases = c.board().flash_stats().erases;

    // RESET and Ctrl-D at an empty line restart the board through the system reset request:
    // the banner, the autorun window, the saved program; the clock and the line go on.
    const std::string banner =
        "larkfirm-console 0.1.0, " + std::to_string(16384 - kProgram.size()) +
        " program bytes free; HELP lists the commands\r\nsaved program: " + kSize +
        " bytes, autorun on\r\nautorun in 1 s; Ctrl-C skips it\r\n";
    const double before = c.board().virtual_ms();
    EXPECT_EQ(c.line("reset", 3000), "reset\r\n" + banner + "kept\r\n1\r\n2\r\n3\r\n> ");
    EXPECT_GT(c.board().virtual_ms(), before + 1000);
    EXPECT_EQ(c.line("list"), "list\r\n" + kListed); // the autorun's text, RAM's was lost
    EXPECT_EQ(c.line("reset now"), "reset now\r\nRESET takes no arguments\r\n> ");
    c.send("ab\x04"); // inside a line Ctrl-D does nothing
    c.send("\x15\x04");
    EXPECT_EQ(c.until("Ctrl-C skips it\r\n", 100), "ab\b\b\x1b[K^D\r\n" + banner);
    c.send("\x03");
    EXPECT_EQ(c.until("\r\n> ", 1500), "autorun skipped\r\n> ");
    EXPECT_TRUE(c.board().warnings().empty());

    EXPECT_EQ(c.line("erase"), "erase\r\nsaved program erased\r\n> ");
    EXPECT_EQ(c.board().flash_stats().erases, erases + 2); // the older record's slot as well
    EXPECT_EQ(c.line("ERASE"), "ERASE\r\nno saved program\r\n> ");
    EXPECT_EQ(c.line("load"), "load\r\nno saved program\r\n> ");
    c.send("\x04");
    EXPECT_EQ(c.until("\r\n> ", 100), "^D\r\nlarkfirm-console 0.1.0, 16384 program bytes free; "
                                      "HELP lists the commands\r\nno saved program\r\n> ");
}

TEST(StoreBoard, TickAndReceiveGoOnWhileASaveErases) {
    SimConsole c;
    c.upload(cp::PUT, kProgram);
    // Keys arrive all through the save: the receive interrupt must take every one in time.
    const std::string keys = "print \"" + std::string(60, 'k') + "\"";
    const uint32_t tick0 = c.board().read32_symbol("chip_tick_count");
    const double t0 = c.board().virtual_ms();
    c.send("save\r" + keys + "\r");
    const std::string got = c.until("\r\n> ", 2000);
    EXPECT_NE(got.find("saved " + kSize + " bytes"), std::string::npos) << got;
    c.until("\r\n> ", 500);
    EXPECT_EQ(c.line("print 1"), "print 1\r\n1\r\n> ");
    const auto stats = c.board().flash_stats();
    EXPECT_EQ(stats.erases, 1u);
    EXPECT_EQ(stats.stalls, 0u); // nothing read flash while it was busy
    // The tick counted the whole 200 ms erase.
    const double ms = c.board().virtual_ms() - t0;
    const uint32_t ticks = c.board().read32_symbol("chip_tick_count") - tick0;
    EXPECT_GT(ms, 200.0);
    EXPECT_NEAR(double(ticks), ms, 2.0);
    EXPECT_EQ(c.board().reg(test_support::com1::reg("ISR")) & (1u << 3), 0u); // no overrun
}

// larkfirm-sim's exit status and standard output.
std::pair<int, std::string> sim(const std::string& args) {
    const std::string cmd = std::string(LARKFIRM_SIM_EXE) + " " + args + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return {-1, ""};
    std::string out;
    std::array<char, 256> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
        out.append(buf.data(), n);
    const int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

std::string hex(const std::string& bytes) {
    std::string h;
    char two[3];
    for (unsigned char b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        h += two;
    }
    return h;
}

// The command: the flash kept in a file from one run to the next (as `make console` uses it),
// the USER button, a power cut.
TEST(StoreBoard, CommandKeepsFlashTakesTheButtonAndCutsPower) {
    const std::string image = temp("runs.flash");
    std::remove(image.c_str());
    const std::string elf = console_elf();
    const std::string fi = "--flash-image " + image + " ";
    auto first = sim(fi + "--max-ms 1000 --rx " + hex("10 print \"again\"\rsave\rautorun on\r") +
                     " --rx-at 20 " + elf);
    EXPECT_EQ(first.first, 2); // the time limit: the console never idles
    EXPECT_NE(first.second.find("saved 17 bytes, autorun off"), std::string::npos) << first.second;
    auto second = sim(fi + "--max-ms 1500 " + elf);
    EXPECT_NE(second.second.find("saved program: 17 bytes, autorun on\r\n"), std::string::npos)
        << second.second;
    EXPECT_NE(second.second.find("Ctrl-C skips it\r\nagain\r\n> "), std::string::npos)
        << second.second;
    auto held = sim(fi + "--max-ms 1500 --button-held " + elf);
    EXPECT_NE(held.second.find("USER button held: autorun skipped\r\n> "), std::string::npos)
        << held.second;
    EXPECT_EQ(held.second.find("again"), std::string::npos) << held.second;
    // Cut in the autorun window: the board starts again from reset, banner and all.
    auto cut = sim(fi + "--max-ms 1500 --power-cut-at 500 " + elf);
    const std::string banner = "larkfirm-console ";
    const size_t at = cut.second.find(banner);
    ASSERT_NE(at, std::string::npos) << cut.second;
    EXPECT_NE(cut.second.find(banner, at + 1), std::string::npos) << cut.second;
    EXPECT_NE(cut.second.find("again\r\n> "), std::string::npos) << cut.second;
    std::ofstream(image, std::ios::binary | std::ios::trunc) << "not a flash image";
    EXPECT_EQ(sim("--flash-image " + image + " " + elf).first, 64);
    std::remove(image.c_str());
}

// Power cut at instants across the third SAVE: the first two left a record in each slot, so its
// erase runs over the older record, not over blank flash. The restarted board has the newest
// program from before the SAVE or the new one, whole: never neither, never a damaged text, however
// far the erase (or the programming) had got. The short form cuts every 10 ms of the SAVE and
// every 20 us of its last words; LARKFIRM_POWER_CUT_SWEEP=full (`make power-cut-sweep`) every
// 1 ms and every 5 us of all the programming.
TEST(StoreBoard, PowerCutDuringSaveLeavesOldOrNew) {
    const char* env = std::getenv("LARKFIRM_POWER_CUT_SWEEP");
    const bool full = env != nullptr && std::string(env) == "full";
    const double step_ms = full ? 1.0 : 10.0;
    const std::string image = temp("cut.flash");
    const std::string second = "10 print \"second\"\n20 print 2\n";
    const std::string second_listed = "10 print \"second\"\r\n20 print 2\r\n> ";
    {
        SimConsole c; // kProgram in slot 0 (sector 2), then `second` in slot 1 (sector 3)
        c.upload(cp::PUT, kProgram);
        EXPECT_EQ(c.line("save"), "save\r\nsaved " + kSize + " bytes, autorun off\r\n> ");
        c.upload(cp::PUT, second);
        EXPECT_EQ(c.line("save"),
                  "save\r\nsaved " + std::to_string(second.size()) + " bytes, autorun off\r\n> ");
        c.board().save_flash_image(image);
    }
    const std::string new_text = "10 print \"new\"\n20 rem " + std::string(300, 'n') + "\n";
    const std::string new_listed = "10 print \"new\"\r\n20 rem " + std::string(300, 'n') + "\r\n> ";
    constexpr uint32_t kSlot0 = 0x08010000; // what the third SAVE erases
    const uint32_t record_bytes = 20 + uint32_t(kProgram.size());

    // The erase's target holds the first record; when, after the SAVE's CR, the erase and all
    // the flash work end (the last word programmed: the magic).
    std::vector<uint8_t> record;
    double erase_end_ms = 0, save_ms = 0;
    {
        auto c = boot_with(image);
        c->until("\r\n> ", 100);
        record = c->board().read(kSlot0, record_bytes);
        ASSERT_EQ(c->board().read32(kSlot0), 0x31504B4Cu); // the magic: a record
        c->upload(cp::PUT, new_text);
        c->send("save\r");
        c->until("save\r\n", 100);
        const double t0 = c->board().virtual_ms();
        uint64_t programs = c->board().flash_stats().programs;
        while (c->since_mark().find("saved ") == std::string::npos &&
               c->board().virtual_ms() - t0 < 2000) {
            c->board().run_for(0.01);
            if (erase_end_ms == 0 && c->board().flash_stats().erases == 1)
                erase_end_ms = c->board().virtual_ms() - t0;
            if (c->board().flash_stats().programs != programs) {
                programs = c->board().flash_stats().programs;
                save_ms = c->board().virtual_ms() - t0;
            }
        }
        EXPECT_EQ(c->board().read32(kSlot0 + 4), 3u); // the new record's sequence, in slot 0
    }
    ASSERT_GT(erase_end_ms, 190.0); // 200 ms, begun as the echo of the line ended
    ASSERT_GT(save_ms, erase_end_ms);

    std::vector<double> cuts;
    for (double at = 0; at < save_ms; at += step_ms)
        cuts.push_back(at);
    // Finely over the programming (16 us a word; the header and the magic word last), and just
    // after it.
    for (double at = full ? erase_end_ms - 0.05 : save_ms - 0.3; at < save_ms + 0.05;
         at += full ? 0.005 : 0.02)
        cuts.push_back(at);
    int old_seen = 0, new_seen = 0, untouched = 0, part_way = 0, erased = 0;
    test_support::Progress progress("power cuts", cuts.size(), "cut");
    for (double at : cuts) {
        char when[32];
        std::snprintf(when, sizeof when, "%.3f ms into the save", at);
        progress.step(when);
        SCOPED_TRACE("cut " + std::to_string(at) + " ms into the save");
        auto c = boot_with(image);
        c->until("\r\n> ", 100);
        c->upload(cp::PUT, new_text);
        c->send("save\r");
        c->until("save\r\n", 100);
        c->board().run_for(at);
        c->board().power_cut();
        c->mark();
        c->until("\r\n> ", 100);
        if (at < erase_end_ms) { // what the cut erase left of the older record
            const auto left = c->board().read(kSlot0, record_bytes);
            if (left == record)
                ++untouched;
            else if (left == std::vector<uint8_t>(record_bytes, 0xFF))
                ++erased;
            else
                ++part_way;
        }
        std::string got = c->line("load");
        got += c->line("list");
        if (got == "load\r\nloaded " + std::to_string(second.size()) + " bytes\r\n> list\r\n" +
                       second_listed) {
            ++old_seen;
        } else {
            ASSERT_EQ(got, "load\r\nloaded " + std::to_string(new_text.size()) +
                               " bytes\r\n> list\r\n" + new_listed);
            ++new_seen;
        }
    }
    std::printf("power cuts across the %.3f ms of a third SAVE's flash work (its erase, %.3f ms, "
                "over the older record): %zu tried; %d left the saved program, %d the new one, "
                "0 neither or damaged; the erased record was left whole %d times, part way %d, "
                "erased %d\n",
                save_ms, erase_end_ms, cuts.size(), old_seen, new_seen, untouched, part_way,
                erased);
    RecordProperty("cuts", int(cuts.size()));
    EXPECT_GT(old_seen, 0);
    EXPECT_GT(new_seen, 0);
    EXPECT_GT(part_way, 0); // cuts that met the erase part way over the record
    std::remove(image.c_str());
}

// The same for the largest text, over a slot that holds a record: 16,384-byte programs saved
// twice (one in each slot; after reset the newest is the program text), line 10 changed again
// and saved a third time, whose erase runs over the older record; cut at instants across that
// SAVE. After each cut the whole LIST is the program from before the SAVE or the new one. Short
// form: every 40 ms of the flash work and every 50 us of its last 0.3 ms;
// LARKFIRM_POWER_CUT_SWEEP=full every 2 ms and every 10 us of the last 1 ms (the header words
// and the magic).
TEST(StoreBoard, PowerCutDuringASaveOfTheLargestTextLeavesOldOrNew) {
    const char* env = std::getenv("LARKFIRM_POWER_CUT_SWEEP");
    const bool full = env != nullptr && std::string(env) == "full";
    const std::string image = temp("cut16k.flash");
    std::string text;
    for (int n = 10, k = 0; text.size() + 80 < 16384; n += 10, ++k)
        text += std::to_string(n) +
                (k % 3 == 0 ? " a=" + std::to_string(k)
                            : " print \"" + std::string(k * 7 % 50, 'o') + "\"") +
                "\n";
    text += "99999 rem" + std::string(16384 - 10 - text.size(), '-') + "\n";
    ASSERT_EQ(text.size(), 16384u);
    ASSERT_EQ(text.compare(0, 7, "10 a=0\n"), 0);
    auto with_line_10 = [&](char digit) {
        std::string t = text;
        t[5] = digit;
        return t;
    };
    auto listed = [](const std::string& t) {
        std::string out = "list\r\n";
        for (char ch : t)
            out += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
        return out + "> ";
    };
    const std::string old_list = listed(with_line_10('5')), new_list = listed(with_line_10('9'));
    constexpr uint32_t kSlot0 = 0x08010000; // the first record's slot: what the third SAVE erases
    {
        SimConsole c;
        c.send(text);
        c.until("99999 rem", 10000);
        c.until("\r\n> ", 1000);
        EXPECT_EQ(c.line("save", 2000), "save\r\nsaved 16384 bytes, autorun off\r\n> ");
        c.line("10 a=5");
        EXPECT_EQ(c.line("save", 2000), "save\r\nsaved 16384 bytes, autorun off\r\n> ");
        ASSERT_EQ(c.board().read32(kSlot0), 0x31504B4Cu); // both slots hold a record
        ASSERT_EQ(c.board().read32(kSlot0 + 0x8000), 0x31504B4Cu);
        c.board().save_flash_image(image);
    }
    // Boots on the saved text, changes line 10, starts the SAVE; returns at the SAVE's CR.
    auto start_save = [&]() {
        auto c = boot_with(image);
        c->until("\r\n> ", 200);
        c->line("10 a=9");
        c->send("save\r");
        c->until("save\r\n", 100);
        return c;
    };
    double save_ms = 0, erase_end_ms = 0;
    {
        auto c = start_save();
        const double t0 = c->board().virtual_ms();
        uint64_t programs = c->board().flash_stats().programs;
        while (c->since_mark().find("saved ") == std::string::npos &&
               c->board().virtual_ms() - t0 < 3000) {
            c->board().run_for(0.05);
            if (erase_end_ms == 0 && c->board().flash_stats().erases == 1)
                erase_end_ms = c->board().virtual_ms() - t0;
            if (c->board().flash_stats().programs != programs) {
                programs = c->board().flash_stats().programs;
                save_ms = c->board().virtual_ms() - t0;
            }
        }
        EXPECT_EQ(c->board().read32(kSlot0 + 4), 3u); // the third record, in the first slot
    }
    ASSERT_GT(erase_end_ms, 190.0);
    ASSERT_GT(save_ms, 260.0); // the erase and 4,101 words
    std::vector<double> cuts;
    for (double at = 0; at < save_ms; at += full ? 2.0 : 40.0)
        cuts.push_back(at);
    for (double at = save_ms - (full ? 1.0 : 0.3); at < save_ms + 0.05; at += full ? 0.01 : 0.05)
        cuts.push_back(at);
    int old_seen = 0, new_seen = 0;
    test_support::Progress progress("power cuts", cuts.size(), "cut");
    for (double at : cuts) {
        char when[32];
        std::snprintf(when, sizeof when, "%.3f ms into the save", at);
        progress.step(when);
        SCOPED_TRACE("cut " + std::to_string(at) + " ms into the save");
        auto c = start_save();
        c->board().run_for(at);
        c->board().power_cut();
        c->mark();
        const std::string banner = c->until("\r\n> ", 200);
        ASSERT_NE(banner.find("saved program: 16384 bytes, autorun off"), std::string::npos)
            << banner;
        const std::string got = c->line("list", 3000);
        if (got == old_list) {
            ++old_seen;
        } else {
            ASSERT_EQ(got, new_list);
            ++new_seen;
        }
    }
    std::printf("power cuts across the %.3f ms of a third 16384-byte SAVE's flash work (its erase, "
                "%.3f ms, over the older record): %zu tried, %d left the saved program, %d the new "
                "one, 0 neither or damaged\n",
                save_ms, erase_end_ms, cuts.size(), old_seen, new_seen);
    RecordProperty("cuts", int(cuts.size()));
    EXPECT_GT(old_seen, 0);
    EXPECT_GT(new_seen, 0);
    std::remove(image.c_str());
}

} // namespace
