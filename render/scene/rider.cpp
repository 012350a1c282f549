// The posed rider: hands on the grips and feet on the pegs (or the dab foot
// on the ground), elbows and knees bent by two-bone solving with the limb
// lengths, as bones for the skinned rider body.
#include "render/scene/scene.h"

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

Vec3 two_bone_joint(Vec3 root, Vec3 end, float first, float second, Vec3 pole) {
    Vec3 d = end - root;
    float lo = std::fabs(first - second) + 1e-6f, hi = first + second - 1e-6f;
    float dist = std::clamp(length(d), lo, std::max(lo, hi));
    Vec3 u = length_squared(d) > 0 ? normalize(d) : Vec3{0, -1, 0};
    float along = (first * first - second * second + dist * dist) / (2 * dist);
    float up = std::sqrt(std::fmax(first * first - along * along, 0.0f));
    Vec3 p = pole - root;
    p = p - u * dot(p, u);
    if (length_squared(p) == 0) p = std::fabs(u.y) < 0.9f ? Vec3{0, 1, 0} : Vec3{0, 0, -1};
    return root + u * along + normalize(p) * up;
}

RiderRig rider_rig(const float* pose, const Vec3 rest_hand[2], const Vec3 rest_foot[2]) {
    RiderRig r;
    r.upper_arm = pose[POSE_UPPER_ARM_INDEX];
    r.forearm = pose[POSE_UPPER_ARM_INDEX + 1];
    r.thigh = pose[POSE_UPPER_ARM_INDEX + 2];
    r.shin = pose[POSE_UPPER_ARM_INDEX + 3];
    for (int s = 0; s < 2; s++) {
        r.shoulder[s] = point(pose, 3 + 3 * s);
        r.hip[s] = point(pose, 9 + 3 * s);
        r.hand[s] = rest_hand[s];
        r.foot[s] = rest_foot[s];
        r.elbow_pole[s] = point(pose, POSE_TARGETS_INDEX + 3 * s);
        r.knee_pole[s] = point(pose, POSE_TARGETS_INDEX + 6 + 3 * s);
        r.elbow[s] = two_bone_joint(r.shoulder[s], r.hand[s], r.upper_arm, r.forearm, r.elbow_pole[s]);
        r.knee[s] = two_bone_joint(r.hip[s], r.foot[s], r.thigh, r.shin, r.knee_pole[s]);
    }
    return r;
}

void pose_rider(const RiderRig& rig, const Vec3 hand[2], const Vec3 foot[2], BonePose& out) {
    out.count = RIDER_BONE_COUNT;
    out.centre[RIDER_TORSO] = out.translation[RIDER_TORSO] = Vec3{};
    out.rotation[RIDER_TORSO] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int s = 0; s < 2; s++) {
        Vec3 elbow = two_bone_joint(rig.shoulder[s], hand[s], rig.upper_arm, rig.forearm, rig.elbow_pole[s]);
        Vec3 knee = two_bone_joint(rig.hip[s], foot[s], rig.thigh, rig.shin, rig.knee_pole[s]);
        // The hand and foot as far along as the limb reaches.
        Vec3 wrist = elbow + normalize(hand[s] - elbow) * rig.forearm;
        Vec3 ankle = knee + normalize(foot[s] - knee) * rig.shin;
        int arm = s ? RIDER_RIGHT_UPPER_ARM : RIDER_LEFT_UPPER_ARM, leg = s ? RIDER_RIGHT_THIGH : RIDER_LEFT_THIGH;
        set_bone(out, arm, rig.shoulder[s], rig.elbow[s], rig.shoulder[s], elbow);
        set_bone(out, arm + 1, rig.elbow[s], rig.hand[s], elbow, wrist);
        set_bone(out, leg, rig.hip[s], rig.knee[s], rig.hip[s], knee);
        set_bone(out, leg + 1, rig.knee[s], rig.foot[s], knee, ankle);
    }
}
