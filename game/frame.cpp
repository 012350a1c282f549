// Frame timing and the tic loop.
#include "game/frame.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {
int histogram_bucket(double elapsed) {
    double tics = elapsed / TIC_SECONDS;
    int b = 0;
    for (double limit = 1; b < FRAME_HISTOGRAM_BUCKETS - 1 && tics >= limit; limit *= 2) b++;
    return b;
}
}  // namespace

FrameStep frame_timing_step(FrameTiming& t, const FrameSettings& s, const Clock& clock) {
    double now = clock.now();
    double elapsed = now - t.last_frame_time;
    t.histogram[size_t(histogram_bucket(elapsed))]++;
    double duration;
    if (!s.connected && s.lock_fps > 0) {
        // An exact lock, also below 8 fps (a 4 fps lock runs 32 tics a
        // frame); the 0.125 s cap is for catching up after a stall, not
        // for this. Below 1 fps frames last 1 s, so a close is seen.
        double period = std::fmin(1.0 / s.lock_fps, MAX_LOCKED_FRAME_SECONDS);
        if (elapsed < period && clock.sleep) clock.sleep(period - elapsed);
        duration = period;
        now = clock.now();
    } else if (!s.connected && s.warp) {
        duration = WARP_TICS_PER_FRAME * TIC_SECONDS;
    } else {
        while (elapsed < TIC_SECONDS) {
            if (clock.sleep) clock.sleep(TIC_SECONDS - elapsed);
            double later = clock.now();
            if (later <= now) {  // a clock that does not move: do not spin
                elapsed = TIC_SECONDS;
                break;
            }
            now = later;
            elapsed = now - t.last_frame_time;
        }
        duration = std::fmin(elapsed, MAX_FRAME_SECONDS);
    }
    t.shortest = std::fmin(t.shortest, duration);
    t.longest = std::fmax(t.longest, duration);
    return {now, duration};
}

double net_time_scale(double duration, int local_tic, int server_tic, int gate_drop_tic) {
    double d = (server_tic - local_tic - 1) * TIC_SECONDS;
    if (d < 0) return duration * (clampd(d + 1, 0, 1) + 1) * 0.5;
    if (local_tic < gate_drop_tic) return duration * (clampd(d, 0, 1) * 3 + 1);
    return duration * (clampd(8 * d, 0, 1) * 0.125 + 1);
}

void advance_frame(FrameTiming& t, double duration) {
    t.target_sim_time += duration;
    t.real_time += duration;
}

int run_tic_loop(FrameTiming& t, double now, const std::function<void(double, bool)>& take_events,
                 const std::function<void()>& tic) {
    int tics = 0;
    while (t.simulated_time < t.target_sim_time) {
        t.simulated_time += TIC_SECONDS;
        double instant = now - t.target_sim_time + t.simulated_time;
        if (take_events) take_events(instant, instant >= now);
        if (tic) tic();
        tics++;
    }
    return tics;
}
