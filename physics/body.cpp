// Body state and frame conversions.
#include "physics/body.h"

Vec3 body_position(dBodyID body) { return to_vec3(dBodyGetPosition(body)); }
Vec3 body_velocity(dBodyID body) { return to_vec3(dBodyGetLinearVel(body)); }

// Applies the body's rotation, then adds its position; world_point_to_body undoes both steps.
Vec3 body_point_to_world(dBodyID body, Vec3 local) {
    dVector3 w;
    dBodyGetRelPointPos(body, local.x, local.y, local.z, w);
    return to_vec3(w);
}

Vec3 world_point_to_body(dBodyID body, Vec3 world) {
    dVector3 r;
    dBodyGetPosRelPoint(body, world.x, world.y, world.z, r);
    return to_vec3(r);
}

// These two only rotate and do not translate, so they suit directions and velocities, not points.
Vec3 body_vector_to_world(dBodyID body, Vec3 local) {
    dVector3 w;
    dBodyVectorToWorld(body, local.x, local.y, local.z, w);
    return to_vec3(w);
}

Vec3 world_vector_to_body(dBodyID body, Vec3 world) {
    dVector3 r;
    dBodyVectorFromWorld(body, world.x, world.y, world.z, r);
    return to_vec3(r);
}
