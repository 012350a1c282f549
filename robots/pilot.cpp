// The auto pilot: path upkeep, the start sequence, riding a line, speed
// control, recovery and the roll-out after the finish.
//
// Conventions: a bike's own frame has x to the right, y up and z backwards;
// the heading frame of a moving bike has right R = (-v.z, 0, v.x)/m and back
// B = -v/m. Leans are positive to the left, turn radii positive to the right.
#include "physics/body.h"
#include "robots/robots.h"

#include "terrain/terrain.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr float PI = 3.14159265358979323846f;
constexpr float TIC = 1.0f / 128.0f;
constexpr float GRAVITY = 32;
constexpr float MAX_TURN_CENTRE = 1e6f;
constexpr float FAR = 1e6f;              // "no jump ahead" and the distance term at rest
constexpr float POINT_SECONDS = 0.25f;   // between line points
constexpr int STALL_START_TIC = 3840;    // no stall is seen in the first 30 s
// A finished robot rolls out to this share of its lines' speeds and keeps
// it: lines appended after the finish would otherwise send it round again at
// race pace into the riders slowing down ahead.
constexpr float ROLL_OUT_SPEED = 0.25f;

template <class T>
T clampf(T v, T lo, T hi) { return v < lo ? lo : (v > hi ? hi : v); }

float toward_zero(float v, float by) { return v > by ? v - by : (v < -by ? v + by : 0); }

Vec3 point_pos(const LinePoint& p) { return {p.x, p.y, p.z}; }

Vec3 angular_velocity_in_frame(const Bike& bike) {
    return world_vector_to_body(bike.bodies[FRAME], to_vec3(dBodyGetAngularVel(bike.bodies[FRAME])));
}

// The inputs the auto pilot sets in one tic, applied together at its end so
// that a value that is not finite can hold the robot instead.
struct Controls {
    float steer = 0, throttle = 0, front_brake = 0, rear_brake = 0, clutch = 0, sit_dab = 0;
    bool locks = false;  // steering-lock settings below are set this tic
    float restricted_lock = 0;
    int gear = -1;       // -1: leave the gear
    bool auto_shift = true;
};

Controls current_controls(const Bike& bike) {
    const RideState& r = bike.ride;
    Controls c;
    c.steer = r.steer, c.throttle = r.throttle, c.front_brake = r.front_brake, c.rear_brake = r.rear_brake;
    c.clutch = r.clutch, c.sit_dab = r.sit_dab;
    return c;
}

void hold(Controls& c) {
    c.throttle = 0, c.clutch = 0, c.front_brake = 1, c.rear_brake = 1, c.steer = 0, c.sit_dab = 1;
}

// The gear a robot waits at the gate in: second when the model has one.
int gate_gear(const Bike& bike) { return bike_spec(bike.spec).gear_ratios[1] > 0 ? 1 : 0; }

void hold_at_gate(Controls& c, const Bike& bike) {
    c.sit_dab = 1, c.clutch = 0, c.front_brake = 1, c.rear_brake = 1, c.steer = 0;
    c.auto_shift = false;
    c.gear = gate_gear(bike);
}

bool finite_controls(const Controls& c) {
    return std::isfinite(c.steer) && std::isfinite(c.throttle) && std::isfinite(c.front_brake) &&
           std::isfinite(c.rear_brake) && std::isfinite(c.clutch) && std::isfinite(c.sit_dab) &&
           std::isfinite(c.restricted_lock);
}

void apply_controls(Bike& bike, const Controls& c) {
    bool crashed = bike.ride.crash_counter > 0;
    set_steer(bike, c.steer);
    set_throttle(bike, crashed ? 0 : c.throttle);
    set_front_brake(bike, c.front_brake);
    set_rear_brake(bike, c.rear_brake);
    set_clutch(bike, c.clutch);
    set_sit_dab(bike, crashed ? 0 : c.sit_dab);
    set_ride_flag(bike, FLAG_AUTO_SHIFT, c.auto_shift);
    if (c.gear >= 0) set_gear(bike, c.gear);
    if (c.locks) {
        set_full_lock_speed(bike, 1);
        set_restricted_lock_speed(bike, 50);
        set_restricted_lock(bike, c.restricted_lock);
    }
}

uint32_t draw(const PilotRace& race) { return race.random ? (mt_next(*race.random) & 0x7fffffffu) : 0; }

int path_count(const RobotState& r) { return int(r.robot_path.size()); }

const LinePoint& path_point(const RobotState& r, int i) {
    return r.robot_path[size_t(clampf(i, 0, path_count(r) - 1))];
}

Vec3 lerp_point(const RobotState& r, float v) {
    int i = int(std::floor(v));
    float f = v - float(i);
    Vec3 a = point_pos(path_point(r, i)), b = point_pos(path_point(r, i + 1));
    return a + (b - a) * f;
}

// --- Path upkeep ---------------------------------------------------------------

void advance_cursor(RobotState& r, const Bike& bike, int tic) {
    int n = r.cursor;
    if (n < 0 || n >= path_count(r)) return;
    Vec3 pos = body_position(bike.bodies[FRAME]);
    const LinePoint& p = r.robot_path[size_t(n)];
    float dx = p.x - pos.x, dz = p.z - pos.z;
    float d2 = dx * dx + dz * dz;
    if (d2 >= (r.recovery == 3 ? 900.0f : 3600.0f)) return;
    if (d2 > 16 && n > 0) {
        const LinePoint& q = r.robot_path[size_t(n - 1)];
        float sx = p.x - q.x, sz = p.z - q.z;
        Vec3 back = body_vector_to_world(bike.bodies[FRAME], {0, 0, 1});
        if (sx * sx + sz * sz > 1 && sx * back.x + sz * back.z > 0) return;  // the path turns back here
    }
    r.cursor = n + 1;
    r.last_advance_tic = tic;
    if (r.recovery > 0) r.recovery--;
    if (r.cursor >= path_count(r)) {
        r.robot_path.clear();
        r.cursor = 0;
    }
}

Vec3 hermite(Vec3 p0, Vec3 t0, Vec3 p1, Vec3 t1, float u) {
    float u2 = u * u, u3 = u2 * u;
    return p0 * (2 * u3 - 3 * u2 + 1) + t0 * (u3 - 2 * u2 + u) + p1 * (-2 * u3 + 3 * u2) + t1 * (u3 - u2);
}

// Replaces the points between the old path and the appended line (first
// point at W) by a cubic that leaves the old path along its direction.
void smooth_join(RobotState& r, const Bike& bike, int W) {
    std::vector<LinePoint>& path = r.robot_path;
    int count = path_count(r);
    int i = clampf(std::max(W - 5, r.cursor), 0, count - 1);
    int S = W - i;
    if (S < 2 || path[size_t(i)].speed < 0 || path[size_t(W)].speed < 0) return;  // nothing between, or in the air
    Vec3 p0, t0;
    if (i == 0) {
        p0 = body_position(bike.bodies[FRAME]);
        t0 = body_vector_to_world(bike.bodies[FRAME], {0, 0, -1}) * (7.5f * float(S));
    } else {
        p0 = point_pos(path[size_t(i)]);
        t0 = (p0 - point_pos(path[size_t(i - 1)])) * float(S);
    }
    Vec3 p1 = point_pos(path[size_t(W)]);
    Vec3 t1 = (point_pos(path_point(r, W + 1)) - p1) * float(S);
    float s0 = path[size_t(i)].speed, s1 = path[size_t(W)].speed;
    float l0 = path[size_t(i)].lean, l1 = path[size_t(W)].lean;
    for (int c = 1; c < S; c++) {
        float u = float(c) / float(S);
        LinePoint& q = path[size_t(i + c)];
        Vec3 at = hermite(p0, t0, p1, t1, u);
        q.x = at.x, q.y = at.y, q.z = at.z;
        q.speed = std::min(q.speed, s0 + (s1 - s0) * u);
        q.lean = l0 + (l1 - l0) * u;
    }
}

void append_section(RobotState& r, const Bike& bike, const PilotRace& race) {
    if (!race.lines || !race.line_race || !have_line_sets(*race.lines)) return;
    if (r.cursor < path_count(r) - 10) return;
    int k = line_set_of_section(*race.lines, r.sections_appended);
    if (k < 0) return;
    const RobotLine* line = pick_line(*race.lines, *race.line_race, r, bike.slot, body_position(bike.bodies[FRAME]), k);
    if (!line || line->points.empty()) return;
    bool first = r.sections_appended == 0;
    r.picks[size_t(r.sections_appended % 4)] = line->id;
    r.sections_appended++;
    std::vector<LinePoint>& path = r.robot_path;
    if (r.cursor > 30) {
        path.erase(path.begin(), path.begin() + (r.cursor - 30));
        r.cursor = 30;
    }
    size_t added = path.size();  // from here on the points are this line's
    if (path.empty()) path.insert(path.end(), 5, line->points.front());
    int W = path_count(r);
    path.insert(path.end(), line->points.begin(), line->points.end());
    if (r.rolling_out)
        for (size_t k = added; k < path.size(); k++) path[k].speed *= ROLL_OUT_SPEED;
    smooth_join(r, bike, W);
    if (first) {
        Vec3 p0 = point_pos(path.front());
        int c = 1;
        while (c < path_count(r) && distance(point_pos(path[size_t(c)]), p0) <= 10) c++;
        r.cursor = c;
        r.last_advance_tic = STALL_START_TIC;
    }
}

// --- Speed --------------------------------------------------------------------

float wheel_height(const Bike& bike, BikeBody wheel) { return body_position(bike.bodies[wheel]).y; }

void control_speed(Controls& c, const Bike& bike, float m, float d) {
    if (bike.rear_tire.depth <= 0) {
        c.front_brake = c.rear_brake = 0;
        float wx = angular_velocity_in_frame(bike).x;  // positive: the nose rises
        float yf = wheel_height(bike, FRONT_WHEEL), yr = wheel_height(bike, REAR_WHEEL);
        c.clutch = 0.125f;
        if ((yf < yr && wx < 0) || wx < -PI / 4) {
            c.throttle = 1;  // the spinning wheel lifts the nose
        } else {
            c.throttle = 0;
            if (yf > yr + 1 && wx >= -PI / 8) c.clutch = 0, c.rear_brake = 1;  // braking it drops the nose
        }
        return;
    }
    if (m < d - 1) {
        c.throttle = 1, c.front_brake = c.rear_brake = 0;
    } else if (m < d) {
        c.throttle = d - m, c.front_brake = c.rear_brake = 0;
    } else {
        c.throttle = 0;
        c.front_brake = c.rear_brake = clampf(m - d, 0.0f, 1.0f);
    }
    // A front wheel off the ground (every bump of a whoops section) is not
    // braked: locked in the air, it lands skidding and no longer steers.
    if (bike.front_tire.depth <= 0) c.front_brake = 0;
    const BikeSpec& spec = bike_spec(bike.spec);
    c.clutch = bike.ride.gear >= 1 ? 1 : first_gear_clutch(spec, bike.ride.engine_speed * float(RPM_PER_RAD_S));
}

// --- Riding the line ------------------------------------------------------------

struct Heading {
    Vec3 pos, vel;
    float m = 0;
    Vec3 right{1, 0, 0}, back{0, 0, 1};
};
Heading heading_of(const Bike& bike) {
    Heading h;
    h.pos = body_position(bike.bodies[FRAME]);
    h.vel = body_velocity(bike.bodies[FRAME]);
    h.m = length(h.vel);
    if (h.m > 0) {
        h.right = Vec3{-h.vel.z, 0, h.vel.x} * (1 / h.m);
        h.back = h.vel * (-1 / h.m);
    }
    return h;
}

// The wheel is the contact joint's first body, so the feedback's first force
// is the ground's push on the wheel. The physics clears the feedback while the
// wheel is in the air; the robot keeps the last contact's value instead.
float vertical_load(float& kept, const TireContact& t) {
    if (t.depth > 0) kept = float(t.feedback.f1[1]);
    return kept;
}

// Which side of the directed x–z line p→q the point r lies on: positive to
// its left, negative to its right, 0 on it.
float side_of(float px, float pz, float qx, float qz, float rx, float rz) {
    return (qx - px) * (rz - pz) - (qz - pz) * (rx - px);
}

// Proper intersection of two x–z segments.
bool segments_cross(float ax, float az, float bx, float bz, float cx, float cz, float dx, float dz) {
    float d1 = side_of(cx, cz, dx, dz, ax, az), d2 = side_of(cx, cz, dx, dz, bx, bz);
    float d3 = side_of(ax, az, bx, bz, cx, cz), d4 = side_of(ax, az, bx, bz, dx, dz);
    return ((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0));
}

// A bike's corridor: 2 ft each side of its centre line, from 4 ft behind it
// to (speed + 4) ft ahead. Corners rear-left, front-left, front-right, rear-right.
struct Corridor {
    float x[4], z[4];
};
Corridor corridor_of(Vec3 pos, Vec3 vel) {
    float m = length(vel);
    Vec3 f{0, 0, -1}, r{1, 0, 0};
    if (m > 0) f = vel * (1 / m), r = Vec3{-vel.z, 0, vel.x} * (1 / m);
    Corridor c;
    const float along[4] = {-4, m + 4, m + 4, -4}, side[4] = {-2, -2, 2, 2};
    for (int k = 0; k < 4; k++) {
        c.x[k] = pos.x + f.x * along[k] + r.x * side[k];
        c.z[k] = pos.z + f.z * along[k] + r.z * side[k];
    }
    return c;
}
// A point inside a corridor or on its edge (the corners go round it in order,
// so the point is on the same side of all four sides).
bool corridor_holds(const Corridor& c, float px, float pz) {
    bool left = false, right = false;
    for (int k = 0; k < 4; k++) {
        int n = (k + 1) % 4;
        float s = side_of(c.x[k], c.z[k], c.x[n], c.z[n], px, pz);
        if (s > 0) left = true;
        if (s < 0) right = true;
    }
    return !(left && right);
}
// Two corridors conflict when they overlap: a corner of one lies in the other,
// or a side of one crosses a side of the other. Testing only the matching
// sides (left with left, front with front) misses a bike straight ahead on
// the same heading, whose sides run parallel to ours and never cross them.
bool corridors_conflict(const Corridor& a, const Corridor& b) {
    for (int k = 0; k < 4; k++)
        if (corridor_holds(a, b.x[k], b.z[k]) || corridor_holds(b, a.x[k], a.z[k])) return true;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            if (segments_cross(a.x[i], a.z[i], a.x[(i + 1) % 4], a.z[(i + 1) % 4], b.x[j], b.z[j], b.x[(j + 1) % 4],
                               b.z[(j + 1) % 4]))
                return true;
    return false;
}

// Backs off behind the nearest bike ahead whose corridor crosses ours.
void traffic(RobotState& r, const Bike& bike, const PilotRace& race, const Heading& h, float M, float& d) {
    if (!race.bikes) return;
    Corridor own = corridor_of(h.pos, h.vel);
    const Bike* nearest = nullptr;
    float best = 0;
    Vec3 o_pos, o_vel;
    for (const Bike* other : *race.bikes) {
        if (!other || other == &bike || !other->bodies[FRAME]) continue;
        Vec3 op = body_position(other->bodies[FRAME]), ov = body_velocity(other->bodies[FRAME]);
        float dx = op.x - h.pos.x, dz = op.z - h.pos.z;
        float d2 = dx * dx + dz * dz;
        float reach = h.m + length(ov) + 12;  // corridors this far apart cannot touch
        if (d2 > reach * reach || (nearest && d2 >= best)) continue;
        float om = length(ov);
        Vec3 ofwd = om > 0 ? ov * (1 / om) : Vec3{0, 0, -1};
        if (!(dot(op - h.pos, h.back * -1.0f) > dot(h.pos - op, ofwd))) continue;
        if (!corridors_conflict(own, corridor_of(op, ov))) continue;
        nearest = other, best = d2, o_pos = op, o_vel = ov;
    }
    if (!nearest) return;
    float t = std::min(float(race.tic - race.gate_drop_tic) * TIC, 100.0f);
    float c = clampf((t - 3) / 2, 0.0f, 1.0f) * clampf((120 - t) / 100, 0.0f, 1.0f);
    Vec3 delta = o_pos - (h.pos + h.right * M);
    float dd = length_squared(delta);
    Vec3 u = dd > 0 ? o_vel - delta * (dot(o_vel, delta) / dd) : o_vel;
    float g = dot(u, h.back) < 0 ? length(u) : 0;
    float D = distance(o_pos, h.pos), S = 12 + 8 * c;
    if (D < S) {
        d = std::min(d, g * (1 - c / 4));
    } else if (d > g) {
        float tau = (h.m - g) / 5;
        float closing = (h.m * tau - 2.5f * tau * tau) - (g * tau + D);
        if (closing > -S) {
            r.picks.fill(0);  // a section ridden in traffic teaches nothing
            d += clampf((S + closing) / 3, 0.0f, 1.0f) * (g - d);
        }
    }
}

float aim_radius(Vec3 T, const Heading& h, float M) { return turn_radius(dot(T, h.right), dot(T, h.back), M); }

// The lean the ground's grip allows at a spot: no more than the friction
// angle away from standing square to the ground there.
void grip_limit(const Bike& bike, const Terrain* ground, float x, float z, float lean, float& target) {
    Vec3 n{0, 1, 0};
    float mu = 1;
    if (ground) {
        n = terrain_surface_normal(*ground, x, z);
        mu = terrain_surface_at(*ground, x, z).friction_coefficient[0];
    }
    Vec3 nb = world_vector_to_body(bike.bodies[FRAME], n);
    float beta = std::atan2(nb.x, nb.y);
    float alpha = std::min(std::atan(mu), 1.1780972f);
    target = clampf(target, lean - beta - alpha, lean - beta + alpha);
}

void ride_line(RobotState& r, Bike& bike, const PilotRace& race, Controls& c) {
    // 1. Stalled: recover.
    if (float(race.tic - r.last_advance_tic) * TIC > 3) {
        r.recovery = 3;
        return;
    }
    c.sit_dab = 0;
    const Heading h = heading_of(bike);
    const float m = h.m;
    const float lean = lean_angle(bike);
    const int count = path_count(r);
    // 3. Where we are on the path, the target speed and the next takeoff.
    float v = path_position(r, bike);
    int l = int(std::floor(v));
    float phi = v - float(l);
    float sl = std::fabs(path_point(r, l).speed);
    float d = sl + phi * (std::fabs(path_point(r, l + 1).speed) - sl);
    int a = next_jump(r, l);
    float to_jump = FAR;
    if (a >= 0) {
        float near = l < 0 ? FAR : distance(h.pos, point_pos(path_point(r, l)));
        to_jump = (m > 1e-3f ? near / m : FAR) + float(a - l) * POINT_SECONDS;
    }
    // 4. Load, lean-rate limit and the current turn centre.
    float kappa = load_factor(r, bike);
    float rate_limit = PI / kappa;
    float M = turn_centre(m, lean, kappa);
    // 5. Traffic.
    traffic(r, bike, race, h, M, d);
    // 6. Aim point and gain.
    float gain = 4, va = v + 4;
    Vec3 T;
    float rho = 0;
    bool aimed = false;
    if (race.gates_passed >= 1) {
        va = v + 2;
        int ns = 0;
        for (int k = l + 1; k <= l + 6 && k < count; k++) {
            Vec3 o = point_pos(path_point(r, k)) - h.pos;
            float ahead = -dot(o, h.back);
            if (!(ahead > 0 && std::fabs(dot(o, h.right)) <= 0.125f * ahead)) break;
            ns++;
        }
        float cs = clampf((20 - float(ns)) / 17, 0.0f, 1.0f);
        gain = 4 * cs;
        rate_limit *= cs;
        if (to_jump < 2) {
            float q = clampf(2 * (2 - to_jump), 0.0f, 1.0f);
            Vec3 toward = point_pos(path_point(r, l + 3)) - h.pos;
            Vec3 along = point_pos(path_point(r, a + 3)) - point_pos(path_point(r, a));
            T = toward * (1 - q) + along * q;
            rho = aim_radius(T, h, M);
            aimed = true;
        } else if (ns > 4 && std::fabs(lean) < PI / 8) {
            va = v + 3;
        }
    }
    if (!aimed) {
        T = lerp_point(r, va) - h.pos;
        rho = aim_radius(T, h, M);
    }
    // 7–8. The lean for that radius, within the ground's grip.
    float target = desired_lean(m, rho, kappa);
    float wanted = target;
    for (int k = l + 4; k >= l; k--) {
        const LinePoint& p = path_point(r, k);
        grip_limit(bike, race.ground, p.x, p.z, lean, target);
    }
    Vec3 fw = body_position(bike.bodies[FRONT_WHEEL]), fv = body_velocity(bike.bodies[FRONT_WHEEL]);
    grip_limit(bike, race.ground, fw.x + 0.25f * fv.x, fw.z + 0.25f * fv.z, lean, target);
    if (target != wanted) {
        r.friction_limit_tic = race.tic;
        d = std::min(d, std::sqrt(GRAVITY * kappa * std::fabs(rho) * std::tan(std::fabs(target))));
    }
    // 9. Throttle factor from the front tire's slip; upright when slow.
    float front_slip = length(bike.front_tire.slip_velocity);
    float e = clampf((16 - front_slip) / 16, 0.0f, 1.0f);
    if (m < 7.5f) {
        // Too slow for steering to balance the bike (queued behind a fall,
        // crawling over whoops): upright, and a foot goes down as it slows.
        e = 1, target = 0;
        c.sit_dab = (7.5f - m) / 7.5f;
    } else if (m < 10) {
        float o = clampf(0.4f * (m - 7.5f), 0.0f, 1.0f);
        e = 1 + o * (e - 1);
        target *= o;
    }
    // 10. Jump preparation: straight and on the gas at the takeoff.
    if (to_jump < 3) {
        float o = clampf((3 - to_jump) / 2, 0.0f, 1.0f);
        e += (1 - e) * o;
        d += o * (std::max(sl + 2, m) - d);
        float P = PI / 2 - o * 1.3744469f;
        target = clampf(target, -P, P);
        rate_limit += clampf((3 - to_jump) / 3, 0.0f, 1.0f) * (PI / 8 - rate_limit);
    }
    // 11. Lean rate, twice as fast towards upright.
    float rate = gain * (target - lean);
    if ((lean < 0 && rate >= 0) || (lean >= 0 && rate < 0)) rate_limit *= 2;
    float w_target = clampf(rate, -rate_limit, rate_limit);
    // 12. Steering locks.
    c.locks = true;
    c.restricted_lock = (1 + 4 * clampf(std::fabs(w_target) / PI, 0.0f, 1.0f)) * (PI / 180);
    // 13. Steering: counter-steer on the lean-rate error while the tire grips,
    // align the wheel with its travel while it slides or flies.
    float delta = float(dJointGetHingeAngle(bike.joints[STEERING]));
    float delta_rate = float(dJointGetHingeAngleRate(bike.joints[STEERING]));
    float p = toward_zero(clampf(front_slip_angle(bike) - delta, -0.25f, 0.25f), 1.0f / 32);
    float x = toward_zero(8 * p - delta_rate, 1.0f / 2400);
    float f = x < -4.0f / 3 ? -2.0f / 3 : (x > 4.0f / 3 ? 2.0f / 3 : x / 2);
    if (bike.front_tire.depth <= 0) {
        c.steer = f;
    } else {
        float E = w_target - angular_velocity_in_frame(bike).z;
        float E2 = E - clampf(E, -0.125f, 0.125f);
        float gs = clampf((4 - front_slip) / 4, 0.0f, 1.0f);
        c.steer = clampf(f + gs * (-4 * E2 - f), -1.0f, 1.0f);
    }
    // 14–15. Speed, then the throttle smoothed: it falls by at most 4 a
    // second, and rises as slowly for 1/8 s after the grip ran out.
    control_speed(c, bike, m, d);
    float want = e * c.throttle;
    bool grip_recent = float(r.friction_limit_tic) * TIC + 0.125f > float(race.tic) * TIC;
    float next = grip_recent ? std::min(r.smoothed_throttle + 1.0f / 32, want)
                             : std::max(r.smoothed_throttle - 1.0f / 32, want);
    r.smoothed_throttle = next;
    c.throttle = clampf(next, 0.0f, 1.0f);
    // The smoothing never holds the throttle open against the brakes (over
    // whoops the speed swings past the target with every bump, and gas with
    // brakes spins the rear wheel out from under the bike).
    if (c.front_brake > 0 || c.rear_brake > 0) c.throttle = 0;
    // Nor while the front wheel is up and the rear one drives (a bump or a
    // berm's lip under power): a front wheel in the air cannot steer, and the
    // gas would only keep it up. At a takeoff the wheel leaves the lip anyway.
    if (bike.front_tire.depth <= 0 && bike.rear_tire.depth > 0 && to_jump > 3) c.throttle = 0;
}

// --- Recovery ------------------------------------------------------------------

void recover(RobotState& r, Bike& bike, const PilotRace& race, Controls& c) {
    int count = path_count(r);
    if (float(race.tic - r.last_advance_tic) * TIC > 40) {
        r.last_advance_tic = race.tic;
        r.recovery = 3;
        r.cursor = count > 0 ? race.tic % count : 0;
    }
    Vec3 P = point_pos(path_point(r, r.cursor));
    float delta = float(dJointGetHingeAngle(bike.joints[STEERING]));
    float delta_rate = float(dJointGetHingeAngleRate(bike.joints[STEERING]));
    if (float(race.tic - r.last_advance_tic) * TIC > 19) {
        // Stuck: pushed towards the point at walking pace, half its weight lifted.
        Vec3 w = body_position(bike.bodies[FRONT_WHEEL]);
        Vec3 to{P.x - w.x, 0, P.z - w.z};
        float len = length(to);
        Vec3 target = len > 0 ? to * (5 / len) : Vec3{};
        Vec3 f = velocity_hold_force(body_velocity(bike.bodies[FRONT_WHEEL]), target, 2000);
        if (std::isfinite(f.x) && std::isfinite(f.z)) dBodyAddForce(bike.bodies[FRONT_WHEEL], f.x, f.y, f.z);
        dBodyAddForce(bike.bodies[FRAME], 0, GRAVITY / 2 * bike.total_mass, 0);
        c.steer = clampf(-0.25f * (delta + delta_rate), -1.0f, 1.0f);
        c.sit_dab = 1;
        c.throttle = c.clutch = c.front_brake = c.rear_brake = 0;
        return;
    }
    // A careful approach to the point.
    float m = length(body_velocity(bike.bodies[FRAME]));
    float lean = lean_angle(bike);
    int here = int(std::floor(path_position(r, bike)));
    int a = next_jump(r, here);
    c.sit_dab = 0;
    Vec3 rel = world_point_to_body(bike.bodies[FRAME], P);
    float tx = rel.x, tz = rel.z;
    float L, S = 15;
    if (m < 10) {
        c.sit_dab = 1;
        L = 1.0f / 6;
        if (std::fabs(lean) > 1.0f / 6) S = 5;
    } else if (m < 20) {
        L = (1.0f / 3 + (2.0f / 3) * (m - 10) / 10) / 2;
    } else {
        L = 0.5f;
    }
    float target;
    if (std::fabs(tx) > -tz)
        target = tx >= 0 ? -L : L;
    else
        target = tz != 0 ? clampf(0.5f * tx / tz, -L, L) : 0;  // the point at the bike: upright
    if (-tz < 4 * std::fabs(tx) || (a >= here && a <= here + 8)) r.recovery = 3;
    float w_target = 4 * clampf(target - lean, -1.0f, 1.0f);
    c.steer = clampf(2 * (angular_velocity_in_frame(bike).z - w_target), -1.0f, 1.0f);
    control_speed(c, bike, m, S);
}

// --- The start --------------------------------------------------------------------

// True when the start sequence has set this tic's inputs.
bool start_sequence(RobotState& r, const Bike& bike, const PilotRace& race, Controls& c) {
    float now = float(race.tic) * TIC, drop = float(race.gate_drop_tic) * TIC;
    if (!(now < drop + 5)) return false;
    if (r.start_timer == 0) r.start_timer = float(draw(race)) * 0x1p-30f;
    if (now < 5) {
        // Revving in bursts while the riders line up.
        hold_at_gate(c, bike);
        if (r.start_timer < 0) {
            c.throttle = 1;
            if (now > -r.start_timer) r.start_timer = std::min(now + 2 + float(draw(race)) * 0x1p-32f, 5.0f);
        } else {
            c.throttle = 0;
            if (now > r.start_timer) r.start_timer = -(now + 0.25f + float(draw(race)) * 0x1p-32f);
        }
        return true;
    }
    if (r.start_timer <= 5) r.start_timer = 5.125f + float(draw(race)) * (3 * 0x1p-34f);
    if (drop > r.start_timer) {
        if (now < r.start_timer) {
            hold_at_gate(c, bike);
            c.throttle = 0;
            return true;
        }
        const Personality& p = PERSONALITIES[size_t(clampf(r.personality, 0, PERSONALITY_COUNT - 1))];
        r.start_timer = drop + p.reaction_min + (p.reaction_max - p.reaction_min) * float(draw(race)) * 0x1p-31f;
    }
    if (now < r.start_timer) {
        hold_at_gate(c, bike);
        c.throttle = 1;
        return true;
    }
    if (now < r.start_timer + 2) {
        // The launch: the clutch comes out over a quarter second.
        float y = clampf((now - r.start_timer) * 4, 0.0f, 1.0f);
        if (y < 0.75f) {
            c.auto_shift = false;
            c.gear = gate_gear(bike);
        }
        c.throttle = 1;
        c.sit_dab = 1 - y;
        c.clutch = y;
        c.front_brake = c.rear_brake = 0;
        c.steer = 0;
        return true;
    }
    return false;
}
}  // namespace

// ---------------------------------------------------------------------------

float turn_centre(float m, float lean, float load) {
    float t = std::tan(lean) * load;
    float M = -m * m / GRAVITY / t;  // an upright bike turns about a centre far away
    if (!std::isfinite(M)) return (t >= 0 ? -MAX_TURN_CENTRE : MAX_TURN_CENTRE);
    return clampf(M, -MAX_TURN_CENTRE, MAX_TURN_CENTRE);
}

float turn_radius(float x, float z, float M) {
    if (z >= 0) return x < 0 ? -10.0f : 10.0f;
    float w = std::fabs(M);
    float D = 1 / std::sqrt((M - x) * (M - x) + z * z);
    float X = x - 2 * (M - x) * (1 - w * D);
    float Z = -z - 2 * z * (1 - w * D);
    if (std::fabs(X) < 1e-6f) return (1e-12f + Z * Z) * 0.5f / (X < 0 ? -1e-6f : 1e-6f);
    return (X * X + Z * Z) / (2 * X);
}

float load_factor(RobotState& robot, const Bike& bike) {
    float f = vertical_load(robot.wheel_load[0], bike.front_tire) + vertical_load(robot.wheel_load[1], bike.rear_tire);
    return std::max(f / GRAVITY / bike.total_mass - 1, 1.0f);
}

float desired_lean(float m, float rho, float kappa) { return std::atan2(-m * m / rho, GRAVITY * kappa); }

float first_gear_clutch(const BikeSpec& spec, float rpm) {
    return clampf((rpm - (spec.downshift_rpm - 1000)) / 1000, 0.0f, 1.0f);
}

int next_jump(const RobotState& robot, int from) {
    int count = int(robot.robot_path.size());
    int end = std::min(count, from + 20);
    for (int i = std::max(from, 0); i < end && i + 1 < count; i++)
        if (robot.robot_path[size_t(i)].speed < 0 && robot.robot_path[size_t(i + 1)].speed < 0) return i;
    return -1;
}

void slow_after_finish(RobotState& robot, const Bike& bike) {
    robot.rolling_out = true;
    int n = int(robot.robot_path.size());
    int from = std::max(0, int(std::floor(path_position(robot, bike))));
    if (n - from <= 0) return;
    for (int k = from; k < n; k++)
        robot.robot_path[size_t(k)].speed *= ROLL_OUT_SPEED + (1 - ROLL_OUT_SPEED) * float(n - k) / float(n - from);
}

void auto_pilot(RobotState& robot, Bike& bike, const PilotRace& race) {
    if (robot.personality != 0) ride_path(robot, bike, race);
}

void ride_path(RobotState& robot, Bike& bike, const PilotRace& race) {
    if (!bike.bodies[FRAME]) return;
    set_ride_flag(bike, FLAG_WHEELIE_PREVENTION, true);
    set_ride_flag(bike, FLAG_STOPPIE_PREVENTION, true);
    set_ride_flag(bike, FLAG_FRONT_ANTILOCK, true);
    set_ride_flag(bike, FLAG_REAR_ANTILOCK, true);
    Controls c = current_controls(bike);
    bool was_recovering = robot.recovery > 0;
    advance_cursor(robot, bike, race.tic);
    append_section(robot, bike, race);
    if (robot.cursor >= path_count(robot)) {
        hold(c);
    } else if (!start_sequence(robot, bike, race, c)) {
        if (robot.recovery == 0)
            ride_line(robot, bike, race, c);
        else
            recover(robot, bike, race, c);
    }
    if (robot.recovery > 0 && !was_recovering) robot.recoveries++;
    if (!finite_controls(c)) {
        if (!robot.bad_control_logged)
            con_printf("auto pilot: a control of bike %d is not a number; holding\n", bike.slot);
        robot.bad_control_logged = true;
        Controls held = current_controls(bike);
        hold(held);
        apply_controls(bike, held);
        return;
    }
    apply_controls(bike, c);
}
