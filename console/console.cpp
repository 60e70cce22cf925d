// The console of the larkfirm-console image: line editor, commands, immediate statements, RUN.
#include "console.h"

#include <cstring>

#include "console_protocol.h"
#include "console_rx.h"
#include "console_store.h"
#include "console_text.h"
#include "console_upload.h"
#include "kx_store_board.h"
#include "classic/classic.h"
#include "line_editor.h"
#include "mirel.h"
#include "mirel_digits.h"
#include "mirel_load.h"
#include "mirel_io.h"
#include "mirel_port_io.h"
#include "stm32_kx_uart.h"
#include "tokenizer.h"

#ifndef LARKFIRM_VERSION
#define LARKFIRM_VERSION "unknown"
#endif

namespace {

constexpr uint32_t RUN_BUFFER = CONSOLE_TEXT_MAX + 1;

// The interpreter works on a copy: its pre-parse rewrites the buffer, LIST shows what was typed.
CONSOLE_SRAM char run_buffer[RUN_BUFFER];

// ---- output ----

void send_line(const char* s) {
    KX_Uart_SendString(COM1, s, CRLF);
}

// "error N (name)", the way the runner names errors.
void send_error(int code) {
    if (!console_tx_line_start()) send_line(""); // after a program's `print "x";`
    console_send("error ");
    console_send_number(code);
    console_send(" (");
    console_send(mirel_error_name(code));
    console_send(")");
}

// " in line 20", " after line 10" (an unnumbered text line after it), " before the first line
// number", as the runner says it.
void send_in_line(int line, int after_line) {
    if (line < 0) {
        send_line(" before the first line number");
        return;
    }
    console_send(after_line != 0 ? " after line " : " in line ");
    console_send_number(line);
    send_line("");
}

// One explanation at a time: the run's, or the typed line's.
char explained[MIREL_EXPLAIN_MAX];

// Below a run error: its line as typed, a caret under the failing token, the cause.
void send_explanation() {
    console_send(console_run_explanation("\r\n"));
}

// A typed line as immediate() runs it, "0 " before it, into typed_copy: the pre-parse rewrote
// run_buffer, and the explanation wants the line as loaded. Its length, 0 for a line too long.
char typed_copy[CONSOLE_LINE_MAX + 4];

uint32_t copy_typed(const char* p, uint32_t n) {
    if (n > sizeof typed_copy - 3) return 0;
    typed_copy[0] = '0';
    typed_copy[1] = ' ';
    std::memcpy(typed_copy + 2, p, n);
    typed_copy[n + 2] = '\n';
    return n + 3;
}

// A typed word that is neither a command nor a statement: said so, and where the list is.
bool unknown_command(const char* p, uint32_t n) {
    const uint32_t length = copy_typed(p, n);
    std::size_t at = 0;
    if (length == 0 || mirel_error_place(typed_copy, length, &at) != MIREL_CAUSE_NO_STATEMENT ||
        at != 2)
        return false;
    uint32_t word = 0;
    while (word < n && p[word] != ' ')
        ++word;
    console_send("unknown command: ");
    console_send_bytes(p, word);
    send_line("; HELP lists the commands");
    return true;
}

// ---- the receive ring (console_rx.h) ----

// A run's start and end. Bytes typed ahead stay for the line editor; a Ctrl-C ends the run and
// takes what came before it.
void break_arm() {
    console_break_arm();
}

// Between two lines: one byte to look at, so RUN costs the interpreter next to nothing.
inline bool break_seen() {
    return console_break_seen();
}

void break_disarm() {
    console_break_disarm();
}

// ---- the line editor (line_editor.h) ----

// A new line at the prompt: the longest a typed line may be, the history on.
void editor_begin() {
    line_editor_begin(CONSOLE_LINE_MAX, true);
}

void execute(const char* p, uint32_t n);

// The line as it ran: a statement that reads the keyboard (INPUT) reuses the editor.
char entered[CONSOLE_LINE_MAX + 1];

// EDIT's program line, typed into the editor after the next prompt.
char recall[CONSOLE_LINE_MAX + 1];
uint32_t recall_len;

// console_rx_wr when the latest prompt went out: a byte counted before it was typed ahead.
uint32_t prompt_rx_at;

// Keys typed ahead of EDIT's line are no edit of it: they would land in the recalled line (a
// `list` typed with `edit 30` in one write made `30 print 3list`). An LF after the CR that ended
// the EDIT line is that line's end.
bool typed_ahead() {
    uint32_t waiting = console_rx_unread();
    if (waiting > 0 && console_rx_peek() == '\n') --waiting;
    return waiting > 0;
}

void editor_end() {
    const uint32_t typed = line_editor_typed();
    if (typed > CONSOLE_LINE_MAX) {
        console_send("line too long: ");
        console_send_number(static_cast<int32_t>(typed));
        console_send(" bytes, at most ");
        console_send_number(static_cast<int32_t>(CONSOLE_LINE_MAX));
        send_line("; not taken");
    } else {
        line_editor_remember();
        const uint32_t n = line_editor_length();
        std::memcpy(entered, line_editor_text(), n);
        execute(entered, n);
    }
    editor_begin();
    if (console_upload_active()) return;
    if (recall_len > 0 && typed_ahead()) {
        console_send("keys typed ahead: line ");
        console_send_number(static_cast<int32_t>(console_line_number(recall, recall_len).value));
        send_line(" not put into the editor, EDIT it again");
        recall_len = 0;
    }
    console_prompt();
    line_editor_type(recall, recall_len);
    recall_len = 0;
}

void editor_byte(uint8_t b) {
    switch (line_editor_key(b)) {
    case LINE_EDITOR_ENTER:
        editor_end();
        return;
    case LINE_EDITOR_BREAK:
        send_line("^C");
        editor_begin();
        console_prompt();
        return;
    case LINE_EDITOR_CTRL_D: // on an empty line, a reset as in other board prompts
        // Typed before the prompt came (during a run, a LIST, a SAVE), it is dropped: a reset
        // then would throw away the program text.
        if (static_cast<int32_t>(console_rx_rd - 1 - prompt_rx_at) < 0) return;
        send_line("^D");
        KX_Board_Reset();
        return;
    case LINE_EDITOR_CTRL_E: // a half-typed line is dropped
        editor_begin();
        console_upload_enter(HAL_GetTick());
        return;
    default:
        return;
    }
}

// ---- commands ----

bool is_blank(char c) {
    return c == ' ';
}

// One line of LIST; false once a Ctrl-C has come (its sends are dropped from then on).
bool list_line(const char* line, uint32_t n) {
    console_send_bytes(line, n);
    send_line("");
    return !break_seen();
}

// "", "N", "A-B", "A-", "-B". False on anything else.
bool parse_range(const char* p, uint32_t& from, uint32_t& to) {
    from = 0;
    to = 0xFFFFFFFFu;
    if (*p == '\0') return true;
    const uint32_t n = static_cast<uint32_t>(std::strlen(p));
    const console_linenum a = console_parse_linenum(p, n);
    if (a.digits > CONSOLE_LINENUM_DIGITS) return false;
    uint32_t i = a.digits;
    while (is_blank(p[i]))
        ++i;
    if (p[i] == '\0') {
        if (a.digits == 0) return false;
        from = to = a.value;
        return true;
    }
    if (p[i] != '-') return false;
    ++i;
    while (is_blank(p[i]))
        ++i;
    const console_linenum b = console_parse_linenum(p + i, n - i);
    if (b.digits > CONSOLE_LINENUM_DIGITS || p[i + b.digits] != '\0') return false;
    if (a.digits > 0) from = a.value;
    if (b.digits > 0) to = b.value;
    return true;
}

void cmd_list(const char* args) {
    uint32_t from = 0;
    uint32_t to = 0;
    if (!parse_range(args, from, to)) {
        send_line("LIST takes a line number or a range: LIST, LIST 20, LIST 20-80, LIST 20-, "
                  "LIST -80");
        return;
    }
    if (from > to) {
        console_send("LIST range runs backwards: ");
        console_send_number(static_cast<int32_t>(from));
        console_send(" is after ");
        console_send_number(static_cast<int32_t>(to));
        console_send("; LIST ");
        console_send_number(static_cast<int32_t>(to));
        console_send("-");
        console_send_number(static_cast<int32_t>(from));
        send_line(" lists them");
        return;
    }
    // A long text takes seconds to send: Ctrl-C stops it.
    break_arm();
    console_text_lines(from, to, list_line);
    const bool stopped = break_seen();
    break_disarm();
    if (stopped) send_line("\r\nbreak");
}

// EDIT's search: the first line that carries the number (an unnumbered line counts as 0 in
// console_text_lines, but is no line EDIT can name).
bool recall_found;
uint32_t recall_length; // the line's whole length, also when too long to edit
bool take_line(const char* line, uint32_t n) {
    if (console_line_number(line, n).digits == 0) return true;
    while (is_blank(*line)) { // shown as Enter will store it
        ++line;
        --n;
    }
    recall_found = true;
    recall_length = n;
    if (n <= CONSOLE_LINE_MAX) {
        std::memcpy(recall, line, n);
        recall_len = n;
    }
    return false;
}

void cmd_edit(const char* args) {
    const uint32_t n = static_cast<uint32_t>(std::strlen(args));
    const console_linenum ln = console_parse_linenum(args, n);
    if (ln.digits == 0 || ln.digits != n || ln.digits > CONSOLE_LINENUM_DIGITS) {
        send_line("EDIT takes a line number: EDIT 20");
        return;
    }
    recall_found = false;
    recall_len = 0;
    console_text_lines(ln.value, ln.value, take_line);
    if (!recall_found) {
        console_send("no line ");
        console_send_number(static_cast<int32_t>(ln.value));
        send_line(" in the program");
        return;
    }
    const char* why = nullptr;
    if (recall_length > CONSOLE_LINE_MAX) {
        why = " bytes, more than a typed line holds (255)";
    } else {
        for (uint32_t i = 0; i < recall_len && why == nullptr; ++i) {
            const uint8_t c = static_cast<uint8_t>(recall[i]);
            if (c < 0x20 || c == 0x7F) why = " bytes with a control byte (a tab, a CR) in them";
        }
    }
    if (why != nullptr) {
        recall_len = 0;
        console_send("line ");
        console_send_number(static_cast<int32_t>(ln.value));
        console_send(" is ");
        console_send_number(static_cast<int32_t>(recall_length));
        console_send(why);
        send_line("; not editable, LIST shows it");
    }
    // The line goes into the editor after the prompt (editor_end).
}

void send_memory() {
    console_send_number(static_cast<int32_t>(console_text_length()));
    console_send(" bytes used, ");
    console_send_number(static_cast<int32_t>(console_text_free()));
    send_line(" bytes free");
}

} // namespace

// The stored text is what the run loaded, byte for byte, so its offsets are the run's.
const char* console_run_explanation(const char* eol) {
    return mirel_error_explain(console_text(), console_text_length(), eol, explained,
                               sizeof explained);
}

void console_report_run(int code) {
    if (code == CONSOLE_BREAK) {
        console_send("\r\nbreak");
        send_in_line(console_run_line(), console_run_after_line());
    } else if (code > MIREL_PREPARSE_ERR) {
        send_error(code);
        send_in_line(console_run_line(), console_run_after_line());
        send_explanation();
    }
}

namespace {

bool no_args(const char* name, const char* args) {
    if (*args == '\0') return true;
    console_send(name);
    send_line(" takes no arguments");
    return false;
}

void cmd_run(const char* args) {
    if (no_args("RUN", args)) console_report_run(console_run(0));
}

void cmd_new(const char* args) {
    if (!no_args("NEW", args)) return;
    mirel_io_board_reset();
    console_text_clear();
    send_memory();
}

void cmd_mem(const char* args) {
    if (!no_args("MEM", args)) return;
    send_memory();
    // The variables, arrays and texts of the latest run (a RUN starts with it empty).
    console_send("variables: ");
    console_send_number(static_cast<int32_t>(classic_arena_used()));
    console_send(" bytes used, ");
    console_send_number(static_cast<int32_t>(classic_arena_size() - classic_arena_used()));
    send_line(" bytes free");
}

void cmd_help(const char* args);

struct command {
    const char* name; // upper case; matched in any letter case
    void (*run)(const char* args);
    const char* help;
};

const command commands[] = {
    {"LIST", cmd_list, "LIST [N | A-B]  show the program, one line or a range"},
    {"EDIT", cmd_edit, "EDIT N         line N into the editor to change; Enter stores it"},
    {"RUN", cmd_run, "RUN            run the program; Ctrl-C stops it"},
    {"NEW", cmd_new, "NEW            clear the program"},
    {"MEM", cmd_mem, "MEM            program bytes used and free"},
    {"SAVE", console_cmd_save, "SAVE           keep the program in flash (it survives a reset)"},
    {"LOAD", console_cmd_load, "LOAD           the saved program back in place of this one"},
    {"AUTORUN", console_cmd_autorun, "AUTORUN ON|OFF run the saved program at reset, or not"},
    {"ERASE", console_cmd_erase, "ERASE          remove the saved program from flash"},
    {"RESET", console_cmd_reset, "RESET          restart the board, as its reset button does"},
    {"HELP", cmd_help, "HELP           this list"},
};

void cmd_help(const char* args) {
    (void)args;
    send_line("A line that starts with a number goes into the program (a bare number deletes");
    send_line("that line); anything else runs at once, without GOTO, GOSUB, RETURN, FOR, NEXT.");
    for (const command& c : commands)
        send_line(c.help);
    send_line("Keys: Left/Right and Home/End move the cursor, BS/DEL erase before it, Delete");
    send_line("under it; Up/Down bring back earlier lines; Ctrl-U clears the line, Ctrl-C");
    send_line("abandons it; Ctrl-D on an empty line resets the board. Ctrl-E is for tools");
    send_line("(their upload); typed by hand, Ctrl-C leaves it.");
}

// The command named by the word p[0, n), any letter case; null for none.
const command* find_command(const char* p, uint32_t n) {
    for (const command& c : commands) {
        const uint32_t len = static_cast<uint32_t>(std::strlen(c.name));
        if (len != n) continue;
        bool same = true;
        for (uint32_t i = 0; i < n && same; ++i) {
            char ch = p[i];
            if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
            same = ch == c.name[i];
        }
        if (same) return &c;
    }
    return nullptr;
}

// ---- immediate statements ----

void immediate(const char* p, uint32_t n) {
    // As a one-line program numbered 0; variables keep their values from the run before.
    if (n + 3 > CONSOLE_TEXT_MAX) return; // a typed line is far shorter
    run_buffer[0] = '0';
    run_buffer[1] = ' ';
    std::memcpy(run_buffer + 2, p, n);
    run_buffer[n + 2] = '\n';
    run_buffer[n + 3] = '\0';
    const char* const refused = "GOTO, GOSUB, RETURN, FOR and NEXT work only in a program line";
    // Registers the line for mirel_explain, so a refusal names its reason as RUN's does.
    (void)mirel_load_check(run_buffer, sizeof run_buffer, run_buffer, n + 3);
    mirel_init(run_buffer, 1);
    // A jump or a loop needs the program's lines, which a typed line is not part of.
    if (classic_needs_program()) {
        send_line(refused);
        return;
    }
    if (mirel_failed() > 0) {
        send_error(mirel_failed());
        if (mirel_failed() == MIREL_PREPARSE_ERR) {
            static mirel_refusal why;
            mirel_explain(&why);
            // The reason as RUN gives it, placed by its column in the typed line rather than in
            // the one-line program around it.
            char text[200];
            mirel_refusal_text(&why, text, sizeof text);
            // The place as RUN names it is cut: the typed line's column follows.
            for (char* place = text; *place != '\0'; ++place)
                if (std::strncmp(place, " in text line ", 14) == 0) {
                    *place = '\0';
                    break;
                }
            console_send(": ");
            console_send(text);
            if (why.offset >= 2 && why.offset - 2 < n) {
                console_send(" at column ");
                console_send_number(static_cast<int32_t>(why.offset - 1));
            }
        }
        send_line("");
        return;
    }
    break_arm();
    bool stopped = false;
    do {
        mirel_run();
        stopped = break_seen();
    } while (!stopped && mirel_finished() == 0);
    break_disarm();
    if (stopped) {
        mirel_io_board_reset();
        send_line("\r\nbreak");
    } else if (mirel_failed() > 0 && !unknown_command(p, n)) {
        send_error(mirel_failed());
        send_line("");
        // The line as typed, without the "0 " it ran behind, the caret in its column.
        if (const uint32_t length = copy_typed(p, n))
            console_send(mirel_error_explain_typed(typed_copy, length, 2, "\r\n", explained,
                                                   sizeof explained));
    }
}

void execute(const char* p, uint32_t n) {
    while (n > 0 && is_blank(*p)) {
        ++p;
        --n;
    }
    while (n > 0 && is_blank(p[n - 1]) && !(p[0] >= '0' && p[0] <= '9'))
        --n;
    if (n == 0) return;
    if (p[0] == '-' && n > 1 && p[1] >= '0' && p[1] <= '9') {
        console_send("line numbers run from 0 to 99999: ");
        uint32_t k = 1;
        while (k < n && p[k] >= '0' && p[k] <= '9')
            ++k;
        console_send_bytes(p, k);
        send_line(" is not one; not taken");
        return;
    }
    if (p[0] >= '0' && p[0] <= '9') {
        const console_linenum ln = console_parse_linenum(p, n);
        if (ln.digits > CONSOLE_LINENUM_DIGITS) {
            send_line("line number too long: at most 5 digits");
            return;
        }
        uint32_t rest = ln.digits;
        while (rest < n && is_blank(p[rest]))
            ++rest;
        const uint32_t keep = rest == n ? 0 : n; // a bare number deletes the line
        if (console_text_put(ln.value, p, keep) != CONSOLE_EDIT_OK) {
            console_send("program full: ");
            console_send_number(static_cast<int32_t>(console_text_free()));
            send_line(" bytes free, the line needs more; not taken");
        }
        return;
    }
    uint32_t word = 0;
    while (word < n && p[word] != ' ')
        ++word;
    if (const command* c = find_command(p, word)) {
        char args[CONSOLE_LINE_MAX + 1];
        uint32_t a = word;
        while (a < n && is_blank(p[a]))
            ++a;
        std::memcpy(args, p + a, n - a);
        args[n - a] = '\0';
        c->run(args);
        return;
    }
    immediate(p, n);
}

} // namespace

int console_read_line(char* out, uint32_t size, void (*idle)(void), bool (*stop)(void), int more) {
    if (size == 0) return -1;
    if (more == 0) {
        line_editor_begin(size - 1, false); // a program's answers stay out of the prompt's history
    } else if (more == 2) {
        // The kept line typed out again after the prompt shown again; the cursor at its end.
        char kept[LINE_EDITOR_MAX + 1];
        const uint32_t n = line_editor_length();
        std::memcpy(kept, line_editor_text(), n);
        line_editor_begin(size - 1, false);
        line_editor_type(kept, n);
    }
    int got = -1;
    while (!break_seen()) {
        const int b = console_rx_next();
        if (b < 0) {
            if (stop != nullptr && stop()) return -2; // the line stays in the editor as typed
            if (idle != nullptr)
                idle();
            else
                console_while_waiting();
            continue;
        }
        const line_editor_event e = line_editor_key(static_cast<uint8_t>(b));
        if (e == LINE_EDITOR_ENTER) {
            const uint32_t n = line_editor_length() < size ? line_editor_length() : size - 1;
            std::memcpy(out, line_editor_text(), n);
            out[n] = '\0';
            got = static_cast<int>(n);
            break;
        }
        if (e == LINE_EDITOR_BREAK) break;
    }
    editor_begin();
    return got;
}

int console_next_byte(void) {
    return console_rx_next();
}

// ---- output helpers ----

void console_send(const char* s) {
    KX_Uart_SendString(COM1, s, NONE);
}

void console_send_bytes(const char* p, uint32_t n) {
    // The driver sends NUL-terminated texts; a line goes in pieces through a small buffer. A NUL
    // (only a damaged or foreign flash record holds one) shows as ^@, so nothing after it hides.
    char piece[64];
    uint32_t k = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (p[i] == '\0') {
            piece[k++] = '^';
            piece[k++] = '@';
        } else {
            piece[k++] = p[i];
        }
        if (k + 2 >= sizeof piece || i + 1 == n) {
            piece[k] = '\0';
            console_send(piece);
            k = 0;
        }
    }
}

void console_send_number(int32_t v) {
    char digits[12];
    console_send(int_digits(digits, v));
}

void console_prompt(void) {
    // After a program's `print i;` the cursor is not at the start of a line.
    if (!console_tx_line_start()) send_line("");
    // Bytes the full receive ring had to drop since the latest prompt: said before the next one.
    if (const uint32_t lost = console_rx_lost()) {
        console_send_number(static_cast<int32_t>(lost));
        send_line(lost == 1 ? " received byte lost: the input buffer was full"
                            : " received bytes lost: the input buffer was full");
    }
    console_send("> ");
    prompt_rx_at = console_rx_wr;
}

// ---- running ----

namespace {

int run_line = -1;
int run_after_line = 0;

// After every line of a typed RUN: Ctrl-C only.
int stop_on_break(void*) {
    return break_seen() ? 1 : 0;
}

// The keep-alive frame a tool waits for, when one is due.
void keep_alive(uint32_t* alive) { // when the latest frame went out
    const uint32_t now = HAL_GetTick();
    if (now - *alive >= console_protocol::KEEPALIVE_MS) {
        *alive = now;
        KX_Uart_SendByte(COM1, console_protocol::FRAME);
        send_line("alive");
    }
}

// Set while a tool's run goes on: a PAUSE or an INPUT keeps the frames coming too.
uint32_t* streaming_alive = nullptr;

// After every line of a tool's run: Ctrl-C, and the keep-alive frame.
int stop_on_break_streaming(void* context) {
    if (break_seen()) return 1;
    keep_alive(static_cast<uint32_t*>(context));
    return 0;
}

// "error 1 (pre-parse error): <why>", or the reason a load was refused, into why.
void explain_load(int loaded, char* why, uint32_t why_size) {
    static mirel_refusal refusal; // large: two line lists
    mirel_explain(&refusal);
    uint32_t w = 0;
    if (loaded == MIREL_LOAD_PREPARSE) {
        const char* head = "error 1 (pre-parse error): ";
        while (head[w] != '\0' && w + 1 < why_size) {
            why[w] = head[w];
            ++w;
        }
    }
    mirel_refusal_text(&refusal, why + w, why_size - w);
}

} // namespace

int console_preparse(const char* text, uint32_t n, char* why, uint32_t why_size) {
    const int loaded = mirel_load(run_buffer, sizeof run_buffer, text, n);
    if (loaded != MIREL_LOAD_OK) explain_load(loaded, why, why_size);
    return loaded;
}

void console_while_waiting(void) {
    if (streaming_alive != nullptr) keep_alive(streaming_alive);
}

int console_run_line(void) {
    return run_line;
}

int console_run_after_line(void) {
    return run_after_line;
}

int console_run(int stream) {
    mirel_io_board_reset(); // a run starts from the board as reset left it
    run_line = -1;
    run_after_line = 0;
    const int loaded =
        mirel_load(run_buffer, sizeof run_buffer, console_text(), console_text_length());
    if (loaded != MIREL_LOAD_OK) {
        static char why[CONSOLE_WHY_MAX];
        explain_load(loaded, why, sizeof why);
        if (stream == 0) send_line(why);
        return MIREL_PREPARSE_ERR;
    }
    uint32_t alive = HAL_GetTick();
    break_arm();
    if (stream != 0) {
        streaming_alive = &alive;
        (void)mirel_run_lines(0, stop_on_break_streaming, &alive);
        streaming_alive = nullptr;
    } else {
        (void)mirel_run_lines(0, stop_on_break, nullptr);
    }
    const bool stopped = break_seen();
    break_disarm();
    const mirel_run_state end = mirel_outcome();
    run_line = end.line;
    run_after_line = end.after_line;
    if (stopped) {
        mirel_io_board_reset();
        return CONSOLE_BREAK;
    }
    return end.state == MIREL_ERROR ? end.code : 0;
}

// ---- after a stack fault (console_guard.h, the board only) ----

extern "C" [[noreturn]] void console_after_stack_fault(void) {
    // The faulting run's stack is gone; its static state (the text, the interpreter's place)
    // is as it was, the guard kept the stack out of it.
    const bool streaming = streaming_alive != nullptr;
    streaming_alive = nullptr;
    run_line = mirel_current_line();
    run_after_line = 0;
    break_disarm();
    mirel_io_board_reset();
    const char* const why = "the board's stack ran out; the run was stopped, the program is kept";
    if (streaming) { // a tool's run: its end frame, as for the overflow error
        KX_Uart_SendByte(COM1, console_protocol::FRAME);
        console_send("end ");
        console_send_number(MIREL_OVERFLOW);
        console_send(" ");
        console_send_number(run_line);
        send_line(" 0");
    } else {
        send_error(MIREL_OVERFLOW);
        send_in_line(run_line, 0);
        console_send("  ");
        send_line(why);
    }
    editor_begin();
    recall_len = 0;
    console_prompt();
    for (;;)
        console_poll();
}

// ---- the loop ----

void console_init(void) {
#if defined(MIREL_PROFILE_SWITCH)
    mirel_select_console_profile(1); // the PC's core speaks both languages; the console, its own
#endif
    console_rx_reset();
    KX_Uart_Init();
    console_text_clear();
    console_upload_reset();
    line_editor_output(console_send_bytes);
    line_editor_reset();
    recall_len = 0;
}

void console_banner(void) {
    console_send("larkfirm-console " LARKFIRM_VERSION ", ");
    console_send_number(static_cast<int32_t>(console_text_free()));
    send_line(" program bytes free; HELP lists the commands");
    console_store_banner();
    if (!console_autorun_due()) console_prompt();
}

void console_poll(void) {
    for (int b = console_rx_next(); b >= 0; b = console_rx_next()) {
        if (console_upload_active())
            console_upload_byte(static_cast<uint8_t>(b), HAL_GetTick());
        else
            editor_byte(static_cast<uint8_t>(b));
    }
    if (console_upload_active()) console_upload_idle(HAL_GetTick());
}

extern "C" void console_main(void) {
    console_init();
    console_store_init();
    console_banner();
    if (console_autorun_due()) {
        console_autorun();
        console_prompt();
    }
    for (;;)
        console_poll();
}
