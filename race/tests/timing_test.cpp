// The timing record's reader and writer, the gate sequence, crossing lists
// and gate scoring on small courses written by the tests.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "files/files.h"
#include "race/race.h"

namespace {

std::string checkpoints(int n) {
    std::string s;
    for (int k = 0; k < n; k++) s += "4 [ " + std::to_string(10 * (k + 1)) + " 0 0 ] [ 1 0 0 ]\n";
    return s;
}

std::string numbers(int from, int count) {
    std::string s;
    for (int k = 0; k < count; k++) s += std::to_string(from + k) + " ";
    return s;
}

TEST(TimingGatesReader, EntriesMapToCheckpoints) {
    TimingGates t = read_timing_gates("checkpoints:\n" + checkpoints(5) +
                                      "firstlap:\n-5 1 100003 999 2 3\nnormallap:\n0 1 2 4\n");
    ASSERT_TRUE(timing_present(t));
    EXPECT_EQ(t.first_lap, 6);
    EXPECT_EQ(t.normal_lap, 4);
    EXPECT_EQ(t.first_counted, 5);  // 100003 does not divide robot lines
    EXPECT_EQ(t.normal_counted, 4);
    struct Case {
        int position, checkpoint;
        bool counted;
    } cases[] = {
        {0, 0, true},    // -5: checkpoint 0
        {2, 3, false},   // 100003: checkpoint 3, marked
        {3, 4, true},    // 999: the last checkpoint
        {6, 0, true},    // the first normal-lap gate
        {9, 4, true},    {10, 0, true},  // the normal lap again
    };
    for (const Case& c : cases) {
        EXPECT_EQ(checkpoint_of(t, c.position), c.checkpoint) << c.position;
        EXPECT_EQ(entry_counted(t, c.position), c.counted) << c.position;
    }
    EXPECT_EQ(sequence_entry(t, 2), 100003);
    EXPECT_EQ(checkpoint_of(t, -1), -1);
}

TEST(TimingGatesReader, LongListsStopWhenTheSequenceIsFull) {
    TimingGates t = read_timing_gates("checkpoints:\n" + checkpoints(4) + "firstlap:\n" + numbers(0, 100) +
                                      "\nnormallap:\n" + numbers(0, 600) + "\n");
    ASSERT_TRUE(timing_present(t));
    EXPECT_EQ(t.first_lap, 100);
    EXPECT_EQ(t.normal_lap, 162);
    EXPECT_EQ(int(t.sequence.size()), 262);
    // A first lap of 600 keeps 256 and still finds the normal lap after it.
    t = read_timing_gates("checkpoints:\n" + checkpoints(4) + "firstlap:\n" + numbers(0, 600) +
                          "\nnormallap:\n0 1 2 3\n");
    EXPECT_EQ(t.first_lap, 256);
    EXPECT_EQ(t.normal_lap, 4);
}

TEST(TimingGatesReader, NoTimingWithoutEnoughGates) {
    const char* texts[] = {
        "checkpoints:\nfirstlap:\n0 1 2\nnormallap:\n0 1 2\n",             // no checkpoints: no entry may name one
        "checkpoints:\n4 [ 0 0 0 ] [ 1 0 0 ]\nfirstlap:\n0 1\nnormallap:\n0 1 2\n",  // F = 2
        "checkpoints:\n4 [ 0 0 0 ] [ 1 0 0 ]\nfirstlap:\n0 0 100000\nnormallap:\n0 0 0\n",  // Fc = 2
        "checkpoints:\n4 [ 0 0 0 ] [ 1 0 0 ]\nfirstlap:\n0 0 0\n",          // no normal lap
        "startinggate:\n[ 0 0 0 ] 0\nnonsense\ncheckpoints:\n4 [ 0 0 0 ] [ 1 0 0 ]\nfirstlap:\n0 0 0\nnormallap:\n0 0 0\n",
        "",
    };
    for (const char* text : texts) {
        TimingGates t = read_timing_gates(text);
        EXPECT_FALSE(timing_present(t)) << text;
        EXPECT_TRUE(t.sequence.empty()) << text;
        EXPECT_EQ(checkpoint_of(t, 0), -1) << text;
        EXPECT_EQ(laps_from_gates(t, 100), 0) << text;
        RiderRace r;
        EXPECT_EQ(score_gates(t, r, 0, 0, ScoreContext{1, 0, 1}), -1) << text;
    }
}

TEST(TimingGatesReader, StartingGatePartsAndTheirNames) {
    TimingGates t = read_timing_gates(
        "startinggate:\n[ 1 2 3 ] 4.0\n[ 4 0 6 ] -1 @m.qm\n[ 7 0 9 ] 0.5 @m.qm @t.ppm null\n[ 0 0 0 ] nan\n"
        "checkpoints:\n");
    ASSERT_EQ(t.parts.size(), 3u);  // the part that is not a number ends the gate
    EXPECT_NEAR(t.parts[0].angle, 4.0 - 2 * M_PI, 1e-6);
    EXPECT_FLOAT_EQ(t.parts[0].y, 2);
    EXPECT_EQ(t.parts[0].shape, "@startgate.shp");
    EXPECT_EQ(t.parts[1].model, "@m.qm");
    EXPECT_EQ(t.parts[1].texture, "@startgate.ppm");
    EXPECT_EQ(t.parts[2].shape, "null");
    std::string many = "startinggate:\n";
    for (int k = 0; k < 170; k++) many += "[ " + std::to_string(k) + " 0 0 ] 0\n";
    EXPECT_EQ(read_timing_gates(many + "checkpoints:\n").parts.size(), 160u);
}

TEST(TimingGatesWriter, WritesWhatTheReaderTakesBackThroughATemporaryFile) {
    TimingGates t = read_timing_gates("startinggate:\n[ 1 2 3 ] 0.25\n[ 4 5 6 ] -0.5 @m.qm null @s.shp\n"
                                      "checkpoints:\n" +
                                      checkpoints(4) + "firstlap:\n0 1 100002 3\nnormallap:\n1 2 3\n");
    ASSERT_TRUE(timing_present(t));
    std::string text = format_timing_gates(t);
    EXPECT_NE(text.find("[1.000000 2.000000 3.000000] 0.250000\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" @m.qm null @s.shp\n"), std::string::npos) << text;
    EXPECT_NE(text.find("firstlap:\n0 1 100002 3 \nnormallap:\n1 2 3 \n"), std::string::npos) << text;

    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("timing_writer_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::string path = (dir / "timing_gates").string();
    { std::ofstream(path) << "old"; }
    ASSERT_TRUE(write_timing_gates(path.c_str(), t));
    std::ifstream in(path);
    std::stringstream bytes;
    bytes << in.rdbuf();
    TimingGates back = read_timing_gates(bytes.str());
    EXPECT_EQ(back.sequence, t.sequence);
    ASSERT_EQ(back.parts.size(), 2u);
    EXPECT_EQ(back.parts[1].shape, "@s.shp");
    int files = 0;
    for (auto& e : fs::directory_iterator(dir)) files += e.is_regular_file();
    EXPECT_EQ(files, 1);  // no temporary left beside it
    fs::remove_all(dir);
}

TEST(CrossingLists, RefuseNegativeAndHugePositions) {
    RiderRace r;
    EXPECT_FALSE(set_crossing(r, -1, 5));
    EXPECT_FALSE(set_crossing(r, MAX_CROSSING_POSITIONS, 5));
    EXPECT_TRUE(r.crossings.empty());
    EXPECT_TRUE(set_crossing(r, 3, 50));
    EXPECT_EQ(r.crossings, (std::vector<int>{-1, -1, -1, 50}));
    EXPECT_EQ(crossing(r, 3), 50);
    EXPECT_EQ(crossing(r, 9), -1);
    r.gates_passed = 4;
    truncate_crossings(r, 2);
    EXPECT_EQ(r.gates_passed, 2);
    EXPECT_EQ(r.crossings.size(), 2u);
}

// A straight course: checkpoints 0..7 at x = 10, 20, ... 80 facing +x; the
// first lap is checkpoints 3..7 (F = 5), every later lap 0..7 (N = 8).
TimingGates straight_course() {
    return read_timing_gates("checkpoints:\n" + checkpoints(8) + "firstlap:\n3 4 5 6 7\nnormallap:\n0 1 2 3 4 5 6 7\n");
}

// Just past checkpoint k.
float past(int k) { return 10.0f * float(k + 1) + 0.5f; }

TEST(ScoreGates, TheSearchWindowOnAStraightCourse) {
    TimingGates t = straight_course();
    ASSERT_EQ(t.first_lap, 5);
    ASSERT_EQ(t.normal_lap, 8);
    ScoreContext c{100, 0, 3};
    RiderRace r;
    EXPECT_EQ(score_gates(t, r, past(3), 0, c), 0);
    // Skipping checkpoint 4: checkpoint 5 is credited, -1 left behind.
    c.tic = 200;
    EXPECT_EQ(score_gates(t, r, past(5), 0, c), 2);
    EXPECT_EQ(r.crossings, (std::vector<int>{100, -1, 200}));
    EXPECT_EQ(r.gates_passed, 3);
    // Going back over the skipped gate moves the count back to just after it.
    c.tic = 250;
    EXPECT_EQ(score_gates(t, r, past(4), 0, c), 1);
    EXPECT_EQ(r.gates_passed, 2);
    c.tic = 300;
    EXPECT_EQ(score_gates(t, r, past(5), 0, c), 2);
    EXPECT_EQ(score_gates(t, r, past(6), 0, c), 3);
    // Skipping the lap line (checkpoint 7): the next lap's first gate gives nothing.
    EXPECT_EQ(score_gates(t, r, past(0), 0, c), -1);
    EXPECT_EQ(score_gates(t, r, past(1), 0, c), -1);
    EXPECT_EQ(r.gates_passed, 4);
    // The lap line crossed on two tics counts once.
    c.tic = 400;
    EXPECT_EQ(score_gates(t, r, past(7), 0, c), 4);
    c.tic = 401;
    EXPECT_EQ(score_gates(t, r, past(7), 0, c), -1);
    EXPECT_EQ(crossing(r, 4), 400);
    EXPECT_EQ(r.gates_passed, 5);
    EXPECT_EQ(completed_laps(t, r), 1);
    // Outside the circle or before the line: nothing.
    EXPECT_EQ(score_gates(t, r, 10.5f, 5, c), -1);
    EXPECT_EQ(score_gates(t, r, 9.5f, 0, c), -1);
}

TEST(ScoreGates, LapsLapLinesAndLapTimes) {
    TimingGates t = straight_course();
    struct Case {
        int gates, laps;
    } cases[] = {{0, 0}, {4, 0}, {5, 1}, {12, 1}, {13, 2}, {21, 3}};
    for (const Case& c : cases) EXPECT_EQ(laps_from_gates(t, c.gates), c.laps) << c.gates;
    for (int p : {4, 12, 20}) EXPECT_TRUE(is_lap_line(t, p)) << p;
    for (int p : {0, 3, 5, 11, 13}) EXPECT_FALSE(is_lap_line(t, p)) << p;
    RiderRace r;
    for (int p = 0; p < 13; p++) set_crossing(r, p, 1000 + 100 * p);
    r.gates_passed = 13;
    EXPECT_EQ(lap_time(t, r, 1, 900), 1400 - 900);
    EXPECT_EQ(lap_time(t, r, 2, 900), 800);
    EXPECT_EQ(lap_time(t, r, 3, 900), -1);
    r.crossings[4] = -1;
    EXPECT_EQ(lap_time(t, r, 2, 900), -1);
}

TEST(ScoreGates, FinishAtALapLine) {
    TimingGates t = straight_course();
    RiderRace r;
    for (int p = 0; p < 12; p++) set_crossing(r, p, p + 1);
    r.gates_passed = 12;
    // The leader has crossed the finish line of lap 2 (position 12).
    EXPECT_EQ(score_gates(t, r, past(7), 0, ScoreContext{500, 13, 2}), 12);
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(score_gates(t, r, past(0), 0, ScoreContext{501, 14, 2}), -1);  // finished riders score nothing
    // Completing the finish lap oneself finishes too.
    RiderRace own;
    for (int p = 0; p < 4; p++) set_crossing(own, p, p + 1);
    own.gates_passed = 4;
    EXPECT_EQ(score_gates(t, own, past(7), 0, ScoreContext{9, 4, 1}), 4);
    EXPECT_TRUE(own.finished);
}

}  // namespace
