// Loading and saving a track's terrain files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>

#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include "files/files.h"

#include "image/image.h"
#include "terrain/terrain.h"

namespace {

using Files = std::map<std::string, std::string>;

// Returns a reader that looks names up in `files` by reference, so the map must outlive every
// call. An unknown name returns false and leaves `bytes` alone; a known one copies the whole
// content into `bytes`.
TrackFileReader reader(const Files& files) {
    return [&files](const char* name, std::string& bytes) {
        auto it = files.find(name);
        if (it == files.end()) return false;
        bytes = it->second;
        return true;
    };
}

// Builds a binary netpbm image: the header "magic\nw h\n255\n", then w*h*channels bytes all equal
// to `value`. For example, a P6 image of 9 x 9 has 243 pixel bytes after the header.
std::string ppm(const char* magic, int w, int h, int channels, uint8_t value) {
    std::string s = std::string(magic) + "\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    return s + std::string(static_cast<size_t>(w) * h * channels, static_cast<char>(value));
}

// Sample q of vertex k of the 9 x 9 fixture.
uint16_t fixture_sample(int k) { return static_cast<uint16_t>((k * 7919) % 65536); }

// Inline height samples: a ':' marker, then each of the n*n samples as two bytes, low byte first.
// For n = 9 that is 1 + 162 bytes. The digest check strips the ':' with substr(1).
std::string inline_samples(int n) {
    std::string s = ":";
    for (int k = 0; k < n * n; k++) {
        s += static_cast<char>(fixture_sample(k) & 255);
        s += static_cast<char>(fixture_sample(k) >> 8);
    }
    return s;
}

// A complete 9 x 9 track (e = 2, cell 1.5, heights -2..6) with two tiles.
Files fixture() {
    Files f;
    // Exponent 2 gives (2 << 2) + 1 = 9 vertices per side. The cells are 1.5 ft, and samples
    // 0..65535 span heights -2..6.
    f["terrain.hf"] = "2 1.5 -2 6\n" + inline_samples(9);
    f["shadingx2.ppm"] = ppm("P6", 9, 9, 3, 100);
    f["shadows.pgm"] = ppm("P5", 9, 9, 1, 55);
    f["tileinfo"] = "name dirt\ntexture @dirt.png\naddtile\ntexture @grass.png\naddtile\n";
    // Sixteen bytes make a 4 x 4 tile map over the 8 x 8 cells, so each byte covers 2 x 2 cells.
    // Byte 5 is 1 + 4 * 1, which is tile (1, 1), and it is the only one set to tile 1.
    std::string map(16, '\0');
    map[5] = 1;
    f["tilemap"] = map;
    return f;
}

// Maps a 16-bit sample linearly onto -2..6. Sample 0 gives -2, sample 65535 gives 6, and
// fixture_sample(1) = 7919 gives about -1.033.
float fixture_height(int k) { return -2.0f + 8.0f * static_cast<float>(fixture_sample(k)) / 65535.0f; }

// With shadows.pgm at 55, the test expects a stored shadow of 200, which is 255 - 55. The second
// tile has no name line, so it takes its texture string as its name.
TEST(TerrainLoad, FixtureLoadsWithoutAWord) {
    Files f = fixture();
    Terrain t;
    console_reset_count();
    ASSERT_EQ(load_terrain_from(t, "@tracks/fix", reader(f), 0), 1);
    EXPECT_EQ(console_message_count(), 0);
    ASSERT_EQ(t.vertices_per_side, 9);
    for (int k = 0; k < 81; k++) EXPECT_FLOAT_EQ(t.heights[k], fixture_height(k)) << k;
    EXPECT_EQ(t.base_heights, t.heights);
    EXPECT_EQ(t.shading[40], 100);
    EXPECT_EQ(t.shadow[40], 200);
    ASSERT_EQ(terrain_tile_count(t), 2);
    EXPECT_EQ(t.tiles[0].name, "dirt");
    EXPECT_EQ(t.tiles[1].name, "@grass.png");
    // At x = z = 3.1 ft the point is in cell 2, and with two cells per tile byte that is tile (1,
    // 1): the only byte set to 1.
    EXPECT_EQ(terrain_tile_at(t, 1.0f * 3.0f + 0.1f, 3.1f), 1);  // tile (1, 1)
    EXPECT_EQ(t.folder, "@tracks/fix");
    // The digest covers the samples, low byte first.
    std::string raw = inline_samples(9).substr(1);
    EXPECT_EQ(t.digest, ripemd160(raw.data(), raw.size()));
}

// A 16-bit greyscale PNG made by a tool outside the program.
bool python_png(const std::filesystem::path& file, int w, int h, const std::function<int(int, int)>& value) {
    // Writes the samples as a Python list of lists. The trailing commas after each value and row
    // are legal in Python.
    std::string rows;
    for (int j = 0; j < h; j++) {
        rows += "[";
        for (int i = 0; i < w; i++) rows += std::to_string(value(i, j)) + ",";
        rows += "],";
    }
    std::filesystem::path script = file.string() + ".py";
    // The script packs each row as a filter byte 0 followed by big-endian 16-bit values. The IHDR
    // asks for bit depth 16 and colour type 0 (greyscale). Each chunk carries its zlib CRC-32 over
    // type plus data.
    std::ofstream(script) << "import struct, zlib\n"
                             "rows = [" << rows << "]\n"
                             "w, h = " << w << ", " << h << "\n"
                             "raw = b''.join(b'\\x00' + b''.join(struct.pack('>H', v) for v in r) for r in rows)\n"
                             "def chunk(t, b):\n"
                             "    return struct.pack('>I', len(b)) + t + b + struct.pack('>I', zlib.crc32(t + b) & 0xffffffff)\n"
                             "png = b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 16, 0, 0, 0, 0))\n"
                             "png += chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b'')\n"
                             "open('" << file.string() << "', 'wb').write(png)\n";
    // Succeeds only when python3 exits with status 0 and the PNG exists, so a missing interpreter
    // makes the caller skip.
    std::string cmd = "python3 '" + script.string() + "'";
    return std::system(cmd.c_str()) == 0 && std::filesystem::exists(file);
}

// A per-process scratch folder. Tests in one process reuse the same path one after another; each
// destructor removes the whole tree.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        // The process id in the name keeps test processes running at the same time from sharing a
        // folder.
        path = std::filesystem::temp_directory_path() / ("terrain_test_" + std::to_string(getpid()));
        std::filesystem::create_directories(path);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    void put(const std::string& name, const std::string& bytes) const {
        std::ofstream(path / name, std::ios::binary) << bytes;
    }
};

TEST(TerrainLoad, OutsidePngGivesTheSameFieldAsInlineSamples) {
    TempDir dir;
    if (!python_png(dir.path / "terrain.png", 9, 9, [](int i, int j) { return fixture_sample(i + 9 * j); }))
        GTEST_SKIP() << "python3 is not available";
    Files f = fixture();
    for (auto& [name, bytes] : f)
        if (name != "terrain.hf") dir.put(name, bytes);
    // The header ends without ':' samples, so the heights must come from terrain.png in the same
    // folder.
    dir.put("terrain.hf", "2 1.5 -2 6\n");
    Terrain from_png, from_inline;
    console_reset_count();
    // Goes through the real files module rather than the map reader. The result must match the
    // inline load sample for sample, and so must the digest.
    ASSERT_EQ(load_terrain(from_png, dir.path.string(), 0), 1);  // through the files module
    EXPECT_EQ(console_message_count(), 0);
    ASSERT_EQ(load_terrain_from(from_inline, "x", reader(f), 0), 1);
    EXPECT_EQ(from_png.heights, from_inline.heights);
    EXPECT_EQ(from_png.digest, from_inline.digest);

    // A smaller image repeats its last column and row.
    ASSERT_TRUE(python_png(dir.path / "terrain.png", 3, 2, [](int i, int j) { return 1000 * (i + 3 * j); }));
    Terrain small;
    ASSERT_EQ(load_terrain(small, dir.path.string(), 0), 1);
    const struct {
        int i, j, q;
    } cases[] = {{0, 0, 0}, {2, 0, 2000}, {8, 0, 2000}, {1, 1, 4000}, {8, 8, 5000}, {0, 8, 3000}};
    for (auto c : cases)
        EXPECT_FLOAT_EQ(terrain_vertex_height(small, c.i, c.j), -2.0f + 8.0f * c.q / 65535.0f) << c.i << "," << c.j;
}

TEST(TerrainLoad, FindsAGzippedHeightFieldThroughTheDataFolders) {
    TempDir dir;
    std::filesystem::create_directories(dir.path / "data/tracks/gz");
    std::filesystem::create_directories(dir.path / "home");
    Files f = fixture();
    for (auto& [name, bytes] : f)
        if (name != "terrain.hf") dir.put("data/tracks/gz/" + name, bytes);
    // Only the gzipped terrain.hf.gz exists, so the loader has to find the compressed form.
    gzFile gz = gzopen((dir.path / "data/tracks/gz/terrain.hf.gz").c_str(), "wb");
    ASSERT_NE(gz, nullptr);
    gzwrite(gz, f["terrain.hf"].data(), static_cast<unsigned>(f["terrain.hf"].size()));
    gzclose(gz);
    // Saves both variables so they can be put back before any ASSERT can return early from the
    // test.
    std::string old_home = getenv("QZ_HOME") ? getenv("QZ_HOME") : "";
    std::string old_xdg = getenv("XDG_DATA_HOME") ? getenv("XDG_DATA_HOME") : "";
    // QZ_HOME points at the data folder that holds tracks/gz, and XDG_DATA_HOME at an empty
    // folder. reset_search_folders then makes "@tracks/gz" resolve with these new values.
    setenv("QZ_HOME", (dir.path / "data").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir.path / "home").c_str(), 1);
    reset_search_folders();
    Terrain t, want;
    console_reset_count();
    int ok = load_terrain(t, "@tracks/gz", 0);
    int messages = console_message_count();
    setenv("QZ_HOME", old_home.c_str(), 1);
    if (old_xdg.empty()) unsetenv("XDG_DATA_HOME");
    else setenv("XDG_DATA_HOME", old_xdg.c_str(), 1);
    // Resets again after the variables are restored, so later tests see the usual folders.
    reset_search_folders();
    ASSERT_EQ(ok, 1);
    EXPECT_EQ(messages, 0);
    ASSERT_EQ(load_terrain_from(want, "x", reader(f), 0), 1);
    EXPECT_EQ(t.heights, want.heights);
}

TEST(TerrainSave, SaveThenLoadKeepsHeightsWithinHalfAStep) {
    std::mt19937 rng(8);
    std::uniform_real_distribution<float> d(-3.0f, 17.0f);
    std::vector<float> h(81);
    for (float& v : h) v = d(rng);
    for (bool flat : {false, true}) {
        Terrain t;
        // The same round trip runs twice: on random heights and on a flat field whose height range
        // is zero.
        ASSERT_TRUE(make_terrain(t, 2, 0.75f, flat ? std::vector<float>(81, 4.25f) : h));
        t.shading[7] = 200;
        t.shading[8] = 60;
        t.tiles.push_back(default_surface_tile());
        t.tile_map[3] = 1;
        Files out;
        auto writer = [&out](const char* name, const std::string& bytes) {
            out[name] = bytes;
            return true;
        };
        ASSERT_EQ(save_terrain_to(t, writer), 1);
        EXPECT_EQ(out["terrain.hf"].back(), '\n');
        // Replaces the saved tile list with two plain tiles, so tile number 1 written into
        // tile_map[3] still names a tile when the file is loaded back.
        out["tileinfo"] = "addtile\naddtile\n";
        Terrain back;
        console_reset_count();
        ASSERT_EQ(load_terrain_from(back, "x", reader(out), 0), 1);
        EXPECT_EQ(console_message_count(), 0);
        // Heights are stored as 16-bit steps over highest - lowest, so the rounding error is at
        // most half a step, range / 131070. The 1e-5 covers float error and the flat case, where
        // the range is 0.
        float tol = (t.highest - t.lowest) / 131070.0f + 1e-5f;
        for (int k = 0; k < 81; k++) EXPECT_NEAR(back.heights[k], t.heights[k], tol) << k;
        EXPECT_EQ(back.shading, t.shading);  // from shadingx2.ppm, unchanged
        EXPECT_EQ(back.tile_map, t.tile_map);
        // shading.ppm holds the doubled bytes, 255 from 128 up.
        Image img;
        ASSERT_TRUE(decode_image(out["shading.ppm"], img));
        // shading.ppm holds each shading byte doubled and clamped: 200 becomes 255 and 60 becomes
        // 120.
        EXPECT_EQ(img.pixels[7], 255);
        EXPECT_EQ(img.pixels[8], 120);
    }
}

TEST(TerrainSave, WritesIntoItsFolderAndRefusesAnEmptyTerrain) {
    TempDir dir;
    Terrain t;
    ASSERT_TRUE(make_terrain(t, 2, 1.0f, std::vector<float>(81, 1.0f)));
    t.folder = (dir.path / "track").string();
    // Expects the five listed files inside `folder`, with the missing "track" folder created along
    // the way.
    ASSERT_EQ(save_terrain(t), 1);
    for (const char* name : {"terrain.hf", "terrain.png", "shading.ppm", "shadingx2.ppm", "tilemap"})
        EXPECT_TRUE(std::filesystem::exists(dir.path / "track" / name)) << name;
    Terrain empty;
    console_reset_count();
    // A terrain never made has no grid, so saving it returns 0 and prints at least one message.
    EXPECT_EQ(save_terrain(empty), 0);
    EXPECT_GT(console_message_count(), 0);
}

TEST(TerrainLoad, BadOrMissingFilesGiveTheirMessage) {
    const std::string F = "@tracks/fix";
    const struct {
        const char* what;
        std::function<void(Files&)> change;
        int result;
        const char* message;  // expected among the messages printed
    } cases[] = {
        {"no terrain.hf", [](Files& f) { f.erase("terrain.hf"); }, 0, "Can't open '@tracks/fix/terrain.hf'\n"},
        {"three numbers", [](Files& f) { f["terrain.hf"] = "2 1.5 -2"; }, 0, "Error reading heights\n"},
        {"empty header", [](Files& f) { f["terrain.hf"] = ""; }, 0, "Bad height field parameters\n"},
        {"huge exponent", [](Files& f) { f["terrain.hf"] = "40 1 0 1 :"; }, 0, "Bad height field parameters\n"},
        {"negative exponent", [](Files& f) { f["terrain.hf"] = "-1 1 0 1 :"; }, 0, "Bad height field parameters\n"},
        {"zero spacing", [](Files& f) { f["terrain.hf"] = "2 0 0 1 :"; }, 0, "Bad height field parameters\n"},
        {"nan spacing", [](Files& f) { f["terrain.hf"] = "2 nan 0 1 :"; }, 0, "Bad height field parameters\n"},
        {"infinite height", [](Files& f) { f["terrain.hf"] = "2 1 0 inf :"; }, 0, "Bad height field parameters\n"},
        {"short samples", [](Files& f) { f["terrain.hf"] = "2 1.5 -2 6 :\x01\x02\x03"; }, 1,
         "Height field has 1 of 81 samples: the rest are at the lowest height\n"},
        {"header only, no png", [](Files& f) { f["terrain.hf"] = "2 1.5 -2 6"; }, 1,
         "Can't read '@tracks/fix/terrain.png': the ground is flat at the lowest height\n"},
        {"broken png", [](Files& f) { f["terrain.hf"] = "2 1.5 -2 6\n"; f["terrain.png"] = "\x89PNG junk"; }, 1,
         "Can't read '@tracks/fix/terrain.png': the ground is flat at the lowest height\n"},
        {"no shading", [](Files& f) { f.erase("shadingx2.ppm"); }, 0, "Can't open '@tracks/fix/shading.ppm'\n"},
        {"shading garbage", [](Files& f) { f["shadingx2.ppm"] = "P6 9 9 255 "; }, 0, "Error reading shading\n"},
        {"shading grey", [](Files& f) { f["shadingx2.ppm"] = ppm("P5", 9, 9, 1, 1); }, 0, "Error reading shading\n"},
        {"shading size", [](Files& f) { f["shadingx2.ppm"] = ppm("P6", 8, 8, 3, 1); }, 0, "Bad shading dimensions (8x8)\n"},
        {"shadows garbage", [](Files& f) { f["shadows.pgm"] = "P5 9"; }, 0, "Error reading shadows\n"},
        {"shadows size", [](Files& f) { f["shadows.pgm"] = ppm("P5", 9, 10, 1, 1); }, 0, "Bad shadow dimensions (9x10)\n"},
        {"no surfaces", [](Files& f) { f.erase("tileinfo"); }, 0, "Can't open '@tracks/fix/texturelist'\n"},
        {"zero tiles", [](Files& f) { f["tileinfo"] = "name nothing\n"; }, 1, "No surface tiles: using the default surface\n"},
        {"no tilemap", [](Files& f) { f.erase("tilemap"); }, 0, "Can't open '@tracks/fix/tilemap'\n"},
        {"short tilemap", [](Files& f) { f["tilemap"] = "\x01"; }, 1, "tilemap has 1 of 16 bytes: the rest are tile 0\n"},
    };
    // Each case changes one file of a fresh fixture. A result of 0 must leave the terrain empty; a
    // result of 1 must leave every tile number valid and heights finite.
    for (auto& c : cases) {
        Files f = fixture();
        c.change(f);
        Terrain t;
        console_clear_history();
        EXPECT_EQ(load_terrain_from(t, F, reader(f), 0), c.result) << c.what;
        bool found = false;
        // The expected message must equal one whole history line, newline included, so its wording
        // has to match exactly. A missing shadingx2.ppm is reported as shading.ppm, and a missing
        // tileinfo as texturelist.
        for (int k = 0; k < console_history_count(); k++) found = found || console_history_line(k) == std::string(c.message);
        EXPECT_TRUE(found) << c.what << ": got\n" << console_last_messages(5);
        if (c.result == 0) {
            EXPECT_EQ(t.vertices_per_side, 0) << c.what;
            EXPECT_TRUE(t.heights.empty()) << c.what;
        } else {
            // Usable: every tile number names a tile, sampling works.
            for (uint8_t b : t.tile_map) EXPECT_LT(b, terrain_tile_count(t)) << c.what;
            EXPECT_TRUE(std::isfinite(terrain_height(t, 4.0f, 4.0f))) << c.what;
        }
    }
}

// ru_maxrss is the peak resident size, in KiB on Linux. It never falls, so any large allocation
// during the cases would show as a lasting rise.
long peak_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// A header declaring the largest grid (4097 x 4097 vertices, about 0.7 GB of
// arrays) is checked against its shading before anything is allocated: each
// refusal leaves the process's peak memory where it was.
TEST(TerrainLoad, LargeDeclaredGridsAreCheckedBeforeAllocating) {
    const struct {
        const char* what;
        std::string hf, shading;
        const char* message;
    } cases[] = {
        {"17 bytes, no shading", "11 1 0 1\n", "", "Can't open 'x/shading.ppm'\n"},
        {"shading of the fixture", "11 1 0 1\n", ppm("P6", 9, 9, 3, 1), "Bad shading dimensions (9x9)\n"},
        {"shading one short", "10 1 0 1\n:", ppm("P6", 2048, 2048, 3, 1), "Bad shading dimensions (2048x2048)\n"},
    };
    long before = peak_kib();
    for (auto& c : cases) {
        Files f = fixture();
        f["terrain.hf"] = c.hf;
        f.erase("shadingx2.ppm");
        if (!c.shading.empty()) f["shadingx2.ppm"] = c.shading;
        Terrain t;
        console_clear_history();
        EXPECT_EQ(load_terrain_from(t, "x", reader(f), 0), 0) << c.what;
        EXPECT_NE(console_last_messages(5).find(c.message), std::string::npos) << c.what << ": "
                                                                                << console_last_messages(5);
        EXPECT_TRUE(t.heights.empty()) << c.what;
    }
    // The cases' own files (a 12 MB shading) fit well under this.
    EXPECT_LT(peak_kib() - before, 64L * 1024) << "KiB of peak memory added";
}

TEST(TerrainLoad, DefaultsAndCompanions) {
    // Missing samples and a missing image give the lowest height; shading.ppm
    // is halved; no shadows means fully lit; tile numbers past the count are
    // clamped; the older texturelist works when there is no tileinfo.
    Files f = fixture();
    // The two bytes give one sample, so vertex 80 and the rest fall back to the lowest height, -2.
    f["terrain.hf"] = "2 1.5 -2 6 :\x01\x02";
    f.erase("shadingx2.ppm");
    // Without shadingx2.ppm, shading.ppm is read and halved: 201 becomes 100.
    f["shading.ppm"] = ppm("P6", 9, 9, 3, 201);
    f.erase("shadows.pgm");
    f.erase("tileinfo");
    f["texturelist"] = "0.5 4 9 dirt.png\ngrass.png\n";
    // Tile number 200 is past the two tiles, so every byte is clamped to the last tile, 1.
    f["tilemap"] = std::string(16, static_cast<char>(200));
    Terrain t;
    ASSERT_EQ(load_terrain_from(t, "x", reader(f), 0), 1);
    EXPECT_FLOAT_EQ(t.heights[80], -2.0f);
    EXPECT_EQ(t.shading[0], 100);
    EXPECT_EQ(t.shadow[0], 0);
    EXPECT_EQ(terrain_tile_count(t), 2);
    EXPECT_EQ(t.tile_map[15], 1);
    EXPECT_FLOAT_EQ(t.tiles[0].friction_coefficient[7], 0.5f);
}

// These globals let the hook lambdas work without captures.
int g_textures = 0;
std::string g_log;

TEST(TerrainLoad, HooksGiveTexturesAndVertexNormals) {
    TerrainHooks hooks;
    // Each call returns a new, nonzero texture number, so a zero texture means a tile's texture
    // was never loaded.
    hooks.load_texture = [](const char*) { return ++g_textures; };
    // Rendering setup succeeds only for method 3, the method this load passes. The test then
    // checks for a shader path and per-vertex normals.
    hooks.setup_rendering = [](Terrain&, int method) { return method == 3; };
    hooks.log = [](const char* text) { g_log += text; };
    hooks.verbose = 2;
    hooks.texture_memory = [] { return static_cast<unsigned long>(g_textures) * 1000ul; };
    set_terrain_hooks(hooks);
    Files f = fixture();
    Terrain t;
    ASSERT_EQ(load_terrain_from(t, "x", reader(f), 3), 1);
    set_terrain_hooks(TerrainHooks{});
    EXPECT_NE(t.tiles[0].texture, 0);
    EXPECT_NE(t.tiles[0].roost[0].texture, 0);
    EXPECT_NE(g_log.find(digest_hex(t.digest) + "\n"), std::string::npos) << g_log;
    EXPECT_NE(g_log.find("bytes texture memory used before ground tiles loaded\n"), std::string::npos) << g_log;
    EXPECT_NE(g_log.find("bytes texture memory used after ground tiles loaded\n"), std::string::npos) << g_log;
    ASSERT_TRUE(t.shader_path);
    ASSERT_EQ(t.vertex_normals.size(), 81u * 3u);
    Vec3 n = terrain_vertex_normal(t, 4, 4);
    // Vertex (4, 4) is index 4 + 9 * 4 = 40. Three bytes are stored per vertex, with the normal's
    // x and z encoded as n * 127 + 128.
    EXPECT_EQ(t.vertex_normals[3 * 40], static_cast<uint8_t>(n.x * 127.0f + 128.0f));
    // The middle byte is the light fraction: 55, the same value as the shadows.pgm byte.
    EXPECT_EQ(t.vertex_normals[3 * 40 + 1], 55);  // the light fraction
    EXPECT_EQ(t.vertex_normals[3 * 40 + 2], static_cast<uint8_t>(n.z * 127.0f + 128.0f));
}

}  // namespace
