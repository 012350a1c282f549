// Robot lines on the generated default track: a human's pass through the
// first two line-dividing gates becomes a line, the line file keeps it with
// --learn, and falls and repeated passes are not stored.
#include "game/tests/carry.h"
#include "physics/body.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

namespace {
namespace fs = std::filesystem;

class LinesWorldTest : public ::testing::Test {
protected:
    void SetUp() override {
        home = fs::temp_directory_path() / ("lines_world_test_" + std::to_string(::getpid()));
        fs::create_directories(home);
        // The build rides lines for the default track; these races start from
        // none: an empty line file in the home folder is found first.
        fs::create_directories(home / "Rutline" / "veviredoze");
        std::ofstream(home / "Rutline" / "veviredoze" / "lines_amateur");
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        reset_search_folders();
        ASSERT_TRUE(world_start(w));
        w.presentation.on_debug_log = [this](const char* line) { log.push_back(line); };
    }
    void TearDown() override {
        world_shutdown(w);
        reset_search_folders();
        fs::remove_all(home);
    }

    // A race of one rider (the player, or a robot) on the default track.
    void reset(int start_code, std::vector<std::string>* statuses = nullptr) {
        log.clear();
        StartList list{};
        list[0] = start_code;
        w.selected_track = "veviredoze";
        ResetRequest req;
        req.start_list = &list;
        req.laps = 3;
        req.seed = 5;
        req.skill = 1;
        Presentation& p = w.presentation;
        p.on_status = p.on_log = nullptr;
        if (statuses) {
            p.on_status = [statuses](const char* text) { statuses->push_back(text); };
            p.on_log = [statuses](const char* text) { statuses->push_back(text); };
        }
        world_reset(w, req);
    }

    // The first two positions whose gates divide lines.
    std::pair<int, int> dividing_gates() const {
        std::vector<int> found;
        for (int p = 0; found.size() < 2; p++)
            if (entry_counted(w.track.timing, p)) found.push_back(p);
        return {found[0], found[1]};
    }

    // Carries the rider past every checkpoint up to `last`, half a second at
    // each, from just after the gate drop; `fall` puts him down in section 0.
    void carry(int last, bool fall = false, const std::function<void(int position)>& placed = nullptr) {
        const TimingGates& t = w.track.timing;
        Bike* b = world_bike(w, 0);
        ASSERT_NE(b, nullptr);
        while (w.race->tic < w.race->gate_drop_tic + 10) carried_tic(w);
        for (int p = 0; p <= last; p++) {
            const Checkpoint& c = t.checkpoints[size_t(checkpoint_of(t, p))];
            float x = c.x + c.dx, z = c.z + c.dz;
            Vec3 at = body_position(b->bodies[FRAME]);
            move_bike(*b, x - at.x, terrain_height(w.track.terrain, x, z) + 2 - at.y, z - at.z);
            ASSERT_TRUE(lift_bike_clear_of_ground(*b));
            if (fall && p == 0) b->ride.rider_down = 1;
            if (placed) placed(p);
            for (int k = 0; k < 64; k++) carried_tic(w);
        }
        ASSERT_EQ(w.race->slots[0].race.gates_passed, last + 1);
    }

    bool logged(const std::string& line) const { return std::find(log.begin(), log.end(), line) != log.end(); }

    fs::path home;
    ::Run w;
    std::vector<std::string> log;
};

TEST_F(LinesWorldTest, ACleanPassBecomesALineThatTheLineFileKeeps) {
    w.learn_lines = true;
    reset(START_HUMAN);
    ASSERT_TRUE(have_line_sets(w.track.lines));
    EXPECT_EQ(count_lines_with_points(w.track.lines.sets[0]), 0);
    auto [first, second] = dividing_gates();
    carry(second);
    const RiderRace& r = w.race->slots[0].race;
    int t1 = crossing(r, first), t2 = crossing(r, second);
    const RobotLine& l = w.track.lines.sets[0][0];
    // Samples every 32 tics from the reset to the first dividing gate.
    EXPECT_EQ(l.count(), t1 / SAMPLE_TICS + 1);
    EXPECT_EQ(l.ref_time, t1);   // section 0 is timed from the reset
    EXPECT_EQ(l.ref_time2, t2);
    EXPECT_GT(l.id, 0);
    EXPECT_FALSE(logged("auto pilot: 0 canceled\n"));
    bool stored = std::any_of(log.begin(), log.end(), [](const std::string& s) {
        return s.rfind("auto pilot: evicting 0 (times: 7812.50 7812.50 tested (0 0): 0.00 0.00 repl: ", 0) == 0;
    });
    EXPECT_TRUE(stored);
    std::vector<LinePoint> recorded = l.points;

    // The next race writes the lines first and reads them back.
    std::vector<std::string> statuses;
    reset(START_HUMAN, &statuses);
    auto at = [&](const char* text) { return std::find(statuses.begin(), statuses.end(), text) - statuses.begin(); };
    EXPECT_LT(at("Remembering lines"), at("Analyzing lines"));
    EXPECT_LT(at("Analyzing lines"), at("Analyzing lines...done\n"));
    EXPECT_LT(at("Analyzing lines...done\n"), long(statuses.size()));
    EXPECT_TRUE(logged("0: 1\n"));  // --debug: lines read per set
    std::ifstream in(home / "Rutline" / "veviredoze" / "lines_amateur");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text.rfind("ct03 " + std::to_string(w.track.lines.sets.size()) + "\n1\n", 0), 0u) << text.substr(0, 40);
    const RobotLine& back = w.track.lines.sets[0][0];
    ASSERT_EQ(back.count(), int(recorded.size()));
    for (size_t i = 0; i < recorded.size(); i++) EXPECT_NEAR(back.points[i].x, recorded[i].x, 1e-3);
    // The same pass again is not stored twice.
    carry(second);
    EXPECT_TRUE(logged("auto pilot: 0 rejected (duplicate)\n"));
    EXPECT_EQ(count_lines_with_points(w.track.lines.sets[0]), 1);
}

TEST_F(LinesWorldTest, AFallCancelsThePassAndWithoutLearningNothingIsKept) {
    reset(START_HUMAN);
    auto [first, second] = dividing_gates();
    (void)first;
    carry(second, true);
    EXPECT_TRUE(logged("auto pilot: 0 canceled\n"));
    EXPECT_EQ(count_lines_with_points(w.track.lines.sets[0]), 0);
    EXPECT_EQ(world_bike(w, 0)->ride.rider_down, 0);
    // A section sampled to the cap is not kept either (a rider who stayed
    // in it for over an hour).
    reset(START_HUMAN);
    w.race->slots[0].robot.path_samples[0].assign(MAX_LINE_POINTS - 1, LinePoint{});
    carry(second);
    EXPECT_TRUE(logged("auto pilot: 0 canceled\n"));
    EXPECT_EQ(count_lines_with_points(w.track.lines.sets[0]), 0);
    // A clean pass without --learn lives only for the race.
    reset(START_HUMAN);
    carry(second);
    EXPECT_EQ(count_lines_with_points(w.track.lines.sets[0]), 1);
    reset(START_HUMAN);
    EXPECT_EQ(count_lines_with_points(w.track.lines.sets[0]), 0);
    EXPECT_EQ(fs::file_size(home / "Rutline" / "veviredoze" / "lines_amateur"), 0u);  // nothing written
}

TEST_F(LinesWorldTest, ARobotThatFallsBlamesItsLine) {
    reset(START_HUMAN);
    auto [first, second] = dividing_gates();
    (void)first;
    carry(second);
    RobotLine& line = w.track.lines.sets[0][0];
    ASSERT_GT(line.count(), 0);
    int id = line.id;
    // The robot stays in this race's world: put it in the player's slot.
    RiderSlot& s = w.race->slots[0];
    s.robot.personality = 1;
    truncate_crossings(s.race, 0);
    s.robot.picks = {id, 0, 0, 0};
    s.bike->ride.rider_down = 1;
    carried_tic(w);
    EXPECT_EQ(line.failures, 1);
    EXPECT_EQ(s.robot.picks, (std::array<int, 4>{0, 0, 0, 0}));
    // Blaming again finds no pick: nothing more is counted.
    s.bike->ride.rider_down = 1;
    carried_tic(w);
    EXPECT_EQ(line.failures, 1);
}
// A robot passing the second line-dividing gate on its path credits the line
// it rode through the first section; one 10 ft off its path blames the line
// of the section it strays in.
TEST_F(LinesWorldTest, ARobotOnItsPathCreditsItsLineAndAStrayOneBlamesIt) {
    w.learn_lines = true;
    reset(START_HUMAN);
    auto [first, second] = dividing_gates();
    carry(second);
    for (float offset : {0.0f, 10.0f}) {
        SCOPED_TRACE(offset);
        reset(START_ROSTER + 20);  // the human's line is written and read back
        w.learn_lines = false;     // so each robot race starts from that file
        RiderSlot& s = w.race->slots[0];
        ASSERT_EQ(s.kind, ROBOT);
        ASSERT_NE(s.robot.personality, 0);
        RobotLine& ridden = w.track.lines.sets[0][0];
        ASSERT_GT(ridden.count(), 0);
        RobotLine& next = w.track.lines.sets[1][0];
        next = ridden;  // a line for section 1 to blame
        next.id = 999;
        s.robot.picks = {ridden.id, next.id, 0, 0};
        carry(second, false, [&](int p) {
            if (p != second) return;
            // A path through the frame along its heading, 3 ft either side.
            dBodyID frame = s.bike->bodies[FRAME];
            Vec3 at = body_position(frame);
            Vec3 back = body_vector_to_world(frame, {0, 0, 1});
            back.y = 0;
            Vec3 side{back.z, 0, -back.x};
            Vec3 p0 = at + back * 3 + side * offset, p1 = at - back * 3 + side * offset;
            s.robot.robot_path = {{p0.x, p0.y, p0.z, 40, 0}, {p1.x, p1.y, p1.z, 40, 0}};
            s.robot.cursor = 2;
        });
        const RiderRace& r = s.race;
        if (offset == 0) {
            EXPECT_EQ(ridden.successes, 1);
            EXPECT_EQ(ridden.best_time, crossing(r, first));
            EXPECT_EQ(ridden.best_time2, crossing(r, second));
            EXPECT_EQ(ridden.time_sum, crossing(r, first));
            EXPECT_EQ(ridden.time_sum2, crossing(r, second));
            EXPECT_EQ(next.failures, 0);
            EXPECT_EQ(s.robot.picks[1], next.id);
        } else {
            EXPECT_EQ(ridden.successes, 0);
            EXPECT_EQ(next.failures, 1);
            EXPECT_EQ(s.robot.picks, (std::array<int, 4>{0, 0, 0, 0}));
        }
    }
}

// A fallen robot is turned towards the path point it heads for; the player,
// and a robot whose path is ridden to its end, towards the next checkpoint.
TEST_F(LinesWorldTest, AFallenRobotRealignsTowardsItsPathPoint) {
    reset(START_HUMAN);
    RiderSlot& s = w.race->slots[0];
    s.race.gates_passed = 1;
    const TimingGates& t = w.track.timing;
    const Checkpoint& next = t.checkpoints[size_t(checkpoint_of(t, 1))];
    s.robot.robot_path = {{10, 0, 20, 30, 0}, {40, 0, 50, 30, 0}};
    s.robot.cursor = 1;
    struct Case {
        SlotKind kind;
        int cursor;
        float x, z;
    } cases[] = {{LOCAL, 1, next.x, next.z}, {ROBOT, 1, 40, 50}, {ROBOT, 0, 10, 20}, {ROBOT, 2, next.x, next.z}};
    for (const Case& c : cases) {
        s.kind = c.kind;
        s.robot.cursor = c.cursor;
        RideClock clock;
        world_realign_target(w, 0, clock);
        EXPECT_TRUE(clock.dab_realign_allowed);
        EXPECT_TRUE(clock.has_realign_target);
        EXPECT_EQ(clock.realign_target_x, c.x) << c.kind << " " << c.cursor;
        EXPECT_EQ(clock.realign_target_z, c.z) << c.kind << " " << c.cursor;
    }
}
}  // namespace
