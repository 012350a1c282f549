// The "config" file: defaults, reading, writing in a fixed order, graphics
// presets, and input bindings.
#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <iterator>

#include "files/files_local.h"

namespace {

// Bytes of one line that read_config_from keeps. The buffer is one longer for the terminating NUL,
// and append cuts a written line to twice this less one (2047 bytes).
constexpr int CONFIG_LINE_CHARS = 1024;
const char* const DEFAULT_SERVER = "localhost";

// The choice order matters: ListItem::select stores an index, so NO_YES index 1 is "Yes", and in
// GATE_CHOICES index 1 is "Human" and 2 is "Robot", as default_config uses them.
const std::vector<std::string> NO_YES = {"No", "Yes"};
const std::vector<std::string> GATE_CHOICES = {"Empty", "Human", "Robot", "Robot (2 stroke)",
                                               "Robot (4 stroke)"};
// Indexed by slot, so entry i labels the slot written as "slot" with i in two digits. "Gate 1" is
// slot00.
const char* const GATE_LABELS[GATE_COUNT] = {
    "Gate 1",  "Gate 2",  "Gate 3",  "Gate 4",  "Gate 5",  "Gate 6",  "Gate 7",  "Gate 8",
    "Gate 9",  "Gate 10", "Gate 11", "Gate 12", "Gate 13", "Gate 14", "Gate 15", "Gate 16",
    "Gate 17", "Gate 18", "Gate 19", "Gate 20", "Gate 21", "Gate 22", "Gate 23", "Gate 24",
    "Gate 25", "Gate 26", "Gate 27", "Gate 28", "Gate 29", "Gate 30", "Gate 31", "Gate 32",
    "Gate 33", "Gate 34", "Gate 35", "Gate 36", "Gate 37", "Gate 38", "Gate 39", "Gate 40"};

NumberItem number(const char* label, double value, double step, double min, double max) {
    return NumberItem{label, value, step, min, max};
}
ListItem list(const char* label, std::vector<std::string> choices, int selected) {
    return ListItem{label, std::move(choices), selected};
}

// One binding's defaults: its config key, menu label, default key name, the control it feeds (-1
// for none) and the sign its value is multiplied by in fill_control_vector.
struct BindingDefault {
    const char* key;
    const char* label;
    const char* key_name;
    int control;
    float sign;
};
// Entry i initialises c.bindings[i]. Left and right both feed CONTROL_STEER with opposite signs,
// so holding both sums to zero; likewise upshift and downshift on CONTROL_SHIFT, and the two lean
// keys on CONTROL_LEAN.
const BindingDefault BINDING_DEFAULTS[BINDING_COUNT] = {
    {"throttle_key", "Throttle", "x", CONTROL_THROTTLE, 1},
    {"front_brake_key", "Front Brake", "c", CONTROL_FRONT_BRAKE, 1},
    {"rear_brake_key", "Rear Brake", "v", CONTROL_REAR_BRAKE, 1},
    {"left_key", "Left", "left", CONTROL_STEER, 1},
    {"right_key", "Right", "right", CONTROL_STEER, -1},
    {"clutch_key", "Clutch", "z", CONTROL_CLUTCH, 1},
    {"upshift_key", "Upshift", "up", CONTROL_SHIFT, 1},
    {"downshift_key", "Downshift", "down", CONTROL_SHIFT, -1},
    {"dab_key", "Sit/Dab", "right ctrl", CONTROL_SIT_DAB, 1},
    {"back_up_key", "Back up", "b", CONTROL_BACK_UP, 1},
    {"lean_forward_key", "Lean Forward", "n", CONTROL_LEAN, -1},
    {"lean_backward_key", "Lean Backward", "m", CONTROL_LEAN, 1},
    {"pause_key", "Pause", "pause", -1, 1},
    {"step_key", "Step", ".", -1, 1},
    {"rewind_key", "Rewind", "\\", -1, 1},
    {"skip_key", "Skip", "/", -1, 1},
    {"prev_key", "Previous Bike", "[", -1, 1},
    {"next_key", "Next Bike", "]", -1, 1},
    {"console_key", "Chat", "t", -1, 1},
    {"screenshot_key", "Screenshot", "s", -1, 1},
};

// The settings written as one block (step 7 of the write order), also the
// lookup table for reading them.
struct SettingKey {
    // The text is both the key read from the file and the key written. Exactly one of the three
    // member pointers is set, and read_pair and append_keys test number, then list, then integer.
    const char* key;
    NumberItem Config::*number;
    ListItem Config::*list;
    int Config::*integer;
};
// #k stringizes the member name, so a setting's key in the file is its Config member name.
// Renaming a member changes the file format.
#define NUM(k) {#k, &Config::k, nullptr, nullptr}
#define LIST(k) {#k, nullptr, &Config::k, nullptr}
#define INT(k) {#k, nullptr, nullptr, &Config::k}
const SettingKey DISPLAY_KEYS[] = {INT(xres), INT(yres), INT(draw_fps), INT(draw_time),
                                   INT(draw_ping), INT(draw_speed), INT(spy)};
const SettingKey RACE_KEYS[] = {LIST(record), LIST(skill), NUM(minutes), NUM(laps)};
const SettingKey GHOST_KEYS[] = {NUM(ghost_fade_distance), LIST(time_trial_abort)};
const SettingKey GRAPHICS_KEYS[] = {
    NUM(ground_detail), NUM(ground_texture_detail), LIST(ground_texture_dim),
    LIST(ground_mipmaps), LIST(texture_compress), LIST(render_texture), LIST(use_shader),
    NUM(roost_density), NUM(reshade_delay), LIST(lens_flare), LIST(reflections),
    LIST(hide_rider), LIST(rigid_camera), NUM(model_detail), NUM(model_texture_detail),
    NUM(fov), NUM(first_person_height), NUM(first_person_angle), NUM(first_person_gimbal),
    NUM(third_person_height), NUM(third_person_distance), NUM(volume), NUM(comp_volume),
    LIST(playback_mode), INT(billboard_optimize_lookahead), INT(message_lines),
    INT(demo_backups)};
#undef NUM
#undef LIST
#undef INT

struct KeyTable {
    const SettingKey* keys;
    size_t count;
};
// The tables in the order find_key searches them. A key repeated across tables would resolve to
// its first occurrence.
const KeyTable KEY_TABLES[] = {{DISPLAY_KEYS, std::size(DISPLAY_KEYS)},
                               {RACE_KEYS, std::size(RACE_KEYS)},
                               {GHOST_KEYS, std::size(GHOST_KEYS)},
                               {GRAPHICS_KEYS, std::size(GRAPHICS_KEYS)}};

// Linear search over all four tables. nullptr means the key is not a table setting, and read_pair
// then tries its special keys.
const SettingKey* find_key(const char* key) {
    for (const KeyTable& t : KEY_TABLES)
        for (size_t i = 0; i < t.count; i++)
            if (!strcmp(t.keys[i].key, key)) return &t.keys[i];
    return nullptr;
}

// Integer settings whose range the file may not break.
void clamp_integers(Config& c) {
    // An out-of-range file value is pulled into range, e.g. xres=10 becomes 64 and xres=20000
    // becomes 16384.
    c.xres = std::clamp(c.xres, 64, 16384);
    c.yres = std::clamp(c.yres, 64, 16384);
    // A negative count from the file becomes 0; these three have no upper limit here.
    c.billboard_optimize_lookahead = std::max(c.billboard_optimize_lookahead, 0);
    c.message_lines = std::max(c.message_lines, 0);
    c.demo_backups = std::max(c.demo_backups, 0);
}

// Parses the value through an in-memory DataFile so it follows the same scanning rules as the rest
// of the data files.
bool scan_number(const char* text, double& out) {
    DataFile* f = open_memory_data_file(text, strlen(text));
    double v = 0;
    int n = scan_data_file(f, "%lf", &v);
    close_data_file(f);
    // `out` is written only after a successful scan, so an unparsable value leaves the setting as
    // it was (usually its default).
    if (n != 1) return false;
    out = v;
    return true;
}

bool scan_integer(const char* text, int& out) {
    DataFile* f = open_memory_data_file(text, strlen(text));
    int v = 0;
    int n = scan_data_file(f, "%d", &v);
    close_data_file(f);
    if (n != 1) return false;
    out = v;
    return true;
}

// "prefixNN" with two digits below `count`; the number or −1.
int numbered_key(const char* key, const char* prefix, int count) {
    // With prefix "slot" and count 40: "slot07" gives 7; "slot7" fails the length test; "slot45"
    // gives 45, which is not below 40, so -1.
    size_t n = strlen(prefix);
    if (strncmp(key, prefix, n) || strlen(key) != n + 2) return -1;
    char a = key[n], b = key[n + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
    int i = (a - '0') * 10 + (b - '0');
    return i < count ? i : -1;
}

// Table settings come first, then the named special keys, then bindings. A key that matches none
// of them is ignored.
void read_pair(Config& c, const char* key, const char* value) {
    if (const SettingKey* k = find_key(key)) {
        if (k->number) {
            NumberItem& item = c.*(k->number);
            double v;
            // The value is clamped to the item's own range, e.g. laps=99 becomes 50 (the range is
            // 0..50).
            if (scan_number(value, v)) item.value = std::clamp(v, item.min, item.max);
        } else if (k->list) {
            (c.*(k->list)).select(value);
        } else {
            // A failed scan leaves the integer unchanged; its range is enforced later by
            // clamp_integers, after the whole file.
            scan_integer(value, c.*(k->integer));
        }
        // Returning here keeps a table key from also being treated as a special or binding key.
        return;
    }
    if (!strcmp(key, "track")) {
        c.track = value;
    } else if (!strcmp(key, "video_mode")) {
        c.video_mode.select(value);
    } else if (!strcmp(key, "use_fbo")) {
        // "use_fbo" is only read, never written. It maps Yes to "Hardware/Direct" and No to
        // "Hardware/Copy", and any other value is ignored.
        if (!strcmp(value, "Yes")) c.render_texture.select("Hardware/Direct");
        else if (!strcmp(value, "No")) c.render_texture.select("Hardware/Copy");
    } else if (!strcmp(key, "map_scale")) {
        double v;
        // Clamped to 0.125..8, e.g. map_scale=20 becomes 8.
        if (scan_number(value, v)) c.map_scale = std::clamp(v, 0.125, 8.0);
    } else if (!strcmp(key, "server_name")) {
        // strnlen bounds the copy to SERVER_NAME_CHARS bytes even without a terminator within
        // them.
        c.server_name.assign(value, strnlen(value, SERVER_NAME_CHARS));
        // A line end brought to the end by the cut would be written back as
        // one and lost at the next read: the value must survive a save.
        while (!c.server_name.empty() && (c.server_name.back() == '\r' || c.server_name.back() == '\n'))
            c.server_name.pop_back();
    } else if (int h = numbered_key(key, "server_name_hist", SERVER_HISTORY_COUNT); h >= 0) {
        // An entry longer than SERVER_HISTORY_CHARS is dropped and the slot keeps what it had, the
        // same length rule push_server_history applies.
        if (strlen(value) <= SERVER_HISTORY_CHARS) c.server_name_hist[(size_t)h] = value;
    } else if (int g = numbered_key(key, "slot", GATE_COUNT); g >= 0) {
        // g is already checked to be below GATE_COUNT by numbered_key, so the index is in range.
        c.slots[(size_t)g].select(value);
    } else {
        // Every binding whose key equals this key is parsed, not just the first.
        for (InputBinding& b : c.bindings)
            if (!strcmp(key, b.key)) parse_binding(b, value);
    }
}

// A formatted line of the file, cut to 2 * CONFIG_LINE_CHARS - 1 bytes (the
// reader keeps at most CONFIG_LINE_CHARS of a line anyway).
[[gnu::format(printf, 2, 3)]] void append(std::string& out, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const std::string line = string_vprintf(fmt, ap);
    va_end(ap);
    // The append overload copies at most the given count, so a 3000-byte formatted line keeps only
    // its first 2047 bytes.
    out.append(line, 0, size_t(CONFIG_LINE_CHARS * 2 - 1));
}

// Writes the table in its own order. Numbers use %f, so laps 5 is written "laps=5.000000", which
// read_pair scans back to 5.
void append_keys(std::string& out, const Config& c, const SettingKey* keys, size_t n) {
    for (size_t i = 0; i < n; i++) {
        const SettingKey& k = keys[i];
        if (k.number) append(out, "%s=%f\n", k.key, (c.*(k.number)).value);
        else if (k.list) append(out, "%s=%s\n", k.key, (c.*(k.list)).text());
        else append(out, "%s=%d\n", k.key, c.*(k.integer));
    }
}

// --- graphics presets ---------------------------------------------------------

struct Preset {
    double reshade_delay, roost_density, model_detail;
    // One flag for three lists: use_shader, lens_flare and reflections are all "Yes" or all "No".
    bool effects;  // use_shader, lens_flare, reflections
    const char* render_texture;
    bool texture_compress;
    const char* ground_texture_dim;
    // texture_detail sets both ground_texture_detail and model_texture_detail; ground_detail is
    // the geometric level.
    double texture_detail, ground_detail;
};
// Index order matches PRESET_CAPTIONS. Presets 0 and 2 share every number and the effects flag,
// and differ only in render method, compression and texture size.
const Preset PRESETS[GRAPHICS_PRESET_COUNT] = {
    {8, 1000, 50, true, "Software", false, "64x64", 9, 70},
    {10, 0, 25, false, "Hardware/Direct", true, "64x64", 7, 50},
    {8, 1000, 50, true, "Shaders/Direct", true, "128x128", 9, 70},
    {0, 1000, 75, true, "Shaders/Direct", false, "256x256", 10, 90},
};
const char* const PRESET_CAPTIONS[GRAPHICS_PRESET_COUNT] = {
    "Current Settings: Compatibility", "Current Settings: High FPS", "Current Settings: Normal",
    "Current Settings: High Detail"};

// Compares with exact double equality; a value read back as "70.000000" equals 70. ground_mipmaps
// must be "Yes" for any preset to match.
bool preset_matches(const Config& c, const Preset& p) {
    const char* yes_no = p.effects ? "Yes" : "No";
    return c.reshade_delay.value == p.reshade_delay && c.roost_density.value == p.roost_density &&
           c.model_detail.value == p.model_detail && !strcmp(c.use_shader.text(), yes_no) &&
           !strcmp(c.lens_flare.text(), yes_no) && !strcmp(c.reflections.text(), yes_no) &&
           !strcmp(c.render_texture.text(), p.render_texture) &&
           !strcmp(c.texture_compress.text(), p.texture_compress ? "Yes" : "No") &&
           !strcmp(c.ground_mipmaps.text(), "Yes") &&
           !strcmp(c.ground_texture_dim.text(), p.ground_texture_dim) &&
           c.ground_texture_detail.value == p.texture_detail &&
           c.model_texture_detail.value == p.texture_detail &&
           c.ground_detail.value == p.ground_detail;
}

}  // namespace

// An out-of-range selection reads as "", which select can only match if a choice is "".
const char* ListItem::text() const {
    return selected >= 0 && selected < (int)choices.size() ? choices[(size_t)selected].c_str() : "";
}

// Matching is exact and case-sensitive; when nothing matches, the old selection stays and false is
// returned.
bool ListItem::select(const std::string& choice) {
    auto it = std::find(choices.begin(), choices.end(), choice);
    if (it == choices.end()) return false;
    selected = (int)(it - choices.begin());
    return true;
}

Config default_config() {
    Config c;
    c.record = list("Record Demo", NO_YES, 0);
    c.skill = list("Robot Skill", {"Novice", "Amateur", "Expert"}, 0);
    c.minutes = number("Minutes", 0, 1, 0, 60);
    c.laps = number("Laps", 5, 1, 0, 50);
    for (int i = 0; i < GATE_COUNT; i++) {
        int gate = i + 1;
        // With gate = i + 1: gate 20 gets Human (1); gates 18, 19 and 21 to 23 get Robot (2); all
        // others Empty. Gate 20 is written as slot19.
        int choice = gate == 20 ? 1 : (gate == 18 || gate == 19 || (gate >= 21 && gate <= 23)) ? 2 : 0;
        c.slots[(size_t)i] = list(GATE_LABELS[i], GATE_CHOICES, choice);
    }
    c.ghost_fade_distance = number("Ghost Fade Distance", 10, 1, 0, 40);
    c.time_trial_abort = list("Backing Up Aborts Attempt", NO_YES, 1);
    c.video_mode = list("Video Mode", {"Default Fullscreen", "Windowed"}, 0);
    c.server_name = DEFAULT_SERVER;
    c.ground_detail = number("Ground Geometric Detail", 70, 1, 0, 100);
    c.ground_texture_detail = number("Ground Texture Levels", 9, 1, 0, 10);
    c.ground_texture_dim = list("Ground Texture Resolution",
                                {"32x32", "64x64", "128x128", "256x256", "512x512", "1024x1024"}, 1);
    c.ground_mipmaps = list("Enable Ground Mipmaps", NO_YES, 1);
    c.texture_compress = list("Compress Textures", {"No", "Yes", "Always"}, 0);
    c.render_texture = list("Terrain Rendering Method",
                            {"Software", "Hardware/Copy", "Hardware/Direct", "Shaders/Copy",
                             "Shaders/Direct"},
                            0);
    c.use_shader = list("Use Shader Programs", NO_YES, 1);
    c.roost_density = number("Roost Density", 1000, 10, 0, 1000);
    c.reshade_delay = number("Reshade Delay", 8, 1, 0, 20);
    c.lens_flare = list("Enable Lens Flares", NO_YES, 1);
    c.reflections = list("Enable Reflections", NO_YES, 1);
    c.hide_rider = list("Hide 1st Person Rider", NO_YES, 0);
    c.rigid_camera = list("Rigid 3rd person camera", NO_YES, 0);
    c.model_detail = number("Model Geometric Detail", 50, 1, 0, 100);
    c.model_texture_detail = number("Model Texture Detail", 9, 1, 0, 10);
    c.fov = number("Field Of View", 110, 1, 10, 170);
    c.first_person_height = number("1st Person Height", 0, 0.03125, 0, 1);
    c.first_person_angle = number("1st Person Angle", 0, 1, 0, 40);
    c.first_person_gimbal = number("1st Person Gimbal", 0, 1, 0, 100);
    c.third_person_height = number("3rd Person Height", 5, 1, 0, 20);
    c.third_person_distance = number("3rd Person Distance", 10, 1, 5, 40);
    c.volume = number("Volume", 10, 1, 0, 10);
    c.comp_volume = number("Competitor Volume", 8, 1, 0, 10);
    c.playback_mode = list("Playback Mode", {"Playback Only", "Race Against"}, 0);
    for (int i = 0; i < BINDING_COUNT; i++) {
        const BindingDefault& d = BINDING_DEFAULTS[i];
        InputBinding& b = c.bindings[(size_t)i];
        b.key = d.key;
        b.label = d.label;
        b.key_name = d.key_name;
        b.control = d.control;
        b.sign = d.sign;
    }
    // Applied last, over the individual defaults above. Its values equal those defaults, so a
    // fresh config matches preset 0 and is captioned "Current Settings: Compatibility".
    apply_graphics_preset(c, 0);
    return c;
}

void read_config_from(DataFile* f, Config& c, const ConfigHooks& hooks) {
    // CONFIG_LINE_CHARS characters plus the NUL.
    char line[CONFIG_LINE_CHARS + 1];
    while (read_data_line(f, line, sizeof line)) {
        size_t len = strlen(line);
        // A full buffer without a newline means the line was longer. Its rest is read and dropped
        // so it is not parsed as a key=value line of its own. At end of file read_data_char
        // returns below 0 and the loop stops.
        if (len == sizeof line - 1 && line[len - 1] != '\n') {
            // An overlong line: its rest is not a line of its own.
            int ch;
            while ((ch = read_data_char(f)) >= 0 && ch != '\n') {
            }
        }
        while (len && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = 0;
        // Splits at the first '=' only: "a=b=c" gives key "a" and value "b=c". A line without '='
        // is skipped.
        char* eq = strchr(line, '=');
        if (!eq) continue;
        *eq = 0;
        const char* key = line;
        const char* value = eq + 1;
        // The hook sees each pair first; returning true consumes it so read_pair never sees it.
        if (hooks.read_setup_line && hooks.read_setup_line(key, value)) continue;
        // A key that appears twice is applied twice, so its last line wins.
        read_pair(c, key, value);
    }
    // Done after every line so an out-of-range integer from any line is caught, whatever order the
    // file has.
    clamp_integers(c);
}

bool read_config(Config& c, const ConfigHooks& hooks) {
    DataFile* f = open_data_file("@config", "rb");
    // With no file the config is left as it was passed in (normally the defaults) and false is
    // returned.
    if (!f) return false;
    read_config_from(f, c, hooks);
    close_data_file(f);
    return true;
}

std::string format_config(const Config& c, const ConfigHooks& hooks) {
    std::string out;
    append_keys(out, c, DISPLAY_KEYS, std::size(DISPLAY_KEYS));
    append(out, "track=%s\n", c.track.c_str());
    append_keys(out, c, RACE_KEYS, std::size(RACE_KEYS));
    // Slots are written zero-based with two digits, the form numbered_key reads back.
    for (int i = 0; i < GATE_COUNT; i++) append(out, "slot%02d=%s\n", i, c.slots[(size_t)i].text());
    append_keys(out, c, GHOST_KEYS, std::size(GHOST_KEYS));
    // The hook's text goes in verbatim: append's cut does not apply to it.
    if (hooks.write_setup) out += hooks.write_setup();
    append(out, "video_mode=%s\n", c.video_mode.text());
    append(out, "server_name=%s\n", c.server_name.c_str());
    for (int i = 0; i < SERVER_HISTORY_COUNT; i++)
        append(out, "server_name_hist%02d=%s\n", i, c.server_name_hist[(size_t)i].c_str());
    append_keys(out, c, GRAPHICS_KEYS, std::size(GRAPHICS_KEYS));
    append(out, "map_scale=%f\n", c.map_scale);
    // Bindings are written in c.bindings order under each binding's own key.
    for (const InputBinding& b : c.bindings) out += format_binding(b.key, b);
    return out;
}

bool write_config(const Config& c, const ConfigHooks& hooks) {
    return replace_file_contents("@config", format_config(c, hooks));
}

void parse_binding(InputBinding& b, const char* text) {
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r') text++;
    // Every field is reset first, so nothing of an earlier binding survives a reparse.
    b.key_name.clear();
    b.key_code = -1;
    b.axis_name.clear();
    b.axis_handle = -1;
    b.low = 0;
    b.high = 1;
    b.value = 0;
    // The axis form is "(low,high)name", e.g. "(0.5,-1)Axis 2" gives low 0.5, high -1 and axis
    // name "Axis 2".
    const char* close = text[0] == '(' ? strchr(text, ')') : nullptr;
    if (close) {
        // Scanning stops at the ')', so the axis name after it is never read as part of the
        // numbers.
        DataFile* f = open_memory_data_file(text, (size_t)(close + 1 - text));
        float low = 0, high = 1;
        int n = scan_data_file(f, "(%f,%f)", &low, &high);
        close_data_file(f);
        if (n == 2) {
            b.low = low;
            b.high = high;
            b.axis_name = close + 1;
            return;
        }
    }
    // Text that is not a complete axis form is a key name, with an optional "(k)" prefix removed:
    // "(k)x" and "x" both bind "x", and "" leaves the binding unbound.
    b.key_name = strncmp(text, "(k)", 3) ? text : text + 3;
}

// Writes the forms parse_binding reads: axis, "(k)" key, or empty for unbound.
std::string format_binding(const char* name, const InputBinding& b) {
    std::string out;
    if (b.is_axis())
        append(out, "%s=(%f,%f)%s\n", name, (double)b.low, (double)b.high, b.axis_name.c_str());
    else if (!b.key_name.empty())
        append(out, "%s=(k)%s\n", name, b.key_name.c_str());
    else
        append(out, "%s=\n", name);  // unbound stays unbound when read back
    return out;
}

std::string binding_display_text(const InputBinding& b) {
    // A high end below zero shows the axis as its negative direction.
    if (b.is_axis()) return b.axis_name + (b.high < 0 ? " (Negative)" : " (Positive)");
    return b.key_name.empty() ? "None" : b.key_name;
}

float axis_binding_value(const InputBinding& b, int raw) {
    // Maps the raw reading to about -1..1, e.g. 16384 gives 0.5.
    float x = (float)raw / 32768.0f;
    // Equal ends make a threshold: 1 at or above low, else 0.
    if (b.high == b.low) return x >= b.low ? 1.0f : 0.0f;
    // Linear from low to high, then clamped. With low 0 and high -1, raw -16384 gives x -0.5 and a
    // value of 0.5, while raw 16384 gives -0.5, clamped to 0.
    return std::clamp((x - b.low) / (b.high - b.low), 0.0f, 1.0f);
}

void fill_control_vector(const Config& c, ControlVector& controls) {
    // Starts from a zeroed vector because the loop adds into it.
    controls = ControlVector{};
    for (int i = 0; i < RIDING_BINDING_COUNT; i++) {
        const InputBinding& b = c.bindings[(size_t)i];
        // Only the first RIDING_BINDING_COUNT bindings are summed, and bindings without a valid
        // control are skipped. Left pressed (1 × +1) plus right pressed (1 × -1) gives steer 0.
        if (b.control >= 0 && b.control < CONTROL_COUNT) controls.v[b.control] += b.value * b.sign;
    }
}

void apply_graphics_preset(Config& c, int preset) {
    // An out-of-range preset number leaves the config unchanged.
    if (preset < 0 || preset >= GRAPHICS_PRESET_COUNT) return;
    const Preset& p = PRESETS[preset];
    const char* yes_no = p.effects ? "Yes" : "No";
    c.reshade_delay.value = p.reshade_delay;
    c.roost_density.value = p.roost_density;
    c.model_detail.value = p.model_detail;
    c.use_shader.select(yes_no);
    c.lens_flare.select(yes_no);
    c.reflections.select(yes_no);
    c.render_texture.select(p.render_texture);
    c.texture_compress.select(p.texture_compress ? "Yes" : "No");
    c.ground_mipmaps.select("Yes");
    c.ground_texture_dim.select(p.ground_texture_dim);
    c.ground_texture_detail.value = p.texture_detail;
    c.model_texture_detail.value = p.texture_detail;
    c.ground_detail.value = p.ground_detail;
}

int matching_graphics_preset(const Config& c) {
    // Searches from the highest index, so a config that matched two presets would report the later
    // one.
    for (int i = GRAPHICS_PRESET_COUNT - 1; i >= 0; i--)
        if (preset_matches(c, PRESETS[i])) return i;
    return -1;
}

const char* graphics_preset_caption(const Config& c) {
    int i = matching_graphics_preset(c);
    // Any config that matches no preset is captioned "Custom".
    return i < 0 ? "Current Settings: Custom" : PRESET_CAPTIONS[i];
}

void resolve_binding_codes(Config& c, const InputNames& names) {
    for (InputBinding& b : c.bindings)
        b.key_code = b.key_name.empty() ? -1 : code_for_name(names, b.key_name);
}

void push_server_history(std::array<std::string, SERVER_HISTORY_COUNT>& hist, const std::string& address) {
    // An empty address, one over SERVER_HISTORY_CHARS, or one equal to the newest entry leaves the
    // history as is. Only hist[0] is compared, so an address further down can appear twice.
    if (address.empty() || address.size() > size_t(SERVER_HISTORY_CHARS) || address == hist[0]) return;
    // Shifts each entry down one place, dropping the oldest, to free hist[0].
    for (size_t i = hist.size() - 1; i > 0; i--) hist[i] = hist[i - 1];
    hist[0] = address;
}
