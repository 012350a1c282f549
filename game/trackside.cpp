// Flag marshals and trackside cameras: their files, the marshals' walk and
// flags during a race, and the cameras following the viewed bike.
#include "game/game_local.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace {
// Seconds from tic 0 (tic * TIC_SECONDS) that pick the start marshal's picture index: 0 before
// 5.1, 1 until 5.4, 2 until 6, 3 while he walks and 4 once the walk is over.
constexpr double START_WALK_AT = 6;     // s: the start marshal leaves the gate
constexpr double START_PICTURE_2 = 5.1; // s: picture 2 from here, 3 from 5.4
constexpr double START_PICTURE_3 = 5.4;
// Camera lines are cut to 1023 characters before sscanf sees them.
constexpr int CAMERA_LINE_CHARS = 1024;

// Ties the memory data file's close to scope, so every early return of read_flaggers closes it; f
// can be null when opening fails, which read_flaggers checks before scanning.
struct Scan {
    DataFile* f;
    explicit Scan(const std::string& text) : f(open_memory_data_file(text.data(), text.size())) {}
    ~Scan() { close_data_file(f); }
};


// Fills every name with one whitespace-separated word of up to 1023 characters; returns false at
// the first missing word, and names read before it stay set.
template <size_t N>
bool read_names(DataFile* f, std::array<std::string, N>& names) {
    char buf[1024];
    for (std::string& n : names) {
        if (scan_data_file(f, " %1023s ", buf) != 1) return false;
        n = buf;
    }
    return true;
}

// The file's y is a height above the ground: at.y 2 over ground 10 gives 12; without a ground
// function y stays as read.
Vec3 on_ground(Vec3 at, const GroundHeight& ground) { return {at.x, at.y + (ground ? ground(at.x, at.z) : 0), at.z}; }

// Marshals stand where the flaggers reader puts them (the ground included).
int billboard(TrackObjects& o, const Presentation& p, Vec3 at, float size1, float size2, const std::string& picture) {
    return add_billboard(o, at, size1, size2, picture, nullptr, p);
}

// An index outside the billboard list is ignored rather than written.
void move(TrackObjects& o, int board, Vec3 at) {
    if (board >= 0 && board < int(o.billboards.size())) o.billboards[size_t(board)].position = at;
}

void update_start_marshal(StartMarshal& m, int tic, const GroundHeight& ground, TrackObjects& objects, const Presentation& p) {
    // f is the walked fraction: with D 4 s and T 8 s, f is (8 - 6) / 4 = 0.5, halfway from from to
    // to; it is 0 before 6 s and 1 from 10 s on.
    double T = tic * TIC_SECONDS, D = m.walk_seconds;
    // A walk of no length: at his end place from the moment he leaves.
    double f = D > 0 ? std::clamp((T - START_WALK_AT) / D, 0.0, 1.0) : (T >= START_WALK_AT ? 1.0 : 0.0);
    m.position = on_ground(lerp(m.from, m.to, float(f)), ground);
    move(objects, m.billboard, m.position);
    int picture = T < START_PICTURE_2 ? 0 : T < START_PICTURE_3 ? 1 : T < START_WALK_AT ? 2 : T < START_WALK_AT + D ? 3 : 4;
    // The picture is only resent when it changes, and m.shown remembers it for the next tic.
    if (picture != m.shown) show_billboard_picture(objects, m.billboard, m.pictures[size_t(picture)], tic, p);
    m.shown = picture;
}

void update_finish_marshal(FinishMarshal& m, const TimingGates& t, const FlaggerRace& r, TrackObjects& objects, const Presentation& p) {
    // Lap of the leader from gates passed: with F 2 and N 10, g 0 gives lap 0, g 1 to 10 give lap
    // 1 and g 11 gives lap 2; ahead is the gate count at that lap's line (1 for lap 1, 11 for lap
    // 2).
    int g = r.leader_gates, F = t.first_lap, N = t.normal_lap;
    int lap = g + 1 < F ? 0 : (g + 1 - F) / N + 1;
    int ahead = F + N * (lap - 1) - 1;
    int finish = r.finish_lap;
    // When the leader sits exactly on his lap line and the race time has run out, the finish is
    // pulled in to race_laps laps after this one, never later than before.
    if (g == ahead && r.tic >= r.race_length_tics + r.gate_drop_tic) finish = std::min(lap + r.race_laps, finish);
    int picture = 3;
    // Picture 3 once the finish lap is reached, 2 with one lap to go, 1 on the halfway lap, 0
    // otherwise.
    if (lap < finish) picture = finish == lap + 1 ? 2 : lap == r.halfway_lap ? 1 : 0;
    if (picture != m.shown) show_billboard_picture(objects, m.billboard, m.pictures[size_t(picture)], r.tic, p);
    m.shown = picture;
}
}  // namespace

namespace {
// Why the flaggers file stops at a marshal: his numbers do not read, are
// not finite or put him off the track's ground. Nothing is said at the end
// of the file.
void say_flagger_stop(DataFile* f, const char* who, bool read, float extent) {
    // With read true the numbers parsed but placement was refused; otherwise up to 40 characters
    // where scanning stopped are quoted, and at the end of the text nothing is printed.
    char rest[41] = {};
    if (read)
        con_printf("flaggers: %s lies off the track's ground (extent %g ft); he and the rest of the file are left out\n",
                   who, extent);
    else if (scan_data_file(f, " %40s", rest) == 1)
        con_printf("flaggers: %s does not read (at '%s'); he and the rest of the file are left out\n", who, rest);
}

// x and z must lie on the track's ground, and the height and both sizes within the span the extent
// allows.
bool placed(float extent, Vec3 at, float size1, float size2) {
    return on_track_ground(extent, at.x, at.z) && within_track_span(extent, at.y) && within_track_span(extent, size1) &&
           within_track_span(extent, size2);
}
}  // namespace

void read_flaggers(Trackside& t, const std::string& text, int checkpoints, const GroundHeight& ground,
                   TrackObjects& objects, const Presentation& p) {
    // Everything is cleared first, so a file that stops early leaves the marshals after that point
    // absent.
    t.start = StartMarshal{};
    t.finish = FinishMarshal{};
    t.course.clear();
    Scan s(text);
    if (!s.f) return;
    const float extent = objects.extent;
    StartMarshal& a = t.start;
    bool read = scan_data_file(s.f, " [ %f %f %f ] [ %f %f %f ] %f %f %f ", &a.from.x, &a.from.y, &a.from.z, &a.to.x,
                               &a.to.y, &a.to.z, &a.size1, &a.size2, &a.walk_seconds) == 9 &&
                read_names(s.f, a.pictures);
    // A non-finite walk time is refused here too, and is then reported as lying off the ground
    // because the numbers did read.
    if (!read || !placed(extent, a.from, a.size1, a.size2) || !placed(extent, a.to, a.size1, a.size2) ||
        !std::isfinite(a.walk_seconds)) {
        t.start = StartMarshal{};
        say_flagger_stop(s.f, "the start marshal", read, extent);
        return;
    }
    a.present = true;
    a.position = on_ground(a.from, ground);
    a.billboard = billboard(objects, p, a.position, a.size1, a.size2, a.pictures[0]);
    FinishMarshal& b = t.finish;
    read = scan_data_file(s.f, " [ %f %f %f ] %f %f ", &b.position.x, &b.position.y, &b.position.z, &b.size1, &b.size2) == 5 &&
           read_names(s.f, b.pictures);
    if (!read || !placed(extent, b.position, b.size1, b.size2)) {
        t.finish = FinishMarshal{};
        say_flagger_stop(s.f, "the finish marshal", read, extent);
        return;
    }
    b.present = true;
    b.position = on_ground(b.position, ground);
    b.billboard = billboard(objects, p, b.position, b.size1, b.size2, b.pictures[0]);
    int clamped = 0, over_cap = 0;
    // The loop ends only at the first course marshal that fails to read or place, the end of the
    // text included.
    for (;;) {
        CourseMarshal m;
        int* g = m.gates.data();
        std::array<std::string, 2> names;
        read = scan_data_file(s.f, " [ %f %f %f ] %f %f %d %d %d %d", &m.position.x, &m.position.y, &m.position.z,
                              &m.size1, &m.size2, &g[0], &g[1], &g[2], &g[3]) == 9 &&
               read_names(s.f, names);
        if (!read || !placed(extent, m.position, m.size1, m.size2)) {
            // Marshals dropped over the cap count in the number, so it matches his place in the
            // file.
            std::string who = "course marshal " + std::to_string(t.course.size() + size_t(over_cap) + 1);
            say_flagger_stop(s.f, who.c_str(), read, extent);
            break;
        }
        // Marshals over the cap are still read, keeping the scan moving and the count for the
        // closing message.
        if (int(t.course.size()) >= MAX_COURSE_MARSHALS) {
            over_cap++;
            continue;
        }
        for (int& k : m.gates) {
            // With 8 checkpoints a gate of 12 becomes 7 and -3 becomes -1; -1 names no gate and
            // update_flaggers skips it.
            int kept = std::clamp(k, -1, checkpoints - 1);
            clamped += kept != k;
            k = kept;
        }
        m.idle = names[0];
        m.waving = names[1];
        m.position = on_ground(m.position, ground);
        m.billboard = billboard(objects, p, m.position, m.size1, m.size2, m.idle);
        t.course.push_back(std::move(m));
    }
    if (clamped > 0)
        con_printf("flaggers: %d gate number(s) of the course marshals past the %d checkpoints; held to -1 .. %d\n",
                   clamped, checkpoints, checkpoints - 1);
    if (over_cap > 0)
        con_printf("flaggers: more than %d course marshals; the %d after them are left out\n", MAX_COURSE_MARSHALS,
                   over_cap);
}

// Lines are read in order; fov and autofovsize apply only to the next addcamera line, then return
// to 90 and 0.
void read_cameras(Trackside& t, const std::string& text, const GroundHeight& ground, float extent) {
    t.cameras.clear();
    t.gate_camera.fill(-1);
    t.camera = -1;
    float fov = 90, zoom = 0;
    size_t at = 0;
    int refused = 0, over_cap = 0;
    std::string first;
    auto refuse = [&](const std::string& line) {
        if (refused++ == 0) first = line;
    };
    while (at < text.size()) {
        size_t eol = text.find('\n', at);
        size_t len = (eol == std::string::npos ? text.size() : eol) - at;
        std::string line = text.substr(at, std::min<size_t>(len, CAMERA_LINE_CHARS - 1));
        // at moves past the newline, or to the end when the last line has none.
        at = eol == std::string::npos ? text.size() : eol + 1;
        float x, y, z, v;
        char word[16] = {};
        int consumed = 0;
        if (std::sscanf(line.c_str(), "addcamera %f %f %f", &x, &y, &z) == 3) {
            if (!on_track_ground(extent, x, z) || !within_track_span(extent, y)) {
                refuse(line);
                continue;
            }
            if (int(t.cameras.size()) >= MAX_CAMERAS) {
                over_cap++;
                continue;
            }
            TracksideCamera c;
            c.position = on_ground({x, y, z}, ground);
            c.fov = fov;
            c.auto_zoom_size = zoom;
            t.cameras.push_back(c);
            fov = 90;
            zoom = 0;
        } else if (std::sscanf(line.c_str(), "fov %f", &v) == 1) {
            // A negative value is taken by its size.
            if (std::isfinite(v)) fov = std::fabs(v);
            else refuse(line);
        } else if (std::sscanf(line.c_str(), "autofovsize %f", &v) == 1) {
            if (std::isfinite(v)) zoom = std::fabs(v);
            else refuse(line);
        } else if (std::sscanf(line.c_str(), " %15s%n", word, &consumed) == 1 && std::strcmp(word, "gate") == 0) {
            // Each number names a gate for the camera the next "addcamera" adds.
            std::istringstream nums(line.substr(size_t(consumed)));
            long n;
            // Reading stops at the first word that is no number or a number above 255; negative
            // numbers are skipped. The value stored is the index the next addcamera will give.
            while (nums >> n && n <= 255)
                if (n >= 0) t.gate_camera[size_t(n)] = int(t.cameras.size());
        } else if (line.find_first_not_of(" \t\r") != std::string::npos) {
            refuse(line);  // no camera line at all: garbage, or a number that is not one
        }
    }
    // One message for all refused lines, with their count and the first of them cut to 80
    // characters.
    if (refused > 0)
        con_printf("cameras: %d line(s) left out: they do not read, hold numbers that are not finite or put a camera "
                   "off the track's ground (first: '%.80s')\n",
                   refused, first.c_str());
    if (over_cap > 0) con_printf("cameras: more than %d cameras; the %d after them are left out\n", MAX_CAMERAS, over_cap);
}

void update_flaggers(Trackside& t, const TimingGates& timing, const FlaggerRace& race, const GroundHeight& ground,
                     TrackObjects& objects, const Presentation& p) {
    if (!timing_present(timing)) return;
    if (t.start.present) update_start_marshal(t.start, race.tic, ground, objects, p);
    if (t.finish.present) update_finish_marshal(t.finish, timing, race, objects, p);
    // Rebuilt every call: one flag per checkpoint, set for the checkpoint of each downed rider's
    // next gate.
    t.rider_down.assign(timing.checkpoints.size(), false);
    for (int next : race.down_next_gates) {
        int cp = checkpoint_of(timing, next);
        if (cp >= 0) t.rider_down[size_t(cp)] = true;
    }
    for (CourseMarshal& m : t.course) {
        bool waving = false;
        // A marshal waves while any of his gates has a rider down.
        for (int g : m.gates) waving = waving || (g >= 0 && g < int(t.rider_down.size()) && t.rider_down[size_t(g)]);
        if (waving != m.is_waving) show_billboard_picture(objects, m.billboard, waving ? m.waving : m.idle, race.tic, p);
        m.is_waving = waving;
    }
}

void switch_camera_by_gate(Trackside& t, const TimingGates& timing, int viewed_gates_passed) {
    // Cleared on every call, so just_switched is true for the one call that made the switch.
    t.just_switched = false;
    if (!t.auto_switch || !timing_present(timing)) return;
    // A negative gate count is looked up as 0.
    int gate = checkpoint_of(timing, std::max(viewed_gates_passed, 0));
    if (gate < 0 || gate >= CAMERA_GATES) return;
    int camera = t.gate_camera[size_t(gate)];
    // A gate line after the last "addcamera" names a camera that never came.
    if (camera < 0 || camera >= int(t.cameras.size())) return;
    // No switch while no camera is chosen (-1) or the gate's camera is already shown.
    if (t.camera == -1 || t.camera == camera) return;
    t.camera = camera;
    t.just_switched = true;
}

Vec3 free_camera_direction(const FreeCamera& c) {
    // Yaw 0 and pitch 0 give (0, 0, -1), forward along -z; a positive pitch tilts the direction
    // up, and its length is always 1.
    float flat = std::cos(c.pitch);
    return {std::sin(c.yaw) * flat, std::sin(c.pitch), -std::cos(c.yaw) * flat};
}
