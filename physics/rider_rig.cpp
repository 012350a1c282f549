// The rider's skeleton at rest, from the catalogue's rider pose points.
#include <algorithm>
#include <cmath>

#include "physics/physics_local.h"

namespace {

// Reads the x, y, z triple that starts at index in the flat rider_pose array.
Vec3 pose_point(const BikeSpec& spec, int index) {
    return {spec.rider_pose[index], spec.rider_pose[index + 1], spec.rider_pose[index + 2]};
}

}  // namespace

Vec3 two_bone_joint(Vec3 root, Vec3 end, float first, float second, Vec3 pole) {
    Vec3 d = end - root;
    // Holding the distance just inside the reachable range keeps the square root below real; an
    // end beyond first + second is placed at full stretch.
    float dist = std::clamp(length(d), std::abs(first - second) + 1e-4f, first + second - 1e-4f);
    Vec3 u = normalize(d);
    // The law of cosines gives the joint's distance from root along the limb line. With lengths 3
    // and 4 and dist 5, along = (9 - 16 + 25) / 10 = 1.8 and up = sqrt(9 - 3.24) = 2.4.
    float along = (first * first - second * second + dist * dist) / (2 * dist);
    float up = std::sqrt(std::max(first * first - along * along, 0.0f));
    Vec3 p = pole - root;
    p = normalize(p - u * dot(p, u));
    return root + u * along + p * up;
}

RiderSkeleton rider_rest_skeleton(const BikeSpec& spec) {
    RiderSkeleton k;
    Vec3 rider = spec.rider_position;
    k.head = pose_point(spec, POSE_ORIGIN);
    // Four limb lengths in a row: the arm takes len[0] and len[1], the leg len[2] and len[3].
    const float* len = &spec.rider_pose[POSE_UPPER_ARM];
    for (int s = 0; s < 2; ++s) {
        k.shoulder[s] = pose_point(spec, s ? POSE_RIGHT_HAND : POSE_LEFT_HAND);
        k.hip[s] = pose_point(spec, s ? POSE_RIGHT_HIP : POSE_LEFT_HIP);
        k.hand[s] = pose_point(spec, s ? POSE_RIGHT_GRIP : POSE_LEFT_GRIP) + spec.fork_upper_position - rider;
        k.foot[s] = pose_point(spec, s ? POSE_RIGHT_PEG : POSE_LEFT_PEG) + spec.frame_position - rider;
        // Pose targets: left and right elbow, then left and right knee.
        k.elbow[s] = two_bone_joint(k.shoulder[s], k.hand[s], len[0], len[1], pose_point(spec, POSE_TARGETS + 3 * s));
        k.knee[s] = two_bone_joint(k.hip[s], k.foot[s], len[2], len[3], pose_point(spec, POSE_TARGETS + 6 + 3 * s));
        int arm = s ? RIDER_BONE_RIGHT_UPPER_ARM : RIDER_BONE_LEFT_UPPER_ARM;
        int leg = s ? RIDER_BONE_RIGHT_THIGH : RIDER_BONE_LEFT_THIGH;
        // arm + 1 and leg + 1 rely on each forearm and shin directly following its upper bone in
        // RiderBone.
        k.centre[arm] = k.shoulder[s];
        k.centre[arm + 1] = k.elbow[s];
        k.centre[leg] = k.hip[s];
        k.centre[leg + 1] = k.knee[s];
    }
    k.centre[RIDER_BONE_TORSO] = {0, 0, 0};
    return k;
}
