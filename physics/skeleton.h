// The rider's skeleton for drawing.
#pragma once

#include "common/common.h"

struct BikeSpec;

// The rider's skeleton for drawing, in the rider body's frame. The rider
// body model is skinned to these bones; its rest pose is the skeleton below:
// hands on the grips and the balls of the feet on the pegs of a bike at
// rest, elbows and knees bent towards their pose targets. A bone's centre is
// its joint at rest (a pose moves rest point p of bone b
// to R_b (p - centre_b) + t_b).
enum RiderBone {
    RIDER_BONE_TORSO,  // moves with the rider body; centre at its origin
    RIDER_BONE_LEFT_UPPER_ARM, RIDER_BONE_LEFT_FOREARM,
    RIDER_BONE_RIGHT_UPPER_ARM, RIDER_BONE_RIGHT_FOREARM,
    RIDER_BONE_LEFT_THIGH, RIDER_BONE_LEFT_SHIN,
    RIDER_BONE_RIGHT_THIGH, RIDER_BONE_RIGHT_SHIN,
    RIDER_BONE_COUNT
};
struct RiderSkeleton {
    Vec3 head;                          // the helmet's centre
    Vec3 shoulder[2], elbow[2], hand[2];  // left, right; hands at the grips
    Vec3 hip[2], knee[2], foot[2];        // feet: the ball of the foot on the peg
    Vec3 centre[RIDER_BONE_COUNT];        // bone centres: the joints at rest
};
RiderSkeleton rider_rest_skeleton(const BikeSpec& spec);
// The middle joint of a limb from root towards end with the two lengths,
// bent towards pole; an end out of reach is taken at full stretch.
Vec3 two_bone_joint(Vec3 root, Vec3 end, float first, float second, Vec3 pole);
