// The kit's points series through the game's own series reader: robots of
// the roster, three motos on the default track, round points on the last.
#include "tools/datakit/datakit_local.h"

#include "race/race.h"

#include <gtest/gtest.h>

namespace {

TEST(VeviredozeCup, TheSeriesReadsBackAsOneRoundOfThreeMotos) {
    datakit::FileTree tree;
    datakit::add_series(tree);
    ASSERT_EQ(tree.count("veviredoze_cup.series"), 1u);
    Series s;
    auto listed = [](std::string& track) { return track == "veviredoze"; };
    ASSERT_TRUE(read_series("veviredoze_cup.series", tree["veviredoze_cup.series"], listed, s));
    EXPECT_EQ(s.name, "Veviredoze Cup");
    EXPECT_EQ(s.skill, 1);
    ASSERT_EQ(s.roster.size(), 9u);
    for (int n : s.roster) {  // rider numbers of the robot roster
        EXPECT_GE(n, 20);
        EXPECT_LE(n, 99);
    }
    ASSERT_EQ(s.events.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        const SeriesEvent& e = s.events[size_t(k)];
        EXPECT_EQ(e.track, "veviredoze");
        EXPECT_EQ(e.laps, 2);
        EXPECT_EQ(e.event_points[0], 25);
        EXPECT_EQ(e.round_points[0] != 0, k == 2) << k;  // the round ends with the third moto
    }
    // Ten entrants line up on the spaced-out grid after the first moto.
    std::vector<int> first = series_start_list(s, 160);
    EXPECT_EQ(first[9], 1);  // the human after the nine robots
    record_series_event(s, {});
    std::vector<int> second = series_start_list(s, 160);
    int placed = 0;
    for (int slot = 6; slot <= 24; slot += 2) placed += second[size_t(slot)] != 0;
    EXPECT_EQ(placed, 10);
}

}  // namespace
