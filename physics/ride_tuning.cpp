// Tuning setters with their ranges, the robot defaults, and the rider's
// control-input setters.
#include <cmath>

#include "physics/bike.h"
#include "physics/catalogue.h"
#include "physics/ride_local.h"

static const BikeSpec& spec_of(const Bike& bike) { return bike_spec(bike.spec); }

// Maps a fraction onto the two-entry range linearly, clamping the fraction to 0…1 first. For
// example, with range {100, 300} a fraction of 0.25 gives 150, and 1.5 gives 300.
static float from_range(const float range[2], float fraction) {
    return range[0] + clampv(fraction, 0.0f, 1.0f) * (range[1] - range[0]);
}

// Fast compression and rebound scale the model's coefficients by a factor held to 0.25…4. Slow
// compression and rebound use a factor held to −1…1, so a negative adjustment gives a negative
// slow coefficient. Spring rate, preload and air gap are placed within the model's own ranges by
// fraction.
SuspensionTuning suspension_tuning(const SuspensionSpec& m, const SuspensionAdjustment& a) {
    SuspensionTuning t;
    t.compression = m.damping[DAMP_FAST_COMPRESSION] * clampv(a.compression_multiplier, 0.25f, 4.0f);
    t.slow_compression = m.damping[DAMP_SLOW_COMPRESSION] * clampv(a.low_speed_compression, -1.0f, 1.0f);
    t.rebound = m.damping[DAMP_FAST_REBOUND] * clampv(a.rebound_multiplier, 0.25f, 4.0f);
    t.slow_rebound = m.damping[DAMP_SLOW_REBOUND] * clampv(a.low_speed_rebound, -1.0f, 1.0f);
    t.spring_rate = from_range(m.spring_rate, a.spring_fraction);
    t.preload = from_range(m.preload, a.preload_fraction);
    t.air_gap = from_range(m.air_gap, a.air_gap_fraction);
    return t;
}

// Each setter clamps an out-of-range value to the nearer limit instead of rejecting it.
void set_leveling(Bike& b, float v) { b.tuning.leveling = clampv(v, 0.0f, 100.0f); }
void set_roll_damping(Bike& b, float v) { b.tuning.roll_damping = clampv(v, 0.0f, 100.0f); }
// The angle is limited to 0…π.
void set_roll_limit_angle(Bike& b, float v) { b.tuning.roll_limit_angle = clampv(v, 0.0f, RIDE_PI); }
void set_roll_limit_factor(Bike& b, float v) { b.tuning.roll_limit_factor = clampv(v, 0.0f, 64.0f); }
void set_steering_damping(Bike& b, float v) { b.tuning.steering_damping = clampv(v, 0.0f, 100.0f); }
void set_steering_strength(Bike& b, float v) { b.tuning.steering_strength = clampv(v, 0.0f, 100.0f); }
void set_max_steering_force(Bike& b, float v) { b.tuning.max_steering_force = clampv(v, 0.0f, 1000.0f); }
void set_direct_steering(Bike& b, float v) { b.tuning.direct_steering = clampv(v, 0.0f, 1.0f); }
void set_slow_damping_speed(Bike& b, float v) { b.tuning.slow_damping_speed = clampv(v, 0.0f, 100.0f); }
void set_slow_damping_factor(Bike& b, float v) { b.tuning.slow_damping_factor = clampv(v, 1.0f, 10.0f); }
void set_land_damping_rampup(Bike& b, float v) { b.tuning.land_damping_rampup = clampv(v, 0.0f, 0.5f); }
void set_land_damping_falloff(Bike& b, float v) { b.tuning.land_damping_falloff = clampv(v, 0.0f, 0.5f); }
void set_land_damping_factor(Bike& b, float v) { b.tuning.land_damping_factor = clampv(v, 1.0f, 3.0f); }
void set_full_lock_speed(Bike& b, float v) { b.tuning.full_lock_speed = clampv(v, 1.0f, 100.0f); }
void set_restricted_lock_speed(Bike& b, float v) { b.tuning.restricted_lock_speed = clampv(v, 1.0f, 100.0f); }
// The restricted lock is limited to at most π/4.
void set_restricted_lock(Bike& b, float v) { b.tuning.restricted_lock = clampv(v, 0.0f, RIDE_PI / 4); }
void set_auto_clutch_rpms(Bike& b, float v) { b.tuning.auto_clutch_rpms = clampv(v, 0.0f, 5000.0f); }
void set_brake_torque(Bike& b, float v) { b.tuning.brake_torque = clampv(v, 0.0f, 500.0f); }
void set_rear_brake_torque(Bike& b, float v) { b.tuning.rear_brake_torque = clampv(v, 0.0f, 500.0f); }
// The lower limit is 7, not 0.
void set_max_dab_speed(Bike& b, float v) { b.tuning.max_dab_speed = clampv(v, 7.0f, 100.0f); }
void set_arcade(Bike& b, bool on) { b.tuning.arcade = on; }

// Each adjustment moves a sprocket by at most ±2 and is floored to whole teeth, so any negative
// fraction removes a tooth. The 3-tooth floor keeps the divisor positive. For example, with 13/48
// sprockets and adjustments +0.7 and −1.5, the result is floor(13.7) = 13 and floor(46.5) = 46,
// giving a ratio of 46/13 ≈ 3.54.
void set_final_drive(Bike& bike, float front_adjustment, float rear_adjustment) {
    const BikeSpec& s = spec_of(bike);
    float front = std::fmax(std::floor(s.front_sprocket + clampv(front_adjustment, -2.0f, 2.0f)), 3.0f);
    float rear = std::fmax(std::floor(s.rear_sprocket + clampv(rear_adjustment, -2.0f, 2.0f)), 3.0f);
    bike.tuning.final_drive = rear / front;
}

void set_rider_springs(Bike& b, float yspring, float zspring) {
    b.tuning.rider_yspring = clampv(yspring, 0.0f, 1.0f);
    b.tuning.rider_zspring = clampv(zspring, 0.0f, 1.0f);
}

void set_rider_dampings(Bike& b, float ydamping, float zdamping) {
    b.tuning.rider_ydamping = clampv(ydamping, 0.0f, 1.0f);
    b.tuning.rider_zdamping = clampv(zdamping, 0.0f, 1.0f);
}

// The rider's mass is shared between the rider body (d) and the frame (1 − d).
void set_rider_mass_distribution(Bike& bike, float d) {
    // Holding d to 0.33…0.5 keeps at most half of the rider's mass on the rider body.
    d = clampv(d, 0.33f, 0.5f);
    bike.tuning.rider_mass_distribution = d;
    const BikeSpec& s = spec_of(bike);
    // The clamped value is stored even when a body is missing; the masses are only rewritten when
    // both bodies exist.
    if (!bike.bodies[FRAME] || !bike.bodies[RIDER]) return;
    dMass m;
    // Frame and rider together still weigh frame_mass + rider_mass. For example, with a rider_mass
    // of 160 and d = 0.4, the frame box gains 96 and the rider sphere gets 64.
    dMassSetBoxTotal(&m, s.frame_mass + s.rider_mass * (1 - d), s.frame_size.x, s.frame_size.y,
                     s.frame_size.z);
    dBodySetMass(bike.bodies[FRAME], &m);
    // The sphere's radius of 1 affects only its inertia, not its total mass.
    dMassSetSphereTotal(&m, s.rider_mass * d, 1.0);
    dBodySetMass(bike.bodies[RIDER], &m);
}

// A flag value not listed here changes nothing.
void set_ride_flag(Bike& bike, RideFlag flag, bool on) {
    BikeTuning& t = bike.tuning;
    switch (flag) {
    case FLAG_WHEELIE_PREVENTION: t.wheelie_prevention = on; break;
    case FLAG_STOPPIE_PREVENTION: t.stoppie_prevention = on; break;
    case FLAG_FRONT_ANTILOCK: t.front_antilock = on; break;
    case FLAG_REAR_ANTILOCK: t.rear_antilock = on; break;
    case FLAG_AUTO_SHIFT: t.auto_shift = on; break;
    case FLAG_AUTO_DAB: t.auto_dab = on; break;
    case FLAG_AUTO_ALIGN: t.auto_align = on; break;
    }
}

void set_robot_tuning(Bike& bike) {
    // Resetting the whole record discards every value set earlier through the setters above.
    bike.tuning = BikeTuning{};  // chassis, brake and aid defaults are the record's initial values
    const BikeSpec& s = spec_of(bike);
    // Which value lands in which field depends on the member order of SuspensionAdjustment. The
    // fork and shock sets differ only in their first, third and fourth entries.
    bike.tuning.fork = suspension_tuning(s.fork, {1, 0, 1, 0, 0.5f, 0.5f, 0});
    bike.tuning.shock = suspension_tuning(s.shock, {2, 0, 2, 1, 0.5f, 0.5f, 0});
    // The reset zeroed final_drive, so the ratio is rebuilt from the stock sprockets.
    set_final_drive(bike, 0, 0);
}

// --- Control inputs ------------------------------------------------------------

bool rider_crashed(const Bike& bike) { return bike.ride.crash_counter > 0; }

void set_steer(Bike& b, float v) { b.ride.steer = clampv(v, -1.0f, 1.0f); }
void set_front_brake(Bike& b, float v) { b.ride.front_brake = clampv(v, 0.0f, 1.0f); }
void set_rear_brake(Bike& b, float v) { b.ride.rear_brake = clampv(v, 0.0f, 1.0f); }
void set_clutch(Bike& b, float v) { b.ride.clutch = clampv(v, 0.0f, 1.0f); }
// While crashed, throttle, sit/dab, back-up and lean are forced to 0. Steering, brakes and clutch
// are still accepted.
void set_throttle(Bike& b, float v) { b.ride.throttle = rider_crashed(b) ? 0 : clampv(v, 0.0f, 1.0f); }
void set_sit_dab(Bike& b, float v) { b.ride.sit_dab = rider_crashed(b) ? 0 : clampv(v, 0.0f, 1.0f); }
void set_back_up(Bike& b, float v) { b.ride.back_up = rider_crashed(b) ? 0 : clampv(v, 0.0f, 1.0f); }
void set_lean(Bike& b, float v) { b.ride.lean = rider_crashed(b) ? 0 : clampv(v, -1.0f, 1.0f); }

void shift(Bike& bike, int input) {
    RideState& r = bike.ride;
    // A shift acts only when the input changes, so holding +1 shifts once and the input must
    // return to 0 before the next shift. An input outside −1…1 is ignored without being recorded.
    if (rider_crashed(bike) || input == r.last_shift_input || input < -1 || input > 1) return;
    r.last_shift_input = input;
    r.gear = shifted_gear(spec_of(bike).gear_ratios, r.gear, input);
}

void set_gear(Bike& bike, int gear) {
    // The gear is clamped to 0…5, then run through shifted_gear with a zero step and the model's
    // ratios.
    bike.ride.gear = shifted_gear(spec_of(bike).gear_ratios, clampv(gear, 0, 5), 0);
}
