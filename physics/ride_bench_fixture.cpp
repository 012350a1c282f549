// The headless riding bench: a ground in memory, one bike, scripted controls.
#include <cmath>

#include "physics/physics_local.h"
#include "physics/ride_local.h"
#include "physics/ride_testing.h"
#include "terrain/terrain.h"

namespace {
// Side length in feet of the square ground; the cell count below is chosen so that the cells tile
// exactly this length.
constexpr float BENCH_EXTENT = 4096;  // ft square
}  // namespace

bool start_ride_bench(RideBench& bench, const char* model, GroundShape shape, float drop, float cell) {
    // Any earlier bench is torn down first, so a bench can be started again without stopping it in
    // between.
    stop_ride_bench(bench);
    if (!create_physics_world(bench.world)) return false;
    bench.ground = new Terrain;
    // The ground has 2^(exponent + 1) cells a side: the finest power of two
    // no finer than the cell asked for (2 ft at the finest).
    int exponent = 0;
    while (exponent < 10 && BENCH_EXTENT / float(2 << (exponent + 1)) >= cell) exponent++;
    // The cell size is BENCH_EXTENT / 2^(exponent+1). For cell = 8 the loop stops at exponent 8,
    // giving 4096/512 = 8 ft cells. The loop's cap of 10 makes 2 ft the finest size.
    float size = BENCH_EXTENT / float(2 << exponent);
    // There is one height sample per cell corner, so a side with 512 cells has 513 samples.
    int n = (1 << (exponent + 1)) + 1;
    std::vector<float> heights((size_t)n * (size_t)n, 0.0f);
    // Without a shape function the ground is flat at height 0. Sample (i, j) sits at x = i·size, z
    // = j·size and is stored row by row along z.
    if (shape)
        for (int j = 0; j < n; j++)
            for (int i = 0; i < n; i++) heights[(size_t)i + (size_t)n * (size_t)j] = shape(i * size, j * size);
    // Every failure path goes through stop_ride_bench, so a bench that fails to start holds no
    // world, ground or bike.
    if (!make_terrain(*bench.ground, exponent, size, heights)) {
        stop_ride_bench(bench);
        return false;
    }
    set_physics_ground(bench.world, bench.ground);
    bench.bike = create_bike(bench.world, 0, model, true);
    if (!bench.bike) {
        stop_ride_bench(bench);
        return false;
    }
    // The bike starts on the ground's centre line in x, 200 ft in from the far z edge, and is
    // raised `drop` ft above the ground height there.
    float x = bench.ground->extent / 2, z = bench.ground->extent - 200;
    move_bike(*bench.bike, x, terrain_height(*bench.ground, x, z) + drop, z);
    bench.clock = RideClock{};
    // The frame position after placement is kept as the reference for later measurements.
    bench.start = ride_bench_frame_position(bench);
    return true;
}

void ride_bench_tic(RideBench& bench, const ControlVector& c) {
    Bike& b = *bench.bike;
    set_steer(b, c.v[CONTROL_STEER]);
    set_throttle(b, c.v[CONTROL_THROTTLE]);
    set_front_brake(b, c.v[CONTROL_FRONT_BRAKE]);
    set_rear_brake(b, c.v[CONTROL_REAR_BRAKE]);
    set_sit_dab(b, c.v[CONTROL_SIT_DAB]);
    set_back_up(b, c.v[CONTROL_BACK_UP]);
    set_lean(b, c.v[CONTROL_LEAN]);
    // A clutch control of 0 gives full engagement (1), and any value from 7/8 up gives 0. For
    // example, 0.4375 gives 1 − 0.5 = 0.5. Engagement falls at once but rises by at most
    // 4·RIDE_TIC = 1/32 per tic.
    float target = clampv(1 - c.v[CONTROL_CLUTCH] * 8.0f / 7.0f, 0.0f, 1.0f);
    set_clutch(b, b.ride.clutch < target ? std::fmin(target, b.ride.clutch + 4 * RIDE_TIC) : target);
    float s = c.v[CONTROL_SHIFT];
    // The shift control is read as a single step: above 0.5 shifts up, below −0.5 shifts down, and
    // anything in between does not shift.
    shift(b, s > 0.5f ? 1 : (s < -0.5f ? -1 : 0));
    Bike* bikes[1] = {&b};
    run_physics_tic(bench.world, bikes, 1, bench.clock);
    bench.clock.tic++;
}

void stop_ride_bench(RideBench& bench) {
    // This handles a bench that has no bike or no ground, as happens after a failed start.
    if (bench.bike) destroy_bike(bench.bike);
    bench.bike = nullptr;
    if (bench.ground) {
        // The ground is detached from the world before it is freed, so the world never points at
        // freed terrain.
        set_physics_ground(bench.world, nullptr);
        free_terrain(*bench.ground);
        delete bench.ground;
    }
    bench.ground = nullptr;
    destroy_physics_world(bench.world);
}

Vec3 ride_bench_frame_position(const RideBench& bench) {
    return to_vec3(dBodyGetPosition(bench.bike->bodies[FRAME]));
}

float ride_bench_speed(const RideBench& bench) {
    Vec3 v = to_vec3(dBodyGetLinearVel(bench.bike->bodies[FRAME]));
    // The speed is horizontal only; vertical velocity is left out.
    return std::sqrt(v.x * v.x + v.z * v.z);
}
