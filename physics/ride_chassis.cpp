// Fork and shock forces through the joint motors, the steering torque with
// its assists, the drivetrain and brakes, and the steering damping.
#include <cmath>

#include "physics/physics_local.h"
#include "physics/ride_local.h"
#include "terrain/terrain.h"

// --- Small body helpers (ODE in double precision) ----------------------------

void ride_add_torque(dBodyID b, Vec3 t) { dBodyAddTorque(b, t.x, t.y, t.z); }

// Returns height 0 when the world has no ground, so callers can compute clearances without a
// terrain.
float ground_height_at(const PhysicsWorld& w, float x, float z) {
    const Terrain* g = w.ground;
    return g ? terrain_height(*g, x, z) : 0.0f;
}

// A joint motor that pushes towards extension with exactly F when F ≥ 0 and
// only resists motion with up to |F| when F < 0.
static void set_hinge_force(dJointID j, float f) {
    // An ODE motor drives towards dParamVel using at most dParamFMax. A target of 100 therefore
    // saturates and pushes with the full |F|, while a target of 0 only brakes the motion.
    dJointSetHingeParam(j, dParamVel, f >= 0 ? 100 : 0);
    dJointSetHingeParam(j, dParamFMax, std::fabs(f));
}

void update_suspension(Bike& bike) {
    const BikeSpec& s = bike_spec(bike.spec);
    dJointID fork = bike.joints[FORK_SLIDE];
    if (fork) {
        float x = (float)dJointGetSliderPosition(fork);
        float v = (float)dJointGetSliderPositionRate(fork);
        float f = fork_force(bike.tuning, s.fork_travel, x, v);
        // The fork slider uses the same rule as set_hinge_force: a non-negative force pushes
        // towards extension, and a negative one only resists motion.
        dJointSetSliderParam(fork, dParamVel, f >= 0 ? 100 : 0);
        dJointSetSliderParam(fork, dParamFMax, std::fabs(f));
    }
    dJointID pivot = bike.joints[SWINGARM_PIVOT];
    if (pivot) {
        float theta = (float)dJointGetHingeAngle(pivot);
        float omega = (float)dJointGetHingeAngleRate(pivot);
        // The shock force is computed from the swingarm hinge's angle and rate through the
        // linkage, then applied through the hinge motor.
        set_hinge_force(pivot, shock_force(bike.tuning, s.linkage, theta, omega));
    }
}

float lean_angle(const Bike& bike) {
    dBodyID f = bike.bodies[FRAME];
    // A bike without a frame body reads as upright. Otherwise the lean comes from the frame origin
    // and the points one unit up (+y) and one unit forward (−z) in world space.
    if (!f) return 0;
    return lean_from_points(to_vec3(dBodyGetPosition(f)), body_point_to_world(f, {0, 1, 0}),
                            body_point_to_world(f, {0, 0, -1}));
}

// The steering axis in world coordinates (upper minus lower fork position,
// carried by the frame).
static Vec3 steering_axis(const Bike& bike) {
    const BikeSpec& s = bike_spec(bike.spec);
    return body_vector_to_world(bike.bodies[FRAME], normalize(s.fork_upper_position - s.fork_lower_position));
}

static void apply_steering_torque(Bike& bike, float t) {
    Vec3 axis = steering_axis(bike);
    // The torque goes onto the upper fork and the opposite torque onto the frame, so steering adds
    // no net torque to the bike as a whole.
    ride_add_torque(bike.bodies[FORK_UPPER], axis * t);
    ride_add_torque(bike.bodies[FRAME], axis * -t);
}

// Front slip angle: the front wheel's velocity in the upper fork's frame,
// forward being the in-plane direction perpendicular to the steering axis.
float front_slip_angle(const Bike& bike) {
    const BikeSpec& s = bike_spec(bike.spec);
    Vec3 v = world_vector_to_body(bike.bodies[FORK_UPPER], to_vec3(dBodyGetLinearVel(bike.bodies[FRONT_WHEEL])));
    Vec3 a = normalize(s.fork_upper_position - s.fork_lower_position);
    // This vector lies in the fork's y–z plane and is perpendicular to the axis, because its dot
    // product with a is a.y·a.z − a.z·a.y = 0.
    Vec3 fwd = normalize(Vec3{0, a.z, -a.y});
    float forward = dot(v, fwd), lateral = v.x;
    // Below 1 ft/s of combined forward and lateral speed the angle is reported as 0, so a nearly
    // still wheel gives no noisy atan2 result.
    if (forward * forward + lateral * lateral < 1) return 0;
    return -std::atan2(lateral, forward);
}

static float front_rolling_speed(const Bike& bike) {
    const BikeSpec& s = bike_spec(bike.spec);
    // Rolling speed is the axle's angular rate times the wheel's outer radius, which is the ring
    // radius plus the tube sphere radius.
    return (float)dJointGetHingeAngleRate(bike.joints[FRONT_AXLE]) *
           (s.front_wheel.ring_radius + s.front_wheel.ring_sphere_radius);
}

static float front_ground_friction(const Bike& bike) {
    const Terrain* g = bike.world->ground;
    // Without a ground the friction is taken as 1.
    if (!g) return 1;
    Vec3 p = to_vec3(dBodyGetPosition(bike.bodies[FRONT_WHEEL]));
    return terrain_surface_at(*g, p.x, p.z).friction_coefficient[0];
}

static float front_clearance(const Bike& bike) {
    const BikeSpec& s = bike_spec(bike.spec);
    Vec3 p = to_vec3(dBodyGetPosition(bike.bodies[FRONT_WHEEL]));
    // Clearance is the height of the tyre's bottom above the ground, and it is negative while the
    // tyre sinks into it.
    return p.y - ground_height_at(*bike.world, p.x, p.z) - s.front_wheel.ring_radius - s.front_wheel.ring_sphere_radius;
}

static void simulation_steering(Bike& bike) {
    const BikeTuning& t = bike.tuning;
    RideState& r = bike.ride;
    dBodyID frame = bike.bodies[FRAME];
    float rolling = front_rolling_speed(bike);
    float lean = lean_angle(bike);
    float delta = (float)dJointGetHingeAngle(bike.joints[STEERING]);
    float beta = front_slip_angle(bike);
    float lock = lock_angle(t, front_ground_friction(bike), rolling);
    TorqueLimits lim = steering_limits(t.max_steering_force, lock, beta, rolling, front_clearance(bike));

    float t_in = r.steer * t.steering_strength * t.direct_steering;
    float t_assist;
    float axle_rate = (float)dJointGetHingeAngleRate(bike.joints[FRONT_AXLE]);
    // Steering counts as airborne when the front tyre has no contact depth or the front axle turns
    // at π/4 rad/s or slower. In that case the landing damping ramps up, the bars self-centre, and
    // rider input is dropped unless air steering is on.
    if (bike.front_tire.depth <= 0 || axle_rate <= RIDE_PI / 4) {
        r.landing_damping = landing_damping_in_air(t, r.landing_damping);
        t_assist = -50 * delta;  // the bars centre themselves
        if (!t.air_steering) t_in = 0;
    } else {
        float before = r.landing_damping;
        r.landing_damping = landing_damping_rolling(t, r.landing_damping);
        // rho is the frame's roll rate about its own z axis.
        float rho = world_vector_to_body(frame, to_vec3(dBodyGetAngularVel(frame))).z;
        // Roll damping is scaled by the landing-damping multiplier from before this tic's decay.
        float td = t.roll_damping * before * rho;
        float tl = t.leveling * lean;
        float speed = length(to_vec3(dBodyGetLinearVel(frame)));
        if (speed < t.slow_damping_speed) {
            // Below slow_damping_speed the assist gain runs from slow_damping_factor at standstill
            // to 1 at that speed. For example, with speed 40, factor 2 and a speed of 20 ft/s, the
            // gain is 0.5·(1 − 2) + 2 = 1.5.
            float g = clampv(speed / t.slow_damping_speed, 0.0f, 1.0f) * (1 - t.slow_damping_factor) +
                      t.slow_damping_factor;
            td *= g, tl *= g;
        }
        bool same_sign = (lean >= 0 && rho >= 0) || (lean < 0 && rho < 0);
        // When the bike leans past roll_limit_angle and still rolls further in the same direction,
        // damping grows linearly with the excess. For example, with a factor of 10, an excess of
        // 0.1 rad doubles it.
        if (same_sign && std::fabs(lean) > t.roll_limit_angle)
            td *= 1 + t.roll_limit_factor * (std::fabs(lean) - t.roll_limit_angle);
        t_assist = td + tl;
        // With direct_steering below 1, the rider's torque is blended with the lean-rate
        // controller's torque.
        if (t.direct_steering < 1) t_in = lean_rate_input(t, r.steer, lean, rho, t_in);
    }
    if (r.bump_timer > 0) {
        // After a bump the assist is capped. The cap is 0 at bump_timer 64, 100 at 32 and 150 at
        // 16, and it approaches 200 as the timer runs down.
        float cap = 200 * clampv((64 - r.bump_timer) / 64, 0.0f, 1.0f);
        t_assist = clampv(t_assist, -cap, cap);
    }
    r.steer_limit_amount = steer_limit_amount_of(rolling, lock, lean, beta, delta);
    // Assist and input are scaled by 1.5 and then clamped to the slip- and lock-dependent limits
    // from steering_limits.
    apply_steering_torque(bike, clampv(1.5f * (t_assist + t_in), lim.lo, lim.hi));
}

static float toward_zero(float v, float by) { return v > by ? v - by : (v < -by ? v + by : 0); }

static void arcade_steering(Bike& bike) {
    const BikeTuning& t = bike.tuning;
    const RideState& r = bike.ride;
    const BikeSpec& s = bike_spec(bike.spec);
    dBodyID frame = bike.bodies[FRAME];
    float delta = (float)dJointGetHingeAngle(bike.joints[STEERING]);
    Vec3 p = to_vec3(dBodyGetPosition(frame)), v = to_vec3(dBodyGetLinearVel(frame));
    // The bars centre (with optional direct input) only while the front is unloaded and the frame,
    // moved one second along its velocity and lowered 16 ft, still clears the ground below that
    // point by the frame height.
    if (bike.front_tire.depth <= 0 &&
        p.y + v.y - 16 - ground_height_at(*bike.world, p.x + v.x, p.z + v.z) >= s.frame_size.y) {
        apply_steering_torque(bike, 1.5f * (-50 * delta + t.direct_steering * r.steer * t.steering_strength));
        return;
    }
    // Roll the frame straight to the lean −π/4 × steer.
    float lean = lean_angle(bike);
    // The roll rate is the lean error, capped at 0.0625 rad, times 16, times a factor from 1.5
    // (roll_damping ≤ 40) down to 1 (roll_damping ≥ 80). For example, an error of 0.1 with
    // roll_damping 60 gives 0.0625·1.25·16 = 1.25 rad/s.
    float rate = std::fmin(std::fabs(RIDE_PI / 4 * r.steer + lean), 0.0625f) *
                 (1.5f - 0.5f * clampv((t.roll_damping - 40) * 0.025f, 0.0f, 1.0f)) * 16;
    // The sign is chosen so the frame rolls towards the target lean −π/4·steer.
    if (lean >= -RIDE_PI / 4 * r.steer) rate = -rate;
    Vec3 axis = body_vector_to_world(frame, {0, 0, 1});
    // The motor is created fresh on every call, in the world's contact joint group, and is
    // attached to the frame alone, that is, against the static environment.
    dJointID m = dJointCreateAMotor(bike.world->world, bike.world->contacts);
    dJointAttach(m, frame, nullptr);
    dJointSetAMotorNumAxes(m, 1);
    dJointSetAMotorAxis(m, 0, 0, axis.x, axis.y, axis.z);
    dJointSetAMotorParam(m, dParamVel, rate);
    // Up to 1000 torque units may be spent reaching the roll rate.
    dJointSetAMotorParam(m, dParamFMax, 1000);

    // The steer-angle error is measured against a target of the slip angle minus half the steer
    // input. It is clamped to ±0.25 rad and loses a 1/32 rad dead band.
    float e = toward_zero(clampv(front_slip_angle(bike) - 0.5f * r.steer - delta, -0.25f, 0.25f), 0.03125f);
    // A proportional term on that error minus the current steer rate, with a tiny dead band, gives
    // the demanded torque.
    float f = toward_zero(8 * e - (float)dJointGetHingeAngleRate(bike.joints[STEERING]),
                          0.0004166666666666667f);
    // The torque is half the demand up to |f| = 4/3 and saturates at ±2/3 beyond it; the two
    // pieces meet at 2/3.
    float torque = std::fabs(f) > 1.3333334f ? (f > 0 ? 0.6666667f : -0.6666667f) : 0.5f * f;
    apply_steering_torque(bike, torque * t.steering_strength);

    // Tail stabiliser 20 ft behind the frame.
    Vec3 tail = body_point_to_world(frame, {0, 0, 20});
    // A point 20 ft behind the frame is pushed against its own velocity at 1/4 per ft/s, which
    // damps yaw and sideways drift.
    Vec3 tv = point_velocity(frame, tail) * -0.25f;
    dBodyAddForceAtRelPos(frame, tv.x, tv.y, tv.z, 0, 0, 20);
}

void update_steering(Bike& bike) {
    // A crashed rider gets no steering torque. Only the simulation mode resets the limit amount
    // that it reports.
    if (rider_crashed(bike)) {
        if (!bike.tuning.arcade) bike.ride.steer_limit_amount = 0;
        return;
    }
    if (bike.tuning.arcade)
        arcade_steering(bike);
    else
        simulation_steering(bike);
}

// Front wheel non-spin rotation is damped against the frame.
void apply_steering_damping(Bike& bike) {
    dBodyID w = bike.bodies[FRONT_WHEEL];
    Vec3 omega = to_vec3(dBodyGetAngularVel(w));
    Vec3 a = body_vector_to_world(w, {1, 0, 0});
    // Removing the wheel's spin component (about its x axis) leaves only the steer and wobble
    // rotation. That part is damped, with the reaction applied to the frame.
    Vec3 tau = (omega - a * dot(omega, a)) * -bike.tuning.steering_damping;
    ride_add_torque(w, tau);
    ride_add_torque(bike.bodies[FRAME], -tau);
}

// --- Drivetrain -------------------------------------------------------------------

static float overall_ratio(const Bike& bike) {
    const BikeSpec& s = bike_spec(bike.spec);
    // The overall ratio is the product of the gear, primary and final-drive ratios, indexed by the
    // current gear.
    return s.gear_ratios[bike.ride.gear] * s.primary_ratio * bike.tuning.final_drive;
}

float engine_rpm(const Bike& bike) { return bike.ride.engine_speed * (float)RPM_PER_RAD_S; }

float engine_torque(const Bike& bike) {
    const BikeSpec& s = bike_spec(bike.spec);
    float te = table_torque(s.closed_torque, s.full_torque, engine_rpm(bike), bike.ride.throttle);
    // Wheelie prevention acts only while the front is off the ground, the rear is on it, and a
    // frame exists.
    if (bike.tuning.wheelie_prevention && bike.front_tire.depth <= 0 && bike.rear_tire.depth > 0 &&
        bike.bodies[FRAME]) {
        dBodyID f = bike.bodies[FRAME];
        float pitch = world_vector_to_body(f, to_vec3(dBodyGetAngularVel(f))).x;
        // Unless the frame is already pitching back down faster than 1/32 rad/s, the engine may
        // only brake, not drive.
        if (pitch > -1.0f / 32) te = std::fmin(te, 0.0f);
    }
    return te;
}

static void automatic_shift(Bike& bike, int tic) {
    const BikeSpec& s = bike_spec(bike.spec);
    // Automatic shifting is checked on every 32nd tic only.
    if (!bike.tuning.auto_shift || tic % 32 != 0) return;
    // No shift happens while the swingarm hinge is within 0.01 rad of zero or on the positive
    // side.
    if (dJointGetHingeAngle(bike.joints[SWINGARM_PIVOT]) >= -0.01) return;
    const TireContact& rear = bike.rear_tire;
    // No shift happens while the rear tyre slips faster than 2 ft/s (a squared speed of 4).
    if (rear.depth > 0 && dot(rear.slip_velocity, rear.slip_velocity) > 4) return;
    // Rear axle rad/s times the overall ratio gives engine rad/s, and 9.549296 (60/2π) turns that
    // into rpm.
    float rpm = s.primary_ratio * s.gear_ratios[bike.ride.gear] * bike.tuning.final_drive * 9.549296f *
                (float)dJointGetHingeAngleRate(bike.joints[REAR_AXLE]);
    bike.ride.gear = auto_shifted_gear(s.gear_ratios, bike.ride.gear, rpm, s.downshift_rpm, s.upshift_rpm);
}

static void engine_and_clutch(Bike& bike) {
    const BikeSpec& s = bike_spec(bike.spec);
    RideState& r = bike.ride;
    DriveInputs in;
    in.engine_speed = r.engine_speed, in.engine_angle = r.engine_angle;
    in.axle_angle = (float)dJointGetHingeAngle(bike.joints[REAR_AXLE]);
    in.axle_rate = (float)dJointGetHingeAngleRate(bike.joints[REAR_AXLE]);
    in.ratio = overall_ratio(bike);
    in.clutch = r.clutch;
    in.auto_clutch_rpms = bike.tuning.auto_clutch_rpms;
    in.stiffness = s.drivetrain_stiffness, in.damping = s.drivetrain_damping;
    in.inertia = s.engine_inertia;
    in.engine_torque = engine_torque(bike);
    DriveResult out = drive_step(in);
    // The clutch torque drives the rear wheel about its x axis, and the same torque reacts on the
    // frame.
    dBodyAddRelTorque(bike.bodies[REAR_WHEEL], -out.torque, 0, 0);
    dBodyAddRelTorque(bike.bodies[FRAME], out.torque, 0, 0);
    r.engine_speed = out.engine_speed, r.engine_angle = out.engine_angle;
}

static void brakes(Bike& bike) {
    const BikeTuning& t = bike.tuning;
    const RideState& r = bike.ride;
    bool front_down = bike.front_tire.depth > 0, rear_down = bike.rear_tire.depth > 0;
    float front = r.front_brake_now * t.brake_torque;
    // Anti-lock drops the front brake entirely while the loaded front tyre slips.
    if (t.front_antilock && front_down && antilock_releases(bike.front_tire.slip_velocity)) front = 0;
    // Stoppie prevention (with or without anti-lock the rule comes out the same).
    if (t.stoppie_prevention && front_down && !rear_down) front = 0;
    float rear = r.rear_brake_now * t.rear_brake_torque;
    if (t.rear_antilock && rear_down && antilock_releases(bike.rear_tire.slip_velocity)) rear = 0;
    // Each brake is a hinge motor with target velocity 0 whose maximum torque is the brake torque,
    // so it resists rotation up to that amount.
    dJointSetHingeParam(bike.joints[FRONT_AXLE], dParamVel, 0);
    dJointSetHingeParam(bike.joints[FRONT_AXLE], dParamFMax, front);
    dJointSetHingeParam(bike.joints[REAR_AXLE], dParamVel, 0);
    dJointSetHingeParam(bike.joints[REAR_AXLE], dParamFMax, rear);
}

void update_drivetrain(Bike& bike, int tic) {
    // The shift runs first so that this tic's engine torque and clutch already use the new gear.
    automatic_shift(bike, tic);
    engine_and_clutch(bike);
    brakes(bike);
}
