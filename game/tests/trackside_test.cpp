// Flag marshals and trackside cameras: their files, the marshals during a
// race, and the cameras following the viewed bike.
#include "game/game_local.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const GroundHeight FLAT = [](float, float) { return 2.0f; };

// 15 checkpoints; first lap 0..14 (F = 15), normal lap 2..14 (N = 13), as the
// default track's sequence.
TimingGates fifteen_gates() {
    std::string text = "checkpoints:\n";
    for (int k = 0; k < 15; k++) text += "5 [ " + std::to_string(k * 10) + " 0 0 ] [ 1 0 0 ]\n";
    text += "firstlap:\n0 1 2 3 4 5 6 7 8 9 10 11 12 13 14\nnormallap:\n2 3 4 5 6 7 8 9 10 11 12 13 14\n";
    return read_timing_gates(text);
}

const char* const FLAGGERS =
    "[ 10 0 10 ] [ 20 1 10 ] 6 0.5 4\n"
    "@s1.png @s2.png @s3.png @s4.png @s5.png\n"
    "[ 30 0 5 ] 6 0.5\n@f1.png @f2.png @f3.png @f4.png\n"
    "[ 40 0 5 ] 6 0.5 3 99 -1 -7\n@idle.png @wave.png\n"
    "[ 50 0 5 ] 6 0.5 5 -1 -1 -1 @idle.png @wave.png\n"
    "[ 60 0 5 ] 6 0.5 oops\n";

// The pictures the marshals' billboards show, per billboard.
struct Shown {
    TrackObjects objects;
    std::vector<std::string> pictures() const {
        std::vector<std::string> p;
        for (const Billboard& b : objects.billboards) p.push_back(b.texture);
        return p;
    }
};

TEST(Flaggers, TheFileGivesTwoMarshalsAndCourseMarshals) {
    Trackside t;
    Shown shown;
    read_flaggers(t, FLAGGERS, 10, FLAT, shown.objects, {});
    ASSERT_TRUE(t.start.present);
    ASSERT_TRUE(t.finish.present);
    EXPECT_FLOAT_EQ(t.start.position.y, 2);  // A on the ground
    EXPECT_FLOAT_EQ(t.start.walk_seconds, 4);
    EXPECT_EQ(t.finish.pictures[3], "@f4.png");
    ASSERT_EQ(t.course.size(), 2u);  // the third record fails
    EXPECT_EQ(t.course[0].gates, (std::array<int, 4>{3, 9, -1, -1}));  // 99 -> the last of 10, -7 -> -1
    EXPECT_EQ(shown.pictures(), (std::vector<std::string>{"@s1.png", "@f1.png", "@idle.png", "@idle.png"}));
    // A start marshal that fails leaves no marshals at all.
    read_flaggers(t, "[ 1 2 3 ] [ 4 5 6 ] 6 0.5 4\n@a.png @b.png\n", 10, FLAT, shown.objects, {});
    EXPECT_FALSE(t.start.present);
    EXPECT_FALSE(t.finish.present);
    EXPECT_TRUE(t.course.empty());
}

TEST(Flaggers, StartMarshalWalksAndFinishFlagsFollowTheLeader) {
    TimingGates timing = fifteen_gates();
    ASSERT_TRUE(timing_present(timing));
    Trackside t;
    Shown shown;
    read_flaggers(t, FLAGGERS, 15, FLAT, shown.objects, {});
    // A 2-lap race: finish lap 2, halfway lap 1.
    FlaggerRace race{0, 1700, 0, 2, 2, 1, 0, {}};
    auto at = [&](double seconds, int leader_gates) {
        race.tic = int(seconds * 128);
        race.leader_gates = leader_gates;
        update_flaggers(t, timing, race, FLAT, shown.objects, {});
    };
    at(5.0, 0);
    EXPECT_EQ(shown.pictures()[0], "@s1.png");
    at(5.2, 0);
    EXPECT_EQ(shown.pictures()[0], "@s2.png");
    EXPECT_FLOAT_EQ(t.start.position.x, 10);
    at(8.0, 0);  // halfway along his 4 s walk
    EXPECT_EQ(shown.pictures()[0], "@s4.png");
    EXPECT_FLOAT_EQ(t.start.position.x, 15);
    EXPECT_FLOAT_EQ(t.start.position.y, 2.5f);
    at(10.0, 0);
    EXPECT_EQ(shown.pictures()[0], "@s5.png");
    EXPECT_FLOAT_EQ(t.start.position.x, 20);
    EXPECT_FLOAT_EQ(t.start.position.y, 3);

    struct Case {
        int leader_gates;
        const char* flag;
    } two_laps[] = {{0, "@f1.png"}, {13, "@f1.png"}, {14, "@f3.png"}, {20, "@f3.png"}, {28, "@f4.png"}};
    for (const Case& c : two_laps) {
        at(20, c.leader_gates);
        EXPECT_EQ(shown.pictures()[1], c.flag) << c.leader_gates;
    }
    // Five laps: halfway lap 3 (positions 40..52 ahead of the leader).
    race.finish_lap = race.race_laps = 5;
    race.halfway_lap = 3;
    at(20, 45);
    EXPECT_EQ(shown.pictures()[1], "@f2.png");
    at(20, 60);
    EXPECT_EQ(shown.pictures()[1], "@f3.png");  // lap 5 of 5
    at(20, 70);
    EXPECT_EQ(shown.pictures()[1], "@f4.png");
}

TEST(Flaggers, AWalkOfNoLengthEndsAtOnceAndCourseMarshalsWave) {
    TimingGates timing = fifteen_gates();
    Trackside t;
    Shown shown;
    read_flaggers(t, "[ 10 0 10 ] [ 20 0 10 ] 6 0.5 0\n@s1 @s2 @s3 @s4 @s5\n[ 30 0 5 ] 6 0.5\n@f1 @f2 @f3 @f4\n"
                     "[ 40 0 5 ] 6 0.5 3 -1 -1 -1\n@idle @wave\n",
                  15, FLAT, shown.objects, {});
    FlaggerRace race{int(5.99 * 128), 1700, 0, 2, 2, 1, 0, {}};
    update_flaggers(t, timing, race, FLAT, shown.objects, {});
    EXPECT_FLOAT_EQ(t.start.position.x, 10);
    race.tic = 6 * 128;
    update_flaggers(t, timing, race, FLAT, shown.objects, {});
    EXPECT_FLOAT_EQ(t.start.position.x, 20);  // no division by a zero walk
    EXPECT_EQ(shown.pictures()[0], "@s5");
    // A rider down whose next gate is position 3 (checkpoint 3) makes the
    // marshal of gate 3 wave; a rider at position 18 (checkpoint 5) does not.
    race.down_next_gates = {18};
    update_flaggers(t, timing, race, FLAT, shown.objects, {});
    EXPECT_EQ(shown.pictures()[2], "@idle");
    race.down_next_gates = {3};
    update_flaggers(t, timing, race, FLAT, shown.objects, {});
    EXPECT_EQ(shown.pictures()[2], "@wave");
    EXPECT_TRUE(t.rider_down[3]);
    race.down_next_gates = {};
    update_flaggers(t, timing, race, FLAT, shown.objects, {});
    EXPECT_EQ(shown.pictures()[2], "@idle");
}

TEST(Cameras, FileLinesBelongToTheNextCamera) {
    Trackside t;
    read_cameras(t,
                 "fov 60\naddcamera 1 2 3\naddcamera 4 5 6\nautofovsize -12\ngate 3 7 300 5\nfov -45\n"
                 "addcamera 7 8 9\nnonsense line\ngate -2 4\naddcamera 1 1 1\ngate 9\n",
                 FLAT);
    ASSERT_EQ(t.cameras.size(), 4u);
    EXPECT_FLOAT_EQ(t.cameras[0].fov, 60);
    EXPECT_FLOAT_EQ(t.cameras[1].fov, 90);
    EXPECT_FLOAT_EQ(t.cameras[2].fov, 45);
    EXPECT_FLOAT_EQ(t.cameras[2].auto_zoom_size, 12);
    EXPECT_FLOAT_EQ(t.cameras[0].position.y, 4);  // on the ground
    EXPECT_EQ(t.gate_camera[3], 2);
    EXPECT_EQ(t.gate_camera[7], 2);
    EXPECT_EQ(t.gate_camera[5], -1);  // after 300 the line is not read
    EXPECT_EQ(t.gate_camera[4], 3);   // -2 maps nothing, 4 still does
    EXPECT_EQ(t.gate_camera[9], 4);   // after the last camera: a camera that never came
}

TEST(Cameras, AutomaticSwitchingFollowsTheNextGate) {
    TimingGates timing = fifteen_gates();
    Trackside t;
    read_cameras(t, "gate 0 1 2\naddcamera 0 0 0\ngate 3 4 5 6 7 8 9 10 11 12 13\naddcamera 1 0 0\ngate 14\n", FLAT);
    t.auto_switch = true;
    t.camera = -1;  // the free camera stays
    switch_camera_by_gate(t, timing, 5);
    EXPECT_EQ(t.camera, -1);
    t.camera = 0;
    switch_camera_by_gate(t, timing, 5);
    EXPECT_EQ(t.camera, 1);
    EXPECT_TRUE(t.just_switched);
    switch_camera_by_gate(t, timing, 6);
    EXPECT_FALSE(t.just_switched);
    // Position 15 folds to checkpoint 2 (camera 0); 14 names no camera made.
    switch_camera_by_gate(t, timing, 15);
    EXPECT_EQ(t.camera, 0);
    switch_camera_by_gate(t, timing, 14);
    EXPECT_EQ(t.camera, 0);
    switch_camera_by_gate(t, timing, -4);  // below 0 counts as 0
    EXPECT_EQ(t.camera, 0);
    t.auto_switch = false;
    switch_camera_by_gate(t, timing, 5);
    EXPECT_EQ(t.camera, 0);
}

}  // namespace
