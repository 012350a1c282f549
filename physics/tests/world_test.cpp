// Building, placing and stepping bikes.
#include <cmath>
#include <algorithm>
#include <cstring>
#include <random>

#include "physics/bike.h"
#include "physics/body.h"
#include "physics/catalogue.h"
#include "physics/contacts.h"
#include "physics/ride.h"
#include "physics/world.h"
#include "physics_fixture.h"

namespace {

// Expected mass and inertia-diagonal values for one wheel body.
struct MassCase {
    BikeBody body;
    double mass, ixx, iyy_izz;
};

// ODE keeps the inertia as a 3×4 matrix with row stride 4, so I[0], I[5] and I[10] are its
// diagonal; the wheels have equal moments about the two axes across the axle.
TEST_F(PhysicsScene, WheelMassesAndInertias) {
    Bike& b = bike();
    const MassCase cases[] = {{FRONT_WHEEL, 0.5625, 0.31580, 0.17474}, {REAR_WHEEL, 0.78125, 0.31576, 0.18392}};
    for (const MassCase& c : cases) {
        dMass m;
        dBodyGetMass(b.bodies[c.body], &m);
        EXPECT_NEAR(m.mass, c.mass, 1e-4) << c.body;
        EXPECT_NEAR(m.I[0], c.ixx, 1e-4) << c.body;
        EXPECT_NEAR(m.I[5], c.iyy_izz, 1e-4) << c.body;
        EXPECT_NEAR(m.I[10], c.iyy_izz, 1e-4) << c.body;
    }
    // The bike's total_mass must equal the sum over every body, not only the wheels.
    dMass m;
    float sum = 0;
    for (dBodyID body : b.bodies) {
        dBodyGetMass(body, &m);
        sum += static_cast<float>(m.mass);
    }
    EXPECT_NEAR(b.total_mass, sum, 1e-5);
}

TEST_F(PhysicsScene, SlotOutsideTheTableMakesNoBike) {
    // Slots from 0 to 159 are accepted; anything below or above makes create_bike return null
    // without building a bike.
    for (int slot : {-1, -160, 160, 1000}) EXPECT_EQ(create_bike(physics, slot, "cr125", true), nullptr) << slot;
    // 159 is the last slot that is accepted, and a null model name falls back to the model checked
    // below.
    Bike& b = bike(nullptr, 159);  // no name: the fallback model
    EXPECT_STREQ(model_name(b.spec), "kx250f(2007)");
    EXPECT_EQ(b.slot, 159);
}

TEST_F(PhysicsScene, WorldOutlivesItsBikes) {
    Bike& b = bike();
    // A world that still holds a bike's bodies is not destroyed, so stepping it and the bike stay
    // valid afterwards.
    destroy_physics_world(physics);  // refused: the bike still has bodies in it
    ASSERT_NE(physics.world, nullptr);
    step_physics_world(physics);
    EXPECT_TRUE(finite_bike(b));
}

// Depths are the tire penetrations at the spec's rest position; raising the bike by 0.125 takes
// both tires out of contact.
TEST_F(PhysicsScene, NewBikeRestsWithTiresPressedIn) {
    Bike& b = bike();
    EXPECT_TRUE(collide_bike_with_ground(b));
    EXPECT_NEAR(b.front_tire.depth, 0.07667, 1e-4);
    EXPECT_NEAR(b.rear_tire.depth, 0.04333, 1e-4);
    EXPECT_NEAR(b.front_tire.normal.y, 1, 1e-6);
    EXPECT_TRUE(bike_collides(b));
    move_bike(b, 0, 0.125f, 0);
    EXPECT_FALSE(bike_collides(b));
}

// Dropped from one unit up with the auto-dab flag set, the frame must come to rest within 0.1 of
// its start horizontally and nearly still after ten seconds, with both tires still touching the
// ground.
TEST_F(PhysicsScene, DroppedBikeSettlesWithoutDrifting) {
    Bike& b = bike();
    move_bike(b, 30, 1, 30);
    set_ride_flag(b, FLAG_AUTO_DAB, true);  // a stopped rider keeps a foot down
    Vec3 start = body_position(b.bodies[FRAME]);
    run(10 * TICS_PER_SECOND);
    ASSERT_TRUE(finite_bike(b));
    Vec3 end = body_position(b.bodies[FRAME]);
    EXPECT_LT(std::hypot(end.x - start.x, end.z - start.z), 0.1);
    EXPECT_LT(length(body_velocity(b.bodies[FRAME])), 0.05);
    EXPECT_GT(b.front_tire.depth, 0);
    EXPECT_GT(b.rear_tire.depth, 0);
}

// Random torques on the steering, fork and swingarm bodies every tic test the joint stops:
// steering within ±π/4, fork slide between minus the fork travel and 0, swingarm between minus the
// linkage's maximum angle and 0.
TEST_F(PhysicsScene, JointStopsHoldUnderRandomTorques) {
    Bike& b = bike();
    move_bike(b, 30, 0, 30);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> torque(-100, 100);
    const BikeSpec& s = bike_spec(b.spec);
    // A stop acts once a joint has passed it, so one tic's motion may show.
    const float slack = 0.05f;
    for (int t = 0; t < 3 * TICS_PER_SECOND; t++) {
        for (BikeBody body : {FORK_UPPER, FORK_LOWER, SWINGARM, FRONT_WHEEL})
            dBodyAddTorque(b.bodies[body], torque(rng), torque(rng), torque(rng));
        // Only tic is set on the clock for each step; the single bike is passed to
        // run_physics_tic.
        RideClock clock;
        clock.tic = t;
        run_physics_tic(physics, bikes.data(), 1, clock);
        float steer = static_cast<float>(dJointGetHingeAngle(b.joints[STEERING]));
        float slide = static_cast<float>(dJointGetSliderPosition(b.joints[FORK_SLIDE]));
        float arm = static_cast<float>(dJointGetHingeAngle(b.joints[SWINGARM_PIVOT]));
        ASSERT_LE(std::fabs(steer), M_PI / 4 + slack) << t;
        ASSERT_LE(slide, slack) << t;
        ASSERT_GE(slide, -s.fork_travel - slack) << t;
        ASSERT_LE(arm, slack) << t;
        ASSERT_GE(arm, -s.linkage[LINK_MAX_ANGLE] - slack) << t;
    }
    EXPECT_TRUE(finite_bike(b));
}

TEST_F(PhysicsScene, LiftingClearsTheGround) {
    struct Case {
        float sink, ground;
        bool ok;
    } cases[] = {{0, 0, true}, {3, 0, true}, {0, 5000, false}};
    for (const Case& c : cases) {
        // The ground is filled before the bike is built and moved, so the bike starts against the
        // case's ground height.
        std::fill(ground.heights.begin(), ground.heights.end(), c.ground);
        Bike& b = bike();
        move_bike(b, 30, -c.sink, 30);
        EXPECT_EQ(lift_bike_clear_of_ground(b), c.ok) << c.sink;
        if (c.ok) {
            // It ends 0.125 below the first clear height: just touching at most.
            move_bike(b, 0, 0.125f, 0);
            EXPECT_FALSE(bike_collides(b));
            // Up 0.125 from the lifted position is the first clear height; down 0.375 from there
            // is 0.25 below the lifted position, and must collide.
            move_bike(b, 0, -0.375f, 0);
            EXPECT_TRUE(bike_collides(b));
        }
    }
}

// The turn is about the world origin, not the bike, so every body's position rotates too. The
// quaternion check also needs every body to start unrotated, since a quarter turn about +y from
// identity gives w and y both √0.5.
TEST_F(PhysicsScene, TurnIsAboutTheWorldOrigin) {
    Bike& b = bike();
    Vec3 before[BODY_COUNT];
    for (int k = 0; k < BODY_COUNT; k++) before[k] = body_position(b.bodies[k]);
    turn_bike(b, {0, 1, 0}, static_cast<float>(M_PI / 2));
    for (int k = 0; k < BODY_COUNT; k++) {
        Vec3 p = body_position(b.bodies[k]);
        // A quarter turn about +y takes (x, y, z) to (z, y, -x).
        EXPECT_NEAR(p.x, before[k].z, 1e-5) << k;
        EXPECT_NEAR(p.y, before[k].y, 1e-5) << k;
        EXPECT_NEAR(p.z, -before[k].x, 1e-5) << k;
        const dReal* q = dBodyGetQuaternion(b.bodies[k]);
        EXPECT_NEAR(q[0], std::sqrt(0.5), 1e-6);
        EXPECT_NEAR(q[2], std::sqrt(0.5), 1e-6);
    }
}

TEST_F(PhysicsScene, InactiveBikeStaysPut) {
    Bike& b = bike();
    move_bike(b, 30, 3, 30);
    // Activity 0 freezes the bike: a second of steps leaves it raised 3 units in the air.
    set_activity(b, 0);
    Vec3 before = body_position(b.bodies[FRAME]);
    for (int t = 0; t < TICS_PER_SECOND; t++) step_physics_world(physics);
    Vec3 after = body_position(b.bodies[FRAME]);
    EXPECT_EQ(before.y, after.y);
    // After clamping, 16 steps are enough for the raised frame to start falling.
    set_activity(b, 2);  // clamped to 1: simulated again
    EXPECT_EQ(b.activity, 1);
    for (int t = 0; t < 16; t++) step_physics_world(physics);
    EXPECT_LT(body_position(b.bodies[FRAME]).y, before.y);
}

// After 64 tics of falling, a reset puts frame and rider back at the spec positions with no
// velocity left.
TEST_F(PhysicsScene, ResetPutsEverythingBack) {
    Bike& b = bike();
    move_bike(b, 30, 2, 30);
    run(64);
    reset_bike(b);
    const BikeSpec& s = bike_spec(b.spec);
    Vec3 f = body_position(b.bodies[FRAME]), r = body_position(b.bodies[RIDER]);
    EXPECT_NEAR(f.y, s.frame_position.y, 1e-6);
    EXPECT_NEAR(r.y, s.rider_position.y, 1e-6);
    EXPECT_NEAR(r.z, s.rider_position.z, 1e-6);
    EXPECT_EQ(length(body_velocity(b.bodies[REAR_WHEEL])), 0);
}

}  // namespace

namespace {

// A 65×65 grid of heights between -2 and 2, the sin/cos product giving hills and hollows in both
// directions.
void make_wavy_ground(Terrain& ground) {
    std::vector<float> heights(65 * 65);
    for (int j = 0; j < 65; j++)
        for (int i = 0; i < 65; i++) heights[i + 65 * j] = 2 * std::sin(i * 0.4f) * std::cos(j * 0.3f);
    make_terrain(ground, 5, 2.0f, heights);
}

// Three bikes close enough to touch, throttles open, on the ground given.
struct Scene {
    PhysicsWorld* physics = nullptr;
    Bike* bikes[3] = {};
    RideClock clock;
};

// Slots 0 to 2, with the third bike a different model; the bikes are 1.5 apart in x and 2 in z, 4
// units up, with throttles 1, 0.3 and 0.3 and steering -0.2, 0 and 0.2, so they differ and can
// touch.
void start_scene(Scene& s, PhysicsWorld& physics, const Terrain& ground) {
    s.physics = &physics;
    set_physics_ground(physics, &ground);
    for (int k = 0; k < 3; k++) {
        s.bikes[k] = create_bike(physics, k, k == 2 ? "rs50cr" : "crf450(2011)", true);
        move_bike(*s.bikes[k], 20 + 1.5f * k, 4, 20 + 2.0f * k);
        set_throttle(*s.bikes[k], k == 0 ? 1.0f : 0.3f);
        set_clutch(*s.bikes[k], 1);
        set_steer(*s.bikes[k], 0.2f * k - 0.2f);
    }
}

// All three bikes go into one run_physics_tic call so their contacts with each other are solved in
// the same step.
void scene_tic(Scene& s, int tic) {
    s.clock.tic = tic;
    run_physics_tic(*s.physics, s.bikes, 3, s.clock);
}

// A hash of every body's position and orientation bits; the bikes go.
uint64_t finish_scene(Scene& s) {
    // FNV-1a over the raw bits of each value: 3 position values and 4 quaternion values per body,
    // so any change in any bit changes the hash.
    uint64_t h = 1469598103934665603ull;
    for (Bike* b : s.bikes) {
        for (dBodyID body : b->bodies) {
            const dReal* values[2] = {dBodyGetPosition(body), dBodyGetQuaternion(body)};
            for (int v = 0; v < 2; v++)
                for (int k = 0; k < 3 + v; k++) {
                    uint64_t bits;
                    std::memcpy(&bits, &values[v][k], sizeof bits);
                    h = (h ^ bits) * 1099511628211ull;
                }
        }
        // Each bike is destroyed after hashing and the ground is detached, leaving the world empty
        // so the same world can run the scene again.
        destroy_bike(b);
    }
    set_physics_ground(*s.physics, nullptr);
    return h;
}

// Every scene runs for two seconds of tics.
constexpr int SCENE_TICS = 2 * TICS_PER_SECOND;

// A scene run from creation to hash in one world, used as the reference the other runs must match.
uint64_t scene_hash(PhysicsWorld& physics, const Terrain& ground) {
    Scene s;
    start_scene(s, physics, ground);
    for (int t = 0; t < SCENE_TICS; t++) scene_tic(s, t);
    return finish_scene(s);
}

// Two runs on the same world and ground must produce a bit-identical state.
TEST_F(PhysicsScene, SameSceneTwiceGivesTheSameStates) {
    make_wavy_ground(ground);
    uint64_t first = scene_hash(physics, ground);
    EXPECT_EQ(scene_hash(physics, ground), first);
}

// Two worlds stepped tic by tic in turn share nothing: each ends exactly
// where the scene ends when run alone.
TEST_F(PhysicsScene, TwoWorldsSideBySideMatchOneAlone) {
    make_wavy_ground(ground);
    uint64_t alone = scene_hash(physics, ground);
    // Two further worlds are stepped alternately, tic by tic, so any state shared between worlds
    // would make their hashes differ from the run alone.
    PhysicsWorld a, b;
    ASSERT_TRUE(create_physics_world(a));
    ASSERT_TRUE(create_physics_world(b));
    Scene sa, sb;
    start_scene(sa, a, ground);
    start_scene(sb, b, ground);
    for (int t = 0; t < SCENE_TICS; t++) {
        scene_tic(sa, t);
        scene_tic(sb, t);
    }
    EXPECT_EQ(finish_scene(sa), alone);
    EXPECT_EQ(finish_scene(sb), alone);
    destroy_physics_world(a);
    EXPECT_EQ(scene_hash(b, ground), alone);  // the library stays up for the other world
    destroy_physics_world(b);
    // Even with both extra worlds destroyed, the fixture's own world still reproduces the
    // reference hash.
    EXPECT_EQ(scene_hash(physics, ground), alone);
}

}  // namespace
