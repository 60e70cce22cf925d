#pragma once
// The console image's language limits (mirel's console profile). The specified image's limits
// stay where they are (tokenizer.h, mirel.h) and do not change.

// Bytes of program text the console image holds; the run buffer has one more for the NUL.
constexpr int MIREL_CONSOLE_PROGRAM_MAX = 16384;
constexpr int MIREL_CONSOLE_GOSUB_DEPTH = 32;
constexpr int MIREL_CONSOLE_FOR_DEPTH = 8;
