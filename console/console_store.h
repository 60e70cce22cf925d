// SAVE, LOAD and AUTORUN: the console's side of the program store (kx_store.h), and the start
// of a saved program at reset.
#pragma once

#include <cstdint>

constexpr uint32_t CONSOLE_AUTORUN_WINDOW_MS = 1000; // Ctrl-C within this skips the autorun

// Attaches the store; notes whether the USER button is held (call once, at reset).
void console_store_init(void);
// The banner's line about the saved program; "autorun in 1 s ..." too when one is due.
void console_store_banner(void);
// A saved program marked autorun waits for its window (and the button is not held).
bool console_autorun_due(void);
// The window, then the saved program's run (its error, if any, reported like RUN's).
void console_autorun(void);

void console_cmd_save(const char* args);
void console_cmd_load(const char* args);
void console_cmd_autorun(const char* args);
// Removes the saved program (autorun goes with it).
void console_cmd_erase(const char* args);
// Restarts the board as a reset does: banner, saved program, autorun window.
void console_cmd_reset(const char* args);

// Saves the program text as the saved program (autorun: 0 off, 1 on, -1 as it was). Returns
// 0 and "saved N bytes" / "saved program unchanged ..." in `what`, or -1 and the reason.
int console_save(int autorun, char* what, uint32_t what_size);
