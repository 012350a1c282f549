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

Quat body_quat(dBodyID b) {
    const dReal* q = dBodyGetQuaternion(b);
    return {float(q[0]), float(q[1]), float(q[2]), float(q[3])};
}

void set_pose(dBodyID b, Vec3 p, Quat q) {
    dBodySetPosition(b, p.x, p.y, p.z);
    dQuaternion dq = {q.w, q.x, q.y, q.z};
    dBodySetQuaternion(b, dq);
}

// The rotation taking orientation a to b, as axis times angle (world).
Vec3 rotation_vector(Quat a, Quat b) {
    Quat d = quat_mul(b, quat_conj(a));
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

BodyPoses poses_of(const Bike& bike) {
    BodyPoses out;
    for (int k = 0; k < BODY_COUNT; k++) {
        out.p[k] = body_position(bike.bodies[k]);
        out.q[k] = body_quat(bike.bodies[k]);
    }
    return out;
}

// A replayed bike never sinks into ground that was deformed differently:
// the lowest point of the rear ring is kept on the ground.
void lift_onto_ground(Bike& bike) {
    const Terrain* ground = physics_ground();
    if (!ground) return;
    Vec3 down = quat_rotate(body_quat(bike.bodies[FRAME]), {0, -1, 0});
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
    place_from_state(bike, older);
    BodyPoses before = poses_of(bike);
    place_from_state(bike, newer);
    float dt = float(n) * float(TIC_SECONDS);
    for (int k = 0; k < BODY_COUNT; k++) {
        dBodyID b = bike.bodies[k];
        Vec3 step = body_position(b) - before.p[k];
        bool jump = length(step) > MAX_STEP_PER_TIC * float(n);
        Vec3 v = jump ? Vec3{} : step * (1.0f / dt);
        Vec3 w = jump ? Vec3{} : rotation_vector(before.q[k], body_quat(b)) * (1.0f / dt);
        dBodySetLinearVel(b, v.x, v.y, v.z);
        dBodySetAngularVel(b, w.x, w.y, w.z);
        // Forces added to a resting body would all act at once when it wakes.
        dBodySetForce(b, 0, 0, 0);
        dBodySetTorque(b, 0, 0, 0);
    }
    place_from_state(bike, shown);
    bike.contact_reach_tic = -1;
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
    const BikeSpec& s = bike_spec(bike.spec);
    dBodyID* b = bike.bodies;
    // A1: the frame.
    Quat qf = unit(st.frame_orientation);
    set_pose(b[FRAME], st.frame_position, qf);
    // A2: the upper fork turned about the steering axis.
    Quat qu = quat_mul(qf, quat_from_axis_angle(s.fork_upper_position - s.fork_lower_position, st.steering));
    set_pose(b[FORK_UPPER], body_point(b[FRAME], s.fork_upper_position - s.frame_position), qu);
    // A3: the swingarm about its pivot in the bike's y-z plane.
    Quat turn = quat_from_axis_angle({1, 0, 0}, st.swingarm);
    Vec3 p = s.swingarm_pivot;
    Vec3 arm = p + quat_rotate(turn, s.swingarm_position - p) - s.frame_position;
    set_pose(b[SWINGARM], body_point(b[FRAME], arm), quat_mul(qf, turn));
    // A4: the lower fork along the fork axis (0 full extension).
    Vec3 d = s.fork_lower_position - s.fork_upper_position;
    set_pose(b[FORK_LOWER], body_point(b[FORK_UPPER], d + normalize(d) * st.fork), qu);
    // A5: the rider.
    if (st.rider_on_travel) {
        float u = s.rider_travel_range[0] + (s.rider_travel_range[1] - s.rider_travel_range[0]) * st.rider_travel;
        Vec3 at = s.rider_position - s.frame_position + normalize(s.rider_travel_direction) * u;
        set_pose(b[RIDER], body_point(b[FRAME], at), qf);
    } else {
        set_pose(b[RIDER], st.frame_position + st.rider_offset, unit(st.rider_orientation));
    }
    // A6: the wheels on their axles.
    Quat ql = body_quat(b[FORK_LOWER]);
    set_pose(b[FRONT_WHEEL], body_point(b[FORK_LOWER], s.front_wheel.position - s.fork_lower_position),
             quat_mul(ql, quat_from_axis_angle({-1, 0, 0}, st.front_wheel)));
    Quat qs = body_quat(b[SWINGARM]);
    set_pose(b[REAR_WHEEL], body_point(b[SWINGARM], s.rear_wheel.position - s.swingarm_position),
             quat_mul(qs, quat_from_axis_angle({-1, 0, 0}, st.rear_wheel)));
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
