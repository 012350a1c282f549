// Body state read back from the physics library as the module's vectors, and
// points and directions between a body's own frame and the world. The library
// computes in double precision; results are rounded to float once.
#pragma once

#include <ode/ode.h>

#include "common/common.h"

// The first three values of a library vector (position, velocity, force).
inline Vec3 to_vec3(const dReal* v) {
    return {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
}
// A library quaternion (w, x, y, z).
inline Quat to_quat(const dReal* q) {
    return {static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2]),
            static_cast<float>(q[3])};
}

Vec3 body_position(dBodyID body);
Vec3 body_velocity(dBodyID body);
// A point given in the body's own frame, in the world; and back.
Vec3 body_point_to_world(dBodyID body, Vec3 local);
Vec3 world_point_to_body(dBodyID body, Vec3 world);
// A direction given in the body's own axes, in world axes; and back.
Vec3 body_vector_to_world(dBodyID body, Vec3 local);
Vec3 world_vector_to_body(dBodyID body, Vec3 world);
