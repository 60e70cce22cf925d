// The upload protocol between a PC tool and the console image, shared by both ends.
// README.md ("Upload protocol") describes the exchange.
#pragma once

#include <cstdint>

namespace console_protocol {

constexpr uint8_t ENTER = 0x05;  // ENQ: leave the line editor for an upload
constexpr uint8_t GRANT = 0x06;  // ACK: one more window may be sent; also starts a "taken" reply
constexpr uint8_t REFUSE = 0x15; // NAK: starts a refusal line
constexpr uint8_t END = 0x04;    // EOT: closes the text
constexpr uint8_t BREAK = 0x03;  // Ctrl-C: stops a run
constexpr uint8_t FRAME = 0x00;  // starts a frame line in run output; a program never prints NUL

// Bytes the tool may send per grant, as in version 1. The board keeps up to AHEAD grants on
// their way (1 KB in flight, a sixteenth of the 16 KB receive ring), so a tool that sends a
// window per grant streams at line rate, and never gets more grants than the text has windows.
constexpr uint32_t WINDOW = 64;
constexpr uint32_t AHEAD = 16;
constexpr uint32_t MAX_TEXT = 16384;   // the console's program text, MIREL_CONSOLE_PROGRAM_MAX
constexpr uint32_t MAX_DIGITS = 5;     // of the header's length
constexpr uint32_t SILENCE_MS = 2000;  // an upload with nothing for this long is dropped
constexpr uint32_t KEEPALIVE_MS = 500; // a streamed run sends a frame at least this often

// Sent as the answer to ENTER, each after a GRANT byte, newest first: the protocol's version, the
// window and the longest text the board takes, and (version 3) what else it offers; then the
// lines older tools wait for (each skips the lines it cannot read), so tools of every version
// find the board. Version 1 boards sent the last line alone and took at most 1023 bytes;
// version 2 boards sent the last two.
constexpr const char* HELLO_V3 = "larkfirm upload 3 window 64 max 16384 explain";
constexpr const char* HELLO = "larkfirm upload 2 window 64 max 16384";
constexpr const char* HELLO_V1 = "larkfirm upload 1 window 64";
constexpr const char* HELLO_PREFIX = "larkfirm upload ";
// Offered in the version 3 line: the EXPLAIN header.
constexpr const char* OFFER_EXPLAIN = "explain";
constexpr uint32_t V1_WINDOW = 64;
constexpr uint32_t V1_MAX_TEXT = 1023;

// Whether `text` holds `key` followed by the decimal `value`: the hello lines spell the window
// and the text size out, and must say what the constants say.
constexpr bool hello_says(const char* text, const char* key, uint32_t value) {
    for (const char* p = text; *p != '\0'; ++p) {
        const char* k = key;
        const char* q = p;
        while (*k != '\0' && *q == *k) {
            ++k;
            ++q;
        }
        if (*k != '\0') continue;
        uint32_t v = 0;
        const char* d = q;
        while (*d >= '0' && *d <= '9')
            v = v * 10 + static_cast<uint32_t>(*d++ - '0');
        return d != q && v == value;
    }
    return false;
}
static_assert(hello_says(HELLO_V3, " window ", WINDOW) && hello_says(HELLO_V3, " max ", MAX_TEXT) &&
                  hello_says(HELLO, " window ", WINDOW) && hello_says(HELLO, " max ", MAX_TEXT) &&
                  hello_says(HELLO_V1, " window ", V1_WINDOW),
              "a hello line says another window or text size than the constants");

// Header letters: store only, or store and run with streamed output; store and save in flash
// (autorun off, or on). A save is answered after "taken": GRANT and "saved ...", or REFUSE and
// "save <reason>".
constexpr uint8_t PUT = 'P';
constexpr uint8_t RUN = 'R';
constexpr uint8_t SAVE = 'S';
constexpr uint8_t SAVE_AUTORUN = 'A';
// As RUN, and a run error is explained: before the end frame come up to WHY_FRAMES frames
// "why <line>", the lines mirel_error_explain gives (the failing line, the caret's line, the
// cause), each without its line end and at most WHY_FRAME_MAX bytes with the "why ". Only a
// board whose hello offers "explain" takes this header; a RUN header gets the frames of version 2.
constexpr uint8_t EXPLAIN = 'E';
constexpr const char* FRAME_WHY = "why ";
constexpr uint32_t WHY_FRAMES = 3;
constexpr uint32_t WHY_FRAME_MAX = 4 + 2 + 3 + 255 + 3; // "why ", indent, cut marks, the line
// Fetch: "G0" the program text, "G1" the saved program. No text follows the header; the answer
// is GRANT and "text N bytes" (the saved one adds ", autorun on" or ", autorun off"), CR LF and
// the N bytes as they are; or REFUSE and "none no saved program".
constexpr uint8_t GET = 'G';
constexpr const char* WHY_NONE = "none";

// First word of a refusal line (after REFUSE).
constexpr const char* WHY_HEADER = "header";
constexpr const char* WHY_TOO_LONG = "too-long";
constexpr const char* WHY_NUL = "nul";
constexpr const char* WHY_PREPARSE = "pre-parse";
constexpr const char* WHY_END = "end";
constexpr const char* WHY_SILENCE = "silence";
constexpr const char* WHY_SAVE = "save";

} // namespace console_protocol
