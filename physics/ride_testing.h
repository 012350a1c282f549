// The riding test bench, for tests and benchmarks only.
#pragma once

#include "common/common.h"
#include "physics/ride.h"
#include "physics/world.h"

struct Bike;
struct Terrain;

// --- Riding test bench ------------------------------------------------------------
// Headless: one bike on a ground built in memory (flat, or shaped by a height
// function of world x and z), driven by a control vector per tic the way the
// local controls drive it (clutch engagement rising at most 4 per second,
// shifts at ±0.5). The steering value is the bike's own (no reversal). Used by
// tests and benchmarks.
using GroundShape = float (*)(float x, float z);
struct RideBench {
    PhysicsWorld world;         // the bench's own, destroyed by stop_ride_bench
    Terrain* ground = nullptr;  // owned
    Bike* bike = nullptr;       // owned
    RideClock clock;
    Vec3 start;                 // where the frame started (world)
};
// The bike stands at the start point facing −z, `drop` ft above its resting
// height; the ground is 4096 ft square in cells of `cell` ft (a power of two,
// 2 … 16) and the start 200 ft from its +z edge.
bool start_ride_bench(RideBench& bench, const char* model, GroundShape shape = nullptr,
                      float drop = 0, float cell = 16);
void ride_bench_tic(RideBench& bench, const ControlVector& controls);
void stop_ride_bench(RideBench& bench);
Vec3 ride_bench_frame_position(const RideBench& bench);
float ride_bench_speed(const RideBench& bench);  // frame speed over the ground, ft/s
