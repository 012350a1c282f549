// The command line and the rendering tuning it can override.
#include "app/program.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

RenderTuning derive_render_tuning(const Config& c) {
    RenderTuning t;
    float ground_detail = float(c.ground_detail.value);
    // A ground detail of 0 would make an infinite grid step: use the finest.
    t.ground_grid_detail = ground_detail > 0 ? 0.125f / ground_detail : 0.125f;
    // Each detail slider becomes a reduction count clamped to 0..10, so a detail of 7 gives a
    // reduction of 3 and a detail of 12 gives 0.
    t.ground_texture_reduction = int(clampf(10 - float(c.ground_texture_detail.value), 0, 10));
    t.model_texture_reduction = int(clampf(10 - float(c.model_texture_detail.value), 0, 10));
    int dim = c.ground_texture_dim.selected;
    // The selection is limited to 0..5, so the size runs from 32 to 1024; selection 3 gives 32 <<
    // 3 = 256.
    t.ground_texture_size = 32 << (dim < 0 ? 0 : dim > 5 ? 5 : dim);
    float model_detail = float(c.model_detail.value);
    // s runs from 0 to 2 as the model detail falls from 100 to 0.
    float s = clampf(100 - model_detail, 0, 100) * 0.02f;
    // Above 1 the scale is cubed, so low detail drops models much faster: a detail of 20 gives s =
    // 1.6 and a scale of 4.096. A detail of 60 gives 0.8, which is kept as it is, and both pieces
    // meet at 1.
    t.model_lod_scale = s > 1 ? s * s * s : s;
    // A detail of 10 or less gives a bias of 50, 30 or more gives 0, and 20 gives 50 - 0.5 * 50 =
    // 25.
    t.model_lod_bias = clampf((model_detail - 10) * 0.05f, 0, 1) * -50 + 50;
    t.roost_frequency = int(c.roost_density.value);
    t.texture_compress = c.texture_compress.selected;
    // Only selection index 1 turns reflections on.
    t.reflections = c.reflections.selected == 1;
    return t;
}

// The window size and HUD switches copied here are what a later unreadable number on the command
// line leaves in place, because scan_int keeps the old value.
Options options_from_config(const Config& c) {
    Options o;
    o.width = c.xres;
    o.height = c.yres;
    o.draw_fps = c.draw_fps;
    o.draw_time = c.draw_time;
    o.draw_ping = c.draw_ping;
    o.draw_speed = c.draw_speed;
    return o;
}

namespace {
// The argument cursor the matchers walk.
struct Cursor {
    int argc;
    const char* const* argv;
    // Starts at 1 so that argv[0], the program's own path, is never read as an argument.
    int pos = 1;
    // Set by the first "--": from then on no matcher accepts anything, and every later word is
    // taken as the file.
    bool end_of_options = false;
    // Callers must keep pos below argc before calling this.
    const char* cur() const { return argv[pos]; }
};

// Only an exact match counts, so "--warp=1" is not this flag; on a match the cursor moves past the
// one word.
bool match_flag(Cursor& c, const char* name) {
    if (c.end_of_options || std::strcmp(c.cur(), name) != 0) return false;
    c.pos++;
    return true;
}

// MISSING: the name was the last argument and no value follows it.
enum ValueMatch { NO_MATCH, MATCHED, MISSING };
// "name value" or "name=value".
ValueMatch match_value(Cursor& c, const char* name, const char*& value) {
    if (c.end_of_options) return NO_MATCH;
    const char* a = c.cur();
    size_t n = std::strlen(name);
    // This compares only the name's length; the checks below reject a longer word that merely
    // starts with the name.
    if (std::strncmp(a, name, n) != 0) return NO_MATCH;
    // The "name=value" form gives the text after '=', which may be empty, as in "--track=".
    if (a[n] == '=') {
        value = a + n + 1;
        c.pos++;
        return MATCHED;
    }
    // A different, longer option such as "--detailx" is no match for "--detail".
    if (a[n] != 0) return NO_MATCH;
    // The name is consumed even without a value, so the caller reports it and does not see it
    // again.
    if (c.pos + 1 >= c.argc) {
        c.pos++;
        return MISSING;
    }
    // The next word is taken whatever it is, so "--track --warp" makes the track "--warp".
    value = c.argv[c.pos + 1];
    c.pos += 2;
    return MATCHED;
}

// Only spaces and tabs may follow the number.
bool trailing_blank(const char* end) {
    while (*end == ' ' || *end == '\t') end++;
    return *end == 0;
}
// A whole decimal integer.
bool parse_int(const char* s, int& out) {
    char* end = nullptr;
    // strtol sets errno only on failure, so it is cleared first for the ERANGE test to mean this
    // call.
    errno = 0;
    long v = std::strtol(s, &end, 10);
    // An input with no digits, trailing text such as "12x", an overflow or -2147483648 is refused.
    // Leading blanks are accepted because strtol skips them.
    if (end == s || !trailing_blank(end) || errno == ERANGE || v < -2147483647L || v > 2147483647L) return false;
    out = int(v);
    return true;
}
// A whole finite number.
bool parse_real(const char* s, double& out) {
    char* end = nullptr;
    double v = std::strtod(s, &end);
    // "inf", "nan" and overflowing values parse, but they are not finite, so they are refused.
    if (end == s || !trailing_blank(end) || !std::isfinite(v)) return false;
    out = v;
    return true;
}
// The leading integer, as the C library's scanf reads it; false leaves out.
void scan_int(const char* s, int& out) {
    int v;
    // "640x" gives 640, and "abc" leaves out unchanged.
    if (std::sscanf(s, "%d", &v) == 1) out = v;
}

// Returns OPTIONS_BAD so that a branch can report and return in one statement.
OptionStatus bad_arg(const char* name) {
    std::fprintf(stderr, "Bad arg for %s\n", name);
    return OPTIONS_BAD;
}

// Options taking a value. Returns OPTIONS_OK when matched and handled, sets
// matched; OPTIONS_BAD on a bad value.
OptionStatus value_option(Cursor& c, Options& o, RenderTuning& t, bool& matched) {
    const char* v = nullptr;
    const char* name = nullptr;
    // Once a name has matched, later calls return false without moving the cursor, so at most one
    // option is consumed per call.
    auto is = [&](const char* n) {
        if (matched) return false;
        ValueMatch m = match_value(c, n, v);
        if (m == NO_MATCH) return false;
        matched = true;
        name = n;
        // A missing value becomes null, so each branch's !v test reports it through bad_arg.
        if (m == MISSING) v = nullptr;
        return true;
    };
    int i = 0;
    double d = 0;
    if (is("--texture-detail")) {
        if (!v || !parse_int(v, i)) return bad_arg(name);
        // This sets the reductions directly, clamped to 0..4, rather than a detail: 7 gives 4.
        t.ground_texture_reduction = t.model_texture_reduction = i < 0 ? 0 : i > 4 ? 4 : i;
    } else if (is("--ground-texture-detail")) {
        if (!v || !parse_int(v, i)) return bad_arg(name);
        t.ground_texture_reduction = i < 0 ? 0 : i > 4 ? 4 : i;
    } else if (is("--roostfrequency")) {
        if (!v || !parse_int(v, i)) return bad_arg(name);
        t.roost_frequency = i < 0 ? 0 : i > 1000 ? 1000 : i;
    } else if (is("--erode")) {
        if (!v || !parse_real(v, d)) return bad_arg(name);
        o.erode_given = true;
        // The value is clamped to 0..100 and scaled by 1024: 2.5 gives 2560.
        o.erosion_rate = int(std::floor(clampd(d, 0, 100) * 1024));
    } else if (is("--detail")) {
        // The grid spacing factor: it must be positive.
        if (!v || !parse_real(v, d) || !(d > 0)) return bad_arg(name);
        // This is stored as given, unlike the configuration, which stores 0.125 divided by its
        // detail.
        t.ground_grid_detail = float(d);
    } else if (is("--max-detail-distance")) {
        if (!v || !parse_real(v, d)) return bad_arg(name);
        t.detail_distance = float(d);
        // The fade always ends 5 beyond the detail distance.
        t.detail_fade_distance = float(d + 5);
    } else if (is("--lod-scale")) {
        if (!v || !parse_real(v, d)) return bad_arg(name);
        t.model_lod_scale = float(clampd(d, 0.000001, 1000000));
    } else if (is("--lod-bias")) {
        if (!v || !parse_real(v, d)) return bad_arg(name);
        t.model_lod_bias = float(d);
    } else if (is("--lock-fps")) {
        // 0 turns the lock off; any other value outside LOCK_FPS_MIN..LOCK_FPS_MAX, such as 0.5,
        // is refused.
        if (!v || !parse_real(v, d) || (d != 0 && (d < LOCK_FPS_MIN || d > LOCK_FPS_MAX))) return bad_arg(name);
        o.lock_fps = float(d);
    } else if (is("--fake-lag")) {
        if (!v || !parse_real(v, d)) return bad_arg(name);
        // Milliseconds become seconds capped at 1: 250 gives 0.25, and 5000 gives 1.
        o.fake_lag = clampd(d * 0.001, 0, 1);
    } else if (is("--fake-loss")) {
        if (!v || !parse_int(v, i)) return bad_arg(name);
        o.fake_loss = i < 0 ? 0 : i > 100 ? 100 : i;
    } else if (is("--record-audio")) {
        // An empty name such as "--record-audio=" is refused.
        if (!v || !*v) return bad_arg(name);
        o.record_audio = v;
    } else if (is("--rotate-lineup")) {
        if (!v) return bad_arg(name);
        scan_int(v, o.rotate_lineup);
    } else if (is("--bikes")) {
        if (!v) return bad_arg(name);
        // The value is consumed and ignored.
        std::fputs("--bikes doesn't do anything anymore\n", stderr);
    } else if (is("--width") || is("--height")) {
        if (!v) return bad_arg(name);
        // The third character is 'w' only for "--width".
        scan_int(v, name[2] == 'w' ? o.width : o.height);
    } else if (is("--depth") || is("--zdepth")) {
        // atoi gives 0 for unreadable text, whereas scan_int keeps the old value. The third
        // character is 'd' only for "--depth".
        if (!v) return bad_arg(name);
        (name[2] == 'd' ? o.depth : o.zdepth) = std::atoi(v);
    } else if (is("--draw-fps") || is("--draw-time") || is("--draw-ping") || is("--draw-speed") ||
               is("--draw-render-stats")) {
        if (!v) return bad_arg(name);
        int* target = !std::strcmp(name, "--draw-fps")    ? &o.draw_fps
                      : !std::strcmp(name, "--draw-time")  ? &o.draw_time
                      : !std::strcmp(name, "--draw-ping")  ? &o.draw_ping
                      : !std::strcmp(name, "--draw-speed") ? &o.draw_speed
                                                           : &o.draw_render_stats;
        scan_int(v, *target);
    } else if (is("--track")) {
        if (!v) return bad_arg(name);
        o.track = v;
    } else if (is("--connect")) {
        if (!v) return bad_arg(name);
        // The 8-character scheme prefix is removed, so only the part after the colon is kept.
        if (std::strncmp(v, "rutline:", 8) == 0) v += 8;
        o.connect = v;
        o.connect_given = true;
    } else if (is("--password")) {
        if (!v) return bad_arg(name);
        o.password = v;
    } else if (is("--chase-center")) {
        Vec3 cc;
        // Exactly three comma-separated floats are needed; "1,2" is refused and leaves the chase
        // centre unchanged.
        if (!v || std::sscanf(v, "%f,%f,%f", &cc.x, &cc.y, &cc.z) != 3) return bad_arg(name);
        o.chase_center = cc;
    }
    // This is also returned when no name matched; the caller tells the two cases apart with
    // matched.
    return OPTIONS_OK;
}

bool flag_option(Cursor& c, Options& o) {
    struct Flag {
        const char* name;
        // A pointer to a bool member, so a single loop can set any of the plain flags.
        bool Options::*field;
    };
    static const Flag flags[] = {
        {"--fugly", &Options::fugly},           {"--nosound", &Options::nosound},
        {"--novertexarrays", &Options::novertexarrays}, {"--practice", &Options::practice},
        {"--warp", &Options::warp},             {"--record-video", &Options::record_video},
        {"--editor", &Options::editor},         {"--hidden-pause", &Options::hidden_pause},
        {"--hidden-hud", &Options::hidden_hud}, {"--accurate-skip", &Options::accurate_skip},
        {"--open-home", &Options::open_home},   {"--glfinish", &Options::glfinish},
        {"--print-orientation", &Options::print_orientation},
    };
    for (const Flag& f : flags)
        if (match_flag(c, f.name)) {
            o.*f.field = true;
            return true;
        }
    // These flags set numbers rather than bools; "--nommx" is accepted and ignored.
    if (match_flag(c, "--learn")) o.learn = 1;
    else if (match_flag(c, "--nolearn")) o.learn = 0;
    else if (match_flag(c, "--debug")) o.verbose = 1;
    else if (match_flag(c, "--super-debug")) o.verbose = 2;
    else if (match_flag(c, "--nommx")) {
    } else return false;
    return true;
}
}  // namespace

OptionStatus parse_options(int argc, const char* const* argv, Options& o, RenderTuning& t) {
    Cursor c{argc, argv};
    while (c.pos < argc) {
        // Only the first "--" ends the options; a later "--" becomes the file name.
        if (!c.end_of_options && std::strcmp(c.cur(), "--") == 0) {
            c.end_of_options = true;
            c.pos++;
            continue;
        }
        // A name the table does not hold is no option, whichever branch
        // below might match it.
        const char* arg = c.cur();
        // Only the part before '=' is looked up, so "--lock-fps=60" is checked as "--lock-fps".
        if (!c.end_of_options && arg[0] == '-' && !find_option(game_manual(), std::string(arg, std::strcspn(arg, "=")))) {
            std::fprintf(stderr, "bad option '%s'\n", arg);
            return OPTIONS_BAD;
        }
        if (flag_option(c, o)) {
            // Parsing stops at once, so arguments after "--open-home" are never read.
            if (o.open_home) return OPTIONS_OPEN_HOME;
            continue;
        }
        bool matched = false;
        if (value_option(c, o, t, matched) == OPTIONS_BAD) return OPTIONS_BAD;
        if (matched) continue;
        const char* a = c.cur();
        c.pos++;
        // A name the table holds but no matcher handles is refused here; after "--", a word
        // starting with '-' is a file.
        if (a[0] == '-' && !c.end_of_options) {
            std::fprintf(stderr, "bad option '%s'\n", a);
            return OPTIONS_BAD;
        }
        // Only one file may be named; a second word that is not an option fails.
        if (!o.file.empty()) {
            std::fputs("Too many files!\n", stderr);
            return OPTIONS_BAD;
        }
        o.file = a;
    }
    return OPTIONS_OK;
}
