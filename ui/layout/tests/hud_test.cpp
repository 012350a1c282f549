// HUD values and layout from plain inputs: the tachometer, gear cell, lean
// ring, pitboard, race description, blue-flag line, map, status lines and
// ticker.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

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

// Boxes of what a draw list puts on the screen, in window pixels.
struct Box {
    float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
    bool meets(const Box& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};
Box quad_box(const DrawQuad& q) {
    Box b;
    for (size_t k = 0; k < 4; k++) {
        b.x0 = std::min(b.x0, q.x[k]), b.x1 = std::max(b.x1, q.x[k]);
        b.y0 = std::min(b.y0, q.y[k]), b.y1 = std::max(b.y1, q.y[k]);
    }
    return b;
}
Box text_box(const DrawText& t) { return {t.x, t.y, t.x + layout_text_width(t.text) * t.size, t.y + t.size}; }
Box picture_box(const DrawList& d, const std::string& texture) {
    for (const DrawItem& i : d.items)
        if (i.kind == DrawItem::QUAD && i.quad.texture == texture) return quad_box(i.quad);
    ADD_FAILURE() << "no " << texture;
    return {};
}
std::vector<Box> boxes(const DrawList& d, DrawItem::Kind kind) {
    std::vector<Box> out;
    for (const DrawItem& i : d.items)
        if (i.kind == kind) out.push_back(kind == DrawItem::QUAD ? quad_box(i.quad) : text_box(i.text));
    return out;
}
Box text_box_of(const DrawList& d, const std::string& t) {
    for (const DrawItem& i : d.items)
        if (i.kind == DrawItem::TEXT && i.text.text == t) return text_box(i.text);
    ADD_FAILURE() << "no text " << t;
    return {};
}

// Everything the HUD can show at once, at the default window, a wide one
// and a small one: the trackside ticker keeps off the tachometer, the
// pitboard and the map; the speed readout off the instruments; the status
// lines below the blue-flag band, which ends at the map; "Paused" below the
// race description.
TEST(Hud, TheElementsKeepOffEachOther) {
    for (auto [w, h] : {std::pair{640, 480}, std::pair{1280, 720}, std::pair{320, 240}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        HudInputs in = riding(w, h);
        in.speed = 58.7f;  // ft/s: 40 mph
        in.map_picture = "@tracks/t/map.png";
        in.terrain_extent = 1000;
        in.blue_flag = " 42 (2.0) ";
        in.since_reset = 0;
        in.track_name = "Veviredoze";
        in.laps = 3;
        in.completed_laps = 2;
        in.last_lap = in.best_lap = 83.4;
        in.remote = true;
        in.name = "Visitor";
        in.notice = "Let off the throttle: the gate can't drop onto a bike pushing it";
        const DrawList hud = layout_hud(in);
        const HudPlaces places = hud_places(in);
        const Box tach = picture_box(hud, "!@tach.png"), board = picture_box(hud, "!@pitboard.png");
        const Box map = picture_box(hud, in.map_picture);
        EXPECT_NEAR(map.y1, places.map_bottom, 0.01);

        for (const DrawItem& i : hud.items)  // the blue band ends at the map
            if (i.kind == DrawItem::QUAD && i.quad.colour[0].b == 1 && i.quad.colour[0].g == 0.5f)
                EXPECT_FALSE(quad_box(i.quad).meets(map));
        const Box speed = text_box_of(hud, "40 mph");
        for (const Box& b : {tach, board, map}) EXPECT_FALSE(speed.meets(b));
        EXPECT_GT(speed.x1, tach.x0) << "over the tachometer's side of the screen";

        TickerInputs t;
        t.width = w, t.height = h, t.clock = 3.3;
        t.entries = {{1, "20", "Roborider", 0}, {2, "42", "Visitor", 1.5}};
        t.finish_lap = 3;
        t.map_bottom = places.map_bottom;
        const DrawList ticker = layout_tv_ticker(t);
        for (const Box& q : boxes(ticker, DrawItem::QUAD))
            for (const Box& b : {tach, board, map, speed}) EXPECT_FALSE(q.meets(b));

        StatusInputs st;
        st.width = w, st.height = h, st.top = places.band_bottom;
        st.draw_fps = st.draw_time = true;
        st.console_lines = {"Welcome\n"};
        for (const Box& b : boxes(layout_status_lines(st), DrawItem::TEXT)) EXPECT_GE(b.y0, h / 15.0f - 0.01f);

        const Box paused = text_box_of(layout_paused(w, h), "Paused");
        for (const std::string& line : {in.track_name, std::string("3 laps")})
            EXPECT_FALSE(paused.meets(text_box_of(hud, line))) << line;
        // The notice of what holds the player up keeps off all of them.
        const Box notice = text_box_of(hud, in.notice);
        for (const Box& b : {paused, text_box_of(hud, in.track_name), text_box_of(hud, "3 laps"), map, tach, board})
            EXPECT_FALSE(notice.meets(b));
        in.since_reset = 10;  // the description gone: the notice under the map
        const Box later = text_box_of(layout_hud(in), in.notice);
        EXPECT_LT(later.y1, paused.y0);
        for (const Box& b : {map, tach, board}) EXPECT_FALSE(later.meets(b));
    }
}

TEST(Hud, TheSpeedReadoutInMilesPerHour) {
    // 1 mph = 22/15 ft/s.
    const std::pair<float, const char*> cases[] = {{0, "0 mph"}, {22, "15 mph"}, {-44, "30 mph"}, {NAN, "0 mph"}};
    for (const auto& [speed, text] : cases) EXPECT_EQ(speed_text(speed), text) << speed;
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
