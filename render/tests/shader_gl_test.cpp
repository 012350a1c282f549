// The shader programs against fixed-function drawing, read back from an
// offscreen window: a statue's lit face and its reflection, a skinned box
// posed on the card and on the processor, a ghost's half blend, the
// program table, the start-up decision and a broken program's fallback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "files/files.h"
#include "game/objects.h"
#include "game/world.h"
#include "physics/world.h"
#include "platform/platform.h"
#include "render/render_local.h"
#include "terrain/terrain.h"

namespace fs = std::filesystem;

namespace {

constexpr int W = 160, H = 120;

void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

std::string solid_ppm(int r, int g, int b, int side = 8) {
    std::string s = "P6\n" + std::to_string(side) + " " + std::to_string(side) + "\n255\n";
    for (int k = 0; k < side * side; k++) s += {char(r), char(g), char(b)};
    return s;
}

// The environment map: (0, 100, 0) within radius 0.2 of the centre (looking
// up), (100, 0, 0) elsewhere (the horizon lies at 0.25).
std::string disc_ppm() {
    const int side = 64;
    std::string s = "P6\n64 64\n255\n";
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++) {
            float u = (float(x) + 0.5f) / side - 0.5f, v = (float(y) + 0.5f) / side - 0.5f;
            bool inner = u * u + v * v < 0.04f;
            s += {char(inner ? 0 : 100), char(inner ? 100 : 0), char(0)};
        }
    return s;
}

// A box mesh from lo to hi (24 vertices, 12 triangles, outward normals) with
// a header and, when `weights` is given, that text after every vertex.
std::string box_mesh(const char* header, Vec3 lo, Vec3 hi, const char* weights = "") {
    std::string s = std::string(header) + " 24 12\n";
    const int axes[3][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}};
    char line[200];
    for (int a = 0; a < 3; a++)
        for (int side = 0; side < 2; side++)
            for (int k = 0; k < 4; k++) {
                float p[3], n[3] = {0, 0, 0};
                int u = (k == 1 || k == 2), v = (k >= 2);
                const float* l = &lo.x;
                const float* h = &hi.x;
                p[axes[a][0]] = side ? h[axes[a][0]] : l[axes[a][0]];
                p[axes[a][1]] = u ? h[axes[a][1]] : l[axes[a][1]];
                p[axes[a][2]] = v ? h[axes[a][2]] : l[axes[a][2]];
                n[axes[a][0]] = side ? 1.0f : -1.0f;
                std::snprintf(line, sizeof line, "%g %g %g %g %g %g %d %d %s\n", p[0], p[1], p[2], n[0], n[1], n[2], u,
                              v, weights);
                s += line;
            }
    // Counter-clockwise from outside: the faces of the negative sides turn
    // the other way.
    for (int f = 0; f < 6; f++) {
        bool flip = f % 2 == 0;
        int b = 4 * f;
        if (flip)
            std::snprintf(line, sizeof line, "%d %d %d %d %d %d\n", b, b + 2, b + 1, b, b + 3, b + 2);
        else
            std::snprintf(line, sizeof line, "%d %d %d %d %d %d\n", b, b + 1, b + 2, b, b + 2, b + 3);
        s += line;
    }
    return s;
}

// Sun colour 0.5 from (1, 2, 0), ambient 0.2, scene ambient 0.1: a face
// facing up lit white gives 0.2 + 0.1 + 0.5 x 2 / sqrt 5.
const char* LIGHTING =
    "sky_n @fx/sky.ppm\nsky_e @fx/sky.ppm\nsky_s @fx/sky.ppm\nsky_w @fx/sky.ppm\nsky_u @fx/sky.ppm\n"
    "sky_env @fx/env.ppm\nsun_vector [ 1 2 0 ]\nsun_color [ 0.5 0.5 0.5 ]\nambient [ 0.2 0.2 0.2 ]\n"
    "global_ambient [ 0.1 0.1 0.1 ]\n";
constexpr float TEXEL = 200;
float lit_top() { return TEXEL * (0.2f + 0.1f + 0.5f * 2 / std::sqrt(5.0f)); }

struct ShaderGl : ::testing::Test {
    static inline ZumiWindow* window = nullptr;
    static inline fs::path home;
    ::Run world;

    static void SetUpTestSuite() {
        home = fs::temp_directory_path() / ("rutline_shader_gl_" + std::to_string(getpid()));
        fs::remove_all(home);
        fs::path root = home / "Rutline" / "fx";
        write_file(root / "lighting", LIGHTING);
        write_file(root / "fog" / "lighting", std::string(LIGHTING) + "fog [ 0.5 0.5 0.5 ] 0.02\n");
        write_file(root / "sky.ppm", solid_ppm(10, 20, 30));
        write_file(root / "env.ppm", disc_ppm());
        write_file(root / "grey.ppm", solid_ppm(200, 200, 200));
        write_file(root / "white.ppm", solid_ppm(255, 255, 255));
        write_file(root / "ground.ppm", solid_ppm(40, 40, 40));
        // A statue's normal map by the name rule: every texel tilted 60
        // degrees along the surface's tangent.
        write_file(root / "grey_norm.ppm", solid_ppm(238, 128, 191));
        // A top face whose normals lie along its tangent (+x): no surface
        // frame, so the normal map has nothing to turn and the normal stands.
        write_file(root / "edge.qm", "QM1\n5 1 0 0 0 4 2\n"
                                     "-1 2 -1 1 0 0 0 0\n-1 2 1 1 0 0 0 1\n1 2 1 1 0 0 1 1\n1 2 -1 1 0 0 1 0\n"
                                     "0 1 2\n0 2 3\n");
        // Specular black, so fixed-function and per-pixel lighting agree;
        // the second mesh reflects the map at full strength.
        write_file(root / "box.qm", "QM1\n" + box_mesh("5 1 0 0 0", {-1, 0, -1}, {1, 2, 1}));
        // One material, a glowing mesh, the same material again.
        write_file(root / "glow_between.qm", "QM1\n" + box_mesh("20 1 0.5 0.5 0.5", {-1, 0, -1}, {0, 1, 0}) +
                                                 box_mesh("-2 1 1 0 0", {0, 0, -1}, {1, 1, 0}) +
                                                 box_mesh("20 1 0.5 0.5 0.5", {-1, 1, -1}, {0, 2, 0}));
        write_file(root / "chrome.qm", "QM1\n" + box_mesh("5 1 0 0 0", {-1, 0, -1}, {1, 2, 1}) +
                                           box_mesh("-1 1 1 1 1", {-1, 0, -1}, {1, 2, 1}));
        // Skinned: every vertex on bone 3 alone (weights 0 0 0 1 put bone 3
        // in slot 0 with weight 1).
        write_file(root / "skinned.qm",
                   "QM2 4 bones\n" + box_mesh("5 1 0 0 0", {-1, -0.25f, -0.25f}, {1, 0.25f, 0.25f}, "0 0 0 1"));
        // Where the statue pose below puts the skinned bar: turned a quarter
        // about y around (1, 0, 0), then moved there to (1.5, 0, -0.5).
        write_file(root / "turned.qm", "QM1\n" + box_mesh("5 1 0 0 0", {1.25f, -0.25f, -0.5f}, {1.75f, 0.25f, 1.5f}));
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        reset_search_folders();
        window = zumi_open_gl_window("shader test", W, H, 0, ZumiGlRequest{24, 0, 24});
        ASSERT_NE(window, nullptr);
        init_gl_extensions();
        RenderSettings s;
        s.fov = 90;
        set_render_settings(s);
        install_render_terrain_hooks();
    }
    static void TearDownTestSuite() {
        free_shader_programs();
        override_program_source(0, "", "");
        delete_all_graphics();
        zumi_close_window(window);
        window = nullptr;
        fs::remove_all(home);
        reset_search_folders();
    }
    void SetUp() override {
        if (!shader_programs_wanted(gl_caps(), true)) GTEST_SKIP() << "the driver has no shader programs";
        ASSERT_TRUE(make_terrain(world.track.terrain, 3, 4, {}));  // flat, 64 ft square
        world.track.terrain.tiles[0].texture_name = "@fx/ground.ppm";
        world.race = new_race();
        ASSERT_TRUE(create_physics_world(world.physics));
        add_render_presentation(world.presentation, world.track.terrain);
        read_lighting("fx");
    }
    void TearDown() override {
        free_shader_programs();
        if (!world.race) return;
        destroy_physics_world(world.physics);
        free_terrain(world.track.terrain);
    }
    void add_statue(const char* model, Vec3 at, const char* texture = "@fx/grey.ppm") {
        Statue s;
        s.model = model;
        s.position = at;
        s.texture_id = load_texture(texture);
        world.track.objects.statues.push_back(s);
    }
    std::vector<uint8_t> read_frame() {
        std::vector<uint8_t> px(size_t(W) * H * 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, px.data());
        return px;
    }
    std::vector<uint8_t> frame(const Camera& c, bool reflections = true) {
        RenderSettings saved = render_settings(), s = saved;
        s.reflections = reflections;
        set_render_settings(s);
        ZumiRect area;
        EXPECT_TRUE(zumi_begin_frame(window, &area));
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        render_world(world, c, -1, W, H);
        auto px = read_frame();
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        zumi_end_frame(window);
        set_render_settings(saved);
        return px;
    }
    static const uint8_t* at(const std::vector<uint8_t>& px, int x, int y_from_top) {
        return &px[(size_t(H - 1 - y_from_top) * W + size_t(x)) * 3];
    }
};

Camera looking_down(Vec3 eye) {
    Camera c;
    c.position = eye;
    c.right = {1, 0, 0};
    c.up = {0, 0, -1};
    c.back = {0, 1, 0};
    c.fov = 90;
    return c;
}

TEST(ShaderDecision, BothShaderKindsFourUnitsAndTheSetting) {
    struct Case {
        bool fragment, vertex;
        int units;
        bool setting, wanted;
    } cases[] = {
        {true, true, 4, true, true},   {true, true, 8, true, true},    {true, true, 3, true, false},
        {false, true, 8, true, false}, {true, false, 8, true, false},  {true, true, 8, false, false},
    };
    for (const Case& c : cases) {
        GlCaps caps;
        caps.fragment_shader = c.fragment;
        caps.vertex_shader = c.vertex;
        caps.multitexture = true;
        caps.texture_units = c.units;
        EXPECT_EQ(shader_programs_wanted(caps, c.setting), c.wanted)
            << c.fragment << c.vertex << " units " << c.units << " setting " << c.setting;
    }
}

TEST_F(ShaderGl, UseProgramCountsRealChangesOnly) {
    ASSERT_TRUE(start_shader_programs(true));
    ASSERT_TRUE(shader_programs_in_use());
    use_program(0);
    struct Step {
        int index, current, counted;
    } steps[] = {{3, 3, 1}, {3, 3, 0}, {8, 3, 0}, {-1, 3, 0}, {7, 7, 1}, {0, 0, 1}, {0, 0, 0}};
    for (const Step& s : steps) {
        int before = frame_stats().shader_changes;
        use_program(s.index);
        EXPECT_EQ(current_program(), s.current) << "use_program(" << s.index << ")";
        EXPECT_EQ(frame_stats().shader_changes - before, s.counted) << "use_program(" << s.index << ")";
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    // The setting off builds nothing.
    EXPECT_FALSE(start_shader_programs(false));
    EXPECT_FALSE(shader_programs_in_use());
}

// A statue's top face, lit white through a grey texture, matches the
// lighting formula with and without programs; its reflective copy adds the
// map's colour for the direction it reflects, the same both ways.
TEST_F(ShaderGl, LitFaceAndReflectionAgreeWithFixedFunctions) {
    add_statue("@fx/chrome.qm", {32, 0, 32});
    struct View {
        Camera camera;
        int x, y;
        bool top;
        uint8_t map[3];
    } views[] = {
        {looking_down({32, 6, 32}), W / 2, H / 2, true, {0, 100, 0}},                // reflects straight up
        {look_at({38, 1, 32}, {32, 1, 32}, 90), W / 2, H / 2, false, {100, 0, 0}},   // the horizon
    };
    for (bool programs : {false, true}) {
        if (programs) {
            ASSERT_TRUE(start_shader_programs(true));
        } else {
            free_shader_programs();
        }
        for (const View& v : views) {
            auto plain = frame(v.camera, false);
            auto shiny = frame(v.camera, true);
            const uint8_t* p = at(plain, v.x, v.y);
            const uint8_t* s = at(shiny, v.x, v.y);
            if (v.top) {
                for (int k = 0; k < 3; k++) EXPECT_NEAR(p[k], lit_top(), 3) << "programs " << programs;
            }
            for (int k = 0; k < 3; k++)
                EXPECT_NEAR(int(s[k]) - int(p[k]), v.map[k], 3) << "programs " << programs << " top " << v.top;
        }
    }
}

// A statue finds its normal map by its texture's name while the ground's
// shader path is on; the map, tilted 60 degrees across the sun, leaves
// cos 60 of the top face's sunlight. Normals along the tangent keep their
// own light (the sun at 1 / sqrt 5 to +x), never a broken pixel.
TEST_F(ShaderGl, AStatueNormalMapTiltsItsFace) {
    ASSERT_TRUE(start_shader_programs(true));
    const float ndl = 2 / std::sqrt(5.0f);
    struct Case {
        const char* model;
        bool shader_path;
        float expected;
    } cases[] = {{"@fx/box.qm", false, lit_top()},
                 {"@fx/box.qm", true, TEXEL * (0.3f + 0.5f * ndl * 0.5f)},
                 {"@fx/edge.qm", true, TEXEL * (0.3f + 0.5f / std::sqrt(5.0f))}};
    for (const Case& c : cases) {
        world.track.objects.statues.clear();
        world.track.terrain.shader_path = c.shader_path;
        ::add_statue(world.track.objects, {32, 0, 32}, 4, c.model, "@fx/grey.ppm", "", {}, world.presentation);
        EXPECT_EQ(world.track.objects.statues[0].normal_map != 0, c.shader_path);
        auto px = frame(looking_down({32, 6, 32}));
        for (int k = 0; k < 3; k++) EXPECT_NEAR(at(px, W / 2, H / 2)[k], c.expected, 3) << c.model << " " << c.shader_path;
    }
}

// A failed build (a fragment shader or a link that fails) logs the driver's
// words, leaves no object and no program, and the next frame is the frame
// drawn without programs, byte for byte.
TEST_F(ShaderGl, ABrokenProgramFallsBackToFixedFunctions) {
    add_statue("@fx/chrome.qm", {32, 0, 32});
    Camera cam = look_at({36, 4, 36}, {32, 1, 32}, 90);
    auto without = frame(cam);
    auto is_shader = reinterpret_cast<PFNGLISSHADERPROC>(zumi_gl_proc("glIsShader"));
    auto is_program = reinterpret_cast<PFNGLISPROGRAMPROC>(zumi_gl_proc("glIsProgram"));
    ASSERT_TRUE(is_shader && is_program);
    struct Break {
        int index;
        const char *vertex, *fragment, *line;
    } breaks[] = {
        {PROGRAM_NORM_ENV, "", "#define MAX_BONE 32\nvoid main() { gl_FragColor = undeclared; }\n",
         "fragment shader status for norm_env:\n"},
        {PROGRAM_TERRAIN, "#define MAX_BONE 32\nvoid helper() {}\n", "", "link status for terrain:\n"},
    };
    fs::path log = home / "shader_log.txt";
    for (const Break& b : breaks) {
        // The next objects the driver hands out, to look for afterwards.
        auto create = reinterpret_cast<PFNGLCREATESHADEROBJECTARBPROC>(zumi_gl_proc("glCreateShaderObjectARB"));
        auto remove = reinterpret_cast<PFNGLDELETEOBJECTARBPROC>(zumi_gl_proc("glDeleteObjectARB"));
        GLhandleARB probe = create(GL_VERTEX_SHADER_ARB);
        remove(probe);
        setenv("ZUMI_LOGFILE", log.c_str(), 1);
        zumi_log_reset();
        override_program_source(b.index, b.vertex, b.fragment);
        EXPECT_FALSE(start_shader_programs(true));
        override_program_source(0, "", "");
        zumi_log_close();
        unsetenv("ZUMI_LOGFILE");
        zumi_log_reset();
        std::ifstream in(log);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        size_t found = text.find(b.line);
        ASSERT_NE(found, std::string::npos) << text;
        // The driver's own words follow the line.
        EXPECT_GT(text.size(), found + std::strlen(b.line) + 4);
        EXPECT_FALSE(shader_programs_in_use());
        EXPECT_EQ(current_program(), 0);
        GLint current = -1;
        glGetIntegerv(GL_CURRENT_PROGRAM, &current);
        EXPECT_EQ(current, 0);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        for (GLuint id = GLuint(probe); id < GLuint(probe) + 40; id++)
            EXPECT_FALSE(is_shader(id) || is_program(id)) << "object " << id << " left after " << b.line;
        EXPECT_EQ(frame(cam), without) << b.line;
    }
}

// A driver log longer than the reader takes is cut at 16384 characters and
// still ends where it was cut: the lines after it are the log's own.
TEST_F(ShaderGl, AHugeDriverLogIsCutAndTerminated) {
    std::string noisy = "#define MAX_BONE 32\nvoid main() {\n";
    for (int k = 0; k < 3000; k++) noisy += "    gl_FragColor = undeclared_value_number_" + std::to_string(k) + ";\n";
    noisy += "}\n";
    fs::path log = home / "huge_log.txt";
    fs::remove(log);
    setenv("ZUMI_LOGFILE", log.c_str(), 1);
    zumi_log_reset();
    override_program_source(PROGRAM_LIT, "", noisy);
    EXPECT_FALSE(start_shader_programs(true));
    override_program_source(0, "", "");
    zumi_log_close();
    unsetenv("ZUMI_LOGFILE");
    zumi_log_reset();
    std::ifstream in(log, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string line = "fragment shader status for lit:\n";
    size_t at = text.find(line);
    ASSERT_NE(at, std::string::npos) << text.substr(0, 400);
    std::string body = text.substr(at + line.size());
    EXPECT_NE(body.find("undeclared_value_number_0"), std::string::npos);
    // The driver said more than that: the cut is where the reader stopped.
    EXPECT_GE(body.size(), 16384u - 1);
    EXPECT_LE(body.size(), 16384u + 1);
    EXPECT_EQ(body.find('\0'), std::string::npos);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Drawing straight through draw_model with a plain camera on -z: light 0
// from the viewer, white material, a white texture.
struct ModelView {
    explicit ModelView(float alpha = 1) {
        glViewport(0, 0, W, H);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-2, 2, -1.5, 1.5, 1, 20);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        const GLfloat light[4] = {0, 0, 1, 0}, white[4] = {1, 1, 1, 1}, grey[4] = {0.3f, 0.3f, 0.3f, 1};
        glLightfv(GL_LIGHT0, GL_POSITION, light);
        glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
        glLightfv(GL_LIGHT0, GL_SPECULAR, white);
        glLightfv(GL_LIGHT0, GL_AMBIENT, grey);
        const GLfloat black[4] = {0, 0, 0, 1};
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, black);
        glTranslatef(0, 0, -10);
        const GLfloat material[4] = {0.6f, 0.6f, 0.6f, alpha};
        glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, material);
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
        glEnable(GL_NORMALIZE);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glEnable(GL_CULL_FACE);
        glEnable(GL_TEXTURE_2D);
        // The programs fog by the density whether fog is on or not, as the
        // frame sets it (GL starts at 1).
        glFogf(GL_FOG_DENSITY, 0);
        glDisable(GL_FOG);
        glDisable(GL_ALPHA_TEST);
        if (alpha < 1) {
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        } else {
            glDisable(GL_BLEND);
        }
        bind_model_textures(load_texture("@fx/white.ppm"), 0, 0);
    }
    ~ModelView() {
        shaders_off();
        glDisable(GL_BLEND);
        glDisable(GL_LIGHTING);
    }
};

std::vector<uint8_t> covered(const std::vector<uint8_t>& px) {
    std::vector<uint8_t> mask(size_t(W) * H);
    for (size_t k = 0; k < mask.size(); k++) mask[k] = px[3 * k] + px[3 * k + 1] + px[3 * k + 2] > 30;
    return mask;
}

int differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int n = 0;
    for (size_t k = 0; k < a.size(); k++) n += a[k] != b[k];
    return n;
}

// Bone 3 turns the bar upright and lifts it; bones 0..2 would throw it aside.
BonePose bar_pose(int count) {
    BonePose pose;
    pose.count = count;
    for (int b = 0; b < MAX_MODEL_BONES; b++) {
        pose.rotation[size_t(b)] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        pose.translation[size_t(b)] = {-1.2f, 0, 0};
    }
    pose.rotation[3] = {0, 1, 0, -1, 0, 0, 0, 0, 1};  // 90 degrees about z, column by column
    pose.translation[3] = {0.5f, 0.2f, 0};
    return pose;
}

TEST_F(ShaderGl, SkinnedOnTheCardCoversWhatTheProcessorCovers) {
    const ModelData* bar = load_model("@fx/skinned.qm");
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->meshes[0].bones, 4);
    auto draw = [&](const BonePose* pose) {
        ZumiRect area;
        EXPECT_TRUE(zumi_begin_frame(window, &area));
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        {
            ModelView view;
            draw_model(*bar, {0, 0, 0}, {0, 0, 10}, pose);
        }
        auto px = read_frame();
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        zumi_end_frame(window);
        return covered(px);
    };
    BonePose posed = bar_pose(4), wrong_count = bar_pose(5);
    auto rest_cpu = draw(nullptr);
    auto posed_cpu = draw(&posed);
    ASSERT_TRUE(start_shader_programs(true));
    auto posed_gpu = draw(&posed);
    const int pixels = W * H;
    EXPECT_GT(differing(rest_cpu, posed_cpu), pixels / 50) << "the pose moves the bar";
    EXPECT_LE(differing(posed_cpu, posed_gpu), pixels / 100);
    // A pose whose bone count is not the mesh's leaves it at rest, never
    // with the bones the last draw gave the program.
    EXPECT_LE(differing(rest_cpu, draw(&wrong_count)), pixels / 100);
    EXPECT_LE(differing(rest_cpu, draw(nullptr)), pixels / 100);
}

// A statue posed through the game's script host: bone 3 turns the bar a
// quarter about y around (1, 0, 0) and puts that point at (1.5, 0, -0.5), so
// the bar covers what a plain box at x 1.25..1.75, z -0.5..1.5 covers, with
// and without programs. Unposed again, the same model draws at rest, never
// in the shape the posed draw left on the processor.
TEST_F(ShaderGl, APosedStatueCoversWhereItsBonesPutIt) {
    add_statue("@fx/skinned.qm", {32, 1, 32});
    ScriptHost host = world_script_host(world);
    float rest[3 * 4] = {}, centres[3 * 4] = {}, turns[9 * 4] = {};
    for (int b = 0; b < 4; b++) turns[9 * b] = turns[9 * b + 4] = turns[9 * b + 8] = 1;
    rest[9] = 1;
    centres[9] = 1.5f, centres[11] = -0.5f;
    const float quarter[9] = {0, 0, -1, 0, 1, 0, 1, 0, 0};  // x to -z, z to x; column by column
    std::copy(quarter, quarter + 9, turns + 27);
    const Camera down = looking_down({32, 4, 32});
    auto lit = [&] {
        auto px = frame(down, false);
        std::vector<uint8_t> mask(size_t(W) * H);
        for (size_t k = 0; k < mask.size(); k++) mask[k] = px[3 * k] > 90;  // the grey bar, not the ground
        return mask;
    };
    Statue& s = world.track.objects.statues[0];
    const int pixels = W * H;
    for (bool programs : {false, true}) {
        if (programs) {
            ASSERT_TRUE(start_shader_programs(true));
        } else {
            free_shader_programs();
        }
        s.model = "@fx/skinned.qm";
        s.pose = {};
        auto at_rest = lit();
        ASSERT_TRUE(host.pose_statue(0, 4, rest, centres, turns));
        EXPECT_EQ(host.statue_bones(0), 4);
        auto posed = lit();
        s.pose = {};
        auto unposed = lit();
        s.model = "@fx/turned.qm";
        auto expected = lit();
        int bar = 0;
        for (uint8_t m : at_rest) bar += m;
        EXPECT_GT(bar, pixels / 50) << "programs " << programs;
        EXPECT_GT(differing(at_rest, posed), pixels / 25) << "programs " << programs;
        EXPECT_LE(differing(posed, expected), pixels / 200) << "programs " << programs;
        EXPECT_LE(differing(unposed, at_rest), pixels / 200) << "programs " << programs;
    }
}

TEST_F(ShaderGl, BoneCountsOutsideTheArraysLeaveTheMeshUnposed) {
    ASSERT_TRUE(start_shader_programs(true));
    auto handle = reinterpret_cast<PFNGLGETHANDLEARBPROC>(zumi_gl_proc("glGetHandleARB"));
    auto location = reinterpret_cast<PFNGLGETUNIFORMLOCATIONARBPROC>(zumi_gl_proc("glGetUniformLocationARB"));
    auto get = reinterpret_cast<PFNGLGETUNIFORMIVARBPROC>(zumi_gl_proc("glGetUniformivARB"));
    ASSERT_TRUE(handle && location && get);
    BonePose pose = bar_pose(MAX_MODEL_BONES);
    const float* c = &pose.centre[0].x;
    const float* t = &pose.translation[0].x;
    const float* r = pose.rotation[0].data();
    struct Case {
        int n, nbones;
    } cases[] = {{4, 4}, {32, 32}, {-1, 0}, {33, 0}, {1000, 0}, {0, 0}};
    for (int program : {PROGRAM_LIT, PROGRAM_NORM_ENV})
        for (const Case& k : cases) {
            use_program(program);
            set_bone_uniforms(7, c, t, r);
            set_bone_uniforms(k.n, c, t, r);
            GLhandleARB p = handle(GL_PROGRAM_OBJECT_ARB);
            GLint value = -5;
            get(p, location(p, "nbones"), &value);
            EXPECT_EQ(value, k.nbones) << "n " << k.n << " program " << program;
        }
    // Program 0 takes no uniforms, and nothing fails.
    use_program(0);
    set_bone_uniforms(4, c, t, r);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// The specular material is given only on change, yet a mesh after a glowing
// one gets its own exponent back (the glow set 1), with programs as without.
TEST_F(ShaderGl, AMeshAfterAGlowGetsItsMaterialBack) {
    const ModelData* model = load_model("@fx/glow_between.qm");
    ASSERT_NE(model, nullptr);
    for (bool programs : {false, true}) {
        if (programs) {
            ASSERT_TRUE(start_shader_programs(true));
        }
        ZumiRect area;
        EXPECT_TRUE(zumi_begin_frame(window, &area));
        {
            ModelView view;
            glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 7);  // what another pass may have left
            forget_material();
            draw_model(*model, {0, 0, 0}, {0, 0, 10}, nullptr);
            GLfloat shininess = 0, specular[4] = {};
            glGetMaterialfv(GL_FRONT, GL_SHININESS, &shininess);
            glGetMaterialfv(GL_FRONT, GL_SPECULAR, specular);
            EXPECT_FLOAT_EQ(shininess, 20) << "programs " << programs;
            EXPECT_FLOAT_EQ(specular[0], 0.5f) << "programs " << programs;
        }
        zumi_end_frame(window);
    }
    start_shader_programs(false);
}

// A ghost at fade 0.5 (the material's diffuse alpha) blends half its colour
// over what lies behind it, with programs as without.
TEST_F(ShaderGl, AGhostAtHalfFadeBlendsHalf) {
    const ModelData* box = load_model("@fx/box.qm");
    ASSERT_NE(box, nullptr);
    auto centre = [&](float alpha) {
        ZumiRect area;
        EXPECT_TRUE(zumi_begin_frame(window, &area));
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        {
            ModelView view(alpha);
            draw_model(*box, {0, 0, 0}, {0, 0, 10}, nullptr);
        }
        auto px = read_frame();
        zumi_end_frame(window);
        return int(at(px, W / 2, H / 2 - 5)[1]);
    };
    for (bool programs : {false, true}) {
        if (programs) {
            ASSERT_TRUE(start_shader_programs(true));
        }
        int solid = centre(1), ghost = centre(0.5f);
        // Ambient 0.3 x 0.6 + diffuse 0.6 facing the light.
        EXPECT_NEAR(solid, 255 * (0.18 + 0.6), 3) << "programs " << programs;
        EXPECT_NEAR(ghost, solid / 2.0, 3) << "programs " << programs;
    }
}

// A track with fog leaves its density in GL; the next track without fog
// sets 0, which the programs read whether fog is enabled or not.
TEST_F(ShaderGl, ATrackWithoutFogSetsDensityZero) {
    ASSERT_TRUE(start_shader_programs(true));
    Camera cam = looking_down({32, 6, 32});
    for (const auto& [dir, density] : {std::pair{"fx/fog", 0.02f}, std::pair{"fx", 0.0f}}) {
        read_lighting(dir);
        frame(cam);
        GLfloat d = -1;
        glGetFloatv(GL_FOG_DENSITY, &d);
        EXPECT_FLOAT_EQ(d, density) << dir;
    }
}

// Text drawn over a finished frame is the same with programs as without:
// the frame leaves fixed functions and empty units behind.
TEST_F(ShaderGl, TextOverTheFrameIsUnchanged) {
    add_statue("@fx/chrome.qm", {32, 0, 32});
    load_fonts();
    Camera cam = look_at({36, 4, 36}, {32, 1, 32}, 90);
    auto text_frame = [&] {
        ZumiRect area;
        EXPECT_TRUE(zumi_begin_frame(window, &area));
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        render_world(world, cam, -1, W, H);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, W, 0, H, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_LIGHTING);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        // A black panel, the text over it.
        glDisable(GL_TEXTURE_2D);
        glColor3f(0, 0, 0);
        glRecti(0, H - 30, W, H);
        glTranslatef(4, H - 24, 0);
        glScalef(16, 16, 1);
        draw_text_shadowed("Lap 2/3");
        auto px = read_frame();
        zumi_end_frame(window);
        glEnable(GL_DEPTH_TEST);
        glDisable(GL_BLEND);
        return std::vector<uint8_t>(px.end() - long(W * 30 * 3), px.end());
    };
    auto plain = text_frame();
    ASSERT_TRUE(start_shader_programs(true));
    auto with_programs = text_frame();
    EXPECT_EQ(plain, with_programs);
    int lit = 0;
    for (uint8_t v : plain) lit += v > 100;
    EXPECT_GT(lit, 30) << "the text shows";
    free_fonts();
}

// The ground lit per texel: the sun straight up (a normal's light is its
// height), ambient 0.2, sun colour 0.5, no fog. Tile and decal share the
// colour (200, 160, 120), so only the lighting tells them apart.
struct ShaderGround : ShaderGl {
    static constexpr float AMBIENT = 0.2f, SUN = 0.5f;
    static constexpr float TILE[3] = {200, 160, 120};
    void SetUp() override {
        ShaderGl::SetUp();
        if (IsSkipped()) return;
        fs::path fx = home / "Rutline" / "fx";
        write_file(fx / "lit" / "lighting",
                   "sky_n @fx/sky.ppm\nsky_e @fx/sky.ppm\nsky_s @fx/sky.ppm\nsky_w @fx/sky.ppm\nsky_u @fx/sky.ppm\n"
                   "sun_vector [ 0 1 0 ]\nsun_color [ 0.5 0.5 0.5 ]\nambient [ 0.2 0.2 0.2 ]\ndynamic_lighting 1\n");
        write_file(fx / "tile.ppm", solid_ppm(200, 160, 120));
        write_file(fx / "bump.ppm", solid_ppm(200, 160, 120));
        write_file(fx / "bump_tnorm.ppm", solid_ppm(218, 128, 218));  // leaning 45 degrees along the decal
        write_file(fx / "side.ppm", solid_ppm(200, 160, 120));
        write_file(fx / "side_tnorm.ppm", solid_ppm(255, 128, 128));  // lying along the ground
        write_file(fx / "side_tspec.ppm", solid_ppm(89, 64, 7));      // strength 0.35, exponent 32
        world.track.terrain.tiles[0].texture_name = "@fx/tile.ppm";
        world.track.objects.extent = 64;
        read_lighting("fx/lit");
    }
    void TearDown() override {
        set_terrain_render_hooks({});
        set_render_settings(saved);
        ShaderGl::TearDown();
    }
    // Programs built and a "Shaders" method asked for, the render set up as
    // a track load does, and the decals read after it.
    void start(int method, const char* decals) {
        ASSERT_TRUE(start_shader_programs(true));
        RenderSettings s = saved;
        s.requested_method = method;
        s.shader_path_allowed = true;
        s.ground_texture_size = 64;
        set_render_settings(s);
        ASSERT_TRUE(setup_terrain_rendering(world.track.terrain, method));
        EXPECT_TRUE(world.track.terrain.shader_path);
        read_decals(world.track.objects, decals, world.presentation);
    }
    // The lit colour of a normal with height y: (A + D y k) x tile, k = 1.
    static float lit(float y, int channel) { return (AMBIENT + SUN * y) * TILE[channel]; }
    // The height of a normal after its x and z went through bytes.
    static float stored_height(float x, float z) {
        auto byte = [](float v) { return std::lround((v + 1) / 2 * 255); };
        float bx = float(byte(x)) / 255 * 2 - 1, bz = float(byte(z)) / 255 * 2 - 1;
        return std::sqrt(std::max(0.0f, 1 - bx * bx - bz * bz));
    }
    // World (x, z) on the 160 x 120 screen looking down from 40 ft over
    // (32, 32): 90 degrees across, 2 pixels a foot.
    static int px(float x) { return int(std::lround(W / 2 + (x - 32) * 2)); }
    static int py(float z) { return int(std::lround(H / 2 + (z - 32) * 2)); }
    void expect_colour(const std::vector<uint8_t>& frame, float x, float z, float y, const char* what) {
        for (int k = 0; k < 3; k++) EXPECT_NEAR(at(frame, px(x), py(z))[k], lit(y, k), 3) << what << " channel " << k;
    }
    RenderSettings saved = render_settings();
    Camera above = looking_down({32, 40, 32.01f});
};

// Flat ground takes (A + D) x tile; a decal whose normal map leans 45
// degrees darkens to (A + D cos 45) x tile inside it and nowhere else; and
// stored normals lying flat (x byte 255: decoded past length 1) light as
// sideways normals, with the ambient alone, not as a broken square root.
TEST_F(ShaderGround, TheGroundIsLitPerTexelByTheFormula) {
    // The decal's normal map, as the composing program turns it: (-x, up, z).
    float mx = 218.0f / 255 * 2 - 1, mz = 128.0f / 255 * 2 - 1;
    float len = std::sqrt(mx * mx * 2 + mz * mz);
    float leaning = stored_height(-mx / len, mz / len);
    ASSERT_NEAR(leaning, std::cos(3.14159265f / 4), 0.01f);
    for (int method : {2, 3}) {
        SCOPED_TRACE(testing::Message() << "method " << method);
        start(method, "[ 16 20 ] 0 10 1 @fx/bump.ppm\n");
        ASSERT_EQ(world.track.objects.decals.size(), 1u);
        EXPECT_NE(world.track.objects.decals[0].normal_map, 0u);  // "_tnorm.ppm" after no ".png"
        frame(above);  // the first frame makes the vertex normals
        Terrain& t = world.track.terrain;
        const int n = t.vertices_per_side;
        ASSERT_EQ(t.vertex_normals.size(), size_t(n) * size_t(n) * 3);
        for (int j = 11; j <= 15; j++)
            for (int i = 11; i <= 15; i++) {
                uint8_t* v = &t.vertex_normals[3 * (size_t(i) + size_t(n) * size_t(j))];
                v[0] = 255, v[1] = 255, v[2] = 128;
            }
        mark_terrain_region(t, 11, 15, 11, 15);
        std::vector<uint8_t> f;
        for (int k = 0; k < 16; k++) {
            reshade_terrain(t, 0);
            f = frame(above);
        }
        expect_colour(f, 40, 40, 1, "flat");
        expect_colour(f, 16, 20, leaning, "decal");
        expect_colour(f, 52, 52, 0, "lying flat");
        // Only the decal's square (x 11 … 21, z 15 … 25) differs from flat
        // ground, apart from the lying square (vertices 11 … 15 at x 44 …
        // 60, blending into their neighbours at 40 and 64).
        int darker = 0, elsewhere = 0;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                if (std::abs(at(f, x, y)[1] - lit(1, 1)) <= 3) continue;
                bool decal = x >= px(11) - 2 && x <= px(21) + 2 && y >= py(15) - 2 && y <= py(25) + 2;
                bool lying = x >= px(40) && x <= px(64) && y >= py(40) && y <= py(64);
                decal ? darker++ : elsewhere += !lying;

            }
        EXPECT_GT(darker, 150);
        EXPECT_EQ(elsewhere, 0);
    }
}

// The composed textures read back: a decal normal lying along the ground is
// pulled in to 126/128 across; the specular texture holds strength 0 and
// exponent 128 (green 1) but where the decal's specular map lies.
TEST_F(ShaderGround, TheComposedNormalAndSpecularTexturesReadBack) {
    start(3, "[ 16 20 ] 0 10 1 @fx/side.ppm\n");
    frame(above);
    // The far texture covers the field's 64 ft with 64 texels.
    auto texels = [](unsigned id) {
        std::vector<uint8_t> px(64 * 64 * 3);
        glBindTexture(GL_TEXTURE_2D, id);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, px.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        return px;
    };
    auto texel = [](const std::vector<uint8_t>& px, int x, int z) { return &px[size_t(z * 64 + x) * 3]; };
    unsigned normals = far_ground_texture(16, 20, 1), specular = far_ground_texture(16, 20, 2);
    ASSERT_NE(normals, 0u);
    ASSERT_NE(specular, 0u);
    auto n = texels(normals);
    const uint8_t* c = texel(n, 16, 20);
    float x = c[0] / 255.0f * 2 - 1, z = c[2] / 255.0f * 2 - 1;
    EXPECT_LT(x, -0.9f);  // it does lie sideways
    EXPECT_LE(std::hypot(x, z), 126.0f / 128 + 1.0f / 255);
    EXPECT_EQ(c[1], 255);  // the ground's light factor carried through
    EXPECT_EQ(texel(n, 40, 40)[0], 128);
    EXPECT_EQ(texel(n, 40, 40)[2], 128);
    auto s = texels(specular);
    const uint8_t want[2][3] = {{89, 64, 7}, {0, 255, 255}};
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(texel(s, 16, 20)[k], want[0][k]) << k;
        EXPECT_EQ(texel(s, 40, 40)[k], want[1][k]) << k;
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Ruts reach the ground lit per texel: a height change shows only once
// marked, through the vertex normals in its shading texture, then the
// ground textures over it; the floor of a pit dug 1 ft keeps 0.55 of its
// light, as the shading of the other methods does.
TEST_F(ShaderGround, AMarkedHeightChangeReachesTheScreen) {
    start(3, "");
    Terrain& t = world.track.terrain;
    auto before = frame(above);
    expect_colour(before, 32, 32, 1, "flat");
    // A slope of 0.5 across columns 6 … 10 (x 24 … 40).
    for (int j = 0; j < t.vertices_per_side; j++)
        for (int i = 6; i <= 10; i++) set_terrain_vertex_height(t, i, j, 0.5f * float(i - 6) * t.cell_size);
    for (int j = 11; j <= 15; j++)
        for (int i = 11; i <= 15; i++) set_terrain_vertex_height(t, i, j, -1);
    auto unmarked = frame(above);
    EXPECT_EQ(terrain_reshades_pending(), 0);
    expect_colour(unmarked, 32, 32, 1, "unmarked");
    terrain_region_edited(t, 6, 15, 0, t.vertices_per_side - 1);
    EXPECT_EQ(terrain_reshades_pending(), 1);
    std::vector<uint8_t> after;
    for (int k = 0; k < 16; k++) {
        reshade_terrain(t, 0);
        after = frame(above);
    }
    EXPECT_EQ(terrain_reshades_pending(), 0);
    // The plane's normal (-0.5, 1, 0) / |...|, its x stored as x 127 + 128.
    float slope = 1 / std::sqrt(1.25f);
    EXPECT_NEAR(t.vertex_normals[3 * (8 + size_t(t.vertices_per_side) * 8)], -0.5f * slope * 127 + 128, 1);
    expect_colour(after, 32, 32, slope, "sloped");
    // The pit's floor faces up: 0.55 of (A + D) x tile.
    for (int k = 0; k < 3; k++) EXPECT_NEAR(at(after, px(52), py(52))[k], 0.55f * lit(1, k), 3) << "pit floor " << k;
}

// A window smaller than the back buffer method's textures sends the
// compositing to the processor, which never lights per texel: the ground
// shows its tiles times the neutral shading, as with "Software".
TEST_F(ShaderGround, TheProcessorFallbackDrawsWithoutThePerTexelPath) {
    start(2, "");
    RenderSettings s = render_settings();
    s.ground_texture_size = 256;  // past the 160 x 120 window
    set_render_settings(s);
    ASSERT_TRUE(setup_terrain_rendering(world.track.terrain, 2));
    frame(above);
    auto f = frame(above);
    EXPECT_NE(console_last_messages(10).find("is smaller than the ground textures"), std::string::npos);
    for (int k = 0; k < 3; k++) EXPECT_NEAR(at(f, W / 2, H / 2)[k], TILE[k], 3) << k;
}

// Normal and specular textures the driver cannot make leave their slots
// empty: the ground is drawn lit as flat ground, with no GL error.
TEST_F(ShaderGround, CompanionsThatCannotBeMadeLeaveFlatGround) {
    TerrainRenderHooks hooks;
    hooks.refuse_companions = true;
    set_terrain_render_hooks(hooks);
    start(3, "[ 16 20 ] 0 10 1 @fx/bump.ppm\n");
    frame(above);
    auto f = frame(above);
    EXPECT_EQ(far_ground_texture(16, 20, 1), 0u);
    expect_colour(f, 40, 40, 1, "flat");
    expect_colour(f, 16, 20, 1, "decal without its normals");
}

}  // namespace
