// The track's script on the world: loaded at every reset of a copy of the
// default track carrying a fixture script, with the objects it adds going
// with it; its tic handler in the tic; script messages from the connection
// and from a played demo; its natives' places checked as the files' are.
#include "game/game_local.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {
namespace fs = std::filesystem;

// Adds a statue and a billboard while loading (and tries places off the
// track), says what it got, counts tics and repeats what it hears.
const char* const FIXTURE = R"js(
var statue = qz.add_statue(100, 0, 100, 0, "", "", 0);
var billboard = qz.add_billboard(100, 2, 100, 5, 1, "@tree.png");
var far = qz.add_statue(1e30, 0, 100, 0, "", "", 0);
var turned = qz.add_statue(100, 0, 100, 1e30, "", "", 0);
var moved = qz.move_statue(statue, 3e38, 0, 5, 0);
var floating = qz.add_billboard(-5, 2, 100, 5, 1, "@tree.png");
qz.message("loaded: statue " + statue + " billboard " + billboard + " refused " + far + " " + turned + " " +
           moved + " " + floating);
var tics = 0;
qz.tic_handler = function (seconds) {
  if (++tics == 3) qz.message("third tic at race second " + seconds);
};
qz.script_message_handler = function (text) { qz.message("heard '" + text + "'"); };
)js";

// Poses the track's first two statues at the first tic (never while
// loading): a second pose with another bone count is refused, as is one
// from a sequence of another count, or 33 bones.
const char* const POSING = R"js(
function filled(n, value) { var a = []; for (var k = 0; k < n; k++) a.push(value(k)); return a; }
var rest = filled(96, function (k) { return k; });
var centres = filled(96, function (k) { return 100 + k; });
var turns = filled(288, function (k) { return k % 9 % 4 == 0 ? 1 : 0; });
var sequence = qz.create_pose_sequence(2, 2);
qz.set_pose_sequence_frame(sequence, 1, 1, [4, 8, 12], [0, 0, 0, 0, 0, 0, 0, 0, 0]);
var posed = false;
qz.tic_handler = function () {
  if (posed) return;
  posed = true;
  qz.message("poses " + qz.pose_statue(0, 3, rest, centres, turns) + " " + qz.pose_statue(0, 4, rest, centres, turns) +
             " " + qz.pose_statue_from_sequence(0, sequence, 0) + " " + qz.pose_statue(0, 3, rest, centres, turns) +
             " " + qz.pose_statue_from_sequence(1, sequence, 0.25) + " " + qz.pose_statue(1, 33, rest, centres, turns));
};
)js";

// Lines of a text file holding a '[' (one object each).
int object_lines(const fs::path& p) {
    std::ifstream in(p);
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.find('[') != std::string::npos;
    return n;
}

class ScriptWorld : public ::testing::Test {
protected:
    void SetUp() override {
        home = fs::temp_directory_path() / ("script_world_test_" + std::to_string(::getpid()));
        fs::remove_all(home);
        track = home / "Rutline" / "scripted";
        fs::create_directories(track.parent_path());
        const char* data = std::getenv("QZ_HOME");
        ASSERT_NE(data, nullptr);
        fs::copy(fs::path(data) / "veviredoze", track, fs::copy_options::recursive);
        fs::remove(track / "frills.js");
        std::ofstream(track / "nofrills.js") << FIXTURE;
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        reset_search_folders();
        ASSERT_TRUE(world_start(w));
        console_reset_count();
    }
    void TearDown() override {
        world_shutdown(w);
        reset_search_folders();
        fs::remove_all(home);
    }
    void reset(bool record = false, bool play = false) {
        static StartList list{};
        list.fill(0);
        list[0] = list[1] = START_ROBOT;
        w.selected_track = "scripted";
        ResetRequest req;
        req.start_list = &list;
        req.laps = 2;
        req.seed = 5;
        req.record = record;
        req.playback = play;
        world_reset(w, req);
        ASSERT_EQ(w.track.state.dir, "scripted");
    }
    fs::path home, track;
    ::Run w;
};

// Every reset runs the script's top level again: the objects it added went
// with the previous run, so the counts stay those of one run. Places off the
// track (or turned past any angle) are refused with a console line.
TEST_F(ScriptWorld, EachResetRerunsTheScriptWithoutMultiplyingItsObjects) {
    const int file_statues = object_lines(track / "statues");
    const int file_billboards = object_lines(track / "billboards");
    ASSERT_GT(file_statues, 0);
    const std::string loaded = "loaded: statue " + std::to_string(file_statues) + " billboard " +
                               std::to_string(file_billboards) + " refused -1 -1 0 -1";
    for (int round = 0; round < 3; round++) {
        console_reset_count();
        reset();
        ASSERT_NE(w.track.script, nullptr);
        EXPECT_EQ(int(w.track.objects.statues.size()), file_statues + 1) << round;
        EXPECT_EQ(int(w.track.objects.billboards.size() - w.track.objects.file_billboards), file_billboards + 1)
            << round;
        std::string said = console_last_messages(40);
        EXPECT_NE(said.find(loaded), std::string::npos) << said;
        EXPECT_NE(said.find("add_statue: a statue at [1e+30 0 100] 0 is refused: off the track's ground"),
                  std::string::npos) << said;
        EXPECT_NE(said.find("is refused: angle out of range"), std::string::npos) << said;
        EXPECT_NE(said.find("move_statue: a statue at [3e+38 0 5] 0 is refused"), std::string::npos) << said;
        EXPECT_NE(said.find("add_billboard: a billboard at [-5 2 100] is off the track's ground"), std::string::npos)
            << said;
        // The added statue (no shape) stands on the ground at (100, 100).
        const Statue& added = w.track.objects.statues.back();
        EXPECT_FLOAT_EQ(added.position.y, terrain_height(w.track.terrain, 100, 100));
        // The script's objects are marked, so a save writes the files' only.
        EXPECT_TRUE(added.script_added);
        EXPECT_TRUE(w.track.objects.billboards.back().script_added);
        const std::string statues = format_statues(w.track.objects);
        EXPECT_EQ(std::count(statues.begin(), statues.end(), '\n'), file_statues);
    }
    // Every object the grid holds is one of the track's colliding objects.
    size_t colliding = w.track.gate.size() + w.track.objects.statues.size();
    for (const std::vector<int>& bucket : w.track.state.grid.buckets)
        for (int i : bucket) EXPECT_LT(size_t(i), colliding);
}

// A pose keeps its bone count and reaches the statue's record; a reset
// (the script's top level run again) starts from statues at rest.
TEST_F(ScriptWorld, PosesKeepTheirBoneCountAndGoWithTheScript) {
    ASSERT_GT(object_lines(track / "statues"), 1);
    std::ofstream(track / "nofrills.js") << POSING;
    for (int round = 0; round < 2; round++) {
        reset();
        const std::vector<Statue>& statues = w.track.objects.statues;
        EXPECT_EQ(statues[0].pose.bones, 0) << round;
        EXPECT_EQ(statues[1].pose.bones, 0) << round;
        console_reset_count();
        run_tic(w);
        EXPECT_NE(console_last_messages(10).find("poses 1 0 0 1 1 0"), std::string::npos) << console_last_messages(10);
        ASSERT_TRUE(w.script_host.statue_bones);
        EXPECT_EQ(w.script_host.statue_bones(0), 3);
        EXPECT_EQ(w.script_host.statue_bones(1), 2);
        EXPECT_EQ(w.script_host.statue_bones(-1), -1);
        EXPECT_EQ(w.script_host.statue_bones(int(statues.size())), -1);
        const Statue::Pose& p = statues[0].pose;
        EXPECT_EQ(p.rest, std::vector<float>({0, 1, 2, 3, 4, 5, 6, 7, 8}));
        EXPECT_EQ(p.centres, std::vector<float>({100, 101, 102, 103, 104, 105, 106, 107, 108}));
        ASSERT_EQ(p.rotations.size(), 27u);
        EXPECT_EQ(p.rotations[18], 1);
        EXPECT_EQ(p.rotations[19], 0);
        // A quarter of the way from frame 0 to frame 1: bone 1's centre a
        // quarter of (4, 8, 12), its rotation's diagonal three quarters.
        const Statue::Pose& q = statues[1].pose;
        EXPECT_EQ(q.centres, std::vector<float>({0, 0, 0, 1, 2, 3}));
        ASSERT_EQ(q.rotations.size(), 18u);
        EXPECT_FLOAT_EQ(q.rotations[9], 0.75f);
        EXPECT_FLOAT_EQ(q.rotations[17], 0.75f);
    }
}

// The default track's own script stands a windsock on the start tower's
// roof and swings its sock every frame: the outer half turned about the
// vertical from the inner one.
TEST_F(ScriptWorld, TheDefaultTrackSwingsItsWindsock) {
    fs::remove(track / "nofrills.js");
    fs::copy_file(fs::path(std::getenv("QZ_HOME")) / "veviredoze" / "frills.js", track / "frills.js");
    reset();
    world_script_frame(w, ScriptCamera{});
    const Statue* sock = nullptr;
    for (const Statue& s : w.track.objects.statues)
        if (s.model == "@windsock.qm") sock = &s;
    ASSERT_NE(sock, nullptr);
    EXPECT_NEAR(sock->position.y - terrain_height(w.track.terrain, sock->position.x, sock->position.z), 17.5f, 1e-3f);
    ASSERT_EQ(sock->pose.bones, 3);
    const float* outer = &sock->pose.rotations[18];
    EXPECT_FLOAT_EQ(outer[4], 1);
    EXPECT_NEAR(outer[0] * outer[0] + outer[2] * outer[2], 1, 1e-5);
    EXPECT_LT(outer[0], 0.999f) << "turned, not at rest";
}

// The tic handler runs at the start of every tic with the race second; the
// connection's script messages reach the message handler.
TEST_F(ScriptWorld, TicsAndMessagesReachTheHandlers) {
    reset();
    for (int t = 0; t < 3; t++) run_tic(w);
    std::string said = console_last_messages(10);
    // Called before the counter moves on: tic 2 is 2/128 s.
    EXPECT_NE(said.find("third tic at race second 0.015625"), std::string::npos) << said;
    ASSERT_TRUE(w.net_host.script_message);
    w.net_host.script_message("from the server");
    EXPECT_NE(console_last_messages(2).find("heard 'from the server'"), std::string::npos);
}

// A script message recorded as demo chunk kind 6 reaches the handler again
// when the demo plays.
TEST_F(ScriptWorld, ARecordedScriptMessageIsHeardWhenTheDemoPlays) {
    const std::string demo = "@demos/scripted.qzdemo";
    w.demo.record_name = demo;
    reset(true);
    ASSERT_TRUE(world_recording_demo(w));
    for (int t = 0; t < 40; t++) run_tic(w);
    world_write_event(w, CHUNK_SCRIPT, "gate clear", 10);
    for (int t = 0; t < 40; t++) run_tic(w);
    w.demo.play_name = demo;
    reset(false, true);  // finishes the recording, then plays it
    ASSERT_TRUE(world_playing_demo(w));
    console_reset_count();
    for (int t = 0; t < 80 && console_last_messages(20).find("heard 'gate clear'") == std::string::npos; t++)
        run_tic(w);
    EXPECT_NE(console_last_messages(20).find("heard 'gate clear'"), std::string::npos);
}

}  // namespace
