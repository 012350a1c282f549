// Frame timing and the tic loop: how much simulated time a frame of the
// main loop covers, and running whole tics until the simulation catches up.
#pragma once

#include "common/common.h"

#include <array>
#include <functional>

// An injected wall clock: seconds on one monotonic origin, and a sleep.
struct Clock {
    std::function<double()> now;
    std::function<void(double seconds)> sleep;
};

inline constexpr int FRAME_HISTOGRAM_BUCKETS = 8;
inline constexpr double MAX_FRAME_SECONDS = 0.125;  // 16 tics
inline constexpr double MAX_LOCKED_FRAME_SECONDS = 1;  // --lock-fps below 1
inline constexpr int WARP_TICS_PER_FRAME = 100;

// Frame-loop state: one run of the main loop.
struct FrameTiming {
    double last_frame_time = 0;   // wall clock at the end of the previous timing step
    double target_sim_time = 0;   // scaled real time since start
    double simulated_time = 0;    // covered by the tics run so far
    double real_time = 0;         // the real-time clock (message expiry, time-outs)
    std::array<int, FRAME_HISTOGRAM_BUCKETS> histogram{};  // <1, <2, <4 ... <64, >=64 tics
    double shortest = 1.0, longest = 0;
};
struct FrameSettings {
    float lock_fps = 0;
    bool warp = false;
    bool connected = false;
};
struct FrameStep {
    double now;       // the wall clock read by the step (instant of the tic loop)
    double duration;  // simulated seconds this frame, before network scaling
};
// Measures the frame, sleeping as needed: lock-fps frames last exactly
// 1/lock_fps (never more than 1 s), warp frames 100 tics, other frames
// their wall time, at least one tic and at most 0.125 s.
FrameStep frame_timing_step(FrameTiming& t, const FrameSettings& s, const Clock& clock);
// While connected: scales the duration to track the server's tic.
double net_time_scale(double duration, int local_tic, int server_tic, int gate_drop_tic);
// Adds the frame's duration to the simulation target and the real-time clock.
void advance_frame(FrameTiming& t, double duration);

// Runs whole tics until simulated time catches up with the target. Before
// each tic, take_events(instant, all) is called: it must apply every pending
// event time-stamped no later than the tic's wall-clock instant (all of them
// when `all` is set, i.e. the instant is not in the past). Returns tics run.
int run_tic_loop(FrameTiming& t, double now, const std::function<void(double instant, bool all)>& take_events,
                 const std::function<void()>& tic);
