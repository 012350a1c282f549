// The headless runner: its arguments, its controls script, and the program
// itself on the generated default track.
#include "tools/sim/sim.h"

#include "physics/physics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace {
namespace fs = std::filesystem;

int parse(std::vector<const char*> args, SimArgs& out) {
    args.insert(args.begin(), "rutline-sim");
    return parse_sim_args(int(args.size()), args.data(), out);
}

TEST(SimArgs, GoodArguments) {
    SimArgs a;
    ASSERT_EQ(parse({"--track", "veviredoze", "--seconds=2.5", "--riders", "40", "--controls", "c.txt", "--seed=7",
                     "--quiet"},
                    a),
              0);
    EXPECT_EQ(a.track, "veviredoze");
    EXPECT_DOUBLE_EQ(a.seconds, 2.5);
    EXPECT_EQ(a.riders, 40);
    EXPECT_EQ(a.controls, "c.txt");
    EXPECT_TRUE(a.seed_given);
    EXPECT_EQ(a.seed, 7u);
    EXPECT_TRUE(a.quiet);
    SimArgs d;
    ASSERT_EQ(parse({}, d), 0);
    EXPECT_EQ(d.riders, 1);
    EXPECT_FALSE(d.seed_given);
    EXPECT_EQ(d.laps, -1);
    EXPECT_EQ(parse({"--seed", "4294967295", "--riders", "160", "--laps", "2", "--minutes=2.5", "--debug"}, d), 0);
    EXPECT_EQ(d.laps, 2);
    EXPECT_DOUBLE_EQ(d.minutes, 2.5);
    EXPECT_TRUE(d.debug);
    EXPECT_EQ(d.seed, 4294967295u);
}

TEST(SimArgs, BadArgumentsGiveStatus2) {
    const std::vector<std::vector<const char*>> cases = {
        {"--riders", "0"},      {"--riders", "161"},    {"--riders", "4x"},    {"--seconds", "0"},
        {"--seconds", "-1"},    {"--seconds", "nan"},   {"--seconds", "inf"},  {"--seconds", "1e9"},
        {"--seed", "-1"},       {"--seed", "4294967296"}, {"--track"},         {"--track="},
        {"--controls"},         {"--frobnicate"},       {"extra"},             {"--quiet=1"},
        {"--laps", "-1"},       {"--laps", "1001"},     {"--minutes", "-2"},   {"--minutes", "nan"},
        {"--robots", "-1"},     {"--robots", "161"},    {"--skill", "pro"},    {"--skill", "3"},
        {"--train", "expert"},  {"--riders", "100", "--robots", "61"},
    };
    for (const auto& c : cases) {
        SimArgs a;
        EXPECT_EQ(parse(c, a), 2) << c[0];
    }
}

TEST(SimArgs, RobotsSkillsAndTraining) {
    SimArgs a;
    ASSERT_EQ(parse({"--robots", "40", "--skill", "amateur"}, a), 0);
    EXPECT_EQ(a.robots, 40);
    EXPECT_EQ(a.riders, 0);  // robots alone
    EXPECT_EQ(a.skill, 1);
    SimArgs b;
    ASSERT_EQ(parse({"--riders", "2", "--robots", "3", "--skill", "0"}, b), 0);
    EXPECT_EQ(b.riders, 2);
    EXPECT_EQ(b.skill, 0);
    SimArgs c;
    ASSERT_EQ(parse({"--train", "novice", "--out", "x"}, c), 0);
    EXPECT_EQ(c.train, 0);
    EXPECT_EQ(c.out, "x");
    EXPECT_EQ(SimArgs{}.skill, 2);
}

TEST(SimControls, LinesHoldFromTheirTicInOrder) {
    std::vector<ControlStep> steps;
    std::string error;
    ASSERT_TRUE(parse_controls("# wait, then go\n\n"
                               "200 0 1 0 0 0 0 0 0 0\n"
                               "0 0 0 0 0 0 0 1 0 0\r\n"
                               "200 -0.5 0.8 0 0 1 0 0 0 -1\n",
                               steps, error))
        << error;
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].tic, 0);
    EXPECT_EQ(steps[0].controls.v[CONTROL_SIT_DAB], 1.0f);
    EXPECT_EQ(steps[1].tic, 200);
    EXPECT_EQ(steps[2].controls.v[CONTROL_STEER], -0.5f);  // of two lines for a tic, the later holds
    EXPECT_EQ(steps[2].controls.v[CONTROL_LEAN], -1.0f);
    for (const char* bad : {"1 2 3\n", "-1 0 0 0 0 0 0 0 0 0\n", "5 0 0 0 0 0 0 0 0 0 0\n", "5 0 nan 0 0 0 0 0 0 0\n",
                            "x 0 0 0 0 0 0 0 0 0\n", "99999999999 0 0 0 0 0 0 0 0 0\n"}) {
        EXPECT_FALSE(parse_controls(std::string("0 0 0 0 0 0 0 0 0 0\n") + bad, steps, error)) << bad;
        EXPECT_NE(error.find("line 2"), std::string::npos) << error;
        EXPECT_TRUE(steps.empty());
    }
}

// Runs the program with a home folder of its own; returns the exit status,
// standard output and standard error.
struct Outcome {
    int status = -1;
    std::string out, err;
};

class SimProgram : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("sim_test_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        std::ofstream(dir / "ride.txt") << "0 0 0 0 0 0 0 1 0 0\n"
                                           "64 0 0.7 0 0 0 0 0 0 0\n";
    }
    void TearDown() override { fs::remove_all(dir); }

    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    Outcome run(const std::string& args) {
        std::string cmd = "XDG_DATA_HOME='" + dir.string() + "' '" SIM_PROGRAM "' " + args + " >'" +
                          (dir / "out").string() + "' 2>'" + (dir / "err").string() + "'";
        Outcome r;
        int raw = std::system(cmd.c_str());
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = slurp(dir / "out");
        r.err = slurp(dir / "err");
        return r;
    }

    static std::string line_of(const std::string& out, const std::string& key) {
        size_t at = out.find(key);
        if (at == std::string::npos) return "";
        return out.substr(at, out.find('\n', at) - at);
    }

    fs::path dir;
};

TEST_F(SimProgram, TheSameCommandTwicePrintsTheSameHash) {
    std::string args = "--riders 3 --seconds 3 --seed 11 --controls '" + (dir / "ride.txt").string() + "'";
    Outcome a = run(args), b = run(args);
    ASSERT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(a.err, "");
    EXPECT_EQ(line_of(a.out, "track: "), "track: veviredoze");
    std::string hash = line_of(a.out, "hash: ");
    EXPECT_EQ(hash.size(), 6u + 40u) << a.out;
    EXPECT_EQ(line_of(b.out, "hash: "), hash);
    EXPECT_EQ(line_of(b.out, "digest: "), line_of(a.out, "digest: "));
    EXPECT_EQ(line_of(a.out, "tics: "), "tics: 384");
    EXPECT_NE(line_of(a.out, "rider 2: distance"), "") << a.out;
    // Another seed moves the riders differently.
    Outcome c = run("--riders 3 --seconds 3 --seed 12 --controls '" + (dir / "ride.txt").string() + "'");
    EXPECT_NE(line_of(c.out, "hash: "), hash);
}

TEST_F(SimProgram, BadArgumentsTrackOrControlsGiveStatus2) {
    std::ofstream(dir / "bad.txt") << "0 1 2\n";
    for (const std::string& args : {std::string("--riders 0"), std::string("--track nowhere"),
                                    "--controls '" + (dir / "missing.txt").string() + "'",
                                    "--controls '" + (dir / "bad.txt").string() + "'"}) {
        Outcome r = run(args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_NE(r.err, "") << args;
        EXPECT_EQ(r.out, "") << args;
    }
}

// Forty riders going straight from the gate over the chute's checkpoints:
// the first row reaches one gate, riders behind the middle of the gate up to
// three, and nobody finishes.
TEST_F(SimProgram, RidersGoingStraightScoreTheGatesAhead) {
    std::ofstream(dir / "straight.txt") << "0 0 0 0 0 0 0 1 0 0\n1920 0 0.7 0 0 0 0 0 0 0\n";
    std::string args = "--riders 40 --laps 2 --seconds 30 --seed 1 --debug --controls '" + (dir / "straight.txt").string() + "'";
    Outcome r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Found 15 timing gates, first lap has 15 gates, normal lap has 13\n"), std::string::npos) << r.err;
    std::set<int> gates;
    for (int s = 0; s < 40; s++) {
        std::string line = line_of(r.out, "race " + std::to_string(s) + ": ");
        int g = -1, laps = -1, skipped = -1;
        char finished[4] = {};
        ASSERT_EQ(std::sscanf(line.c_str(), "race %*d: gates %d, laps %d, skipped %d, finished %3[a-z]", &g, &laps,
                              &skipped, finished),
                  4)
            << line;
        EXPECT_GE(g, 1) << line;
        EXPECT_LE(g, 3) << line;
        EXPECT_EQ(laps, 0);
        EXPECT_STREQ(finished, "no");
        gates.insert(g);
    }
    EXPECT_EQ(gates.size(), 3u);  // each count from some place on the gate
    std::string order = line_of(r.out, "order:");
    EXPECT_EQ(std::count(order.begin(), order.end(), ' '), 40) << order;
    EXPECT_EQ(line_of(r.out, "results: "), "results: not final");
    EXPECT_EQ(line_of(r.out, "crossings hash: ").size(), 16u + 40u);
    EXPECT_FALSE(fs::exists(dir / "Rutline" / "results.txt"));
}

// A one-lap race in the runner's own process, its rider carried over every
// checkpoint: the report shows the results screen, the file is written.
TEST_F(SimProgram, AFinishedRaceReportsItsResults) {
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    reset_search_folders();
    {
        SimRace race;
        ASSERT_TRUE(world_start(race.world));
        ASSERT_TRUE(start_sim_race(race, "veviredoze", 1, 3, 1, 0));
        const TimingGates& t = race.world.track.timing;
        Bike* b = world_bike(race.world, 0);
        while (race.world.game->tic < race.world.game->gate_drop_tic) sim_race_tic(race);
        for (int p = 0; p < t.first_lap; p++) {
            const Checkpoint& c = t.checkpoints[size_t(checkpoint_of(t, p))];
            Vec3 at = body_position(b->bodies[FRAME]);
            move_bike(*b, c.x + c.dx - at.x, 0, c.z + c.dz - at.z);
            sim_race_tic(race);
        }
        std::string report = race_report(race.world, 1, false);
        EXPECT_NE(report.find("race 0: gates 15, laps 1, skipped 0, finished yes"), std::string::npos) << report;
        EXPECT_NE(report.find("results: final\nFinal Results (1 laps)\n   1 "), std::string::npos) << report;
        EXPECT_NE(report.find("   L1   0.000 0:00.000 (0)\n"), std::string::npos) << report;  // no second lap
        EXPECT_NE(report.find("Total Race Time: 0:00.109\n"), std::string::npos) << report;  // 14 tics
        world_shutdown(race.world);
    }
    EXPECT_TRUE(fs::exists(dir / "Rutline" / "results.txt"));
    unsetenv("XDG_DATA_HOME");
    reset_search_folders();
}

// A hostile track folder, one file at a time: whatever it holds, the runner
// loads (or refuses) it promptly with a message naming the trouble and exits,
// and its peak memory stays small. Each case copies the default track into
// the home folder as "hostile" and spoils one file. The runner's peak memory
// (from /usr/bin/time) and its wall time are printed as figures; the memory
// bound is checked where sanitizers do not inflate it.
TEST_F(SimProgram, HostileTrackFoldersLoadPromptlyWithAMessage) {
    const fs::path data = fs::path(SIM_PROGRAM).parent_path() / "veviredoze";
    const fs::path track = dir / "Rutline" / "hostile";
    auto gate_line = [](const std::string& model, const std::string& shape) {
        return "startinggate:\n[130 0 791.75] -1.570796 " + model + " @startgate.ppm " + shape + "\ncheckpoints:\n";
    };
    auto sh = [](const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; };
    const struct {
        const char* what;
        std::function<void()> spoil;
        int status;           // 0: the race runs on what could be read; 1: the track is refused
        const char* message;  // on standard error
    } cases[] = {
        {"timing_gates over the cap (2 GB, sparse)", [&] { fs::resize_file(track / "timing_gates", 2000000000); }, 0,
         "is larger than 50331648 bytes: not read"},
        {"terrain.hf over the cap", [&] { fs::resize_file(track / "terrain.hf", 3000000000); }, 1,
         "is larger than 50331648 bytes: not read"},
        {"tilemap.gz inflating past the cap",
         [&] {
             fs::remove(track / "tilemap");
             sh("head -c 52000000 /dev/zero | gzip -1 > '" + (track / "tilemap.gz").string() + "'");
         },
         1, "'@hostile/tilemap' is larger than 50331648 bytes: not read"},
        {"timing_gates a FIFO", [&] { fs::remove(track / "timing_gates"); sh("mkfifo '" + (track / "timing_gates").string() + "'"); },
         0, "timing_gates' is not a regular file: not read"},
        {"tileinfo a folder", [&] { fs::remove(track / "tileinfo"); fs::create_directory(track / "tileinfo"); }, 1,
         "tileinfo' is not a regular file: not read"},
        {"shading a link loop",
         [&] {
             fs::remove(track / "shadingx2.ppm");
             fs::create_symlink("loop", track / "shadingx2.ppm");
             fs::create_symlink("shadingx2.ppm", track / "loop");
         },
         1, "Too many levels of symbolic links"},
        {"tilemap unreadable", [&] { fs::permissions(track / "tilemap", fs::perms::none); }, 1, "Permission denied"},
        {"a gate model /dev/zero", [&] { std::ofstream(track / "timing_gates") << gate_line("/dev/zero", "@startgate.shp"); },
         0, "timing_gates names '/dev/zero', outside the data folders: refused"},
        {"a gate model ../ name",
         [&] { std::ofstream(track / "timing_gates") << gate_line("../../../../../../etc/hostname", "@startgate.shp"); }, 0,
         "timing_gates names '../../../../../../etc/hostname', outside the data folders: refused"},
        {"a gate shape by absolute name", [&] { std::ofstream(track / "timing_gates") << gate_line("@startgate.qm", "/etc/hostname"); },
         0, "timing_gates names '/etc/hostname', outside the data folders: refused"},
        {"a gate shape a FIFO elsewhere",
         [&] {
             sh("mkfifo '" + (dir / "Rutline" / "elsewhere.shp").string() + "'");
             std::ofstream(track / "timing_gates") << gate_line("@startgate.qm", "@elsewhere.shp");
         },
         0, "elsewhere.shp' is not a regular file: not read"},
    };
    // As root, permissions bind only without the override capabilities.
    std::string prefix = geteuid() == 0 ? "setpriv --bounding-set=-dac_override,-dac_read_search " : "";
    for (const auto& c : cases) {
        fs::remove_all(dir / "Rutline");
        fs::create_directories(track);
        fs::copy(data, track, fs::copy_options::recursive);
        c.spoil();
        std::string cmd = "XDG_DATA_HOME='" + dir.string() + "' timeout 60 /usr/bin/time -v -o '" +
                          (dir / "time").string() + "' " + prefix + "'" SIM_PROGRAM "' --track hostile --seconds 0.5 --seed 3 --quiet >'" +
                          (dir / "out").string() + "' 2>'" + (dir / "err").string() + "'";
        auto start = std::chrono::steady_clock::now();
        int raw = std::system(cmd.c_str());
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        std::string err = slurp(dir / "err"), timing = slurp(dir / "time");
        long peak_kb = 0;
        size_t at = timing.find("Maximum resident set size (kbytes): ");
        if (at != std::string::npos) peak_kb = std::atol(timing.c_str() + at + 36);
        std::printf("hostile track, %-42s status %d, %.2f s, peak %ld kB\n", c.what, status, wall, peak_kb);
        EXPECT_EQ(status, c.status) << c.what << "\n" << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.what << "\n" << err;
        if (c.status == 1) {
            EXPECT_NE(err.find("track 'hostile' could not be loaded"), std::string::npos) << err;
        }
        EXPECT_GT(peak_kb, 0) << timing;
#if !defined(__SANITIZE_ADDRESS__)
        EXPECT_LT(peak_kb, 100 * 1024) << c.what;
#endif
    }
    fs::remove_all(dir / "Rutline");
}

// A minute of forty riders: no number goes bad and nothing is printed to the
// console. The longest test here; the figures are the benchmark's.
TEST_F(SimProgram, FortyRidersForAMinuteRunWithoutNanOrWarning) {
    Outcome r = run("--riders 40 --seconds 60 --seed 1");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(line_of(r.out, "tics: "), "tics: 7680");
    EXPECT_EQ(r.out.find("nan"), std::string::npos) << r.out;
}

}  // namespace
