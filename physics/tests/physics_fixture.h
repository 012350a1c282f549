// A small world for physics tests: flat ground at height 0 and bikes that
// are destroyed with the fixture.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "physics/bike.h"
#include "physics/ride.h"
#include "physics/roost.h"
#include "physics/world.h"
#include "terrain/terrain.h"

// Each test gets a fresh world and flat terrain. Every bike made through bike() is recorded in
// `bikes` and destroyed in TearDown, so a test that destroys bikes itself must also clear the
// vector.
class PhysicsScene : public ::testing::Test {
protected:
    PhysicsWorld physics;
    Terrain ground;
    std::vector<Bike*> bikes;

    void SetUp() override {
        ASSERT_TRUE(create_physics_world(physics));
        // 64 × 64 cells of 2 ft, all at height 0.
        ASSERT_TRUE(make_terrain(ground, 5, 2.0f, {}));
        set_physics_ground(physics, &ground);
        set_physics_tic(physics, 0);
        // Each test starts at tic 0 with an empty roost pool, so particle counts begin at zero.
        reset_roost_particles(physics);
    }
    void TearDown() override {
        for (Bike* b : bikes) destroy_bike(b);
        set_physics_ground(physics, nullptr);
        destroy_physics_world(physics);
    }
    // Creates a bike of `model` in `slot` and records it for TearDown. A failed creation is
    // reported only through EXPECT_NE.
    Bike& bike(const char* model = "cr125", int slot = 0) {
        Bike* b = create_bike(physics, slot, model, true);
        EXPECT_NE(b, nullptr);
        bikes.push_back(b);
        return *b;
    }
    // Steps all recorded bikes together on each tic. Only clock.tic is set, from 0 to tics − 1,
    // and every other clock field keeps its default.
    void run(int tics) {
        RideClock clock;
        for (int t = 0; t < tics; t++) {
            clock.tic = t;
            run_physics_tic(physics, bikes.data(), static_cast<int>(bikes.size()), clock);
        }
    }
};

inline bool finite_bike(const Bike& b) { return bike_is_finite(b); }
