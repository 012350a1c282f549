// Frames read back from an offscreen window: the sky box faces, the ground
// under the horizon, repeatable bytes, and a bike drawn inside the
// projection of its bodies. Fixture files live in a temporary home folder.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "game/world.h"
#include "files/files.h"
#include "physics/bike.h"
#include "physics/body.h"
#include "physics/catalogue.h"
#include "physics/world.h"
#include "platform/platform.h"
#include "game/objects.h"
#include "render/render.h"
#include "render/render_local.h"
#include "terrain/terrain.h"

namespace fs = std::filesystem;

namespace {

constexpr int W = 160, H = 120;

void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

std::string solid_ppm(int r, int g, int b) {
    std::string s = "P6\n8 8\n255\n";
    for (int k = 0; k < 64; k++) s += {char(r), char(g), char(b)};
    return s;
}

// A box model from lo to hi (one mesh, 12 triangles, outward normals).
std::string box_model(Vec3 lo, Vec3 hi) {
    std::string s = "QM1\n5 1 0.2 0.2 0.2 24 12\n";
    const int axes[3][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}};
    char line[200];
    for (int a = 0; a < 3; a++)
        for (int side = 0; side < 2; side++) {
            for (int k = 0; k < 4; k++) {
                float p[3], n[3] = {0, 0, 0};
                int u = (k == 1 || k == 2), v = (k >= 2);
                const float* l = &lo.x;
                const float* h = &hi.x;
                p[axes[a][0]] = side ? h[axes[a][0]] : l[axes[a][0]];
                p[axes[a][1]] = u ? h[axes[a][1]] : l[axes[a][1]];
                p[axes[a][2]] = v ? h[axes[a][2]] : l[axes[a][2]];
                n[axes[a][0]] = side ? 1.0f : -1.0f;
                std::snprintf(line, sizeof line, "%g %g %g %g %g %g %d %d\n", p[0], p[1], p[2], n[0], n[1], n[2], u, v);
                s += line;
            }
        }
    for (int f = 0; f < 6; f++) {
        std::snprintf(line, sizeof line, "%d %d %d %d %d %d\n", 4 * f, 4 * f + 1, 4 * f + 2, 4 * f, 4 * f + 2, 4 * f + 3);
        s += line;
    }
    return s;
}

struct RenderGl : ::testing::Test {
    static inline ZumiWindow* window = nullptr;
    static inline fs::path home;
    ::Run world;

    static void SetUpTestSuite() {
        home = fs::temp_directory_path() / ("rutline_render_gl_" + std::to_string(getpid()));
        fs::remove_all(home);
        fs::path root = home / "Rutline";
        write_file(root / "fixture" / "lighting",
                   "sky_n @fixture/n.ppm\nsky_e @fixture/e.ppm\nsky_s @fixture/s.ppm\nsky_w @fixture/w.ppm\n"
                   "sky_u @fixture/u.ppm\nsky_env @fixture/env.ppm\nsun_vector [ 0 1 0 ]\nambient [ 0.5 0.5 0.5 ]\n");
        write_file(root / "fixture" / "env.ppm", solid_ppm(0, 0, 200));
        write_file(root / "fixture" / "n.ppm", solid_ppm(255, 0, 0));
        write_file(root / "fixture" / "e.ppm", solid_ppm(0, 255, 0));
        write_file(root / "fixture" / "s.ppm", solid_ppm(0, 0, 255));
        write_file(root / "fixture" / "w.ppm", solid_ppm(255, 255, 0));
        // The up face: its top rows (drawn at the north edge) cyan, the rest magenta.
        std::string up = solid_ppm(0, 255, 255);
        for (size_t k = up.size() - 3 * 32; k < up.size(); k += 3) up.replace(k, 3, {char(255), char(0), char(255)});
        write_file(root / "fixture" / "u.ppm", up);
        write_file(root / "fixture" / "tile.ppm", solid_ppm(200, 100, 50));
        write_file(root / "fixture" / "far.ppm", solid_ppm(40, 160, 40));
        write_file(root / "fixture" / "odd.ppm", "P6\n300 200\n255\n" + std::string(300 * 200 * 3, '\x40'));
        write_file(root / "fixture" / "big.ppm", "P6\n1024 1024\n255\n" + std::string(1024 * 1024 * 3, '\x40'));
        write_file(root / "fixture" / "alias.png", "LINK @fixture/tile.ppm\n");
        write_file(root / "fixture" / "sneaky.png", "LINK ../../etc/passwd\n");
        // Every part of a bike as a box in its body's frame.
        const BikeSpec& spec = bike_spec(find_bike_model("kx250f"));
        // The frame also carries a reflective copy of its box.
        std::string frame = box_model({-0.3f, -0.3f, -0.3f}, {0.3f, 0.3f, 0.3f});
        std::string chrome = frame.substr(frame.find('\n') + 1);
        chrome.replace(0, chrome.find(' '), "-1");
        write_file(root / (spec.part_files[FILE_FRAME_MODEL] + 1), frame + chrome);
        // Every other model the bike names, so the data's own models stay out.
        for (int f : {FILE_FORK_UPPER_MODEL, FILE_FORK_LOWER_MODEL, FILE_SWINGARM_MODEL, FILE_FRONT_WHEEL_MODEL,
                      FILE_REAR_WHEEL_MODEL, FILE_RIDER_BODY_MODEL, FILE_RIDER_BODY_FP_MODEL, FILE_RIDER_HEAD_MODEL,
                      FILE_SIDE_PLATES_MODEL, FILE_FRONT_PLATE_MODEL, FILE_RIDER_PLATE_MODEL})
            write_file(root / (spec.part_files[f] + 1), box_model({-0.3f, -0.3f, -0.3f}, {0.3f, 0.3f, 0.3f}));
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        reset_search_folders();
        window = zumi_open_gl_window("render test", W, H, 0, ZumiGlRequest{24, 0, 24});
        ASSERT_NE(window, nullptr);
        init_gl_extensions();
        RenderSettings s;
        s.fov = 90;
        set_render_settings(s);
        install_render_terrain_hooks();
    }
    static void TearDownTestSuite() {
        delete_all_graphics();
        zumi_close_window(window);
        window = nullptr;
        fs::remove_all(home);
        reset_search_folders();
    }
    void SetUp() override {
        ASSERT_TRUE(make_terrain(world.track.terrain, 3, 4, {}));  // flat, 64 ft square
        world.track.terrain.tiles[0].texture_name = "@fixture/tile.ppm";
        world.race = new_race();
        ASSERT_TRUE(create_physics_world(world.physics));
        add_render_presentation(world.presentation, world.track.terrain);
        read_lighting("fixture");
    }
    void TearDown() override {
        for (RiderSlot& s : world.race->slots)
            if (s.bike) {
                world.presentation.on_bike_destroyed(*s.bike);
                destroy_bike(s.bike);
                s.bike = nullptr;
            }
        destroy_physics_world(world.physics);
        free_terrain(world.track.terrain);
    }
    std::vector<uint8_t> frame(const Camera& c) {
        ZumiRect area;
        EXPECT_TRUE(zumi_begin_frame(window, &area));
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        render_world(world, c, -1, W, H);
        std::vector<uint8_t> px(size_t(W) * H * 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, px.data());
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        zumi_end_frame(window);
        return px;
    }
    // A frame drawn with changed settings, which are then put back.
    template <class Change>
    std::vector<uint8_t> frame_with(const Camera& c, Change change) {
        RenderSettings saved = render_settings(), s = saved;
        change(s);
        set_render_settings(s);
        auto px = frame(c);
        set_render_settings(saved);
        return px;
    }
    // The kx250f standing with its frame body over (x, z).
    Bike* bike_at(float x, float z) {
        Bike* bike = create_bike(world.physics, 0, "kx250f", true);
        if (!bike) return nullptr;
        const char* const skins[4] = {};
        world.presentation.on_bike_created(*bike, "", skins);
        move_bike(*bike, x, 0, z);
        world.race->slots[0].bike = bike;
        return bike;
    }
    // A kx250f with its rider's number in a slot of the given kind, its
    // frame body over (x, z); kept out of the race until placed in its slot.
    Bike* rider_at(int slot, SlotKind kind, const char* number, float x, float z) {
        Bike* bike = create_bike(world.physics, slot, "kx250f", true);
        if (!bike) return nullptr;
        const char* const skins[4] = {};
        world.presentation.on_bike_created(*bike, number, skins);
        move_bike(*bike, x, 0, z);
        world.race->slots[size_t(slot)].kind = kind;
        return bike;
    }
    static const uint8_t* at(const std::vector<uint8_t>& px, int x, int y_from_top) {
        return &px[(size_t(H - 1 - y_from_top) * W + size_t(x)) * 3];
    }
};

Camera looking(Vec3 eye, Vec3 dir) {
    Camera c = look_at(eye, eye + dir, 90);
    if (dir.y > 0.99f) {  // straight up: north at the top of the screen
        c.back = {0, -1, 0};
        c.up = {0, 0, -1};
        c.right = {1, 0, 0};
    }
    return c;
}

TEST_F(RenderGl, EachSkyFaceShowsAtTheTopAndTheGroundBelow) {
    struct Case {
        Vec3 dir;
        uint8_t rgb[3];
    } cases[] = {{{0, 0, -1}, {255, 0, 0}}, {{1, 0, 0}, {0, 255, 0}}, {{0, 0, 1}, {0, 0, 255}},
                 {{-1, 0, 0}, {255, 255, 0}}, {{0, 1, 0}, {0, 255, 255}}};
    for (const Case& c : cases) {
        auto px = frame(looking({32, 10, 32}, c.dir));
        const uint8_t* top = at(px, W / 2, 1);
        for (int k = 0; k < 3; k++) EXPECT_NEAR(top[k], c.rgb[k], 2) << "face " << c.dir.x << c.dir.y << c.dir.z;
        if (c.dir.y > 0) {
            // Looking up with north at the top of the screen: the face's far rows at the bottom.
            const uint8_t* south = at(px, W / 2, H - 2);
            EXPECT_NEAR(south[0], 255, 2);
            EXPECT_NEAR(south[1], 0, 2);
            continue;
        }
        const uint8_t* ground = at(px, W / 2, H - 2);
        EXPECT_NEAR(ground[0], 200, 2);
        EXPECT_NEAR(ground[1], 100, 2);
        EXPECT_NEAR(ground[2], 50, 2);
    }
}

int uploaded_width(unsigned id) {
    GLint w = 0;
    glBindTexture(GL_TEXTURE_2D, id);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glBindTexture(GL_TEXTURE_2D, 0);
    return w;
}

TEST_F(RenderGl, TextureCacheRules) {
    console_clear_history();
    unsigned odd = load_texture("@fixture/odd.ppm");
    ASSERT_NE(odd, 0u);
    EXPECT_EQ(uploaded_width(odd), 512);
    EXPECT_NE(console_last_messages(2).find("Warning: Non power of 2 texture '@fixture/odd.ppm'"), std::string::npos);
    // A cache hit by another letter case warns and reads nothing again.
    EXPECT_EQ(load_texture("@FIXTURE/odd.ppm"), odd);
    EXPECT_NE(console_last_messages(1).find("Warning: case mismatch on '@FIXTURE/odd.ppm'"), std::string::npos);
    // Reduction 2 halves a 1024 texture twice; a "!" name is never reduced.
    RenderSettings s = render_settings();
    s.model_texture_reduction = 2;
    set_render_settings(s);
    unsigned big = load_texture("@fixture/big.ppm");
    EXPECT_EQ(uploaded_width(big), 256);
    EXPECT_NE(console_last_messages(1).find("reduced to 256x256 (originally 1024x1024)"), std::string::npos);
    s.model_texture_reduction = 0;
    set_render_settings(s);
    // An alias file names another texture; a name leaving the data is refused.
    EXPECT_EQ(load_texture("@fixture/alias.png"), load_texture("@fixture/tile.ppm"));
    EXPECT_EQ(load_texture("@fixture/sneaky.png"), 0u);
    EXPECT_EQ(load_texture("/etc/passwd"), 0u);
    EXPECT_EQ(load_texture("@fixture/none.png"), 0u);
}

TEST_F(RenderGl, TheLoadingIndicatorShowsTheTickBits) {
    ZumiRect area;
    ASSERT_TRUE(zumi_begin_frame(window, &area));
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    draw_loading_screen(W, H, 0x5u);  // bits 0 and 2
    std::vector<uint8_t> px(size_t(W) * H * 3);
    glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, px.data());
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    zumi_end_frame(window);
    auto bar = [&](int bit) {  // the middle of a bar, rows counted from the bottom
        int x = W - LOADING_BAR_X + LOADING_BAR_WIDTH / 2, y = LOADING_BAR_Y + bit * LOADING_BAR_PITCH + 1;
        return px[(size_t(y) * W + size_t(x)) * 3];
    };
    EXPECT_EQ(bar(0), 255);
    EXPECT_LT(bar(1), 100);
    EXPECT_GT(bar(1), 0);
    EXPECT_EQ(bar(2), 255);
    EXPECT_NEAR(px[(size_t(20) * W + size_t(W - 20)) * 3], 128, 2);  // the disc
}

// A ridge 20 ft ahead hides the ground behind it: the terrain is drawn
// near first, and the far ground must not paint over the ridge.
TEST_F(RenderGl, NearGroundHidesTheGroundBehindIt) {
    Terrain& t = world.track.terrain;
    const int n = 17;  // e = 3, cells of 4 ft
    std::vector<float> h(n * n, 0.0f);
    for (int i = 0; i < n; i++) h[size_t(i + n * 10)] = 10;  // the ridge along z = 40
    ASSERT_TRUE(make_terrain(t, 3, 4, h));
    t.tiles[0].texture_name = "@fixture/tile.ppm";
    t.tiles.push_back(t.tiles[0]);
    t.tiles[1].texture_name = "@fixture/far.ppm";
    for (int row = 0; row < 4; row++)  // z from 0 to 32: behind the ridge
        for (int col = 0; col < 8; col++) t.tile_map[size_t(col + 8 * row)] = 1;
    auto px = frame(looking({32, 5, 60}, {0, 0, -1}));
    const uint8_t* p = at(px, W / 2, 68);  // 6 degrees below the horizon: the ridge's face
    EXPECT_NEAR(p[0], 200, 2);
    EXPECT_NEAR(p[1], 100, 2);
}

TEST_F(RenderGl, TheSameFrameTwiceGivesTheSameBytes) {
    Camera c = looking({10, 6, 50}, normalize(Vec3{1, -0.3f, -1}));
    auto a = frame(c);
    auto b = frame(c);
    EXPECT_EQ(a, b);
    // Vertex by vertex (--novertexarrays) draws the same picture.
    auto immediate = frame_with(c, [](RenderSettings& s) { s.vertex_arrays = false; });
    int differ = 0;
    for (size_t i = 0; i < a.size(); i++) differ += std::abs(int(a[i]) - int(immediate[i])) > 2;
    EXPECT_LT(differ, int(a.size()) / 100);
}

// The ground's mesh stays in buffer objects from frame to frame: built again
// when the selection, a leaf's texture or the heights change, never on a
// frame where none did, and the picture is the same either way.
TEST_F(RenderGl, TheGroundMeshIsBuiltAgainOnlyWhenItChanges) {
    // 32 x 32 tiles of 8 ft, so the finer rings move with the camera.
    Terrain& t = world.track.terrain;
    ASSERT_TRUE(make_terrain(t, 5, 4, {}));
    t.tiles[0].texture_name = "@fixture/tile.ppm";
    Camera c = looking({20, 6, 120}, normalize(Vec3{1, -0.3f, -1}));
    auto first = frame(c);  // every ring texture is composited on a load's first frame
    EXPECT_EQ(last_frame_stats().ground_buffer_builds, 1);
    auto again = frame(c);
    EXPECT_EQ(last_frame_stats().ground_buffer_builds, 0);
    EXPECT_EQ(again, first);
    // Elsewhere: a new selection, then the ring textures move one a level a
    // frame, and the leaves take each finer one as it becomes ready.
    Camera away = looking({230, 3, 20}, normalize(Vec3{-1, -0.3f, 1}));
    frame(away);
    EXPECT_EQ(last_frame_stats().ground_buffer_builds, 1);
    int rebuilt_in_place = 0, settled = 0;
    for (int f = 0; f < 24; f++) {
        frame(away);
        const RenderStats& s = last_frame_stats();
        rebuilt_in_place += s.ground_buffer_builds;
        if (s.ground_composites > 0) continue;
        settled++;
        EXPECT_EQ(s.ground_buffer_builds, 0) << "frame " << f;
    }
    EXPECT_GT(rebuilt_in_place, 0);
    EXPECT_GT(settled, 0);
    // Back: the first selection and textures again, built anew, same bytes.
    EXPECT_EQ(frame(c), first);
    EXPECT_EQ(last_frame_stats().ground_buffer_builds, 1);
    // A hill raised ahead hides sky at the top of the screen.
    int n = t.vertices_per_side;
    for (int j = 20; j <= 26; j++)
        for (int i = 10; i <= 16; i++) t.heights[size_t(i + n * j)] = 30;
    terrain_heights_restored(t);
    auto raised = frame(c);
    EXPECT_EQ(last_frame_stats().ground_buffer_builds, 1);
    EXPECT_NE(raised, first);
    // The level-of-detail pass over the new heights is spread over frames
    // (about 12 here) and may refine the hill when it ends.
    for (int f = 0; f < 30; f++) frame(c);
    auto settled_frame = frame(c);
    EXPECT_EQ(last_frame_stats().ground_buffer_builds, 0);
    EXPECT_EQ(frame(c), settled_frame);
}

// Frames closed as the game closes them (no read-back: a fence, then the
// swap) never leave more than two frames waiting in the driver, and the
// picture is the same as a frame read back at once.
TEST_F(RenderGl, PacedFramesLeaveAtMostTwoWaitingAndTheSamePicture) {
    Camera c = looking({10, 6, 50}, normalize(Vec3{1, -0.3f, -1}));
    auto read_back = frame(c);
    for (int k = 0; k < 6; k++) {
        ZumiRect area;
        ASSERT_TRUE(zumi_begin_frame(window, &area));
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        render_world(world, c, -1, W, H);
        end_frame_pacing();
        EXPECT_LE(queued_frames(), 2) << "frame " << k;
        zumi_end_frame(window);
    }
    EXPECT_EQ(queued_frames(), 2);  // the driver has fences: each frame is marked
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    EXPECT_EQ(frame(c), read_back);
    free_frame_pacing();
    EXPECT_EQ(queued_frames(), 0);
}

TEST_F(RenderGl, ABikeChangesPixelsOnlyInsideItsBodiesProjection) {
    Camera c = looking({32, 5, 44}, normalize(Vec3{0, -0.3f, -1}));
    auto empty = frame(c);
    Bike* bike = bike_at(32, 32);
    ASSERT_NE(bike, nullptr);
    auto with = frame(c);
    // The screen rectangle holding every body's box.
    Projection p = projection_extents(W, H, 90);
    float x0 = 1e9f, x1 = -1e9f, y0 = 1e9f, y1 = -1e9f;
    for (int b = 0; b < BODY_COUNT; b++) {
        Vec3 centre = body_position(bike->bodies[b]);
        const dReal* r = dBodyGetRotation(bike->bodies[b]);
        for (int k = 0; k < 8; k++) {
            Vec3 l{(k & 1) ? 0.3f : -0.3f, (k & 2) ? 0.3f : -0.3f, (k & 4) ? 0.3f : -0.3f};
            Vec3 wpt = centre + Vec3{float(r[0] * l.x + r[1] * l.y + r[2] * l.z), float(r[4] * l.x + r[5] * l.y + r[6] * l.z),
                                     float(r[8] * l.x + r[9] * l.y + r[10] * l.z)};
            Vec3 d = wpt - c.position;
            float depth = -dot(d, c.back);
            float sx = (dot(d, c.right) / depth / p.half_width * 0.5f + 0.5f) * W;
            float sy = (0.5f - dot(d, c.up) / depth / p.half_height * 0.5f) * H;
            x0 = std::fmin(x0, sx), x1 = std::fmax(x1, sx), y0 = std::fmin(y0, sy), y1 = std::fmax(y1, sy);
        }
    }
    int inside = 0, changed_inside = 0, changed_outside = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            bool changed = std::memcmp(at(empty, x, y), at(with, x, y), 3) != 0;
            bool in = x >= int(x0) - 1 && x <= int(x1) + 1 && y >= int(y0) - 1 && y <= int(y1) + 1;
            inside += in;
            changed_inside += in && changed;
            changed_outside += !in && changed;
        }
    EXPECT_EQ(changed_outside, 0);
    EXPECT_GT(inside, 100);
    EXPECT_GT(changed_inside, inside / 5) << "of " << inside;
}

// The sky goes in after the opaque models, at the far plane: a bike against
// it keeps its pixels, and the sky takes no fog.
TEST_F(RenderGl, TheSkyFillsOnlyWhatNothingCoversAndTakesNoFog) {
    write_file(home / "Rutline" / "fogged" / "lighting",
               "sky_n @fixture/n.ppm\nsky_e @fixture/e.ppm\nsky_s @fixture/s.ppm\nsky_w @fixture/w.ppm\n"
               "sky_u @fixture/u.ppm\nfog [ 0 0 0 ] 0.5\n");
    read_lighting("fogged");
    Camera c = looking({32, 0.3f, 40}, normalize(Vec3{0, 0.15f, -1}));
    auto empty = frame(c);
    // Fog of density 0.5 at the box's distance 1 would leave 0.61 of the red.
    const uint8_t* north = at(empty, W / 2, H / 2);
    EXPECT_NEAR(north[0], 255, 2);
    EXPECT_NEAR(north[1], 0, 2);
    EXPECT_NEAR(north[2], 0, 2);
    ASSERT_NE(bike_at(32, 36), nullptr);
    auto with = frame(c);
    int bike_over_sky = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            const uint8_t* e = at(empty, x, y);
            bool sky = e[0] >= 253 && e[1] <= 2 && e[2] <= 2;
            bike_over_sky += sky && std::memcmp(e, at(with, x, y), 3) != 0;
        }
    EXPECT_GT(bike_over_sky, 50);
}

// A shading change reaches the screen only through a marked region: the
// textures over it are composited again, the oldest stale one per frame.
TEST_F(RenderGl, AMarkedRegionIsCompositedAgain) {
    Camera c = looking({32, 40, 32.01f}, {0, -1, 0});  // straight down on the middle
    auto before = frame(c);
    Terrain& t = world.track.terrain;
    int n = t.vertices_per_side, mid = n / 2;
    for (int j = mid - 1; j <= mid + 1; j++)
        for (int i = mid - 1; i <= mid + 1; i++)
            for (int k = 0; k < 3; k++) t.shading[(size_t(i) + size_t(n) * size_t(j)) * 3 + size_t(k)] = 64;
    auto unmarked = frame(c);
    EXPECT_EQ(before, unmarked);  // nothing stale: the old textures stay
    EXPECT_EQ(last_frame_stats().ground_composites, 0);
    mark_terrain_region(t, mid, mid, mid, mid);
    // The textures over vertex (8, 8), tiles 3 and 4 each way: 2 x 2 at ring
    // level 1, 2 x 2 at level 2, one at each of levels 3, 4 and 5, and the
    // far texture: 12, one per frame.
    std::vector<uint8_t> after;
    int composites = 0;
    for (int f = 0; f < 14; f++) {
        after = frame(c);
        EXPECT_LE(last_frame_stats().ground_composites, 1);
        composites += last_frame_stats().ground_composites;
    }
    EXPECT_EQ(composites, 12);
    const uint8_t* centre = at(after, W / 2, H / 2);
    EXPECT_NEAR(centre[0], 100, 3);  // (200, 100, 50) at half shading
    EXPECT_NEAR(centre[1], 50, 3);
    const uint8_t* corner = at(after, 2, 2);  // far from the vertex: unchanged
    EXPECT_EQ(corner[0], at(before, 2, 2)[0]);
    // Marks beyond the grid are clamped to it.
    mark_terrain_region(t, -2147483647, 2147483647, 2147483647, -5);
    mark_terrain_region(t, -100, 1000000, -100, 1000000);
    frame(c);
}

// The reflection pass adds the environment map over the reflective meshes
// only, and only while reflections are on.
TEST_F(RenderGl, ReflectionsAddTheEnvironmentMap) {
    Camera c = looking({32, 3, 44}, normalize(Vec3{0, -0.1f, -1}));  // the frame 8 ft ahead
    ASSERT_NE(bike_at(32, 32), nullptr);
    auto plain = frame_with(c, [](RenderSettings& s) { s.reflections = false; });
    auto shiny = frame_with(c, [](RenderSettings& s) { s.reflections = true; });
    int bluer = 0, other = 0;
    for (size_t i = 0; i < plain.size(); i += 3) {
        if (plain[i] == shiny[i] && plain[i + 1] == shiny[i + 1] && plain[i + 2] == shiny[i + 2]) continue;
        if (shiny[i + 2] > plain[i + 2] && shiny[i] == plain[i] && shiny[i + 1] == plain[i + 1]) bluer++;
        else other++;
    }
    EXPECT_GT(bluer, 20);
    EXPECT_EQ(other, 0);
}

// A reset on the same track reads no files: what the race still uses
// stays, and only a new track load starts a new generation.
TEST_F(RenderGl, ASameTrackResetKeepsTheTrackGraphics) {
    ::Run w;
    ASSERT_TRUE(world_start(w));
    w.selected_track = find_track_folder(list_tracks(), "veviredoze");
    ASSERT_FALSE(w.selected_track.empty());
    StartList list{};
    list[0] = START_ROBOT;
    ResetRequest req;
    req.start_list = &list;
    req.laps = 1;
    add_render_presentation(w.presentation, w.track.terrain);
    int loads = 0;
    auto loading = w.presentation.on_track_loading;
    w.presentation.on_track_loading = [&loads, loading](const std::string& dir) {
        loads++;
        loading(dir);
    };
    world_reset(w, req);
    ASSERT_EQ(loads, 1);
    unsigned sky = find_texture("@sky-n.ppm");
    ASSERT_NE(sky, 0u);
    world_reset(w, req);
    EXPECT_EQ(loads, 1);
    EXPECT_TRUE(glIsTexture(sky));
    EXPECT_EQ(find_texture("@sky-n.ppm"), sky);
    EXPECT_FALSE(w.track.trackside.cameras.empty());  // the world's cameras, read with the renderer's presentation too
    req.force_reload = true;
    world_reset(w, req);
    EXPECT_EQ(loads, 2);
    EXPECT_NE(find_texture("@sky-n.ppm"), 0u);  // used again by the new load
    world_shutdown(w);
}

}  // namespace

// The ground composited by each method: two tile colours (the east quarter
// green), shading halved over the south quarter, one turned decal, no fog,
// seen from straight above.
struct GroundMethods : RenderGl {
    void SetUp() override {
        RenderGl::SetUp();
        write_file(home / "Rutline" / "fixture" / "decal.ppm", solid_ppm(30, 60, 220));
        Terrain& t = world.track.terrain;
        t.tiles.push_back(t.tiles[0]);
        t.tiles[1].texture_name = "@fixture/far.ppm";
        int tiles = 1 << t.size_exponent, n = t.vertices_per_side;
        for (int r = 0; r < tiles; r++)
            for (int c = 6; c < tiles; c++) t.tile_map[size_t(c + tiles * r)] = 1;
        for (int j = 12; j < n; j++)
            for (int i = 0; i < n; i++)
                for (int k = 0; k < 3; k++) t.shading[(size_t(i) + size_t(n) * size_t(j)) * 3 + size_t(k)] = 64;
        world.track.objects.extent = 64;
        read_decals(world.track.objects, "[ 16 20 ] 0.5 10 1.5 @fixture/decal.ppm\n", world.presentation);
        ASSERT_EQ(world.track.objects.decals.size(), 1u);
    }
    void TearDown() override {
        set_terrain_render_hooks({});
        set_render_settings(saved);
        RenderGl::TearDown();
    }
    // Sets the method up as a track load does and draws two frames (the
    // first composites every texture).
    std::vector<uint8_t> with_method(int method, int dim, const Camera& c) {
        RenderSettings s = saved;
        s.requested_method = method;
        s.ground_texture_size = dim;
        set_render_settings(s);
        setup_terrain_rendering(world.track.terrain, method);
        frame(c);
        return frame(c);
    }
    RenderSettings saved = render_settings();
    Camera above = looking({32, 40, 32.01f}, {0, -1, 0});
};

// Share of pixels within `levels` of the reference, per channel.
double share_within(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int levels) {
    size_t close = 0;
    for (size_t p = 0; p + 2 < a.size(); p += 3) {
        bool near = true;
        for (size_t k = 0; k < 3; k++) near = near && std::abs(int(a[p + k]) - int(b[p + k])) <= levels;
        close += near;
    }
    return double(close) / double(a.size() / 3);
}

// Largest difference of the mean of any channel over 4 x 4 blocks of the screen.
double worst_block_mean(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double worst = 0;
    for (int by = 0; by < 4; by++)
        for (int bx = 0; bx < 4; bx++)
            for (size_t k = 0; k < 3; k++) {
                double sa = 0, sb = 0;
                for (int y = by * H / 4; y < (by + 1) * H / 4; y++)
                    for (int x = bx * W / 4; x < (bx + 1) * W / 4; x++) {
                        size_t p = (size_t(y) * W + size_t(x)) * 3 + k;
                        sa += a[p], sb += b[p];
                    }
                worst = std::max(worst, std::abs(sa - sb) / (W * H / 16));
            }
    return worst;
}

TEST_F(GroundMethods, EveryMethodDrawsTheGroundOfTheProcessorAndItsShadingChanges) {
    auto reference = with_method(1, 64, above);
    // The fixture shows: the decal's blue, the shaded south and the green east.
    auto has = [&](int r, int g, int b) {
        for (size_t p = 0; p + 2 < reference.size(); p += 3)
            if (std::abs(reference[p] - r) <= 3 && std::abs(reference[p + 1] - g) <= 3 && std::abs(reference[p + 2] - b) <= 3)
                return true;
        return false;
    };
    EXPECT_TRUE(has(30, 60, 220));
    EXPECT_TRUE(has(100, 50, 25));
    EXPECT_TRUE(has(40, 160, 40));
    struct Case {
        int method, dim;
        const char* line;
    };
    const Case cases[] = {{1, 64, "Terrain texture rendering with TexSubImage"},
                          {2, 64, "Terrain texture rendering with CopyTexSubImage"},
                          {3, 64, "Terrain texture rendering with framebuffer objects"},
                          {3, 512, "Terrain texture rendering with framebuffer objects"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "method " << c.method << " D " << c.dim);
        auto px = with_method(c.method, c.dim, above);
        EXPECT_NE(console_last_messages(40).find(c.line), std::string::npos);
        EXPECT_GE(share_within(px, reference, 6), 0.98);
        EXPECT_LE(worst_block_mean(px, reference), 2.0);
        // A marked shading change reaches the screen: the middle, (200, 100,
        // 50) at shading 128, halves.
        Terrain& t = world.track.terrain;
        int n = t.vertices_per_side, mid = n / 2;
        std::vector<uint8_t> shading = t.shading;
        for (int j = mid - 1; j <= mid + 1; j++)
            for (int i = mid - 1; i <= mid + 1; i++)
                for (int k = 0; k < 3; k++) t.shading[(size_t(i) + size_t(n) * size_t(j)) * 3 + size_t(k)] = 64;
        mark_terrain_region(t, mid, mid, mid, mid);
        std::vector<uint8_t> after;
        for (int f = 0; f < 16; f++) {
            reshade_terrain(t, 0);
            after = frame(above);
        }
        EXPECT_EQ(terrain_reshades_pending(), 0);
        const uint8_t* centre = at(after, W / 2, H / 2);
        EXPECT_NEAR(centre[0], 100, 4);
        EXPECT_NEAR(centre[1], 50, 4);
        EXPECT_NEAR(centre[2], 25, 4);
        t.shading = shading;
    }
}

// Method 2 draws its composites in the back buffer: the frame clears them
// away, and a window smaller than the textures falls back to the processor.
TEST_F(GroundMethods, TheBackBufferMethodLeavesNoCompositeOnScreen) {
    // From under the ground nothing draws but the sky box, which has no floor.
    Camera under = looking({32, -10, 32.01f}, {0, -1, 0});
    with_method(2, 64, under);
    mark_terrain_region(world.track.terrain, 0, 16, 0, 16);
    reshade_terrain(world.track.terrain, 0);
    auto px = frame(under);
    EXPECT_EQ(last_frame_stats().ground_composites, 1);
    for (int y = 0; y < 64; y += 7)
        for (int x = 0; x < 64; x += 7) {
            const uint8_t* p = &px[(size_t(y) * W + size_t(x)) * 3];
            ASSERT_EQ(p[0] + p[1] + p[2], 0) << x << "," << y;
        }
    setup_terrain_rendering(world.track.terrain, 2);
    RenderSettings s = saved;
    s.requested_method = 2;
    s.ground_texture_size = 256;  // larger than the 160 x 120 window
    set_render_settings(s);
    frame(above);
    auto fallback = frame(above);
    EXPECT_NE(console_last_messages(10).find("is smaller than the ground textures"), std::string::npos);
    EXPECT_EQ(fallback, with_method(1, 256, above));
}

// A framebuffer the driver refuses: one message per status, the textures
// stay not ready (the start-up checkerboard shows), and they are
// composited once the driver accepts.
TEST_F(GroundMethods, ARefusedFramebufferIsReportedOnceAndCompositedLater) {
    auto reference = with_method(1, 64, above);
    TerrainRenderHooks hooks;
    hooks.framebuffer_status = GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT_EXT;
    set_terrain_render_hooks(hooks);
    auto refused = with_method(3, 64, above);
    frame(above);
    EXPECT_EQ(last_frame_stats().ground_composites, 0);
    std::string log = console_last_messages(40);
    size_t first = log.find("Framebuffer error 8cd6");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("Framebuffer error", first + 1), std::string::npos) << log;
    EXPECT_LT(share_within(refused, reference, 6), 0.5);
    set_terrain_render_hooks({});
    frame(above);
    EXPECT_GT(last_frame_stats().ground_composites, 0);
    EXPECT_GE(share_within(frame(above), reference, 6), 0.98);
}

// A renderer that mis-draws large quads gets large decals in pieces, with the
// same picture.
TEST_F(GroundMethods, TheX1270RendererGetsLargeDecalsInPieces) {
    TrackObjects& o = world.track.objects;
    o.decals[0].size = 300;  // 300 x 450 ft: 2 pieces a side
    remove_decal_from_buckets(o, 0);
    add_decal_to_buckets(o, 0);
    auto whole = with_method(3, 64, above);
    TerrainRenderHooks hooks;
    hooks.renderer = "ATI Radeon X1270 (fixture)";
    set_terrain_render_hooks(hooks);
    auto split = with_method(3, 64, above);
    std::string log = console_last_messages(40);
    size_t first = log.find("Working around ATI Radeon X1270 bug");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(log.find("Working around", first + 1), std::string::npos);
    EXPECT_GE(share_within(split, whole, 6), 0.98);
}

// The main loop's reshading: one shading texture every budget + 1 frames,
// and only textures over a marked region go stale.
TEST_F(GroundMethods, ShadingTexturesAreRebuiltOnTheReshadeSchedule) {
    with_method(3, 64, above);
    Terrain& t = world.track.terrain;
    EXPECT_EQ(terrain_reshades_pending(), 0);
    mark_terrain_region(t, 3, 3, 3, 3);
    EXPECT_EQ(terrain_reshades_pending(), 1);  // one texture holds the 17 x 17 vertices
    for (int call = 1; call <= 3; call++) {
        EXPECT_FALSE(reshade_terrain(t, 3)) << call;
        EXPECT_EQ(terrain_reshades_pending(), 1);
    }
    EXPECT_TRUE(reshade_terrain(t, 3));
    EXPECT_EQ(terrain_reshades_pending(), 0);
    // The rebuild marks the ground textures over it stale: the next frame
    // composites the oldest of them.
    frame(above);
    EXPECT_EQ(last_frame_stats().ground_composites, 1);
}

// Bikes are drawn in state order: each more bike in view adds draws but
// almost no texture binds or program changes, with and without programs.
TEST_F(RenderGl, MoreBikesAddFewTextureAndProgramChanges) {
    Camera c = looking({32, 12, 62}, normalize(Vec3{0, -0.5f, -1}));
    constexpr int N = 6;
    const char* numbers[N] = {"1", "22", "3", "44", "5", "66"};
    Bike* bikes[N];
    for (int k = 0; k < N; k++) {
        bikes[k] = rider_at(k, ROBOT, numbers[k], 17 + 6 * float(k), 30 + 3 * float(k % 2));
        ASSERT_NE(bikes[k], nullptr);
    }
    for (bool programs : {false, true}) {
        if (programs) {
            ASSERT_TRUE(start_shader_programs(true));
        }
        auto changes = [&](int shown) {
            for (int k = 0; k < N; k++) world.race->slots[size_t(k)].bike = k < shown ? bikes[k] : nullptr;
            frame(c);
            return last_frame_stats();
        };
        changes(0);  // the ground's textures composited first
        RenderStats none = changes(0), one = changes(1), all = changes(N);
        SCOPED_TRACE(programs ? "with programs" : "fixed functions");
        // One bike costs binds and program changes of its own...
        EXPECT_GE(one.texture_changes - none.texture_changes, 3);
        if (programs) {
            EXPECT_GE(one.shader_changes - none.shader_changes, 2);
        }
        // ...N bikes nearly the same: far less than N times one bike's.
        EXPECT_LE(all.texture_changes - one.texture_changes, 2);
        EXPECT_LE(all.shader_changes - one.shader_changes, 0);
        EXPECT_GE(all.draw_calls - one.draw_calls, (N - 1) * 11);
    }
    free_shader_programs();
    for (int k = 0; k < N; k++) world.race->slots[size_t(k)].bike = bikes[k];
}

// Two bikes and a ghost (a played-back bike 7.8 ft from the local one, so
// half faded) in separate parts of the screen: the frame with all three is
// byte for byte what each shows with the others away, the ghost blended
// over the ground rather than drawn solid.
TEST_F(RenderGl, BikesAndAGhostDrawAsEachAlone) {
    Camera c = looking({32, 8, 52}, normalize(Vec3{0, -0.35f, -1}));
    Bike* local = rider_at(0, LOCAL, "1", 24, 32);
    Bike* other = rider_at(1, ROBOT, "22", 40, 32);
    Bike* ghost = rider_at(2, REMOTE, "333", 30, 27);
    ASSERT_TRUE(local && other && ghost);
    for (bool programs : {false, true}) {
        if (programs) {
            ASSERT_TRUE(start_shader_programs(true));
        }
        SCOPED_TRACE(programs ? "with programs" : "fixed functions");
        auto shown = [&](Bike* a, Bike* b, Bike* g) {
            world.race->slots[0].bike = a, world.race->slots[1].bike = b, world.race->slots[2].bike = g;
            return frame(c);
        };
        auto empty = shown(nullptr, nullptr, nullptr), only_local = shown(local, nullptr, nullptr),
             only_other = shown(nullptr, other, nullptr), with_ghost = shown(local, nullptr, ghost),
             solid = shown(nullptr, nullptr, ghost);  // no local bike: the played-back bike is solid
        auto all = shown(local, other, ghost);
        std::vector<uint8_t> expect = empty;
        int local_px = 0, other_px = 0, ghost_px = 0, ghost_see_through = 0;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                size_t i = (size_t(y) * W + size_t(x)) * 3;
                auto differs = [&](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
                    return std::memcmp(&a[i], &b[i], 3) != 0;
                };
                if (differs(only_local, empty)) std::memcpy(&expect[i], &only_local[i], 3), local_px++;
                if (differs(only_other, empty)) std::memcpy(&expect[i], &only_other[i], 3), other_px++;
                if (differs(with_ghost, only_local)) {
                    std::memcpy(&expect[i], &with_ghost[i], 3), ghost_px++;
                    ghost_see_through += differs(with_ghost, solid);
                }
            }
        EXPECT_GT(local_px, 40);
        EXPECT_GT(other_px, 40);
        EXPECT_GT(ghost_px, 20);
        EXPECT_GT(ghost_see_through, ghost_px / 2);
        int differ = 0;
        for (size_t i = 0; i < all.size(); i += 3) differ += std::memcmp(&all[i], &expect[i], 3) != 0;
        EXPECT_EQ(differ, 0);
    }
    free_shader_programs();
}

// The lit pass draws a model's meshes up to its first reflective one, and
// meshes of equal material in a row as one draw: two grey boxes, a red
// box, chrome, then a grey box that is never drawn.
TEST_F(RenderGl, MeshesOfOneMaterialInARowAreOneDraw) {
    auto mesh = [](const std::string& material, Vec3 lo, Vec3 hi) {
        std::string box = box_model(lo, hi);
        size_t at = box.find('\n');  // after the magic
        for (int field = 0; field < 5; field++) at = box.find(' ', at + 1);
        return material + box.substr(at);  // then the counts, vertices and triangles
    };
    const char* grey = "5 1 0.2 0.2 0.2", *red = "9 1 0.8 0.1 0.1", *chrome = "-1 1 1 1 1";
    write_file(home / "Rutline" / "fixture" / "runs.qm",
               "QM1\n" + mesh(grey, {-3, 0, 0}, {-2, 1, 1}) + mesh(grey, {-1, 0, 0}, {0, 1, 1}) +
                   mesh(red, {1, 0, 0}, {2, 1, 1}) + mesh(chrome, {1, 0, 0}, {2, 1, 1}) +
                   mesh(grey, {3, 0, 0}, {4, 1, 1}));
    Camera c = looking({32.5f, 3, 40}, normalize(Vec3{0, -0.3f, -1}));
    auto bare = frame(c);
    RenderStats before = last_frame_stats();
    GateObject o;
    o.model = "@fixture/runs.qm";
    o.hinge = {32, 0, 32};
    world.track.gate.push_back(o);
    auto with = frame(c);
    RenderStats after = last_frame_stats();
    world.track.gate.clear();
    EXPECT_EQ(after.draw_calls - before.draw_calls, 2);
    EXPECT_EQ(after.polygons - before.polygons, 3 * 12);
    // The last box (world x 35..36, right of the screen's middle) leaves the ground as it was.
    Projection p = projection_extents(W, H, 90);
    auto screen_x = [&](float x) { return int((dot(Vec3{x, 0.5f, 32.5f} - c.position, c.right) /
                                               -dot(Vec3{x, 0.5f, 32.5f} - c.position, c.back) / p.half_width * 0.5f + 0.5f) * W); };
    int drawn = 0, last = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            bool changed = std::memcmp(at(bare, x, y), at(with, x, y), 3) != 0;
            drawn += changed && x < screen_x(34.2f);
            last += changed && x > screen_x(35.1f) && x < screen_x(35.9f);
        }
    EXPECT_GT(drawn, 100);
    EXPECT_EQ(last, 0);
}
