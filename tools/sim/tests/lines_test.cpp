// The robot lines the build rides for the default track, and robots riding
// them (or holding without them) in the runner's races.
#include "tools/sim/sim.h"

#include "physics/physics.h"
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
    while (race.world.game->tic < race.world.game->gate_drop_tic + 5 * TICS_PER_SECOND) sim_race_tic(race);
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
    while (race.world.game->tic < race.world.game->gate_drop_tic + 20 * TICS_PER_SECOND) sim_race_tic(race);
    for (int s = 0; s < 4; s++) {
        EXPECT_GT(moved(s, at[size_t(s)]), 200.0) << s;
        EXPECT_GE(race.world.game->slots[size_t(s)].race.gates_passed, 2) << s;
    }
    std::string report = robot_report(race);
    EXPECT_NE(report.find("robot 3: laps 0, best lap"), std::string::npos) << report;
}

}  // namespace
