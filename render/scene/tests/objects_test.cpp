// Drawing maths of the track objects: billboard keys and regrouping, lens
// flares, ghost fading, decal painting and the flares of the lighting file.
#include "render/scene/objects.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

Camera looking_north() {  // at the origin, looking along -z
    Camera c;
    c.fov = 90;
    return c;
}

TEST(Billboards, DepthKeysSortFarFirst) {
    Vec3 back{0, 0, 1};
    EXPECT_EQ(billboard_depth_key({0, 0, -10}, back), 16777216u - 10240u);
    EXPECT_EQ(billboard_depth_key({0, 0, -0.0001f}, back), 16777215u);  // floor
    EXPECT_LT(billboard_depth_key({0, 0, -100}, back), billboard_depth_key({0, 0, -10}, back));
    EXPECT_EQ(billboard_depth_key({0, 0, -1e30f}, back), 0u);           // clamped, not wrapped
    EXPECT_EQ(billboard_depth_key({0, 0, 1e30f}, back), 4294967295u);
    EXPECT_EQ(billboard_depth_key({0, 0, NAN}, back), 0u);
}

TEST(Billboards, RegroupingSavesTextureChangesWithoutReorderingCovers) {
    // Far to near: textures 1 2 1 2 1, every billboard in its own column of
    // the view, so any can move.
    auto spans = [](std::vector<unsigned> tex, float step) {
        std::vector<SpriteSpan> s;
        for (size_t k = 0; k < tex.size(); k++) s.push_back({tex[k], float(k) * step, float(k) * step + 0.5f});
        return s;
    };
    std::vector<SpriteSpan> apart = spans({1, 2, 1, 2, 1}, 1);
    std::vector<int> order{0, 1, 2, 3, 4};
    EXPECT_EQ(texture_changes(order, apart), 5);
    EXPECT_EQ(regroup_sprites(order, apart, 8), 2);
    EXPECT_EQ(order, (std::vector<int>{0, 2, 4, 1, 3}));
    EXPECT_EQ(texture_changes(order, apart), 2);
    // A window of 2 looks only at the next entry: nothing to gain.
    order = {0, 1, 2, 3, 4};
    EXPECT_EQ(regroup_sprites(order, apart, 2), 0);
    EXPECT_EQ(regroup_sprites(order, apart, 1), 0);
    // All in one column: each covers the others, the order stays.
    std::vector<SpriteSpan> stacked = spans({1, 2, 1, 2, 1}, 0);
    order = {0, 1, 2, 3, 4};
    EXPECT_EQ(regroup_sprites(order, stacked, 8), 0);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(Billboards, SpansWidenWithNearness) {
    Camera c = looking_north();
    SpriteSpan near = sprite_span(c, {0, 0, -2}, 2, 1), far = sprite_span(c, {0, 0, -20}, 2, 1);
    EXPECT_FLOAT_EQ(near.left, -0.5f);
    EXPECT_FLOAT_EQ(near.right, 0.5f);
    EXPECT_FLOAT_EQ(far.right, 0.05f);
}

TEST(Ghosts, FadeWithDistance) {
    struct Case {
        float d, fade_distance, fade;
    } cases[] = {{0, 10, 0}, {5, 10, 0}, {7.5f, 10, 0.5f}, {10, 10, 1}, {50, 10, 1}, {3, 0, 1}};
    for (const Case& c : cases) EXPECT_FLOAT_EQ(ghost_fade(c.d, c.fade_distance), c.fade) << c.d << " " << c.fade_distance;
}

// Offline a played-back bike fades near the local one (10 ft fade distance:
// solid from 10 ft, gone within 5); on a server only a ghost is see-through.
TEST(Ghosts, OpacityOfEachKindOfBike) {
    struct Case {
        const char* what;
        bool connected, played_back, ghost;
        float d, opacity;
    } cases[] = {
        {"offline, played back, 7.5 ft away", false, true, false, 7.5f, 0.5f},
        {"offline, played back, no local bike", false, true, false, -1, 1},
        {"offline, a robot next to the local bike", false, false, false, 1, 1},
        {"server, a remote rider next to the local bike", true, true, false, 1, 1},
        {"server, a rider with collisions off", true, true, true, 30, 0},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(bike_opacity(c.connected, c.played_back, c.ghost, c.d, 10), c.opacity) << c.what;
}

TEST(Flares, VisibilityRules) {
    // Linear depth: the near plane is 0, the far plane 1, and the middle of
    // the depth range lies close to the near plane.
    EXPECT_NEAR(flare_linear_depth(0, 0.25f, 5000), 0, 1e-6);
    EXPECT_NEAR(flare_linear_depth(1, 0.25f, 5000), 1, 1e-6);
    float d = flare_linear_depth(0.5f, 1, 3);  // view depth 1.5: (1.5 - 1) / 2
    EXPECT_NEAR(d, 0.25f, 1e-6);
    EXPECT_FLOAT_EQ(flare_least_depth(true, -10), 0.4f);
    EXPECT_NEAR(flare_least_depth(false, -1000.25f), 0.20001f, 1e-6);
    EXPECT_FLOAT_EQ(flare_least_depth(false, 5), 0);

    Camera c = looking_north();
    Projection p{1, 0.75f};
    Flare sun;
    sun.at_infinity = true;
    sun.source = normalize(Vec3{0.5f, 0.25f, -1});
    float x, y, z;
    ASSERT_TRUE(flare_screen_position(c, p, sun, x, y, z));
    EXPECT_FLOAT_EQ(x, 0.5f);
    EXPECT_FLOAT_EQ(y, 0.25f);
    sun.source = {0, 0.2f, 1};  // behind
    EXPECT_FALSE(flare_screen_position(c, p, sun, x, y, z));
    sun.source = normalize(Vec3{2, 0, -1});  // outside the view
    EXPECT_FALSE(flare_screen_position(c, p, sun, x, y, z));
    Flare point;
    point.source = {0, 0, -50};
    ASSERT_TRUE(flare_screen_position(c, p, point, x, y, z));
    EXPECT_FLOAT_EQ(z, -50);

    // Edge fade over the outer 1/32 of the smaller half-extent (0.75 / 32).
    EXPECT_FLOAT_EQ(flare_edge_fade(p, 0, 0), 1);
    EXPECT_NEAR(flare_edge_fade(p, 1 - 0.75f / 64, 0), 0.5f, 1e-4);
    EXPECT_NEAR(flare_edge_fade(p, 0, 0.75f - 0.75f / 128), 0.25f, 1e-4);
    EXPECT_FLOAT_EQ(flare_edge_fade(p, 1, 0), 0);

    // v = 1 on the source, v = -1 mirrored through the centre, u sideways.
    FlareElement e;
    float cx, cy;
    flare_element_centre(0.4f, 0.2f, e, cx, cy);
    EXPECT_FLOAT_EQ(cx, 0.4f);
    EXPECT_FLOAT_EQ(cy, 0.2f);
    e.v = -1;
    flare_element_centre(0.4f, 0.2f, e, cx, cy);
    EXPECT_FLOAT_EQ(cx, -0.4f);
    EXPECT_FLOAT_EQ(cy, -0.2f);
    e.v = 0, e.u = 1;
    flare_element_centre(0.4f, 0.2f, e, cx, cy);
    EXPECT_FLOAT_EQ(cx, 0.2f);
    EXPECT_FLOAT_EQ(cy, -0.4f);
}

TEST(Flares, TheLightingFileBuildsThemFromTheirElements) {
    Lighting l = parse_lighting(
        "flare_element [ 0 1 ] [ 1 0.9 0.8 ] 0.3 @glow.png\n"
        "flare_element [ 0 -1 ] [ 1 1 ] 0.1 @short.png\n"  // too few values: skipped
        "flare_element [ 0.5 -0.5 ] [ 0.2 0.2 0.2 ] 0.1 @ring.png\n"
        "flare_vector [ -2 0 0 ]\n"
        "flare_point [ 10 20 30 ]\n"
        "flare_element [ 0 1 ] [ nan 1 1 ] 0.1 @bad.png\n");
    ASSERT_EQ(l.flares.size(), 2u);
    EXPECT_TRUE(l.flares[0].at_infinity);
    EXPECT_FLOAT_EQ(l.flares[0].source.x, -1);  // a direction, normalised
    ASSERT_EQ(l.flares[0].elements.size(), 2u);
    EXPECT_EQ(l.flares[0].elements[1].texture, "@ring.png");
    EXPECT_FLOAT_EQ(l.flares[0].elements[1].u, 0.5f);
    EXPECT_FALSE(l.flares[1].at_infinity);
    EXPECT_FLOAT_EQ(l.flares[1].source.z, 30);
    EXPECT_TRUE(l.flares[1].elements.empty());  // the elements after it start a new flare
}

TEST(Decals, PaintOverTheGroundWithTheirAlpha) {
    // 2 x 1 picture: left texel opaque red, right half-transparent blue.
    Picture pic;
    pic.width = 2, pic.height = 1, pic.channels = 4;
    pic.pixels = {255, 0, 0, 255, 0, 0, 255, 128};
    DecalPaint d{10, 20, 0, 1, 2, 3, &pic};  // 6 ft along x, 2 ft along z
    uint8_t rgb[3] = {100, 100, 100};
    EXPECT_TRUE(paint_decal(d, 8, 20, rgb));
    EXPECT_EQ(rgb[0], 255);
    EXPECT_EQ(rgb[2], 0);
    uint8_t half[3] = {100, 100, 100};
    EXPECT_TRUE(paint_decal(d, 12, 20.5f, half));
    EXPECT_EQ(half[0], 50);   // (0 * 128 + 100 * 127 + 127) / 255
    EXPECT_EQ(half[2], 178);  // (255 * 128 + 100 * 127 + 127) / 255
    uint8_t outside[3] = {100, 100, 100};
    EXPECT_FALSE(paint_decal(d, 14, 20, outside));
    EXPECT_FALSE(paint_decal(d, 10, 21.5f, outside));
    EXPECT_EQ(outside[0], 100);
    // Turned a quarter round: the long side now runs along z.
    DecalPaint turned{10, 20, 1, 0, 2, 3, &pic};
    EXPECT_TRUE(paint_decal(turned, 10, 22.5f, outside));
    EXPECT_FALSE(paint_decal(turned, 12, 20, outside));
}

}  // namespace
