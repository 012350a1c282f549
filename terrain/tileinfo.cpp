// Surface tile records and their two text formats, "tileinfo" and the older
// "texturelist", plus the transition codes used by automatic tile painting.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "files/files.h"
#include "terrain/terrain_local.h"

namespace {

// Cap on tile names, applied to "name" lines and to names copied from the texture name in
// finish_tile.
constexpr int MAX_NAME = 47;

// Only these four characters count as blanks when splitting keys and values and when testing for
// blank lines.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Reads up to max finite numbers separated by white space, as "%f %f ..."
// would; returns how many were read before the first that is not one.
int scan_floats(std::string_view text, float* out, int max) {
    // Copied because strtof needs a terminated string and a string_view need not be one. A NaN, an
    // infinity or an overflowing value ends the scan like a non-number, so "nan 3" yields 0
    // numbers.
    std::string buf(text);
    const char* p = buf.c_str();
    int k = 0;
    while (k < max) {
        char* end = nullptr;
        float v = std::strtof(p, &end);
        if (end == p || !std::isfinite(v)) break;
        out[k++] = v;
        p = end;
    }
    return k;
}

// Leading digits are enough ("3x" reads 3); values beyond 32 bits are clamped, not wrapped, and
// text with no digits returns false and leaves out untouched.
bool scan_int(std::string_view text, int& out) {
    std::string buf(text);
    char* end = nullptr;
    long v = std::strtol(buf.c_str(), &end, 10);
    if (end == buf.c_str()) return false;
    out = static_cast<int>(std::clamp<long>(v, INT32_MIN, INT32_MAX));
    return true;
}

// Gives 0 when no loader hook is set or the name is refused for "tileinfo", so records built with
// no loader carry no handle.
int load_texture(const std::string& name) {
    auto hook = terrain_hooks().load_texture;
    if (!hook || !data_name_allowed(name.c_str(), "tileinfo")) return 0;
    return hook(name.c_str());
}

// Sorts the first count entries by speed and moves the matching entries of a and b the same way;
// the stable sort keeps file order for equal speeds, and entries past count stay as they were.
// Example: speeds 20, 5, 1048575 give order 1, 0, 2.
template <size_t N>
void sort_points(int count, std::array<float, N>& speed, std::array<float, N>* a, std::array<float, N>* b) {
    std::array<int, N> order;
    for (size_t k = 0; k < N; k++) order[k] = static_cast<int>(k);
    std::stable_sort(order.begin(), order.begin() + count, [&](int x, int y) { return speed[x] < speed[y]; });
    auto permute = [&](std::array<float, N>& arr) {
        std::array<float, N> copy = arr;
        for (int k = 0; k < count; k++) arr[k] = copy[order[k]];
    };
    permute(speed);
    if (a) permute(*a);
    if (b) permute(*b);
}

// Maps a roost key to the float member that read_roost_param writes through slot.*field.
struct FloatKey {
    const char* key;
    float RoostSlot::*field;
};
const FloatKey ROOST_FLOATS[] = {
    {"count", &RoostSlot::count},         {"dig", &RoostSlot::dig},
    {"slip_threshold", &RoostSlot::slip_threshold},
    {"slow_angle", &RoostSlot::slow_angle}, {"fast_angle", &RoostSlot::fast_angle},
    {"slow_speed", &RoostSlot::slow_speed}, {"fast_speed", &RoostSlot::fast_speed},
    {"size", &RoostSlot::size},           {"grow", &RoostSlot::grow},
    {"drag", &RoostSlot::drag},           {"vscale", &RoostSlot::vscale},
    {"randomize", &RoostSlot::randomize},
};

struct ErodeKey {
    const char* key;
    float ErodeParams::*field;
};
// Single-number erode keys searched by erode_value; erode_limit takes three numbers and has its
// own handler.
const ErodeKey ERODE_FLOATS[] = {
    {"erode_depth", &ErodeParams::erode_depth},
    {"erode_lower", &ErodeParams::erode_lower},
    {"erode_upper", &ErodeParams::erode_upper},
    {"erode_displacement", &ErodeParams::erode_displacement},
    {"erode_radius", &ErodeParams::erode_radius},
    {"erode_inner_depth", &ErodeParams::erode_inner_depth},
    {"erode_inner_radius", &ErodeParams::erode_inner_radius},
    {"erode_min_slope", &ErodeParams::erode_min_slope},
    {"erode_max_slope", &ErodeParams::erode_max_slope},
    {"erode_off_speed", &ErodeParams::erode_off_speed},
    {"erode_on_speed", &ErodeParams::erode_on_speed},
    {"erode_slip_lower", &ErodeParams::erode_slip_lower},
    {"erode_slip_upper", &ErodeParams::erode_slip_upper},
    {"erode_slip_base_scale", &ErodeParams::erode_slip_base_scale},
    {"erode_slip_scale", &ErodeParams::erode_slip_scale},
    {"erode_downhill_scale", &ErodeParams::erode_downhill_scale},
    {"erode_project_to_ground", &ErodeParams::erode_project_to_ground},
    {"erode_lateral_scale", &ErodeParams::erode_lateral_scale},
    {"erode_front_scale", &ErodeParams::erode_front_scale},
};

// Index c of these keys selects colour[c] and fade[c].
const char* const COLOUR_KEYS[4] = {"r", "g", "b", "a"};
const char* const FADE_KEYS[4] = {"fade_r", "fade_g", "fade_b", "fade_a"};

// Splits roost parameters at blanks; text between double quotes is kept as
// is, blanks included, without the quotes.
std::vector<std::string> split_roost_params(std::string_view v) {
    std::vector<std::string> out;
    std::string cur;
    bool have = false, quoted = false;
    for (char c : v) {
        if (c == '"') {
            quoted = !quoted;
            have = true;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\b')) {
            if (have) out.push_back(cur);
            cur.clear();
            have = false;
        } else {
            cur += c;
            have = true;
        }
    }
    if (have) out.push_back(cur);
    return out;
}

// A number as the C library reads one; false when there is none (or it is
// not finite).
bool parse_number(const std::string& s, double& out) {
    // strtod stops at the end of the number, so trailing text after it is ignored.
    char* end = nullptr;
    out = std::strtod(s.c_str(), &end);
    return end != s.c_str() && std::isfinite(out);
}

// A parameter without '=' always reaches the unknown-parameter warning, as "count" does. "texture"
// is matched before any number is parsed, so its value can be any text; splash with a zero value
// leaves the kind unchanged.
void read_roost_param(RoostSlot& slot, const std::string& param) {
    size_t eq = param.find('=');
    std::string key = eq == std::string::npos ? param : param.substr(0, eq);
    std::string value = eq == std::string::npos ? std::string() : param.substr(eq + 1);
    if (eq != std::string::npos) {
        if (key == "texture") {
            slot.texture_name = value;
            slot.texture = load_texture(value);
            return;
        }
        // The value is parsed once; each numeric key below then either stores it or warns under
        // its own name.
        double d;
        bool ok = parse_number(value, d);
        if (key == "splash") {
            if (!ok) con_printf("tileinfo warning: bad splash\n");
            else if (d != 0.0) slot.kind = ROOST_SPLASH;
            return;
        }
        for (const FloatKey& f : ROOST_FLOATS)
            if (key == f.key) {
                if (ok) slot.*f.field = static_cast<float>(d);
                else con_printf("tileinfo warning: bad %s\n", f.key);
                return;
            }
        for (int c = 0; c < 4; c++) {
            if (key == COLOUR_KEYS[c]) {
                // Bytes, truncated; values outside 0..255 are clamped, not wrapped.
                if (ok) slot.colour[c] = static_cast<uint8_t>(std::clamp(d, 0.0, 255.0));
                else con_printf("tileinfo warning: bad %s\n", COLOUR_KEYS[c]);
                return;
            }
            if (key == FADE_KEYS[c]) {
                // Given per second, stored per tic as a signed byte (clamped).
                if (ok) slot.fade[c] = static_cast<int8_t>(std::clamp(d * TIC_SECONDS, -128.0, 127.0));
                else con_printf("tileinfo warning: bad %s\n", FADE_KEYS[c]);
                return;
            }
        }
    }
    // Only the first 40 characters of the parameter are printed.
    con_printf("tileinfo warning: unknown roost parameter '%.40s'\n", param.c_str());
}

// Builds one tile in cur across lines until "addtile" pushes it; roost_used counts the roost slots
// the current tile has taken. Lines after the last "addtile" never reach t.tiles.
struct TileReader {
    Terrain& t;
    SurfaceTile cur = default_surface_tile();
    int roost_used = 0;

    // The count is checked first, so a ninth line warns about too many points even if it is
    // malformed. Negative coefficients become 0 and speeds are capped at 1048575; sorting waits
    // for finish_tile.
    void add_friction(std::string_view v) {
        float p[2];
        if (cur.friction_count >= FRICTION_POINTS) {
            con_printf("tileinfo warning: too many friction points\n");
        } else if (scan_floats(v, p, 2) != 2) {
            con_printf("tileinfo warning: bad friction parameters\n");
        } else {
            int k = cur.friction_count++;
            cur.friction_coefficient[k] = p[0] > 0.0f ? p[0] : 0.0f;
            cur.friction_speed[k] = p[1] < 1048575.0f ? p[1] : 1048575.0f;
        }
    }
    // Low and high are floored at 0 and the speed at 2^-20, so (3, -1, 0) is stored as (3, 0,
    // 2^-20).
    void add_roll_resist(std::string_view v) {
        float p[3];
        if (cur.roll_resist_count >= ROLL_RESIST_POINTS) {
            con_printf("tileinfo warning: too many roll_resist points\n");
        } else if (scan_floats(v, p, 3) != 3) {
            con_printf("tileinfo warning: bad roll_resist parameters\n");
        } else {
            int k = cur.roll_resist_count++;
            const float min_speed = 0.00000095367432f;  // 2^-20 ft/s
            cur.roll_low[k] = p[0] > 0.0f ? p[0] : 0.0f;
            cur.roll_high[k] = p[1] < 0.0f ? 0.0f : p[1];
            cur.roll_speed[k] = p[2] > min_speed ? p[2] : min_speed;
        }
    }
    // Depths must strictly rise; a refused line keeps the limits already read. Example: depths 0,
    // 0.3 then 0.2 warns and leaves two limits.
    void add_erode_limit(std::string_view v) {
        float p[3];
        ErodeParams& e = cur.erode;
        if (e.limit_count >= ERODE_LIMITS) {
            con_printf("tileinfo warning: too many erode limits\n");
        } else if (scan_floats(v, p, 3) != 3) {
            con_printf("tileinfo warning: bad erode_limit\n");
        } else if (e.limit_count > 0 && !(p[0] > e.limit_depth[e.limit_count - 1])) {
            con_printf("tileinfo warning: erode_limit depth <= prev depth\n");
        } else {
            e.limit_depth[e.limit_count] = p[0];
            e.limit_outer[e.limit_count] = p[1];
            e.limit_inner[e.limit_count] = p[2];
            e.limit_count++;
        }
    }
    // Each roost line takes the next slot even with no parameters and marks it ROOST_ROOST before
    // reading them, so splash=1 can still change the kind.
    void add_roost(std::string_view v) {
        if (roost_used >= ROOST_SLOTS) {
            con_printf("tileinfo warning: too many roost types\n");
            return;
        }
        RoostSlot& slot = cur.roost[roost_used++];
        slot.kind = ROOST_ROOST;
        for (const std::string& p : split_roost_params(v)) read_roost_param(slot, p);
    }
    // finish_tile runs before the copy, so the pushed tile has its name, sorted points and an
    // erode limit; then the record and the roost count start over.
    void add_tile() {
        finish_tile(cur);
        t.tiles.push_back(cur);
        cur = default_surface_tile();
        roost_used = 0;
    }
    // Returns true for any erode key, even with a bad value, so line() does not also report it as
    // unknown.
    bool erode_value(std::string_view key, std::string_view v) {
        for (const ErodeKey& k : ERODE_FLOATS)
            if (key == k.key) {
                float f;
                if (scan_floats(v, &f, 1) == 1) cur.erode.*k.field = f;
                else con_printf("tileinfo warning: bad %s\n", k.key);
                return true;
            }
        return false;
    }

    // The key is the first run of non-blanks after leading blanks; the value starts after the
    // spaces or tabs that follow and runs to "\r" or "\n", trailing blanks included. Example: "
    // \t roll 1\r" gives key "roll" and value "1". A line with no key is ignored.
    void line(std::string_view s) {
        size_t a = 0;
        while (a < s.size() && is_space(s[a])) a++;
        size_t b = a;
        while (b < s.size() && !is_space(s[b])) b++;
        std::string_view key = s.substr(a, b - a);
        if (key.empty()) return;
        while (b < s.size() && (s[b] == ' ' || s[b] == '\t')) b++;
        size_t c = b;
        while (c < s.size() && s[c] != '\r' && s[c] != '\n') c++;
        std::string_view v = s.substr(b, c - b);

        if (key == "addtile") {
            add_tile();
        } else if (key == "name") {
            cur.name = std::string(v.substr(0, MAX_NAME));
        } else if (key == "texture") {
            cur.texture_name = std::string(v);
            cur.texture = load_texture(cur.texture_name);
        } else if (key == "friction") {
            add_friction(v);
        } else if (key == "slip_function") {
            // A value outside 0..2 warns but is still stored.
            int f;
            if (!scan_int(v, f)) {
                con_printf("tileinfo warning: bad slip_function\n");
            } else {
                if (f < 0 || f > 2) con_printf("tileinfo warning: bad slip_function\n");
                cur.slip_function = f;
            }
        } else if (key == "roll_resist") {
            add_roll_resist(v);
        } else if (key == "roost") {
            add_roost(v);
        } else if (key == "erode_limit") {
            add_erode_limit(v);
        } else if (!erode_value(key, v)) {
            std::string k(key);
            // Copied to get a terminated string; the printed key is capped at 950 characters.
            con_printf("tileinfo warning: Unknown identifier '%.950s'\n", k.c_str());
        }
    }
};

// Calls f for each line of text (without its "\n" or "\r\n").
template <class F>
void for_each_line(const std::string& text, F f) {
    // A "\r" before the "\n" is dropped, a last line without "\n" is still passed, text ending in
    // "\n" gives no extra empty line, and reading stops as soon as f returns false.
    size_t p = 0;
    while (p < text.size()) {
        size_t e = text.find('\n', p);
        size_t end = e == std::string::npos ? text.size() : e;
        size_t cut = end > p && text[end - 1] == '\r' ? end - 1 : end;
        if (!f(std::string_view(text).substr(p, cut - p))) return;
        p = e == std::string::npos ? text.size() : e + 1;
    }
}

// An empty line counts as blank.
bool is_blank(std::string_view s) {
    for (char c : s)
        if (!is_space(c)) return false;
    return true;
}

std::string base_name(const std::string& texture) {
    // A leading '@' is removed before the last path component is taken.
    std::string s = texture.empty() || texture[0] != '@' ? texture : texture.substr(1);
    // Names are matched on their final path component: tiles from one
    // folder pair with each other.
    return last_path_part(s);
}

// Finds the first name that is the stem followed by '.', so "dirt" matches "dirt.png" but not
// "dirty.png" or "dirt-grass-0110.png"; -1 when none does.
int find_tile_with_stem(const std::vector<std::string>& names, std::string_view stem) {
    for (size_t k = 0; k < names.size(); k++) {
        const std::string& n = names[k];
        if (n.size() > stem.size() && n.compare(0, stem.size(), stem) == 0 && n[stem.size()] == '.')
            return static_cast<int>(k);
    }
    return -1;
}

}  // namespace

// One friction point of coefficient 1 at speed 1 and one roll point of range 5..15 at speed 1; the
// other speed slots hold the empty markers. All roost slots are copies of one default slot whose
// texture is loaded once.
SurfaceTile default_surface_tile() {
    SurfaceTile s;
    s.friction_coefficient.fill(1.0f);
    s.friction_speed.fill(FRICTION_SPEED_EMPTY);
    s.friction_speed[0] = 1.0f;
    s.roll_low.fill(5.0f);
    s.roll_high.fill(15.0f);
    s.roll_speed.fill(ROLL_SPEED_EMPTY);
    s.roll_speed[0] = 1.0f;
    RoostSlot roost;
    roost.texture = load_texture(roost.texture_name);
    s.roost.fill(roost);
    return s;
}

// Counts are clamped to the array sizes before sorting, so a bad count cannot index past them.
// With no erode_limit lines, one limit of depth 0, outer 1, inner 1 is added. An empty name takes
// the texture name, '@' included, cut to 47.
void finish_tile(SurfaceTile& tile) {
    if (tile.name.empty()) tile.name = tile.texture_name.substr(0, MAX_NAME);
    int fc = std::clamp(tile.friction_count, 0, FRICTION_POINTS);
    sort_points<FRICTION_POINTS>(fc, tile.friction_speed, &tile.friction_coefficient, nullptr);
    int rc = std::clamp(tile.roll_resist_count, 0, ROLL_RESIST_POINTS);
    sort_points(rc, tile.roll_speed, &tile.roll_low, &tile.roll_high);
    if (tile.erode.limit_count == 0) {
        tile.erode.limit_count = 1;
        tile.erode.limit_depth[0] = 0.0f;
        tile.erode.limit_outer[0] = 1.0f;
        tile.erode.limit_inner[0] = 1.0f;
    }
}

// Replaces any earlier tiles. The ConsoleRepeatLimit lives for the whole read, and the tests show
// repeated warnings folded into a summary. Once 256 tiles exist, blank lines are skipped and the
// first other line warns and ends the read. Always returns 1.
int read_tileinfo(Terrain& t, const std::string& text) {
    ConsoleRepeatLimit limit;
    t.tiles.clear();
    TileReader r{t};
    for_each_line(text, [&](std::string_view line) {
        if (terrain_tile_count(t) >= MAX_SURFACE_TILES) {
            if (!is_blank(line)) {
                con_printf("tileinfo warning: more than %d tiles, the rest is ignored\n", MAX_SURFACE_TILES);
                return false;
            }
            return true;
        }
        r.line(line);
        return true;
    });
    // Runs after all lines are read because a code refers to other tiles by index.
    compute_transition_codes(t);
    return 1;
}

// Each non-blank line becomes one tile with friction, roll range and its first roost slot set;
// reading stops without a warning at 256 tiles.
int read_texturelist(Terrain& t, const std::string& text) {
    ConsoleRepeatLimit limit;
    t.tiles.clear();
    for_each_line(text, [&](std::string_view line) {
        if (terrain_tile_count(t) >= MAX_SURFACE_TILES) return false;
        if (is_blank(line)) return true;
        // Used when the line does not start with three numbers.
        float p[3] = {1.0f, 5.0f, 15.0f};
        std::string name(line);
        // Three numbers, then the name; otherwise the whole line is the name.
        std::string buf(line);
        const char* q = buf.c_str();
        float v[3];
        int k = 0;
        while (k < 3) {
            char* end = nullptr;
            float f = std::strtof(q, &end);
            if (end == q || !std::isfinite(f)) break;
            v[k++] = f;
            q = end;
        }
        // With fewer than three numbers the whole line is the name, so "1 2 grass.png" names the
        // texture "@1 2 grass.png".
        if (k == 3) {
            std::copy(v, v + 3, p);
            while (*q == ' ' || *q == '\t') q++;
            name = q;
        }
        SurfaceTile tile = default_surface_tile();
        tile.texture_name = "@" + name;
        tile.texture = load_texture(tile.texture_name);
        tile.friction_count = 1;
        // fill writes every slot; friction_count stays 1.
        tile.friction_coefficient.fill(p[0]);
        tile.roll_resist_count = 1;
        tile.roll_low.fill(p[1]);
        tile.roll_high.fill(p[2]);
        tile.roost[0].kind = ROOST_ROOST;
        finish_tile(tile);
        // finish_tile copied the texture name into the name; texturelist tiles keep it empty.
        tile.name.clear();
        t.tiles.push_back(tile);
        return true;
    });
    compute_transition_codes(t);
    return 1;
}

// The code is first tile index * 65536 + second * 256 + four bits. Names without '-', or whose
// part before it names no tile, get i * 65536 + i * 256; "a-altN" takes a's own code; "a-b" where
// b names no tile gives -256. Example: "dirt-grass-0110" with dirt 0 and grass 1 gives 256 + 6 =
// 262.
void compute_transition_codes(Terrain& t) {
    std::vector<std::string> names;
    for (const SurfaceTile& s : t.tiles) names.push_back(base_name(s.texture_name));
    for (size_t i = 0; i < names.size(); i++) {
        const std::string& n = names[i];
        int self = static_cast<int>(i) * 65536 + static_cast<int>(i) * 256;
        int32_t& code = t.tiles[i].transition_code;
        size_t d1 = n.find('-');
        int j = d1 == std::string::npos ? -1 : find_tile_with_stem(names, std::string_view(n).substr(0, d1));
        if (j < 0) {
            code = self;
            continue;
        }
        std::string_view rest = std::string_view(n).substr(d1 + 1);
        // "alt" must be followed by a digit; "b-alt.png" falls through and then fails the stem
        // search instead.
        if (rest.size() > 3 && rest.substr(0, 3) == "alt" && rest[3] >= '0' && rest[3] <= '9') {
            code = j * 65536 + j * 256;
            continue;
        }
        size_t d2 = rest.find('-');
        int l = find_tile_with_stem(names, rest.substr(0, d2));
        if (l < 0) {
            code = -256;
            continue;
        }
        code = j * 65536 + l * 256;
        // Four characters must follow the second '-'; if any is not '0' or '1' the bits are
        // dropped, and the first is the high bit, so "1000" adds 8.
        if (d2 != std::string_view::npos && rest.size() >= d2 + 5) {
            int bits = 0;
            bool ok = true;
            for (int b = 0; b < 4; b++) {
                char c = rest[d2 + 1 + b];
                if (c != '0' && c != '1') ok = false;
                bits = bits * 2 + (c == '1');
            }
            if (ok) code += bits;
        }
    }
}

// Makes sure at least one tile exists, then clamps every tile_map entry to the last tile index, so
// with three tiles any value above 2 becomes 2.
void check_tiles(Terrain& t) {
    if (t.tiles.empty()) {
        con_printf("No surface tiles: using the default surface\n");
        t.tiles.push_back(default_surface_tile());
        finish_tile(t.tiles.back());
    }
    uint8_t last = static_cast<uint8_t>(t.tiles.size() - 1);
    for (uint8_t& b : t.tile_map) b = std::min(b, last);
}
