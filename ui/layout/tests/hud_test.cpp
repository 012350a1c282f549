// HUD values and layout from plain inputs: the tachometer, gear cell, lean
// ring, pitboard, race description, blue-flag line, map, status lines and
// ticker.
#include <gtest/gtest.h>

#include <cmath>

#include "ui/layout/ui_layout.h"

namespace {

HudInputs riding(int width = 640, int height = 480) {
    HudInputs in;
    in.width = width;
    in.height = height;
    in.has_bike = true;
    in.number = "42";
    in.place = 1;
    return in;
}

// The red quad of the tachometer: its far end (the tip) in window pixels.
bool needle_tip(const DrawList& d, float& x, float& y) {
    for (const DrawItem& i : d.items) {
        const DrawQuad& q = i.quad;
        if (i.kind != DrawItem::QUAD || !q.texture.empty() || q.colour[0].r != 1 || q.colour[0].g != 0) continue;
        x = (q.x[1] + q.x[2]) / 2;
        y = (q.y[1] + q.y[2]) / 2;
        return true;
    }
    return false;
}

TEST(Tachometer, TheNeedleTurnsFromMinus135ThroughUpTo135) {
    struct Case {
        float rpm, degrees;
    } cases[] = {{0, -135}, {8000, 0}, {16000, 135}, {4000, -67.5f}};
    for (const Case& c : cases) EXPECT_NEAR(tach_needle_degrees(c.rpm), c.degrees, 1e-3) << c.rpm;
    // In the layout: straight above the tachometer's centre at 8000 rpm, to
    // its lower left at 0.
    HudInputs in = riding();
    const float size = 0.2334f * 480, cx = 640 - size / 2, cy = 480 - size / 2;
    float x, y;
    in.rpm = 8000;
    ASSERT_TRUE(needle_tip(layout_hud(in), x, y));
    EXPECT_NEAR(x, cx, 0.01);
    EXPECT_LT(y, cy - size * 0.3f);
    in.rpm = 0;
    ASSERT_TRUE(needle_tip(layout_hud(in), x, y));
    EXPECT_LT(x, cx - size * 0.2f);
    EXPECT_GT(y, cy + size * 0.2f);
}

TEST(Tachometer, TheGearPictureIsCellGearPlusOne) {
    struct Case {
        int gear, column, row;
    } cases[] = {{0, 1, 0}, {1, 2, 0}, {3, 1, 1}, {5, 0, 2}, {-7, 0, 0}};
    for (const Case& c : cases) {
        GearCell g = gear_cell(c.gear);
        EXPECT_EQ(g.column, c.column) << c.gear;
        EXPECT_EQ(g.row, c.row) << c.gear;
    }
}

TEST(LeanRing, RedPast36DegreesWithStepsByTheLean) {
    struct Case {
        float lean;
        bool red;
        int steps;
        float from, to;
    } cases[] = {
        {0.7f, true, 8, -90, 0.7f * 57.29578f - 90},
        {-0.3f, false, 4, 90, 90 - 0.3f * 57.29578f},
        {0, false, 2, -90, -90},
    };
    for (const Case& c : cases) {
        LeanRing r = lean_ring({std::sin(c.lean), std::cos(c.lean), 0}, {1, 0, 0}, {0, 1, 0});
        ASSERT_TRUE(r.shown) << c.lean;
        EXPECT_EQ(r.red, c.red) << c.lean;
        EXPECT_EQ(r.steps, c.steps) << c.lean;
        EXPECT_NEAR(r.from_degrees, c.from, 1e-3) << c.lean;
        EXPECT_NEAR(r.to_degrees, c.to, 1e-3) << c.lean;
    }
    EXPECT_FALSE(lean_ring({NAN, 1, 0}, {1, 0, 0}, {0, 1, 0}).shown);
}

TEST(Pitboard, PlaceLapsGapAndLapTimes) {
    EXPECT_EQ(lap_time_text(83.47), "1:23.4");
    EXPECT_EQ(lap_time_text(59.99), "0:59.9");
    EXPECT_EQ(lap_time_text(600), "10:00.0");
    HudInputs in = riding();
    in.place = 3;
    in.completed_laps = 1;  // one lap: neither Last nor Best
    in.gap = -1.26;
    EXPECT_EQ(pitboard_lines(in), (std::vector<std::string>{"42", "L2 P3", "-1.3 "}));
    in.completed_laps = 2;
    in.last_lap = 83.47;
    in.best_lap = 83.47;
    in.gap = 0;  // fewer than two riders
    EXPECT_EQ(pitboard_lines(in),
              (std::vector<std::string>{"42", "L3 P3", "+0.0 ", "Last - 1:23.4 ", "Best - 1:23.4"}));
    in.time_trial = true;
    EXPECT_EQ(pitboard_lines(in)[1], "P3");
    EXPECT_TRUE(layout_hud(in).has_text("Last - 1:23.4 "));
    in.laps_down = 2;  // lapped: laps, not the seconds since the leader passed
    EXPECT_EQ(pitboard_lines(in)[2], "-2 Laps ");
}

TEST(Description, LapsMinutesOrBothFadingOverTheThirdSecond) {
    HudInputs in = riding();
    struct Case {
        int tics, laps;
        const char* text;
    } cases[] = {{0, 3, "3 laps"}, {5 * 60 * 128, 0, "5 minutes"}, {10 * 60 * 128 + 20, 2, "10 minutes + 2 laps"}};
    for (const Case& c : cases) {
        in.race_length_tics = c.tics;
        in.laps = c.laps;
        EXPECT_EQ(description_line(in), c.text);
    }
    EXPECT_FLOAT_EQ(description_opacity(0), 1);
    EXPECT_FLOAT_EQ(description_opacity(2.5), 0.5f);
    EXPECT_FLOAT_EQ(description_opacity(3), 0);
    in.track_name = "Veviredoze";
    in.since_reset = 2.5;
    DrawList d = layout_hud(in);
    bool half = false;
    for (const DrawItem& i : d.items)
        if (i.kind == DrawItem::TEXT && i.text.text == "Veviredoze") half = i.text.colour.a == 0.5f;
    EXPECT_TRUE(half);
    in.since_reset = 3;
    EXPECT_FALSE(layout_hud(in).has_text("Veviredoze"));
    in.in_series = true;
    in.event_name = "Round 2";
    in.since_reset = 1;
    EXPECT_TRUE(layout_hud(in).has_text("Round 2"));
}

// A viewed rider at g gates whose crossing at every position p is 1000 + 100 p.
RiderRace viewed_race(int g) {
    RiderRace r;
    for (int p = 0; p < g; p++) set_crossing(r, p, 1000 + 100 * p);
    r.gates_passed = g;
    return r;
}

TEST(BlueFlag, ARiderALapUpCloseBehindIsListed) {
    RiderRace r = viewed_race(20);
    BlueFlagInputs in;
    in.viewed = &r;
    in.gates = 20;
    in.last_crossing = crossing(r, 19);
    in.first_lap = 15;
    in.normal_lap = 13;
    // G = 33: one lap up; his last gate (32) is position 19 a lap earlier,
    // which the viewed rider crossed at tic 2900.
    in.ahead = {{"42", 33, 2900 + 256}};
    EXPECT_EQ(blue_flag_line(in), " 42 (2.0) ");
    in.ahead = {{"42", 33, 2900 + 512}};  // 4 s behind: not listed
    EXPECT_EQ(blue_flag_line(in), "");
    in.ahead = {{"42", 21, 2900 + 64}};  // the same lap: no flag
    EXPECT_EQ(blue_flag_line(in), "");
    in.ahead = {{"7", 46, 2900 + 128}, {"123456789", 33, 2900 + 256}};  // two laps up; numbers cut to 5
    EXPECT_EQ(blue_flag_line(in), " 7 (1.0)  12345 (2.0) ");
    // A normal lap longer than the first: the gate a lap earlier would be
    // before the list. Read through the accessor, it is simply not there.
    RiderRace shortr = viewed_race(3);
    in.viewed = &shortr;
    in.gates = 3;
    in.first_lap = 2;
    in.normal_lap = 13;
    in.ahead = {{"42", 4, 1300}};
    EXPECT_EQ(blue_flag_line(in), "");
    in.normal_lap = 0;
    EXPECT_EQ(blue_flag_line(in), "");
    // The line stays below 984 characters.
    in.viewed = &r;
    in.gates = 20;
    in.first_lap = 15;
    in.normal_lap = 13;
    in.ahead.assign(200, {"42", 33, 2900 + 256});
    std::string line = blue_flag_line(in);
    EXPECT_LT(line.size(), 984u);
    EXPECT_GT(line.size(), 900u);
}

TEST(BlueFlag, TheBandRunsAcrossTheTop) {
    HudInputs in = riding();
    in.blue_flag = " 42 (2.0) ";
    DrawList d = layout_hud(in);
    bool band = false;
    for (const DrawItem& i : d.items)
        if (i.kind == DrawItem::QUAD && i.quad.colour[0].b == 1 && i.quad.colour[0].g == 0.5f && i.quad.y[0] == 0 &&
            i.quad.x[1] == 640)
            band = true;
    EXPECT_TRUE(band);
    EXPECT_TRUE(d.has_text(" 42 (2.0) "));
}

TEST(Map, RidersOrderAndTheViewedArrowOnThePicture) {
    HudInputs in = riding();
    in.map_picture = "@tracks/t/map.png";
    in.terrain_extent = 1000;
    in.visible = {{500, 500, false}};
    in.order = {{500, 500, false}};
    in.viewed_x = 500;
    in.viewed_z = 250;
    in.heading = 0;  // towards +x: the arrow's tip right of its centre
    const float side = 0.2334f * 480, x0 = 640 - side;
    DrawList d = layout_hud(in);
    bool picture = false, red_arrow = false;
    for (const DrawItem& i : d.items) {
        const DrawQuad& q = i.quad;
        if (i.kind != DrawItem::QUAD) continue;
        if (q.texture == in.map_picture) picture = q.x[0] == x0 && q.y[0] == 0;
        if (q.texture.empty() && q.colour[0].r == 1 && q.colour[0].g == 0 && q.y[0] < side) {
            red_arrow = true;
            EXPECT_GT(q.x[0], x0 + side / 2);  // the tip
            EXPECT_NEAR(q.y[0], side / 4, 0.01);
        }
    }
    EXPECT_TRUE(picture);
    EXPECT_TRUE(red_arrow);
    in.map_picture.clear();
    d = layout_hud(in);
    for (const DrawItem& i : d.items) EXPECT_FALSE(i.kind == DrawItem::QUAD && i.quad.y[0] == 0 && i.quad.x[1] == 640);
}

TEST(StatusLines, InTheirOrderWithTheirFormats) {
    StatusInputs in;
    in.width = 640;
    in.height = 480;
    in.draw_fps = in.draw_time = in.draw_ping = in.draw_speed = true;
    in.longest_frame = 0.02;
    in.race_time = 83.47;
    in.has_bike = true;
    in.speed = 44;
    in.dabbing = true;
    in.console_lines = {"first\n", "second\n"};
    EXPECT_EQ(status_lines(in), (std::vector<std::string>{"FPS - 50", "Time - 1:23.4 ", "Speed - 30.00", "Dabbing!",
                                                          "first", "second"}));
    in.ping_known = true;
    in.ping_ms = 125;
    in.offset_ms = -31;
    in.longest_frame = 0;
    in.render_stats = true;
    in.stats = {{{1, 2}}, {{3, 4}}, {{5, 6}}, {{7, 8}}, {{9, 10}}, {{11, 12}}};
    std::vector<std::string> lines = status_lines(in);
    EXPECT_EQ(lines[0], "FPS - 0");
    EXPECT_EQ(lines[2], "Ping - 125ms (-31ms offset)");
    EXPECT_EQ(lines[4], "Ground polygons - 1 max=2");
    EXPECT_EQ(lines[9], "Shader Changes - 11 max=12");
    EXPECT_EQ(lines[12], "Erode buffered - 0");
    in.ping_known = false;
    EXPECT_EQ(status_lines(in)[2], "Speed - 30.00");
}

TEST(Ticker, BlocksScrollOneEveryTwoSecondsAndStayBounded) {
    TickerInputs in;
    in.width = 1280;
    in.height = 480;
    in.entries = {{1, "20", "Roborider", 0}, {2, "31", "Roborider", 1.5}, {3, "99", "Player", 0}};
    in.finish_lap = 3;
    in.clock = 5;  // block 2 of 4 first, shifted by half a block
    DrawList d = layout_tv_ticker(in);
    const float unit = 480.0f / 40, block = 21.5f * unit;
    std::vector<std::string> texts = d.texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0], "3");
    EXPECT_TRUE(d.has_text("  1.500"));
    EXPECT_TRUE(d.has_text("Lap 1"));
    bool first_band = false;
    for (const DrawItem& i : d.items)
        if (i.kind == DrawItem::QUAD && i.quad.colour[0].r == 0 && std::fabs(i.quad.x[0] + block / 2) < 0.01f)
            first_band = true;
    EXPECT_TRUE(first_band);
    in.leader_laps = 3;
    EXPECT_FALSE(layout_tv_ticker(in).has_text("Lap 4"));
    // A screen many blocks wide is covered by a bounded number of blocks; a
    // clock that is not a number draws nothing.
    in.width = 100000000;
    EXPECT_LE(layout_tv_ticker(in).items.size(), size_t(MAX_TICKER_BLOCKS * 8 + 64));
    in.clock = NAN;
    EXPECT_TRUE(layout_tv_ticker(in).items.empty());
    in.clock = 1;
    in.width = 0;
    EXPECT_TRUE(layout_tv_ticker(in).items.empty());
}

TEST(Hud, TheRemoteRidersNameAndNothingWithoutABike) {
    HudInputs in = riding();
    in.remote = true;
    in.name = "Visitor";
    EXPECT_TRUE(layout_hud(in).has_text("Visitor"));
    in.has_bike = false;
    DrawList d = layout_hud(in);
    EXPECT_FALSE(d.has_text("Visitor"));
    for (const DrawItem& i : d.items) EXPECT_NE(i.quad.texture, "!@tach.png");
}

}  // namespace
