// The console's side of the upload protocol (console_protocol.h, README "Upload protocol").
#pragma once

#include <cstdint>

void console_upload_reset(void);
bool console_upload_active(void);
// ENTER came: answer with the fixed reply and wait for the header.
void console_upload_enter(uint32_t now_ms);
void console_upload_byte(uint8_t b, uint32_t now_ms);
// No byte at the moment: drops the upload after SILENCE_MS without one.
void console_upload_idle(uint32_t now_ms);
