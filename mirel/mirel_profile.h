#pragma once
// Which language the interpreter speaks: the stored-program image's (the default, whose keyword
// table, token codes and limits never change) or the console image's, a superset with larger
// limits and its own statements. The choice is made when the core is built:
//
//   no macro              the default language only; the console language (mirel/classic/)
//                         is not compiled in at all (larkfirm.elf)
//   MIREL_PROFILE_CONSOLE the console language only, fixed (larkfirm-console.elf)
//   MIREL_PROFILE_SWITCH  both, chosen at run time by mirel_select_console_profile (the PC's
//                         core: `mirel --console-image`, the console on the PC, the tests)
//
// The lexer, the statement code and the decoded lines speak the default language alone; while
// the console language is in force, the entry points of mirel.h and mirel_load.h forward to
// mirel/classic/. In the default build console_profile() is a constant false, so the compiler
// makes the same code as before.

#if defined(MIREL_PROFILE_CONSOLE) && defined(MIREL_PROFILE_SWITCH)
#error "mirel: choose one of MIREL_PROFILE_CONSOLE and MIREL_PROFILE_SWITCH"
#endif

#if defined(MIREL_PROFILE_CONSOLE) || defined(MIREL_PROFILE_SWITCH)
#define MIREL_HAS_CONSOLE 1
#else
#define MIREL_HAS_CONSOLE 0
#endif
// The default language is compiled in everywhere but in the console image.
#if defined(MIREL_PROFILE_CONSOLE)
#define MIREL_HAS_DEFAULT 0
#else
#define MIREL_HAS_DEFAULT 1
#endif

// The console image's language limits. The default language's stay where they are
// (MAX_PROGRAM_LEN in tokenizer.h, the stack depths in mirel.h) and do not change.

// Bytes of program text the console image holds; the run buffer has one more for the NUL.
// The console language keeps offsets in the text in 16 bits (mirel/classic/).
constexpr int MIREL_CONSOLE_PROGRAM_MAX = 16384;
constexpr int MIREL_CONSOLE_GOSUB_DEPTH = 32;
constexpr int MIREL_CONSOLE_FOR_DEPTH = 8;

static_assert(MIREL_CONSOLE_PROGRAM_MAX < 65536, "text offsets are kept in 16 bits");

extern "C" {
// 1 when the console language is in force.
int mirel_console_profile(void);
#if defined(MIREL_PROFILE_SWITCH)
// Picks the language for the loads that follow (0 default, else console); a program loaded
// before keeps running in its own only until the next load.
void mirel_select_console_profile(int on);
#endif
}

#if defined(MIREL_PROFILE_SWITCH)
namespace mirel_profile_state {
extern bool console_on;
}
inline bool console_profile() {
    return mirel_profile_state::console_on;
}
#else
constexpr bool console_profile() {
    return MIREL_HAS_CONSOLE != 0;
}
#endif

// The console language's large tables (its code, names, DATA list, arena): in the console image
// they lie in SRAM1 above DTCM, which has no room for them (startup/larkfirm.ld).
// Not cleared at reset; their owners clear what they use before they read it.
#if defined(MIREL_PROFILE_CONSOLE) && defined(__arm__)
#define MIREL_BULK [[gnu::section(".sram_bss")]]
#else
#define MIREL_BULK
#endif

// The limits in force. In a build with only one language they are constants.
template <typename T>
[[gnu::always_inline]] inline T profile_pick(T default_value, [[maybe_unused]] T console_value) {
#if MIREL_HAS_CONSOLE
    return console_profile() ? console_value : default_value;
#else
    return default_value;
#endif
}
