#include "game/frame.h"
#include "game/controls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>

namespace {
// A wall clock the test moves: sleeping advances it exactly.
struct FakeClock {
    double t = 100.0;
    Clock clock() {
        return {[this] { return t; }, [this](double s) { t += s; }};
    }
};

// One frame of the loop: timing, the frame's share, the tic loop.
int frame(FrameTiming& ft, FakeClock& fc, const FrameSettings& s, double render_seconds,
          std::deque<std::pair<double, int>>* events = nullptr, std::vector<std::pair<int, int>>* landed = nullptr) {
    fc.t += render_seconds;
    FrameStep step = frame_timing_step(ft, s, fc.clock());
    advance_frame(ft, step.duration);
    int tic = 0;
    int n = run_tic_loop(
        ft, step.now,
        [&](double instant, bool all) {
            if (!events) return;
            while (!events->empty() && (all || events->front().first <= instant)) {
                landed->push_back({events->front().second, tic});
                events->pop_front();
            }
        },
        [&] { tic++; });
    ft.last_frame_time = step.now;
    return n;
}
}  // namespace

TEST(FrameTiming, LongFrameIsCappedAt16Tics) {
    FakeClock fc;
    FrameTiming ft;
    ft.last_frame_time = fc.t;
    EXPECT_EQ(frame(ft, fc, {}, 1.0), 16);
    EXPECT_EQ(ft.histogram[7], 1);  // 1 s is 128 tics: the last bucket
    EXPECT_DOUBLE_EQ(ft.longest, 0.125);
    // A quick frame sleeps up to one tic and runs exactly one.
    EXPECT_EQ(frame(ft, fc, {}, 0.001), 1);
    EXPECT_EQ(ft.histogram[0], 1);
}

TEST(FrameTiming, LockFpsAndWarp) {
    FakeClock fc;
    FrameTiming ft;
    ft.last_frame_time = fc.t;
    FrameSettings lock{30, false, false};
    int total = 0;
    for (int i = 0; i < 30; i++) total += frame(ft, fc, lock, i % 3 ? 0.001 : 0.05);
    EXPECT_NEAR(total, 128, 1);

    // Below 8 fps the lock is still exact: 4 fps frames last 0.25 s and run
    // 32 tics; below 1 fps a frame lasts 1 s.
    struct Slow {
        float fps;
        int tics;
        double seconds;
    } slow[] = {{4, 32, 0.25}, {2, 64, 0.5}, {0.001f, 128, 1.0}};
    for (const Slow& c : slow) {
        FrameTiming t;
        t.last_frame_time = fc.t;
        double before = fc.t;
        EXPECT_EQ(frame(t, fc, {c.fps, false, false}, 0.01), c.tics) << c.fps;
        EXPECT_NEAR(fc.t - before, c.seconds, 1e-9) << c.fps;
    }

    FrameTiming warp;
    warp.last_frame_time = fc.t;
    EXPECT_EQ(frame(warp, fc, {0, true, false}, 0.002), 100);
    EXPECT_EQ(frame(warp, fc, {0, true, false}, 0.5), 100);
}

TEST(FrameTiming, EventsLandInTheTicTheyPrecede) {
    FakeClock fc;
    FrameTiming ft;
    ft.last_frame_time = fc.t;
    // The frame ends at t0 + 0.125 and covers 16 tics ending then: tic k
    // (0-based) stands for the instant t0 + (k + 1) / 128.
    double t0 = fc.t;
    std::deque<std::pair<double, int>> events = {
        {t0 + 0.5 / 128, 0}, {t0 + 1.0 / 128, 1}, {t0 + 1.5 / 128, 2}, {t0 + 10.2 / 128, 3}, {t0 + 0.2, 4}};
    std::vector<std::pair<int, int>> landed;
    EXPECT_EQ(frame(ft, fc, {}, 0.125, &events, &landed), 16);
    // The last tic's instant is now: everything still pending is taken.
    std::vector<std::pair<int, int>> expect = {{0, 0}, {1, 0}, {2, 1}, {3, 10}, {4, 15}};
    EXPECT_EQ(landed, expect);
    EXPECT_TRUE(events.empty());
}

TEST(FrameTiming, NetworkScaling) {
    double tic = TIC_SECONDS;
    EXPECT_DOUBLE_EQ(net_time_scale(0.01, 1000, 1001, 0), 0.01);       // in step
    EXPECT_DOUBLE_EQ(net_time_scale(0.01, 1000, 800, 0), 0.005);        // far ahead: half speed
    EXPECT_DOUBLE_EQ(net_time_scale(0.01, 10, 400, 1700), 0.04);        // behind before the start: 4x
    EXPECT_DOUBLE_EQ(net_time_scale(0.01, 2000, 2100, 1700), 0.01125);  // behind in the race: 1.125x
    EXPECT_NEAR(net_time_scale(1.0, 2000, 2002, 1700), 1 + 8 * tic * 0.125, 1e-12);
}

TEST(Controls, ApplyingTheControls) {
    float clutch = 0;
    ControlState st;
    ControlSettings s;
    s.reverse_steering = true;
    s.sticky_dab = true;
    ControlVector c;
    c.v[CONTROL_STEER] = 0.5f;
    c.v[CONTROL_SHIFT] = 0.6f;
    c.v[CONTROL_SIT_DAB] = 1;
    auto apply = [&] {
        std::array<float, BIKE_INPUT_COUNT> in = bike_inputs(st, c, s, clutch);
        clutch = in[INPUT_CLUTCH];
        return in;
    };
    std::array<float, BIKE_INPUT_COUNT> in = apply();
    EXPECT_FLOAT_EQ(in[INPUT_STEER], -0.5f);
    EXPECT_FLOAT_EQ(in[INPUT_GEAR], 1);
    EXPECT_FLOAT_EQ(in[INPUT_SIT_DAB], 1);        // rising edge: on
    EXPECT_FLOAT_EQ(clutch, 4 * float(TIC_SECONDS));  // engaging from 0
    EXPECT_FLOAT_EQ(apply()[INPUT_SIT_DAB], 1);   // held: stays
    c.v[CONTROL_SIT_DAB] = 0;
    apply();
    c.v[CONTROL_SIT_DAB] = 1;
    EXPECT_FLOAT_EQ(apply()[INPUT_SIT_DAB], 0);   // second rising edge: off
    for (int i = 0; i < 40; i++) apply();
    EXPECT_FLOAT_EQ(clutch, 1);                   // full engagement after 0.25 s
    c.v[CONTROL_CLUTCH] = 0.5f;
    apply();
    EXPECT_FLOAT_EQ(clutch, 1 - 0.5f * 8 / 7);    // letting out is immediate

    // Time-trial abort: once per press of back up, from the depth reached.
    s.time_trial = s.time_trial_abort = true;
    c.v[CONTROL_BACK_UP] = 1;
    EXPECT_EQ(time_trial_abort(st, c, s), 2);
    EXPECT_EQ(time_trial_abort(st, c, s), -1);
    EXPECT_EQ(st.restart_depth, 3);
    c.v[CONTROL_BACK_UP] = 0;
    c.v[CONTROL_THROTTLE] = 1;
    EXPECT_EQ(time_trial_abort(st, c, s), -1);
    c.v[CONTROL_BACK_UP] = 1;
    EXPECT_EQ(time_trial_abort(st, c, s), 2);    // throttle brought the depth back to 2
}

TEST(Controls, PreviousAndNextBike) {
    std::vector<int> order = {7, 3, 12};
    EXPECT_EQ(step_viewed_slot(order, 3, 1), 12);
    EXPECT_EQ(step_viewed_slot(order, 12, 1), 12);  // not past the last
    EXPECT_EQ(step_viewed_slot(order, 7, -1), 7);   // not before the first
    EXPECT_EQ(step_viewed_slot(order, 3, -1), 7);
    // The viewed slot is not in the order: the first entry, never index -1.
    EXPECT_EQ(step_viewed_slot(order, 99, -1), 7);
    EXPECT_EQ(step_viewed_slot(order, 99, 1), 7);
    EXPECT_EQ(step_viewed_slot({}, 5, 1), 5);
}

TEST(Controls, ChaseOrbitAndViewModes) {
    ChaseCamera cam;
    ControlVector c;
    c.v[CONTROL_STEER] = 1;
    c.v[CONTROL_THROTTLE] = 1;
    for (int i = 0; i < 1024; i++) chase_controls(cam, c);
    EXPECT_NEAR(std::abs(cam.angle), 0, 1e-3);   // two half turns wrap round
    EXPECT_FLOAT_EQ(cam.distance, 0.25f);        // never closer

    EXPECT_EQ(next_view_mode(ViewMode::RIDER, true), ViewMode::EDITOR);
    EXPECT_EQ(next_view_mode(ViewMode::RIDER, false), ViewMode::CHASE);
    EXPECT_EQ(next_view_mode(ViewMode::CHASE, false), ViewMode::TRACKSIDE);
    EXPECT_EQ(next_view_mode(ViewMode::TRACKSIDE, false), ViewMode::RIDER);
    EXPECT_EQ(next_view_mode(ViewMode::NO_TRACK, false), ViewMode::RIDER);

    EXPECT_EQ(select_view_mode(ViewMode::NO_TRACK, {true, true, false, false}), ViewMode::RIDER);
    EXPECT_EQ(select_view_mode(ViewMode::NO_TRACK, {true, false, false, false}), ViewMode::TRACKSIDE);
    EXPECT_EQ(select_view_mode(ViewMode::TRACKSIDE, {true, true, true, false}), ViewMode::RIDER);
    EXPECT_EQ(select_view_mode(ViewMode::TRACKSIDE, {true, true, true, true}), ViewMode::TRACKSIDE);  // spy
    EXPECT_EQ(select_view_mode(ViewMode::CHASE, {true, true, true, false}), ViewMode::CHASE);
    EXPECT_EQ(select_view_mode(ViewMode::RIDER, {true, false, false, false}), ViewMode::TRACKSIDE);
    EXPECT_EQ(select_view_mode(ViewMode::RIDER, {false, true, true, false}), ViewMode::NO_TRACK);

    EXPECT_EQ(engine_sound_factor(false, ViewMode::RIDER, false, true), 1);
    EXPECT_EQ(engine_sound_factor(false, ViewMode::RIDER, true, true), 0);
    EXPECT_EQ(engine_sound_factor(false, ViewMode::RIDER, true, false), 0.25f);
    EXPECT_EQ(engine_sound_factor(true, ViewMode::RIDER, false, true), 0);
}

TEST(Controls, TracksideCamerasScreenshotsAndStutter) {
    TracksideControl t;
    bool auto_switch = false;
    ControlVector c;
    c.v[CONTROL_SIT_DAB] = 1;
    c.v[CONTROL_THROTTLE] = 1;
    float moved = 0;
    for (int i = 0; i < 2 * 128; i++) moved += trackside_controls(t, auto_switch, c);
    EXPECT_TRUE(auto_switch);  // one rising edge
    EXPECT_NEAR(t.zoom_velocity, 2 * (80 - 60), 0.01);
    EXPECT_GT(moved, 0);
    c = ControlVector{};
    for (int i = 0; i < 128; i++) trackside_controls(t, auto_switch, c);
    EXPECT_FLOAT_EQ(t.zoom_velocity, 0);  // decays to rest

    EXPECT_EQ(camera_for_digit(0, 3), -1);  // the free camera
    EXPECT_EQ(camera_for_digit(2, 3), 1);
    EXPECT_EQ(camera_for_digit(9, 3), 2);
    EXPECT_EQ(camera_for_digit(5, 0), -1);

    EXPECT_EQ(first_screenshot_number({}), 0);
    EXPECT_EQ(first_screenshot_number({"screenshot003.png", "demos/x.qzdemo", "screenshot012.ppm", "screenshotx"}), 13);
    // Counted in 64 bits from the digits alone: no sign, no wrap past 2^31 or
    // 2^32, and a number past 64 bits is no number.
    struct Case {
        const char* name;
        int64_t next;
    } cases[] = {
        {"screenshot-1.png", 0},
        {"screenshot+5.png", 0},
        {"screenshot 5.png", 0},
        {"screenshot2147483647.png", 2147483648LL},
        {"screenshot4294967295.png", 4294967296LL},
        {"screenshot9223372036854775806.png", 9223372036854775807LL},
        {"screenshot9223372036854775807.png", 0},
        {"screenshot99999999999999999999.png", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(first_screenshot_number({"screenshot002.png", c.name}), std::max<int64_t>(3, c.next)) << c.name;

    StutterCheck s{0.05, 1.0};
    int before = console_message_count();
    check_stutter(s, 1.01, "draw");
    EXPECT_EQ(console_message_count(), before);
    check_stutter(s, 1.2, "flip");
    EXPECT_EQ(console_message_count(), before + 1);
    EXPECT_NE(std::string(console_last_messages(1)).find("Stutter in flip - 0.19"), std::string::npos);
}
