// Roost particles (a pool of 2000 per track; the renderer draws the active ones).
#pragma once

#include <cstdint>

#include "common/common.h"

struct Bike;
struct PhysicsWorld;
struct RoostSlot;

inline constexpr int ROOST_PARTICLES = 2000;

struct RoostParticle {
    Vec3 position, velocity;
    float size = 0;
    float drag = 0, grow = 0;
    int texture = 0;
    uint8_t colour[4] = {};
    int8_t fade[4] = {};
    int next = -1;  // next in the free or active list
};

// The particle pool of one world (lives from one track load to the next).
// Roost never feeds back into the physics. Its draws come from the reset's
// generator once the game hands it over; before that (tests, tools) from a
// generator of the pool's own with a fixed seed.
struct RoostPool {
    RoostParticle particles[ROOST_PARTICLES];
    int free_first = 0;
    int active_first = -1;
    int active_count = 0;
    Mt19937 own;
    Mt19937* random = nullptr;

    RoostPool();  // every particle free, the own generator seeded
};

void reset_roost_particles(PhysicsWorld& w);  // every particle back to the free list
// Particles one wheel throws this tic for a roost slot: its count (particles
// per tic, any float a track gives) with the fraction drawn as a chance, at
// most `limit`.
int roost_count_for(PhysicsWorld& w, const RoostSlot& slot, int limit);
// The generator roost draws from: the one seeded at the track reset, so a
// replay of the same seed throws the same roost. Null: a fixed-seed one of
// the pool's own. The caller keeps it alive until it hands over another.
void set_roost_random(PhysicsWorld& w, Mt19937* random);
// Emits roost from both wheels; refreshes the tire contacts of a bike that is
// not simulated here first.
void emit_roost(Bike& bike);
// Takes a free particle; silently dropped when none is free.
void spawn_particle(PhysicsWorld& w, Vec3 position, Vec3 velocity, const RoostSlot& slot);
void fly_roost(PhysicsWorld& w);  // one tic of flight for every active particle
int roost_active_first(const PhysicsWorld& w);  // index of the newest active particle, -1 if none
const RoostParticle& roost_particle(const PhysicsWorld& w, int index);
int roost_active_count(const PhysicsWorld& w);
