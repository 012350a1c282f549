// Fuzzes the track script natives: the input bytes pick functions of `qz`
// (natives and prelude) and their arguments from a table of awkward values
// (NaN, 1e308, 2^31, bad names, short arrays, a getter that adds statues).
// The host checks that everything reaching it was checked and converted;
// after the script is destroyed every heap block is back.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "script/script.h"

namespace {

#define CHECK(x) \
    do {         \
        if (!(x)) __builtin_trap(); \
    } while (0)

// Host-side argument checks: a slot index in range, finite vectors, and names that are non-null
// and at most SCRIPT_NAME_BYTES long.
void slot(int s) { CHECK(s >= 0 && s < SCRIPT_MAX_SLOTS); }
void finite(Vec3 v) { CHECK(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z)); }
void finite(const float* v, int n) {
    for (int k = 0; k < n; k++) CHECK(std::isfinite(v[k]));
}
void name(const char* s) { CHECK(s && std::strlen(s) <= size_t(SCRIPT_NAME_BYTES)); }
void file(const char* s) {
    name(s);
    // File names must also start with '@' and hold no "..", so V's '@../x' and 'x.png' must be
    // refused before they reach the host.
    CHECK(s[0] == '@' && !std::strstr(s, ".."));
}

// Every callback checks what it receives and returns fixed answers: three riders running, bikes
// only in slots 0 to 2, and a timing list of seven entries.
ScriptHost checking_host() {
    ScriptHost h;
    h.running_count = [] { return 3; };
    h.running_order_slot = [](int i) { CHECK(i >= 0 && i < 3); return i; };
    h.running_order_position = h.running_order_time = [](int i) { CHECK(i >= 0 && i < 3); return i; };
    h.first_lap_length = [] { return 4; };
    h.normal_lap_length = [] { return 3; };
    h.timing_list_size = [] { return 7; };
    h.timing_list_entry = [](int k) { CHECK(k >= 0 && k < 7); return 100000 + k; };
    h.has_bike = [](int s) { slot(s); return s < 3; };
    h.timing_position = [](int s) { slot(s); return 5; };
    // Positions 0 to 4 give tic p * 128 and later ones give -1, so natives meet both recorded and
    // missing tics.
    h.timing_tic = [](int s, int p) { slot(s); CHECK(p >= 0); return p < 5 ? p * 128 : -1; };
    h.rider_down = [](int s) { slot(s); return true; };
    // Every string handed back is 300 bytes long, so natives must cope with host strings of that
    // length.
    h.rider_number = h.rider_name = h.bike_model = [](int s) { slot(s); return std::string(300, 'n'); };
    h.bike_position = h.bike_velocity = [](int s, Vec3& v) { slot(s); v = {1, 2, 3}; return true; };
    h.contact = [](int s, bool, ScriptContact& c) { slot(s); c.depth = 0.1f; return true; };
    h.elevation = [](float x, float z) { finite({x, 0, z}); return 1.0f; };
    h.tile_number = [](float x, float z) { finite({x, 0, z}); return 2; };
    h.find_statue = [](const char* m, const char* t, int start) { name(m); name(t); CHECK(start >= 0); return 0; };
    h.add_statue = [](Vec3 at, float angle, const char* m, const char* t) {
        finite(at), finite(&angle, 1), name(m), name(t);
        return 1;
    };
    // Statues 0 and 1 report zero bones; any other index answers -1.
    h.statue_bones = [](int s) { return s >= 0 && s < 2 ? 0 : -1; };
    h.pose_statue = [](int s, int bones, const float* r, const float* c, const float* rot) {
        CHECK(s >= 0 && bones >= 1 && bones <= SCRIPT_MAX_BONES);
        // Per bone, 3 floats of r, 3 of c and 9 of rotation must be finite.
        finite(r, 3 * bones), finite(c, 3 * bones), finite(rot, 9 * bones);
        return true;
    };
    h.move_statue = [](int s, Vec3 at, float angle) { CHECK(s >= 0); finite(at), finite(&angle, 1); return true; };
    h.move_statue_absolute = [](int s, Vec3 at, const float* rot) { CHECK(s >= 0); finite(at), finite(rot, 9); return true; };
    h.find_billboard = [](const char* t, int start) { name(t); CHECK(start >= 0); return 0; };
    h.add_billboard = [](Vec3 at, float height, float aspect, const char* t) {
        finite(at), finite(&height, 1), finite(&aspect, 1), name(t);
        return 0;
    };
    h.move_billboard = [](int b, Vec3 at, bool) { CHECK(b >= 0); finite(at); return true; };
    h.size_billboard = [](int b, float s) { CHECK(b >= 0); finite(&s, 1); return true; };
    h.color_billboard = [](int b, float r, float g, float bl, float a) {
        CHECK(b >= 0);
        // Colour parts must arrive already within 0..1.
        for (float v : {r, g, bl, a}) CHECK(v >= 0 && v <= 1);
        return true;
    };
    h.add_sound = h.read_texture = [](const char* f) { file(f); return 1; };
    h.set_sound_freq = h.set_sound_vol = [](int, float v) { finite(&v, 1); return 1; };
    h.set_sound_pos = h.set_sound_vel = [](int, Vec3 v) { finite(v); return 1; };
    h.texture_frames = [](int) { return 2; };
    // texture_frames reports 2, so only frames 0 and 1 may reach the host, each with a finite
    // six-float rectangle.
    h.paste_custom_frame = [](int, int frame, const float* rect) { CHECK(frame >= 0 && frame < 2); finite(rect, 6); return true; };
    // Shown and broadcast messages must be no longer than their limits, whatever length the script
    // passed, such as V's 1999-character string.
    h.message = [](const char* text) { CHECK(std::strlen(text) <= size_t(SCRIPT_MESSAGE_BYTES)); };
    h.connected = [] { return true; };
    h.send_script_message = [](const char* text) { CHECK(std::strlen(text) <= size_t(SCRIPT_BROADCAST_BYTES)); };
    return h;
}

// Runs the bytes as calls: [function, argument count, arguments...]...
const char PROGRAM[] = R"JS(
var getter = [];
for (var k = 0; k < 288; k++) Object.defineProperty(getter, k, { get: function () {
  qz.add_statue(1, 2, 3, 4, '', '', 0); return 1; } });
var rotation = [1, 0, 0, 0, 1, 0, 0, 0, 1];
var V = [0, 1, -1, 2, 3.9, NaN, Infinity, -Infinity, 1e308, 2147483648, -2147483649, 159, 160, 0.5, '',
  '@tracks/t/a.png', '@../x', 'x.png', '@config', '#ff00ff#', new Array(2000).join('s'), null, undefined,
  true, {}, [], [1, 2, 3], rotation, getter, { frame_count: 2, bone_count: 1, rest_centers: [0, 0, 0],
  poses: [{ centers: [0, 0, 0], rotations: rotation }, { centers: [1, 1, 1], rotations: rotation }] }];
var names = Object.keys(qz).filter(function (k) { return typeof qz[k] == 'function'; }).sort();
function run(B) {
  for (var i = 0; i < B.length;) {
    var f = qz[names[B[i++] % names.length]], args = [], n = (B[i++] | 0) % 9;
    for (var k = 0; k < n; k++) args.push(V[(B[i++] | 0) % V.length]);
    try { f.apply(qz, args); } catch (e) {}
  }
}
)JS";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 2048) return 0;
    std::string text = PROGRAM;
    text += "run([";
    // Each byte becomes a decimal literal in run's array, read as records of function index,
    // argument count mod 9, then indexes into V: bytes 3, 2, 5, 0 call names[3 % names.length]
    // with V[5] = NaN and V[0] = 0, and a record cut short reads index 0, since undefined | 0 is
    // 0.
    for (size_t i = 0; i < size; i++) text += std::to_string(data[i]) + ",";
    text += "]);\nqz.tic_handler = function () { run([";
    // The tic handler replays the input's second half, so the same calls also run from script_tic.
    for (size_t i = size / 2; i < size; i++) text += std::to_string(data[i]) + ",";
    text += "]); };";
    {
        // The top-level run executes while the text loads, and thrown errors are caught inside
        // run, so the load must succeed whatever the calls did.
        ScriptHandle s = load_script_text(text, true, "tracks/t", checking_host());
        CHECK(s);
        script_tic(s.get(), 1);  // while not loading: adding fails, the rest as before
        // Peak heap use stays within SCRIPT_HEAP_CAP despite the long strings and the statues the
        // getter adds.
        CHECK(script_heap_peak(s.get()) <= SCRIPT_HEAP_CAP);
    }
    // The handle went out of scope just above, destroying the script; every block it took must now
    // be freed.
    CHECK(script_blocks_in_use() == 0);
    return 0;
}
