// The posed rider: hands on the grips and feet on the pegs (or the dab foot
// on the ground), elbows and knees bent by two-bone solving with the limb
// lengths, as bones for the skinned rider body. The rest skeleton and the
// limb solver are the physics' (the kit skins the model to the same).
#include "render/scene/scene.h"

#include "physics/catalogue.h"
#include "physics/skeleton.h"

#include <algorithm>
#include <cmath>

namespace {

Vec3 point(const float* pose, int index) { return {pose[index], pose[index + 1], pose[index + 2]}; }

// The smallest rotation taking direction a to direction b, column by column.
std::array<float, 9> rotation_between(Vec3 a, Vec3 b) {
    a = normalize(a), b = normalize(b);
    Vec3 axis = cross(a, b);
    float s = length(axis), c = dot(a, b);
    std::array<float, 9> r{1, 0, 0, 0, 1, 0, 0, 0, 1};
    if (!(s > 1e-7f)) {
        if (c > 0) return r;
        // Opposite directions: half a turn about any axis across a.
        axis = std::fabs(a.x) < 0.9f ? normalize(cross(a, Vec3{1, 0, 0})) : normalize(cross(a, Vec3{0, 1, 0}));
        s = 0;
        c = -1;
    } else {
        axis = axis * (1 / s);
    }
    float t = 1 - c;
    float x = axis.x, y = axis.y, z = axis.z;
    // Rodrigues: R = c I + s [axis]x + t axis axis^T, stored column by column.
    r = {c + t * x * x,     t * x * y + s * z, t * x * z - s * y,
         t * x * y - s * z, c + t * y * y,     t * y * z + s * x,
         t * x * z + s * y, t * y * z - s * x, c + t * z * z};
    return r;
}

void set_bone(BonePose& out, int bone, Vec3 rest_root, Vec3 rest_end, Vec3 root, Vec3 end) {
    out.centre[size_t(bone)] = rest_root;
    out.translation[size_t(bone)] = root;
    out.rotation[size_t(bone)] = rotation_between(rest_end - rest_root, end - root);
}

}  // namespace

void pose_rider(const RiderSkeleton& rest, const float* pose, const Vec3 hand[2], const Vec3 foot[2], BonePose& out) {
    const float* len = &pose[POSE_UPPER_ARM];  // upper arm, forearm, thigh, shin
    out.count = RIDER_BONE_COUNT;
    out.centre[RIDER_BONE_TORSO] = out.translation[RIDER_BONE_TORSO] = Vec3{};
    out.rotation[RIDER_BONE_TORSO] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int s = 0; s < 2; s++) {
        Vec3 elbow = two_bone_joint(rest.shoulder[s], hand[s], len[0], len[1], point(pose, POSE_TARGETS + 3 * s));
        Vec3 knee = two_bone_joint(rest.hip[s], foot[s], len[2], len[3], point(pose, POSE_TARGETS + 6 + 3 * s));
        // The hand and foot as far along as the limb reaches.
        Vec3 wrist = elbow + normalize(hand[s] - elbow) * len[1];
        Vec3 ankle = knee + normalize(foot[s] - knee) * len[3];
        int arm = s ? RIDER_BONE_RIGHT_UPPER_ARM : RIDER_BONE_LEFT_UPPER_ARM;
        int leg = s ? RIDER_BONE_RIGHT_THIGH : RIDER_BONE_LEFT_THIGH;
        set_bone(out, arm, rest.shoulder[s], rest.elbow[s], rest.shoulder[s], elbow);
        set_bone(out, arm + 1, rest.elbow[s], rest.hand[s], elbow, wrist);
        set_bone(out, leg, rest.hip[s], rest.knee[s], rest.hip[s], knee);
        set_bone(out, leg + 1, rest.knee[s], rest.foot[s], knee, ankle);
    }
}
