// The controls, the cameras they drive and the per-frame view rules.
#include "game/controls.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

// ---------------------------------------------------------------------------

int time_trial_abort(ControlState& st, const ControlVector& c, const ControlSettings& s) {
    // Outside a time trial there is no abort, and the state is left as it is.
    if (!s.time_trial) return -1;
    const float* v = c.v;
    int restart_from = -1;
    // While armed, a back-up press above 0.5 aborts once and disarms until back-up drops below
    // 0.5, so holding it aborts only once; a value of exactly 0.5 neither fires nor re-arms, and
    // with time_trial_abort off the state stays armed.
    if (st.abort_armed) {
        if (v[CONTROL_BACK_UP] > 0.5f && s.time_trial_abort) {
            // The depth returned is the one before the increment: from the default, a first abort
            // returns 2 and a second abort without throttle in between returns 3.
            restart_from = st.restart_depth;
            st.restart_depth++;
            st.abort_armed = false;
        }
    } else if (v[CONTROL_BACK_UP] < 0.5f) {
        st.abort_armed = true;
    }
    // Throttle resets the depth after any abort on the same tic, so an abort made with throttle
    // held leaves the depth at 2.
    if (v[CONTROL_THROTTLE] > 0.5f) st.restart_depth = 2;
    return restart_from;
}

std::array<float, BIKE_INPUT_COUNT> bike_inputs(ControlState& st, const ControlVector& c, const ControlSettings& s,
                                                 float present_clutch) {
    const float* v = c.v;
    std::array<float, BIKE_INPUT_COUNT> in{};
    in[INPUT_STEER] = s.reverse_steering ? -v[CONTROL_STEER] : v[CONTROL_STEER];
    in[INPUT_THROTTLE] = v[CONTROL_THROTTLE];
    in[INPUT_FRONT_BRAKE] = v[CONTROL_FRONT_BRAKE];
    in[INPUT_REAR_BRAKE] = v[CONTROL_REAR_BRAKE];
    float dab = v[CONTROL_SIT_DAB];
    // With sticky dab, each rising edge of the control across 0.5 toggles the latched value
    // between 0 and 1, and the latch replaces the raw control.
    if (s.sticky_dab) {
        if (st.last_dab_control <= 0.5f && dab > 0.5f) st.sit_dab = st.sit_dab > 0 ? 0.0f : 1.0f;
        dab = st.sit_dab;
    }
    // The previous control is kept even when sticky dab is off, so switching it on does not see a
    // stale edge.
    st.last_dab_control = v[CONTROL_SIT_DAB];
    in[INPUT_SIT_DAB] = dab;
    in[INPUT_BACK_UP] = v[CONTROL_BACK_UP];
    in[INPUT_LEAN] = v[CONTROL_LEAN];
    // Control 0 gives a target of 1 (fully engaged) and anything from 7/8 up gives 0; for example
    // 0.4375 gives 1 - 0.5 = 0.5.
    float target = clampf(1 - v[CONTROL_CLUTCH] * 8.0f / 7.0f, 0, 1);
    // Engaging takes 0.25 s from fully out; letting out is immediate.
    in[INPUT_CLUTCH] = present_clutch < target ? std::fmin(present_clutch + 4 * float(TIC_SECONDS), target) : target;
    float shift = v[CONTROL_SHIFT];
    // Exactly +-0.5 counts as no shift.
    in[INPUT_GEAR] = shift > 0.5f ? 1.0f : shift < -0.5f ? -1.0f : 0.0f;
    return in;
}

void chase_controls(ChaseCamera& cam, const ControlVector& c) {
    // Full steer turns the orbit by pi/512 per tic, kept within -pi..pi.
    cam.angle = wrap_angle(cam.angle + c.v[CONTROL_STEER] * float(M_PI / 512));
    // Throttle pulls in by 1/64 per tic down to 0.25; front brake pushes out with no upper limit,
    // and shift moves the height without any limit.
    if (c.v[CONTROL_THROTTLE] > 0.5f) cam.distance = std::fmax(cam.distance - 1.0f / 64, 0.25f);
    if (c.v[CONTROL_FRONT_BRAKE] > 0.5f) cam.distance += 1.0f / 64;
    cam.height += c.v[CONTROL_SHIFT] * float(TIC_SECONDS);
}

float trackside_controls(TracksideControl& t, bool& auto_switch, const ControlVector& c) {
    float dab = c.v[CONTROL_SIT_DAB];
    // Only the rising edge across 0.5 toggles, so holding sit/dab toggles once.
    if (t.last_dab <= 0.5f && dab > 0.5f) auto_switch = !auto_switch;
    t.last_dab = dab;
    const float dt = float(TIC_SECONDS);
    float v = t.zoom_velocity;
    // Held throttle adds 80*dt and the decay below removes 60*dt, so the net gain is 20*dt per
    // tic; with no input, the speed falls by 60*dt per tic and snaps to 0 once it is within that
    // step.
    if (c.v[CONTROL_THROTTLE] > 0.5f) v += 80 * dt;
    if (c.v[CONTROL_FRONT_BRAKE] > 0.5f) v -= 80 * dt;
    v = clampf(v, -100, 100);
    float decay = 60 * dt;
    v = v > decay ? v - decay : v < -decay ? v + decay : 0;
    t.zoom_velocity = v;
    // The result is a distance for this tic, not a speed.
    return v * dt;
}

int camera_for_digit(int digit, int camera_count) {
    // Digit 0 gives -1, the free camera; a digit past the last camera selects the last one, e.g.
    // digit 9 with 4 cameras gives 3.
    int d = digit < camera_count ? digit : camera_count;
    return d - 1;
}

int64_t first_screenshot_number(const std::vector<std::string>& names) {
    const size_t prefix = std::strlen("screenshot");
    int64_t best = 0;
    for (const std::string& n : names) {
        // Only the part after the last '/' is matched.
        const char* base = std::strrchr(n.c_str(), '/');
        base = base ? base + 1 : n.c_str();
        // At least one digit must follow "screenshot"; the digits end at the first non-digit, so
        // "screenshot12.png" counts as 12.
        if (std::strncmp(base, "screenshot", prefix) != 0 || !std::isdigit(static_cast<unsigned char>(base[prefix])))
            continue;
        int64_t v = 0;
        bool fits = true;
        for (const char* d = base + prefix; std::isdigit(static_cast<unsigned char>(*d)); d++) {
            int digit = *d - '0';
            // This keeps v at or below INT64_MAX - 1, so v + 1 below cannot overflow; a longer
            // number is skipped entirely.
            if (v > (INT64_MAX - 1 - digit) / 10) {  // leaves room for the next number
                fits = false;
                break;
            }
            v = v * 10 + digit;
        }
        // With no matching name, best stays 0.
        if (fits && v + 1 > best) best = v + 1;
    }
    return best;
}

void check_stutter(StutterCheck& s, double now, const char* label) {
    // A threshold of 0 disables the check; the checkpoint time is updated whether or not anything
    // was printed.
    if (s.threshold > 0 && now - s.last > s.threshold) con_printf("Stutter in %s - %f seconds", label, now - s.last);
    s.last = now;
}

int step_viewed_slot(const std::vector<int>& order, int viewed, int direction) {
    // With an empty order, the viewed slot does not change.
    if (order.empty()) return viewed;
    int at = -1;
    // If the order contains a slot more than once, its last position is used.
    for (size_t i = 0; i < order.size(); i++)
        if (order[i] == viewed) at = int(i);
    if (at < 0) return order.front();
    int next = at + (direction < 0 ? -1 : 1);
    // The step stops at either end instead of wrapping.
    next = next < 0 ? 0 : next >= int(order.size()) ? int(order.size()) - 1 : next;
    return order[size_t(next)];
}

ViewMode next_view_mode(ViewMode mode, bool editor_enabled) {
    switch (mode) {
        // EDITOR, NO_TRACK and any other mode fall to the default and return to RIDER.
        case ViewMode::RIDER: return editor_enabled ? ViewMode::EDITOR : ViewMode::CHASE;
        case ViewMode::CHASE: return ViewMode::TRACKSIDE;
        case ViewMode::TRACKSIDE: return ViewMode::RIDER;
        default: return ViewMode::RIDER;
    }
}

ViewMode select_view_mode(ViewMode mode, const ViewInputs& in) {
    // NO_TRACK is left only once a track is loaded.
    if (mode == ViewMode::NO_TRACK) {
        if (!in.track_loaded) return ViewMode::NO_TRACK;
        return in.viewed_has_bike ? ViewMode::RIDER : ViewMode::TRACKSIDE;
    }
    // A spy keeps the trackside view; otherwise a local viewed rider forces the rider view, except
    // in the editor and chase views.
    if (!(in.spy && mode == ViewMode::TRACKSIDE)) {
        if (mode != ViewMode::EDITOR && mode != ViewMode::CHASE && in.viewed_is_local) mode = ViewMode::RIDER;
    }
    // These checks come last so they override everything above, and a missing track overrides a
    // missing bike.
    if (!in.viewed_has_bike) mode = ViewMode::TRACKSIDE;
    if (!in.track_loaded) mode = ViewMode::NO_TRACK;
    return mode;
}

float engine_sound_factor(bool paused, ViewMode mode, bool menu_shown, bool viewed_is_local) {
    // The menu silences the engine over a local rider and turns it down to a quarter over a remote
    // one.
    if (paused || mode == ViewMode::EDITOR) return 0;
    if (!menu_shown) return 1;
    return viewed_is_local ? 0.0f : 0.25f;
}
