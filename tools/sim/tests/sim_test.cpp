// The headless runner: its arguments, its controls script, and the program
// itself on the generated default track.
#include "tools/sim/sim.h"

#include "physics/bike.h"
#include "physics/body.h"
#include "physics/catalogue.h"
#include "physics/recorded.h"
#include "physics/ride.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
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

// Every option the runner documents is in its table, and the parser takes
// each row with a value of the row's kind.
TEST(SimArgs, TheTableHoldsEveryOptionAndEachRowParses) {
    const std::set<std::string> expected = {
        "--track", "--seconds", "--riders", "--controls", "--seed", "--laps", "--minutes", "--robots", "--skill",
        "--learn", "--erode", "--debug", "--quiet", "--record", "--play", "--rewind-at", "--rewind",
        "--demo-backups", "--time-trial", "--train", "--out", "--connect", "--password", "--pilot", "--name",
        "--number", "--bike", "--chat-at", "--request-restart-at", "--disconnect-at", "--fake-lag", "--fake-loss",
        "--send-file-at", "--races"};
    std::set<std::string> names;
    for (const OptionRow& row : sim_manual().options) {
        names.insert(row.name);
        std::vector<const char*> args = {row.name};
        std::string kind = row.value ? row.value : "";
        if (kind == "SKILL") args.push_back("expert");
        else if (kind == "robot") args.push_back("robot");
        else if (kind == "T TEXT") args.insert(args.end(), {"1", "hello"});
        else if (kind == "T NAME") args.insert(args.end(), {"1", "file.txt"});
        else if (!kind.empty()) args.push_back("1");
        if (kind == "SKILL" && std::string(row.name) == "--train") args.insert(args.end(), {"--out", "x"});
        SimArgs a;
        testing::internal::CaptureStderr();
        int status = parse(args, a);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 0) << row.name << ": " << err;
    }
    EXPECT_EQ(names, expected);
    // Two values are two arguments.
    SimArgs a;
    testing::internal::CaptureStderr();
    EXPECT_EQ(parse({"--chat-at=1", "hi"}, a), 2);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("usage: rutline-sim"), std::string::npos);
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

// Carries a slot's bike just past a checkpoint, then runs `tics` tics.
void carry_past(SimRace& race, int slot, const Checkpoint& c, int tics) {
    Bike* b = world_bike(race.world, slot);
    Vec3 at = body_position(b->bodies[FRAME]);
    move_bike(*b, c.x + c.dx - at.x, 0, c.z + c.dz - at.z);
    for (int i = 0; i < tics; i++) sim_race_tic(race);
}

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

    // A race in this process with the home folder in `dir` (left again by
    // leave_home).
    static bool start_here(SimRace& race, const SimArgs& args, const fs::path& home) {
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        reset_search_folders();
        return world_start(race.world) && start_sim_race(race, "veviredoze", args, 3);
    }
    static void leave_home() {
        unsetenv("XDG_DATA_HOME");
        reset_search_folders();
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

// The runner's figures for one fixed race on the generated default track:
// ten riders sitting at the gate, then straight ahead on 0.7 throttle from
// 15 s (after any gate drop), for 24 s. The physics is deterministic to the
// bit, so the program prints exactly these hashes. When the physics, the
// bikes, the riders' controls, gate scoring, the reset's random draws or the
// generated track change on purpose, the constants change in the same
// commit, and its message says why. Any other change to them is a fault.
constexpr const char* PINNED_RACE_HASH = "hash: df5e800282fd6527120c648512ac0ff9b6da469f";
constexpr const char* PINNED_CROSSINGS_HASH = "crossings hash: 83759e89eec888e2e862e39ac77ccd169057ef5b";

TEST_F(SimProgram, AFixedRacePrintsItsPinnedHashes) {
    std::ofstream(dir / "straight.txt") << "0 0 0 0 0 0 0 1 0 0\n1920 0 0.7 0 0 0 0 0 0 0\n";
    Outcome r = run("--riders 10 --seconds 24 --seed 1 --controls '" + (dir / "straight.txt").string() + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(line_of(r.out, "tics: "), "tics: 3072");
    // The pin covers the start and a scored gate for every rider.
    for (int s = 0; s < 10; s++) {
        int gates = 0;
        EXPECT_EQ(std::sscanf(line_of(r.out, "race " + std::to_string(s) + ": ").c_str(), "race %*d: gates %d", &gates), 1);
        EXPECT_GE(gates, 1) << "rider " << s;
    }
    EXPECT_EQ(line_of(r.out, "hash: "), PINNED_RACE_HASH);
    EXPECT_EQ(line_of(r.out, "crossings hash: "), PINNED_CROSSINGS_HASH);
}

// Ruts: the same seed and rate give the same ground twice; the report shows
// the erosion counters, the modification count and the heights hash.
TEST_F(SimProgram, ErodingRunsRepeatTheirHeightsHash) {
    std::ofstream(dir / "go.txt") << "0 0 0 0 0 0 0 1 0 0\n1920 0.1 0.7 0 0 0 0 0 0 0\n";
    std::string args = "--riders 3 --seconds 22 --seed 5 --quiet --controls '" + (dir / "go.txt").string() + "' --erode ";
    Outcome a = run(args + "5"), b = run(args + "5"), off = run(args + "0");
    ASSERT_EQ(a.status, 0) << a.err;
    int queued = 0, applied = 0, dropped = 0;
    ASSERT_EQ(std::sscanf(line_of(a.out, "erosion: ").c_str(), "erosion: rate 5120, queued %d, applied %d, slope %*d, dropped %d",
                          &queued, &applied, &dropped),
              3)
        << a.out;
    EXPECT_GT(applied, 0);
    EXPECT_EQ(dropped, 0);
    EXPECT_NE(line_of(a.out, "terrain modifications: "), "terrain modifications: 0");
    std::string hash = line_of(a.out, "heights hash: ");
    EXPECT_EQ(hash.size(), 14u + 40u);
    EXPECT_EQ(line_of(b.out, "heights hash: "), hash);
    EXPECT_EQ(line_of(off.out, "erosion: "), "erosion: rate 0, queued 0, applied 0, slope 0, dropped 0, pending 0");
    EXPECT_EQ(line_of(off.out, "terrain modifications: "), "terrain modifications: 0");
    EXPECT_NE(line_of(off.out, "heights hash: "), hash);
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

// A demo that cannot be played is an error, not an ordinary race: a missing
// file and one that is not a demo both end with status 1 and say why.
TEST_F(SimProgram, ADemoThatCannotBePlayedEndsWithStatus1) {
    std::ofstream(dir / "junk.qzdemo") << "not a demo at all\n";
    for (const std::string& name : {(dir / "missing.qzdemo").string(), (dir / "junk.qzdemo").string()}) {
        Outcome r = run("--seconds 2 --play '" + name + "'");
        EXPECT_EQ(r.status, 1) << name << "\n" << r.out;
        EXPECT_NE(r.err.find("could not be played"), std::string::npos) << name << "\n" << r.err;
        EXPECT_EQ(line_of(r.out, "hash:"), "") << name;  // no race was run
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
        while (race.world.race->tic < race.world.race->gate_drop_tic) sim_race_tic(race);
        for (int p = 0; p < t.first_lap; p++) carry_past(race, 0, t.checkpoints[size_t(checkpoint_of(t, p))], 1);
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

// ---------------------------------------------------------------------------
// Demos through the runner.

// Each rider's crossing tics from the "crossings N:" lines.
std::vector<std::vector<int>> crossing_lists(const std::string& out, int riders) {
    std::vector<std::vector<int>> lists(static_cast<size_t>(riders));
    for (int s = 0; s < riders; s++) {
        size_t at = out.find("crossings " + std::to_string(s) + ":");
        if (at == std::string::npos) continue;
        std::istringstream in(out.substr(at, out.find('\n', at) - at).substr(std::to_string(s).size() + 11));
        for (int t; in >> t;) lists[size_t(s)].push_back(t);
    }
    return lists;
}

// Forty riders from the gate, recorded and played: the same gates per rider,
// each crossing within 4 tics, and a file of about 1.4 KB per rider-second.
// Rewinding 5 s in the middle and playing on crosses exactly as before.
TEST_F(SimProgram, ARecordedRaceReplaysAndRewinds) {
    std::ofstream(dir / "straight.txt") << "0 0 0 0 0 0 0 1 0 0\n1920 0 0.7 0 0 0 0 0 0 0\n";
    fs::path demo = dir / "race.qzdemo";
    Outcome rec = run("--riders 40 --laps 2 --seconds 30 --seed 1 --quiet --controls '" + (dir / "straight.txt").string() +
                      "' --record '" + demo.string() + "'");
    ASSERT_EQ(rec.status, 0) << rec.err;
    double per_rider_second = double(fs::file_size(demo)) / 40 / 30;
    std::printf("demo growth: %.0f bytes per rider per second\n", per_rider_second);
    EXPECT_GT(per_rider_second, 1300);
    EXPECT_LT(per_rider_second, 1500);
    // The header is rewritten with the true gate drop at the end.
    std::string head = slurp(demo).substr(0, 40);
    EXPECT_EQ(head.rfind("QZ06 40 0 2 ", 0), 0u) << head;

    Outcome play = run("--seconds 30 --quiet --play '" + demo.string() + "'");
    ASSERT_EQ(play.status, 0) << play.err;
    EXPECT_NE(line_of(play.out, "demo: version 6, riders 40, race length 0, laps 2, gate drop "), "") << play.out;
    std::vector<std::vector<int>> a = crossing_lists(rec.out, 40), b = crossing_lists(play.out, 40);
    int crossings = 0;
    for (size_t s = 0; s < 40; s++) {
        ASSERT_EQ(a[s].size(), b[s].size()) << "rider " << s;
        for (size_t i = 0; i < a[s].size(); i++, crossings++) EXPECT_NEAR(a[s][i], b[s][i], 4) << "rider " << s;
    }
    EXPECT_GT(crossings, 40);

    Outcome rewound = run("--seconds 30 --quiet --rewind-at 20 --rewind 5 --play '" + demo.string() + "'");
    ASSERT_EQ(rewound.status, 0) << rewound.err;
    EXPECT_EQ(line_of(rewound.out, "crossings hash: "), line_of(play.out, "crossings hash: "));
    EXPECT_EQ(line_of(rewound.out, "tics: "), "tics: 3840");
}

// Four races with three backups kept: the newest is the default demo, the
// three before it default00 (newest) to default02.
TEST_F(SimProgram, DemoBackupsRotate) {
    for (int laps = 1; laps <= 4; laps++) {
        Outcome r = run("--seconds 0.2 --quiet --demo-backups 3 --laps " + std::to_string(laps) +
                        " --record @demos/default.qzdemo");
        ASSERT_EQ(r.status, 0) << r.err;
    }
    fs::path demos = dir / "Rutline" / "demos";
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(demos)) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"default.qzdemo", "default00.qzdemo", "default01.qzdemo", "default02.qzdemo"}));
    const char* files[] = {"default.qzdemo", "default00.qzdemo", "default01.qzdemo", "default02.qzdemo"};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(slurp(demos / files[i]).rfind("QZ06 1 0 " + std::to_string(4 - i) + " ", 0), 0u) << files[i];
}

// The time trial in the runner's own process, its rider carried over the
// checkpoints: it starts two gates before the lap line, a lap from lap line
// to lap line is timed, kept as the ghost ("fastlap.qzdemo"), and the ghost
// then rides that lap again where the rider rode it.
TEST_F(SimProgram, TimeTrialLapsAndTheGhost) {
    {
        SimRace race;
        SimArgs args;
        args.time_trial = true;
        ASSERT_TRUE(start_here(race, args, dir));
        ::Run& w = race.world;
        Race& g = *w.race;
        const TimingGates& t = w.track.timing;
        const int F = t.first_lap, N = t.normal_lap;
        EXPECT_TRUE(g.time_trial);
        EXPECT_EQ(g.tic, 38400);
        EXPECT_EQ(g.slots[0].kind, LOCAL);
        EXPECT_EQ(g.slots[0].race.gates_passed, F - 1);
        auto checkpoint_at = [&](int position) { return t.checkpoints[size_t(checkpoint_of(t, position))]; };
        auto near_checkpoint = [&](int position) {
            const Checkpoint& c = checkpoint_at(position);
            Vec3 p = world_frame_position(w, 0);
            return std::hypot(p.x - c.x, p.z - c.z);
        };
        EXPECT_LT(near_checkpoint(F + N - 2), 5.0) << "starts two gates before the lap line";
        for (int i = 0; i < 16; i++) sim_race_tic(race);
        EXPECT_EQ(g.slots[0].missed_gate_tic, -1) << "the start place is no missed gate";
        // A back-up restart starts one gate further back.
        world_restart_time_trial(w, 3);
        EXPECT_LT(near_checkpoint(F + N - 3), 5.0);
        world_restart_time_trial(w, 2);

        std::vector<Vec3> ridden;  // the rider's frame per tic from the first lap line on
        auto carry_over = [&](int position, int tics) {
            carry_past(race, 0, checkpoint_at(position), 0);
            for (int i = 0; i < tics; i++) {
                sim_race_tic(race);
                ridden.push_back(world_frame_position(w, 0));
            }
        };
        carry_over(F + N - 2, 8);
        carry_over(F - 1, 8);  // the lap line: the first (untimed) lap ends
        EXPECT_EQ(g.slots[0].race.gates_passed, F);
        EXPECT_EQ(w.time_trial.best_lap, 0);
        EXPECT_TRUE(world_recording_demo(w));
        ridden.clear();
        for (int p = F; p < F + N; p++) carry_over(p, 16);
        EXPECT_NEAR(w.time_trial.last_lap, 8 + (N - 1) * 16, 2);  // lap line to lap line
        EXPECT_EQ(w.time_trial.best_lap, w.time_trial.last_lap);
        EXPECT_TRUE(fs::exists(dir / "Rutline" / w.track.state.dir / "fastlap.qzdemo"));
        ASSERT_NE(world_bike(w, 1), nullptr) << "the ghost";
        EXPECT_EQ(g.slots[1].kind, REMOTE);
        EXPECT_EQ(g.slots[0].race.gates_passed, F);
        // The ghost rides the timed lap: mid-way between the carries it is
        // where the rider was as many tics into his lap.
        std::vector<Vec3> lap = ridden;
        for (size_t k = 0; k < 16 * 6; k++) {
            sim_race_tic(race);
            if (k % 16 != 8) continue;
            Vec3 ghost = world_frame_position(w, 1);
            Vec3 then = lap[k];
            EXPECT_LT(distance(ghost, then), 1.0f) << "tic " << k << " of the lap";
        }
        world_shutdown(w);
    }
    leave_home();
    // The kept lap plays on its own too: its clock starts where the lap did
    // (after tic 38400), not at the reset's tic 0.
    fs::path fast = dir / "Rutline" / "veviredoze" / "fastlap.qzdemo";
    Outcome r = run("--seconds 1 --quiet --play '" + fast.string() + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(line_of(r.out, "tics: "), "tics: 128") << r.out;
}

// Past the terrain's edge the ground runs on flat and empty: a rider who
// falls out there gets up on the terrain, upright and facing his next gate.
TEST_F(SimProgram, ARiderWhoFallsPastTheEdgeGetsUpOnTheTerrain) {
    {
        SimRace race;
        SimArgs args;
        ASSERT_TRUE(start_here(race, args, dir));
        ::Run& w = race.world;
        const float extent = w.track.terrain.extent;
        Bike* b = world_bike(w, 0);
        ASSERT_NE(b, nullptr);
        Vec3 at = world_frame_position(w, 0);
        move_bike(*b, extent + 60 - at.x, 0, 0);
        lift_bike_clear_of_ground(*b);
        start_crash(*b);
        int tics = 0;
        for (; tics < 40 * TICS_PER_SECOND && rider_crashed(*b); tics++) sim_race_tic(race);
        ASSERT_FALSE(rider_crashed(*b)) << "still down after " << tics << " tics";
        Vec3 up = world_frame_position(w, 0);
        EXPECT_NEAR(up.x, extent - 16, 5.0f);  // 16 ft inside the edge it left by
        EXPECT_NEAR(up.z, at.z, 5.0f);
        const TimingGates& t = w.track.timing;
        const Checkpoint& next = t.checkpoints[size_t(checkpoint_of(t, w.race->slots[0].race.gates_passed))];
        Vec3 forward = -body_vector_to_world(b->bodies[FRAME], {0, 0, 1});
        Vec3 towards{next.x - up.x, 0, next.z - up.z};
        EXPECT_GT(dot(normalize(Vec3{forward.x, 0, forward.z}), normalize(towards)), 0.99f);
        world_shutdown(w);
    }
    leave_home();
}

// A hand-written header: two riders, laps only, 3 laps, the gate at tic 1700.
// The race played takes them; a header it cannot use plays nothing.
TEST_F(SimProgram, APlayedDemoSetsTheRace) {
    fs::path demo = dir / "two.qzdemo";
    std::ofstream(demo) << "QZ06 2 0 3 1700\nveviredoze\ncr125|||| \n7\nSeven\n\nyz125||||\n8\nEight\nextra\n\n";
    Outcome r = run("--seconds 1 --play '" + demo.string() + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(line_of(r.out, "demo: "), "demo: version 6, riders 2, race length 0, laps 3, gate drop 1700, track veviredoze");
    EXPECT_EQ(line_of(r.out, "riders: "), "riders: 2");
    std::ofstream(demo) << "QZ06 161 0 3 1700\nveviredoze\n";
    r = run("--seconds 1 --play '" + demo.string() + "'");
    EXPECT_EQ(line_of(r.out, "demo: "), "");
    EXPECT_NE(r.err.find("Can't read demo header"), std::string::npos) << r.err;
}

// "namedemo": the finished default demo takes the name, through a rename.
TEST_F(SimProgram, ANamedDemoIsRenamedWhenFinished) {
    {
        SimRace race;
        SimArgs args;
        args.record = DEFAULT_DEMO;
        ASSERT_TRUE(start_here(race, args, dir));
        for (int i = 0; i < 40; i++) sim_race_tic(race);
        world_name_demo(race.world, "mine.qzdemo");
        world_shutdown(race.world);
    }
    fs::path demos = dir / "Rutline" / "demos";
    EXPECT_FALSE(fs::exists(demos / "default.qzdemo"));
    ASSERT_TRUE(fs::exists(demos / "mine.qzdemo"));
    EXPECT_EQ(slurp(demos / "mine.qzdemo").rfind("QZ06 1 0 1000 ", 0), 0u);
    leave_home();
}

// A one-lap race recorded and played to its end; rewinding past the finish
// takes the finish and the final results back with the crossings.
TEST_F(SimProgram, RewindingPastTheFinishReopensTheRace) {
    fs::path demo = dir / "lap.qzdemo";
    int finish_tic = 0;
    {
        SimRace race;
        SimArgs args;
        args.riders = 1;
        args.laps = 1;
        args.record = demo.string();
        ASSERT_TRUE(start_here(race, args, dir));
        const TimingGates& t = race.world.track.timing;
        while (race.world.race->tic < race.world.race->gate_drop_tic) sim_race_tic(race);
        for (int p = 0; p < t.first_lap; p++) carry_past(race, 0, t.checkpoints[size_t(checkpoint_of(t, p))], 16);
        ASSERT_TRUE(race.world.race->results_final);
        finish_tic = race.world.race->slots[0].race.crossings.back();
        for (int i = 0; i < 64; i++) sim_race_tic(race);
        world_shutdown(race.world);
    }
    {
        SimRace race;
        SimArgs args;
        args.play = demo.string();
        ASSERT_TRUE(start_here(race, args, dir));
        Race& g = *race.world.race;
        while (g.tic < finish_tic + 32) sim_race_tic(race);
        ASSERT_TRUE(g.slots[0].race.finished);
        ASSERT_TRUE(g.results_final);
        world_seek_demo(race.world, -2);
        EXPECT_LT(g.tic, finish_tic);
        EXPECT_FALSE(g.slots[0].race.finished);
        EXPECT_FALSE(g.results_final);
        EXPECT_LT(g.slots[0].race.gates_passed, 15);
        // Played on, the rider finishes again.
        while (g.tic < finish_tic + 32) sim_race_tic(race);
        EXPECT_TRUE(g.slots[0].race.finished);
        world_shutdown(race.world);
    }
    leave_home();
}

// Records measure heights from the track's lowest point as loaded: digging
// below it later does not shift the codes of a bike standing still.
TEST_F(SimProgram, RecordsKeepTheirHeightScaleWhenTheGroundIsDug) {
    {
        SimRace race;
        SimArgs args;
        ASSERT_TRUE(start_here(race, args, dir));
        ::Run& w = race.world;
        Terrain& t = w.track.terrain;
        Bike* b = world_bike(w, 0);
        uint8_t before[STATE_RECORD_BYTES], after[STATE_RECORD_BYTES];
        encode_state(recorded_state_of(*b), bike_spec(b->spec), w.track.record_frame, before);
        EXPECT_FLOAT_EQ(w.track.record_frame.lowest, *std::min_element(t.base_heights.begin(), t.base_heights.end()));
        set_terrain_vertex_height(t, 3, 3, w.track.record_frame.lowest - 50);  // a pit far below the track
        ASSERT_LT(t.lowest, w.track.record_frame.lowest);
        encode_state(recorded_state_of(*b), bike_spec(b->spec), w.track.record_frame, after);
        EXPECT_EQ(std::memcmp(before, after, 9), 0);  // the frame's position bytes
        world_shutdown(w);
    }
    leave_home();
}

// Ruts replay: a race recorded with --erode gives, played back, the same
// erosion counters and the same heights as the race itself.
TEST_F(SimProgram, ARecordedRaceRutsTheGroundTheSameWhenPlayed) {
    std::ofstream(dir / "straight.txt") << "0 0 0 0 0 0 0 1 0 0\n1920 0 0.7 0 0 0 0 0 0 0\n";
    fs::path demo = dir / "ruts.qzdemo";
    Outcome rec = run("--riders 8 --seconds 22 --seed 1 --erode 5 --quiet --controls '" + (dir / "straight.txt").string() +
                      "' --record '" + demo.string() + "'");
    ASSERT_EQ(rec.status, 0) << rec.err;
    Outcome play = run("--seconds 22 --quiet --play '" + demo.string() + "'");
    ASSERT_EQ(play.status, 0) << play.err;
    std::string counters = line_of(rec.out, "erosion: ");
    EXPECT_NE(counters.find("rate 5120"), std::string::npos) << counters;
    EXPECT_EQ(counters.find("queued 0,"), std::string::npos) << counters;  // the wheels made packets
    EXPECT_EQ(line_of(play.out, "erosion: "), counters);
    EXPECT_NE(line_of(rec.out, "terrain modifications: "), "terrain modifications: 0");
    EXPECT_EQ(line_of(play.out, "terrain modifications: "), line_of(rec.out, "terrain modifications: "));
    EXPECT_EQ(line_of(play.out, "heights hash: "), line_of(rec.out, "heights hash: "));
    // The report's rut figures: dug, and the same when played.
    std::string ruts = line_of(rec.out, "ruts: ");
    EXPECT_EQ(ruts.find("deepest 0.000 ft"), std::string::npos) << ruts;
    EXPECT_EQ(line_of(play.out, "ruts: "), ruts);
}

}  // namespace
