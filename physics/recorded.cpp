// Bikes driven from recorded states: a decoded rider-state record turned into
// the poses of the seven bodies, kinematically or through spring forces.
#include <algorithm>
#include <cmath>

#include "physics/physics_local.h"
#include "physics/ride_local.h"
#include "terrain/terrain.h"

namespace {

// A step longer than this in one tic is a jump of the timeline (a restart,
// a seek), not motion: such a step gives no velocity.
constexpr float MAX_STEP_PER_TIC = 20;  // ft
constexpr float MAX_PULL = 2500;        // lbf and lbf ft

// Products and rotations inline and by matrix: three placements a tic for
// every kinematic bike make them the whole cost.
inline Quat mul(Quat a, Quat b) {
    return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}
struct Rotation {
    float m[9];
};
inline Rotation rotation_of(Quat q) {
    float w = q.w, x = q.x, y = q.y, z = q.z;
    return {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y),  //
             2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x),  //
             2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
}
inline Vec3 rotate(const Rotation& r, Vec3 v) {
    return {r.m[0] * v.x + r.m[1] * v.y + r.m[2] * v.z, r.m[3] * v.x + r.m[4] * v.y + r.m[5] * v.z,
            r.m[6] * v.x + r.m[7] * v.y + r.m[8] * v.z};
}
// A point given in a body's own axes, in the world.
inline Vec3 at(Vec3 p, const Rotation& r, Vec3 local) { return p + rotate(r, local); }

Quat body_quat(dBodyID b) { return to_quat(dBodyGetQuaternion(b)); }

void set_pose(dBodyID b, Vec3 p, Quat q) {
    dBodySetPosition(b, p.x, p.y, p.z);
    dQuaternion dq = {q.w, q.x, q.y, q.z};
    dBodySetQuaternion(b, dq);
}

// The rotation taking orientation a to b, as axis times angle (world).
Vec3 rotation_vector(Quat a, Quat b) {
    Quat d = mul(b, quat_conj(a));
    if (d.w < 0) d = {-d.w, -d.x, -d.y, -d.z};
    Vec3 v{d.x, d.y, d.z};
    float s = length(v);
    if (!(s > 1e-9f)) return v * 2.0f;
    float angle = 2 * std::atan2(s, d.w);
    return v * (angle / s);
}

// A record's quaternion may be anything: a zero one is the identity.
Quat unit(Quat q) { return quat_normalize(q); }

void set_recorded_gear(Bike& bike, int gear) { set_gear(bike, std::min(gear, 5)); }

// Step 7 of a placement, and the simulated bike's status: the crash state
// from the record; a rider who gets up is seated again where he was placed.
void apply_status(Bike& bike, const RecordedState& s, bool simulated) {
    RideState& r = bike.ride;
    dJointID mount = bike.joints[RIDER_MOUNT];
    if (s.crashed) {
        if (r.crash_counter <= 0 && simulated) reset_feet(bike);
        dJointAttach(mount, nullptr, nullptr);
        r.crash_counter = std::clamp(s.crash_level, 0, 15) * 127 / 15 + 1;
        r.throttle = 0;
        if (simulated) r.sit_dab = 0;
        return;
    }
    if (r.crash_counter > 0 || !dJointGetBody(mount, 0)) dJointAttach(mount, bike.bodies[RIDER], bike.bodies[FRAME]);
    r.crash_counter = 0;
    set_recorded_gear(bike, s.gear);
    r.throttle = std::min(float(s.throttle_level) / 15.0f, 1.0f);
    if (simulated) r.sit_dab = s.dab ? 1.0f : 0.0f;
}

struct BodyPoses {
    Vec3 p[BODY_COUNT];
    Quat q[BODY_COUNT];
};


// Steps A1-A6: every body's pose from a state, computed without the physics
// library (the kinematic bike computes three of them a tic).
BodyPoses poses_from_state(const BikeSpec& s, const RecordedState& st) {
    BodyPoses o;
    // A1: the frame.
    Quat qf = unit(st.frame_orientation);
    Rotation rf = rotation_of(qf);
    Vec3 pf = st.frame_position;
    o.p[FRAME] = pf, o.q[FRAME] = qf;
    // A2: the upper fork turned about the steering axis.
    Quat qu = mul(qf, quat_from_axis_angle(s.fork_upper_position - s.fork_lower_position, st.steering));
    Rotation ru = rotation_of(qu);
    Vec3 pu = at(pf, rf, s.fork_upper_position - s.frame_position);
    o.p[FORK_UPPER] = pu, o.q[FORK_UPPER] = qu;
    // A3: the swingarm about its pivot in the bike's y-z plane.
    float half = st.swingarm * 0.5f;
    Quat turn{std::cos(half), std::sin(half), 0, 0};
    Vec3 pivot = s.swingarm_pivot, arm = s.swingarm_position - pivot;
    float c = std::cos(st.swingarm), sn = std::sin(st.swingarm);
    Vec3 turned{arm.x, c * arm.y - sn * arm.z, sn * arm.y + c * arm.z};
    Quat qs = mul(qf, turn);
    Rotation rs = rotation_of(qs);
    Vec3 ps = at(pf, rf, pivot + turned - s.frame_position);
    o.p[SWINGARM] = ps, o.q[SWINGARM] = qs;
    // A4: the lower fork along the fork axis (0 full extension).
    Vec3 d = s.fork_lower_position - s.fork_upper_position;
    Vec3 pl = at(pu, ru, d + normalize(d) * st.fork);
    o.p[FORK_LOWER] = pl, o.q[FORK_LOWER] = qu;
    // A5: the rider.
    if (st.rider_on_travel) {
        float u = s.rider_travel_range[0] + (s.rider_travel_range[1] - s.rider_travel_range[0]) * st.rider_travel;
        o.p[RIDER] = at(pf, rf, s.rider_position - s.frame_position + normalize(s.rider_travel_direction) * u);
        o.q[RIDER] = qf;
    } else {
        o.p[RIDER] = pf + st.rider_offset;
        o.q[RIDER] = unit(st.rider_orientation);
    }
    // A6: the wheels on their axles, turned about -x.
    auto wheel = [](float angle) {
        float h = angle * 0.5f;
        return Quat{std::cos(h), -std::sin(h), 0, 0};
    };
    o.p[FRONT_WHEEL] = at(pl, ru, s.front_wheel.position - s.fork_lower_position);
    o.q[FRONT_WHEEL] = mul(qu, wheel(st.front_wheel));
    o.p[REAR_WHEEL] = at(ps, rs, s.rear_wheel.position - s.swingarm_position);
    o.q[REAR_WHEEL] = mul(qs, wheel(st.rear_wheel));
    return o;
}

void set_poses(Bike& bike, const BodyPoses& o) {
    for (int k = 0; k < BODY_COUNT; k++) set_pose(bike.bodies[k], o.p[k], o.q[k]);
}

// A replayed bike never sinks into ground that was deformed differently:
// the lowest point of the rear ring is kept on the ground.
void lift_onto_ground(Bike& bike) {
    const Terrain* ground = bike.world->ground;
    if (!ground) return;
    Vec3 down = rotate(rotation_of(body_quat(bike.bodies[FRAME])), {0, -1, 0});
    Vec3 low = body_position(bike.bodies[REAR_WHEEL]) + down * bike.rear_tire.ring_radius;
    float h = terrain_height(*ground, low.x, low.z);
    if (!(h > low.y)) return;
    float lift = h - low.y;
    for (dBodyID b : bike.bodies) {
        Vec3 p = body_position(b);
        dBodySetPosition(b, p.x, p.y + lift, p.z);
    }
}

void kinematic(Bike& bike, const RecordedState& shown, const RecordedState& older, const RecordedState& newer,
               int n) {
    bool was_crashed = rider_crashed(bike);
    const BikeSpec& spec = bike_spec(bike.spec);
    BodyPoses before = poses_from_state(spec, older), after = poses_from_state(spec, newer);
    float dt = float(n) * float(TIC_SECONDS);
    place_from_state(bike, shown);
    for (int k = 0; k < BODY_COUNT; k++) {
        dBodyID b = bike.bodies[k];
        Vec3 step = after.p[k] - before.p[k];
        bool jump = length_squared(step) > MAX_STEP_PER_TIC * MAX_STEP_PER_TIC * float(n * n);
        Vec3 v = jump ? Vec3{} : step * (1.0f / dt);
        Vec3 w = jump ? Vec3{} : rotation_vector(before.q[k], after.q[k]) * (1.0f / dt);
        dBodySetLinearVel(b, v.x, v.y, v.z);
        dBodySetAngularVel(b, w.x, w.y, w.z);
        // Forces added to a resting body would all act at once when it wakes.
        dBodySetForce(b, 0, 0, 0);
        dBodySetTorque(b, 0, 0, 0);
    }
    lift_onto_ground(bike);
    if (!was_crashed && rider_crashed(bike)) reset_feet(bike);
    if (shown.crashed || shown.dab) bike.ride.dab_amount = std::min(bike.ride.dab_amount + 8 * RIDE_TIC, 1.0f);
}

// Spring gains of a woken bike: free, then pulled back ever harder as its
// activity runs down towards 1/4.
void pull_gains(float a, float& kp, float& kd) {
    if (a > 0.75f) {
        kp = kd = 0;
    } else if (a > 0.5f) {
        float w = std::clamp((0.75f - a) * 4, 0.0f, 1.0f);
        kp = 5000 * w;
        kd = 500 * w;
    } else {
        kp = 5000 + 45000 * std::clamp((0.5f - a) * 2, 0.0f, 1.0f);
        kd = 500;
    }
}

Vec3 capped(Vec3 v, float limit) {
    float l = length(v);
    return l > limit ? v * (limit / l) : v;
}

void simulated(Bike& bike, const RecordedState& shown, const RecordedState& older, const RecordedState& newer,
               int n) {
    dBodyID frame = bike.bodies[FRAME];
    float kp, kd;
    pull_gains(bike.activity, kp, kd);
    Vec3 p = body_position(frame), v = body_velocity(frame);
    Vec3 vr = (newer.frame_position - older.frame_position) * (1.0f / (float(n) * float(TIC_SECONDS)));
    if (length(newer.frame_position - older.frame_position) > MAX_STEP_PER_TIC * float(n)) vr = {};
    Vec3 f = capped((shown.frame_position - p) * kp - (v - vr) * kd, MAX_PULL);
    dBodyAddForce(frame, f.x, f.y, f.z);
    Vec3 w = to_vec3(dBodyGetAngularVel(frame));
    Vec3 t = capped(rotation_vector(body_quat(frame), unit(shown.frame_orientation)) * kp - w * kd, MAX_PULL);
    dBodyAddTorque(frame, t.x, t.y, t.z);

    dJointID steering = bike.joints[STEERING];
    float delta = float(dJointGetHingeAngle(steering) + dJointGetHingeAngleRate(steering));
    set_steer(bike, std::clamp((shown.steering - delta) / 4, -1.0f, 1.0f));
    apply_status(bike, shown, true);
    float lean = 0;
    if (!shown.crashed) {
        // The record's rider offset in the record's frame axes against the seat.
        const BikeSpec& s = bike_spec(bike.spec);
        Vec3 seat = s.rider_position - s.frame_position;
        Vec3 o = quat_rotate(quat_conj(unit(shown.frame_orientation)), shown.rider_offset);
        float dy = seat.y - o.y, dz = seat.z - o.z;
        lean = std::clamp(dy * (1 + bike.ride.sit_dab) / 2 - dz, -1.0f, 1.0f);
    }
    set_lean(bike, lean);
    bike.ride.engine_speed = shown.rpm * float(M_PI / 30);
}

}  // namespace

RecordedState recorded_state_of(const Bike& bike) {
    RecordedState s;
    const RideState& r = bike.ride;
    s.frame_position = body_position(bike.bodies[FRAME]);
    s.frame_orientation = body_quat(bike.bodies[FRAME]);
    s.steering = float(dJointGetHingeAngle(bike.joints[STEERING]));
    s.swingarm = float(dJointGetHingeAngle(bike.joints[SWINGARM_PIVOT]));
    s.fork = float(dJointGetSliderPosition(bike.joints[FORK_SLIDE]));
    s.rider_offset = body_position(bike.bodies[RIDER]) - s.frame_position;
    s.rider_orientation = body_quat(bike.bodies[RIDER]);
    s.front_wheel = float(dJointGetHingeAngle(bike.joints[FRONT_AXLE]));
    s.rear_wheel = float(dJointGetHingeAngle(bike.joints[REAR_AXLE]));
    s.crashed = r.crash_counter > 0;
    s.crash_level = s.crashed ? std::min((15 * r.crash_counter - 15) / 127, 15) : 0;
    s.gear = r.gear;
    s.dab = r.sit_dab > 0;
    s.throttle_level = int(std::clamp(15 * r.throttle, 0.0f, 15.0f));
    s.rpm = r.engine_speed * float(30 / M_PI);
    return s;
}

void place_from_state(Bike& bike, const RecordedState& st) {
    set_poses(bike, poses_from_state(bike_spec(bike.spec), st));
    // A7, A8.
    apply_status(bike, st, false);
    bike.ride.engine_speed = st.rpm * float(M_PI / 30);
    bike.contact_reach_tic = -1;
}

void apply_states(Bike& bike, const RecordedState& shown, const RecordedState& older, const RecordedState& newer,
                  int tic_distance) {
    int n = tic_distance > 0 ? tic_distance : 1;
    if (bike.activity <= 0.25f)
        kinematic(bike, shown, older, newer, n);
    else
        simulated(bike, shown, older, newer, n);
}
