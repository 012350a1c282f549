// The physics world, building and placing bikes.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "physics/physics_local.h"

namespace {


// Converts a float spec value to the library's scalar. create_physics_world refuses to run unless
// that scalar is double, so this conversion only widens.
dReal ode(float v) { return static_cast<dReal>(v); }

// Places the body's centre without touching its velocity or orientation. Callers that need the
// body at rest also call clear_motion.
void set_position(dBodyID b, Vec3 p) { dBodySetPosition(b, ode(p.x), ode(p.y), ode(p.z)); }

// Puts a body at rest. Besides both velocities, it zeroes the force and torque accumulators, so
// nothing added before a reset is applied on the next step.
void clear_motion(dBodyID b) {
    dBodySetLinearVel(b, 0, 0, 0);
    dBodySetAngularVel(b, 0, 0, 0);
    dBodySetForce(b, 0, 0, 0);
    dBodySetTorque(b, 0, 0, 0);
}

// RIDER, and any index not listed, falls to the default and gets the rider's position.
Vec3 spec_position(const BikeSpec& s, int body) {
    switch (body) {
    case FRAME: return s.frame_position;
    case FRONT_WHEEL: return s.front_wheel.position;
    case REAR_WHEEL: return s.rear_wheel.position;
    case FORK_UPPER: return s.fork_upper_position;
    case FORK_LOWER: return s.fork_lower_position;
    case SWINGARM: return s.swingarm_position;
    default: return s.rider_position;
    }
}

// Hub sphere plus 16 ring spheres, each added on its own (not a thin ring).
void wheel_mass(const WheelSpec& w, dMass& m) {
    // The hub sphere starts the sum. Each of the 16 ring spheres carries ring_mass/16, so the
    // wheel totals hub_mass + ring_mass. The ring lies in the y-z plane, around the x axis that
    // the axle hinges turn about.
    dMassSetSphereTotal(&m, ode(w.hub_mass), ode(w.hub_radius));
    for (int k = 0; k < 16; k++) {
        // Steps are π/8, that is 22.5°. For k = 4, a = π/2 and the sphere's offset is (0, 0,
        // ring_radius).
        double a = k * M_PI / 8;
        dMass s;
        dMassSetSphereTotal(&s, ode(w.ring_mass / 16), ode(w.ring_sphere_radius));
        dMassTranslate(&s, 0, w.ring_radius * std::cos(a), w.ring_radius * std::sin(a));
        dMassAdd(&m, &s);
    }
}

// Turns the mass's inertia, and any offset centre, about the body x axis by angle radians,
// right-handed.
void rotate_mass_about_x(dMass& m, double angle) {
    dMatrix3 r;
    dRFromAxisAndAngle(r, 1, 0, 0, angle);
    dMassRotate(&m, r);
}

// Two parts placed at x = ±spacing/2, summed.
void mirrored_pair(const dMass& one, double spacing, dMass& out) {
    // Each copy keeps one's full mass, so out holds twice that mass with its centre still at x =
    // 0. A spacing of 0.5 puts the copies at x = 0.25 and x = -0.25.
    dMass a = one, b = one;
    dMassTranslate(&a, spacing / 2, 0, 0);
    dMassTranslate(&b, -spacing / 2, 0, 0);
    out = a;
    dMassAdd(&out, &b);
}

void fork_mass(const BikeSpec& s, dMass& m) {
    dMass tube;
    // Each tube gets half of fork_mass, so the pair totals fork_mass. Direction 2 lays the
    // cylinder along body y, with radius spacing/8 and length two thirds of the tube length.
    dMassSetCylinderTotal(&tube, ode(s.fork_mass / 2), 2, ode(s.fork_tube_spacing / 8),
                          ode(s.fork_tube_length * 2 / 3));
    mirrored_pair(tube, s.fork_tube_spacing, m);
    double dz = s.fork_lower_position.z - s.fork_upper_position.z;
    double dy = s.fork_lower_position.y - s.fork_upper_position.y;
    // Tilts the pair about x by atan(dz/dy), which is the lean of the line from the upper to the
    // lower fork position.
    rotate_mass_about_x(m, std::atan(dz / dy));
}

void swingarm_mass(const BikeSpec& s, dMass& m) {
    Vec3 arm = s.rear_wheel.position - s.swingarm_pivot;
    double edge = s.frame_size.x / 4;
    dMass box;
    // A box as long as the arm along z, with a square section a quarter of the frame width on each
    // side; the pair then sits at ±frame_size.x/2.
    dMassSetBoxTotal(&box, ode(s.swingarm_mass), edge, edge, length(arm));
    mirrored_pair(box, s.frame_size.x, m);
    double dy = s.rear_wheel.position.y - s.swingarm_pivot.y;
    double dz = s.rear_wheel.position.z - s.swingarm_pivot.z;
    // Tilts by -atan(dy/dz) about x so the boxes' long side follows the line from the pivot to the
    // rear axle.
    rotate_mass_about_x(m, -std::atan(dy / dz));
}

void set_body_masses(Bike& bike, const BikeSpec& s) {
    dMass m;
    // The frame box carries the frame mass plus two thirds of the rider's. The rider body below
    // carries the remaining third as a sphere of radius 1, so the rider mass is counted once
    // across the two bodies.
    dMassSetBoxTotal(&m, ode(s.frame_mass + s.rider_mass * 2 / 3), ode(s.frame_size.x),
                     ode(s.frame_size.y), ode(s.frame_size.z));
    dBodySetMass(bike.bodies[FRAME], &m);
    dMassSetSphereTotal(&m, ode(s.rider_mass / 3), 1);
    dBodySetMass(bike.bodies[RIDER], &m);
    wheel_mass(s.front_wheel, m);
    dBodySetMass(bike.bodies[FRONT_WHEEL], &m);
    wheel_mass(s.rear_wheel, m);
    dBodySetMass(bike.bodies[REAR_WHEEL], &m);
    // Both fork bodies get the same fork mass; m is reused for each body in turn.
    fork_mass(s, m);
    dBodySetMass(bike.bodies[FORK_UPPER], &m);
    dBodySetMass(bike.bodies[FORK_LOWER], &m);
    swingarm_mass(s, m);
    dBodySetMass(bike.bodies[SWINGARM], &m);
}

// The hinge is created outside any joint group, so it lives until destroyed by itself. Its anchor
// and axis are world coordinates read against the bodies' present poses, which is why create_bike
// positions the bodies before create_joints.
dJointID hinge(dWorldID world, dBodyID a, dBodyID b, Vec3 anchor, Vec3 axis) {
    dJointID j = dJointCreateHinge(world, nullptr);
    dJointAttach(j, a, b);
    dJointSetHingeAnchor(j, anchor.x, anchor.y, anchor.z);
    dJointSetHingeAxis(j, axis.x, axis.y, axis.z);
    return j;
}

// Sets both stops; the high stop first would be refused while above the low.
void hinge_stops(dJointID j, double lo, double hi) {
    dJointSetHingeParam(j, dParamLoStop, lo);
    dJointSetHingeParam(j, dParamHiStop, hi);
}

void create_joints(Bike& bike, const BikeSpec& s) {
    dBodyID* b = bike.bodies;
    dWorldID world = bike.world->world;
    // Runs from the lower to the upper fork position. The steering hinge and the fork slider share
    // it, so the fork turns and slides along one line.
    Vec3 fork_axis = s.fork_upper_position - s.fork_lower_position;
    bike.joints[FRONT_AXLE] = hinge(world, b[FORK_LOWER], b[FRONT_WHEEL], s.front_wheel.position, {1, 0, 0});
    bike.joints[REAR_AXLE] = hinge(world, b[SWINGARM], b[REAR_WHEEL], s.rear_wheel.position, {1, 0, 0});
    bike.joints[STEERING] = hinge(world, b[FORK_UPPER], b[FRAME], s.fork_upper_position, fork_axis);
    // Steering is limited to 45° either side of the spec pose.
    hinge_stops(bike.joints[STEERING], -M_PI / 4, M_PI / 4);

    dJointID slide = dJointCreateSlider(world, nullptr);
    dJointAttach(slide, b[FORK_UPPER], b[FORK_LOWER]);
    dJointSetSliderAxis(slide, fork_axis.x, fork_axis.y, fork_axis.z);
    // No bounce at the stops. The slider's position counts from its pose at attachment, so stops
    // of -fork_travel and 0 let it move only to one side of its spec length, by up to fork_travel.
    dJointSetSliderParam(slide, dParamBounce, 0);
    dJointSetSliderParam(slide, dParamLoStop, -s.fork_travel);
    dJointSetSliderParam(slide, dParamHiStop, 0);
    bike.joints[FORK_SLIDE] = slide;

    dJointID pivot = hinge(world, b[SWINGARM], b[FRAME], s.swingarm_pivot, {1, 0, 0});
    dJointSetHingeParam(pivot, dParamBounce, 0);
    // The swingarm turns from its spec angle down to -LINK_MAX_ANGLE and not at all the other way,
    // with no bounce at either stop.
    hinge_stops(pivot, -s.linkage[LINK_MAX_ANGLE], 0);
    bike.joints[SWINGARM_PIVOT] = pivot;

    // The pivot 50 ft ahead makes turning about axis 2 move the rider almost
    // straight up and down.
    dJointID mount = dJointCreateHinge2(world, nullptr);
    dJointAttach(mount, b[RIDER], b[FRAME]);
    dJointSetHinge2Anchor(mount, 0, s.rider_position.y, -50);
    const dReal axis1[3] = {0, 1, 1}, axis2[3] = {1, 0, 0};  // axis 1 normalised by the library
    dJointSetHinge2Axes(mount, axis1, axis2);
    // Stops without an axis suffix act on axis 1. Both at 0 lock axis 1, leaving the rider free to
    // turn only about axis 2.
    dJointSetHinge2Param(mount, dParamLoStop, 0);
    dJointSetHinge2Param(mount, dParamHiStop, 0);
    bike.joints[RIDER_MOUNT] = mount;

    // The library writes each joint's forces into the bike's own feedback array after every step.
    // The bike must therefore outlive its joints, which destroy_bike ensures by destroying the
    // joints before deleting the bike.
    for (int k = 0; k < JOINT_COUNT; k++) dJointSetFeedback(bike.joints[k], &bike.joint_feedback[k]);
}

void load_shapes(Bike& bike, const BikeSpec& s) {
    // Maps each part index to the spec's file slot for that part's shape, read as files[p] for
    // part p.
    static const int files[PART_COUNT] = {FILE_FRAME_SHAPE, FILE_FORK_UPPER_SHAPE, FILE_FORK_LOWER_SHAPE,
                                          FILE_SWINGARM_SHAPE, FILE_RIDER_SHAPE, FILE_FRONT_WHEEL_SHAPE,
                                          FILE_REAR_WHEEL_SHAPE};
    for (int p = 0; p < PART_COUNT; p++) {
        const PartShape* shape = find_part_shape(s.part_files[files[p]]);
        // A shape that find_part_shape does not find becomes an empty PartShape, so that part has
        // no spheres.
        bike.shapes[p] = shape ? *shape : PartShape{};
        // One world centre per sphere, zeroed until filled; an empty shape gets none.
        bike.shapes[p].world_centres.assign(bike.shapes[p].spheres.size(), Vec3{});
    }
}

void init_tire(TireContact& tire, dBodyID wheel, const WheelSpec& w) {
    // Clears every tire field before setting the wheel body and the two radii from the wheel spec.
    tire = TireContact{};
    tire.wheel = wheel;
    tire.ring_radius = w.ring_radius;
    tire.tube_radius = w.ring_sphere_radius;
}

}  // namespace

bool create_physics_world(PhysicsWorld& w) {
    // An existing world is kept, and the library is not initialised a second time.
    if (w.world) return true;
    // Checked before any initialisation, so a failed check leaves w untouched.
    if (!dCheckConfiguration("ODE_double_precision")) {
        con_printf("The physics library is not built in double precision\n");
        return false;
    }
    // The library counts its initialisations: each world holds one.
    dInitODE2(0);
    w.world = dWorldCreate();
    // Gravity is 32 along -y, so y is the up axis throughout.
    dWorldSetGravity(w.world, 0, -32, 0);
    // The contact joints that a tic's collision calls create go here, and step_physics_world
    // empties the group.
    w.contacts = dJointGroupCreate(0);
    return true;
}

void destroy_physics_world(PhysicsWorld& w) {
    if (!w.world) return;
    if (w.live_bikes > 0) {
        // Their bodies would go with the world and leave the bikes dangling.
        con_printf("Physics world kept: %d bikes still exist\n", w.live_bikes);
        return;
    }
    // Destroys the contacts group first, then the world, then closes the library, pairing with
    // dInitODE2 in create_physics_world.
    dJointGroupDestroy(w.contacts);
    dWorldDestroy(w.world);
    dCloseODE();
    // The crash delays and the roost pool are left as they are.
    w.world = nullptr;
    w.contacts = nullptr;
    w.tic = 0;
    w.roost_frequency = 1000;
    w.ground = nullptr;
}

void set_physics_tic(PhysicsWorld& w, int tic) { w.tic = tic; }
void set_physics_ground(PhysicsWorld& w, const Terrain* ground) { w.ground = ground; }
void set_roost_frequency(PhysicsWorld& w, int frequency) {
    // For example, -5 becomes 0, 2000 becomes 1000 and 400 stays 400.
    w.roost_frequency = frequency < 0 ? 0 : (frequency > 1000 ? 1000 : frequency);
}

void step_physics_world(PhysicsWorld& w) {
    // With no world, either never created or already destroyed, the step is a no-op.
    if (!w.world) return;
    dWorldStep(w.world, TIC_SECONDS);
    // This tic's contacts are dropped after the step, so the next tic's collision calls start from
    // an empty group. run_physics_tic therefore collides before it steps.
    dJointGroupEmpty(w.contacts);
}

// Velocity of the body's material at world point p, including the part that comes from its spin.
Vec3 point_velocity(dBodyID body, Vec3 p) {
    dVector3 v;
    dBodyGetPointVel(body, p.x, p.y, p.z, v);
    return to_vec3(v);
}

Bike* create_bike(PhysicsWorld& world, int slot, const char* name, bool simulated) {
    // Slots run from 0 to SLOT_COUNT-1. Any other slot returns null before a world is made.
    if (slot < 0 || slot >= SLOT_COUNT) {
        con_printf("No bike for slot %d (slots are 0 to %d)\n", slot, SLOT_COUNT - 1);
        return nullptr;
    }
    // Makes the world on first use, and returns null with nothing allocated if that fails.
    if (!create_physics_world(world)) return nullptr;
    Bike* bike = new Bike;
    bike->world = &world;
    // Counted at once, so destroy_physics_world refuses while this bike's bodies exist;
    // destroy_bike undoes the count.
    world.live_bikes++;
    // A null name is looked up as the empty name.
    bike->spec = find_bike_model(name ? name : "");
    bike->slot = slot;
    bike->simulated = simulated;
    const BikeSpec& s = bike_spec(bike->spec);
    load_shapes(*bike, s);
    for (int k = 0; k < BODY_COUNT; k++) bike->bodies[k] = dBodyCreate(world.world);
    // Finite rotation mode is set for the two wheels, the fastest-spinning bodies, whose
    // integration is then more accurate at high angular speed.
    dBodySetFiniteRotationMode(bike->bodies[FRONT_WHEEL], 1);
    dBodySetFiniteRotationMode(bike->bodies[REAR_WHEEL], 1);
    // Bodies are placed before masses and joints are set, because joint anchors and axes are taken
    // against these positions.
    for (int k = 0; k < BODY_COUNT; k++) set_position(bike->bodies[k], spec_position(s, k));
    set_body_masses(*bike, s);
    create_joints(*bike, s);
    init_tire(bike->front_tire, bike->bodies[FRONT_WHEEL], s.front_wheel);
    init_tire(bike->rear_tire, bike->bodies[REAR_WHEEL], s.rear_wheel);
    // Call point: the ride code's robot defaults (the local rider's setup is
    // applied afterwards by the caller).
    set_robot_tuning(*bike);
    // total_mass sums every body's mass as set above, so the frame and rider bodies together add
    // frame_mass + rider_mass.
    dMass m;
    bike->total_mass = 0;
    for (int k = 0; k < BODY_COUNT; k++) {
        dBodyGetMass(bike->bodies[k], &m);
        bike->total_mass += static_cast<float>(m.mass);
    }
    // Leaves the new bike at its spec pose, at rest, with fresh ride state.
    reset_bike(*bike);
    return bike;
}

void destroy_bike(Bike* bike) {
    if (!bike) return;
    // Joints are destroyed before bodies, and null handles are skipped.
    for (dJointID j : bike->joints)
        if (j) dJointDestroy(j);
    for (dBodyID b : bike->bodies)
        if (b) dBodyDestroy(b);
    // Reaches the world through the bike, so the world must still exist at this point.
    bike->world->live_bikes--;
    delete bike;
}

void reseat_rider(Bike& bike) {
    const BikeSpec& s = bike_spec(bike.spec);
    dBodyID frame = bike.bodies[FRAME], rider = bike.bodies[RIDER];
    // The rider's spec offset from the frame is carried into world space by the frame's present
    // pose. The rider therefore sits where the spec puts it even after the frame has moved or
    // turned.
    Vec3 p = body_point_to_world(frame, s.rider_position - s.frame_position);
    set_position(rider, p);
    dBodySetQuaternion(rider, dBodyGetQuaternion(frame));
    // Attaching again makes the joint take the present pose as its reference.
    dJointAttach(bike.joints[RIDER_MOUNT], rider, frame);
}

void reset_bike(Bike& bike) {
    const BikeSpec& s = bike_spec(bike.spec);
    static const dQuaternion identity = {1, 0, 0, 0};
    // Each body goes back to its spec position, identity orientation and rest.
    for (int k = 0; k < BODY_COUNT; k++) {
        set_position(bike.bodies[k], spec_position(s, k));
        dBodySetQuaternion(bike.bodies[k], identity);
        clear_motion(bike.bodies[k]);
    }
    // Done after the bodies, so the mount's reference pose is the spec pose.
    reseat_rider(bike);
    // Call point: the per-ride state of suspension, engine, controls and
    // crashes starts afresh.
    bike.ride = RideState{};
    bike.front_tire.depth = 0;
    bike.rear_tire.depth = 0;
    reset_wheel_erosion(bike.front_erosion);
    reset_wheel_erosion(bike.rear_erosion);
    bike.last_bike_contact_tic = -1;
    bike.contact_reach_tic = -1;
}

void move_bike(Bike& bike, float dx, float dy, float dz) {
    // Every body moves by the same amount, so the joint geometry is kept; velocities are left as
    // they are.
    bike.contact_reach_tic = -1;
    for (dBodyID b : bike.bodies) {
        Vec3 p = body_position(b);
        set_position(b, {p.x + dx, p.y + dy, p.z + dz});
    }
}

void turn_bike(Bike& bike, Vec3 axis, float angle) {
    // A zero axis has no direction, so the bike is left unchanged.
    if (length_squared(axis) == 0) return;
    bike.contact_reach_tic = -1;
    dMatrix3 r;
    dRFromAxisAndAngle(r, axis.x, axis.y, axis.z, angle);
    for (dBodyID b : bike.bodies) {
        const dReal* p = dBodyGetPosition(b);
        dVector3 q;
        // Positions turn about the world origin, not the bike's centre. A body at (0, 0, 1) turned
        // π/2 about y ends at (1, 0, 0).
        dMultiply0_331(q, r, p);
        // Orientation is set to r itself, not r applied to the present orientation. The result
        // matches turning a bike that had identity orientation, as after reset_bike.
        dBodySetRotation(b, r);
        dBodySetPosition(b, q[0], q[1], q[2]);
    }
}

bool bike_is_finite(const Bike& bike) {
    // Checks positions and quaternions only; velocities are not read.
    for (dBodyID body : bike.bodies) {
        const dReal* p = dBodyGetPosition(body);
        const dReal* q = dBodyGetQuaternion(body);
        for (int k = 0; k < 3; k++)
            if (!std::isfinite(p[k])) return false;
        for (int k = 0; k < 4; k++)
            if (!std::isfinite(q[k])) return false;
    }
    return true;
}

void set_activity(Bike& bike, float level) {
    // NaN, the only value unequal to itself, becomes 0; any other value is clamped to 0 … 1.
    bike.activity = level != level ? 0.0f : clampf(level, 0, 1);
    for (dBodyID b : bike.bodies) {
        // run_physics_tic uses the same 0.25 threshold for ground contacts: 0.25 disables and 0.3
        // enables. Disabled bodies also drop their force and torque, so nothing accumulated
        // applies when they wake.
        if (bike.activity <= 0.25f) {
            dBodyDisable(b);
            dBodySetForce(b, 0, 0, 0);
            dBodySetTorque(b, 0, 0, 0);
        } else {
            dBodyEnable(b);
        }
    }
}
