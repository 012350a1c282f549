// Bikes with the part shapes of the generated data tree.
#include <gtest/gtest.h>

#include <cmath>

#include "physics/bike.h"
#include "physics/body.h"
#include "physics/contacts.h"
#include "physics/ride.h"
#include "physics/world.h"
#include "terrain/terrain.h"

namespace {

// Fixture that puts one crf250(2007) bike, created with its part shapes, on the same flat ground
// the PhysicsScene fixture makes, at x 30, z 30. TearDown undoes SetUp in reverse order: the bike
// first, then the ground link, then the world.
class DefaultData : public ::testing::Test {
protected:
    PhysicsWorld physics;
    Terrain ground;
    Bike* bike = nullptr;
    void SetUp() override {
        ASSERT_TRUE(create_physics_world(physics));
        ASSERT_TRUE(make_terrain(ground, 5, 2.0f, {}));
        set_physics_ground(physics, &ground);
        bike = create_bike(physics, 0, "crf250(2007)", true);
        ASSERT_NE(bike, nullptr);
        move_bike(*bike, 30, 0, 30);
    }
    void TearDown() override {
        destroy_bike(bike);
        set_physics_ground(physics, nullptr);
        destroy_physics_world(physics);
    }
    // Steps the one bike `tics` times, with the clock's tic counting from 0. The gate drop at 1 <<
    // 20 = 1048576 tics is far past any run here, so every tic counts as before the race.
    void run(int tics) {
        RideClock clock;
        clock.gate_drop_tic = 1 << 20;  // before the race: standing still is no fall
        for (int t = 0; t < tics; t++) {
            clock.tic = t;
            run_physics_tic(physics, &bike, 1, clock);
        }
    }
};

TEST_F(DefaultData, EveryPartHasItsShape) {
    for (int p = 0; p < PART_COUNT; p++) {
        EXPECT_FALSE(bike->shapes[p].spheres.empty()) << p;
        EXPECT_GT(bike->shapes[p].bounding_radius, 0) << p;
    }
}

TEST_F(DefaultData, UprightBikeTouchesOnlyWithItsTires) {
    EXPECT_TRUE(collide_bike_with_ground(*bike));
    // The upright bike, placed at height 0, rests only on its tires. The front tire sinks deeper
    // than the rear, 0.07667 ft against 0.04333 ft.
    EXPECT_NEAR(bike->front_tire.depth, 0.07667, 1e-4);
    EXPECT_NEAR(bike->rear_tire.depth, 0.04333, 1e-4);
    EXPECT_EQ(bike->ride.rider_down, 0);
    dJointGroupEmpty(physics.contacts);
    // With auto dab on, the bike is lifted 1 ft and left for 4 s. It must fall back onto its tires
    // without the rider counting as down, and the frame must still stand above 1 ft.
    set_ride_flag(*bike, FLAG_AUTO_DAB, true);
    move_bike(*bike, 0, 1, 0);
    run(4 * TICS_PER_SECOND);
    EXPECT_EQ(bike->ride.rider_down, 0);
    EXPECT_GT(body_position(bike->bodies[FRAME]).y, 1.0f);
}

TEST_F(DefaultData, BikeOnItsSideRestsOnItsParts) {
    // A quarter turn about z lays the bike on its side. It is then shifted 3 ft in x and lifted 1
    // ft so that it drops onto its parts rather than its tires.
    turn_bike(*bike, {0, 0, 1}, static_cast<float>(M_PI / 2));
    move_bike(*bike, 3, 1, 0);
    run(3 * TICS_PER_SECOND);
    for (dBodyID b : bike->bodies) ASSERT_TRUE(std::isfinite(dBodyGetPosition(b)[1]));
    EXPECT_EQ(bike->ride.rider_down, 1);
    Vec3 frame = body_position(bike->bodies[FRAME]);
    EXPECT_GT(frame.y, 0.0f);  // held up by its spheres, not sunk into the ground
    EXPECT_LT(frame.y, 1.5f);
}

}  // namespace
