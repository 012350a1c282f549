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

#include "core/app/app.h"
#include "physics/physics.h"
#include "physics/ride.h"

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
    void start(App& app, const std::string& config) {
        ASSERT_NE(std::getenv("QZ_HOME"), nullptr);
        home = std::make_unique<Home>("video_mode=Windowed\n" + config);
        const char* argv[] = {"rutline", "--width", "320", "--height", "240"};
        ASSERT_EQ(app_start(app, 5, argv), START_CONTINUE);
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
// each robot's jersey is sampled where its torso lands in the picture.
TEST_F(SceneFixture, RidersAtTheGateWearDifferentSkins) {
    static App app;
    start(app, "rider_texture=green\n");  // the player's riding gear from the setup
    for (int i = 0; i < GATE_COUNT; i++)
        if (i != 19) app.program.config.slots[size_t(i)].selected = START_ROBOT;
    start_new_race(app);
    const GameState& g = *app.world.game;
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
        // Clear of the picture's edges and the HUD's corners.
        if (!s.project(position_of(*b, RIDER), x, y) || x < 10 || x > W - 10 || y < 70 || y > H - 80) continue;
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

}  // namespace
