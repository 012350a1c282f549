// Determinism pin: a tiny track the test writes itself, two riders on fixed
// controls from a fixed seed, and the hashes of where every body ends up and
// which gates each rider crossed when.
#include "game/world.h"

#include "physics/bike.h"
#include "physics/body.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {
namespace fs = std::filesystem;

constexpr const char* TRACK = "pinfield";

// The one place this test resets a race.
void reset_race(::Run& w, const ResetRequest& req) { world_reset(w, req); }

// The fixture: a 9 x 9 height field of 32 ft cells (256 ft square), flat
// behind and just ahead of the gate (z >= 192) and falling 0.5 ft per 32 ft
// towards -z after it; two starting-gate parts at z = 200 facing -z (a slope
// under the gate would roll the bikes against it and hold it up); three
// checkpoints straight ahead of the gate, 30 ft in radius.
void write_fixture_track(const fs::path& dir) {
    fs::create_directories(dir);
    auto write = [&dir](const char* name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
    };
    // Header "e s lowest highest", then ':' and n * n little-endian 16-bit
    // samples spanning lowest .. highest (here 0 .. 8 ft).
    std::string hf = "2 32 0 8\n:";
    for (int j = 0; j < 9; j++)
        for (int i = 0; i < 9; i++) {
            int q = 4096 * std::min(j, 6);
            hf += char(q & 255);
            hf += char(q >> 8);
        }
    write("terrain.hf", hf);
    write("shadingx2.ppm", "P6\n9 9\n255\n" + std::string(9 * 9 * 3, char(128)));
    write("tilemap", std::string(4 * 4, '\0'));
    write("tileinfo",
          "name dirt\n"
          "texture @dirt.png\n"
          "friction 1.10 2\n"
          "friction 1.00 10\n"
          "friction 0.85 30\n"
          "slip_function 1\n"
          "roll_resist 8 22 1\n"
          "roost count=12 dig=1.0 size=0.3 grow=3 drag=0.6 r=150 g=118 b=84 fade_a=-180\n"
          "addtile\n");
    write("timing_gates",
          "startinggate:\n"
          "[120 0 200] 0\n"
          "[136 0 200] 0\n"
          "checkpoints:\n"
          "30 [128 2.7 170] [0 0 -1]\n"
          "30 [128 1.7 110] [0 0 -1]\n"
          "30 [128 0.8 50] [0 0 -1]\n"
          "firstlap:\n0 1 2\n"
          "normallap:\n0 1 2\n");
}

struct RaceOutcome {
    std::string bodies, crossings;
    int gate_drop_tic = 0;
    int gates_passed[2] = {};
    float travelled[2] = {};  // ft from the start place, horizontally
};

// 19 s: the gate drops between 13 and 15 s, so every draw leaves at least
// 4 s of riding.
constexpr int RACE_TICS = 19 * 128;

// A race on the fixture: a kx125 (roster 20) in slot 0 and a crf250 (roster
// 40) in slot 1, seed 1234, both sitting until the gate drops, then staying
// seated on the throttle (0.7 and 0.6) with the bars straight: each drifts a
// little left and crosses the first two checkpoints.
RaceOutcome run_fixture_race(::Run& w) {
    StartList list{};
    list[0] = START_ROSTER + 20;
    list[1] = START_ROSTER + 40;
    w.selected_track = TRACK;
    ResetRequest req;
    req.start_list = &list;
    req.laps = 3;
    req.seed = 1234;
    reset_race(w, req);
    RaceOutcome out;
    if (w.track.state.dir != TRACK || !world_bike(w, 0) || !world_bike(w, 1)) return out;
    Race& g = *w.race;
    Vec3 start[2] = {world_frame_position(w, 0), world_frame_position(w, 1)};
    const float throttle[2] = {0.7f, 0.6f};
    for (int s = 0; s < 2; s++) {
        g.slots[size_t(s)].scripted = true;
        g.slots[size_t(s)].held = ControlVector{};
        g.slots[size_t(s)].held.v[CONTROL_SIT_DAB] = 1;
    }
    while (g.tic < RACE_TICS) {
        if (g.tic == g.gate_drop_tic)
            for (int s = 0; s < 2; s++) g.slots[size_t(s)].held.v[CONTROL_THROTTLE] = throttle[s];
        run_tic(w);
    }
    out.bodies = digest_hex(world_body_hash(w));
    out.crossings = digest_hex(world_crossing_hash(w));
    out.gate_drop_tic = g.gate_drop_tic;
    for (int s = 0; s < 2; s++) {
        out.gates_passed[s] = g.slots[size_t(s)].race.gates_passed;
        Vec3 d = world_frame_position(w, s) - start[s];
        out.travelled[s] = std::hypot(d.x, d.z);
    }
    EXPECT_TRUE(world_bodies_finite(w));
    return out;
}

class FixtureRace : public ::testing::Test {
protected:
    void SetUp() override {
        home = fs::temp_directory_path() / ("fixture_race_test_" + std::to_string(::getpid()));
        fs::remove_all(home);
        write_fixture_track(home / "Rutline" / TRACK);
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        reset_search_folders();
        ASSERT_TRUE(world_start(w));
        console_reset_count();
    }
    void TearDown() override {
        world_shutdown(w);
        unsetenv("XDG_DATA_HOME");
        reset_search_folders();
        fs::remove_all(home);
    }

    fs::path home;
    ::Run w;
};

// The physics is deterministic to the bit: these constants are what the
// fixture race gives. When the physics, the bikes, the riders' controls, the
// gate scoring or the reset's random draws change on purpose, the constants
// change in the same commit, and its message says why. Any other change to
// them is a fault.
constexpr const char* FIXTURE_BODY_HASH = "8bcbe5e6e20113cdca79cd8c2aab3095b6225384";
constexpr const char* FIXTURE_CROSSINGS_HASH = "b96545e34301f59a3da5fc065a6abd9e13a6adc4";

TEST_F(FixtureRace, TheFixtureRaceGivesItsPinnedHashesEveryTime) {
    RaceOutcome first = run_fixture_race(w);
    ASSERT_FALSE(first.bodies.empty()) << console_last_messages(5);
    // What makes the pin worth having: the gate dropped inside the run, both
    // bikes rode away from it, and the crossings hash covers a scored gate.
    EXPECT_GE(first.gate_drop_tic, 1664);
    EXPECT_LT(first.gate_drop_tic, 1920);
    for (int s = 0; s < 2; s++) {
        EXPECT_GT(first.travelled[s], 40.0f) << "slot " << s;
        EXPECT_GE(first.gates_passed[s], 1) << "slot " << s;
    }
    EXPECT_EQ(first.bodies, FIXTURE_BODY_HASH);
    EXPECT_EQ(first.crossings, FIXTURE_CROSSINGS_HASH);
    // The same race again in this process (a restart on the loaded track):
    // nothing of the first race carries over.
    RaceOutcome again = run_fixture_race(w);
    EXPECT_EQ(again.bodies, first.bodies);
    EXPECT_EQ(again.crossings, first.crossings);
    EXPECT_EQ(console_message_count(), 0) << console_last_messages(5);
}

}  // namespace
