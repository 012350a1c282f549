/*
 * Keeps one run-wide console: a 1000-line ring of message text, the count of lines shown over the
 * game with their expiry timer, the two sinks, and a stack of repeat-limit scopes. con_print and
 * con_printf first ask allow_repeat whether the innermost scope still lets a message of that kind
 * through, then print_message drops hidden spam, records the line, sends the log a cleaned copy
 * and the sink the raw text, and restarts the expiry timer. The main loop feeds set_console_time
 * and expire_console_lines so shown lines fade one at a time. Ending a ConsoleRepeatLimit pops its
 * scope and prints one summary per kind that went over the limit, counted against the enclosing
 * scope.
 */
#include "common/common.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {
// Run-wide: the history lives for the whole program.
struct ConsoleState {
    // Each slot holds 255 characters plus the terminator; add_history cuts longer texts.
    char lines[CONSOLE_HISTORY_LINES][CONSOLE_LINE_CHARS + 1] = {};
    // next is the slot the next message goes into and count the lines kept (at most 1000), so the
    // oldest kept line sits at (next - count) mod 1000.
    int next = 0;
    int count = 0;
    // Messages that passed the spam filter since console_reset_count; unlike count it keeps
    // growing after the ring wraps.
    int printed = 0;
    bool hide_spam = false;
    int message_lines = 5;
    // Lines now shown over the game, never above message_lines; next_expiry is the console-clock
    // time after which expire_console_lines drops one.
    int shown = 0;
    double now = 0;
    double next_expiry = 0;
    ConsoleSink sink = nullptr;
    ConsoleSink log = nullptr;
};
// A function-local static, so the state is built on first use by any caller.
ConsoleState& state() {
    static ConsoleState s;
    return s;
}

// Messages counted per kind inside one repeat limit.
struct Repeats {
    long long count = 0;
    std::string last;  // the newest message not shown
};
using RepeatScope = std::map<std::string, Repeats>;
// The back scope is the innermost; each map is keyed by the kind string, so messages from one
// format with different arguments share a count.
std::vector<RepeatScope>& repeat_scopes() {
    static std::vector<RepeatScope> scopes;
    return scopes;
}

void add_history(const char* text) {
    ConsoleState& s = state();
    // Passing the text through "%s" keeps any "%" in it literal; snprintf cuts it to 255
    // characters and terminates it.
    std::snprintf(s.lines[s.next], sizeof s.lines[s.next], "%s", text);
    // Once the ring is full the newest line overwrites the oldest.
    s.next = (s.next + 1) % CONSOLE_HISTORY_LINES;
    if (s.count < CONSOLE_HISTORY_LINES) s.count++;
}

// The log's copy: colour sequences kept, other escape bytes made "?", a
// reset before the line feed when the text holds an escape.
std::string log_copy(const char* text) {
    std::string out;
    bool escaped = false;
    for (const char* p = text; *p; p++) {
        if (*p != '\033') {
            out += *p;
            continue;
        }
        escaped = true;
        // Only "ESC [ digits-or-semicolons m" is copied whole; otherwise just the ESC byte becomes
        // "?" and the rest is copied as plain text, so "\033[2Jx" logs as "?[2Jx\033[0m\n".
        const char* q = p + 1;
        if (*q == '[') {
            q++;
            while ((*q >= '0' && *q <= '9') || *q == ';') q++;
            if (*q == 'm') {
                out.append(p, size_t(q - p + 1));
                p = q;
                continue;
            }
        }
        out += '?';
    }
    // One trailing line feed from the text is dropped so that exactly one is added below.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    if (escaped) out += "\033[0m";
    out += '\n';
    return out;
}
// One message of a kind (its format or text) inside the innermost repeat
// limit: false when it is only to be counted.
bool allow_repeat(const char* kind, const char* text) {
    std::vector<RepeatScope>& scopes = repeat_scopes();
    if (scopes.empty()) return true;
    // operator[] makes a zero count for a kind seen for the first time.
    Repeats& r = scopes.back()[kind];
    // Messages one to five of a kind pass; from the sixth on only the count grows and the text is
    // remembered for the summary.
    if (++r.count <= CONSOLE_REPEATS_SHOWN) return true;
    r.last = text;
    return false;
}

// "1234567" as "1,234,567".
std::string grouped(long long n) {
    // Commas go where the digits left to the right are a multiple of three: for 7 digits, before
    // digits 1 and 4. Only positive counts are passed here.
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); i++) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}
}  // namespace

void print_message(const char* text) {
    ConsoleState& s = state();
    // Hidden spam is neither counted, recorded nor shown.
    if (s.hide_spam && std::strstr(text, "[SPAM]")) return;
    s.printed++;
    add_history(text);
    if (s.log) s.log(log_copy(text).c_str());
    if (s.sink) s.sink(text);
    if (s.shown < s.message_lines) s.shown++;
    // Every message restarts the timer at now + 2 s, even when the shown count is already at its
    // limit.
    s.next_expiry = s.now + MESSAGE_FIRST_EXPIRY;
}

ConsoleRepeatLimit::ConsoleRepeatLimit() { repeat_scopes().emplace_back(); }

ConsoleRepeatLimit::~ConsoleRepeatLimit() {
    std::vector<RepeatScope>& scopes = repeat_scopes();
    if (scopes.empty()) return;
    // The scope is popped before printing, so the summaries below count against the enclosing
    // scope rather than the one ending.
    RepeatScope done = std::move(scopes.back());
    scopes.pop_back();
    for (const auto& [kind, r] : done) {
        // Kinds within the limit were already printed in full.
        if (r.count <= CONSOLE_REPEATS_SHOWN) continue;
        std::string text = r.last;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        text += " (... and " + grouped(r.count - CONSOLE_REPEATS_SHOWN) + " more)\n";
        // The summary keeps its kind's key, so in a nested scope it counts as one more message of
        // that kind.
        if (allow_repeat(kind.c_str(), text.c_str())) print_message(text.c_str());
    }
}

void con_print(const char* text) {
    // The text itself is the kind, so only identical texts share a count.
    if (allow_repeat(text, text)) print_message(text);
}

void con_printf(const char* fmt, ...) {
    // Output longer than 1023 characters is cut here; the kind key is the format, not the expanded
    // text.
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (allow_repeat(fmt, buf)) print_message(buf);
}

void set_console_sink(ConsoleSink sink) { state().sink = sink; }
void set_log_sink(ConsoleSink sink) { state().log = sink; }
void set_hide_spam(bool hide) { state().hide_spam = hide; }
bool hide_spam() { return state().hide_spam; }

void console_clear_history() {
    ConsoleState& s = state();
    s.next = 0;
    s.count = 0;
    s.shown = 0;
}

void set_console_time(double now) { state().now = now; }
void set_message_lines(int lines) {
    ConsoleState& s = state();
    // Clamped to 0..1000, and shown is pulled down so it never exceeds the new limit.
    s.message_lines = lines < 0 ? 0 : lines > MAX_MESSAGE_LINES ? MAX_MESSAGE_LINES : lines;
    if (s.shown > s.message_lines) s.shown = s.message_lines;
}
int message_lines() { return state().message_lines; }
int console_shown_count() {
    const ConsoleState& s = state();
    // Capped by count so callers never ask for more lines than the ring holds.
    return s.shown < s.count ? s.shown : s.count;
}
void expire_console_lines(double now) {
    ConsoleState& s = state();
    // One line per call at most; "!(now > …)" also refuses a NaN time. With lines shown and the
    // last message at 10 s, one line drops on the first call after 12 s, the next after 17 s, then
    // 22 s.
    if (s.shown <= 0 || !(now > s.next_expiry)) return;
    s.shown--;
    s.next_expiry += MESSAGE_NEXT_EXPIRY;
}
int console_history_count() { return state().count; }
const char* console_history_line(int i) {
    ConsoleState& s = state();
    if (i < 0 || i >= s.count) return "";
    // Example: next = 5, count = 1000 gives first = 5, the oldest surviving slot.
    int first = (s.next - s.count + CONSOLE_HISTORY_LINES) % CONSOLE_HISTORY_LINES;
    return s.lines[(first + i) % CONSOLE_HISTORY_LINES];
}

int console_message_count() { return state().printed; }
void console_reset_count() { state().printed = 0; }
std::string console_last_messages(int n) {
    std::string out;
    int count = console_history_count();
    // Starts at max(0, count - n) and joins oldest first; an n above count returns the whole
    // history.
    for (int i = count - n < 0 ? 0 : count - n; i < count; i++) out += console_history_line(i);
    return out;
}
