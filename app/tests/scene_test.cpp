// What the player sees of the bikes in the program's own frames: the riders
// at the gate in their skins, the number on the front plate, and roost
// thrown behind a spinning rear wheel. The program runs in this process
// over the generated data; the trackside view's free camera is put where
// the check needs it, and the frame is drawn by draw_frame and read back.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include <unistd.h>

#include "app/app.h"
#include "physics/bike.h"
#include "physics/body.h"
#include "physics/catalogue.h"
#include "physics/ride.h"
#include "physics/roost.h"
#include "terrain/terrain.h"

namespace {
namespace fs = std::filesystem;

constexpr int W = 320, H = 240;

struct Home {
    fs::path path;
    explicit Home(const std::string& config) {
        path = fs::temp_directory_path() / ("scene_test_" + std::to_string(::getpid()));
        fs::create_directories(path / "Rutline");
        std::ofstream(path / "Rutline" / "config") << config;
        setenv("XDG_DATA_HOME", path.c_str(), 1);
        reset_search_folders();
    }
    ~Home() {
        unsetenv("XDG_DATA_HOME");
        reset_search_folders();
        fs::remove_all(path);
    }
};

struct SceneFixture : ::testing::Test {
    std::unique_ptr<Home> home;
    void start(App& app, const std::string& config, std::vector<const char*> args = {}) {
        ASSERT_NE(std::getenv("QZ_HOME"), nullptr);
        home = std::make_unique<Home>("video_mode=Windowed\n" + config);
        std::vector<const char*> argv = {"rutline", "--width", "320", "--height", "240"};
        argv.insert(argv.end(), args.begin(), args.end());
        ASSERT_EQ(app_start(app, int(argv.size()), argv.data()), START_CONTINUE);
        app.program.options.hidden_hud = true;  // the world alone
    }
    void TearDown() override { home.reset(); }
};

// The trackside view's free camera at `eye` looking at `target`.
void look(App& app, Vec3 eye, Vec3 target, float fov) {
    app.program.view = ViewMode::TRACKSIDE;
    Trackside& t = app.world.track.trackside;
    t.camera = -1;
    Vec3 d = normalize(target - eye);
    t.free.position = eye;
    t.free.yaw = std::atan2(d.x, -d.z);
    t.free.pitch = std::asin(std::clamp(d.y, -1.0f, 1.0f));
    t.free.fov = fov;
}

struct Shot {
    Camera cam;
    std::vector<uint8_t> rgb;  // rows bottom to top, as read back
    std::array<int, 3> at(int x, int y_from_top) const {
        size_t i = (size_t(H - 1 - y_from_top) * W + size_t(x)) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
    // Where a world point lands (pixels, y from the top); false behind the
    // camera or off the picture.
    bool project(Vec3 p, float& x, float& y) const {
        Vec3 d = p - cam.position;
        float depth = -dot(d, cam.back);
        if (depth < 0.1f) return false;
        Projection pr = projection_extents(W, H, cam.fov);
        x = (dot(d, cam.right) / depth / pr.half_width + 1) * 0.5f * W;
        y = (1 - dot(d, cam.up) / depth / pr.half_height) * 0.5f * H;
        return x >= 0 && y >= 0 && x < W && y < H;
    }
};

Shot shoot(App& app) {
    Shot s;
    EXPECT_TRUE(app_view_camera(app, s.cam));
    draw_frame(app);
    s.rgb.resize(size_t(W) * H * 3);
    glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, s.rgb.data());
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    // SCENE_DUMP=prefix keeps every frame read back as prefixN.ppm (rows
    // bottom to top, as the video stream writes them) for looking at.
    if (const char* dump = std::getenv("SCENE_DUMP")) {
        static int n = 0;
        FILE* f = std::fopen((std::string(dump) + std::to_string(n++) + ".ppm").c_str(), "wb");
        if (!f) return s;
        std::fprintf(f, "P6\n%d %d\n255\n", W, H);
        std::fwrite(s.rgb.data(), 1, s.rgb.size(), f);
        std::fclose(f);
    }
    return s;
}

// A race of 3 laps from the start list, riding (no menu page).
void race(App& app, const StartList& list) {
    app.program.menu = MENU_NONE;
    app.program.start_list = list;
    reset_race(app, &app.program.start_list, false, false, 0, 3, app.program.config.skill.selected);
}

// Only the player at gate 20, on the setup's bike and number.
const Bike* ride_alone(App& app, const char* number) {
    read_setup_line("number", number);
    StartList list{};
    list[19] = START_HUMAN;
    race(app, list);
    return world_bike(app.world, 19);
}

Vec3 position_of(const Bike& b, BikeBody body) { return body_position(b.bodies[body]); }
// The bike's forward direction on the ground (-z of its frame).
Vec3 ahead_of(const Bike& b) {
    const dReal* r = dBodyGetRotation(b.bodies[FRAME]);
    return normalize(Vec3{-float(r[2]), 0, -float(r[10])});
}

int colour_distance(const std::array<int, 3>& a, const std::array<int, 3>& b) {
    return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
}

// The riders at the gate, seen from behind and above, wear many colours:
// each robot's jersey is sampled where its torso lands in the picture. The
// robots are taken by number, so the field is the same every run.
TEST_F(SceneFixture, RidersAtTheGateWearDifferentSkins) {
    static App app;
    start(app, "rider_texture=green\n");  // the player's riding gear from the setup
    // Robots numbered 20, 21, ... at the gates in turn, the player at gate 20.
    StartList list{};
    for (int i = 0; i < GATE_COUNT; i++) list[size_t(i)] = i == 19 ? START_HUMAN : START_ROSTER + 20 + i;
    race(app, list);
    const Race& g = *app.world.race;
    const Bike* mine = world_bike(app.world, 19);
    ASSERT_NE(mine, nullptr);
    const Vec3 centre = position_of(*mine, FRAME), ahead = ahead_of(*mine);
    look(app, centre - ahead * 24 + Vec3{0, 9, 0}, centre + ahead * 2, 60);
    Shot s = shoot(app);

    std::vector<std::array<int, 3>> jerseys;
    for (int slot = 0; slot < GATE_COUNT; slot++) {
        const Bike* b = world_bike(app.world, slot);
        if (!b || g.slots[size_t(slot)].kind != ROBOT) continue;
        float x, y;
        if (!s.project(position_of(*b, RIDER), x, y) || x < 10 || x > W - 10 || y < 10 || y > H - 10) continue;
        jerseys.push_back(s.at(int(x), int(y)));
    }
    ASSERT_GE(jerseys.size(), 5u);
    std::vector<std::array<int, 3>> distinct;
    for (const auto& c : jerseys) {
        bool seen = false;
        for (const auto& d : distinct) seen = seen || colour_distance(c, d) < 90;
        if (!seen) distinct.push_back(c);
    }
    EXPECT_GE(distinct.size(), 4u) << jerseys.size() << " riders sampled";
    // The player in the middle wears the green gear chosen in the setup.
    float x, y;
    ASSERT_TRUE(s.project(position_of(*mine, RIDER), x, y));
    std::array<int, 3> c = s.at(int(x), int(y));
    EXPECT_GT(c[1], c[0] + 40) << c[0] << " " << c[1] << " " << c[2];
    EXPECT_GT(c[1], c[2] + 40) << c[0] << " " << c[1] << " " << c[2];
    EXPECT_EQ(app_shutdown(app), 0);
}


// The number on the front plate: the camera stands ahead of the player's
// bike looking at its plate. The white-on-blue graphics chosen in the setup
// paint the plate blue and the number white; "888" covers far more of the
// plate in white than "1" in the same picture, and the white lies inside
// the blue plate.
TEST_F(SceneFixture, TheNumberShowsOnTheFrontPlate) {
    static App app;
    start(app, "bike=kx125\nbike_texture=white\n");
    struct Count {
        int white = 0, blue = 0;
    };
    auto plate = [&](const char* number) {
        const Bike* b = ride_alone(app, number);
        EXPECT_NE(b, nullptr);
        Count n;
        if (!b) return n;
        const Vec3 at = position_of(*b, FRAME), ahead = ahead_of(*b);
        look(app, at + ahead * 6 + Vec3{0, 1.2f, 0}, at + Vec3{0, 0.8f, 0}, 40);
        Shot s = shoot(app);
        float px, py;
        EXPECT_TRUE(s.project(position_of(*b, FORK_UPPER), px, py));
        // Around the steering head, where the plate stands before the bars.
        for (int y = std::max(0, int(py) - 60); y < std::min(H, int(py) + 60); y++)
            for (int x = std::max(0, int(px) - 60); x < std::min(W, int(px) + 60); x++) {
                std::array<int, 3> c = s.at(x, y);
                if (c[2] > c[0] + 60 && c[2] > c[1] + 30) n.blue++;
                else if (std::min({c[0], c[1], c[2]}) > 120 && std::abs(c[0] - c[2]) < 40) {  // white, in shade
                    // A white number pixel has plate blue beside it.
                    bool beside = false;
                    for (int dx : {-6, 6}) {
                        if (x + dx < 0 || x + dx >= W) continue;
                        std::array<int, 3> o = s.at(x + dx, y);
                        beside = beside || (o[2] > o[0] + 60 && o[2] > o[1] + 30);
                    }
                    n.white += beside;
                }
            }
        return n;
    };
    Count one = plate("1"), eights = plate("888");
    EXPECT_GT(one.blue, 800) << "the plate fills the middle of the picture";
    EXPECT_GT(eights.white, 40);
    EXPECT_GT(eights.white, 2 * one.white) << one.white << " " << eights.white;
    EXPECT_GT(one.blue, eights.blue) << "the number's white takes the blue's place";
    EXPECT_EQ(app_shutdown(app), 0);
}

// Roost behind a spinning rear wheel: after the gate drops the player opens
// the throttle; the rear tire spins faster than the bike moves and throws
// dirt. The picture from beside and behind the rear wheel changes when the
// flying particles are taken away, and only where they were drawn.
TEST_F(SceneFixture, RoostFliesBehindTheSpinningRearWheel) {
    static App app;
    start(app, "");
    const Bike* b = ride_alone(app, "7");
    ASSERT_NE(b, nullptr);
    const Race& g = *app.world.race;
    while (g.tic < g.gate_drop_tic + 48) tic_body(app);
    handle_event(app, {app.program.config.bindings[BIND_THROTTLE].key_code, true, zumi_time()});
    while (g.tic < g.gate_drop_tic + 48 + 64) tic_body(app);

    // The rear tire's surface outruns the bike.
    const float radius = bike_spec(b->spec).rear_wheel.ring_radius + bike_spec(b->spec).rear_wheel.ring_sphere_radius;
    const dReal* spin = dBodyGetAngularVel(b->bodies[REAR_WHEEL]);
    const float surface = float(std::sqrt(spin[0] * spin[0] + spin[1] * spin[1] + spin[2] * spin[2])) * radius;
    const float speed = length(body_velocity(b->bodies[FRAME]));
    EXPECT_GT(surface, speed * 1.2f + 2) << surface << " ft/s at the tread, " << speed << " ft/s";

    // Beside the track, behind the rear wheel, looking at the dirt it throws.
    const Vec3 wheel = position_of(*b, REAR_WHEEL), ahead = ahead_of(*b);
    const Vec3 side = normalize(cross(ahead, Vec3{0, 1, 0}));
    look(app, wheel - ahead * 10 + side * 7 + Vec3{0, 3, 0}, wheel - ahead * 3, 60);
    Shot with = shoot(app);
    // Where the particles are: squares of their size around them.
    std::vector<std::array<float, 3>> spots;  // x, y, half size in pixels
    int behind = 0, flying = 0;
    for (int i = roost_active_first(app.world.physics); i >= 0 && flying < ROOST_PARTICLES; i = roost_particle(app.world.physics, i).next, flying++) {
        const RoostParticle& r = roost_particle(app.world.physics, i);
        if (dot(r.position - wheel, ahead) < 0) behind++;
        float x, y, x2, y2;
        if (!with.project(r.position, x, y) || !with.project(r.position + with.cam.up * r.size, x2, y2)) continue;
        spots.push_back({x, y, std::fabs(y - y2) + 2});
    }
    EXPECT_GT(flying, 8);
    EXPECT_GT(behind * 10, flying * 8) << behind << " of " << flying << " behind the wheel";
    reset_roost_particles(app.world.physics);
    Shot without = shoot(app);
    int changed = 0, outside = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            if (colour_distance(with.at(x, y), without.at(x, y)) < 12) continue;
            changed++;
            bool near = false;
            for (const auto& sp : spots) near = near || (std::fabs(x - sp[0]) <= sp[2] && std::fabs(y - sp[1]) <= sp[2]);
            outside += !near;
        }
    EXPECT_GT(changed, 150) << "roost covers a visible part of the picture";
    EXPECT_LT(outside * 50, changed) << outside << " of " << changed << " changed pixels away from every particle";
    EXPECT_EQ(app_shutdown(app), 0);
}

// A course marshal waves his yellow flag when a rider is down on the stretch
// he watches, and the flag moves from frame to frame: the picture is an
// animated sequence advanced with the game's tics.
TEST_F(SceneFixture, TheCourseMarshalWavesAnAnimatedFlag) {
    static App app;
    start(app, "");
    Bike* b = const_cast<Bike*>(ride_alone(app, "7"));
    ASSERT_NE(b, nullptr);
    Race& g = *app.world.race;
    const Trackside& t = app.world.track.trackside;
    ASSERT_FALSE(t.course.empty());
    const CourseMarshal& m = t.course.front();
    ASSERT_GE(m.gates[0], 0);
    EXPECT_EQ(m.waving, "@flag_yellow.seq");
    const Vec3 head = m.position + Vec3{0, m.size1 * 0.9f, 0};
    look(app, head + Vec3{0, 0, 16}, head, 50);
    // The rider is down with the marshal's gate the next to cross.
    auto down = [&] {
        b->ride.rider_down = 1;
        g.slots[19].race.gates_passed = m.gates[0];
    };
    auto flag = [&](const Shot& s, std::vector<std::array<int, 3>>& px) {
        float x, y;
        EXPECT_TRUE(s.project(head, x, y));
        int yellow = 0;
        px.clear();
        for (int dy = -45; dy <= 5; dy++)  // over his head
            for (int dx = -45; dx <= 45; dx++) {
                int sx = std::clamp(int(x) + dx, 0, W - 1), sy = std::clamp(int(y) + dy, 0, H - 1);
                std::array<int, 3> c = s.at(sx, sy);
                px.push_back(c);
                yellow += c[0] > 120 && c[1] > 100 && c[2] < c[1] / 2;
            }
        return yellow;
    };
    std::vector<std::array<int, 3>> idle, first, later;
    EXPECT_EQ(flag(shoot(app), idle), 0) << "the flag is held down while the riders are up";
    down();
    tic_body(app);  // the marshals look at the race after each tic
    int yellow_first = flag(shoot(app), first);
    EXPECT_TRUE(m.is_waving);
    for (int k = 0; k < 16; k++) {  // two pictures of the sequence on
        tic_body(app);
        down();
    }
    int yellow_later = flag(shoot(app), later);
    EXPECT_GT(yellow_first, 60);
    EXPECT_GT(yellow_later, 60);
    int moved = 0;
    for (size_t i = 0; i < first.size(); i++) moved += colour_distance(first[i], later[i]) > 60;
    EXPECT_GT(moved, 30) << "the flag moves between frames";
    EXPECT_EQ(app_shutdown(app), 0);
}

// Ruts re-light the ground: with --erode the player's wheels dig the track,
// and the ground textures painted over the ruts take new shading, only
// where the ground moved.
TEST_F(SceneFixture, RutsChangeTheGroundsShadingWhereTheyAre) {
    static App app;
    start(app, "", {"--erode", "5"});
    ASSERT_NE(ride_alone(app, "7"), nullptr);
    const Terrain& t = app.world.track.terrain;
    const std::vector<uint8_t> loaded = t.shading;
    const Race& g = *app.world.race;
    while (g.tic < g.gate_drop_tic + 48) tic_body(app);
    handle_event(app, {app.program.config.bindings[BIND_THROTTLE].key_code, true, zumi_time()});
    while (g.tic < g.gate_drop_tic + 6 * TICS_PER_SECOND) tic_body(app);
    for (int frame = 0; frame < 150; frame++) run_frame(app);
    ASSERT_GT(t.modification_count, 0);
    const int n = t.vertices_per_side;
    int relit = 0, away = 0;
    for (int j = 0; j < n; j++)
        for (int i = 0; i < n; i++) {
            size_t v = size_t(i) + size_t(n) * size_t(j);
            if (std::equal(&loaded[3 * v], &loaded[3 * v] + 3, &t.shading[3 * v])) continue;
            relit++;
            bool dug = false;
            for (int b = std::max(j - 1, 0); b <= std::min(j + 1, n - 1); b++)
                for (int a = std::max(i - 1, 0); a <= std::min(i + 1, n - 1); a++)
                    dug = dug || t.heights[size_t(a) + size_t(n) * size_t(b)] != t.base_heights[size_t(a) + size_t(n) * size_t(b)];
            away += !dug;
        }
    EXPECT_GT(relit, 0);
    EXPECT_EQ(away, 0);
    EXPECT_EQ(app_shutdown(app), 0);
}

// A wheel's erosion along the line from `from`, one point a foot for
// `length` ft, each 16 samples pushing the dirt out to one side; packed and
// queued as the bikes' own packets are, `passes` times over.
void dig_rut(App& app, Vec3 from, Vec3 along, int length, int passes) {
    WheelErosion w;
    const float extent = app.world.track.terrain.extent;
    for (int pass = 0; pass < passes; pass++)
        for (int start = 0; start < length; start += ERODE_PACKET_POINTS) {
            reset_wheel_erosion(w);
            w.min_step_x = std::min(along.x, 0.0f), w.max_step_x = std::max(along.x, 0.0f);
            w.min_step_z = std::min(along.z, 0.0f), w.max_step_z = std::max(along.z, 0.0f);
            for (int k = start; k < std::min(length, start + ERODE_PACKET_POINTS); k++) {
                ErosionPoint& p = w.points[size_t(w.point_count++)];
                p.x = from.x + along.x * float(k), p.z = from.z + along.z * float(k);
                p.dx = -0.8f * along.z, p.dz = 0.8f * along.x, p.samples = 16;  // outwards, as in a bend
            }
            uint8_t bytes[ERODE_PACKET_MAX_BYTES];
            int n = encode_erosion_packet(w, extent, bytes);
            receive_erosion_packet(app.world, bytes, n);
        }
}

// A rut as a rider sees it: the same view down the start straight (from a
// bike's height) before and after the wheels of a field have dug a line
// into it, once the frames have taken the ruts in. Where the ground was dug,
// the picture is darker: the groove's floor too, which faces the sun as the
// loaded ground did, not only the wall turned away from it.
TEST_F(SceneFixture, ADugRutShowsAsADarkerGroove) {
    static App app;
    start(app, "", {"--erode", "5"});
    const Bike* b = ride_alone(app, "7");
    ASSERT_NE(b, nullptr);
    const Terrain& t = app.world.track.terrain;
    const Vec3 gate = position_of(*b, FRAME), ahead = ahead_of(*b);
    // The start's pad does not rut: the dirt begins some way down the straight.
    float dirt = 0;
    while (dirt < 400 && terrain_surface_at(t, gate.x + ahead.x * dirt, gate.z + ahead.z * dirt).erode.erode_depth <= 0)
        dirt += 1;
    ASSERT_LT(dirt, 400) << "no dirt ahead of the gate";
    const Vec3 rut = gate + ahead * (dirt + 5);
    const Vec3 eye = rut - ahead * 20 + Vec3{0, 5, 0};
    auto view = [&] {
        look(app, eye, rut + ahead * 20 + Vec3{0, -2, 0}, 60);
        for (int f = 0; f < 60; f++) draw_frame(app);  // every ring near the camera painted
        return shoot(app);
    };
    const Shot before = view();
    // Two riders over 60 ft of dirt: a groove under 2 inches deep (a field
    // of 40 digs about an inch into a bend in one lap at --erode 5).
    dig_rut(app, rut, ahead, 60, 2);
    for (int f = 0; f < 3000 && app.world.track.erode_queue.pending > 0; f++) run_frame(app);
    ASSERT_EQ(app.world.track.erode_queue.pending, 0);
    const Shot after = view();
    // The vertices dug at least 0.02 ft in view: their pixels' brightness
    // (0 .. 255) before and after.
    const int n = t.vertices_per_side;
    double sum_before = 0, sum_after = 0;
    int seen = 0, darker = 0;
    float deepest = 0;
    for (int j = 0; j < n; j++)
        for (int i = 0; i < n; i++) {
            size_t v = size_t(i) + size_t(n) * size_t(j);
            float dug = t.base_heights[v] - t.heights[v];
            deepest = std::max(deepest, dug);
            Vec3 p{float(i) * t.cell_size, t.heights[v], float(j) * t.cell_size};
            float x, y;
            if (dug < 0.02f || !after.project(p, x, y)) continue;
            auto grey = [&](const Shot& s) {
                std::array<int, 3> c = s.at(int(x), int(y));
                return (c[0] + c[1] + c[2]) / 3.0;
            };
            seen++;
            sum_before += grey(before), sum_after += grey(after);
            darker += grey(after) < grey(before) - 8;
        }
    ASSERT_GT(seen, 20) << "no rut in view; deepest " << deepest << " ft";
    const double mean_before = sum_before / seen, mean_after = sum_after / seen;
    EXPECT_LT(mean_after, mean_before * 0.85) << mean_before << " -> " << mean_after << " over " << seen
                                              << " vertices, deepest " << deepest << " ft";
    EXPECT_GT(darker, seen * 2 / 3) << darker << " of " << seen << " more than 8 levels darker";
    EXPECT_EQ(app_shutdown(app), 0);
}

}  // namespace

namespace {
// Past the field's border the ground runs on flat in the border's colour:
// seen from outside, a point beyond the edge looks like the field's edge
// just inside it, not black and not the sky's grey.
TEST_F(SceneFixture, TheGroundRunsOnPastTheFieldsEdge) {
    static App app;
    start(app, "");
    ASSERT_NE(ride_alone(app, "7"), nullptr);
    const Terrain& t = app.world.track.terrain;
    const int n = t.vertices_per_side, mid = n / 2;
    const float z = float(mid) * t.cell_size, h = terrain_vertex_height(t, 0, mid);
    look(app, {-60, h + 25, z}, {-20, h, z}, 70);
    Shot s = shoot(app);
    float x0, y0, x1, y1;
    ASSERT_TRUE(s.project({-20, h, z}, x0, y0));
    ASSERT_TRUE(s.project({0.5f * t.cell_size, terrain_vertex_height(t, 0, mid), z}, x1, y1));
    std::array<int, 3> outside = s.at(int(x0), int(y0)), inside = s.at(int(x1), int(y1));
    EXPECT_GT(outside[0] + outside[1] + outside[2], 120) << "black past the edge";
    EXPECT_LT(colour_distance(outside, inside), 90) << outside[0] << " " << outside[1] << " " << outside[2] << " vs "
                                                    << inside[0] << " " << inside[1] << " " << inside[2];
    // Straight down from outside the field: ground, never the clear colour.
    look(app, {-200, h + 40, z}, {-200.5f, h, z}, 70);
    Shot below = shoot(app);
    std::array<int, 3> c = below.at(W / 2, H / 2);
    EXPECT_GT(c[0] + c[1] + c[2], 120);
    EXPECT_LT(colour_distance(c, inside), 90);
    EXPECT_EQ(app_shutdown(app), 0);
}
}  // namespace

namespace {
// Looking into the low sun from a rider's height: the flare shows on the
// sun, but its glow stays small. Against the same frame without flares, a
// ring from an eighth to a quarter of the picture's width around the sun
// (where a wide glow washes over the ground under a low sun) brightens by
// little.
TEST_F(SceneFixture, TheSunsFlareGlowStaysSmall) {
    static App app;
    start(app, "");
    const Bike* b = ride_alone(app, "7");
    ASSERT_NE(b, nullptr);
    Vec3 sun = normalize(current_lighting().sun_vector);
    Vec3 eye = position_of(*b, FRAME) + Vec3{0, 4, 0};
    look(app, eye, eye + sun * 100.0f, 70);
    RenderSettings with = render_settings(), without = with;
    without.lens_flares = false;
    set_render_settings(without);
    Shot plain = shoot(app);
    set_render_settings(with);
    Shot flared = shoot(app);
    float sx, sy;
    ASSERT_TRUE(flared.project(eye + sun * 1000.0f, sx, sy));
    int differ = 0;
    long ring_gain = 0, ring_pixels = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            int d = colour_distance(plain.at(x, y), flared.at(x, y));
            differ += d > 6;
            float r = std::hypot(float(x) - sx, float(y) - sy);
            if (r > W / 8 && r < W / 4) ring_gain += d, ring_pixels++;
        }
    EXPECT_GT(differ, 50) << "no flare drawn";
    ASSERT_GT(ring_pixels, 0);
    EXPECT_LT(double(ring_gain) / double(ring_pixels), 6.0);
    EXPECT_EQ(app_shutdown(app), 0);
}
}  // namespace

namespace {
// A field of 40 robots rides from the gate through the first bend with
// --erode 5, recorded as the game records a race; then the demo is played
// in the game with each way of compositing the ground. The chase camera
// of the first rider on its way into the bend looks at the end of the
// played race twice: with the ground as loaded (its erosion held in the
// queue), then once every queued point has dug and the shading has
// reached the ground textures. The riders stand where they
// stood, so only the ground differs.
constexpr int RUT_RIDERS = 40;
constexpr int RUT_RACE_SECONDS = 22;  // after the gate: the whole field through the bend

struct RutFrames {
    Shot before, after;
    RutFigures ruts;
};

// How the darker pixels of the lower half (ground) lie: their share, the
// share left within 2 levels, and the darker runs per row (a groove
// crossing a row makes one).
struct RutChange {
    double darker = 0, unchanged = 0, runs_per_row = 0;
};

RutChange compare_ground(const Shot& before, const Shot& after) {
    long darker = 0, unchanged = 0, runs = 0, pixels = 0;
    for (int y = H / 2; y < H; y++) {
        bool in_run = false;
        for (int x = 0; x < W; x++) {
            std::array<int, 3> b = before.at(x, y), a = after.at(x, y);
            int d = (b[0] + b[1] + b[2] - a[0] - a[1] - a[2]) / 3;
            darker += d >= 8, unchanged += std::abs(d) <= 2, pixels++;
            runs += d >= 8 && !in_run;
            in_run = d >= 8;
        }
    }
    return {double(darker) / double(pixels), double(unchanged) / double(pixels), double(runs) / double(H - H / 2)};
}

// Plays `demo` in the game to its end and shoots the ground before and
// after its erosion, from the first rider's chase camera on its way into
// the first bend.
RutFrames play_rutted_race(App& app, const std::string& demo) {
    RutFrames out;
    app.program.menu = MENU_NONE;
    app.world.demo.play_name = demo;
    StartList none{};
    reset_race(app, &none, true, false, 0, 1000, app.program.config.skill.selected);
    const Race& g = *app.world.race;
    EXPECT_TRUE(app.world.demo.reader.open);
    app.program.view = ViewMode::CHASE;
    const int end_tic = g.gate_drop_tic + RUT_RACE_SECONDS * TICS_PER_SECOND;
    // Tics alone: the demo's packets wait in the queue (the frames dig).
    // Every rider's chase camera every tic from the gate, with the distance
    // it has ridden and when it had turned 45 degrees from the heading it
    // left the gate with, 250 ft on (past the start's funnel, where the
    // outer gates' riders turn in): into the first bend.
    struct Ride {
        std::vector<Camera> cams;
        std::vector<float> ridden;
        Vec3 last{}, heading{};
        int turned = -1;
    };
    std::vector<Ride> rides(RUT_RIDERS);
    while (g.tic < end_tic) {
        tic_body(app);
        if (g.tic <= g.gate_drop_tic) continue;
        for (int s = 0; s < RUT_RIDERS; s++) {
            Ride& r = rides[size_t(s)];
            if (!world_bike(app.world, s) || r.turned >= 0) continue;
            Vec3 at = world_frame_position(app.world, s), v = world_frame_velocity(app.world, s);
            v.y = 0;
            Camera c;
            app.world.race->viewed_slot = s;
            EXPECT_TRUE(app_view_camera(app, c));
            r.ridden.push_back(r.cams.empty() ? 0 : r.ridden.back() + length(at - r.last));
            r.cams.push_back(c);
            r.last = at;
            if (length(r.heading) == 0 && length(v) > 15) r.heading = normalize(v);
            if (length(r.heading) > 0 && length(v) > 5 && dot(normalize(v), r.heading) < 0.7071f && r.ridden.back() > 250)
                r.turned = int(r.cams.size()) - 1;
        }
    }
    // The first rider into the bend, from 100 ft before it turned.
    const Ride* first = nullptr;
    for (const Ride& r : rides)
        if (r.turned > 0 && (!first || r.turned < first->turned)) first = &r;
    EXPECT_NE(first, nullptr) << "no rider reached the first bend";
    if (!first) return out;
    int into = first->turned;
    while (into > 0 && first->ridden[size_t(into)] > first->ridden[size_t(first->turned)] - 100) into--;
    const Camera cam = first->cams[size_t(into)];
    look(app, cam.position, cam.position - cam.back, cam.fov);
    for (int f = 0; f < 40; f++) draw_frame(app);  // the ring textures around the camera painted
    out.before = shoot(app);
    // Every packet digs, in the order it came, as the frames would have dug
    // it along the way; then the stale shading reaches the ground textures.
    EXPECT_EQ(app.world.erosion_rate, erode_rate_stored(5));  // the demo's rate
    EXPECT_GT(app.world.track.erode_queue.pending, 0);
    for (int k = 0; k < 1 << 20 && app.world.track.erode_queue.pending > 0; k++) process_world_erosion(app.world, nullptr);
    EXPECT_EQ(app.world.track.erode_queue.dropped, 0);
    for (int f = 0; f < 200; f++) {
        reshade_terrain(app.world.track.terrain, 0);
        draw_frame(app);
    }
    EXPECT_EQ(terrain_reshades_pending(), 0);
    out.after = shoot(app);
    out.ruts = rut_figures(app.world.track.terrain);
    return out;
}

TEST_F(SceneFixture, ARuttingRaceShowsGroovesInTheFirstBendWithEveryMethod) {
    const std::string demo =
        (fs::temp_directory_path() / ("ruts_" + std::to_string(::getpid()) + ".qzdemo")).string();
    struct Case {
        const char* method;
    } cases[] = {{"Software"}, {"Hardware/Copy"}, {"Hardware/Direct"}, {"Shaders/Direct"}};
    {
        // The race, recorded: robots at gates 1 to 40.
        auto app = std::make_unique<App>();
        start(*app, "", {"--erode", "5"});
        StartList list{};
        for (int s = 0; s < RUT_RIDERS; s++) list[size_t(s)] = START_ROBOT;
        app->program.menu = MENU_NONE;
        app->world.demo.record_name = demo;
        reset_race(*app, &list, false, true, 0, 3, app->program.config.skill.selected);
        const Race& g = *app->world.race;
        while (g.tic < g.gate_drop_tic + RUT_RACE_SECONDS * TICS_PER_SECOND + 8) tic_body(*app);
        EXPECT_EQ(app_shutdown(*app), 0);  // the demo finished
    }
    // Played in a game that has dug nothing yet, with each method.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        auto app = std::make_unique<App>();
        home.reset();  // one home at a time (they share a path)
        start(*app, std::string("render_texture=") + c.method + "\n", {"--erode", "5"});
        RutFrames f = play_rutted_race(*app, demo);
        // One pass of the field: where the wheels braked and turned, a few
        // dozen vertices half an inch down or more, the deepest above an
        // inch (measured: 87 to 133 vertices, 0.10 to 0.12 ft, as the
        // robots' race varies).
        EXPECT_GE(f.ruts.dug_vertices, 40);
        EXPECT_GT(f.ruts.deepest, 0.06f);
        if (f.before.rgb.empty() || f.after.rgb.empty()) continue;
        RutChange d = compare_ground(f.before, f.after);
        // Grooves, not an even darkening: some of the ground is darker by 8
        // levels or more (measured 5 % with every method), while most of it
        // stays within 2 levels (55 to 77 %) and a row crosses the darker
        // ground in separate runs (1.7 to 2.2 a row). Ruts that never reached the screen leave no
        // darker pixels; an even darkening leaves none unchanged and one
        // run a row.
        EXPECT_GT(d.darker, 0.03) << "darker " << d.darker << ", unchanged " << d.unchanged << ", runs " << d.runs_per_row;
        EXPECT_GT(d.unchanged, 0.3) << "darker " << d.darker << ", unchanged " << d.unchanged;
        EXPECT_GT(d.runs_per_row, 1.2) << "darker " << d.darker << ", runs " << d.runs_per_row;
        EXPECT_EQ(app_shutdown(*app), 0);
    }
    fs::remove(demo);
}
}  // namespace
