// Races fed positions without physics: the running order, the halfway and
// finish laps, finishing behind the leader, penalties and the results file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "race/race.h"

namespace {

// Checkpoints 0..7 along +x; first lap 3..7 (F = 5), normal lap 0..7 (N = 8).
TimingGates straight_course() {
    std::string text = "checkpoints:\n";
    for (int k = 0; k < 8; k++) text += "4 [ " + std::to_string(10 * (k + 1)) + " 0 0 ] [ 1 0 0 ]\n";
    return read_timing_gates(text + "firstlap:\n3 4 5 6 7\nnormallap:\n0 1 2 3 4 5 6 7\n");
}

constexpr int GATE_DROP = 1700;

// Riders who reach each next gate every `pace` tics from the gate drop, fed
// to score_gates at the checkpoint's place, with the results recomputed after
// every crossing as the tic does.
struct SyntheticRace {
    TimingGates t = straight_course();
    std::vector<RiderRace> races;
    std::vector<int> pace;
    std::vector<RaceRider> riders;
    RaceProgress p;
    RaceOrder order;
    bool became_final = false;

    SyntheticRace(std::vector<int> paces, int length_tics, int laps) : races(paces.size()), pace(paces) {
        for (size_t i = 0; i < races.size(); i++) {
            races[i].number = std::to_string(20 + i);
            races[i].bike = "crf250(2008)";
            riders.push_back({int(i), &races[i], true, true});
        }
        p.gate_drop_tic = GATE_DROP;
        p.race_length_tics = length_tics;
        p.race_laps = laps;
        // As the reset leaves them.
        p.finish_lap = p.halfway_lap = length_tics > 0 ? 1000000 : laps;
        if (length_tics == 0) p.halfway_lap = (laps + 1) / 2;
        compute_results(t, riders, p, order);
    }
    void run_until(int tic) {
        for (; p.tic < tic; p.tic++)
            for (size_t i = 0; i < races.size(); i++) {
                RiderRace& r = races[i];
                if ((p.tic - GATE_DROP) <= 0 || (p.tic - GATE_DROP) % pace[i] != 0) continue;
                int cp = checkpoint_of(t, r.gates_passed);
                ScoreContext c{p.tic, order.live.empty() ? 0 : order.live[0].gates, p.finish_lap};
                if (score_gates(t, r, t.checkpoints[size_t(cp)].x + 0.5f, 0, c) >= 0 && !p.results_final)
                    became_final |= compute_results(t, riders, p, order);
            }
    }
};

TEST(Race, ThreeLapsFollowersFinishAtTheirNextLapLine) {
    SyntheticRace race({100, 110, 200}, 0, 3);
    EXPECT_EQ(race.p.halfway_lap, 2);
    race.run_until(GATE_DROP + 2100);  // the leader crosses position 20 at +2100
    EXPECT_FALSE(race.races[0].finished);
    race.run_until(GATE_DROP + 2101);
    EXPECT_TRUE(race.races[0].finished);
    EXPECT_EQ(race.order.live[0].slot, 0);
    // The second rider finishes at his next lap line, the finish line.
    race.run_until(GATE_DROP + 110 * 21 + 1);
    EXPECT_TRUE(race.races[1].finished);
    EXPECT_EQ(race.races[1].gates_passed, 21);
    // The slow rider was on lap 2: he finishes at position 12, a lap down.
    EXPECT_FALSE(race.races[2].finished);
    EXPECT_FALSE(race.p.results_final);
    race.run_until(GATE_DROP + 200 * 13 + 1);
    EXPECT_TRUE(race.races[2].finished);
    EXPECT_EQ(race.races[2].gates_passed, 13);
    EXPECT_TRUE(race.p.results_final);
    EXPECT_TRUE(race.became_final);
    ASSERT_EQ(race.order.final_order.size(), 3u);
    EXPECT_EQ(race.order.final_order[0].slot, 0);
    EXPECT_EQ(race.order.final_order[1].slot, 1);
    EXPECT_EQ(race.order.final_order[2].slot, 2);

    ResultsHeader h{0, 3, GATE_DROP, "tracks/straight", 1700000000};
    std::string text = format_results(race.t, race.order.final_order, race.riders, h);
    std::string expected =
        "Time=0.00|Laps=3|Track=tracks/straight|Date=1700000000\r\n"
        " No. |         Bike | Laps | Total Time | BLap |  Best Time\r\n"
        "  20 | crf250(2008) |    3 |   0:16.406 |    2 |   0:06.250\r\n"
        "  21 | crf250(2008) |    3 |   0:18.046 |    2 |   0:06.875\r\n"
        "  22 | crf250(2008) |    2 |   0:20.312 |    2 |   0:12.500\r\n";
    ASSERT_EQ(text.substr(0, expected.size()), expected);
    // Then each rider's crossings, a line per lap.
    std::string rest = text.substr(expected.size());
    std::string first =
        "\r\n21\r\n"
        "   0.781    1.562    2.344    3.125    3.906\r\n"
        "   4.688    5.469    6.250    7.031    7.812    8.594    9.375   10.156\r\n"
        "  10.938   11.719   12.500   13.281   14.062   14.844   15.625   16.406\r\n";
    EXPECT_EQ(rest.substr(0, first.size()), first);
    EXPECT_NE(rest.find("\r\n13\r\n"), std::string::npos);
    for (size_t i = 0; i < text.size(); i++)
        if (text[i] == '\n') {
            ASSERT_EQ(text[i - 1], '\r') << i;
        }

    ResultsScreen s = results_screen(race.t, race.order, race.riders, true, GATE_DROP);
    EXPECT_EQ(s.title, "Final Results");
    ASSERT_EQ(s.rows.size(), 3u);
    EXPECT_EQ(s.rows[1].gap, "  1.641");  // same gates: the difference of times
    EXPECT_EQ(s.rows[2].laps, "L2");
    EXPECT_EQ(s.total_time, "Total Race Time: 0:16.406");
    EXPECT_TRUE(s.penalties.empty());
}

TEST(Race, OnTimeTheHalfwayAndFinishLapsAreDecided) {
    // 1000 tics + 0 laps: the leader reaches position 4 (lap 1) at +500,
    // position 12 (lap 2) at +1300, after the time ran out.
    SyntheticRace race({100, 130, 140}, 1000, 0);
    EXPECT_EQ(race.p.halfway_lap, 1000000);
    race.run_until(GATE_DROP + 501);
    EXPECT_EQ(race.p.halfway_lap, 2);
    EXPECT_EQ(race.p.finish_lap, 1000000);
    race.run_until(GATE_DROP + 1301);
    EXPECT_EQ(race.p.finish_lap, 2);
    EXPECT_TRUE(race.races[0].finished);
    race.run_until(GATE_DROP + 140 * 13 + 1);
    EXPECT_TRUE(race.p.results_final);
    for (const RiderRace& r : race.races) EXPECT_EQ(r.gates_passed, 13);
}

TEST(Race, AnEmptyRaceIsNeverOver) {
    TimingGates t = straight_course();
    std::vector<RaceRider> none;
    RaceProgress p;
    RaceOrder order;
    EXPECT_FALSE(compute_results(t, none, p, order));
    EXPECT_FALSE(p.results_final);
    EXPECT_TRUE(order.final_order.empty());
}

TEST(Race, TheOrderIsTotal) {
    std::vector<OrderEntry> o = {{5, 3, 100}, {2, 3, 100}, {7, 4, 900}, {1, 3, 90}, {0, 0, 0}};
    std::sort(o.begin(), o.end(), runs_ahead);
    std::vector<int> slots;
    for (const OrderEntry& e : o) slots.push_back(e.slot);
    EXPECT_EQ(slots, (std::vector<int>{7, 1, 2, 5, 0}));
}

TEST(Race, Descriptions) {
    EXPECT_EQ(race_description(0, 3), "3 laps");
    EXPECT_EQ(race_description(5 * 60 * 128, 0), "5 minutes");
    EXPECT_EQ(race_description(10 * 60 * 128, 2), "10 minutes + 2 laps");
}

// Penalties: riders reaching a gate every 1000 tics; a cutter skips
// `count` positions from `from` on and reaches the next gate `own` tics
// after the gate before the cut, then keeps the pace.
RiderRace steady(int gates) {
    RiderRace r;
    for (int p = 0; p < gates; p++) set_crossing(r, p, GATE_DROP + 1000 * (p + 1));
    r.gates_passed = gates;
    r.finished = true;
    return r;
}

RiderRace cutter(int gates, int from, int count, int own) {
    RiderRace r = steady(gates);
    int before = from > 0 ? r.crossings[size_t(from - 1)] : GATE_DROP;
    int shift = before + own - r.crossings[size_t(from + count)];
    for (int p = from; p < from + count; p++) r.crossings[size_t(p)] = -1;
    for (int p = from + count; p < gates; p++) r.crossings[size_t(p)] += shift;
    return r;
}

TEST(Penalties, Table) {
    TimingGates t = straight_course();
    const int typical = 3000 + 128;  // three steps of 1000 and the margin
    struct Case {
        const char* what;
        int from;
        int own;
        bool reference;
        int penalty;
    } cases[] = {
        {"two gates of lap 2, 10 s sooner", 7, typical - 1280, true, 1280},
        {"two gates of lap 1, 10 s sooner", 1, typical - 1280, true, 1280},
        {"slower than typical", 7, typical + 200, true, 0},
        {"lap 1 with no reference rider", 1, 1848, false, 7680 + 128 - 1848},
    };
    for (const Case& c : cases) {
        RiderRace ref = steady(21);
        RiderRace cut = cutter(21, c.from, 2, c.own);
        std::vector<RaceRider> riders = {{1, &cut, true, true}};
        if (c.reference) riders.push_back({0, &ref, true, true});
        EXPECT_EQ(cutting_penalty(t, cut, riders, GATE_DROP), c.penalty) << c.what;
    }
}

TEST(Penalties, LapsGoWhileThePenaltyIsAboveTheFastestLapButNeverTheFirst) {
    TimingGates t = straight_course();
    // Positions 6..11 of lap 2 cut in 100 tics: typical 7000 + 128, penalty
    // 7028; lap 2 took 1100 tics, the fastest from lap 2 on.
    struct Case {
        int gates, kept_gates, left_penalty;
    } cases[] = {
        {21, 5, 7028 - 2 * 1100},   // two laps go; a third would eat the first lap
        {16, 8, 7028 - 1100},       // 16 - 8 = 8 gates: taking another lap would leave 0
    };
    for (const Case& c : cases) {
        RiderRace ref = steady(21);
        RiderRace cut = cutter(c.gates, 6, 6, 100);
        std::vector<RaceRider> riders = {{0, &ref, true, true}, {1, &cut, true, true}};
        ASSERT_EQ(cutting_penalty(t, cut, riders, GATE_DROP), 7028) << c.gates;
        EXPECT_EQ(best_lap(t, cut, GATE_DROP).tics, 1100);
        std::vector<OrderEntry> order = final_running_order(t, riders, GATE_DROP);
        ASSERT_EQ(order.size(), 2u);
        EXPECT_EQ(order[0].slot, 0);
        EXPECT_EQ(order[1].gates, c.kept_gates) << c.gates;
        EXPECT_EQ(order[1].time, cut.crossings[size_t(c.gates - 1)] + c.left_penalty) << c.gates;
    }
}

TEST(Penalties, TheResultsScreenNamesThem) {
    TimingGates t = straight_course();
    RiderRace ref = steady(21);
    RiderRace cut = cutter(21, 6, 6, 100);
    ref.number = "20";
    cut.number = "7";
    std::vector<RaceRider> riders = {{0, &ref, true, true}, {1, &cut, true, true}};
    RaceOrder order;
    order.final_order = final_running_order(t, riders, GATE_DROP);
    ResultsScreen s = results_screen(t, order, riders, true, GATE_DROP);
    ASSERT_EQ(s.penalties.size(), 1u);
    EXPECT_EQ(s.penalties[0], "  7 penalized 2 laps 37.72 seconds for cutting track");
}

}  // namespace

namespace {

TEST(ServerRaces, OffCourseAgainstTheFirstRiderThroughTheSegment) {
    TimingGates t = straight_course();
    RiderRace ref;  // 100 tics a gate
    for (int p = 0; p < 6; p++) set_crossing(ref, p, GATE_DROP + 100 * (p + 1));
    ref.gates_passed = 6;
    std::vector<RaceRider> order = {{0, &ref, true, true}};
    RiderRace none;
    EXPECT_TRUE(is_off_course(t, none, order, GATE_DROP + 10, GATE_DROP, 1.5f, 10));  // no gate yet
    RiderRace me;
    for (int p = 0; p < 3; p++) set_crossing(me, p, GATE_DROP + 100 * (p + 1));
    me.gates_passed = 3;
    // Segment 2 -> 3 still open: the reference took 100 tics; 1.5 x + 10 s = 1430 tics.
    EXPECT_FALSE(is_off_course(t, me, order, GATE_DROP + 300 + 1430, GATE_DROP, 1.5f, 10));
    EXPECT_TRUE(is_off_course(t, me, order, GATE_DROP + 300 + 1431, GATE_DROP, 1.5f, 10));
}

TEST(ServerRaces, WhoCollides) {
    struct Case {
        CollisionInputs in;
        bool collide;
    } cases[] = {
        {{false, false, false, 0, false, false, false}, true},  // no local bike
        {{true, false, true, 5, false, false, false}, false},   // the other has no bike
        {{true, true, false, 5, false, false, false}, false},   // a stale rider
        {{true, true, true, 1, false, false, true}, true},      // alone in the order
        {{true, true, true, 5, true, false, true}, true},       // the first seconds
        {{true, true, true, 5, false, true, true}, true},       // the local rider finished: bounces
        {{true, true, true, 5, false, false, true}, false},     // others pass through a finished rider
        {{true, true, true, 5, false, false, false}, true},
    };
    for (size_t i = 0; i < std::size(cases); i++) EXPECT_EQ(collisions_enabled(cases[i].in), cases[i].collide) << i;
}

TEST(ResultsScreen, AGapOverASkippedGateFallsBackToTheTimes) {
    TimingGates t = straight_course();
    RiderRace a = steady(10), b = steady(8);
    b.crossings[7] = -1;  // the last gate both passed was skipped by the one behind
    b.crossings[6] = -1;
    std::vector<RaceRider> riders = {{0, &a, true, true}, {1, &b, true, true}};
    RaceOrder order;
    order.final_order = {{0, 10, a.crossings[9]}, {1, 8, GATE_DROP + 12000}};
    ResultsScreen s = results_screen(t, order, riders, true, GATE_DROP);
    ASSERT_EQ(s.rows.size(), 2u);
    EXPECT_EQ(s.rows[1].gap, " 15.625");  // 12000 - 10000 tics
}

TEST(ResultsScreen, NoGapBeforeBothRidersHavePassedAGate) {
    RiderRace ahead = steady(1), behind;
    OrderEntry a{0, 1, ahead.crossings[0]}, b{1, 0, 0};
    EXPECT_EQ(order_gap(b, behind, a, ahead), 0.0);  // not the leader's crossing time from the reset
    EXPECT_EQ(order_gap(a, ahead, b, behind), 0.0);
    OrderEntry c{2, 0, 0};
    EXPECT_EQ(order_gap(b, behind, c, behind), 0.0);
}

}  // namespace
