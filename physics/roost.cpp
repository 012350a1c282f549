// Roost and splash particles thrown up by the wheels, and their flight.
#include <cmath>
#include <random>

#include "physics/physics_local.h"
#include "terrain/terrain.h"

namespace {

// The common generator as a standard random bit source.
struct Draw {
    // Gives mt_next the full 32-bit min and max that the standard distributions expect from a bit
    // source.
    Mt19937& r;
    using result_type = uint32_t;
    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return 0xffffffffu; }
    result_type operator()() { return mt_next(r); }
};

float uniform(RoostPool& p, float lo, float hi) {
    std::uniform_real_distribution<float> d(lo, hi);
    // Draws from the generator handed over by set_roost_random if one is set, else from the pool's
    // own.
    Draw draw{p.random ? *p.random : p.own};
    return d(draw);
}
// True with probability p: never for p <= 0, and always for p >= 1 because uniform draws from [0,
// 1).
bool chance(RoostPool& pool, float p) { return uniform(pool, 0, 1) < p; }

Vec3 jitter(RoostPool& p, float randomize) {
    float h = randomize / 2;
    return {uniform(p, -h, h), uniform(p, -h, h), uniform(p, -h, h)};
}

// Per-tic repeat limit from the roost frequency.
int repeat_limit(PhysicsWorld& w) {
    // A frequency of 250 gives 2 repeats, plus a third on a 0.5 chance.
    int f = w.roost_frequency;
    return f / 100 + (chance(w.roost, static_cast<float>(f % 100) / 100) ? 1 : 0);
}

Vec3 rotate_about(Vec3 v, Vec3 axis, float angle) {
    return quat_rotate(quat_from_axis_angle(axis, angle), v);
}

// Throws two jets at 45 degrees either side of the wheel's ground-plane velocity. Each jet's speed
// is speed * sqrt(0.5). A wheel with no tangential motion throws nothing, which also keeps the
// division below from dividing by zero.
void splash(PhysicsWorld& w, const TireContact& tire, const RoostSlot& slot, int m) {
    Vec3 v = body_velocity(tire.wheel);
    Vec3 along = v - tire.normal * dot(v, tire.normal);
    float speed = length(along);
    if (speed <= 0) return;
    Vec3 dirs[2];
    for (int s = 0; s < 2; s++)
        dirs[s] = rotate_about(along * (1 / speed), tire.normal, (s ? -1.0f : 1.0f) * static_cast<float>(M_PI / 4)) *
                  (speed * std::sqrt(0.5f));
    for (int i = 0; i < m; i++) {
        // Adding the tic makes the alternation start on the other jet on odd tics.
        Vec3 d = dirs[(i + w.tic) & 1];
        // Staggers the batch along its path over one tic. With m = 4, particles start 0, 1/4, 1/2
        // and 3/4 of a tic's travel ahead.
        Vec3 p = tire.point + d * static_cast<float>(TIC_SECONDS * i / m);
        spawn_particle(w, p, (d + jitter(w.roost, slot.randomize)) * slot.vscale, slot);
    }
}

float spread_angle(const TireContact& tire, const RoostSlot& slot, bool front) {
    Vec3 w = to_vec3(dBodyGetAngularVel(tire.wheel));
    // When spin and slip point the same way, the spread stays a narrow pi/64.
    if (dot(w, tire.slip_velocity) >= 0) return static_cast<float>(M_PI / 64);
    float lo = slot.slow_speed * slot.slow_speed, hi = slot.fast_speed * slot.fast_speed;
    // Blends by squared spin speed: f is 0 at slow_speed or below and 1 at fast_speed or above.
    // Equal or inverted speeds use the fast angle.
    float f = hi > lo ? clampf((length_squared(w) - lo) / (hi - lo), 0, 1) : 1;
    float a = slot.slow_angle + f * (slot.fast_angle - slot.slow_angle);
    return std::fmin(a, static_cast<float>(front ? M_PI / 8 : 2 * M_PI));
}

void roost(PhysicsWorld& w, const TireContact& tire, const RoostSlot& slot, int m, bool front) {
    if (length(tire.slip_velocity) < slot.slip_threshold) return;
    Vec3 centre = body_position(tire.wheel), axle = wheel_axle_world(tire);
    // The sign makes the random rotation below follow the wheel's spin direction.
    float spin = dot(to_vec3(dBodyGetAngularVel(tire.wheel)), axle) >= 0 ? 1.0f : -1.0f;
    float spread = spread_angle(tire, slot, front);
    for (int i = 0; i < m; i++) {
        // Picks a point on the tread up to spread radians from the contact, around the axle.
        Vec3 p = centre + rotate_about(tire.point - centre, axle, spin * uniform(w.roost, 0, spread));
        Vec3 v = point_velocity(tire.wheel, p);
        p = p + v * static_cast<float>(TIC_SECONDS * i / m);
        spawn_particle(w, p, (v + jitter(w.roost, slot.randomize)) * slot.vscale, slot);
    }
}

}  // namespace

RoostPool::RoostPool() {
    mt_seed(own, 12345u);
    // Chains every particle into the free list, 0 → 1 → … → last → -1.
    for (int i = 0; i < ROOST_PARTICLES; i++) particles[i].next = i + 1 < ROOST_PARTICLES ? i + 1 : -1;
}

int roost_count_for(PhysicsWorld& w, const RoostSlot& slot, int limit) {
    // Clamped before converting: a count read as 3e9 is beyond int.
    float count = std::isfinite(slot.count) ? clampf(slot.count, 0, static_cast<float>(std::max(limit, 0))) : 0;
    float whole = std::floor(count);
    // A count of 2.3 gives 2, plus 1 on a 0.3 chance.
    int m = static_cast<int>(whole) + (chance(w.roost, count - whole) ? 1 : 0);
    return std::min(m, std::max(limit, 0));
}

namespace {

void emit_wheel(PhysicsWorld& w, const TireContact& tire, bool front, int n) {
    // Only a wheel pressed into the ground throws roost, and only when there is terrain to read a
    // surface from.
    if (tire.depth <= 0) return;
    const Terrain* ground = w.ground;
    if (!ground) return;
    const SurfaceTile& tile = terrain_surface_at(*ground, tire.point.x, tire.point.z);
    for (const RoostSlot& slot : tile.roost) {
        if (slot.kind == ROOST_OFF) continue;
        int m = roost_count_for(w, slot, n);
        if (m <= 0) continue;
        if (slot.kind == ROOST_SPLASH) splash(w, tire, slot, m);
        else roost(w, tire, slot, m, front);
    }
}

// Tire contact of a bike not simulated here, for roost only: no joint.
void refresh_tire(const PhysicsWorld& w, TireContact& tire) {
    const Terrain* ground = w.ground;
    GroundHit h;
    if (ground)
        h = torus_ground_first(*ground, body_position(tire.wheel), wheel_axle_world(tire), tire.ring_radius,
                               tire.tube_radius);
    // Zero depth makes emit_wheel skip this wheel.
    if (!h.hit) {
        tire.depth = 0;
        return;
    }
    tire.point = h.point;
    tire.normal = h.normal;
    tire.depth = h.depth;
    // The hit point's velocity serves as slip against the ground.
    tire.slip_velocity = point_velocity(tire.wheel, h.point);
}

void retire(RoostPool& p, int index, int previous) {
    RoostParticle& q = p.particles[index];
    int next = q.next;
    // A previous of -1 means index is the head of the active list.
    if (previous < 0) p.active_first = next;
    else p.particles[previous].next = next;
    // Setting texture to 0 hides the particle until it is reused.
    q.texture = 0;  // hidden
    q.next = p.free_first;
    p.free_first = index;
    p.active_count--;
}

bool finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

void set_roost_random(PhysicsWorld& w, Mt19937* random) { w.roost.random = random; }

void reset_roost_particles(PhysicsWorld& w) {
    RoostPool& p = w.roost;
    for (int i = 0; i < ROOST_PARTICLES; i++) {
        p.particles[i] = RoostParticle{};
        p.particles[i].next = i + 1 < ROOST_PARTICLES ? i + 1 : -1;
    }
    p.free_first = 0;
    p.active_first = -1;
    p.active_count = 0;
}

void spawn_particle(PhysicsWorld& w, Vec3 position, Vec3 velocity, const RoostSlot& slot) {
    RoostPool& p = w.roost;
    // When the pool is exhausted, the particle is silently dropped.
    if (p.free_first < 0) return;
    int i = p.free_first;
    RoostParticle& q = p.particles[i];
    p.free_first = q.next;
    q.position = position;
    q.velocity = velocity;
    q.size = slot.size;
    q.drag = slot.drag;
    q.grow = slot.grow;
    q.texture = slot.texture;
    for (int c = 0; c < 4; c++) q.colour[c] = slot.colour[c], q.fade[c] = slot.fade[c];
    // New particles go to the head of the list, so the active list runs newest first.
    q.next = p.active_first;
    p.active_first = i;
    p.active_count++;
}

void emit_roost(Bike& bike) {
    if (!bike.simulated) {
        refresh_tire(*bike.world, bike.front_tire);
        refresh_tire(*bike.world, bike.rear_tire);
    }
    // One limit, drawn once, serves both wheels of this bike.
    int n = repeat_limit(*bike.world);
    if (n <= 0) return;
    emit_wheel(*bike.world, bike.front_tire, true, n);
    emit_wheel(*bike.world, bike.rear_tire, false, n);
}

void fly_roost(PhysicsWorld& w) {
    RoostPool& p = w.roost;
    const Terrain* ground = w.ground;
    const float h = static_cast<float>(TIC_SECONDS);
    int previous = -1;
    for (int i = p.active_first; i >= 0;) {
        RoostParticle& q = p.particles[i];
        // next is saved first because retire rewrites q.next.
        int next = q.next;
        // Position moves with the old velocity, then drag and a fixed downward pull of 32 per
        // second per second update the velocity.
        q.position = q.position + q.velocity * h;
        // A drag of 128 or more stops the particle within the tic; a negative
        // factor would make the velocity flip and grow without bound.
        float m = clampf(1 - q.drag * h, 0, 1);
        q.velocity = {q.velocity.x * m, m * q.velocity.y - 32 * h, q.velocity.z * m};
        q.size += q.grow * h;
        // Each colour channel steps by its fade every tic and is held within 0 to 255.
        for (int c = 0; c < 4; c++) q.colour[c] = static_cast<uint8_t>(clampf(q.colour[c] + q.fade[c], 0, 255));
        // A particle lands only while falling below the terrain height. A retired particle leaves
        // previous unchanged, so unlinking the next one still works.
        bool landed = q.velocity.y < 0 && ground && q.position.y < terrain_height(*ground, q.position.x, q.position.z);
        if (landed || !finite(q.position) || !finite(q.velocity)) retire(p, i, previous);
        else previous = i;
        i = next;
    }
}

int roost_active_first(const PhysicsWorld& w) { return w.roost.active_first; }
const RoostParticle& roost_particle(const PhysicsWorld& w, int index) {
    // An index outside the pool reads particle 0.
    if (index < 0 || index >= ROOST_PARTICLES) index = 0;
    return w.roost.particles[index];
}
int roost_active_count(const PhysicsWorld& w) { return w.roost.active_count; }
