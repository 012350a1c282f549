// The auto pilot: its geometry and clutch rules, where a bike is on its path,
// and riding paths on the flat-ground bench (a circle, a step, a jump).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "physics/bike.h"
#include "physics/body.h"
#include "physics/ride_testing.h"
#include "physics/world.h"
#include "robots/robots.h"
#include "terrain/terrain.h"

namespace {

constexpr float PI = 3.14159265358979323846f;

// ---------------------------------------------------------------------------
// Geometry and clutch.

// The aim construction done with plain geometry: in (right, ahead)
// coordinates the current turning circle has its centre at (M, 0) and passes
// through the bike; Q is its point nearest the aim A, P = A + 2 (A - Q), and
// the result is the radius of the circle through the bike tangent to the
// heading and through P.
double geometric_radius(double right, double ahead, double M) {
    double cx = M, r = std::fabs(M);
    double dx = right - cx, dy = ahead, len = std::hypot(dx, dy);
    double qx = cx + dx / len * r, qy = dy / len * r;
    double px = right + 2 * (right - qx), py = ahead + 2 * (ahead - qy);
    return (px * px + py * py) / (2 * px);
}

TEST(PilotGeometry, TurnRadiusTriplesTheAimsDeviationFromTheCurrentCircle) {
    struct Case {
        float x, z, M;
    } cases[] = {{3, -10, 1e6f}, {-3, -10, 1e6f}, {5, -12, 20}, {-4, -15, -35}, {6, -20, -40}, {0.5f, -8, 15}};
    for (const Case& c : cases) {
        double want = geometric_radius(c.x, -c.z, c.M);
        EXPECT_NEAR(turn_radius(c.x, c.z, c.M), want, std::fabs(want) * 2e-3 + 1e-3) << c.x << " " << c.z << " " << c.M;
    }
    // Straight ahead on a straight course: three times the offset, 9 right at
    // 10 ahead, on a circle of radius (81 + 100) / 18.
    EXPECT_NEAR(turn_radius(3, -10, 1e6f), 181.0f / 18, 0.02f);
    // An aim beside or behind turns hard towards its side.
    EXPECT_EQ(turn_radius(-1, 0, 50), -10.0f);
    EXPECT_EQ(turn_radius(2, 5, 50), 10.0f);
}

TEST(PilotGeometry, LeanAndTurnCentre) {
    // Lean for a 60 ft radius at 30 ft/s: atan(v² / (g r)), to the right for a
    // right-hand turn.
    EXPECT_NEAR(desired_lean(30, 60, 1), -std::atan(900.0f / (32 * 60)), 1e-5f);
    EXPECT_NEAR(desired_lean(30, -60, 1), std::atan(900.0f / (32 * 60)), 1e-5f);
    // Twice the load leans half as far (in tangent).
    EXPECT_NEAR(std::tan(desired_lean(40, 50, 2)), -1600.0f / 50 / 64, 1e-5f);
    // Leaning left 0.3 rad at 30 ft/s turns about a centre 90.7 ft to the left.
    EXPECT_NEAR(turn_centre(30, 0.3f, 1), -900.0f / 32 / std::tan(0.3f), 1e-3f);
    // Upright the centre is far away, never infinite; at rest it is at the bike.
    EXPECT_EQ(std::fabs(turn_centre(30, 0, 1)), 1e6f);
    EXPECT_EQ(std::fabs(turn_centre(30, 1e-9f, 1)), 1e6f);
    EXPECT_EQ(turn_centre(0, 0.2f, 1), 0.0f);
}

TEST(PilotGeometry, FirstGearClutchSlipsUpTo1000RpmAboveTheDownshiftSpeed) {
    const BikeSpec& s = bike_spec(find_bike_model("crf250(2008)"));
    ASSERT_STREQ(s.engine_class, "250f");
    EXPECT_FLOAT_EQ(first_gear_clutch(s, 7500), 0.5f);
    EXPECT_FLOAT_EQ(first_gear_clutch(s, 6500), 0.0f);
    EXPECT_FLOAT_EQ(first_gear_clutch(s, 9000), 1.0f);
}

// ---------------------------------------------------------------------------
// The bench: one robot bike on flat dirt, ridden by the auto pilot over a
// path laid out by the test.


class PilotBench : public ::testing::Test {
protected:
    RideBench bench;
    RobotState robot;
    PilotRace race;
    int crashes_seen = 0;

    void start(GroundShape shape = nullptr, float cell = 16) {
        ASSERT_TRUE(start_ride_bench(bench, "crf250(2008)", shape, 0, cell));
        robot = RobotState{};
        robot.personality = 1;
        race = PilotRace{};
        race.ground = bench.ground;
        race.gate_drop_tic = -10 * 128;  // the start is long over
        race.gates_passed = 1;
        bench.clock.gate_drop_tic = race.gate_drop_tic;
    }
    void tic() {
        race.tic = bench.clock.tic;
        auto_pilot(robot, *bench.bike, race);
        if (lead) auto_pilot(lead_robot, *lead, race);
        Bike* bikes[2] = {bench.bike, lead};
        run_physics_tic(bench.world, bikes, lead ? 2 : 1, bench.clock);
        bench.clock.tic++;
    }
    // A second robot, `ahead` ft up the course and `right` ft to the side
    // (+x), riding straight along -z at `speed` ft/s. Both see each other.
    Bike* lead = nullptr;
    RobotState lead_robot;
    std::vector<const Bike*> field;
    void add_lead(float ahead, float right, float speed) {
        lead = create_bike(bench.world, 1, "crf250(2008)", true);
        ASSERT_NE(lead, nullptr);
        Vec3 p{bench.start.x + right, 0, bench.start.z - ahead};
        move_bike(*lead, p.x, terrain_height(*bench.ground, p.x, p.z), p.z);
        lead_robot = RobotState{};
        lead_robot.personality = 1;
        for (float s = 0; s <= 2000; s += speed * 0.25f)
            lead_robot.robot_path.push_back({p.x, bench.start.y, p.z - s, speed, 0});
        lead_robot.cursor = 1;
        field = {bench.bike, lead};
        race.bikes = &field;
    }
    // Points every `spacing` ft along a polyline given as a function of the
    // arc length, at `speed` ft/s.
    void lay_path(const std::function<Vec3(float s)>& at, float length, float speed) {
        float spacing = speed * 0.25f;
        for (float s = 0; s <= length; s += spacing) {
            Vec3 p = at(s);
            robot.robot_path.push_back({p.x, p.y, p.z, speed, 0});
        }
        robot.cursor = 1;
    }
    Vec3 pos() { return ride_bench_frame_position(bench); }
    Bike& bike() { return *bench.bike; }
    void TearDown() override {
        if (lead) destroy_bike(lead);
        stop_ride_bench(bench);
    }
};

TEST_F(PilotBench, RidesA60FtCircleAt30FtPerSecond) {
    start();
    const float R = 30, run_up = 250, v = 30;
    Vec3 s0 = bench.start;
    Vec3 centre{s0.x + R, s0.y, s0.z - run_up};  // a right-hand circle after the run-up
    lay_path(
        [&](float s) {
            if (s < run_up) return Vec3{s0.x, s0.y, s0.z - s};
            float a = (s - run_up) / R;
            return Vec3{centre.x - R * std::cos(a), s0.y, centre.z - R * std::sin(a)};
        },
        run_up + 2 * PI * R * 12, v);
    float worst = 0, lean_sum = 0;
    int samples = 0;
    for (int i = 0; i < 128 * 40; i++) {
        tic();
        if (i < 128 * 20) continue;  // up to speed and settled on the circle
        Vec3 p = pos();
        worst = std::max(worst, std::fabs(std::hypot(p.x - centre.x, p.z - centre.z) - R));
        lean_sum += lean_angle(bike());
        samples++;
    }
    EXPECT_LE(worst, 3.0f);
    EXPECT_LT(lean_sum / float(samples), -0.3f);  // leaning right, into the right-hand turn
    EXPECT_NEAR(ride_bench_speed(bench), v, 6.0f);
    EXPECT_EQ(bike().ride.crash_count, 0);
    std::printf("circle: worst lateral error %.2f ft, mean lean %.3f rad\n", worst, lean_sum / float(samples));
}

TEST_F(PilotBench, A5FtStepInTheLineConvergesWithoutAFall) {
    start();
    Vec3 s0 = bench.start;
    const float step_at = 300;
    lay_path([&](float s) { return Vec3{s0.x + (s < step_at ? 0 : 5), s0.y, s0.z - s}; }, 1200, 40);
    float after = 0;
    for (int i = 0; i < 128 * 30 && robot.cursor < int(robot.robot_path.size()) - 5; i++) {
        tic();
        Vec3 p = pos();
        if (s0.z - p.z > step_at + 250) after = std::max(after, std::fabs(p.x - (s0.x + 5)));
    }
    EXPECT_GT(s0.z - pos().z, step_at + 300);  // well past the step
    EXPECT_LT(after, 1.0f);
    EXPECT_EQ(bike().ride.crash_count, 0);
}

// A slower robot rides 150 ft ahead on the same heading: straight ahead of
// the follower it holds the follower back behind it; 10 ft to the side it
// does not, and the follower rides past at its own speed.
TEST_F(PilotBench, ARobotBacksOffBehindASlowerBikeStraightAheadButNotBesideIt) {
    struct Case {
        float right;
        bool ahead;
    } cases[] = {{0, true}, {10, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "lead " << c.right << " ft to the side");
        if (lead) destroy_bike(lead);
        lead = nullptr;
        start();
        Vec3 s0 = bench.start;
        lay_path([&](float s) { return Vec3{s0.x, s0.y, s0.z - s}; }, 2000, 35);
        add_lead(150, c.right, 12);
        float closest = 1e9f, speed_at_30 = -1;
        for (int i = 0; i < 128 * 25; i++) {
            tic();
            Vec3 f = pos(), l = body_position(lead->bodies[FRAME]);
            float gap = f.z - l.z;  // how far the lead is ahead along -z
            closest = std::min(closest, gap);
            if (gap < 30 && speed_at_30 < 0) speed_at_30 = ride_bench_speed(bench);
        }
        EXPECT_EQ(bike().ride.crash_count, 0);
        EXPECT_EQ(lead->ride.crash_count, 0);
        if (c.ahead) {
            EXPECT_GT(closest, 8.0f);  // frames more than a bike's length apart
            EXPECT_LT(speed_at_30, 28.0f);  // already slowing from 35 towards the lead's 12
        } else {
            EXPECT_LT(closest, -100.0f);  // well past it
        }
        std::printf("lead %.0f ft to the side: closest gap %.1f ft, %.1f ft/s at 30 ft\n", c.right, closest,
                    speed_at_30);
    }
}

// Held to walking pace and below behind a bike that barely moves (a queue
// behind a fall), the robot cannot balance by steering; it puts a foot
// down and stays up.
TEST_F(PilotBench, QueuedBehindABikeThatBarelyMovesTheRobotStaysUpright) {
    for (float lead_speed : {0.5f, 2.0f, 5.0f}) {
        SCOPED_TRACE(testing::Message() << "lead at " << lead_speed << " ft/s");
        if (lead) destroy_bike(lead);
        lead = nullptr;
        start();
        Vec3 s0 = bench.start;
        lay_path([&](float s) { return Vec3{s0.x, s0.y, s0.z - s}; }, 2000, 30);
        add_lead(80, 0, lead_speed);
        for (int i = 0; i < 128 * 30; i++) tic();
        EXPECT_EQ(bike().ride.crash_count, 0);
    }
}

// A kicker across the bench: 5 ft up over 32 ft, then straight down.
float kicker(float, float z) {
    if (z <= 3648 || z >= 3696) return 0;
    if (z >= 3664) return 5 * (3696 - z) / 32;
    return 0;
}

TEST_F(PilotBench, AnAirborneStretchLandsUpright) {
    start(kicker);
    Vec3 s0 = bench.start;
    lay_path(
        [&](float s) {
            float z = s0.z - s;
            return Vec3{s0.x, terrain_height(*bench.ground, s0.x, z), z};
        },
        800, 40);
    for (LinePoint& p : robot.robot_path)  // in the air from the lip for about 30 ft
        if (p.z < 3664 && p.z > 3630) p.speed = -p.speed;
    int airborne = 0;
    float worst_after = 0;
    for (int i = 0; i < 128 * 20 && pos().z > 3450; i++) {
        tic();
        if (bike().front_tire.depth <= 0 && bike().rear_tire.depth <= 0 && pos().z < 3664) airborne++;
        if (pos().z < 3600) worst_after = std::max(worst_after, std::fabs(lean_angle(bike())));
    }
    EXPECT_GT(airborne, 20);  // it flew
    EXPECT_LE(pos().z, 3450.0f);
    EXPECT_LT(worst_after, 0.35f);
    EXPECT_EQ(bike().ride.crash_count, 0);
}

// Whoops across the bench: 13 bumps 1.4 ft high and 12 ft apart.
constexpr float WHOOPS_FROM = 3650, WHOOPS_LENGTH = 156;
float whoops(float, float z) {
    float d = WHOOPS_FROM - z;
    if (d < 0 || d > WHOOPS_LENGTH) return 0;
    return 0.7f * (1 - std::cos(2 * PI * d / 12));
}

// Rolled through at the pace the lines take them, the whoops bounce the
// wheels off the ground and the speed swings with every bump: the robot
// never opens the throttle against its brakes, never brakes a front wheel
// that is off the ground (it would land locked), never drives the rear wheel
// while the front one is up (a front wheel in the air cannot steer), and
// comes out upright.
TEST_F(PilotBench, ThroughTheWhoopsNeitherGasAgainstBrakesNorBrakeOrGasWithTheFrontWheelUp) {
    for (float pace : {10.0f, 12.0f, 15.0f, 19.0f}) {
        SCOPED_TRACE(testing::Message() << pace << " ft/s");
        start(whoops, 2);  // cells as fine as the tracks
        Vec3 s0 = bench.start;
        lay_path(
            [&](float s) {
                float z = s0.z - s;
                return Vec3{s0.x, terrain_height(*bench.ground, s0.x, z) + 2.5f, z};
            },
            600, pace);
        for (LinePoint& p : robot.robot_path)
            if (p.z > WHOOPS_FROM + 40) p.speed = 25;  // the run-up
        int both = 0, front_in_air = 0, braked_in_air = 0, gas_on_rear_alone = 0;
        for (int i = 0; i < 128 * 40 && pos().z > WHOOPS_FROM - WHOOPS_LENGTH - 50; i++) {
            bool air = bike().front_tire.depth <= 0;  // what the robot sees this tic
            bool rear_down = bike().rear_tire.depth > 0;
            tic();
            if (bike().ride.throttle > 0 && (bike().ride.front_brake > 0 || bike().ride.rear_brake > 0)) both++;
            front_in_air += air;
            if (air && bike().ride.front_brake > 0) braked_in_air++;
            if (air && rear_down && bike().ride.throttle > 0) gas_on_rear_alone++;
        }
        EXPECT_LE(pos().z, WHOOPS_FROM - WHOOPS_LENGTH - 50);  // through them
        EXPECT_EQ(both, 0);
        EXPECT_GT(front_in_air, 0);  // the whoops do lift the front wheel
        EXPECT_EQ(braked_in_air, 0);
        EXPECT_EQ(gas_on_rear_alone, 0);
        EXPECT_EQ(bike().ride.crash_count, 0);
    }
}

TEST_F(PilotBench, WithoutAPathTheRobotHoldsWithBothBrakes) {
    start();
    for (int i = 0; i < 256; i++) tic();
    EXPECT_EQ(bike().ride.front_brake, 1.0f);
    EXPECT_EQ(bike().ride.rear_brake, 1.0f);
    EXPECT_EQ(bike().ride.throttle, 0.0f);
    EXPECT_LT(distance(pos(), bench.start), 1.0f);
}

TEST_F(PilotBench, AControlThatIsNotANumberHoldsTheRobotAndIsLoggedOnce) {
    start();
    Vec3 s0 = bench.start;
    lay_path([&](float s) { return Vec3{s0.x, s0.y, s0.z - s}; }, 400, 30);
    for (LinePoint& p : robot.robot_path) p.speed = NAN;
    console_reset_count();
    for (int i = 0; i < 64; i++) tic();
    EXPECT_EQ(console_message_count(), 1);
    EXPECT_NE(console_last_messages(1).find("not a number"), std::string::npos);
    EXPECT_EQ(bike().ride.front_brake, 1.0f);
    EXPECT_EQ(bike().ride.throttle, 0.0f);
    EXPECT_TRUE(std::isfinite(bike().ride.steer));
}

// At rest the controller divides by the speed (time to a takeoff) and, when
// recovering towards a point at the bike itself, by the point's distance
// ahead: neither may give a control that is not a number.
TEST_F(PilotBench, AtRestNearAJumpOrOnItsRecoveryPointTheControlsStayNumbers) {
    start();
    Vec3 s0 = bench.start;
    lay_path([&](float s) { return Vec3{s0.x, s0.y, s0.z - s}; }, 200, 20);
    for (int i = 2; i < 6; i++) robot.robot_path[size_t(i)].speed = -20;  // a jump just ahead
    robot.last_advance_tic = 0;
    console_reset_count();
    tic();  // riding the line at rest
    EXPECT_EQ(robot.recovery, 0);
    // Recovering towards points at the frame itself.
    Vec3 f = ride_bench_frame_position(bench);
    dBodySetPosition(bike().bodies[FRAME], f.x, f.y, f.z);  // exactly where the points are
    robot.robot_path.assign(50, {f.x, f.y, f.z, 20, 0});
    robot.cursor = 1;
    robot.recovery = 2;
    tic();
    EXPECT_EQ(console_message_count(), 0) << console_last_messages(1);
    EXPECT_FALSE(robot.bad_control_logged);
    EXPECT_TRUE(std::isfinite(bike().ride.steer));
    EXPECT_TRUE(std::isfinite(bike().ride.throttle));
}

// The load factor reads the ground's push on each wheel from the contact
// joint's feedback; a wheel in the air counts with its last contact's push
// (the physics clears its feedback record in the air).
TEST_F(PilotBench, TheLoadFactorKeepsAWheelsLastGroundForceWhileItIsInTheAir) {
    start();
    for (int i = 0; i < 128; i++) tic();  // standing: one g, so the factor's floor
    EXPECT_FLOAT_EQ(load_factor(robot, bike()), 1.0f);
    Bike& b = bike();
    float weight = 32 * b.total_mass;
    auto touch = [](TireContact& t, float force) {
        t.depth = 0.1f;
        t.feedback = {};
        t.feedback.f1[1] = force;
    };
    auto lift = [](TireContact& t) {
        t.depth = 0;
        t.feedback = {};
    };
    // Pressed into a landing at 4 g: (4 - 1) = 3.
    touch(b.front_tire, 1.5f * weight);
    touch(b.rear_tire, 2.5f * weight);
    EXPECT_NEAR(load_factor(robot, b), 3.0f, 1e-4f);
    // The front wheel leaves the ground: it still counts with 1.5 g.
    lift(b.front_tire);
    touch(b.rear_tire, 1.5f * weight);
    EXPECT_NEAR(load_factor(robot, b), 2.0f, 1e-4f);
    // Both in the air: the last forces stay.
    lift(b.rear_tire);
    EXPECT_NEAR(load_factor(robot, b), 2.0f, 1e-4f);
    // Down again, lightly: the floor of 1.
    touch(b.front_tire, 0.5f * weight);
    touch(b.rear_tire, 0.5f * weight);
    EXPECT_FLOAT_EQ(load_factor(robot, b), 1.0f);
}

TEST_F(PilotBench, PathPositionCountsFromThePointAfterTheLastOneBehind) {
    start();
    Vec3 s0 = bench.start;
    // Points every 10 ft ahead along -z, the first 15 ft behind the bike.
    for (int j = 0; j < 8; j++) robot.robot_path.push_back({s0.x, s0.y, s0.z + 15 - 10.0f * j, 30, 0});
    struct Case {
        int cursor;
        float want;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {4, 2.5f}, {8, 2.5f}};
    for (const Case& c : cases) {
        robot.cursor = c.cursor;
        EXPECT_NEAR(path_position(robot, bike()), c.want, 1e-3f) << c.cursor;
    }
    robot.robot_path.clear();
    robot.cursor = 3;
    EXPECT_EQ(path_position(robot, bike()), 0.0f);
}

TEST(PilotPath, NextJumpFindsTwoAirbornePointsInARowWithin20) {
    RobotState r;
    for (int i = 0; i < 40; i++) r.robot_path.push_back({0, 0, float(-i), 30, 0});
    EXPECT_EQ(next_jump(r, 0), -1);
    r.robot_path[10].speed = -30;
    EXPECT_EQ(next_jump(r, 0), -1);  // one point alone is no jump
    r.robot_path[11].speed = -30;
    EXPECT_EQ(next_jump(r, 0), 10);
    EXPECT_EQ(next_jump(r, 11), -1);
    r.robot_path[30].speed = r.robot_path[31].speed = -30;
    EXPECT_EQ(next_jump(r, 11), 30);
    EXPECT_EQ(next_jump(r, 5), 10);
    EXPECT_EQ(next_jump(r, -5), 10);
    EXPECT_EQ(next_jump(r, 39), -1);
}

}  // namespace
