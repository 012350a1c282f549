// Upload preparation, projection, the lighting and cameras files, and the
// camera placements.
#include <gtest/gtest.h>

#include <cmath>

#include "physics/catalogue.h"
#include "physics/skeleton.h"
#include "render/scene/scene.h"

namespace {

Picture grey_picture(int w, int h, int c) {
    Picture p;
    p.width = w, p.height = h, p.channels = c;
    p.pixels.assign(size_t(w) * size_t(h) * size_t(c), 0);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) p.pixels[(size_t(y) * size_t(w) + size_t(x)) * size_t(c)] = uint8_t(x + y);
    return p;
}

TEST(Upload, NonPowerOfTwoIsResampledToTheNextPowerOfTwo) {
    Picture p = grey_picture(300, 200, 3);
    ASSERT_TRUE(resample_power_of_two(p));
    EXPECT_EQ(p.width, 512);
    EXPECT_EQ(p.height, 256);
    EXPECT_EQ(p.pixels.size(), size_t(512 * 256 * 3));
    // Nearest pixel: output (511, 255) comes from (299, 199).
    EXPECT_EQ(p.pixels[(255u * 512 + 511) * 3], uint8_t(299 + 199));
    Picture q = grey_picture(64, 32, 4);
    EXPECT_FALSE(resample_power_of_two(q));
}

TEST(Upload, ReductionNeverGoesBelow128) {
    struct Case {
        int side, reduction, expect;
    } cases[] = {{1024, 2, 256}, {256, 2, 128}, {128, 2, 128}, {1024, 0, 1024}, {64, 4, 64}};
    for (const Case& c : cases) {
        int steps = reduction_steps(c.side, c.side, c.reduction);
        EXPECT_EQ(c.side >> steps, c.expect) << c.side << " reduced by " << c.reduction;
    }
    Picture p = grey_picture(256, 256, 3);
    halve_picture(p, reduction_steps(256, 256, 2));
    EXPECT_EQ(p.width, 128);
    // (0,0),(1,0),(0,1),(1,1) hold 0,1,1,2: the truncated average is 1.
    EXPECT_EQ(p.pixels[0], 1);
}

TEST(Upload, CheckerboardGreysPerRingLevel) {
    const int expect[6] = {255, 212, 170, 127, 85, 42};
    for (int i = 0; i < 6; i++) EXPECT_EQ(checkerboard_grey(i), expect[i]) << i;
}

TEST(Upload, NamesFromTrackDataStayInsideTheData) {
    struct Case {
        const char* name;
        bool ok;
    } cases[] = {{"@sky-n.ppm", true},   {"@tracks/a/b.png", true}, {"@../secret", false}, {"/etc/passwd", false},
                 {"@a/../../b", false},   {"@a/..b/c", true},        {"", false},           {"@", false}};
    for (const Case& c : cases) EXPECT_EQ(safe_data_name(c.name), c.ok) << c.name;
}

TEST(Extensions, WholeWordsOnly) {
    const std::string list = "GL_ARB_multitexture_foo GL_EXT_framebuffer_object";
    EXPECT_TRUE(extension_listed(list, "GL_EXT_framebuffer_object"));
    EXPECT_FALSE(extension_listed(list, "GL_ARB_multitexture"));
    EXPECT_TRUE(extension_listed(list, "GL_ARB_multitexture_foo"));
    EXPECT_FALSE(extension_listed(list, ""));
    EXPECT_FALSE(extension_listed(list, "GL_ARB_multitexture_foo GL_EXT_framebuffer_object"));
    EXPECT_FALSE(extension_listed(list, "framebuffer_object"));
}

TEST(Projection, HalfExtentsFollowTheAspect) {
    Projection p = projection_extents(1920, 1080, 60);
    EXPECT_NEAR(p.half_width, 0.7698f, 1e-4);
    EXPECT_NEAR(p.half_height, 0.4330f, 1e-4);
    Projection q = projection_extents(640, 480, 90);  // 4:3: horizontal t
    EXPECT_NEAR(q.half_width, 1.0f, 1e-5);
    EXPECT_NEAR(q.half_height, 0.75f, 1e-5);
    Projection r = projection_extents(640, 480, 500);  // clamped to 179
    EXPECT_NEAR(r.half_width, std::tan(179 * M_PI / 360), 1e-2);
}

TEST(Lighting, DefaultsClampsAndRefusals) {
    Lighting l = parse_lighting("sky_n @mine.ppm\nnear_plane 2\nfar_plane 0.5\nsun_vector [ 0 0 0 ]\n");
    EXPECT_EQ(l.sky[SKY_N], "@mine.ppm");
    EXPECT_EQ(l.sky[SKY_E], "@sky-e.ppm");
    EXPECT_EQ(l.sky_env, "@sky-env.ppm");
    EXPECT_FLOAT_EQ(l.near_plane, 0.875f);
    EXPECT_FLOAT_EQ(l.far_plane, 2.0f);  // at least twice the near plane and 2
    EXPECT_NEAR(l.sun_vector.x, 0.57735f, 1e-5);  // the zero vector keeps the default

    Lighting m = parse_lighting("  fog\t[ 0.5 0.6 0.7 ] 0.01  \nsun_vector [ 0 2 0 ]\nnear_plane nan\nbogus 1\nfog [ 1 1 1 ] 1\n");
    EXPECT_FLOAT_EQ(m.fog_density, 0.01f);
    EXPECT_FLOAT_EQ(m.fog_color.z, 0.7f);
    EXPECT_FLOAT_EQ(m.sun_vector.y, 1.0f);
    EXPECT_FLOAT_EQ(m.near_plane, 0.25f);
    EXPECT_NE(console_last_messages(2).find("Unknown identifier 'bogus'"), std::string::npos);
    EXPECT_NE(console_last_messages(1).find("lighting: 1 value(s) do not read or are not finite numbers; their defaults "
                                            "are kept (first: 'near_plane nan')"),
              std::string::npos)
        << console_last_messages(1);
}

TEST(Cameras, LookAtAndChaseStayAboveGround) {
    Camera c = look_at({0, 0, 10}, {0, 0, 0}, 60);
    EXPECT_NEAR(c.back.z, 1, 1e-6);
    EXPECT_NEAR(c.right.x, 1, 1e-6);
    EXPECT_NEAR(c.up.y, 1, 1e-6);
    // Straight down still gives a usable frame.
    Camera d = look_at({0, 10, 0}, {0, 0, 0}, 60);
    EXPECT_NEAR(length(d.right), 1, 1e-5);
    ChaseOrbit o;
    Camera ch = chase_view({0, 2, 0}, 0, o, [](float, float) { return 20.0f; }, 60);
    EXPECT_FLOAT_EQ(ch.position.y, 25.0f);
    EXPECT_NEAR(ch.position.z, 10, 1e-5);  // behind a bike heading north
}

TEST(Cameras, PersonViewSitsOnTheRiderBody) {
    const float identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    Camera c = person_view({1, 2, 3}, identity, 1, 0, 90);
    EXPECT_NEAR(c.position.y, 2 + 0.558383f + 0.5f, 1e-5);
    EXPECT_NEAR(c.position.z, 3 - 0.79336953f - 0.4f, 1e-5);
    Camera p = person_view({0, 0, 0}, identity, 0, 90, 90);  // pitched down a right angle
    EXPECT_NEAR(p.back.y, 1, 1e-5);
}

// A body rolled about its forward (-z) axis by `deg`, right side down for
// positive angles, as the rows of its rotation.
void rolled_rows(float deg, float r[12]) {
    float a = deg * 3.14159265f / 180, c = std::cos(a), s = std::sin(a);
    const float rows[12] = {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0};
    std::copy(rows, rows + 12, r);
}

// Levelling: rolls up to 45 degrees are taken out (beyond, the excess
// stays), at the gimbal's rate in steps of at most 1/8 s; off at 0.5 or below.
TEST(Cameras, FirstPersonLevelling) {
    struct Case {
        float roll_deg, gimbal, seconds;
        int frames;
        float applied_deg;  // after the frames, from 0
    } cases[] = {
        {30, 100, 1.0f / 8, 1, 30 * 0.625f},  // rate 5 a second: 5/8 of the way in one step
        {30, 100, 1.0f, 1, 30 * 0.625f},      // a long frame counts as 1/8 s
        {30, 100, 1.0f / 8, 40, 30},
        {60, 50, 1.0f / 8, 1, 45},            // rate 17.5: there at once, held to 45
        {-60, 50, 1.0f / 8, 1, -45},
        {30, 0.5f, 1.0f / 8, 5, 0},           // off
    };
    for (const Case& k : cases) {
        float r[12], applied = 0;
        rolled_rows(k.roll_deg, r);
        for (int f = 0; f < k.frames; f++) level_person_roll(r, k.gimbal, k.seconds, applied);
        EXPECT_NEAR(applied * 180 / 3.14159265f, k.applied_deg, 0.05f) << k.roll_deg << " " << k.gimbal;
    }
    // The applied roll levels the view: its right axis back on the horizon.
    float r[12];
    rolled_rows(30, r);
    Camera c = person_view({0, 0, 0}, r, 0, 0, 90, 30 * 3.14159265f / 180);
    EXPECT_NEAR(c.right.y, 0, 1e-5);
    EXPECT_NEAR(c.up.y, 1, 1e-5);
}

TEST(Environment, DirectionsMapOntoThePolarMap) {
    float u, v;
    environment_coordinates({0, 1, 0}, u, v);
    EXPECT_FLOAT_EQ(u, 0.5f);
    EXPECT_FLOAT_EQ(v, 0.5f);
    environment_coordinates({0, -1, 0}, u, v);  // the rim, not a division by zero
    EXPECT_TRUE(std::isfinite(u) && std::isfinite(v));
    EXPECT_NEAR(std::hypot(u - 0.5f, v - 0.5f), 0.5f, 1e-6);
    environment_coordinates({1, 0, 0}, u, v);  // the horizon at radius 0.25
    EXPECT_NEAR(u, 0.75f, 1e-6);
}

}  // namespace

namespace {

Vec3 apply_bone(const BonePose& b, int k, Vec3 p) {
    const auto& r = b.rotation[size_t(k)];
    Vec3 d = p - b.centre[size_t(k)];
    return Vec3{r[0] * d.x + r[3] * d.y + r[6] * d.z, r[1] * d.x + r[4] * d.y + r[7] * d.z,
                r[2] * d.x + r[5] * d.y + r[8] * d.z} +
           b.translation[size_t(k)];
}

TEST(Rider, LimbsReachTheirTargetsWithTheirLengths) {
    const BikeSpec& spec = bike_spec(0);
    const float* len = &spec.rider_pose[POSE_UPPER_ARM];
    RiderSkeleton rest = rider_rest_skeleton(spec);
    // At rest every bone leaves its points where they are.
    BonePose still;
    pose_rider(rest, spec.rider_pose, rest.hand, rest.foot, still);
    EXPECT_EQ(still.count, RIDER_BONE_COUNT);
    for (int k = 0; k < RIDER_BONE_COUNT; k++)
        for (Vec3 p : {rest.hand[0], rest.foot[1], rest.elbow[1]})
            EXPECT_NEAR(distance(apply_bone(still, k, p), p), 0, 1e-3) << k;
    // Grips turned 0.2 ft: the forearms carry the hands there, and the
    // elbow ends of upper arm and forearm meet.
    const Vec3 moved[2] = {rest.hand[0] + Vec3{0.2f, 0, 0.1f}, rest.hand[1] + Vec3{0.2f, 0, -0.1f}};
    BonePose posed;
    pose_rider(rest, spec.rider_pose, moved, rest.foot, posed);
    for (int s = 0; s < 2; s++) {
        int forearm = s ? RIDER_BONE_RIGHT_FOREARM : RIDER_BONE_LEFT_FOREARM;
        EXPECT_NEAR(distance(apply_bone(posed, forearm, rest.hand[s]), moved[s]), 0, 1e-3) << s;
        Vec3 elbow = apply_bone(posed, forearm - 1, rest.elbow[s]);
        EXPECT_NEAR(distance(elbow, apply_bone(posed, forearm, rest.elbow[s])), 0, 1e-4);
        EXPECT_NEAR(distance(elbow, rest.shoulder[s]), len[0], 1e-3);
    }
    // A foot target out of reach: the leg stretches towards it, no further.
    const Vec3 far_feet[2] = {rest.foot[0] + Vec3{0, -9, 0}, rest.foot[1]};
    BonePose stretched;
    pose_rider(rest, spec.rider_pose, rest.hand, far_feet, stretched);
    Vec3 ankle = apply_bone(stretched, RIDER_BONE_LEFT_SHIN, rest.foot[0]);
    EXPECT_NEAR(distance(ankle, rest.hip[0]), len[2] + len[3], 1e-2);
}

}  // namespace
