// The line file: reading with its range checks and scaling, writing through a
// temporary file to the file the lines came from.
#include "robots/robots.h"
#include "robots/tests/six_sections.h"

#include "files/files.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {
namespace fs = std::filesystem;

// Exercises the line file through parse_lines, format_lines, read_lines and write_lines on lines
// from six_section_lines, whose header must read "ct03 6". The text tests build files from a
// header, a line count per set, and each line's statistics followed by its point lines. They check
// that statistics are brought into range, bad lines are dropped in place, bad counts end the
// reading, headers that do not match are refused, and written text reads back the same. The disk
// tests point XDG_DATA_HOME at a folder for each process and check where lines are written, the
// backup of a damaged file and the logging of a failed write.
RobotLines make_lines() { return six_section_lines(); }

// One point in file form: bracketed x, y, z, then speed and lean.
const char* const POINT = "[10 2 20] 30 0.1\n";

// A file whose set 0 holds the given lines (each its statistics line and its
// points), the other five sets none.
std::string file_with(const std::vector<std::string>& set0, const char* header = "ct03 6\n") {
    // Sets 1..5 each get a count of 0, so only set 0 carries lines.
    std::string text = header + std::to_string(set0.size()) + "\n";
    for (const std::string& l : set0) text += l;
    for (int s = 1; s < 6; s++) text += "0\n";
    return text;
}

// The point count in stats is not checked against points, so tests can write counts the points do
// not match.
std::string line_text(const std::string& stats, int points, const std::string& point = POINT) {
    std::string text = stats + "\n";
    for (int i = 0; i < points; i++) text += point;
    return text;
}

TEST(LineFile, StatisticsAreBroughtIntoRange) {
    struct Case {
        const char* stats;  // count ref ref2 successes best best2 sum sum2 failures
        int ref_time, successes, time_sum, time_sum2, failures;
    } cases[] = {
        // The worked example: two rounds of halving keep the mean time.
        {"1 100 200 131072 50 60 131072000 131072000 3", 100, 32768, 32768000, 32768000, 0},
        {"1 -5 -6 -7 -8 -9 -10 -11 -12", 0, 0, 0, 0, 0},
        {"1 5000000 200 10 50 60 1000 2000 0", 1000000, 10, 1000, 2000, 0},
        {"1 100 200 0 50 60 0 0 70000", 100, 0, 0, 0, 35000},
        // Sums far above the cap with few successes: capped after 17 rounds.
        {"1 100 200 10 50 60 100 2000000000 0", 100, 1, 10, 100000000, 0},
    };
    // In the first case the mean time per success stays at 1000 tics: 131072000 / 131072 equals
    // 32768000 / 32768.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stats);
        RobotLines lines = make_lines();
        ASSERT_TRUE(parse_lines(lines, file_with({line_text(c.stats, 1)})));
        const RobotLine& l = lines.sets[0][0];
        ASSERT_EQ(l.count(), 1);
        EXPECT_EQ(l.ref_time, c.ref_time);
        EXPECT_EQ(l.successes, c.successes);
        EXPECT_EQ(l.time_sum, c.time_sum);
        EXPECT_EQ(l.time_sum2, c.time_sum2);
        EXPECT_EQ(l.failures, c.failures);
        // Ids are handed out from 1 in reading order.
        EXPECT_EQ(l.id, 1);
        EXPECT_FALSE(lines.read_incomplete);
        // Costs stay finite numbers of tics.
        for (int mode = 0; mode < SELECTION_MODES; mode++) EXPECT_GE(line_cost(l, mode), 0);
    }
}

// Set 0 holds a good line, a line under test, a good line; then set 1 holds one.
TEST(LineFile, BadLinesAreDroppedAndBadCountsEndTheFile) {
    const std::string good = line_text("2 100 200 0 1000000 1000000 0 0 0", 2);
    struct Case {
        const char* name;
        std::string line;
        bool third_kept;  // reading goes on after the line
    } cases[] = {
        {"far away", line_text("1 1 2 0 0 0 0 0 0", 1, "[10000000 2 20] 30 0\n"), true},
        {"too fast", line_text("1 1 2 0 0 0 0 0 0", 1, "[10 2 20] -501 0\n"), true},
        {"lean beyond pi", line_text("1 1 2 0 0 0 0 0 0", 1, "[10 2 20] 30 3.2\n"), true},
        {"beyond float range", line_text("1 1 2 0 0 0 0 0 0", 1, "[10 1e39 20] 30 0\n"), true},
        {"no points", line_text("0 1 2 0 0 0 0 0 0", 0), false},
        {"too many points", line_text("16385 1 2 0 0 0 0 0 0", 1), false},
        {"a point cut short", line_text("1 1 2 0 0 0 0 0 0", 1, "[10 2] 30 0\n"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RobotLines lines = make_lines();
        // Set 0 holds good, the case, good; set 1 holds one good line; sets 2..5 are empty.
        std::string text = "ct03 6\n3\n" + good + c.line + good + "1\n" + good + "0\n0\n0\n0\n";
        ASSERT_TRUE(parse_lines(lines, text));
        EXPECT_TRUE(lines.read_incomplete);
        EXPECT_EQ(lines.sets[0][0].count(), 2);
        // A dropped line leaves its slot empty with id 0, and the next line goes into the
        // following slot.
        EXPECT_EQ(lines.sets[0][1].count(), 0);
        EXPECT_EQ(lines.sets[0][1].id, 0);
        EXPECT_EQ(lines.sets[0][2].count(), c.third_kept ? 2 : 0);
        // A bad count or a point cut short stops the reading, so nothing after the case is kept.
        EXPECT_EQ(lines.sets[1][0].count(), c.third_kept ? 2 : 0);
    }
}

TEST(LineFile, AnotherGateLayoutOrExtraLines) {
    const std::string good = line_text("2 100 200 0 1000000 1000000 0 0 0", 2);
    RobotLines lines = make_lines();
    // A set count that differs from the sets is refused, and set 0 stays empty.
    EXPECT_FALSE(parse_lines(lines, file_with({good}, "ct03 5\n")));
    EXPECT_EQ(lines.sets[0][0].count(), 0);
    // A different first word is refused too.
    EXPECT_FALSE(parse_lines(lines, "ct02 6\n"));
    // 47 lines in set 0: 45 kept, two read and dropped, set 1 still read.
    std::string text = "ct03 6\n47\n";
    for (int i = 0; i < 47; i++) text += good;
    text += "1\n" + good + "0\n0\n0\n0\n";
    ASSERT_TRUE(parse_lines(lines, text));
    EXPECT_FALSE(lines.read_incomplete);
    for (const RobotLine& l : lines.sets[0]) EXPECT_EQ(l.count(), 2);
    EXPECT_EQ(lines.sets[1][0].count(), 2);
    // Set 0 takes ids 1..45, so the two dropped lines take no id.
    EXPECT_EQ(lines.sets[1][0].id, 46);
    // A file cut short in the set counts.
    ASSERT_TRUE(parse_lines(lines, "ct03 6\n1\n" + good + "0\n"));
    EXPECT_TRUE(lines.read_incomplete);
    EXPECT_EQ(lines.sets[0][0].count(), 2);
}

TEST(LineFile, WhatIsWrittenReadsBackTheSame) {
    RobotLines lines = make_lines();
    RobotLine l;
    l.points = {{1.5f, 2.25f, -3, 30.5f, 0.125f}, {2, 3, 4, -12, -0.5f}};
    l.ref_time = 300;
    l.ref_time2 = 700;
    l.successes = 7;
    l.best_time = 280;
    l.best_time2 = 650;
    l.time_sum = 2100;
    l.time_sum2 = 4900;
    l.failures = 2;
    l.last_picked = 99;
    lines.sets[2][4] = l;
    lines.sets[5][0] = l;
    std::string text = format_lines(lines);
    // rfind with position 0 tests a prefix: empty sets are written as "0", the statistics in file
    // order, and points with six decimals.
    EXPECT_EQ(text.rfind("ct03 6\n0\n0\n1\n2 300 700 7 280 650 2100 4900 2\n[1.500000 2.250000 -3.000000] 30.500000 0.125000\n", 0), 0u)
        << text;
    RobotLines again = make_lines();
    ASSERT_TRUE(parse_lines(again, text));
    EXPECT_EQ(format_lines(again), text);
    // Reading fills slots from 0, so set 2's line moves from slot 4 to slot 0; last_picked is not
    // in the file.
    EXPECT_EQ(again.sets[2][0].id, 1);  // a new id; slots fill from 0
    EXPECT_EQ(again.sets[5][0].id, 2);
    EXPECT_EQ(again.sets[2][0].last_picked, -1000000);
}

class LineFileOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        // A folder named by the process id keeps parallel test processes apart.
        home = fs::temp_directory_path() / ("lines_file_test_" + std::to_string(::getpid()));
        fs::create_directories(home);
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        // Search folders are reset after the variable changes and again on teardown, so other
        // tests do not see this folder.
        reset_search_folders();
        dir = home / "Rutline" / "trk";
        fs::create_directories(dir);
        lines = make_lines();
        lines.log = [this](const char* text) { log += text; };
    }
    void TearDown() override {
        reset_search_folders();
        fs::remove_all(home);
    }
    static std::string contents(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    fs::path home, dir;
    RobotLines lines;
    std::string log;
};

TEST_F(LineFileOnDisk, LinesGoBackToTheFileTheyCameFrom) {
    // The read fails with no file, yet the amateur file is where the next write goes.
    EXPECT_FALSE(read_lines(lines, "trk", 1));  // no file yet
    lines.sets[0][0].points = {{1, 2, 3, 4, 0}};
    lines.sets[0][0].id = 1;
    // The next race's skill differs: the amateur lines are still written as such.
    ASSERT_TRUE(write_lines(lines, "trk", 2));
    EXPECT_FALSE(fs::exists(dir / "lines_expert"));
    std::string text = contents(dir / "lines_amateur");
    EXPECT_EQ(text.rfind("ct03 6\n1\n1 1000000 1000000 0 1000000 1000000 0 0 0\n[1.000000 2.000000 3.000000]", 0), 0u)
        << text;
    // Only names starting with lines_amateur remain, so no temporary file is left behind.
    for (const auto& e : fs::directory_iterator(dir)) EXPECT_EQ(e.path().filename().string().find("lines_amateur"), 0u);
    ASSERT_TRUE(read_lines(lines, "trk", 1));
    EXPECT_EQ(lines.sets[0][0].count(), 1);
    EXPECT_EQ(log, "");
}

TEST_F(LineFileOnDisk, ADamagedFileIsKeptBeforeItIsReplaced) {
    // The second line claims 5 points and its point is cut short.
    std::string damaged = "ct03 6\n2\n" + line_text("1 10 20 0 0 0 0 0 0", 1) + "5 10 20 0 0 0 0 0 0\n[1 2";
    std::ofstream(dir / "lines_expert", std::ios::binary) << damaged;
    ASSERT_TRUE(read_lines(lines, "trk", 2));
    EXPECT_TRUE(lines.read_incomplete);
    EXPECT_EQ(lines.sets[0][0].count(), 1);
    ASSERT_TRUE(write_lines(lines, "trk", 2));
    EXPECT_EQ(contents(dir / "lines_expert.bak"), damaged);
    EXPECT_EQ(contents(dir / "lines_expert"), format_lines(lines));
}

TEST_F(LineFileOnDisk, AFailedWriteIsLogged) {
    // afile is a plain file, so no folder can be made under it and the write must fail, leaving
    // afile unchanged.
    std::ofstream(home / "afile") << "x";
    lines.source = (home / "afile" / "lines_novice").string();
    EXPECT_FALSE(write_lines(lines, "trk", 0));
    EXPECT_EQ(log, "Can't write '" + lines.source + "'\n");
    EXPECT_EQ(contents(home / "afile"), "x");
}
}  // namespace
