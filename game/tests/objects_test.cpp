// Track objects: billboard tints, statue placement, the decal buckets, and
// the object files read and written back.
#include "game/game_local.h"
#include "files/files_local.h"  // a write that fails part way

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {
namespace fs = std::filesystem;

TEST(Billboards, TheTintPrefix) {
    struct Case {
        const char* raw;
        const char* name;
        std::array<uint8_t, 4> colour;
    } cases[] = {
        {"#00ff00#bush.png", "bush.png", {0, 255, 0, 255}},
        {"#00ff0#bush.png", "#00ff0#bush.png", {255, 255, 255, 255}},   // five digits: a plain name
        {"#FF8000#@tree.png", "@tree.png", {255, 128, 0, 255}},
        {"#00ff00#", "#00ff00#", {255, 255, 255, 255}},                 // nothing after it
        {"#00fg00#bush.png", "#00fg00#bush.png", {255, 255, 255, 255}},  // not hex
        {"tree.png", "tree.png", {255, 255, 255, 255}},
    };
    for (const Case& c : cases) {
        std::string name;
        std::array<uint8_t, 4> colour{};
        parse_tinted_name(c.raw, name, colour);
        EXPECT_EQ(name, c.name) << c.raw;
        EXPECT_EQ(colour, c.colour) << c.raw;
    }
}

TEST(Billboards, TheFileStopsAtTheFirstBadItemAndStandsOnTheGround) {
    TrackObjects o;
    GroundHeight ground = [](float x, float) { return x / 10; };
    std::vector<std::string> loaded;
    Presentation g;
    g.on_load_texture = [&loaded](const std::string& n) {
        loaded.push_back(n);
        return n == "@missing.png" ? 0u : unsigned(loaded.size());
    };
    add_billboard(o, {1, 2, 3}, 6, 0.5f, "@marshal.png", nullptr, g);  // a marshal before the file
    read_billboards(o,
                    "[ 10 1 5 ] 20 0.5 #d8f0c0#@tree.png\n[20 0 5] 5.5 2 @missing.png\n"
                    "[ 1e39 0 5 ] 5 2 @crowd.png\n[30 0 5] 5 2 /etc/passwd\n[40 0 5] 5 2 @crowd.png\n"
                    "[ 50 0 ] 1 1 @x.png\n[60 0 5] 1 1 @after.png\n",
                    ground, g);
    EXPECT_EQ(o.file_billboards, 1u);
    ASSERT_EQ(o.billboards.size(), 5u);  // the absolute name is left out; the 2-vector ends it
    const Billboard& tree = o.billboards[1];
    EXPECT_FLOAT_EQ(tree.position.y, 2);  // ground 1 + offset 1
    EXPECT_FLOAT_EQ(tree.offset, 1);
    EXPECT_EQ(tree.texture, "@tree.png");
    EXPECT_EQ(tree.colour, (std::array<uint8_t, 4>{0xd8, 0xf0, 0xc0, 255}));
    EXPECT_EQ(o.billboards[2].texture_id, 0u);  // kept, but not drawn
    EXPECT_EQ(o.billboards[3].position.x, FLT_MAX);  // 1e39 saturates
    EXPECT_EQ(o.billboards[4].texture, "@crowd.png");
}

// A point's image under a row-major rotation.
Vec3 rotate(const std::array<float, 9>& m, Vec3 v) {
    return {m[0] * v.x + m[1] * v.y + m[2] * v.z, m[3] * v.x + m[4] * v.y + m[5] * v.z, m[6] * v.x + m[7] * v.y + m[8] * v.z};
}

TEST(Statues, TheThreePlacementRules) {
    // Ground rising 0.5 ft per ft along x: its normal is (-0.5, 1, 0) / |...|.
    GroundHeight slope = [](float x, float) { return 0.5f * x; };
    struct Case {
        float angle;
        bool upright;
        Vec3 up;          // the statue's up axis in the world
        Vec3 x_axis;      // its x axis
    };
    float n = 1 / std::sqrt(1.25f);
    Case cases[] = {
        {4, true, {0, 1, 0}, {1, 0, 0}},
        {-7, false, {0, 1, 0}, {std::cos(-7.0f), 0, -std::sin(-7.0f)}},
        {1, false, {-0.5f * n, n, 0}, {}},
    };
    for (const Case& c : cases) {
        TrackObjects o;
        add_statue(o, {10, 2, 0}, c.angle, "", "", "", slope, {});
        const Statue& s = o.statues[0];
        EXPECT_EQ(s.upright, c.upright) << c.angle;
        EXPECT_FLOAT_EQ(s.position.y, 7) << c.angle;  // ground 5 + offset 2
        Vec3 up = rotate(s.rotation, {0, 1, 0});
        EXPECT_NEAR(up.x, c.up.x, 1e-5) << c.angle;
        EXPECT_NEAR(up.y, c.up.y, 1e-5) << c.angle;
        EXPECT_NEAR(up.z, c.up.z, 1e-5) << c.angle;
        if (c.angle != 1) {
            Vec3 x = rotate(s.rotation, {1, 0, 0});
            EXPECT_NEAR(x.x, c.x_axis.x, 1e-5) << c.angle;
            EXPECT_NEAR(x.z, c.x_axis.z, 1e-5) << c.angle;
        }
    }
    // Angle 1 on the slope: still turned by 1 about the up axis, so the x
    // axis keeps its right angle to the up axis and leaves the vertical plane.
    TrackObjects o;
    add_statue(o, {10, 0, 0}, 1, "", "", "", slope, {});
    Vec3 x = rotate(o.statues[0].rotation, {1, 0, 0});
    EXPECT_NEAR(dot(x, rotate(o.statues[0].rotation, {0, 1, 0})), 0, 1e-5);
    EXPECT_GT(std::fabs(x.z), 0.5f);
}

TEST(Statues, AnAllNullLineAddsAnObjectThatDrawsNothing) {
    TrackObjects o;
    read_statues(o, "[ 1 0 2 ] 4 null null null\n[ 3 0 4 ] 4 @a.qm\n", nullptr, {});
    ASSERT_EQ(o.statues.size(), 1u);  // the second line does not scan
    const Statue& s = o.statues[0];
    EXPECT_TRUE(s.model.empty() && s.texture.empty() && s.shape_name.empty());
    EXPECT_EQ(s.shape, nullptr);
    EXPECT_EQ(s.placed.world, nullptr);
    EXPECT_EQ(format_statues(o), "[1.000000 0.000000 2.000000] 4.000000 null null null\n");
}

TEST(Statues, NormalAndSpecularMapNames) {
    struct Case {
        const char* texture;
        const char* model;
        std::vector<std::string> names;
    } cases[] = {
        {"@hay.png", "@hay.qm",
         {"@hay_norm.seq", "@hay_norm.png", "@hay_norm.ppm", "@hay_norm.seq", "@hay_norm.png", "@hay_norm.ppm"}},
        {"@wood-repeat.png", "",
         {"@wood_norm-repeat.seq", "@wood_norm-repeat.png", "@wood_norm-repeat.ppm"}},
        // No "." in the last component: appended, not cut at the folder's dot.
        {"@v1.0/plain", "", {"@v1.0/plain_norm.seq", "@v1.0/plain_norm.png", "@v1.0/plain_norm.ppm"}},
        {"", "@models/tower", {"@models/tower_norm.seq", "@models/tower_norm.png", "@models/tower_norm.ppm"}},
    };
    for (const Case& c : cases) EXPECT_EQ(map_name_candidates(c.texture, c.model, "_norm"), c.names) << c.texture;
    EXPECT_EQ(map_name_candidates("@a.png", "", "_spec")[1], "@a_spec.png");

    // With the shader path on, the first candidate that loads wins; off,
    // none is looked for.
    std::vector<std::string> asked;
    Presentation g;
    g.on_load_texture = [&asked](const std::string& n) {
        asked.push_back(n);
        return n == "@hay.png" ? 1u : n == "@hay_norm.png" ? 2u : n == "@hay_spec.ppm" ? 3u : 0u;
    };
    TrackObjects o;
    add_statue(o, {}, 4, "@hay.qm", "@hay.png", "", nullptr, g);
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(o.statues[0].normal_map, 0u);
    g.on_shader_path = [] { return true; };
    add_statue(o, {}, 4, "@hay.qm", "@hay.png", "", nullptr, g);
    EXPECT_EQ(o.statues[1].texture_id, 1u);
    EXPECT_EQ(o.statues[1].normal_map, 2u);
    EXPECT_EQ(o.statues[1].specular_map, 3u);
}

// With the shader path a decal looks for "_tnorm" and "_tspec" maps in
// place of its picture's extension, ".png" before ".ppm"; without it none.
TEST(Decals, MapsByTheirNamesOnlyWithTheShaderPath) {
    std::vector<std::string> asked;
    Presentation g;
    g.on_load_texture = [&asked](const std::string& n) {
        asked.push_back(n);
        return n == "@paint.png" || n == "@dots" ? 1u : n == "@paint_tnorm.ppm" ? 5u : n == "@paint_tspec.png" ? 6u : 0u;
    };
    TrackObjects o;
    o.extent = 800;
    read_decals(o, "[ 5 5 ] 0 1 1 @paint.png\n", g);
    ASSERT_EQ(o.decals.size(), 1u);
    EXPECT_EQ(asked, std::vector<std::string>{"@paint.png"});
    EXPECT_EQ(o.decals[0].normal_map, 0u);
    g.on_shader_path = [] { return true; };
    asked.clear();
    read_decals(o, "[ 5 5 ] 0 1 1 @paint.png\n[ 9 9 ] 0 1 1 @dots\n", g);
    ASSERT_EQ(o.decals.size(), 2u);
    EXPECT_EQ(o.decals[0].normal_map, 5u);
    EXPECT_EQ(o.decals[0].specular_map, 6u);
    EXPECT_EQ(o.decals[1].normal_map, 0u);
    const std::vector<std::string> want = {"@paint.png", "@paint_tnorm.png", "@paint_tnorm.ppm", "@paint_tspec.png",
                                           "@dots",      "@dots_tnorm.png",  "@dots_tnorm.ppm",  "@dots_tspec.png",
                                           "@dots_tspec.ppm"};
    EXPECT_EQ(asked, want);
}

TEST(Decals, BucketsAndRegions) {
    TrackObjects o;
    o.extent = 800;  // buckets of 100 ft
    // The file's decals off the ground, or larger than the track, are left
    // out with a message.
    console_reset_count();
    read_decals(o,
                "[ 1e30 -1e30 ] 0 1 1 @far.png\n"
                "[ 1e39 5 ] 0 1 1 @farther.png\n"          // beyond a float: the scanner saturates it
                "[ 5 5 ] 0 -1e39 1e39 @huge.png\n",
                {});
    EXPECT_TRUE(o.decals.empty());
    EXPECT_NE(console_last_messages(1).find("decals: 3 item(s) left out"), std::string::npos) << console_last_messages(1);
    read_decals(o,
                "[ 400 50 ] 0 20 1 @paint.png\n"           // across x = 400: buckets 3 and 4 of row 0
                "[ 150 150 ] 1.5707963 10 4 @arrow.png\n",  // turned: 40 ft along z
                {});
    // The editor may place decals anywhere: the buckets still hold them.
    for (Decal d : {Decal{"@far.png", 0, 1e30f, -1e30f, 0, 1, 1}, Decal{"@corner.png", 0, 790, 790, 0, 1, 1},
                    Decal{"@farther.png", 0, 3.4e38f, 5, 0, 1, 1}, Decal{"@huge.png", 0, 5, 5, 0, -3.4e38f, 3.4e38f}}) {
        o.decals.push_back(d);  // angle 0: sin 0, cos 1
        add_decal_to_buckets(o, int(o.decals.size()) - 1);
    }
    ASSERT_EQ(o.decals.size(), 6u);
    auto bucket = [&o](int i, int j) { return o.buckets[size_t(j * DECAL_BUCKETS + i)]; };
    // The overflowing one is clamped into every bucket, not wrapped to none.
    for (const std::vector<int>& b : o.buckets) EXPECT_EQ(b.back(), 5);
    remove_decal_from_buckets(o, 5);
    for (const std::vector<int>& b : o.buckets) EXPECT_TRUE(b.empty() || b.back() != 5);

    EXPECT_EQ(bucket(3, 0), std::vector<int>{0});
    EXPECT_EQ(bucket(4, 0), std::vector<int>{0});
    EXPECT_TRUE(bucket(2, 0).empty());
    // Turned by 90°: 10 ft along x, 40 ft along z (130..170).
    int i0, i1, j0, j1;
    decal_bucket_range(o, o.decals[1], i0, i1, j0, j1);
    EXPECT_EQ((std::array<int, 4>{i0, i1, j0, j1}), (std::array<int, 4>{1, 1, 1, 1}));
    // Huge coordinates clamp to the edge buckets.
    EXPECT_EQ(bucket(7, 0), (std::vector<int>{2, 4}));
    EXPECT_EQ(bucket(7, 7), std::vector<int>{3});

    EXPECT_EQ(decals_in_region(o, 410, 10, 420, 20), std::vector<int>{0});             // one bucket
    EXPECT_EQ(decals_in_region(o, 0, 0, 800, 800), (std::vector<int>{0, 1, 2, 3, 4}));  // merged, sorted
    EXPECT_EQ(decals_in_region(o, 350, 0, 450, 60), std::vector<int>{0});              // two buckets, no repeat
    EXPECT_TRUE(decals_in_region(o, 0, 400, 300, 600).empty());
    EXPECT_EQ(decals_in_region(o, NAN, NAN, 50, 50), std::vector<int>{});  // a NaN corner is ignored

    remove_decal_from_buckets(o, 0);
    EXPECT_TRUE(bucket(3, 0).empty());
    EXPECT_TRUE(bucket(4, 0).empty());
    add_decal_to_buckets(o, 0);
    add_decal_to_buckets(o, 0);  // twice: still once
    EXPECT_EQ(bucket(4, 0), std::vector<int>{0});

    // Values that are not numbers (from a script or the editor) never reach
    // the buckets: the reader's check is the same one.
    TrackObjects bad;
    bad.extent = 800;
    bad.decals.push_back({"@x.png", 0, NAN, 5, 0, 1, 1, 0, 1});
    add_decal_to_buckets(bad, 0);
    EXPECT_EQ(bad.buckets[0], std::vector<int>{0});  // NaN clamps to bucket 0 instead of indexing anywhere
}

TEST(Decals, TexturesTheRendererCannotLoadAreSkipped) {
    TrackObjects o;
    o.extent = 100;
    Presentation g;
    g.on_load_texture = [](const std::string& n) { return n == "@gone.png" ? 0u : 7u; };
    read_decals(o, "[ 1 1 ] 0 1 1 @gone.png\n[ 2 2 ] 0 1 1 @here.png\n", g);
    ASSERT_EQ(o.decals.size(), 1u);
    EXPECT_EQ(o.decals[0].texture_id, 7u);
}

// Writers replace their files through a temporary file in the home folder.
class ObjectFiles : public ::testing::Test {
protected:
    void SetUp() override {
        home = fs::temp_directory_path() / ("objects_test_" + std::to_string(::getpid()));
        fs::create_directories(home / "Rutline" / "track");
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        reset_search_folders();
        console_reset_count();
    }
    void TearDown() override {
        reset_search_folders();
        fs::remove_all(home);
    }
    std::string file(const char* name) {
        std::ifstream in(home / "Rutline" / "track" / name);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path home;
};

TEST_F(ObjectFiles, WritersRoundTripAndAFailedWriteKeepsTheOldFile) {
    GroundHeight ground = [](float, float) { return 3.0f; };
    TrackObjects o;
    add_billboard(o, {0, 0, 0}, 6, 0.5f, "@marshal.png", ground, {});  // not the file's
    read_billboards(o, "[1 0.5 2] 20 0.5 #102030#@tree.png\n[3 0 4] 5.5 2 @crowd.png\n", ground, {});
    o.billboards.push_back(o.billboards.back());
    o.billboards.back().texture = "@has space.png";  // cannot be read back
    read_statues(o, "[5 1 6] 4 @tower.qm @tower.png null\n[7 0 8] -7 null null null\n", ground, {});
    o.extent = 100;
    read_decals(o, "[10 20] 0.5 4 2 @paint.png\n", {});
    ASSERT_TRUE(write_billboards(o, "track"));
    ASSERT_TRUE(write_statues(o, "track"));
    ASSERT_TRUE(write_decals(o, "track"));
    EXPECT_EQ(file("billboards"),
              "[1.000000 0.500000 2.000000] 20.000000 0.500000 #102030#@tree.png\n"
              "[3.000000 0.000000 4.000000] 5.500000 2.000000 @crowd.png\n");
    EXPECT_GE(console_message_count(), 1);  // the name with a blank, with a message

    TrackObjects back;
    read_billboards(back, file("billboards"), ground, {});
    read_statues(back, file("statues"), ground, {});
    read_decals(back, file("decals"), {});
    back.extent = 100;
    ASSERT_EQ(back.billboards.size(), 2u);
    EXPECT_EQ(back.billboards[0].colour, o.billboards[1].colour);
    EXPECT_FLOAT_EQ(back.billboards[0].position.y, 3.5f);
    ASSERT_EQ(back.statues.size(), 2u);
    EXPECT_EQ(back.statues[0].model, "@tower.qm");
    EXPECT_EQ(back.statues[0].texture, "@tower.png");
    EXPECT_FLOAT_EQ(back.statues[1].angle, -7);
    ASSERT_EQ(back.decals.size(), 1u);
    EXPECT_FLOAT_EQ(back.decals[0].angle, 0.5f);
    EXPECT_EQ(format_statues(back), format_statues(o));
    EXPECT_EQ(format_decals(back), format_decals(o));

    // A disk that fills up half way: the write fails with a message, the old
    // file stays whole.
    std::string before = file("statues");
    simulate_write_failure_after(10);
    int messages = console_message_count();
    TrackObjects fewer = o;
    fewer.statues.pop_back();
    bool wrote = write_statues(fewer, "track");
    simulate_write_failure_after(-1);
    EXPECT_FALSE(wrote);
    EXPECT_GT(console_message_count(), messages);
    EXPECT_EQ(file("statues"), before);
}

}  // namespace
