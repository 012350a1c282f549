/*
 * Small vector and quaternion math, scalar clamps, angle wrapping and track-bounds tests.
 * Quaternions are {w, x, y, z}, and rotation is done as q·p·conj(q). Lengths that are zero or NaN
 * give default-constructed results rather than dividing. Non-finite inputs to the angle and bounds
 * helpers give 0 or false.
 */
#include "common/common.h"

#include <cmath>

float length(Vec3 a) { return std::sqrt(dot(a, a)); }

Vec3 normalize(Vec3 a) {
    float l = length(a);
    // A zero or NaN length fails `l > 0`, so it yields Vec3{} instead of a division by zero.
    return l > 0 ? a * (1.0f / l) : Vec3{};
}

Quat quat_mul(Quat a, Quat b) {
    // Hamilton product with w first. The order matters: quat_mul(a, b) applies b's rotation before
    // a's.
    return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
            a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

Quat quat_conj(Quat q) { return {q.w, -q.x, -q.y, -q.z}; }

Quat quat_normalize(Quat q) {
    float l = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    // Written as !(l > 0) so a NaN length also gives Quat{}.
    if (!(l > 0)) return Quat{};
    float k = 1.0f / l;
    return {q.w * k, q.x * k, q.y * k, q.z * k};
}

Quat quat_from_axis_angle(Vec3 axis, float radians) {
    Vec3 n = normalize(axis);
    float s = std::sin(radians * 0.5f);
    // Half-angle form. For example, radians = pi gives w = cos(pi/2) ≈ 0 and the vector part equal
    // to the unit axis. A zero axis normalizes to Vec3{}, leaving only w.
    return {std::cos(radians * 0.5f), n.x * s, n.y * s, n.z * s};
}

Vec3 quat_rotate(Quat q, Vec3 v) {
    Quat p{0, v.x, v.y, v.z};
    // For a unit q this rotates v. A non-unit q would also scale v by |q|².
    Quat r = quat_mul(quat_mul(q, p), quat_conj(q));
    return {r.x, r.y, r.z};
}

// If v is NaN, both comparisons are false, so v is returned unchanged.
float clampf(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }
double clampd(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }

float wrap_angle(float radians) {
    if (!std::isfinite(radians)) return 0;
    const float pi = float(M_PI);
    // std::remainder already lands in [-pi, pi]; the clamp catches float rounding at the ends, for
    // example an input of 3·pi.
    float r = std::remainder(radians, 2 * pi);
    return r < -pi ? -pi : r > pi ? pi : r;
}

bool on_track_ground(float extent, float x, float z) {
    if (!std::isfinite(x) || !std::isfinite(z)) return false;
    // An extent that is not positive, including NaN, accepts every finite point. Otherwise the
    // ground is the square from 0 to extent on x and z.
    return !(extent > 0) || (x >= 0 && x <= extent && z >= 0 && z <= extent);
}

bool within_track_span(float extent, float v) {
    if (!std::isfinite(v)) return false;
    // Unlike on_track_ground, the span is symmetric about 0, from -extent to extent.
    return !(extent > 0) || std::fabs(v) <= extent;
}
