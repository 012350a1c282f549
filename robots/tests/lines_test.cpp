// Line costs, connections, scores, picking, best laps and pruning over small
// hand-made line sets (three first-lap and three normal-lap sections).
#include "robots/robots_local.h"
#include "robots/tests/six_sections.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {
RobotLines make_lines() { return six_section_lines(); }

// A straight line along +x at height z (x-z plane), n points 10 ft apart.
RobotLine straight(float z, float x0 = 0, int n = 5, float speed = 30) {
    RobotLine l;
    for (int i = 0; i < n; i++) l.points.push_back({x0 + 10.0f * float(i), 0, z, speed, 0});
    return l;
}

RobotLine with_stats(RobotLine l, int s, int f, int time_sum, int id) {
    l.successes = s;
    l.failures = f;
    l.time_sum = time_sum;
    l.time_sum2 = 2 * time_sum;
    l.id = id;
    return l;
}

// n points on a circle of radius r about the origin, from angle a0 in steps
// of da radians.
RobotLine arc(float r, float a0, float da, int n, float speed = 30) {
    RobotLine l;
    for (int i = 0; i < n; i++) {
        float a = a0 + da * float(i);
        l.points.push_back({r * std::cos(a), 0, r * std::sin(a), speed, 0});
    }
    return l;
}

TEST(LineCost, WorkedValuesAndMissingData) {
    struct Case {
        int s, f, time_sum, mode, cost;
    } cases[] = {
        {10, 10, 12800, 0, 1600},     {10, 10, 12800, 1, 1645},    {10, 10, 12800, 2, 1920},
        {10, 10, 12800, 3, 10000},    {4, 0, 400, 0, NO_DATA_COST}, {4, 0, 400, 1, NO_DATA_COST},
        {1, 0, 400, 2, 400},          {0, 3, 0, 2, NO_DATA_COST},  {0, 0, 0, 3, 0},
        {1, 5, 0, 3, 100000},         {2, 4, 0, 3, 9000},          {5, 0, 500, 0, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.s << " " << c.f << " " << c.time_sum << " mode " << c.mode);
        EXPECT_EQ(line_cost(with_stats(straight(0), c.s, c.f, c.time_sum, 1), c.mode), c.cost);
    }
}

TEST(LineConnection, TheNextLineMustContinueTheCurve) {
    RobotLine ends = arc(50, 0, 0.1f, 5, 40);  // ends at angle 0.4
    EndCircle c;
    ASSERT_TRUE(end_circle(ends.points.data(), ends.count(), c));
    EXPECT_NEAR(c.cx, 0, 1e-3);
    EXPECT_NEAR(c.cz, 0, 1e-3);
    EXPECT_NEAR(c.r, 50, 1e-3);
    EXPECT_TRUE(line_continues(c, 40, arc(50, 0.5f, 0.1f, 4, 30)));
    EXPECT_TRUE(line_continues(c, 40, arc(52, 0.5f, 0.1f, 4, 30)));   // 2 ft wide of the curve
    EXPECT_FALSE(line_continues(c, 40, arc(53, 0.5f, 0.1f, 4, 30)));  // 3 ft wide
    EXPECT_FALSE(line_continues(c, 40, arc(50, 0.5f, 0.1f, 4, 20)));  // 20 ft/s slower
    EXPECT_FALSE(line_continues(c, 40, arc(50, 0.5f, 0.1f, 1, 30)));  // a single point
    // Heading straight out of the circle: the second point is 5 ft further out.
    RobotLine out;
    out.points = {{50 * std::cos(0.5f), 0, 50 * std::sin(0.5f), 30, 0}, {55 * std::cos(0.5f), 0, 55 * std::sin(0.5f), 30, 0}};
    EXPECT_FALSE(line_continues(c, 40, out));
}

TEST(LineConnection, RepeatedAndCollinearPointsGiveAStraightContinuation) {
    // The rider stood still at the end: the last samples repeat.
    RobotLine l = straight(0, 0, 4);
    l.points.push_back(l.points.back());
    l.points.push_back(l.points.back());
    EndCircle c;
    ASSERT_TRUE(end_circle(l.points.data(), l.count(), c));
    EXPECT_TRUE(std::isfinite(c.r));
    EXPECT_GT(c.r, 999000);
    EXPECT_TRUE(line_continues(c, 30, straight(0, 40)));
    EXPECT_FALSE(line_continues(c, 30, straight(10, 40)));
    // One point repeated throughout has no direction at all.
    RobotLine still;
    still.points.assign(5, LinePoint{3, 0, 4, 0, 0});
    EXPECT_FALSE(end_circle(still.points.data(), still.count(), c));
}

// Every set: slot 0 a straight line costing 100 tics in mode 0. Set 3 also
// has a slower line (200) and one 10 ft off that connects to nothing.
RobotLines scored_lines() {
    RobotLines lines = make_lines();
    int id = 1;
    for (LineSet& set : lines.sets) set[0] = with_stats(straight(0), 10, 0, 1000, id++);
    lines.sets[3][1] = with_stats(straight(0), 10, 0, 2000, id++);
    lines.sets[3][2] = with_stats(straight(10), 10, 0, 1000, id++);
    return lines;
}

TEST(LineScores, EachStartingLineAgainstTheBestPathOverEightSections) {
    RobotLines lines = scored_lines();
    std::array<float, LINE_SLOTS> s = line_scores(lines, 3, 0);
    // Eight sections of 100 against 200 + 7 x 100; no path at all costs 1e8.
    EXPECT_FLOAT_EQ(s[0], 1.0f);
    EXPECT_FLOAT_EQ(s[1], 800.0f / 900.0f);
    EXPECT_NEAR(s[2], 800.0 / 100000000.0, 1e-9);
    EXPECT_NEAR(s[30], 800.0 / 100000000.0, 1e-9);  // an empty slot
    // Exploration (mode 3) does not look at times: the slower line is as good.
    std::array<float, LINE_SLOTS> explore = line_scores(lines, 3, 3);
    EXPECT_FLOAT_EQ(explore[0], 1.0f);
    EXPECT_FLOAT_EQ(explore[1], 1.0f);
}

struct Picker {
    RobotLines lines = scored_lines();
    RobotState robot;
    LineRace race;
    Picker() { robot.personality = 1; }
    int pick(int k, Vec3 frame) {
        const RobotLine* l = pick_line(lines, race, robot, 0, frame, k);
        if (!l) return -1;
        return int(l - lines.sets[size_t(k)].data());
    }
};

TEST(PickLine, AnEmptySetGivesNothing) {
    Picker p;
    p.lines.sets[1] = LineSet{};
    EXPECT_EQ(p.pick(1, {0, 0, 0}), -1);
    EXPECT_EQ(p.pick(7, {0, 0, 0}), -1);  // no such set
}

TEST(PickLine, RecentPicksSpreadRobotsOverLinesStartingAlike) {
    Picker p;
    LineSet& set = p.lines.sets[0];
    RobotLine diagonal;
    for (int i = 0; i < 5; i++) diagonal.points.push_back({10.0f * float(i), 0, 1 + 5.0f * float(i), 30, 0});
    set[1] = with_stats(diagonal, 10, 0, 1000, 50);             // starts 1 ft beside slot 0, ends far from it
    set[2] = with_stats(straight(60), 10, 0, 1000, 51);         // starts 60 ft away
    set[3] = with_stats(straight(0), 10, 0, 1000, 52);
    set[3].points.back().z = 2.5f;                              // ends 2.5 ft from slot 0's end
    int first = 128 * 20;
    p.race.tic = first;
    Vec3 frame{0, 0, 0.5f};
    EXPECT_EQ(p.pick(0, frame), 0);
    EXPECT_EQ(set[0].last_picked, first);
    EXPECT_EQ(set[3].last_picked, first);  // ended near the picked line
    EXPECT_LT(set[1].last_picked, 0);
    EXPECT_EQ(p.pick(0, frame), 1);        // a second robot at once: the others are taken
    p.race.tic = first + 3 * 128;          // 3 s later every line is fresh again
    EXPECT_EQ(p.pick(0, frame), 0);
    EXPECT_EQ(set[1].last_picked, first);
}

TEST(PickLine, FromFortySecondsTheBestLapsLineIsFollowed) {
    for (int seconds : {40, 60}) {
        SCOPED_TRACE(seconds);
        Picker p;
        // Riding along far from every line: no continuity match.
        p.robot.robot_path = straight(1000).points;
        LineSet& set = p.lines.sets[3];
        p.lines.best_lap_lines[0][3] = set[1].id;  // the slower line (score 8/9)
        p.race.tic = seconds * 128;
        set[0].last_picked = p.race.tic - 365;      // 2.85 s ago: counts 0.95
        EXPECT_EQ(p.pick(3, {0, 0, 5000}), seconds == 60 ? 1 : 0);
    }
}

TEST(PickLine, TheLeaderSwitchesModeOnlyWhenClearlyAhead) {
    struct Case {
        int second_gates, second_tic, own_tic, mode;
    } cases[] = {
        {3, 5000, 3000, 1},  // 15.6 s ahead: quorin leads in mode 1
        {3, 4000, 3000, 2},  // 7.8 s: below the 10 s threshold
        {3, 3000, 5000, 2},  // own crossing later
        {3, 5000, -1, 2},    // own gate skipped
        {0, 0, 0, 2},        // the second has passed nothing
    };
    TimingGates t = six_sections();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.second_tic);
        RiderRace own, second;
        for (int q = 0; q < 3; q++) {
            set_crossing(own, q, q == 2 ? c.own_tic : 100);
            set_crossing(second, q, q == 2 ? c.second_tic : 100);
        }
        own.gates_passed = 3;
        second.gates_passed = c.second_gates;
        RaceOrder order;
        order.live = {{5, 3, 3000}, {7, c.second_gates, c.second_tic}};
        LineRace race;
        race.timing = &t;
        race.order = &order;
        race.race_of = [&](int slot) -> const RiderRace* { return slot == 5 ? &own : slot == 7 ? &second : nullptr; };
        RobotState robot;
        robot.personality = 2;
        EXPECT_EQ(selection_mode(race, robot, 5), c.mode);
        EXPECT_EQ(selection_mode(race, robot, 7), 2);  // not first in the order
    }
}

TEST(BestLaps, TheCheapestLapLoopAndTheFirstLapLeadingIntoIt) {
    RobotLines lines = make_lines();
    int id = 1;
    for (LineSet& set : lines.sets) set[0] = with_stats(straight(0), 10, 0, 1000, id++);
    lines.sets[4][1] = with_stats(straight(0), 10, 0, 500, 100);  // a quicker line in set 4
    lines.sets[1][0].successes = 4;                               // too little known to plan on
    lines.sets[1][0].time_sum = 400;
    std::vector<std::string> log;
    lines.debug_log = [&log](const char* text) { log.push_back(text); };
    plan_best_laps(lines);
    std::vector<int> expected = {1, 0, 3, 4, 100, 6};
    EXPECT_EQ(lines.best_lap_lines[0], expected);
    EXPECT_EQ(lines.best_lap_lines[2], expected);
    // Mode 0: the normal lap costs 100 + 50 + 100 tics; the first lap goes
    // through a line without data (1000000).
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[0], "First lap: " + std::to_string(1000200 / 128.0) + "\n");
    EXPECT_EQ(log[1], "Normal lap: 1.953125\n");
}

TEST(Eviction, OnlyFailingLinesGoUnlessMostLinesAreGood) {
    LineSet set;
    for (int i = 0; i < 30; i++) {
        set[size_t(i)] = straight(float(i));  // first points 1 ft apart: none alone
        set[size_t(i)].ref_time2 = 400;       // untried: 400 * 5/4 = 500
        set[size_t(i)].id = i + 1;
    }
    for (int i = 0; i < 20; i++) {
        set[size_t(i)].successes = 10;
        set[size_t(i)].time_sum2 = 10 * 500;  // 500
    }
    set[5].time_sum2 = 10 * 2000;  // the costliest line is a good one
    set[9].failures = 20;          // 640 * 20/30 + 500 = 926
    // 19 good lines: only a line with failures >= successes may go.
    EXPECT_EQ(choose_eviction(set), 9);
    // More than 22 good lines: the costliest of all.
    for (int i = 20; i < 30; i++) {
        set[size_t(i)].successes = 10;
        set[size_t(i)].time_sum2 = 10 * 500;
    }
    EXPECT_EQ(choose_eviction(set), 5);
    // A line with nobody starting near it costs three quarters.
    set[29] = straight(100);
    set[29].successes = 10;
    set[29].time_sum2 = 10 * 2500;  // 1875 < 2000
    EXPECT_EQ(choose_eviction(set), 5);
    set[29].time_sum2 = 10 * 2800;  // 2100
    EXPECT_EQ(choose_eviction(set), 29);
    EXPECT_EQ(choose_eviction(LineSet{}), -1);
}

TEST(Pruning, CrowdedFirstLapSetsLoseTheirMostCrossingLines) {
    for (int used : {45, 44, 43}) {
        SCOPED_TRACE(used);
        RobotLines lines = make_lines();
        LineSet& set = lines.sets[0];
        for (int i = 0; i < used; i++) {
            set[size_t(i)] = straight(float(i), 0, 5);
            set[size_t(i)].ref_time2 = 1000;
            set[size_t(i)].id = i + 1;
        }
        // Slot 3 cuts across ten others; slot 7 is the slowest recorded pass.
        set[3].points = {{0, 0, 0, 30, 0}, {40, 0, 12, 30, 0}};
        set[7].ref_time2 = 2000;
        lines.sets[4] = set;  // a normal-lap set is never thinned
        prune_lines(lines);
        int left = count_lines_with_points(set);
        if (used == 43) {
            EXPECT_EQ(left, 43);
            continue;
        }
        EXPECT_EQ(left, used - 2);
        EXPECT_EQ(set[3].count(), 0);
        EXPECT_EQ(set[3].id, 0);
        EXPECT_EQ(set[7].count(), 0);
        EXPECT_EQ(count_lines_with_points(lines.sets[4]), used);
    }
}

TEST(Sections, GatePositionsMapToSectionsAndSets) {
    TimingGates t = six_sections();
    t.checkpoints.resize(8);
    // A first lap of 4 gates (one not dividing lines) and a normal lap of 4.
    t.sequence = {0, 1, UNCOUNTED_MARK + 2, 3, 4, 5, UNCOUNTED_MARK + 6, 7};
    t.first_lap = t.normal_lap = 4;
    RobotLines lines;
    create_line_sets(lines, t);
    ASSERT_EQ(lines.sets.size(), 6u);
    struct Case {
        int position, section, set;
    } cases[] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 2, 2}, {4, 3, 3}, {7, 5, 5}, {8, 6, 3}, {11, 8, 5}, {12, 9, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        EXPECT_EQ(section_of_position(t, c.position), c.section);
        EXPECT_EQ(line_set_of_section(lines, c.section), c.set);
    }
    EXPECT_EQ(line_set_of_section(lines, -1), -1);
    RobotLines none;
    create_line_sets(none, TimingGates{});
    EXPECT_TRUE(none.sets.empty());
    EXPECT_EQ(line_set_of_section(none, 0), -1);
}
}  // namespace
