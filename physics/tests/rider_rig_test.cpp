// The rider's rest skeleton and the two-bone limb solver it is built with.
#include <gtest/gtest.h>

#include "physics/catalogue.h"
#include "physics/skeleton.h"

namespace {

TEST(RiderRig, TwoBoneJointKeepsBothLengthsAndBendsTowardsThePole) {
    struct Case {
        Vec3 root, end, pole;
        float first, second;
    };
    const Case cases[] = {
        {{0, 0, 0}, {0, -2, 0}, {0, -1, -5}, 1.5f, 1.2f},    // a knee bending forward
        {{1, 2, 3}, {2.2f, 1, 2}, {3, 3, 3}, 0.9f, 1.15f},  // an elbow out to the side
    };
    for (const Case& c : cases) {
        Vec3 j = two_bone_joint(c.root, c.end, c.first, c.second, c.pole);
        EXPECT_NEAR(distance(j, c.root), c.first, 1e-4);
        EXPECT_NEAR(distance(j, c.end), c.second, 1e-4);
        // On the pole's side of the line from root to end.
        Vec3 axis = normalize(c.end - c.root);
        auto off = [&](Vec3 p) { return (p - c.root) - axis * dot(p - c.root, axis); };
        EXPECT_GT(dot(off(j), off(c.pole)), 0);
    }
    // Out of reach: the limb lies straight along the line, at full stretch.
    Vec3 j = two_bone_joint({0, 0, 0}, {0, 0, -10}, 1, 2, {0, 1, 0});
    EXPECT_NEAR(j.z, -1, 1e-3);
    EXPECT_NEAR(j.y, 0, 0.02);
}

TEST(RiderRig, AtRestTheHandsHoldTheGripsAndTheFeetStandOnThePegs) {
    const BikeSpec& s = bike_spec(0);
    RiderSkeleton k = rider_rest_skeleton(s);
    const float* pose = s.rider_pose;
    for (int side = 0; side < 2; ++side) {
        // Grip (fork frame) and peg (frame's frame) seen from the rider body at rest.
        const float* g = pose + (side ? POSE_RIGHT_GRIP : POSE_LEFT_GRIP);
        const float* p = pose + (side ? POSE_RIGHT_PEG : POSE_LEFT_PEG);
        Vec3 grip = Vec3{g[0], g[1], g[2]} + s.fork_upper_position - s.rider_position;
        Vec3 peg = Vec3{p[0], p[1], p[2]} + s.frame_position - s.rider_position;
        EXPECT_LT(distance(k.hand[side], grip), 1e-5);
        EXPECT_LT(distance(k.foot[side], peg), 1e-5);
        EXPECT_NEAR(distance(k.elbow[side], k.shoulder[side]), pose[POSE_UPPER_ARM], 1e-4);
        EXPECT_NEAR(distance(k.knee[side], k.foot[side]), pose[POSE_SHIN], 1e-4);
        EXPECT_LT(k.knee[side].z, k.hip[side].z);  // knees forward of the hips
        EXPECT_EQ(k.shoulder[side].x < 0, side == 0);  // left is -x
    }
    EXPECT_EQ(k.centre[RIDER_BONE_LEFT_FOREARM].x, k.elbow[0].x);
    EXPECT_EQ(k.centre[RIDER_BONE_RIGHT_SHIN].z, k.knee[1].z);
}

}  // namespace
