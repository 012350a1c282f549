// The per-tic bike update: rider springs, crashes and recovery, dabbing,
// backing up, realigning, and the order of the whole update.
#include <algorithm>
#include <cmath>

#include "physics/physics_local.h"
#include "physics/ride_local.h"
#include "terrain/terrain.h"

namespace {


// Anchor points in body axes: the first sits on the rider and the second on the upper fork. Both
// are used by the hip tether in crashed_tic.
const float HIP_CENTRE[3] = {0, -0.57089f, 0.67061f};
const float FORK_HOLD_POINT[3] = {0, 1.145f, 10.753f};
// Stiffness and damping shared by every tether.
constexpr float TETHER_KP = 5000, TETHER_KD = 500;

// Reads three consecutive floats, so p must have at least three valid entries.
Vec3 v3(const float* p) { return {p[0], p[1], p[2]}; }


// A one-step frictionless soft contact between a and b (b may be null); the
// normal points from b's side into a.
void soft_contact(PhysicsWorld& w, dBodyID a, dBodyID b, Vec3 pos, Vec3 normal, float depth, double kp, double kd) {
    // With mu = 0 the contact pushes only along the normal and adds no friction.
    SoftContact c;
    c.position = pos, c.normal = normal, c.depth = depth;
    c.mu = 0, c.kp = kp, c.kd = kd;
    make_contact(w, a, b, c);
}

// Pulls two body points together when they are farther apart than `len`.
void tether(PhysicsWorld& w, dBodyID a, Vec3 pa, dBodyID b, Vec3 pb, float len) {
    // Acts only one way: nothing happens while the points are within len. Past len, the depth is
    // the excess, so with len 5 and a distance of 7 the depth is 2. The unnormalised d is passed
    // as the normal.
    Vec3 wa = body_point_to_world(a, pa), wb = body_point_to_world(b, pb);
    Vec3 d = wb - wa;
    float dist = length(d);
    if (dist <= len) return;
    soft_contact(w, a, b, wa, d, dist - len, TETHER_KP, TETHER_KD);
}

// A one-step angular motor about a world axis.
void spin_motor(PhysicsWorld& w, dBodyID b, Vec3 axis, float rate, float fmax) {
    // The motor is created in the same joint group as the contacts; fmax caps the torque it may
    // use to reach the rate.
    dJointID m = dJointCreateAMotor(w.world, w.contacts);
    dJointAttach(m, b, nullptr);
    dJointSetAMotorNumAxes(m, 1);
    dJointSetAMotorAxis(m, 0, 0, axis.x, axis.y, axis.z);
    dJointSetAMotorParam(m, dParamVel, rate);
    dJointSetAMotorParam(m, dParamFMax, fmax);
}

void add_force(dBodyID b, Vec3 f) { dBodyAddForce(b, f.x, f.y, f.z); }

float frame_speed(const Bike& bike) { return length(body_velocity(bike.bodies[FRAME])); }
bool front_down(const Bike& b) { return b.front_tire.depth > 0; }
bool rear_down(const Bike& b) { return b.rear_tire.depth > 0; }

// Where the rider sits on the frame, in the frame's body axes.
Vec3 seat_offset(const Bike& bike) {
    const BikeSpec& s = bike_spec(bike.spec);
    return s.rider_position - s.frame_position;
}

// Entries 21…26 of rider_pose are read as the two feet's points on the frame. Clearing placed
// hands the feet over to animate_feet.
void place_feet(Bike& bike) {
    const BikeSpec& s = bike_spec(bike.spec);
    for (int i = 0; i < 2; i++) {
        RideFoot& f = bike.ride.feet[i];
        f.position = body_point_to_world(bike.bodies[FRAME], v3(&s.rider_pose[21 + 3 * i]));
        f.velocity = body_velocity(bike.bodies[FRAME]);
        f.placed = false;
    }
}

Vec3 peg_point(const Bike& bike, int foot) {
    return body_point_to_world(bike.bodies[FRAME], v3(&bike_spec(bike.spec).rider_pose[21 + 3 * foot]));
}

// Drawing only: the foot on the side the bike leans to goes to the ground
// half a foot out from its peg.
void dab_foot(Bike& bike, float lean) {
    // Foot 0 goes out along the frame's −x axis and foot 1 along +x.
    int foot = lean >= 0 ? 0 : 1;  // leaning left: the left foot
    Vec3 out = body_vector_to_world(bike.bodies[FRAME], {foot == 0 ? -0.5f : 0.5f, 0, 0});
    RideFoot& f = bike.ride.feet[foot];
    f.position = peg_point(bike, foot) + out;
    // The foot rests 0.25 ft above the ground height, the same floor that animate_feet uses.
    f.position.y = ground_height_at(*bike.world, f.position.x, f.position.z) + 0.25f;
    f.velocity = {};
    f.placed = true;
}

// Drawing only: the dab level; feet on the pegs while riding, falling to the
// ground when free, drawn back to the pegs late in a crash.
void animate_feet(Bike& bike) {
    RideState& r = bike.ride;
    // The dab level decays at 4 per second while raise_dab adds 8 per second, so a dab held each
    // tic still climbs. An idle dab falls from 1 to 0 in 0.25 s.
    r.dab_amount = std::fmax(0.0f, r.dab_amount - 4 * RIDE_TIC);
    for (int i = 0; i < 2; i++) {
        RideFoot& f = r.feet[i];
        if (f.placed) continue;
        // When riding without dabbing, a free foot is pinned to its peg and moves with the frame.
        if (!rider_crashed(bike) && r.dab_amount == 0) {
            f.position = peg_point(bike, i);
            f.velocity = body_velocity(bike.bodies[FRAME]);
            continue;
        }
        // Late in a crash (counter under 320), each free foot closes 1/16 of its remaining gap to
        // the peg every tic.
        if (rider_crashed(bike) && r.crash_counter < 320) {
            f.position = f.position + (peg_point(bike, i) - f.position) * (1.0f / 16);
            f.velocity = {};
            continue;
        }
        // Otherwise the foot falls at 32 ft/s² and stops dead at 0.25 ft above the ground.
        f.velocity.y -= 32 * RIDE_TIC;
        f.position = f.position + f.velocity * RIDE_TIC;
        float floor = ground_height_at(*bike.world, f.position.x, f.position.z) + 0.25f;
        if (f.position.y < floor) f.position.y = floor, f.velocity = {};
    }
}

void raise_dab(RideState& r) { r.dab_amount = std::fmin(1.0f, r.dab_amount + 8 * RIDE_TIC); }

void rider_springs(Bike& bike) {
    const BikeSpec& s = bike_spec(bike.spec);
    const BikeTuning& t = bike.tuning;
    dBodyID frame = bike.bodies[FRAME], rider = bike.bodies[RIDER];
    // All spring and damping constants below scale with this share of the rider's mass.
    float m = s.rider_mass * 0.21333334f;
    Vec3 y = body_vector_to_world(frame, {0, 1, 0}), z = body_vector_to_world(frame, {0, 0, 1});
    Vec3 rp = body_position(rider);
    Vec3 d = body_point_to_world(frame, seat_offset(bike)) - rp;
    float dy = dot(d, y), dz = dot(d, z);
    float sit = bike.ride.sit_dab_now;
    // ey is the vertical error from the rest target; full sitting (sit = 1) lowers the target by
    // half a foot.
    float ey = dy + 0.125f - 0.5f * sit;
    // The fore-aft target follows dy, scaled from 0.5 standing to 1 sitting, shifted by lean and
    // held to ±0.75.
    float tz = clampv((sit + 1) / 2 * dy - bike.ride.lean, -0.75f, 0.75f);
    float ez = dz - tz;

    // Stiffness grows with the error. Past 0.75 ft of fore-aft offset, a hard spring and damper of
    // 2500·m take over.
    float kp = (std::fabs(ez) * 100 + t.rider_zspring * 600) * m, kd = 0;
    if (std::fabs(dz) > 0.75f) kp = kd = 2500 * m;
    // The axis sign is picked from the error so the depth stays positive.
    if (kp > 0 && ez != 0) soft_contact(*bike.world, rider, frame, rp, ez > 0 ? z : -z, std::fabs(ez), kp, kd);

    kp = t.rider_yspring * 400 * m, kd = t.rider_ydamping * 100 * m;
    // Outside −0.75…0.5 ft of vertical offset, the same hard 2500·m limit applies.
    if (dy > 0.5f || dy < -0.75f) kp = kd = 2500 * m;
    if (kp + kd > 0 && ey != 0) soft_contact(*bike.world, rider, frame, rp, ey > 0 ? y : -y, std::fabs(ey), kp, kd);

    dJointID mount = bike.joints[RIDER_MOUNT];
    if (mount && m > 0) {
        dJointSetHinge2Param(mount, dParamSuspensionERP, 0);
        // Higher rider_zdamping lowers the CFM and stiffens the mount; at zero damping the CFM is
        // 1/(5m).
        dJointSetHinge2Param(mount, dParamSuspensionCFM, 1.0 / (m * (t.rider_zdamping * 30 + 5)));
    }
}

// Two tests start a crash: the rider's speed relative to the frame point under him, and his
// acceleration over the last 4 tics. Both limits come from crash_limits, which is given the
// airborne and landed tics.
void detect_crash(Bike& bike, int tic) {
    RideState& r = bike.ride;
    if (rider_crashed(bike) || bike.tuning.arcade) return;
    CrashLimits lim = crash_limits(tic, r.airborne_tic, r.landed_tic);
    dBodyID rider = bike.bodies[RIDER];
    Vec3 rp = body_position(rider), rv = body_velocity(rider);
    Vec3 rel = rv - point_velocity(bike.bodies[FRAME], rp);
    if (length(rel) > lim.speed) {
        start_crash(bike);
        return;
    }
    // update_bike writes this slot at the end of each tic, so here it still holds the velocity
    // from 4 tics earlier. The double modulo keeps the index in 0…3 for negative tics.
    Vec3 old = r.rider_velocity_history[((tic % 4) + 4) % 4];
    // Adding 32 upward makes free fall read about zero and standing still read about 32.
    Vec3 accel = (rv - old) * (1.0f / (4 * RIDE_TIC)) + Vec3{0, 32, 0};
    if (length(accel) > lim.accel) start_crash(bike);
}

// While crashed the rider's shape meets the frame and the upper fork as any
// two touching spheres do (the softer of the pair, at most 2500 lbf).
void rider_against_own_parts(Bike& bike) {
    const PartShape& rider = bike.shapes[PART_RIDER];
    if (rider.spheres.empty()) return;
    refresh_shape_centres(bike, PART_RIDER);
    for (int part : {PART_FRAME, PART_FORK_UPPER}) {
        const PartShape& other = bike.shapes[part];
        if (other.spheres.empty()) continue;
        refresh_shape_centres(bike, part);
        for (size_t i = 0; i < rider.spheres.size(); i++)
            for (size_t k = 0; k < other.spheres.size(); k++) {
                const ShapeSphere &a = rider.spheres[i], &b = other.spheres[k];
                Vec3 d = rider.world_centres[i] - other.world_centres[k];
                float reach = a.radius + b.radius, dist2 = dot(d, d);
                // Sphere pairs whose centres lie within 1/16 ft are skipped, which keeps the
                // division by dist below away from zero.
                if (!(dist2 < reach * reach) || dist2 < 1.0f / 256) continue;
                float dist = std::sqrt(dist2);
                SoftContact c;
                c.depth = reach - dist;
                c.normal = d * (1 / dist);  // from the part into the rider
                // The contact point lies in the middle of the overlap along the line between the
                // centres.
                c.position = other.world_centres[k] + d * ((b.radius - c.depth / 2) / dist);
                c.mu = std::fmin(a.friction, b.friction);
                c.kd = std::fmin(a.damping, b.damping);
                // The stiffness cap keeps kp·depth at or below 2500.
                c.kp = std::fmin(std::fmin(a.stiffness, b.stiffness), 2500.0f / c.depth);
                make_contact(*bike.world, bike.bodies[RIDER], part_body(bike, part), c);
            }
    }
}

// The counter starts at 512 plus the crash delay and drops only while the rider moves slower than
// 2 ft/s, so tumbling time does not count. The rider is reseated when the counter reaches 0.
void crashed_tic(Bike& bike) {
    const BikeSpec& s = bike_spec(bike.spec);
    RideState& r = bike.ride;
    dBodyID rider = bike.bodies[RIDER], frame = bike.bodies[FRAME], fork = bike.bodies[FORK_UPPER];
    raise_dab(r);
    rider_against_own_parts(bike);
    if (length(body_velocity(rider)) < 2) {
        r.crash_counter--;
    } else {
        // Arm length is 0.875 of the sum of pose entries 27 and 28. Hands at pose entries 3…8 on
        // the rider are tethered to points at 15…20 on the upper fork.
        float arm = (s.rider_pose[27] + s.rider_pose[28]) * 0.875f;
        for (int i = 0; i < 2; i++)
            tether(*bike.world, rider, v3(&s.rider_pose[3 + 3 * i]), fork, v3(&s.rider_pose[15 + 3 * i]), arm);
        // While the delay part of the counter lasts (above 511), the hip is also held within 8 ft
        // of the fork.
        if (r.crash_counter > 511) tether(*bike.world, rider, v3(HIP_CENTRE), fork, v3(FORK_HOLD_POINT), 8);
    }
    if (r.crash_counter <= 511 && r.crash_counter > 0) {
        // The reel-in length shrinks from 5 ft at 512 to 0 at 128; at 320, (192/384)·5 gives 2.5
        // ft.
        float len = 5 * clampv((r.crash_counter - 128) / 384.0f, 0.0f, 1.0f);
        Vec3 seat = seat_offset(bike);
        // Tethering three offset points, not one, also pulls the rider's orientation back to the
        // frame's.
        const Vec3 shifts[3] = {{0, 0, 0}, {-5, 10, 0}, {5, 10, 0}};
        for (Vec3 sh : shifts) tether(*bike.world, frame, seat + sh, rider, sh, len);
    }
    if (r.crash_counter < 320)
        for (RideFoot& f : r.feet) f.placed = false;  // steered back to the pegs (animate_feet)
    if (r.crash_counter <= 0) {
        r.crash_counter = 0;
        reseat_rider(bike);
    }
}

// Returns true when the back-up push acted.
bool back_up(Bike& bike, const RideClock& clock) {
    RideState& r = bike.ride;
    dBodyID frame = bike.bodies[FRAME];
    // Acts only with back-up input above 0 and the frame slower than 5 ft/s.
    if (!(r.back_up > 0 && frame_speed(bike) < 5)) return false;
    if (!rider_crashed(bike)) r.sit_dab_now = 1;
    int phase = ((clock.tic % 128) + 128) % 128;
    // The push pulses in 128-tic cycles with a raised-cosine weight, which is 0 at phases 0 and
    // 127 and peaks near 63.5.
    float w = (1 - std::cos(phase * 2 * RIDE_PI / 127)) / 2;
    // first_push is the gate-drop tic rounded up to a multiple of 128; for example, gate drop 300
    // gives 384. Before that, pushes happen only in the first 128 tics of every 512.
    int first_push = ((clock.gate_drop_tic + 127) / 128) * 128;
    if (clock.tic < first_push && ((clock.tic % 512) + 512) % 512 >= 128) w = 0;
    Vec3 back = body_vector_to_world(frame, {0, 0, 1});
    back.y = 0;
    // Along the frame's flattened +z axis, 4·w ft/s is passed to velocity_hold_force with a 2000
    // limit.
    back = normalize(back) * (4 * w);
    add_force(frame, velocity_hold_force(body_velocity(frame), back, 2000));
    // Turns the frame about world y against the steer, at up to π/2 rad/s scaled by w.
    spin_motor(*bike.world, frame, {0, 1, 0}, -r.steer * RIDE_PI / 2 * w, 2000);
    return true;
}

void auto_dab(Bike& bike) {
    RideState& r = bike.ride;
    const BikeTuning& t = bike.tuning;
    if (!t.auto_dab) return;
    float s = frame_speed(bike), lean = std::fabs(lean_angle(bike));
    // Above 15 ft/s, a dab needs a lean beyond a threshold that rises from 0 at 15 ft/s to π/4 at
    // 30 ft/s.
    if (s > t.max_dab_speed) return;
    if (s > 15 && !(lean > clampv((s - 15) / 15, 0.0f, 1.0f) * RIDE_PI / 4)) return;
    if (!(r.throttle == 0 || r.clutch == 0 || s < 5 || lean > RIDE_PI / 16)) return;
    // The sit level is the larger of (max − s)/max and the rider's own sit_dab; with a max of 20
    // and s = 10 it is 0.5.
    r.sit_dab_now = rider_crashed(bike)
                        ? 0
                        : clampv(std::fmax((t.max_dab_speed - s) / t.max_dab_speed, r.sit_dab), 0.0f, 1.0f);
    // When slow, undriven and on both wheels, the bike is held still with full brakes for this tic
    // and a velocity hold towards zero.
    if (s < 5 && (r.throttle == 0 || r.clutch == 0) && front_down(bike) && rear_down(bike)) {
        r.front_brake_now = r.rear_brake_now = 1;
        add_force(bike.bodies[FRAME], velocity_hold_force(body_velocity(bike.bodies[FRAME]), {}, 1000));
    }
}

// Cancels the net force and moment that the joints put into the bike as a
// whole in the last step.
void joint_reaction_correction(Bike& bike) {
    Vec3 p = body_position(bike.bodies[FRAME]);
    // Sums every joint's feedback force on both bodies, with the torques taken about the frame's
    // position. The feedback is from the previous step, which is why update_bike skips this on tic
    // 0.
    Vec3 fsum, tsum;
    for (int i = 0; i < JOINT_COUNT; i++) {
        dJointID j = bike.joints[i];
        if (!j) continue;
        const dJointFeedback& fb = bike.joint_feedback[i];
        dBodyID b1 = dJointGetBody(j, 0), b2 = dJointGetBody(j, 1);
        Vec3 f1 = to_vec3(fb.f1), f2 = to_vec3(fb.f2);
        fsum = fsum + f1 + f2;
        tsum = tsum + to_vec3(fb.t1) + to_vec3(fb.t2);
        if (b1) tsum = tsum + cross(body_position(b1) - p, f1);
        if (b2) tsum = tsum + cross(body_position(b2) - p, f2);
    }
    add_force(bike.bodies[FRAME], -fsum);
    ride_add_torque(bike.bodies[FRAME], -tsum);
}

// Turns a fallen bike towards the clock's target; false when the push must
// be skipped this tic.
bool realign(Bike& bike, const RideClock& clock) {
    dBodyID frame = bike.bodies[FRAME];
    // Without a target, dab_push carries on as usual.
    if (!clock.has_realign_target) return true;
    Vec3 h = body_vector_to_world(frame, {0, 0, 1});
    h.y = 0;
    h = normalize(h);
    Vec3 p0 = body_position(frame);
    Vec3 off{clock.realign_target_x - p0.x, 0, clock.realign_target_z - p0.z};
    // e is the target's distance along the frame's +z heading and side is its lateral offset.
    float e = dot(off, h);
    float side = dot(off, Vec3{-h.z, 0, h.x});  // positive: turning about +y brings it ahead
    float rate = side >= 0 ? RIDE_PI / 2 : -RIDE_PI / 2;
    // The target is ahead only when it lies on the −z side within a cone where the lateral offset
    // is under a quarter of the distance.
    bool ahead = std::fabs(side) < -0.25f * e;
    // Near alignment, the turn rate shrinks in proportion to side/e; for example, side 1 and e −8
    // halve it.
    if (ahead && e != 0) rate *= std::fabs(4 * side / e);
    spin_motor(*bike.world, frame, {0, 1, 0}, rate, 320 * bike.total_mass);
    if (ahead) return true;
    // Not yet aligned, each grounded wheel gets an upward force of 32·total_mass, and the caller
    // skips its push.
    if (front_down(bike)) add_force(bike.bodies[FRONT_WHEEL], {0, 32 * bike.total_mass, 0});
    if (rear_down(bike)) add_force(bike.bodies[REAR_WHEEL], {0, 32 * bike.total_mass, 0});
    return false;
}

void dab_push(Bike& bike, const RideClock& clock) {
    RideState& r = bike.ride;
    const BikeTuning& t = bike.tuning;
    const BikeSpec& spec = bike_spec(bike.spec);
    if (rider_crashed(bike) || r.sit_dab_now == 0 || t.arcade) return;
    dBodyID frame = bike.bodies[FRAME];
    const Terrain* ground = bike.world->ground;
    bool ground_near =
        ground && sphere_ground_contact(*ground, body_position(bike.bodies[RIDER]), spec.rider_position.y + 1).hit;
    // Dabbing needs the front wheel down or the ground within reach of the rider sphere.
    if (!front_down(bike) && !ground_near) return;
    float s = frame_speed(bike), lean = lean_angle(bike), al = std::fabs(lean);
    if (s > t.max_dab_speed) return;
    // Above 15 ft/s, a dab needs both wheels down and a lean of at least 3π/16.
    if (s > 15 && !(front_down(bike) && rear_down(bike) && al >= 3 * RIDE_PI / 16)) return;
    raise_dab(r);
    dab_foot(bike, lean);

    if (t.auto_align && r.bump_timer <= 0 && s < 5 && al > RIDE_PI / 8 && al < 0.35f * RIDE_PI && r.back_up <= 0.125f &&
        clock.dab_realign_allowed && !realign(bike, clock))
        return;
    // At speed, any bump_timer left cancels the push.
    if (s >= 5 && r.bump_timer != 0) return;

    // The target roll rate is π/8 against the lean, scaled down linearly below a lean of π/16.
    float push = lean < 0 ? RIDE_PI / 8 : -RIDE_PI / 8;
    if (al < RIDE_PI / 16) push *= 16 / RIDE_PI * al;
    float rho = world_vector_to_body(frame, to_vec3(dBodyGetAngularVel(frame))).z;
    // The push is ±400 only while the roll rate falls short of the target, and it is scaled down
    // again below a lean of π/32.
    float e = push > 0 && rho < push ? -400.0f : (push < 0 && rho > push ? 400.0f : 0.0f);
    if (al < RIDE_PI / 32) e *= 32 / RIDE_PI * al;
    if (r.back_up < 0.125f || s > 5) {
        // Under a lean just past the threshold, the push depends on steering into the lean: rr
        // rises from 0 at σ 0.5 to 1 at σ 1. g blends in the full push over 0.25 rad of extra
        // lean.
        float g = clampv(4 * (al - dab_push_threshold(t.roll_limit_angle, t.max_dab_speed, s)), 0.0f, 1.0f);
        float sigma = lean < 0 ? -r.steer : r.steer;
        float rr = clampv(2 * (sigma - 0.5f), 0.0f, 1.0f);
        e *= rr * (1 - g) + g;
        if (s > 5) e *= r.steer_limit_amount;
    }
    if (e == 0) return;
    // With the frame's up axis tilted past about 45°, a pure lift is applied 4 ft up the frame.
    // Otherwise a smaller lift is applied at that point together with a sideways push along the
    // frame's x axis.
    if (body_vector_to_world(frame, {0, 1, 0}).y < 0.707f) {
        dBodyAddForceAtRelPos(frame, 0, std::fabs(e), 0, 0, 4, 0);
    } else {
        Vec3 at = body_point_to_world(frame, {0, 4, 0});
        dBodyAddForceAtPos(frame, 0, std::fabs(e) / 8, 0, at.x, at.y, at.z);
        dBodyAddRelForceAtRelPos(frame, e, 0, 0, 0, 4, 0);
    }
}

void air_and_landing(Bike& bike, int tic) {
    RideState& r = bike.ride;
    bool any = front_down(bike) || rear_down(bike);
    // The airborne tic is set only once per flight, and only while falling, so the rising part of
    // a jump is not counted. The landed tic is set at the first wheel contact after that.
    if (any && r.landed_tic < r.airborne_tic) r.landed_tic = tic;
    if (!any && body_velocity(bike.bodies[FRAME]).y < 0 && r.airborne_tic <= r.landed_tic) r.airborne_tic = tic;
}

}  // namespace

void reset_feet(Bike& bike) { place_feet(bike); }

void set_crash_delays(PhysicsWorld& w, const int delays[16]) {
    // Delays are clamped to 0…460800 tics.
    for (int i = 0; i < 16; i++) w.crash_delays[i] = clampv(delays[i], 0, 460800);
}

void start_crash(Bike& bike) {
    RideState& r = bike.ride;
    // Detaching the mount lets the rider leave the frame; crashed_tic reels him back in.
    if (bike.joints[RIDER_MOUNT]) dJointAttach(bike.joints[RIDER_MOUNT], nullptr, nullptr);
    place_feet(bike);
    // Crashes from the 16th on reuse the last delay entry.
    r.crash_counter = 512 + bike.world->crash_delays[std::min(r.crash_count, 15)];
    r.crash_count++;
    r.throttle = r.sit_dab = r.back_up = r.lean = 0;
}

void update_bike(Bike& bike, const RideClock& clock) {
    RideState& r = bike.ride;
    if (!bike.bodies[FRAME]) return;
    // The brake and sit values are rebuilt from the inputs at the start and again at the end of
    // the tic, so auto_dab and dab_push override them for this tic only.
    r.front_brake_now = r.front_brake, r.rear_brake_now = r.rear_brake;
    r.sit_dab_now = rider_crashed(bike) ? 0 : r.sit_dab;
    if (!rider_crashed(bike))
        for (RideFoot& f : r.feet) f.placed = false;  // a dab places its foot again this tic

    // The flag is set once the bike runs slower than 5 ft/s more than 2 s after the gate drop.
    if (r.rider_down == 0 && (clock.tic - clock.gate_drop_tic) * RIDE_TIC > 2 && frame_speed(bike) < 5)
        r.rider_down = 1;
    // At low activity only the feet are animated.
    if (bike.activity <= 0.25f) {
        animate_feet(bike);
        return;
    }
    // bump_timer steps towards 0 by 1 per tic, and any value within 1 of zero snaps to 0.
    r.bump_timer = std::fabs(r.bump_timer) < 1 ? 0 : r.bump_timer - (r.bump_timer > 0 ? 1 : -1);
    air_and_landing(bike, clock.tic);
    detect_crash(bike, clock.tic);
    if (rider_crashed(bike)) crashed_tic(bike);
    // Backing up replaces the automatic dab for this tic.
    if (!back_up(bike, clock)) auto_dab(bike);
    // A crashed rider is off the bike: his seat springs would hold him in
    // place and make the fall and the reeling-in pointless.
    if (!rider_crashed(bike)) rider_springs(bike);
    update_suspension(bike);
    update_steering(bike);
    update_drivetrain(bike, clock.tic);
    apply_steering_damping(bike);
    // Needs feedback from a previous step, hence tic ≥ 1.
    if (clock.tic >= 1 && !rider_crashed(bike)) joint_reaction_correction(bike);
    dab_push(bike, clock);
    r.sit_dab_now = rider_crashed(bike) ? 0 : clampv(r.sit_dab, 0.0f, 1.0f);
    r.front_brake_now = clampv(r.front_brake, 0.0f, 1.0f);
    r.rear_brake_now = clampv(r.rear_brake, 0.0f, 1.0f);
    // This slot is read back by detect_crash 4 tics later.
    r.rider_velocity_history[((clock.tic % 4) + 4) % 4] = body_velocity(bike.bodies[RIDER]);
    animate_feet(bike);
}
