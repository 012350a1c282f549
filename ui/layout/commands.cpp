// execute_console_line: chat, and the command table matched in its order.
#include "ui/layout/ui_layout.h"

#include "net/protocol.h"
#include "physics/ride.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstring>

namespace {

// Checked in name_demo as the name's length plus 8, which covers the seven characters of ".qzdemo"
// and one more, so a 1016-character name passes and a 1017-character one is refused.
constexpr int MAX_NAME_CHARS = 1024;       // names with their ending
constexpr float MAX_PIPE_FEET = 100;  // far past any exhaust; keeps delays on the ring

// A text read through the project's scanner.
struct ScanText {
    // Null when the memory file could not be opened, and each user checks it before scanning.
    DataFile* f;
    explicit ScanText(const std::string& text) : f(open_memory_data_file(text.data(), text.size())) {}
    ~ScanText() {
        if (f) close_data_file(f);
    }
    // Copies are deleted so that only one object ever closes a given file.
    ScanText(const ScanText&) = delete;
    ScanText& operator=(const ScanText&) = delete;
};

// Writes out only when a leading number parses and is finite, so an infinite or NaN value leaves
// out unchanged and the caller prints its usage line.
bool scan_double(const std::string& text, double& out) {
    double v = 0;
    ScanText in(text);
    if (!in.f || scan_data_file(in.f, "%lf", &v) != 1 || !std::isfinite(v)) return false;
    out = v;
    return true;
}
// Works like scan_double but for an int, with no finiteness check because an int is always finite.
bool scan_int(const std::string& text, int& out) {
    int v = 0;
    ScanText in(text);
    if (!in.f || scan_data_file(in.f, "%d", &v) != 1) return false;
    out = v;
    return true;
}

// Skips leading whitespace and returns the following run of non-space characters, so "  abc def"
// gives "abc" and an empty or all-space text gives "".
std::string first_word(const std::string& text) {
    size_t b = 0;
    while (b < text.size() && std::isspace(uint8_t(text[b]))) b++;
    size_t e = b;
    while (e < text.size() && !std::isspace(uint8_t(text[e]))) e++;
    return text.substr(b, e - b);
}
// Takes its argument by value and strips trailing whitespace, including newlines, from the copy.
std::string trim_right(std::string s) {
    while (!s.empty() && std::isspace(uint8_t(s.back()))) s.pop_back();
    return s;
}

void toggle(bool& value, const char* label) {
    value = !value;
    con_printf(value ? "%.60s ON\n" : "%.60s OFF\n", label);
}
// Flips through the bool overload, so any nonzero value counts as on: 5 becomes 0, 0 becomes 1,
// and no other number is ever stored.
void toggle(int& value, const char* label) {
    bool b = value != 0;
    toggle(b, label);
    value = b ? 1 : 0;
}

// Bundles what a command may touch; args refers to the string built inside execute_console_line,
// so a Context must not outlive that call.
struct Context {
    ConsoleState& st;
    const ConsoleHost& host;
    Config& config;
    const std::string& args;
    double now;
    // ask calls an optional host hook when it is set and otherwise returns the offline value, so
    // commands still run when the host supplies nothing.
    template <class T, class F>
    T ask(const F& f, T offline) const {
        return f ? f() : offline;
    }
};

using Action = void (*)(Context& c);
// EXACT needs the whole line to equal the name, PREFIX needs the line to begin with it, and WORD
// needs it as the first whitespace-delimited word.
enum Match { EXACT, PREFIX, WORD };
struct Command {
    const char* name;
    Match match;
    Action run;
};

// --- commands --------------------------------------------------------------

void save_track_info(Context& c) {
    // Nothing is written when there is no track or its directory is empty.
    std::optional<TrackInfo> t = c.ask(c.host.track, std::optional<TrackInfo>{});
    if (!t || t->dir.empty()) return;
    char head[256];
    std::string text = "dir=" + t->dir + "\nlongname=" + t->long_name + "\n";
    // head holds only the four numeric fields; the digest is appended afterward as hex, so its
    // length does not depend on this buffer.
    std::snprintf(head, sizeof head, "firstlap=%d\nnormallap=%d\ngatecount=%d\nhash=", t->first_lap, t->normal_lap,
                  t->gate_count);
    text += head + digest_hex(t->digest) + "\n";
    std::string path = "@" + t->dir + ".trackinfo";
    if (replace_file_contents(path.c_str(), text))
        con_print(("Track info saved to " + t->dir + ".trackinfo\n").c_str());
    else
        con_print("Error saving track info\n");
}

// Sets the flag and, when the host can, resets its counters so the stats start fresh.
void render_stats(Context& c) {
    c.st.switches.render_stats = true;
    if (c.host.reset_render_stats) c.host.reset_render_stats();
}
void toggle_spy(Context& c) { toggle(c.config.spy, "Spy mode"); }
void toggle_graph(Context& c) { toggle(c.st.switches.suspension_graph, "Suspension graph"); }

void billboard_window(Context& c) {
    int n;
    if (!scan_int(c.args, n)) {
        con_print("Usage: bbopt <window>\n");
        return;
    }
    // Negative windows are stored as 0.
    c.config.billboard_optimize_lookahead = std::max(n, 0);
    con_printf("Billboard optimization window is now %d\n", c.config.billboard_optimize_lookahead);
}

void pipe(Context& c) {
    std::optional<std::string> cls = c.ask(c.host.viewed_engine_class, std::optional<std::string>{});
    if (!cls) return;
    // The engine class picks one of two default sets, and any numbers given in the arguments
    // replace them one by one.
    bool four = *cls == "250f" || *cls == "450f";
    float f[3] = {four ? 5.0f : 1.75f, four ? 0.91820717f : 0.3f, four ? -0.85f : -0.75f};
    int first = 0, last = 15;
    float in[3];
    ScanText text(c.args);
    // got counts the fields the scan filled, and is 0 when the memory file failed; "3 0.5 -0.8 2"
    // gives got 4, so first is 2 and last stays 15.
    int got = text.f ? scan_data_file(text.f, "%f %f %f %d %d", &in[0], &in[1], &in[2], &first, &last) : 0;
    // Only the first three fields go into f, and a non-finite field keeps its default.
    for (int i = 0; i < std::min(got, 3); i++)
        if (std::isfinite(in[i])) f[i] = in[i];
    // The first value is held between 0 and MAX_PIPE_FEET, so 250 becomes 100.
    f[0] = std::clamp(f[0], 0.0f, MAX_PIPE_FEET);
    if (got < 4) first = 0;
    if (got < 5) last = 15;
    // Tap indices stay on the ring of pipe taps.
    first = std::clamp(first, 0, 15);
    last = std::clamp(last, 0, 15);
    // "Pipe updated" is printed even when the host has no set_pipe hook.
    if (c.host.set_pipe) c.host.set_pipe(f[0], f[1], f[2], first, last);
    con_print("Pipe updated\n");
}

void name_demo(Context& c) {
    // A time trial counts as not recording, even if a demo is being recorded.
    if (c.ask(c.host.time_trial, false) || !c.ask(c.host.recording_demo, false)) {
        con_print("Not currently recording a demo\n");
        return;
    }
    // Only the first word counts, so "my run" names the demo "my".
    std::string name = first_word(c.args);
    if (name.size() + 8 > size_t(MAX_NAME_CHARS)) {
        con_print("Name too long\n");
        return;
    }
    // Both kinds of slash are refused so the name cannot point into another folder.
    if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos) {
        con_print("Usage: namedemo <name> (no folders)\n");
        return;
    }
    // The ending is added only once, so "race.qzdemo" is kept as it is.
    if (!ends_with(name, ".qzdemo")) name += ".qzdemo";
    c.st.demo_name = name;
    if (c.host.name_demo) c.host.name_demo(name);
    con_print("Demo name updated\n");
}

void cam_angle(Context& c) {
    // Does nothing, silently, when the viewed player has no bike or no host answers.
    if (!c.ask(c.host.viewed_has_bike, false)) return;
    double yaw, pitch;
    ScanText text(c.args);
    if (!text.f || scan_data_file(text.f, "%lf %lf", &yaw, &pitch) != 2 || !std::isfinite(yaw) || !std::isfinite(pitch)) {
        con_print("Usage: camangle <yaw> <pitch>\n");
        return;
    }
    // Converts degrees to radians, so a yaw of 90 becomes about 1.5708.
    constexpr double RAD = 3.14159265358979323846 / 180;
    if (c.host.aim_camera) c.host.aim_camera(float(yaw * RAD), float(pitch * RAD));
    con_print("Camera aimed\n");
}

void fov(Context& c) {
    double d;
    if (!scan_double(c.args, d)) {
        con_print("Usage: fov <degrees>\n");
        return;
    }
    // Out-of-range angles are clamped: 200 becomes 170 and 5 becomes 10.
    c.config.fov.value = std::clamp(d, 10.0, 170.0);
    con_print("fov set\n");
}

void fps_histogram(Context& c) {
    // Without a host all eight counts are zero; each label prints with its count, as in "128=3
    // 64=0 ...".
    std::array<int, 8> h = c.ask(c.host.take_frame_histogram, std::array<int, 8>{});
    static const int labels[8] = {128, 64, 32, 16, 8, 4, 2, 1};
    std::string line;
    for (int i = 0; i < 8; i++) {
        char pair[32];
        std::snprintf(pair, sizeof pair, "%d=%d ", labels[i], h[size_t(i)]);
        line += pair;
    }
    con_print((line + "\n").c_str());
}

void force_reload(Context& c) {
    c.st.switches.force_reload = true;
    con_print("Track will be reloaded on next restart\n");
}

void read_setup(Context& c) {
    // apply_setup is called only after the setup file has been read successfully.
    if (read_setup_file(c.args.c_str()) && c.host.apply_setup) c.host.apply_setup();
}
void write_setup(Context& c) { write_setup_file(c.args.c_str()); }
// Used by table entries that accept their line but do nothing.
void nothing(Context&) {}

void add_key(Context& c) {
    // Starts from the free camera's keyframe when the host offers one, then overwrites its fov
    // with the config value and its tic with the current tic.
    Keyframe k = c.host.free_camera ? c.host.free_camera() : Keyframe{};
    k.fov = float(c.config.fov.value);
    k.tic = c.ask(c.host.tic, 0);
    add_keyframe(c.st.keys, k);
    con_print("Keyframe added\n");
}
void delete_key(Context& c) {
    // Deletes at the current tic, which is 0 when no host answers.
    delete_keyframe(c.st.keys, c.ask(c.host.tic, 0));
    con_print("Keyframe deleted\n");
}
void clear_keys(Context& c) {
    c.st.keys.clear();
    con_print("Keyframes cleared\n");
}
void list_keys(Context& c) {
    // Time is printed in seconds, as tic times TIC_SECONDS.
    for (const Keyframe& k : c.st.keys)
        con_printf("pos = { %.2f, %.2f, %.2f }, rot = { %.2f, %.2f, %.2f, %.2f }, time = %.2f\n", k.position.x,
                   k.position.y, k.position.z, k.rotation.w, k.rotation.x, k.rotation.y, k.rotation.z,
                   k.tic * TIC_SECONDS);
}
// Keyframe files stay inside "keycam/".
bool key_file_name(const std::string& name) {
    // Refuses empty names, either kind of slash and the exact name "..".
    return !name.empty() && name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
           name != "..";
}
void read_keys(Context& c) {
    std::string name = trim_right(c.args);
    std::string text;
    std::optional<KeyframeList> keys;
    // The read is capped at 16 << 20 bytes (16 MiB); keys are replaced only when both the read and
    // the parse succeed, so a bad file leaves the current keys in place.
    if (key_file_name(name) && read_whole_data_file("@keycam/" + name, text, 16 << 20)) keys = parse_keyframes(text);
    if (!keys) {
        con_print("Error reading camera keys\n");
        return;
    }
    c.st.keys = std::move(*keys);
    con_print("Camera keys updated\n");
}
void write_keys(Context& c) {
    std::string name = trim_right(c.args);
    // A bad name and a failed write print the same error.
    if (key_file_name(name) && replace_file_contents(("@keycam/" + name).c_str(), format_keyframes(c.st.keys)))
        con_print("Camera keys saved\n");
    else
        con_print("Error saving camera keys\n");
}
void toggle_keycam(Context& c) { toggle(c.st.switches.keycam, "Keycam mode"); }
void toggle_fps(Context& c) { toggle(c.config.draw_fps, "FPS display"); }
void toggle_time(Context& c) { toggle(c.config.draw_time, "Time display"); }
void toggle_ping(Context& c) { toggle(c.config.draw_ping, "Ping display"); }
void toggle_speed(Context& c) { toggle(c.config.draw_speed, "Speed display"); }
void toggle_spam(Context&) {
    // The hide-spam state is kept outside Config, so it is read, flipped and written back.
    bool hide = hide_spam();
    toggle(hide, "Hide spam");
    set_hide_spam(hide);
}

// The transfer has one owner, the connection; the command only names the file.
void send_file(Context& c) {
    // Only the first word is used, and "." and ".." are refused; the connection hook does the
    // transfer.
    std::string name = first_word(c.args);
    if (name.empty() || name == "." || name == "..") {
        con_print("Usage: sendfile <name>\n");
        return;
    }
    if (c.host.send_file)
        c.host.send_file(name);
    else
        con_print("Not connected to server\n");
}

std::string lower(std::string s) {
    for (char& ch : s) ch = char(std::tolower(uint8_t(ch)));
    return s;
}
void list_files(Context& c) {
    std::string pattern = lower(first_word(c.args));
    // Uses the host's list when the host offers one, and otherwise builds the index locally.
    std::vector<std::string> names = c.host.file_names ? c.host.file_names() : build_file_index();
    // Matches as a case-insensitive substring, so "TRACK" finds "MyTrack.dat", and an empty
    // pattern prints every name.
    for (const std::string& n : names)
        if (pattern.empty() || lower(n).find(pattern) != std::string::npos) con_print((n + "\n").c_str());
}

void message_lines_command(Context& c) {
    int n;
    if (!scan_int(c.args, n)) {
        con_print("Usage: messagelines <lines>\n");
        return;
    }
    // Clamped to 0..MAX_MESSAGE_LINES and passed straight to set_message_lines, so the display
    // follows the config at once.
    c.config.message_lines = std::clamp(n, 0, MAX_MESSAGE_LINES);
    set_message_lines(c.config.message_lines);
    con_printf("Maximum showing messages is now %d\n", c.config.message_lines);
}
void demo_backups(Context& c) {
    int n;
    if (!scan_int(c.args, n)) {
        con_print("Usage: demobackups <count>\n");
        return;
    }
    // Negative counts are stored as 0.
    c.config.demo_backups = std::max(n, 0);
    con_printf("Now keeping %d demo backups\n", c.config.demo_backups);
}
void map_scale(Context& c) {
    double x;
    if (!scan_double(c.args, x)) {
        con_print("Usage: mapscale <scale>\n");
        return;
    }
    // Clamped to 0.125..8, so 20 becomes 8 and 0.01 becomes 0.125.
    c.config.map_scale = std::clamp(x, 0.125, 8.0);
    con_printf("Map scale set to %f\n", c.config.map_scale);
}
// Prints the host's height sum, or 0 when there is no host.
void height_volume(Context& c) { con_printf("%f\n", c.ask(c.host.height_sum, 0.0)); }
void toggle_decals(Context& c) {
    toggle(c.st.switches.hide_decals, "Hide decals");
    // The ground is redrawn so the change shows at once.
    if (c.host.redraw_ground) c.host.redraw_ground();
}
void log_command(Context& c) {
    // Each 'e' in the flags word sets bit 1 and other letters are ignored, so "ex 5" gives bits 1
    // and spacing 5.
    std::string flags = first_word(c.args);
    // at points just past the flags word in the original arguments; empty flags give 0.
    size_t at = c.args.find(flags) + flags.size();
    int bits = 0;
    for (char ch : flags)
        if (ch == 'e') bits |= 1;
    // This spacing is used when no second word is given.
    double spacing = 10;
    std::string rest = c.args.substr(std::min(at, c.args.size()));
    // A second word must parse as a positive finite number; otherwise neither setting changes.
    if (!first_word(rest).empty() && (!scan_double(rest, spacing) || !(spacing > 0))) {
        con_print("Usage: log <flags> <spacing>\n");
        return;
    }
    c.st.switches.log_flags = bits;
    c.st.switches.log_spacing = spacing;
    con_printf("Logging 0x%x, spacing %f\n", bits, spacing);
}
void report_stutter(Context& c) {
    double s;
    if (!scan_double(c.args, s)) {
        con_print("Usage: reportstutter <seconds>\n");
        return;
    }
    c.st.switches.stutter_threshold = s < 0 ? 0 : s;  // below 0: off
    con_printf("Stutter threshold set to %f\n", c.st.switches.stutter_threshold);
}

// execute_console_line tries the entries from top to bottom and the first match wins, so a PREFIX
// entry placed earlier would take any later name that begins with its letters.
const Command COMMANDS[] = {
    {"savetrackinfo", EXACT, save_track_info},
    {"renderstats", EXACT, render_stats},
    {"togglespy", EXACT, toggle_spy},
    {"togglegraph", EXACT, toggle_graph},
    {"bbopt", PREFIX, billboard_window},
    {"pipe", PREFIX, pipe},
    {"namedemo", PREFIX, name_demo},
    {"camangle", PREFIX, cam_angle},
    {"fov", PREFIX, fov},
    {"fpshist", PREFIX, fps_histogram},
    {"forcereload", EXACT, force_reload},
    {"readsetup", PREFIX, read_setup},
    {"writesetup", PREFIX, write_setup},
    {"randdump", EXACT, nothing},
    {"addkey", EXACT, add_key},
    {"deletekey", EXACT, delete_key},
    {"rmkey", EXACT, delete_key},
    {"clearkeys", EXACT, clear_keys},
    {"listkeys", EXACT, list_keys},
    {"readkeys", PREFIX, read_keys},
    {"writekeys", PREFIX, write_keys},
    {"togglekeycam", EXACT, toggle_keycam},
    {"togglefps", EXACT, toggle_fps},
    {"toggletime", EXACT, toggle_time},
    {"toggleping", EXACT, toggle_ping},
    {"togglespam", EXACT, toggle_spam},
    {"togglespeed", EXACT, toggle_speed},
    {"sendfile", WORD, send_file},
    {"listfiles", WORD, list_files},
    {"messagelines", WORD, message_lines_command},
    {"demobackups", WORD, demo_backups},
    {"mapscale", WORD, map_scale},
    {"hfvol", EXACT, height_volume},
    {"toggledecals", EXACT, toggle_decals},
    {"clearlog", WORD, nothing},
    {"log", WORD, log_command},
    {"reportstutter", WORD, report_stutter},
};

// The arguments when `text` matches the command, else nullopt.
std::optional<std::string> match(const Command& cmd, const std::string& text) {
    size_t n = std::strlen(cmd.name);
    switch (cmd.match) {
        case EXACT:
            if (text == cmd.name) return std::string();
            return std::nullopt;
        case PREFIX:
            // The arguments start one character after the name, and that character is skipped
            // whatever it is: "fov 90" gives "90", and "fov" gives "".
            if (text.compare(0, n, cmd.name) != 0) return std::nullopt;
            return text.size() > n + 1 ? text.substr(n + 1) : std::string();
        case WORD: {
            size_t b = 0;
            while (b < text.size() && std::isspace(uint8_t(text[b]))) b++;
            // Leading whitespace is skipped and the name must end at whitespace or at the end of
            // the line, so "  log e 5" gives "e 5" while "logs" does not match.
            if (text.compare(b, n, cmd.name) != 0) return std::nullopt;
            size_t e = b + n;
            if (e < text.size() && !std::isspace(uint8_t(text[e]))) return std::nullopt;
            return e < text.size() ? text.substr(e + 1) : std::string();
        }
    }
    return std::nullopt;
}

bool chat(ConsoleState& st, const ConsoleHost& host, const std::string& line, double now) {
    if (line.empty()) return false;
    // Rate limit: a line within CHAT_INTERVAL of the last accepted one is refused, and returning
    // false leaves it in the input.
    if (now <= st.last_chat + CHAT_INTERVAL) {
        con_print("No one likes a spammer\n");
        return false;
    }
    // Offline, the line is consumed by returning true and still starts the interval.
    if (!(host.connected && host.connected())) {
        st.last_chat = now;
        con_print("Not connected to server\n");
        return true;
    }
    // Cut to what one reliable message carries now, so the line sent is the
    // line that arrives.
    int room = host.reliable_room ? host.reliable_room() : NET_RELIABLE_MAX_PAYLOAD;
    // room never exceeds the protocol maximum; with a room of 100, a 150-character line sends its
    // first 100 characters.
    room = std::min(room, NET_RELIABLE_MAX_PAYLOAD);
    if (room <= 0) {
        con_print("No room to send chat yet\n");
        return false;  // the text stays in the input
    }
    // The interval starts only once the line is actually handed on.
    st.last_chat = now;
    if (host.send_chat) host.send_chat(line.substr(0, size_t(room)));
    return true;
}

}  // namespace

bool execute_console_line(ConsoleState& st, const ConsoleHost& host, const std::string& line, double now) {
    if (line.empty() || (line[0] != '/' && line[0] != '\\')) return chat(st, host, line, now);
    std::string text = line.substr(1);
    // Commands write the host's config when it exists, and st.own_config otherwise.
    Config& config = host.config ? *host.config : st.own_config;
    for (const Command& cmd : COMMANDS) {
        std::optional<std::string> args = match(cmd, text);
        if (!args) continue;
        Context c{st, host, config, *args, now};
        cmd.run(c);
        return true;
    }
    // An unknown command returns false.
    return false;
}
