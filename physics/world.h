// The physics world and the physics part of one tic.
#pragma once

#include <ode/ode.h>

#include "physics/ride.h"

struct Bike;
struct Terrain;

// The world (one per run).

// Creates the world and the contact group; false if the physics library was
// not built in double precision. Idempotent.
bool create_physics_world();
// Refused (with a message) while bikes exist: destroy them first.
void destroy_physics_world();
dWorldID physics_world();
dJointGroupID contact_group();
// The game's tic counter, read by the bike-contact and roost rules.
void set_physics_tic(int tic);
int physics_tic();
// The ground the contacts use (null: no ground).
void set_physics_ground(const Terrain* ground);
const Terrain* physics_ground();
// Roost particles per tic (0 … 1000; the configured roost density).
void set_roost_frequency(int frequency);
int roost_frequency();
// One world step of 1/128 s, then the contact group is emptied.
void step_physics_world();

// ---------------------------------------------------------------------------
// The physics part of one tic, in order, for tests, the benchmark and the
// headless runner: ground contacts of simulated bikes, bike–bike contacts of
// every pair, roost emission, the world step, update_bike. (Erosion is the
// game tic's: its packets go to the world's queue.)
void run_physics_tic(Bike* const* bikes, int count, const RideClock& clock);
