// The robot lines the build rides for the default track, and robots riding
// them (or holding without them) in the runner's races.
#include "tools/sim/sim.h"

#include "physics/bike.h"
#include "robots/robots.h"
#include "tools/datakit/datakit_local.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {
namespace fs = std::filesystem;

const fs::path TRACK = fs::path(SIM_PROGRAM).parent_path() / "veviredoze";

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Distance (ft, x–z) from a point to the nearest centre sample of the
// chute or the loop, less that sample's half width and the berms' lip (4 ft
// at most): at most 0 on the riding surface.
double beyond_surface(const datakit::TrackDesign& d, double x, double z) {
    double best = 1e30;
    for (const auto* line : {&d.chute, &d.loop})
        for (const datakit::CentreSample& c : *line)
            best = std::min(best, std::hypot(x - c.x, z - c.z) - c.half_width - 4);
    return best;
}

TEST(GeneratedLines, EverySkillHoldsLinesForEverySectionOnTheRidingSurface) {
    datakit::TrackDesign design = datakit::design_veviredoze();
    TimingGates timing = read_timing_gates(slurp(TRACK / "timing_gates"));
    ASSERT_TRUE(timing_present(timing));
    for (const char* name : {"lines_novice", "lines_amateur", "lines_expert"}) {
        std::string text = slurp(TRACK / name);
        ASSERT_EQ(text.rfind("ct03 28\n", 0), 0u) << name;
        RobotLines lines;
        create_line_sets(lines, timing);
        ASSERT_TRUE(parse_lines(lines, text)) << name;
        EXPECT_FALSE(lines.read_incomplete) << name;
        ASSERT_EQ(lines.sets.size(), 28u);
        for (size_t k = 0; k < lines.sets.size(); k++) {
            int held = 0;
            for (const RobotLine& l : lines.sets[k]) held += !l.points.empty();
            EXPECT_GE(held, 3) << name << " set " << k;
            EXPECT_LE(held, 45) << name << " set " << k;
        }
        // A line from every gate place (where the reset stands a bike) into
        // the first section.
        std::vector<GatePart> parts;
        for (const StartingGatePart& p : timing.parts) parts.push_back({p.x, p.y, p.z, p.angle});
        ASSERT_EQ(parts.size(), 40u);
        for (int g = 0; g < 40; g++) {
            StartPlace at = start_place(g, parts, float(design.vertices - 1) * float(design.cell));
            double nearest = 1e30;
            for (const RobotLine& l : lines.sets[0])
                if (!l.points.empty()) nearest = std::min(nearest, double(std::hypot(l.points[0].x - at.x, l.points[0].z - at.z)));
            EXPECT_LE(nearest, 4.0) << name << " gate place " << g;
        }
        double worst = -1e30;
        LinePoint where{};
        int worst_set = -1;
        for (size_t k = 0; k < lines.sets.size(); k++)
            for (const RobotLine& l : lines.sets[k])
                for (const LinePoint& p : l.points) {
                    double b = beyond_surface(design, p.x, p.z);
                    if (b > worst) worst = b, where = p, worst_set = int(k);
                }
        EXPECT_LE(worst, 0.0) << name << " set " << worst_set << " at " << where.x << " " << where.z;
    }
}

// A loop of four 200 ft straights joined by 90° turns of 30 ft radius
// (heading angle increasing), sampled every foot; `centres` gets each turn's
// centre and `apexes` the sample in each turn's middle.
std::vector<datakit::CentreSample> square_loop(std::vector<std::pair<double, double>>& centres,
                                               std::vector<size_t>& apexes) {
    constexpr double STRAIGHT = 200, RADIUS = 30, PI = 3.14159265358979;
    std::vector<datakit::CentreSample> loop;
    double x = 0, z = 0, h = 0;
    auto add = [&] { loop.push_back({x, z, std::cos(h), std::sin(h), double(loop.size()), 0, 13}); };
    for (int side = 0; side < 4; side++) {
        for (int i = 0; i < int(STRAIGHT); i++, x += std::cos(h), z += std::sin(h)) add();
        double cx = x - RADIUS * std::sin(h), cz = z + RADIUS * std::cos(h), h0 = h;
        centres.push_back({cx, cz});
        int steps = int(std::lround(PI / 2 * RADIUS));
        for (int i = 0; i < steps; i++) {
            h = h0 + PI / 2 * i / steps;
            x = cx + RADIUS * std::sin(h), z = cz - RADIUS * std::cos(h);
            if (i == steps / 2) apexes.push_back(loop.size());
            add();
        }
        h = h0 + PI / 2;
        x = cx + RADIUS * std::sin(h), z = cz - RADIUS * std::cos(h);
    }
    return loop;
}

// The radius of the circle through three points (x–z).
double circle_radius(double x1, double z1, double x2, double z2, double x3, double z3) {
    double a = std::hypot(x2 - x1, z2 - z1), b = std::hypot(x3 - x2, z3 - z2), c = std::hypot(x3 - x1, z3 - z1);
    double twice_area = std::fabs((x2 - x1) * (z3 - z1) - (z2 - z1) * (x3 - x1));
    return twice_area > 1e-9 ? a * b * c / (2 * twice_area) : 1e9;
}

TEST(LanePath, TakesTurnsWideInWideWithinItsBandAndHoldsLevelStretches) {
    datakit::TrackDesign d;
    std::vector<std::pair<double, double>> centres;
    std::vector<size_t> apexes;
    d.loop = square_loop(centres, apexes);
    // A stretch held level late on the third straight, where a free path
    // would already be swinging out for the next turn.
    double straight_start = d.loop[apexes[1]].s + 25;
    auto held = [&](size_t i) { return d.loop[i].s >= straight_start + 80 && d.loop[i].s <= straight_start + 185; };
    std::vector<bool> level(d.loop.size(), false), free(d.loop.size(), false);
    for (size_t i = 0; i < level.size(); i++) level[i] = held(i);
    std::vector<double> levelled = lane_path(d, level, -5, 5, 3);
    std::vector<double> off = lane_path(d, free, -5, 5, 3);
    ASSERT_EQ(off.size(), d.loop.size());
    ASSERT_EQ(levelled.size(), d.loop.size());
    std::vector<std::pair<double, double>> at;
    for (size_t i = 0; i < off.size(); i++) {
        const datakit::CentreSample& c = d.loop[i];
        EXPECT_GE(std::min(off[i], levelled[i]), -5.0) << i;
        EXPECT_LE(std::max(off[i], levelled[i]), 5.0) << i;
        at.push_back({c.x - c.dz * off[i], c.z + c.dx * off[i]});
    }
    // Every apex on the inside edge: 25 ft from the turn's centre.
    for (size_t t = 0; t < 4; t++)
        EXPECT_NEAR(std::hypot(at[apexes[t]].first - centres[t].first, at[apexes[t]].second - centres[t].second), 25.0, 0.5)
            << "turn " << t;
    // Wide-in-wide bends less sharply than any path at a fixed offset within
    // the band, which turns at 25 to 35 ft. (One arc from edge to apex to
    // edge would turn at 25 + 10 / (1 - cos 45°) = 59 ft, but the least
    // summed bending tightens towards the apex.)
    double sharpest = 1e9;
    for (size_t i = 12; i + 12 < at.size(); i++)
        sharpest = std::min(sharpest, circle_radius(at[i - 12].first, at[i - 12].second, at[i].first, at[i].second,
                                                    at[i + 12].first, at[i + 12].second));
    EXPECT_GT(sharpest, 36.0);
    // Level at the offset asked for over the stretch; a free path swings out
    // by feet there.
    auto swing = [&](const std::vector<double>& o) {
        double lo = 1e9, hi = -1e9;
        for (size_t i = 0; i < o.size(); i++)
            if (held(i)) lo = std::min(lo, o[i]), hi = std::max(hi, o[i]);
        return std::pair<double, double>{lo, hi};
    };
    EXPECT_NEAR(swing(levelled).first, 3.0, 1e-9);
    EXPECT_NEAR(swing(levelled).second, 3.0, 1e-9);
    EXPECT_GT(swing(off).second - swing(off).first, 2.0);
}

class RobotRace : public ::testing::Test {
protected:
    SimRace race;
    void SetUp() override { ASSERT_TRUE(world_start(race.world)); }
    void TearDown() override { world_shutdown(race.world); }
    double moved(int slot, Vec3 from) { return distance(world_frame_position(race.world, slot), from); }
};

TEST_F(RobotRace, WithoutLinesRobotsHoldAtTheGateWithBrakesOn) {
    ASSERT_TRUE(start_sim_race(race, "veviredoze", 0, 5, 1, 0, 4, 2));
    empty_lines(race.world.track.lines);  // as with no line file
    std::vector<Vec3> at;
    for (int s = 0; s < 4; s++) at.push_back(world_frame_position(race.world, s));
    while (race.world.race->tic < race.world.race->gate_drop_tic + 5 * TICS_PER_SECOND) sim_race_tic(race);
    for (int s = 0; s < 4; s++) {
        const Bike& b = *world_bike(race.world, s);
        EXPECT_LT(moved(s, at[size_t(s)]), 2.0) << s;
        EXPECT_EQ(b.ride.front_brake, 1.0f) << s;
        EXPECT_EQ(b.ride.rear_brake, 1.0f) << s;
        EXPECT_EQ(b.ride.throttle, 0.0f) << s;
    }
}

TEST_F(RobotRace, WithTheGeneratedLinesRobotsRideFromTheGate) {
    ASSERT_TRUE(start_sim_race(race, "veviredoze", 0, 5, 1, 0, 4, 2));
    std::vector<Vec3> at;
    for (int s = 0; s < 4; s++) at.push_back(world_frame_position(race.world, s));
    while (race.world.race->tic < race.world.race->gate_drop_tic + 20 * TICS_PER_SECOND) sim_race_tic(race);
    for (int s = 0; s < 4; s++) {
        EXPECT_GT(moved(s, at[size_t(s)]), 200.0) << s;
        EXPECT_GE(race.world.race->slots[size_t(s)].race.gates_passed, 2) << s;
    }
    std::string report = robot_report(race);
    EXPECT_NE(report.find("robot 3: laps 0, best lap"), std::string::npos) << report;
}

TEST_F(RobotRace, AfterTheFinishARobotRollsOnAtAQuarterOfItsRacePace) {
    ASSERT_TRUE(start_sim_race(race, "veviredoze", 0, 3, 1, 0, 1, 2));
    const RiderSlot& robot = race.world.race->slots[0];
    double fastest = 0;
    while (!robot.race.finished && race.world.race->tic < race.world.race->gate_drop_tic + 300 * TICS_PER_SECOND) {
        sim_race_tic(race);
        fastest = std::max(fastest, double(length(world_frame_velocity(race.world, 0))));
    }
    ASSERT_TRUE(robot.race.finished);
    // Well past the line it was riding when it finished, on lines picked
    // since, the robot still rolls.
    int finished_at = race.world.race->tic;
    Vec3 from = world_frame_position(race.world, 0);
    double later = 0;
    while (race.world.race->tic < finished_at + 60 * TICS_PER_SECOND) {
        sim_race_tic(race);
        if (race.world.race->tic > finished_at + 30 * TICS_PER_SECOND)
            later = std::max(later, double(length(world_frame_velocity(race.world, 0))));
    }
    EXPECT_GT(fastest, 50.0);
    EXPECT_GT(robot.robot.sections_appended, 10);  // 8 sections a lap and more
    EXPECT_GT(moved(0, from), 300.0);
    EXPECT_LT(later, 0.4 * fastest);
}

}  // namespace
