// The physics world and the physics part of one tic.
#pragma once

#include <ode/ode.h>

#include "physics/ride.h"
#include "physics/roost.h"

struct Bike;
struct Terrain;

// One physics world: the bodies and joints of its bikes, the contact group,
// the ground and tic its contacts read, and the roost pool. Every physics call
// takes it, or reaches it through a bike built in it, so that worlds in one
// process never share state. Not copyable: the library handles are owned.
struct PhysicsWorld {
    dWorldID world = nullptr;
    dJointGroupID contacts = nullptr;  // emptied after every step
    int tic = 0;                       // the game's tic, read by the bike-contact and roost rules
    int roost_frequency = 1000;        // roost particles per tic, 0 … 1000
    const Terrain* ground = nullptr;   // the ground the contacts use (null: no ground)
    int live_bikes = 0;                // bikes whose bodies live in this world
    // Crash delays in tics (0 … 460800) indexed by min(crash count, 15).
    int crash_delays[16] = {};
    RoostPool roost;

    PhysicsWorld() = default;
    PhysicsWorld(const PhysicsWorld&) = delete;
    PhysicsWorld& operator=(const PhysicsWorld&) = delete;
};

// Creates the world and the contact group; false if the physics library was
// not built in double precision. Idempotent. Worlds may live side by side.
bool create_physics_world(PhysicsWorld& w);
// Refused (with a message) while bikes exist: destroy them first. The tic,
// ground and roost frequency go back to their starting values.
void destroy_physics_world(PhysicsWorld& w);
void set_physics_tic(PhysicsWorld& w, int tic);
void set_physics_ground(PhysicsWorld& w, const Terrain* ground);
// Clamped to 0 … 1000 (the configured roost density).
void set_roost_frequency(PhysicsWorld& w, int frequency);
// One world step of 1/128 s, then the contact group is emptied.
void step_physics_world(PhysicsWorld& w);

// ---------------------------------------------------------------------------
// The physics part of one tic, in order, for tests, the benchmark and the
// headless runner: ground contacts of simulated bikes, bike–bike contacts of
// every pair, roost emission, the world step, update_bike. (Erosion is the
// game tic's: its packets go to the world's queue.)
void run_physics_tic(PhysicsWorld& w, Bike* const* bikes, int count, const RideClock& clock);
