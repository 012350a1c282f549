// Track objects: billboards, statues and decals, their files and writers,
// statue placement and shapes, and the decal buckets.
#include "game/objects.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "files/files.h"
#include "physics/shapes.h"

namespace {
// Name buffers hold up to 1023 characters plus the terminator, matching the %1023s widths in the
// readers' scan formats.
constexpr int NAME_CHARS = 1024;

// Holds a data file opened over the given text for one read; the destructor closes it, so every
// return from a reader releases it. The open may give null, which each reader checks before
// scanning.
struct Scan {
    DataFile* f;
    explicit Scan(const std::string& text) : f(open_memory_data_file(text.data(), text.size())) {}
    ~Scan() { close_data_file(f); }
};


// The value of one hex digit in either case, e.g. 'c' or 'C' gives 12; -1 lets parse_tinted_name
// reject the whole tint.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A texture id from the presentation's loader; 0 when headless (no loader) or when the name is
// empty, so an empty name never reaches the loader.
unsigned load(const Presentation& g, const std::string& name) {
    return g.on_load_texture && !name.empty() ? g.on_load_texture(name) : 0;
}

// "null" and names leading out of the data tree are no name.
std::string name_or_none(const char* raw, const char* source) {
    // "null" is how format_statues writes an empty name, so it reads back as empty here.
    if (std::strcmp(raw, "null") == 0 || !data_name_allowed(raw, source)) return "";
    return raw;
}

// A name with whitespace would read back as several %s tokens, so the writers skip it. The cast
// keeps isspace defined for negative chars.
bool has_space(const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
}

// Rotation about +y by `a`: local x goes to (cos, 0, -sin), local z to (sin, 0, cos).
std::array<float, 9> turn(float a) {
    // Row-major; example a = pi/2: c = 0, s = 1, so local x (1, 0, 0) maps to the first column (0,
    // 0, -1).
    float c = std::cos(a), s = std::sin(a);
    return {c, 0, s, 0, 1, 0, -s, 0, c};
}

// Row-major 3x3 product; applying the result to a vector is applying b first, then a.
std::array<float, 9> multiply(const std::array<float, 9>& a, const std::array<float, 9>& b) {
    std::array<float, 9> m{};
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            for (int k = 0; k < 3; k++) m[size_t(r * 3 + c)] += a[size_t(r * 3 + k)] * b[size_t(k * 3 + c)];
    return m;
}

// The rotation taking +y to the unit vector n by the shortest way.
std::array<float, 9> tilt_to(Vec3 n) {
    // Axis-angle form: for unit n, up × n has length sin of the angle and n.y is its cosine. When
    // n lies along the y axis the cross product vanishes and identity is returned.
    Vec3 axis = cross(Vec3{0, 1, 0}, n);
    float s = length(axis), c = n.y;
    if (s < 1e-7f) return {1, 0, 0, 0, 1, 0, 0, 0, 1};
    axis = axis * (1 / s);
    // t is 1 - cos; the nine entries are the axis-angle rotation matrix in row-major order,
    // matching the layout statue_point reads.
    float t = 1 - c, x = axis.x, y = axis.y, z = axis.z;
    return {t * x * x + c,     t * x * y - s * z, t * x * z + s * y, t * x * y + s * z, t * y * y + c,
            t * y * z - s * x, t * x * z - s * y, t * y * z + s * x, t * z * z + c};
}

// What a reader of an object file left out, said once when the file is done.
struct Tally {
    // The file's name as the console messages show it; cap is the most items kept.
    const char* file;
    int cap;
    int kept = 0;
    int refused = 0;   // numbers not finite, off the ground, or sizes past the track
    int over_cap = 0;  // items past the cap
    // True when an item may be added; counts the ones past the cap.
    bool room() {
        if (kept < cap) return true;
        over_cap++;
        return false;
    }
};

// The scan stopped: anything but whitespace left is an item that does not
// read, and the rest of the file with it.
void say_unread_rest(DataFile* f, const char* file, int item) {
    // Reads at most 40 non-space characters of what is left; if only whitespace remains the scan
    // fails and nothing is printed. `item` counts items read from zero, so item + 1 is the one
    // that failed.
    char rest[41] = {};
    if (scan_data_file(f, " %40s", rest) == 1)
        con_printf("%s: item %d does not read (at '%s'); it and the rest of the file are left out\n", file, item + 1, rest);
}

// The angle clause is added only for "statues", as only statue_place_refusal checks an angle.
void say_tally(const Tally& t) {
    if (t.refused > 0)
        con_printf("%s: %d item(s) left out: numbers that are not finite, or off the track's ground%s\n", t.file,
                   t.refused, std::strcmp(t.file, "statues") == 0 ? ", or an angle out of range" : "");
    if (t.over_cap > 0)
        con_printf("%s: more than %d objects; the %d after them are left out\n", t.file, t.cap, t.over_cap);
}

// True only when every value lies within the track's span; an empty list passes.
bool spans(float extent, std::initializer_list<float> values) {
    for (float v : values)
        if (!within_track_span(extent, v)) return false;
    return true;
}

void log_skipped(const char* file, const std::string& name) {
    con_printf("Skipping '%.200s' in '%s': the name holds whitespace\n", name.c_str(), file);
}

// The "@" path goes through replace_file_contents; a failure prints the file's name and returns
// false.
bool write_file(const std::string& dir, const char* file, const std::string& text) {
    if (replace_file_contents(("@" + dir + "/" + file).c_str(), text)) return true;
    con_printf("Can't open '%s'\n", file);
    return false;
}

// Nothing is marked without the callback. The half-widths are the axis-aligned box of the turned
// rectangle: example size 4, aspect 2, angle 0 gives hx = 0 + 4 = 4 and hz = 2 + 0 = 2, so the box
// is x ± 4, z ± 2.
void mark_decal(const TrackObjects& o, const Decal& d, const Presentation& g) {
    if (!g.on_mark_ground) return;
    float hx = std::fabs(d.sin * d.size / 2) + std::fabs(d.cos * d.aspect * d.size / 2);
    float hz = std::fabs(d.cos * d.size / 2) + std::fabs(d.sin * d.aspect * d.size / 2);
    (void)o;
    g.on_mark_ground(d.x - hx, d.z - hz, d.x + hx, d.z + hz);
}

// Bucket of a coordinate, clamped in float so that huge values cannot
// overflow the conversion.
int bucket_of(float v, float extent) {
    // Example extent 1024, v = 300: floor(300 * 8 / 1024) = 2. v = extent gives 8, clamped to 7;
    // negatives give 0; an extent of 0 puts everything in bucket 0.
    float b = extent > 0 ? std::floor(v * DECAL_BUCKETS / extent) : 0.0f;
    if (!(b >= 0)) return 0;  // also NaN
    return int(std::fmin(b, float(DECAL_BUCKETS - 1)));
}
}  // namespace

void parse_tinted_name(const std::string& raw, std::string& name, std::array<uint8_t, 4>& colour) {
    // Both outputs are set first, so every early return leaves a white tint and the raw string as
    // the name. Example "#ff8000#flag": colour (255, 128, 0, 255), name "flag". Size 9 or more
    // needs at least one character after the second "#"; alpha stays 255.
    colour = {255, 255, 255, 255};
    name = raw;
    if (raw.size() < 9 || raw[0] != '#' || raw[7] != '#') return;
    int v[6];
    for (int k = 0; k < 6; k++)
        if ((v[k] = hex_digit(raw[size_t(k + 1)])) < 0) return;
    for (int k = 0; k < 3; k++) colour[size_t(k)] = uint8_t(v[2 * k] * 16 + v[2 * k + 1]);
    name = raw.substr(8);
}

// The shape's spheres are copied and each centre moved into the world; the bound is centred at the
// mean of the centres with radius reaching the farthest sphere's surface. Example: radius-1
// spheres at (0, 0, 0) and (4, 0, 0) give centre (2, 0, 0) and radius 3.
void place_shape(PlacedShape& p, const PartShape* shape, const std::function<Vec3(Vec3)>& to_world) {
    if (!shape) {
        p.world.reset();
        p.radius = 0;
        return;
    }
    // An existing world shape is overwritten in place rather than reallocated.
    if (!p.world) p.world = std::make_shared<PartShape>();
    *p.world = *shape;
    for (ShapeSphere& s : p.world->spheres) s.centre = to_world(s.centre);
    Vec3 sum{};
    for (const ShapeSphere& s : p.world->spheres) sum = sum + s.centre;
    size_t n = p.world->spheres.size();
    // With no spheres the centre is the shape's origin in the world and the radius stays 0.
    p.centre = n ? sum * (1.0f / float(n)) : to_world({});
    p.radius = 0;
    for (const ShapeSphere& s : p.world->spheres) p.radius = std::fmax(p.radius, distance(s.centre, p.centre) + s.radius);
}

// world = rotation * local + position, rows of the row-major matrix dotted with the local point.
Vec3 statue_point(const Statue& s, Vec3 l) {
    const std::array<float, 9>& m = s.rotation;
    return Vec3{m[0] * l.x + m[1] * l.y + m[2] * l.z, m[3] * l.x + m[4] * l.y + m[5] * l.z,
                m[6] * l.x + m[7] * l.y + m[8] * l.z} +
           s.position;
}

void place_statue(Statue& s, const GroundHeight& ground) {
    // Without a ground function the ground is flat at height 0.
    auto h = [&ground](float x, float z) { return ground ? ground(x, z) : 0.0f; };
    float x = s.position.x, z = s.position.z;
    // The read offset is kept apart from y, so a new placement after the ground changes keeps the
    // statue the same height above it.
    s.position.y = h(x, z) + s.offset;
    s.upright = s.angle >= STATUE_UPRIGHT_ANGLE;
    if (s.upright) {
        s.rotation = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    } else if (s.angle <= STATUE_TURNED_ANGLE) {
        s.rotation = turn(s.angle);
    } else {
        // The slope comes from forward differences one foot along x and z. Example: ground rising
        // 1 foot per foot in x gives (-1, 1, 0), normalized to (-0.707, 0.707, 0). Non-finite
        // heights fall back to straight up.
        float h0 = h(x, z);
        Vec3 n = normalize(Vec3{h0 - h(x + 1, z), 1, h0 - h(x, z + 1)});
        if (!std::isfinite(n.x) || !std::isfinite(n.y) || !std::isfinite(n.z)) n = {0, 1, 0};
        // The turn about the statue's own up is applied first, then its up is tilted to the
        // normal.
        s.rotation = multiply(tilt_to(n), turn(s.angle));
    }
    // statue_point reads the rotation and position just set, so the shape is placed last.
    place_shape(s.placed, s.shape, [&s](Vec3 c) { return statue_point(s, c); });
}

// A name without its extension: everything from the last "." of the last
// component on goes; a last component without one stays whole.
static std::string name_stem(const std::string& s) {
    // Example "dir/rock.png" gives "dir/rock"; in "a.b/tex" the dot comes before the slash, so the
    // name stays whole.
    size_t slash = s.find_last_of('/'), dot = s.rfind('.');
    return dot != std::string::npos && (slash == std::string::npos || dot > slash) ? s.substr(0, dot) : s;
}

std::vector<std::string> map_name_candidates(const std::string& texture, const std::string& model,
                                             const std::string& suffix) {
    // Order matters: add_statue takes the first candidate that loads, so .seq comes before .png
    // and .ppm, and the texture's names before the model's.
    static const char* const KINDS[3] = {".seq", ".png", ".ppm"};
    std::vector<std::string> out;
    if (!texture.empty()) {
        if (ends_with(texture, "-repeat.png") || ends_with(texture, "-repeat.ppm") || ends_with(texture, "-repeat.seq")) {
            // Example "grass-repeat.png" with "_norm": base "grass", giving
            // "grass_norm-repeat.seq", ".png" and ".ppm".
            std::string base = texture.substr(0, texture.rfind('-'));
            for (const char* k : KINDS) out.push_back(base + suffix + "-repeat" + k);
        } else {
            // Example "rock.png" with "_spec" gives "rock_spec.seq", "rock_spec.png",
            // "rock_spec.ppm".
            for (const char* k : KINDS) out.push_back(name_stem(texture) + suffix + k);
        }
    }
    if (!model.empty())
        for (const char* k : KINDS) out.push_back(name_stem(model) + suffix + k);
    return out;
}

int add_billboard(TrackObjects& o, Vec3 at, float height, float aspect, const std::string& raw_name,
                  const GroundHeight& ground, const Presentation& g) {
    Billboard b;
    // The tint goes to both the live colour and, through file, the written-back placement; the
    // stored texture is the name without the tint.
    parse_tinted_name(raw_name, b.texture, b.colour);
    b.offset = at.y;
    // No place checks are made here; the readers and other callers check. Returns the new
    // billboard's index.
    b.position = {at.x, at.y + (ground ? ground(at.x, at.z) : 0), at.z};
    b.height = height;
    b.aspect = aspect;
    b.texture_id = load(g, b.texture);
    b.file = {at.x, at.y, at.z, height, aspect, b.colour};
    o.billboards.push_back(std::move(b));
    return int(o.billboards.size()) - 1;
}

// An index out of range is ignored. A tint in the new name is parsed and dropped: the billboard's
// colour and file placement stay as they were.
void show_billboard_picture(TrackObjects& o, int index, const std::string& name, int tic, const Presentation& g) {
    if (index < 0 || index >= int(o.billboards.size())) return;
    Billboard& b = o.billboards[size_t(index)];
    std::array<uint8_t, 4> colour;
    parse_tinted_name(name, b.texture, colour);
    b.texture_id = load(g, b.texture);
    b.animation_tic = tic;
}

// Checks in this order and returns the first failing reason; example angle 70000 is finite and on
// the ground but past 65536, so "angle out of range".
const char* statue_place_refusal(float extent, Vec3 at, float angle) {
    if (!std::isfinite(at.x) || !std::isfinite(at.y) || !std::isfinite(at.z) || !std::isfinite(angle))
        return "numbers that are not finite";
    if (!on_track_ground(extent, at.x, at.z)) return "off the track's ground";
    if (!within_track_span(extent, at.y)) return "height past the track's extent";
    if (std::fabs(angle) > MAX_STATUE_ANGLE) return "angle out of range";
    return nullptr;
}

int add_statue(TrackObjects& o, Vec3 at, float angle, const std::string& model, const std::string& texture,
               const std::string& shape, const GroundHeight& ground, const Presentation& g) {
    // A refused place returns -1 before anything is looked up or loaded.
    if (statue_place_refusal(o.extent, at, angle)) return -1;
    Statue s;
    s.model = model;
    s.texture = texture;
    s.shape_name = shape;
    s.position = at;
    s.offset = at.y;
    s.angle = angle;
    s.file = {at.x, at.y, at.z, angle};
    if (!shape.empty()) {
        // An unfound shape leaves shape null, so the statue is drawn without colliding; its name
        // is kept and still written back.
        s.shape = find_part_shape(shape.c_str());
        if (!s.shape) con_printf("Warning: missing shape file %.900s\n", shape.c_str());
    }
    s.texture_id = load(g, texture);
    // Maps are looked up only on the shader path; each gets the first candidate whose load gives a
    // nonzero id, else 0.
    if (g.on_shader_path && g.on_shader_path()) {
        auto first_loading = [&g, &s](const char* suffix) {
            for (const std::string& name : map_name_candidates(s.texture, s.model, suffix))
                if (unsigned id = load(g, name)) return id;
            return 0u;
        };
        s.normal_map = first_loading("_norm");
        s.specular_map = first_loading("_spec");
    }
    // Placing needs the shape, offset and angle set above, so it runs after them.
    place_statue(s, ground);
    o.statues.push_back(std::move(s));
    return int(o.statues.size()) - 1;
}

void read_billboards(TrackObjects& o, const std::string& text, const GroundHeight& ground, const Presentation& g) {
    // Billboards already present before the file is read are excluded from saving:
    // format_billboards starts at this count. It is set before the open, so even a failed open
    // records it.
    o.file_billboards = o.billboards.size();
    Scan s(text);
    if (!s.f) return;
    float x, y, z, height, aspect;
    char name[NAME_CHARS];
    Tally tally{"billboards", MAX_FILE_BILLBOARDS};
    int item = 0;
    // Each item is "[ x y z ] height aspect name"; the loop stops at the first item without all
    // six fields, and item counts every item read, refused ones included.
    for (; scan_data_file(s.f, "[ %f %f %f ] %f %f %1023s ", &x, &y, &z, &height, &aspect, name) == 6; item++) {
        // The width is aspect * height: both within the track keep it there.
        if (!on_track_ground(o.extent, x, z) || !spans(o.extent, {y, height, aspect})) {
            tally.refused++;
            continue;
        }
        std::string plain;
        std::array<uint8_t, 4> colour;
        // The name is checked without its tint, but the raw name is passed on, where add_billboard
        // parses the tint again. A name leading out of the data tree is dropped without entering
        // the tally.
        parse_tinted_name(name, plain, colour);
        if (!data_name_allowed(plain.c_str(), "billboards") || !tally.room()) continue;
        add_billboard(o, {x, y, z}, height, aspect, name, ground, g);
        tally.kept++;
    }
    say_unread_rest(s.f, "billboards", item);
    say_tally(tally);
}

// Statues are appended to those present; format_statues writes every one not added by a script.
void read_statues(TrackObjects& o, const std::string& text, const GroundHeight& ground, const Presentation& g) {
    Scan s(text);
    if (!s.f) return;
    float x, y, z, angle;
    char model[NAME_CHARS], texture[NAME_CHARS], shape[NAME_CHARS];
    Tally tally{"statues", MAX_STATUES};
    int item = 0;
    // Each item is "[ x y z ] angle model texture shape".
    for (; scan_data_file(s.f, "[ %f %f %f ] %f %1023s %1023s %1023s ", &x, &y, &z, &angle, model, texture, shape) == 7;
         item++) {
        if (statue_place_refusal(o.extent, {x, y, z}, angle)) {
            tally.refused++;
            continue;
        }
        // room is asked only after the place check, so refused items do not count toward the cap.
        if (!tally.room()) continue;
        // add_statue repeats the place check, which passes here; names that are "null" or leave
        // the data tree become empty.
        add_statue(o, {x, y, z}, angle, name_or_none(model, "statues"), name_or_none(texture, "statues"),
                   name_or_none(shape, "statues"), ground, g);
        tally.kept++;
    }
    say_unread_rest(s.f, "statues", item);
    say_tally(tally);
}

void read_decals(TrackObjects& o, const std::string& text, const Presentation& g) {
    // Decals and buckets are emptied first, so a text that cannot be opened leaves none.
    o.decals.clear();
    for (auto& b : o.buckets) b.clear();
    Scan s(text);
    if (!s.f) return;
    // One Decal is reused for every item; the fields of a kept item are all set before it is
    // copied in, with the maps reset so a previous item's ids do not carry over.
    Decal d;
    char name[NAME_CHARS];
    Tally tally{"decals", MAX_DECALS};
    int item = 0;
    for (; scan_data_file(s.f, "[ %f %f ] %f %f %f %1023s ", &d.x, &d.z, &d.angle, &d.size, &d.aspect, name) == 6;
         item++) {
        // Values that are not numbers would spread a decal over every bucket
        // (or none) and poison the compositor's arithmetic.
        if (!on_track_ground(o.extent, d.x, d.z) || !std::isfinite(d.angle) || !spans(o.extent, {d.size, d.aspect})) {
            tally.refused++;
            continue;
        }
        if (!data_name_allowed(name, "decals") || !tally.room()) continue;
        tally.kept++;
        d.texture = name;
        d.texture_id = load(g, d.texture);
        // With a loader, a zero id drops the decal; headless there is no loader and the decal is
        // kept with id 0.
        if (g.on_load_texture && !d.texture_id) continue;  // the renderer cannot show it
        d.sin = std::sin(d.angle);
        d.cos = std::cos(d.angle);
        d.normal_map = d.specular_map = 0;
        if (g.on_shader_path && g.on_shader_path()) {
            d.normal_map = load(g, name_stem(d.texture) + "_tnorm.png");
            if (!d.normal_map) d.normal_map = load(g, name_stem(d.texture) + "_tnorm.ppm");
            d.specular_map = load(g, name_stem(d.texture) + "_tspec.png");
            if (!d.specular_map) d.specular_map = load(g, name_stem(d.texture) + "_tspec.ppm");
        }
        o.decals.push_back(d);
    }
    say_unread_rest(s.f, "decals", item);
    say_tally(tally);
    // Buckets are built once all decals are in, by their final indices; no presentation is passed,
    // so no ground is marked here.
    for (size_t k = 0; k < o.decals.size(); k++) add_decal_to_buckets(o, int(k));
}

std::string format_billboards(const TrackObjects& o) {
    std::string out;
    char line[NAME_CHARS + 200];
    // Billboards before file_billboards are never written.
    for (size_t k = o.file_billboards; k < o.billboards.size(); k++) {
        const Billboard& b = o.billboards[k];
        if (b.texture.empty() || b.script_added) continue;
        if (has_space(b.texture)) {
            log_skipped("billboards", b.texture);
            continue;
        }
        const Billboard::Placement& f = b.file;
        // The file placement is written, not the live position, so a script's moves are not saved
        // and y is the offset above the ground. A failed snprintf (negative) appends nothing.
        int n = std::snprintf(line, sizeof line, "[%f %f %f] %f %f ", f.x, f.offset, f.z, f.height, f.aspect);
        out.append(line, size_t(std::max(n, 0)));
        // A white tint is left off, so the plain name reads back as white; alpha is never written.
        // Example colour (255, 128, 0) writes "#ff8000#".
        bool white = f.colour[0] == 255 && f.colour[1] == 255 && f.colour[2] == 255;
        if (!white) {
            std::snprintf(line, sizeof line, "#%02x%02x%02x#", f.colour[0], f.colour[1], f.colour[2]);
            out += line;
        }
        out += b.texture + "\n";
    }
    return out;
}

std::string format_statues(const TrackObjects& o) {
    std::string out;
    char line[200];
    // An empty name is written as "null", which name_or_none reads back as empty.
    auto name = [](const std::string& s) { return s.empty() ? std::string("null") : s; };
    for (const Statue& s : o.statues) {
        if (s.script_added) continue;
        if (has_space(s.model) || has_space(s.texture) || has_space(s.shape_name)) {
            // The message names the first of model, texture and shape that holds whitespace.
            log_skipped("statues", has_space(s.model) ? s.model : has_space(s.texture) ? s.texture : s.shape_name);
            continue;
        }
        std::snprintf(line, sizeof line, "[%f %f %f] %f ", s.file.x, s.file.offset, s.file.z, s.file.angle);
        out += line + name(s.model) + " " + name(s.texture) + " " + name(s.shape_name) + "\n";
    }
    return out;
}

std::string format_decals(const TrackObjects& o) {
    std::string out;
    char line[200];
    for (const Decal& d : o.decals) {
        if (d.texture.empty()) continue;
        if (has_space(d.texture)) {
            log_skipped("decals", d.texture);
            continue;
        }
        // The stored numbers are written as they are, the angle in radians.
        std::snprintf(line, sizeof line, "[%f %f] %f %f %f ", d.x, d.z, d.angle, d.size, d.aspect);
        out += line + d.texture + "\n";
    }
    return out;
}

bool write_billboards(const TrackObjects& o, const std::string& dir) { return write_file(dir, "billboards", format_billboards(o)); }
bool write_statues(const TrackObjects& o, const std::string& dir) { return write_file(dir, "statues", format_statues(o)); }
bool write_decals(const TrackObjects& o, const std::string& dir) { return write_file(dir, "decals", format_decals(o)); }

// i runs over x and j over z, each end clamped by bucket_of. Example extent 1024, x = 260, hx =
// 10: 250 gives bucket 1 and 270 gives bucket 2, so i0 = 1, i1 = 2.
void decal_bucket_range(const TrackObjects& o, const Decal& d, int& i0, int& i1, int& j0, int& j1) {
    float hx = std::fabs(d.sin * d.size / 2) + std::fabs(d.cos * d.aspect * d.size / 2);
    float hz = std::fabs(d.cos * d.size / 2) + std::fabs(d.sin * d.aspect * d.size / 2);
    i0 = bucket_of(d.x - hx, o.extent), i1 = bucket_of(d.x + hx, o.extent);
    j0 = bucket_of(d.z - hz, o.extent), j1 = bucket_of(d.z + hz, o.extent);
}

// Each bucket stays ascending without repeats: lower_bound finds the place and the index is
// inserted only when absent, so adding a decal twice changes nothing. Bucket j * 8 + i is row j
// along z.
void add_decal_to_buckets(TrackObjects& o, int index, const Presentation& g) {
    if (index < 0 || index >= int(o.decals.size())) return;
    int i0, i1, j0, j1;
    decal_bucket_range(o, o.decals[size_t(index)], i0, i1, j0, j1);
    for (int j = j0; j <= j1; j++)
        for (int i = i0; i <= i1; i++) {
            std::vector<int>& b = o.buckets[size_t(j * DECAL_BUCKETS + i)];
            auto at = std::lower_bound(b.begin(), b.end(), index);
            if (at == b.end() || *at != index) b.insert(at, index);
        }
    mark_decal(o, o.decals[size_t(index)], g);
}

void remove_decal_from_buckets(TrackObjects& o, int index, const Presentation& g) {
    // Every bucket is searched, not only the decal's current range, so the index goes even from
    // buckets its old place covered.
    for (std::vector<int>& b : o.buckets) {
        auto at = std::lower_bound(b.begin(), b.end(), index);
        if (at != b.end() && *at == index) b.erase(at);
    }
    // An index out of range still leaves the buckets, but no ground is marked.
    if (index >= 0 && index < int(o.decals.size())) mark_decal(o, o.decals[size_t(index)], g);
}

// Corners may come in either order. One bucket is returned as it stands, already ascending;
// several are joined, then sorted and deduplicated, since a decal spanning buckets appears in
// each.
std::vector<int> decals_in_region(const TrackObjects& o, float x0, float z0, float x1, float z1) {
    int i0 = bucket_of(std::fmin(x0, x1), o.extent), i1 = bucket_of(std::fmax(x0, x1), o.extent);
    int j0 = bucket_of(std::fmin(z0, z1), o.extent), j1 = bucket_of(std::fmax(z0, z1), o.extent);
    if (i0 == i1 && j0 == j1) return o.buckets[size_t(j0 * DECAL_BUCKETS + i0)];
    std::vector<int> out;
    for (int j = j0; j <= j1; j++)
        for (int i = i0; i <= i1; i++) {
            const std::vector<int>& b = o.buckets[size_t(j * DECAL_BUCKETS + i)];
            out.insert(out.end(), b.begin(), b.end());
        }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}
