// The console and HUD over the generated default track: the track info file,
// the HUD's inputs from a real race, and the kit's HUD pictures read back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "game/world.h"
#include "image/image.h"
#include "physics/bike.h"
#include "physics/ride.h"
#include "ui/layout/ui_layout.h"

namespace {
namespace fs = std::filesystem;

class UiWorld : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("QZ_HOME"), nullptr);
        home = fs::temp_directory_path() / ("ui_world_test_" + std::to_string(::getpid()));
        fs::create_directories(home);
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        reset_search_folders();
        ASSERT_TRUE(world_start(w));
        StartList list{};
        for (int s = 0; s < 6; s++) list[size_t(s)] = START_ROBOT;
        w.selected_track = "veviredoze";
        ResetRequest req;
        req.start_list = &list;
        req.laps = 3;
        req.seed = 7;
        world_reset(w, req);
        ASSERT_NE(w.race, nullptr);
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

TEST_F(UiWorld, SavetrackinfoWritesTheDefaultTracksGatesAndDigest) {
    ConsoleState st;
    ConsoleHost h = console_host_for_world(w, nullptr);
    console_clear_history();
    ASSERT_TRUE(execute_console_line(st, h, "/savetrackinfo", 0));
    EXPECT_EQ(console_last_messages(1), "Track info saved to veviredoze.trackinfo\n");
    std::ifstream in(home / "Rutline" / "veviredoze.trackinfo");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "dir=veviredoze\nlongname=Veviredoze\nfirstlap=15\nnormallap=13\ngatecount=40\nhash=" +
                              digest_hex(w.track.state.digest) + "\n");
    // The digest is the track's own, not an empty one.
    EXPECT_NE(digest_hex(w.track.state.digest), std::string(40, '0'));
}

TEST_F(UiWorld, TheHudShowsTheViewedRobotFromTheRace) {
    Config c = default_config();
    HudWorldExtras x;
    x.width = 640;
    x.height = 480;
    x.since_reset = 0;
    x.map_picture = "!@veviredoze/map.png";
    HudInputs in = hud_inputs_for_world(w, c, x);
    ASSERT_TRUE(in.has_bike);
    const RiderSlot& viewed = w.race->slots[size_t(w.race->viewed_slot)];
    EXPECT_EQ(viewed.name, "Roborider");
    EXPECT_FALSE(viewed.bike_model.empty());
    EXPECT_EQ(in.number, viewed.number);
    EXPECT_FALSE(in.remote);
    EXPECT_EQ(in.track_name, "Veviredoze");
    EXPECT_EQ(in.visible.size(), 6u);
    EXPECT_GT(in.terrain_extent, 0);
    // At the gate in first gear: the shifter's cell 1.
    EXPECT_EQ(gear_cell(in.gear).column, 1);
    DrawList d = layout_hud(in);
    EXPECT_TRUE(d.has_text("Veviredoze"));
    EXPECT_TRUE(d.has_text("3 laps"));
    // Speed and the race time before the gate drop.
    StatusInputs s;
    fill_status_from_world(w, s);
    EXPECT_TRUE(s.has_bike);
    EXPECT_EQ(s.race_time, 0);
    EXPECT_TRUE(s.results.empty());
    TickerInputs t = ticker_inputs_for_world(w, 0, 640, 480);
    EXPECT_EQ(t.finish_lap, w.race->finish_lap);
}

// What holds the player up is said on the screen: his bike holding the gate
// plate up after the drop, a gate missed on the way round; and a time
// trial's pitboard shows its laps.
TEST_F(UiWorld, TheHudSaysWhatHoldsThePlayerUp) {
    Config c = default_config();
    HudWorldExtras x;
    x.width = 640;
    x.height = 480;
    auto ride_to_the_drop = [&](float throttle) {
        StartList list{};
        list[0] = START_HUMAN;
        ResetRequest req;
        req.start_list = &list;
        req.laps = 3;
        req.seed = 7;
        world_reset(w, req);
        Race& g = *w.race;
        EXPECT_EQ(g.slots[0].kind, LOCAL);
        g.viewed_slot = 0;
        // The player's keys, as the program applies them every tic.
        ControlVector keys;
        keys.v[CONTROL_THROTTLE] = throttle;
        ControlState held;
        while (g.tic < g.gate_drop_tic + TICS_PER_SECOND) {
            world_apply_controls(w, 0, held, keys);
            run_tic(w);
        }
        return hud_inputs_for_world(w, c, x);
    };
    const std::string held = "Let off the throttle: the gate can't drop onto a bike pushing it";
    HudInputs pushing = ride_to_the_drop(1);
    EXPECT_EQ(pushing.notice, held);
    EXPECT_TRUE(layout_hud(pushing).has_text(held));
    // Off the throttle the bike still rests on the plate, which stays up
    // until the bike backs off it.
    ControlVector keys;
    ControlState st;
    for (int i = 0; i < TICS_PER_SECOND; i++) {
        world_apply_controls(w, 0, st, keys);
        run_tic(w);
    }
    EXPECT_EQ(hud_inputs_for_world(w, c, x).notice, "Back up (b) a little: the gate can't drop onto a bike resting on it");
    keys.v[CONTROL_BACK_UP] = 1;
    for (int i = 0; i < 2 * TICS_PER_SECOND; i++) {
        world_apply_controls(w, 0, st, keys);
        run_tic(w);
    }
    EXPECT_EQ(hud_inputs_for_world(w, c, x).notice, "");
    EXPECT_EQ(ride_to_the_drop(0).notice, "");  // the gate fell: nothing to say

    Race& g = *w.race;
    const TimingGates& t = w.track.timing;
    auto carry_past = [&](int position) {
        const Checkpoint& k = t.checkpoints[size_t(checkpoint_of(t, position))];
        Bike* b = world_bike(w, 0);
        Vec3 at = world_frame_position(w, 0);
        move_bike(*b, k.x + k.dx - at.x, 0, k.z + k.dz - at.z);
        run_tic(w);
        return hud_inputs_for_world(w, c, x).notice;
    };
    EXPECT_EQ(carry_past(1), "Missed gate 1: cutting the course costs time at the finish");
    EXPECT_EQ(g.slots[0].race.gates_passed, 2);
    EXPECT_EQ(carry_past(6), "Missed gate 3: ride back through it - no gate counts until you do");
    EXPECT_EQ(g.slots[0].race.gates_passed, 2);  // not credited
    EXPECT_EQ(carry_past(2), "");  // back through it: counting again
    EXPECT_EQ(g.slots[0].race.gates_passed, 3);

    g.time_trial = true;
    w.time_trial.last_lap = 83 * TICS_PER_SECOND;
    w.time_trial.best_lap = 80 * TICS_PER_SECOND;
    std::vector<std::string> board = pitboard_lines(hud_inputs_for_world(w, c, x));
    ASSERT_EQ(board.size(), 5u);
    EXPECT_EQ(board[3], "Last - 1:23.0 ");
    EXPECT_EQ(board[4], "Best - 1:20.0");
}

TEST(KitPictures, TheHudPicturesReadBackWithTheirCells) {
    struct Case {
        const char* name;
        int width, height;
    } cases[] = {{"@tach.png", 256, 256}, {"@shifter.png", 256, 256}, {"@pitboard.png", 256, 256}, {"@title.png", 512, 128}};
    for (const Case& c : cases) {
        Image img;
        ASSERT_TRUE(load_image(c.name, img)) << c.name;
        EXPECT_EQ(img.width, c.width) << c.name;
        EXPECT_EQ(img.height, c.height) << c.name;
    }
    // The shifter: ink in the cells of neutral and gears 1 to 6, none in
    // the last two.
    Image s;
    ASSERT_TRUE(load_image("@shifter.png", s));
    for (int cell = 0; cell < 9; cell++) {
        int opaque = 0;
        for (int y = 0; y < 85; y++)
            for (int x = 0; x < 85; x++) opaque += image_sample(s, (cell % 3) * 85 + x, (cell / 3) * 85 + y, 3) > 128;
        EXPECT_EQ(opaque > 500, cell < 7) << cell;
    }
}

}  // namespace
