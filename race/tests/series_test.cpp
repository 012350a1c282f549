// Points series: what the reader accepts, the grid of each event, rounds of
// motos with their ties, standings on disk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "race/race.h"

namespace {

bool listed(const std::string& track) { return track == "veviredoze" || track == "tracks/other"; }

std::string points(int first, int count_nonzero) {
    std::string s;
    for (int k = 0; k < SERIES_POINTS; k++) s += std::to_string(k < count_nonzero ? first - k : 0) + " ";
    return s + "\n";
}

std::string event(const std::string& name, const std::string& track, int minutes, int laps, bool last_of_round) {
    return name + " " + track + " " + std::to_string(minutes) + " " + std::to_string(laps) + "\n" + points(25, 20) +
           (last_of_round ? points(50, 40) : points(0, 0));
}

// Three robots (20, 21, 22) and the human; a round of three motos.
std::string three_motos() {
    return "\"Test Cup\" 3 Amateur\n20 21 22\n3\n" + event("\"Moto 1\"", "veviredoze", 0, 2, false) +
           event("Moto2", "veviredoze", 0, 2, false) + event("\"Moto 3\"", "\"tracks/other\"", 0, 2, true);
}

TEST(SeriesReader, AcceptsAndRejects) {
    Series s;
    ASSERT_TRUE(read_series("cup.series", three_motos(), listed, s));
    EXPECT_EQ(s.name, "Test Cup");
    EXPECT_EQ(s.skill, 1);
    EXPECT_EQ(s.roster, (std::vector<int>{20, 21, 22}));
    ASSERT_EQ(s.events.size(), 3u);
    EXPECT_EQ(s.events[0].name, "Moto 1");
    EXPECT_EQ(s.events[1].name, "Moto2");
    EXPECT_EQ(s.events[2].track, "tracks/other");
    EXPECT_EQ(s.events[2].round_points[0], 50);
    EXPECT_EQ(standings_path(s), "cup.series_standings");

    std::string good = three_motos();
    auto with = [&](const std::string& from, const std::string& to) {
        std::string t = good;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    struct Case {
        const char* what;
        std::string text;
    } rejected[] = {
        {"negative entrants", with("3 Amateur", "-1 Amateur")},
        {"too many entrants", with("3 Amateur", "160 Amateur")},
        {"roster number above 999", with("20 21 22", "20 1000 22")},
        {"negative roster number", with("20 21 22", "20 -1 22")},
        {"minutes above 60", with("veviredoze 0 2", "veviredoze 61 2")},
        {"laps above 50", with("veviredoze 0 2", "veviredoze 0 51")},
        {"negative laps", with("veviredoze 0 2", "veviredoze 0 -1")},
        {"a track not installed", with("veviredoze 0 2", "nowhere 0 2")},
        {"fewer events than declared", with("20 21 22\n3\n", "20 21 22\n4\n")},
        {"a huge declared count", with("20 21 22\n3\n", "20 21 22\n2000000000\n")},
        {"unreadable points", with("\n25 24", "\n25 x")},
        {"empty", ""},
    };
    for (const Case& c : rejected) EXPECT_FALSE(read_series("bad.series", c.text, listed, s)) << c.what;
}

TEST(SeriesGrid, SlotTables) {
    std::vector<int> small;
    for (int k = 0; k < 15; k++) small.push_back(series_grid_slot(15, k));
    EXPECT_EQ(small, (std::vector<int>{6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34}));
    std::vector<int> wide;
    for (int k = 0; k < 24; k++) wide.push_back(series_grid_slot(16, k));
    EXPECT_EQ(wide, (std::vector<int>{10, 9, 11, 8, 12, 7, 13, 6, 14, 5, 15, 4, 16, 3, 17, 2, 18, 1, 19, 0, 20, 21, 22,
                                      23}));
    EXPECT_EQ(series_grid_slot(160, 159), 159);  // the table goes on past 40
}

// Finishing orders given as entrant indices (3 = the human).
std::vector<SeriesFinisher> finish(const Series& s, std::vector<int> entrants) {
    std::vector<SeriesFinisher> out;
    for (int e : entrants)
        out.push_back(e == int(s.roster.size()) ? SeriesFinisher{true, -1, true} : SeriesFinisher{false, s.roster[size_t(e)], true});
    return out;
}

TEST(SeriesRound, ThreeMotosATieBrokenByTheLastAndTheNextGrid) {
    Series s;
    ASSERT_TRUE(read_series("cup.series", three_motos(), listed, s));
    std::vector<int> first = series_start_list(s, 160);
    EXPECT_EQ(first[0], 1020);
    EXPECT_EQ(first[2], 1022);
    EXPECT_EQ(first[3], 1);  // the human after the robots
    // Moto 1: 0, 1, 3, 2. Moto 2: 1, 0, 2, 3. Moto 3: 1, 0, 3, 2.
    record_series_event(s, finish(s, {0, 1, 3, 2}));
    // The next grid: worst first into 6, 8, 10, 12.
    std::vector<int> grid = series_start_list(s, 160);
    EXPECT_EQ(grid[6], 1022);
    EXPECT_EQ(grid[8], 1);
    EXPECT_EQ(grid[10], 1021);
    EXPECT_EQ(grid[12], 1020);
    record_series_event(s, finish(s, {1, 0, 2, 3}));
    EXPECT_TRUE(championship_totals(s) == std::vector<int>(4, 0));  // the round is not over
    record_series_event(s, finish(s, {1, 0, 3, 2}));
    EXPECT_EQ(s.completed, 3);
    // Event points 25, 24, 23, 22: entrants 0 and 1 both have 24+25+24 = 73
    // and 25+24+25 = 74; ... 0: 25+24+24 = 73, 1: 24+25+25 = 74.
    // Entrants 2 and 3: 22+23+22 = 67 and 23+22+23 = 68.
    const SeriesEvent& last = s.events[2];
    EXPECT_EQ(last.round_rank, (std::vector<int>{1, 0, 3, 2}));
    EXPECT_EQ(championship_totals(s), (std::vector<int>{49, 50, 47, 48}));
    EXPECT_TRUE(series_start_list(s, 160).empty());  // every event is done
}

TEST(SeriesRound, ATieGoesToTheBetterFinishInTheLastEvent) {
    Series u;
    ASSERT_TRUE(read_series("cup.series", three_motos(), listed, u));
    record_series_event(u, finish(u, {0, 1, 2, 3}));  // 0:25 1:24
    record_series_event(u, finish(u, {1, 0, 2, 3}));  // 1:25 0:24
    record_series_event(u, finish(u, {1, 0, 2, 3}));  // 1:25 0:24 -> 0: 73, 1: 74
    record_series_event(u, {});                        // no fourth event: nothing happens
    EXPECT_EQ(u.completed, 3);
    Series v;
    ASSERT_TRUE(read_series("cup.series", three_motos(), listed, v));
    record_series_event(v, finish(v, {0, 1, 2, 3}));  // 0:25 1:24
    record_series_event(v, finish(v, {0, 1, 2, 3}));  // 0:25 1:24
    record_series_event(v, finish(v, {1, 2, 0, 3}));  // 1:25 2:24 0:23 -> 0: 73, 1: 73: tied
    EXPECT_EQ(v.events[2].round_rank[1], 0);  // the better finish in the last moto
    EXPECT_EQ(v.events[2].round_rank[0], 1);
    EXPECT_EQ(standings_order(v)[0], 1);
}

TEST(SeriesStandings, RoundTripAndHostileLines) {
    Series s;
    ASSERT_TRUE(read_series("cup.series", three_motos(), listed, s));
    record_series_event(s, finish(s, {0, 1, 3, 2}));
    record_series_event(s, finish(s, {1, 0, 2, 3}));
    std::string text = format_standings(s);
    EXPECT_EQ(text, "1 2 4 3 \n2 1 3 4 \n");
    Series back;
    ASSERT_TRUE(read_series("cup.series", three_motos(), listed, back));
    read_standings(back, text);
    EXPECT_EQ(back.completed, 2);
    EXPECT_EQ(format_standings(back), text);
    // Out-of-range positions count as last; lines past the events are not taken.
    read_standings(back, "0 99 -3 1\n1 2 3 4\n1 2 3 4\n1 2 3 4\n1 2 3 4\n");
    EXPECT_EQ(back.completed, 3);
    EXPECT_EQ(back.events[0].position, (std::vector<int>{3, 3, 3, 0}));
    read_standings(back, "1 2 3\n");  // an incomplete line: no completed events
    EXPECT_EQ(back.completed, 0);
}

TEST(SeriesRecord, OnlyListedRidersTakePlacesAndPlacesPast40ScoreNothing) {
    Series s;
    ASSERT_TRUE(read_series("cup.series", three_motos(), listed, s));
    // A robot not in the roster and a human who does not count take no place.
    record_series_event(s, {SeriesFinisher{false, 77, true}, SeriesFinisher{true, -1, false},
                            SeriesFinisher{false, 22, true}, SeriesFinisher{false, 20, true}});
    EXPECT_EQ(s.events[0].position, (std::vector<int>{1, 3, 0, 3}));

    // 60 robots: positions 40 and beyond score 0 without reading past the table.
    std::string text = "Big 60 Expert\n";
    for (int k = 0; k < 60; k++) text += std::to_string(100 + k) + " ";
    text += "\n1\nOnly veviredoze 5 0\n" + points(60, 40) + points(100, 40);
    Series big;
    ASSERT_TRUE(read_series("big.series", text, listed, big));
    std::vector<SeriesFinisher> order;
    for (int k = 59; k >= 0; k--) order.push_back({false, 100 + k, true});
    order.push_back({true, -1, true});
    record_series_event(big, order);
    std::vector<int> totals = championship_totals(big);
    EXPECT_EQ(totals[59], 100);  // first
    EXPECT_EQ(totals[0], 0);     // 60th
    EXPECT_EQ(totals[60], 0);    // the human, 61st
    EXPECT_EQ(big.events[0].round_rank[60], 60);
}

// Robots 20, 21, 22 and the player (number "7"): a single race, a round of
// two motos and a round of three. Event points 25 - position, round points
// 50 - rank (from the helpers above).
std::string three_rounds(int extra_single_races = 0) {
    std::string text = "Rounds 3 Expert\n20 21 22\n" + std::to_string(6 + extra_single_races) + "\n" +
                       event("Race", "veviredoze", 0, 2, true) + event("M1", "veviredoze", 0, 2, false) +
                       event("M2", "veviredoze", 0, 2, true) + event("A", "veviredoze", 0, 2, false) +
                       event("B", "veviredoze", 0, 2, false) + event("C", "veviredoze", 0, 2, true);
    for (int k = 0; k < extra_single_races; k++) text += event("R", "veviredoze", 0, 2, true);
    return text;
}

// Finishing positions + 1 per event (robots 20, 21, 22, then the player).
const char* const THREE_ROUNDS_STANDINGS[] = {"2 1 4 3", "1 2 3 4", "4 3 2 1", "1 2 3 4", "1 3 2 4", "2 1 3 4"};

struct StandingsCase {
    int completed;
    // Rows in standings order: number, total, the three round cells.
    std::vector<std::vector<std::string>> rows;
};

TEST(SeriesStandings, RowsForRoundsOfOneTwoAndThreeEvents) {
    const StandingsCase cases[] = {
        // The single race: points at the round rank, and the rank + 1.
        {1, {{"21", "50", "50 (1)", "-", "-"}, {"20", "49", "49 (2)", "-", "-"},
             {"7", "48", "48 (3)", "-", "-"}, {"22", "47", "47 (4)", "-", "-"}}},
        // The first of two motos: its finish + 1 with a dash.
        {2, {{"21", "50", "50 (1)", "- (2-)", "-"}, {"20", "49", "49 (2)", "- (1-)", "-"},
             {"7", "48", "48 (3)", "- (4-)", "-"}, {"22", "47", "47 (4)", "- (3-)", "-"}}},
        // Both motos: every entrant on 47 moto points, the tie to the better
        // finish in the second moto.
        {3, {{"7", "98", "48 (3)", "50 (4-1)", "-"}, {"21", "98", "50 (1)", "48 (2-3)", "-"},
             {"22", "96", "47 (4)", "49 (3-2)", "-"}, {"20", "96", "49 (2)", "47 (1-4)", "-"}}},
        // Two of three motos: still a dash.
        {5, {{"7", "98", "48 (3)", "50 (4-1)", "-"}, {"21", "98", "50 (1)", "48 (2-3)", "-"},
             {"22", "96", "47 (4)", "49 (3-2)", "-"}, {"20", "96", "49 (2)", "47 (1-4)", "-"}}},
        {6, {{"21", "147", "50 (1)", "48 (2-3)", "49 (2-3-1)"}, {"20", "146", "49 (2)", "47 (1-4)", "50 (1-1-2)"},
             {"7", "145", "48 (3)", "50 (4-1)", "47 (4-4-4)"}, {"22", "144", "47 (4)", "49 (3-2)", "48 (3-2-3)"}}},
    };
    Series s;
    ASSERT_TRUE(read_series("r.series", three_rounds(), listed, s));
    for (const StandingsCase& c : cases) {
        std::string text;
        for (int k = 0; k < c.completed; k++) text += std::string(THREE_ROUNDS_STANDINGS[k]) + "\n";
        read_standings(s, text);
        ASSERT_EQ(s.completed, c.completed);
        std::vector<StandingsTable> tables = standings_tables(s, "7");
        ASSERT_EQ(tables.size(), 1u);
        EXPECT_EQ(tables[0].header, (std::vector<std::string>{"No.", "Total", "Rd 1", "Rd 2", "Rd 3"}));
        ASSERT_EQ(tables[0].rows.size(), c.rows.size());
        for (size_t i = 0; i < c.rows.size(); i++) {
            const StandingsRow& row = tables[0].rows[i];
            std::vector<std::string> got = {row.number, row.total};
            got.insert(got.end(), row.rounds.begin(), row.rounds.end());
            EXPECT_EQ(got, c.rows[i]) << c.completed << " events, row " << i;
            EXPECT_EQ(row.human, row.number == "7");
        }
    }
}

TEST(SeriesStandings, EightRoundsToATable) {
    Series s;
    ASSERT_TRUE(read_series("r.series", three_rounds(6), listed, s));  // 9 rounds
    read_standings(s, "");
    std::vector<StandingsTable> tables = standings_tables(s, "");
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[0].header.size(), 10u);
    EXPECT_EQ(tables[0].header.back(), "Rd 8");
    EXPECT_EQ(tables[1].header, (std::vector<std::string>{"No.", "Total", "Rd 9"}));
    ASSERT_EQ(tables[1].rows.size(), 4u);
    EXPECT_EQ(tables[1].rows[0].rounds, (std::vector<std::string>{"-"}));
    EXPECT_EQ(tables[1].rows[0].total, "0");

    Series none;  // no events: one table with no rounds, every entrant listed
    ASSERT_TRUE(read_series("n.series", "Empty 2 Novice\n5 6\n0\n", listed, none));
    tables = standings_tables(none, "12");
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0].header, (std::vector<std::string>{"No.", "Total"}));
    EXPECT_EQ(tables[0].rows.size(), 3u);
}

}  // namespace
