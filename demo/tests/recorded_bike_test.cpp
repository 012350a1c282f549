// Bikes placed from rider-state records: a record of a moving, steered,
// compressed bike puts every body back where it was within the record's
// quantisation; kinematic bikes get velocities from their neighbours.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "demo/demo.h"
#include "physics/bike.h"
#include "physics/body.h"
#include "physics/catalogue.h"
#include "physics/recorded.h"
#include "physics/ride.h"
#include "physics/world.h"
#include "terrain/terrain.h"

namespace {

const RecordFrame TRACK{64, 0};

class RecordedBike : public ::testing::Test {
protected:
    PhysicsWorld physics;
    Terrain ground;
    std::vector<Bike*> bikes;
    void SetUp() override {
        ASSERT_TRUE(create_physics_world(physics));
        ASSERT_TRUE(make_terrain(ground, 5, 2.0f, {}));  // 64 ft square, flat at 0
        set_physics_ground(physics, &ground);
    }
    void TearDown() override {
        for (Bike* b : bikes) destroy_bike(b);
        set_physics_ground(physics, nullptr);
        destroy_physics_world(physics);
    }
    Bike& bike(const char* model = "cr125") {
        Bike* b = create_bike(physics, int(bikes.size()), model, true);
        bikes.push_back(b);
        return *b;
    }
    static Vec3 pos(const Bike& b, int body) { return body_position(b.bodies[body]); }
    static Quat quat(const Bike& b, int body) { return to_quat(dBodyGetQuaternion(b.bodies[body])); }
};

std::vector<uint8_t> record_of(const Bike& b) {
    std::vector<uint8_t> r(STATE_RECORD_BYTES);
    encode_state(recorded_state_of(b), bike_spec(b.spec), TRACK, r.data());
    return r;
}

TEST_F(RecordedBike, PlacingFromItsOwnRecordReproducesEveryBody) {
    Bike& a = bike();
    // Ride it a little on the flat: every joint away from its rest angle.
    turn_bike(a, {0, 1, 0}, 0.7f);
    move_bike(a, 30, 1.5f, 30);
    set_throttle(a, 1);
    set_steer(a, 0.6f);
    RideClock clock;
    Bike* list[1] = {&a};
    for (int t = 0; t < 200; t++) {
        clock.tic = t;
        run_physics_tic(physics, list, 1, clock);
    }
    RecordedState truth = recorded_state_of(a);
    ASSERT_GT(std::fabs(truth.steering), 0.01f);
    std::vector<uint8_t> rec = record_of(a);
    Bike& b = bike();
    set_activity(b, 0);
    place_from_state(b, decode_state(rec.data(), 6, bike_spec(b.spec), TRACK));
    for (int body = 0; body < BODY_COUNT; body++) {
        // Positions to the frame's 64/2^24 ft and the joints' byte steps over
        // arms of a few feet; orientations to the u16 steps (wheels by byte).
        EXPECT_LT(distance(pos(a, body), pos(b, body)), 0.05f) << "body " << body;
        float tol = body == FRONT_WHEEL || body == REAR_WHEEL ? 0.03f : 0.005f;
        EXPECT_GT(std::fabs(quat_dot(quat(a, body), quat(b, body))), 1 - tol) << "body " << body;
    }
    // The joints read back as recorded.
    RecordedState again = recorded_state_of(b);
    EXPECT_NEAR(again.steering, truth.steering, 0.01f);
    EXPECT_NEAR(again.swingarm, truth.swingarm, 0.01f);
    EXPECT_NEAR(again.fork, truth.fork, 0.01f);
    EXPECT_NEAR(again.front_wheel, truth.front_wheel, 0.03f);
    EXPECT_EQ(b.ride.gear, a.ride.gear);
    EXPECT_NEAR(b.ride.engine_speed, a.ride.engine_speed, 1);
}

TEST_F(RecordedBike, GearsCrashesAndTheGround) {
    Bike& b = bike("cr125");  // five gears: 0 .. 4
    set_activity(b, 0);
    RecordedState s;
    s.frame_position = {32, 3, 32};
    s.rider_offset = {0, 1, 0};
    s.gear = 5;
    s.throttle_level = 15;
    place_from_state(b, s);
    EXPECT_EQ(b.ride.gear, 4);
    EXPECT_FLOAT_EQ(b.ride.throttle, 1);
    s.crashed = true;
    s.crash_level = 15;
    place_from_state(b, s);
    EXPECT_EQ(b.ride.crash_counter, 128);
    EXPECT_EQ(dJointGetBody(b.joints[RIDER_MOUNT], 0), nullptr);  // the rider is off
    s.crashed = false;
    place_from_state(b, s);
    EXPECT_EQ(b.ride.crash_counter, 0);
    EXPECT_NE(dJointGetBody(b.joints[RIDER_MOUNT], 0), nullptr);
    // The same state as both neighbours: nothing moves.
    apply_states(b, s, s, s, 4);
    for (int body = 0; body < BODY_COUNT; body++) EXPECT_FLOAT_EQ(length(body_velocity(b.bodies[body])), 0);
    // The rear ring 0.2 ft under the ground: every body lifted by 0.2 ft.
    place_from_state(b, s);
    float ring = b.rear_tire.ring_radius;
    float low = pos(b, REAR_WHEEL).y - ring;  // the frame stands upright
    s.frame_position.y -= low + 0.2f;
    place_from_state(b, s);
    Vec3 before = pos(b, RIDER);
    apply_states(b, s, s, s, 1);
    EXPECT_NEAR(pos(b, RIDER).y - before.y, 0.2f, 1e-3);
    EXPECT_NEAR(pos(b, REAR_WHEEL).y - ring, 0, 1e-3);
}

TEST_F(RecordedBike, VelocitiesFromTheNeighboursAndNoneAcrossAJump) {
    Bike& b = bike();
    set_activity(b, 0);
    RecordedState older, newer;
    older.frame_position = {20, 3, 20};
    older.rider_offset = newer.rider_offset = {0, 1, 0};
    newer.frame_position = {20, 3, 18};  // 2 ft in 4 tics: 64 ft/s towards -z
    newer.frame_orientation = quat_from_axis_angle({0, 1, 0}, 0.1f);
    apply_states(b, newer, older, newer, 4);
    Vec3 v = body_velocity(b.bodies[FRAME]);
    EXPECT_NEAR(v.z, -64, 0.5f);
    Vec3 w = {float(dBodyGetAngularVel(b.bodies[FRAME])[0]), float(dBodyGetAngularVel(b.bodies[FRAME])[1]),
              float(dBodyGetAngularVel(b.bodies[FRAME])[2])};
    EXPECT_NEAR(w.y, 0.1f * 32, 0.01f);
    // A restart or a seek: 200 ft in one tic is not motion.
    newer.frame_position = {220, 3, 18};
    apply_states(b, newer, older, newer, 1);
    EXPECT_FLOAT_EQ(length(body_velocity(b.bodies[FRAME])), 0);
    // A zero quaternion from a record is the identity.
    newer.frame_orientation = {0, 0, 0, 0};
    place_from_state(b, newer);
    EXPECT_FLOAT_EQ(quat(b, FRAME).w, 1);
}

// Woken bikes are pulled back to their records: at activity 0.6 with
// kp 3000 and kd 300, at 0.4 with kp 14000 and kd 500 (a 1 ft offset and no
// motion gives kp as the force).
TEST_F(RecordedBike, WokenBikesArePulledWithGainsByActivity) {
    struct Case {
        float activity, force;
    } cases[] = {{0.9f, 0}, {0.6f, 2500}, {0.4f, 2500}};  // 3000 and 14000 lbf are capped at 2500
    for (const Case& c : cases) {
        Bike& b = bike();
        RecordedState s;
        s.frame_position = {20, 3, 20};
        s.rider_offset = {0, 1, 0};
        place_from_state(b, s);
        set_activity(b, c.activity);
        RecordedState target = s;
        target.frame_position.x += 1;
        apply_states(b, target, s, s, 1);
        const dReal* f = dBodyGetForce(b.bodies[FRAME]);
        EXPECT_NEAR(f[0], c.force, 1) << c.activity;
    }
    // Below the cap the gains show: 0.1 ft away at 0.6 is 300 lbf, at 0.4 1400.
    for (auto [a, f] : {std::pair{0.6f, 300.0f}, std::pair{0.4f, 1400.0f}}) {
        Bike& b = bike();
        RecordedState s;
        s.frame_position = {20, 3, 20};
        s.rider_offset = {0, 1, 0};
        place_from_state(b, s);
        set_activity(b, a);
        RecordedState target = s;
        target.frame_position.x += 0.1f;
        apply_states(b, target, s, s, 1);
        EXPECT_NEAR(dBodyGetForce(b.bodies[FRAME])[0], f, 1) << a;
    }
}

}  // namespace
