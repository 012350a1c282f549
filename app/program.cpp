// Start-up and shutdown in their order, and the main loop's small rules:
// the setup-change report, the warp restart, the server history.
#include "app/program.h"
#include "physics/ride.h"

#include <algorithm>
#include <cmath>

#include <cstdio>
#include <cstring>

// The two fixed entries come first, so a video_mode index of 2 or more points to modes[index - 2]
// among the kept modes. An empty list gives only those two entries.
std::vector<std::string> video_mode_list(const std::vector<DisplayMode>& modes) {
    std::vector<std::string> list{"Default Fullscreen", "Windowed"};
    for (const DisplayMode& m : modes) {
        if (m.bits != modes.front().bits) continue;
        char text[32];
        // For example, "800x600"; the size is read back in window_request.
        std::snprintf(text, sizeof text, "%dx%d", m.width, m.height);
        list.push_back(text);
    }
    return list;
}

WindowRequest window_request(int video_mode, const std::vector<std::string>& mode_list, const Options& o) {
    WindowRequest w;
    w.depth = o.depth;
    w.zdepth = o.zdepth;
    // Index 1 is "Windowed", which uses the command line's width and height.
    if (video_mode == 1) {
        w.width = o.width;
        w.height = o.height;
        return w;
    }
    // Index 0, and any index other than 1, asks for fullscreen; width and height stay 0 unless a
    // listed size is read.
    w.fullscreen = true;
    // Entry 0 (or an entry that no longer exists) is the desktop size.
    if (video_mode >= 2 && video_mode < int(mode_list.size()))
        std::sscanf(mode_list[size_t(video_mode)].c_str(), "%dx%d", &w.width, &w.height);
    return w;
}

// ---------------------------------------------------------------------------

const char WATCHED_SETUP_LETTERS[WATCHED_SETUP_COUNT + 1] = "ldaxdsmdsxrlxlsacfrdggCcRrsplCcRrspyzYZm";

std::array<float, WATCHED_SETUP_COUNT> watched_setup_values() {
    // KEYS[i] pairs with WATCHED_SETUP_LETTERS[i], so the order of both must match.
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
    std::string s(WATCHED_SETUP_COUNT, '-');
    for (int i = 0; i < WATCHED_SETUP_COUNT; i++)
        if (current[size_t(i)] != w.recorded[size_t(i)]) s[size_t(i)] = WATCHED_SETUP_LETTERS[i];
    return s;
}

std::string setup_change_report(SetupWatch& w, double real_time, const std::array<float, WATCHED_SETUP_COUNT>& current) {
    // Reports are limited to one every 5 seconds. Between them nothing is recorded, so changes
    // build up until the next report.
    if (real_time < w.next_report) return {};
    w.next_report = real_time + 5;
    std::string s = setup_change_string(w, current);
    // The values are recorded even when nothing changed, so each report covers only the time since
    // the last one.
    w.recorded = current;
    if (s == std::string(WATCHED_SETUP_COUNT, '-')) return {};
    return "[SPAM] Setup change " + s + "\n";
}

StartList rotate_start_list(const StartList& list) {
    StartList out{};
    // Each entry moves up one slot, and the last slot wraps around to slot 0.
    for (int s = 0; s < SLOT_COUNT; s++) out[size_t((s + 1) % SLOT_COUNT)] = list[size_t(s)];
    return out;
}

bool warp_restart_due(int leader_gates, int first_lap, int normal_lap, int finish_lap) {
    int laps = 0;
    // With first_lap 10, normal_lap 8 and 26 gates passed, laps = 16 / 8 + 1 = 3. A normal_lap of
    // 0 or less leaves laps at 0.
    if (normal_lap > 0 && leader_gates >= first_lap) laps = (leader_gates - first_lap) / normal_lap + 1;
    // A finish lap of 0 or less is due at once.
    return finish_lap <= laps;
}
