// Terrain level of detail: counts per grid size, ring windows, thresholds
// over a budget, a watertight mesh after selection, and the compositor's
// exact bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include "render/scene/scene.h"

namespace {

struct Field {
    int e;
    std::vector<float> h;
    HeightGrid grid() const {
        HeightGrid g;
        g.exponent = e;
        g.cell = 2;
        g.heights = h.data();
        return g;
    }
};

Field bumpy(int e) {
    Field f{e, {}};
    int n = (2 << e) + 1;
    f.h.resize(size_t(n) * size_t(n));
    for (int j = 0; j < n; j++)
        for (int i = 0; i < n; i++)
            f.h[size_t(i + n * j)] = 6 * std::sin(i * 0.21f) * std::cos(j * 0.13f) + ((i * 7 + j * 13) % 5) * 0.3f;
    return f;
}

TEST(TerrainLod, CountsPerGridExponent) {
    struct Case {
        int e, far;
    } cases[] = {{3, 1}, {5, 1}, {6, 1}, {7, 2}, {8, 4}, {10, 16}};
    for (const Case& c : cases) EXPECT_EQ(far_texture_count(c.e), c.far) << c.e;
    EXPECT_EQ(far_texture_size(8, 64), 64);
    EXPECT_LT(far_texture_size(11, 1024), 1024);  // 1024 textures of 1024^2 would be gigabytes
    // Windows never larger than the grid.
    EXPECT_EQ(ring_window_size(0, 1), 2);
    EXPECT_EQ(ring_window_origin(1000, 0, 1), 0);
}

TEST(TerrainLod, RingWindowsClampToTheField) {
    const int e = 8;
    for (int level = 0; level <= 5; level++) {
        EXPECT_EQ(ring_window_origin(-5000, level, e), 0);
        EXPECT_EQ(ring_window_origin(99999, level, e), (1 << (e - level)) - 4) << level;
    }
    // Camera at cell 100, level 2 (8 cells per texture): floor((100 - 4) / 8) - 1 = 11.
    EXPECT_EQ(ring_window_origin(100, 2, e), 11);
    EXPECT_EQ(camera_cell(NAN, 2, 512), 0);
    EXPECT_EQ(camera_cell(1e30f, 2, 512), 513);
    EXPECT_EQ(camera_cell(-1e30f, 2, 512), -1);
}

TEST(TerrainLod, ABudgetedPassEqualsOneWholePass) {
    Field f = bumpy(5);
    HeightGrid g = f.grid();
    TerrainLodState whole, parts;
    EXPECT_TRUE(update_terrain_lod(whole, g, 0.125f / 70, 2147483647));
    int calls = 0;
    while (!update_terrain_lod(parts, g, 0.125f / 70, 5000)) ASSERT_LT(++calls, 100000);
    EXPECT_GT(calls, 10);
    EXPECT_EQ(whole.front, parts.front);
    EXPECT_FALSE(update_terrain_lod(whole, g, 0.125f / 70, 2147483647));  // nothing changed
    g.modification_count++;
    EXPECT_TRUE(update_terrain_lod(whole, g, 0.125f / 70, 2147483647));
    // A parent is never refined later than its children.
    for (int k = 0; k < 5; k++)
        for (int b = 0; b < (1 << k); b++)
            for (int a = 0; a < (1 << k); a++)
                for (int q = 0; q < 4; q++)
                    EXPECT_GE(whole.front[node_index(k, a, b)], whole.front[node_index(k + 1, 2 * a + (q & 1), 2 * b + (q >> 1))]);
}

// Every interior edge of every fan is met by the same edge, reversed, in a
// neighbouring triangle: no cracks, no T-junctions.
TEST(TerrainLod, SelectionOnABumpyFieldHasNoCracks) {
    const int e = 7;
    Field f = bumpy(e);
    HeightGrid g = f.grid();
    TerrainLodState lod;
    update_terrain_lod(lod, g, 0.125f / 70, 2147483647);
    const Vec3 cameras[] = {{100, 20, 300}, {5, 3, 5}, {-400, 50, 200}, {256, 500, 256}};
    for (Vec3 cam : cameras) {
        TerrainSelection sel;
        select_terrain(sel, lod, g, cam);
        std::vector<TerrainLeaf> leaves;
        terrain_leaves(sel, g, -100, 100, cam, {0, -1, 0}, leaves);
        ASSERT_FALSE(leaves.empty());
        std::vector<std::array<int, 2>> v;
        for (const TerrainLeaf& l : leaves) leaf_triangles(l, e, v);
        std::set<std::array<int, 4>> edges;
        for (size_t t = 0; t < v.size(); t += 3)
            for (int k = 0; k < 3; k++) {
                auto a = v[t + size_t(k)], b = v[t + size_t((k + 1) % 3)];
                edges.insert({a[0], a[1], b[0], b[1]});
            }
        int cells = 2 << e, open = 0;
        for (const auto& ed : edges) {
            bool border = (ed[0] == ed[2] && (ed[0] == 0 || ed[0] == cells)) || (ed[1] == ed[3] && (ed[1] == 0 || ed[1] == cells));
            if (!border && !edges.count({ed[2], ed[3], ed[0], ed[1]})) open++;
        }
        EXPECT_EQ(open, 0) << "camera " << cam.x << " " << cam.z;
        // The area covered is the whole field, once.
        double area = 0;
        for (size_t t = 0; t < v.size(); t += 3) {
            double ax = v[t + 1][0] - v[t][0], az = v[t + 1][1] - v[t][1], bx = v[t + 2][0] - v[t][0], bz = v[t + 2][1] - v[t][1];
            area += (az * bx - ax * bz) / 2;  // positive: counter-clockwise seen from above
        }
        EXPECT_DOUBLE_EQ(area, double(cells) * cells);
    }
}

TEST(TerrainLod, NodesBehindTheCameraAreSkipped) {
    Field f = bumpy(6);
    HeightGrid g = f.grid();
    TerrainLodState lod;
    update_terrain_lod(lod, g, 0.125f / 70, 2147483647);
    TerrainSelection sel;
    Vec3 cam{256, 10, 128};
    select_terrain(sel, lod, g, cam);
    std::vector<TerrainLeaf> ahead, all;
    terrain_leaves(sel, g, -10, 10, cam, {0, 0, -1}, ahead);  // looking north
    terrain_leaves(sel, g, -10, 10, cam, {0, -1, 0}, all);
    EXPECT_LT(ahead.size(), all.size());
    for (const TerrainLeaf& l : ahead) {
        float size = float(2 << (6 - l.level)) * 2;
        EXPECT_LE(float(l.row) * size, cam.z);  // starts at or north of the camera
    }
}

TEST(TerrainLod, CompositorBytes) {
    const int e = 2, verts = (2 << e) + 1;
    Picture tile;
    tile.width = tile.height = 4;
    tile.channels = 3;
    for (int k = 0; k < 16; k++) tile.pixels.insert(tile.pixels.end(), {200, 100, 50});
    std::vector<uint8_t> map(16, 0);
    std::vector<uint8_t> shading(size_t(verts) * verts * 3, 128);
    CompositeInput in;
    in.exponent = e;
    in.tile_map = map.data();
    in.shading = shading.data();
    in.tile_picture = [&](int, int) { return &tile; };
    std::vector<uint8_t> out(8 * 8 * 3);
    composite_ground(in, 0, 0, 4, 8, out.data());
    for (size_t k = 0; k < out.size(); k += 3) {
        ASSERT_EQ(out[k], 200);
        ASSERT_EQ(out[k + 1], 100);
        ASSERT_EQ(out[k + 2], 50);
    }
    std::fill(shading.begin(), shading.end(), 64);
    composite_ground(in, 0, 0, 4, 8, out.data());
    EXPECT_EQ(out[0], 100);
    EXPECT_EQ(out[1], 50);
    EXPECT_EQ(out[2], 25);
    // The inner 7/8 of the tile picture: texel x = 0 of a one-tile texture
    // samples the picture at 1/16 of its width.
    Picture stripes;
    stripes.width = 16, stripes.height = 1, stripes.channels = 3;
    for (int x = 0; x < 16; x++) stripes.pixels.insert(stripes.pixels.end(), {uint8_t(x * 10), 0, 0});
    in.tile_picture = [&](int, int) { return &stripes; };
    in.shading = nullptr;
    std::vector<uint8_t> one(16 * 16 * 3);
    composite_ground(in, 1, 1, 1, 16, one.data());
    EXPECT_EQ(one[0], 10);            // first texel: picture x = 1
    EXPECT_EQ(one[15 * 3], 140);      // last texel: picture x = 14
}

}  // namespace

// Ruts re-lit: a slope dug towards the sun brightens, one away from it
// darkens, by the ratio of the Lambert terms against the flat loaded ground
// (sun along (1, 1, 0): flat 0.7071; slope 0.5 ft per ft gives normals
// (±0.4472, 0.8944, 0), so 0.9487 and 0.3162, ratios 1.342 and 0.447).
// A vertex dug below its loaded height darkens besides: 4 of its light per
// ft, to 0.55 at most (a flat floor 0.05 ft down: 100 x 0.8 = 80; 0.2 ft
// down: 55; on the slope towards the sun, 1.342 x 0.8 gives 107); raised
// ground keeps its slope term alone.
// Only stale vertices inside the region change, and their marks clear.
TEST(GroundShading, RutsRelightByTheirSlopeAgainstTheSun) {
    const int n = 5;
    struct Case {
        float slope;  // height per ft along +x, through the loaded height at vertex 2
        float dug;    // ft below the loaded height everywhere
        int expect;
    } cases[] = {{-0.5f, 0, 134}, {0.5f, 0, 45}, {0, 0, 100}, {0, 0.05f, 80},
                 {0, 0.2f, 55}, {0, -0.5f, 100}, {-0.5f, 0.05f, 107}};
    for (const Case& c : cases) {
        std::vector<float> heights(n * n), base(n * n, 7.0f);
        for (int j = 0; j < n; j++)
            for (int i = 0; i < n; i++) heights[size_t(i + n * j)] = 7.0f + c.slope * float(i - 2) - c.dug;
        std::vector<uint8_t> loaded(n * n * 3, 100), shading(n * n * 3, 100), stale(n * n, 0);
        stale[2 + n * 2] = 1;
        stale[4 + n * 4] = 1;  // outside the region
        ShadingGrid g;
        g.n = n, g.cell = 1, g.heights = heights.data(), g.base_heights = base.data();
        g.base_shading = loaded.data(), g.shading = shading.data(), g.stale = stale.data();
        refresh_ground_shading(g, {2, 2, 0}, 1, 3, 1, 3);
        for (int k = 0; k < 3; k++) EXPECT_EQ(shading[3 * (2 + n * 2) + k], c.expect) << c.slope << " " << c.dug;
        EXPECT_EQ(stale[2 + n * 2], 0);
        EXPECT_EQ(shading[3 * (1 + n * 2)], 100) << "not stale: unchanged";
        EXPECT_EQ(shading[3 * (4 + n * 4)], 100) << "outside the region: unchanged";
        EXPECT_EQ(stale[4 + n * 4], 1);
    }
}

TEST(TerrainMethods, SetUpTables) {
    // Shading textures per side for fields of 2^6 … 2^10 tiles.
    const int counts[][2] = {{6, 1}, {7, 1}, {8, 2}, {9, 3}, {10, 6}};
    for (const auto& c : counts) EXPECT_EQ(shading_texture_count(c[0]), c[1]) << "e " << c[0];
    // Method by request and framebuffer support (supported, made).
    struct MethodCase {
        int requested;
        bool supported, made;
        int method;
    };
    const MethodCase methods[] = {{1, true, true, 1},  {2, true, true, 2},   {2, false, false, 2},
                                  {3, true, true, 3},  {3, false, false, 1}, {3, true, false, 1}};
    for (const MethodCase& c : methods)
        EXPECT_EQ(terrain_method(c.requested, c.supported, c.made), c.method) << c.requested << c.supported << c.made;
    // D: methods 1 and 2 stop at 256, method 3 takes the setting.
    EXPECT_EQ(terrain_texture_size(1, 512), 256);
    EXPECT_EQ(terrain_texture_size(2, 1024), 256);
    EXPECT_EQ(terrain_texture_size(3, 512), 512);
    EXPECT_EQ(terrain_texture_size(1, 64), 64);
    // The shader path: allowed, shaders, dynamic_lighting, method.
    EXPECT_TRUE(terrain_shader_path(true, true, 1, 3));
    EXPECT_TRUE(terrain_shader_path(true, true, 1, 2));
    EXPECT_FALSE(terrain_shader_path(true, true, 1, 1));
    EXPECT_FALSE(terrain_shader_path(false, true, 1, 3));
    EXPECT_FALSE(terrain_shader_path(true, false, 1, 3));
    EXPECT_FALSE(terrain_shader_path(true, true, 0, 3));
    // Large decals cut into pieces of at most 256 ft, at most 64 a side.
    const float extents[][2] = {{100, 1}, {256, 1}, {300, 2}, {1000, 4}, {1e30f, 64}, {NAN, 1}, {-5, 1}};
    for (const auto& c : extents) EXPECT_EQ(decal_split_pieces(c[0]), int(c[1])) << c[0];
}

// Every ground texture's region (near rings of up to 32 tiles, far blocks of
// 64) lies whole inside one shading texture, whose texels all exist.
TEST(TerrainMethods, ShadingTexturesHoldEveryRegion) {
    for (int e = 3; e <= 10; e++) {
        int n = (2 << e) + 1, tiles = 1 << e;
        for (int size : {1, 2, 4, 8, 16, 32, 64}) {
            if (size > tiles) continue;
            for (int c0 = 0; c0 < tiles; c0 += size) {
                int u = shading_texture_holding(2 * c0, 2 * (c0 + size), e);
                ASSERT_GE(u, 0) << "e " << e << " region " << c0 << " size " << size;
                ShadingSpan s = shading_texture_span(u, n);
                EXPECT_LE(s.first, 2 * c0);
                EXPECT_GT(s.first + s.side, 2 * (c0 + size));
                EXPECT_LE(s.side, 512);
            }
        }
    }
    // e = 7: one texture of 512 texels holds all 257 columns.
    EXPECT_EQ(shading_texture_span(0, 257).first, 0);
    EXPECT_EQ(shading_texture_span(0, 257).side, 512);
}
