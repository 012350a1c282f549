// Frame timing, the tic loop, the controls and the per-frame view rules.
#include "core/core.h"
#include "physics/ride.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {
// Converts the gap to tics and counts doublings. Bucket 0 holds gaps under one tic, and bucket b
// holds gaps of 2^(b-1) up to 2^b tics. The last bucket takes everything longer. Example: 3 tics
// passes limits 1 and 2 but not 4, giving bucket 2. A zero or negative gap falls in bucket 0.
int histogram_bucket(double elapsed) {
    double tics = elapsed / TIC_SECONDS;
    int b = 0;
    for (double limit = 1; b < FRAME_HISTOGRAM_BUCKETS - 1 && tics >= limit; limit *= 2) b++;
    return b;
}
}  // namespace

// The raw gap since t.last_frame_time goes into the histogram before any sleeping. The duration
// then comes from one of three rules: an fps lock, warp, or waiting out at least one tic. The
// first two apply only when not connected. t.last_frame_time is only read here. The returned time
// and duration are left to the caller.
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
        // The sleep covers only what is left of the period. A frame that is already late gets no
        // sleep but still returns the full period, so the simulation advances by exactly the
        // locked amount.
        if (elapsed < period && clock.sleep) clock.sleep(period - elapsed);
        duration = period;
        // The clock is read again after sleeping, so the returned time is the time of waking.
        now = clock.now();
    } else if (!s.connected && s.warp) {
        // Warp advances a fixed number of tics per frame and never sleeps, so the simulation runs
        // as fast as frames can be drawn.
        duration = WARP_TICS_PER_FRAME * TIC_SECONDS;
    } else {
        // Loops until at least one tic has passed since the last frame. The clock is read again on
        // each pass because a sleep may wake early.
        while (elapsed < TIC_SECONDS) {
            if (clock.sleep) clock.sleep(TIC_SECONDS - elapsed);
            double later = clock.now();
            // When the clock does not move, elapsed is forced to exactly one tic, so the frame
            // goes ahead with a one-tic duration.
            if (later <= now) {  // a clock that does not move: do not spin
                elapsed = TIC_SECONDS;
                break;
            }
            now = later;
            elapsed = now - t.last_frame_time;
        }
        // Capping the duration means that after a long stall only MAX_FRAME_SECONDS is caught up.
        // The rest of the gap is dropped rather than run as tics.
        duration = std::fmin(elapsed, MAX_FRAME_SECONDS);
    }
    // The extremes track the chosen durations, not the raw gaps kept in the histogram.
    t.shortest = std::fmin(t.shortest, duration);
    t.longest = std::fmax(t.longest, duration);
    return {now, duration};
}

// d is how far the server is ahead, in seconds, beyond the one tic of lead counted as level. At or
// behind the server, the local clock slows, down to half speed when it is 1 s or more ahead.
// Before the gate drop it speeds up to 4x at 1 s behind. After the drop it speeds up by at most
// 1.125x, reached at 1/8 s behind. Example: server 1 s ahead before the drop gives duration * 4.
double net_time_scale(double duration, int local_tic, int server_tic, int gate_drop_tic) {
    double d = (server_tic - local_tic - 1) * TIC_SECONDS;
    if (d < 0) return duration * (clampd(d + 1, 0, 1) + 1) * 0.5;
    if (local_tic < gate_drop_tic) return duration * (clampd(d, 0, 1) * 3 + 1);
    return duration * (clampd(8 * d, 0, 1) * 0.125 + 1);
}

// Both clocks move by the same amount. run_tic_loop later catches simulated_time up to
// target_sim_time.
void advance_frame(FrameTiming& t, double duration) {
    t.target_sim_time += duration;
    t.real_time += duration;
}

// Each pass adds exactly one tic, so simulated_time ends at or up to one tic past the target. That
// overshoot makes the next frame run fewer tics. Example: a target 2.5 tics ahead runs 3 tics and
// leaves simulated_time half a tic ahead.
int run_tic_loop(FrameTiming& t, double now, const std::function<void(double, bool)>& take_events,
                 const std::function<void()>& tic) {
    int tics = 0;
    while (t.simulated_time < t.target_sim_time) {
        t.simulated_time += TIC_SECONDS;
        // Maps the tic back to a wall-clock instant, counting back from now by how far
        // simulated_time trails the target. The flag is true only for the final tic of the loop,
        // because instant >= now exactly when simulated_time has reached the target.
        double instant = now - t.target_sim_time + t.simulated_time;
        if (take_events) take_events(instant, instant >= now);
        if (tic) tic();
        tics++;
    }
    return tics;
}

// ---------------------------------------------------------------------------

void apply_controls(ControlState& st, const ControlVector& c, const ControlSettings& s, int slot,
                    const BikeInputHooks& bike, const std::function<void()>& restart_run) {
    const float* v = c.v;
    // Abort is armed only once back-up is released below 0.5. Holding back-up therefore restarts
    // once, not every tic. restart_run runs before the depth is raised, so it sees the old depth.
    // Throttle is checked afterwards, so throttle held on the same tic leaves depth 2.
    if (s.time_trial) {
        if (st.abort_armed) {
            if (v[CONTROL_BACK_UP] > 0.5f && s.time_trial_abort) {
                if (restart_run) restart_run();
                st.restart_depth++;
                st.abort_armed = false;
            }
        } else if (v[CONTROL_BACK_UP] < 0.5f) {
            st.abort_armed = true;
        }
        if (v[CONTROL_THROTTLE] > 0.5f) st.restart_depth = 2;
    }
    // When there is no set hook, every input below is dropped.
    auto set = [&](BikeInput in, float value) {
        if (bike.set) bike.set(slot, in, value);
    };
    set(INPUT_STEER, s.reverse_steering ? -v[CONTROL_STEER] : v[CONTROL_STEER]);
    set(INPUT_THROTTLE, v[CONTROL_THROTTLE]);
    set(INPUT_FRONT_BRAKE, v[CONTROL_FRONT_BRAKE]);
    set(INPUT_REAR_BRAKE, v[CONTROL_REAR_BRAKE]);
    // In sticky mode, each rising edge of the raw control toggles the latched sit_dab between 0
    // and 1. The latched value is sent instead of the raw one.
    float dab = v[CONTROL_SIT_DAB];
    if (s.sticky_dab) {
        if (st.last_dab_control <= 0.5f && dab > 0.5f) st.sit_dab = st.sit_dab > 0 ? 0.0f : 1.0f;
        dab = st.sit_dab;
    }
    // The raw value is stored even when sticky mode is off. Turning sticky mode on while the
    // control is held therefore finds no edge and does not toggle.
    st.last_dab_control = v[CONTROL_SIT_DAB];
    set(INPUT_SIT_DAB, dab);
    set(INPUT_BACK_UP, v[CONTROL_BACK_UP]);
    set(INPUT_LEAN, v[CONTROL_LEAN]);
    // The clutch control maps in reverse. 0 gives 1, 7/8 or more gives 0, and 0.5 gives 1 - 4/7 ≈
    // 0.43.
    float target = clampf(1 - v[CONTROL_CLUTCH] * 8.0f / 7.0f, 0, 1);
    // When there is no clutch hook, present equals target, so the ramp is skipped and the target
    // is sent as is.
    float present = bike.clutch ? bike.clutch(slot) : target;
    // Engaging takes 0.25 s from fully out; letting out is immediate.
    set(INPUT_CLUTCH, present < target ? std::fmin(present + 4 * float(TIC_SECONDS), target) : target);
    // The shift control is cut to -1, 0 or +1, with a dead band of ±0.5.
    float shift = v[CONTROL_SHIFT];
    set(INPUT_GEAR, shift > 0.5f ? 1.0f : shift < -0.5f ? -1.0f : 0.0f);
}

// Each tic, steering turns the camera by up to π/512 and wraps the angle. Throttle moves the
// camera in by 1/64, stopping at 0.25. Front brake moves it out by 1/64 with no upper limit. Shift
// changes the height by shift × TIC_SECONDS.
void chase_controls(ChaseCamera& cam, const ControlVector& c) {
    cam.angle = wrap_angle(cam.angle + c.v[CONTROL_STEER] * float(M_PI / 512));
    if (c.v[CONTROL_THROTTLE] > 0.5f) cam.distance = std::fmax(cam.distance - 1.0f / 64, 0.25f);
    if (c.v[CONTROL_FRONT_BRAKE] > 0.5f) cam.distance += 1.0f / 64;
    cam.height += c.v[CONTROL_SHIFT] * float(TIC_SECONDS);
}

// A rising edge of dab toggles auto_switch. Throttle adds 80/s² to zoom velocity and front brake
// subtracts 80/s², clamped to ±100. A 60/s decay then pulls the velocity toward zero, so holding
// throttle nets +20/s². From 100, a release stops in about 1.67 s. The return value is this tic's
// zoom distance.
float trackside_controls(TracksideControl& t, bool& auto_switch, const ControlVector& c) {
    float dab = c.v[CONTROL_SIT_DAB];
    if (t.last_dab <= 0.5f && dab > 0.5f) auto_switch = !auto_switch;
    t.last_dab = dab;
    const float dt = float(TIC_SECONDS);
    float v = t.zoom_velocity;
    if (c.v[CONTROL_THROTTLE] > 0.5f) v += 80 * dt;
    if (c.v[CONTROL_FRONT_BRAKE] > 0.5f) v -= 80 * dt;
    v = clampf(v, -100, 100);
    float decay = 60 * dt;
    v = v > decay ? v - decay : v < -decay ? v + decay : 0;
    t.zoom_velocity = v;
    return v * dt;
}

// Digits above the count select the last camera, and the result is zero-based. Digit 1 gives 0,
// and digit 9 with 3 cameras gives 2. Digit 0, or a count of 0, gives -1.
int camera_for_digit(int digit, int camera_count) {
    int d = digit < camera_count ? digit : camera_count;
    return d - 1;
}

// Looks only at the base name after the last '/', which must start with "screenshot" followed by a
// digit. The leading digit run is parsed, and the result is one more than the largest number, or 0
// when none match. Example: screenshot7.png and a/screenshot12.png give 13.
int64_t first_screenshot_number(const std::vector<std::string>& names) {
    const size_t prefix = std::strlen("screenshot");
    int64_t best = 0;
    for (const std::string& n : names) {
        const char* base = std::strrchr(n.c_str(), '/');
        base = base ? base + 1 : n.c_str();
        if (std::strncmp(base, "screenshot", prefix) != 0 || !std::isdigit(static_cast<unsigned char>(base[prefix])))
            continue;
        int64_t v = 0;
        bool fits = true;
        for (const char* d = base + prefix; std::isdigit(static_cast<unsigned char>(*d)); d++) {
            int digit = *d - '0';
            // Keeps 10v + digit ≤ INT64_MAX - 1, so v + 1 below cannot overflow. A name whose
            // number is too large is skipped entirely.
            if (v > (INT64_MAX - 1 - digit) / 10) {  // leaves room for the next number
                fits = false;
                break;
            }
            v = v * 10 + digit;
        }
        if (fits && v + 1 > best) best = v + 1;
    }
    return best;
}

void check_stutter(StutterCheck& s, double now, const char* label) {
    // A message needs a positive threshold. last is updated on every call, so each gap is measured
    // from the previous call, whatever its label.
    if (s.threshold > 0 && now - s.last > s.threshold) con_printf("Stutter in %s - %f seconds", label, now - s.last);
    s.last = now;
}

// If viewed appears more than once, the last match is used. If it is absent, the first entry is
// returned. Steps stop at the ends without wrapping, and a direction of 0 counts as forward.
// Example: with order {3,0,5}, stepping forward from 5 stays at 5.
int step_viewed_slot(const std::vector<int>& order, int viewed, int direction) {
    if (order.empty()) return viewed;
    int at = -1;
    for (size_t i = 0; i < order.size(); i++)
        if (order[i] == viewed) at = int(i);
    if (at < 0) return order.front();
    int next = at + (direction < 0 ? -1 : 1);
    next = next < 0 ? 0 : next >= int(order.size()) ? int(order.size()) - 1 : next;
    return order[size_t(next)];
}

// With the editor enabled, the cycle is rider → editor → rider, so chase and trackside are
// skipped. Without it, the cycle is rider → chase → trackside → rider. Any other mode returns to
// rider.
ViewMode next_view_mode(ViewMode mode, bool editor_enabled) {
    switch (mode) {
        case ViewMode::RIDER: return editor_enabled ? ViewMode::EDITOR : ViewMode::CHASE;
        case ViewMode::CHASE: return ViewMode::TRACKSIDE;
        case ViewMode::TRACKSIDE: return ViewMode::RIDER;
        default: return ViewMode::RIDER;
    }
}

// When the track is loaded, NO_TRACK leaves for rider if the viewed slot has a bike, or trackside
// otherwise. After that, the later checks override the earlier ones. A local viewed rider forces
// RIDER unless in the editor or chase view, or spying from trackside. Having no bike forces
// TRACKSIDE, and having no track forces NO_TRACK.
ViewMode select_view_mode(ViewMode mode, const ViewInputs& in) {
    if (mode == ViewMode::NO_TRACK) {
        if (!in.track_loaded) return ViewMode::NO_TRACK;
        return in.viewed_has_bike ? ViewMode::RIDER : ViewMode::TRACKSIDE;
    }
    if (!(in.spy && mode == ViewMode::TRACKSIDE)) {
        if (mode != ViewMode::EDITOR && mode != ViewMode::CHASE && in.viewed_is_local) mode = ViewMode::RIDER;
    }
    if (!in.viewed_has_bike) mode = ViewMode::TRACKSIDE;
    if (!in.track_loaded) mode = ViewMode::NO_TRACK;
    return mode;
}

// The factor is 0 when paused or in the editor and 1 with no menu. With a menu shown, it is 0 for
// a local viewed rider and 0.25 otherwise.
float engine_sound_factor(bool paused, ViewMode mode, bool menu_shown, bool viewed_is_local) {
    if (paused || mode == ViewMode::EDITOR) return 0;
    if (!menu_shown) return 1;
    return viewed_is_local ? 0.0f : 0.25f;
}

// ---------------------------------------------------------------------------

const char WATCHED_SETUP_LETTERS[WATCHED_SETUP_COUNT + 1] = "ldaxdsmdsxrlxlsacfrdggCcRrsplCcRrspyzYZm";

std::array<float, WATCHED_SETUP_COUNT> watched_setup_values() {
    // Position i of KEYS pairs with WATCHED_SETUP_LETTERS[i] in setup_change_string, so the two
    // orders must match.
    static const char* const KEYS[WATCHED_SETUP_COUNT] = {
        "leveling", "roll_damping", "roll_limit_angle", "roll_limit_factor", "steering_damping",
        "steering_strength", "max_steering_force", "direct_steering", "slow_damping_speed", "slow_damping_factor",
        "land_damping_rampup", "land_damping_falloff", "land_damping_factor", "full_lock_speed",
        "restricted_lock_speed", "restricted_lock", "auto_clutch_rpms", "brake_torque", "rear_brake_torque",
        "max_dab_speed", "front_sprocket_adjustment", "rear_sprocket_adjustment", "fork_compression_adjustment",
        "fork_slow_compression_adjustment", "fork_rebound_adjustment", "fork_slow_rebound_adjustment",
        "fork_spring_rate_adjustment", "fork_preload_adjustment", "fork_oil_level_adjustment",
        "shock_compression_adjustment", "shock_slow_compression_adjustment", "shock_rebound_adjustment",
        "shock_slow_rebound_adjustment", "shock_spring_rate_adjustment", "shock_preload_adjustment", "rider_yspring",
        "rider_zspring", "rider_ydamping", "rider_zdamping", "rider_mass_distribution",
    };
    std::array<float, WATCHED_SETUP_COUNT> v{};
    for (int i = 0; i < WATCHED_SETUP_COUNT; i++) v[size_t(i)] = float(setup_number(KEYS[i]));
    return v;
}

std::string setup_change_string(const SetupWatch& w, const std::array<float, WATCHED_SETUP_COUNT>& current) {
    // The string has one character per watched value: '-' when unchanged, or that value's letter.
    // Floats are compared exactly.
    std::string s(WATCHED_SETUP_COUNT, '-');
    for (int i = 0; i < WATCHED_SETUP_COUNT; i++)
        if (current[size_t(i)] != w.recorded[size_t(i)]) s[size_t(i)] = WATCHED_SETUP_LETTERS[i];
    return s;
}

std::string setup_change_report(SetupWatch& w, double real_time, const std::array<float, WATCHED_SETUP_COUNT>& current) {
    // Reports come at most once per 5 s of real_time. The baseline moves only when a report is
    // due, so changes made in between are all measured against the last baseline.
    if (real_time < w.next_report) return {};
    w.next_report = real_time + 5;
    std::string s = setup_change_string(w, current);
    w.recorded = current;
    if (s == std::string(WATCHED_SETUP_COUNT, '-')) return {};
    return "[SPAM] Setup change " + s + "\n";
}

StartList rotate_start_list(const StartList& list) {
    StartList out{};
    // Each entry moves up one slot, and the last wraps to slot 0. Example: {a,b,c} becomes
    // {c,a,b}.
    for (int s = 0; s < SLOT_COUNT; s++) out[size_t((s + 1) % SLOT_COUNT)] = list[size_t(s)];
    return out;
}

bool warp_restart_due(int leader_gates, int first_lap, int normal_lap, int finish_lap) {
    int laps = 0;
    // The first lap needs first_lap gates and each later lap needs normal_lap more. Example: first
    // 10, normal 8, leader at 26 gives (26-10)/8+1 = 3 laps. With normal_lap ≤ 0 laps stays 0, so
    // only finish_lap ≤ 0 is due.
    if (normal_lap > 0 && leader_gates >= first_lap) laps = (leader_gates - first_lap) / normal_lap + 1;
    return finish_lap <= laps;
}

void push_server_history(std::array<std::string, SERVER_HISTORY_COUNT>& hist, const std::string& address) {
    // An empty address, one that is too long, or a repeat of the newest entry is refused.
    // Otherwise the oldest entry is dropped. Equal entries further down are not removed.
    if (address.empty() || address.size() > size_t(SERVER_HISTORY_CHARS) || address == hist[0]) return;
    for (size_t i = hist.size() - 1; i > 0; i--) hist[i] = hist[i - 1];
    hist[0] = address;
}
