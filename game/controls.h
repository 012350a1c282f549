// The controls applied to a bike, the cameras the controls drive, and the
// choice of view: headless rules the program's main loop calls.
#pragma once

#include "common/common.h"
#include "input/input.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum class ViewMode { RIDER = 0, EDITOR = 2, CHASE = 3, TRACKSIDE = 4, NO_TRACK = 5 };

// What the controls act on: the bike's inputs (physics fills these in).
enum BikeInput {
    INPUT_STEER, INPUT_THROTTLE, INPUT_FRONT_BRAKE, INPUT_REAR_BRAKE, INPUT_SIT_DAB,
    INPUT_BACK_UP, INPUT_LEAN, INPUT_CLUTCH, INPUT_GEAR,
};
// Per-run state of applying the controls.
struct ControlState {
    bool abort_armed = true;   // time-trial abort
    int restart_depth = 2;
    float sit_dab = 0;         // the sticky dab's latched value
    float last_dab_control = 0;
};
struct ControlSettings {
    bool reverse_steering = false;
    bool sticky_dab = false;
    bool time_trial = false;
    bool time_trial_abort = false;
};
// The time-trial abort of a control vector: the restart depth to restart
// the run from when backing up aborts it now (once per press), -1 when not.
int time_trial_abort(ControlState& st, const ControlVector& c, const ControlSettings& s);
// What the controls put on the bike, in BikeInput order (the gear input is
// -1, 0 or +1: a shift down, none, up). `present_clutch` is the bike's
// clutch engagement 0..1 now.
inline constexpr int BIKE_INPUT_COUNT = INPUT_GEAR + 1;
std::array<float, BIKE_INPUT_COUNT> bike_inputs(ControlState& st, const ControlVector& c, const ControlSettings& s,
                                                 float present_clutch);

struct ChaseCamera {
    float angle = 0;      // radians, -pi..pi
    float distance = 10;
    float height = 5;
};
// The chase view's orbit driven by the controls (the viewed rider not local).
void chase_controls(ChaseCamera& cam, const ControlVector& c);

// The trackside view's controls: sit/dab's rising edge toggles automatic
// camera switching; throttle and front brake push the free camera's zoom
// velocity (units per second, within +-100), which decays toward 0.
struct TracksideControl {
    float zoom_velocity = 0;
    float last_dab = 0;
};
// Returns how far to move the free camera along its view direction this tic.
// `auto_switch` is the track's automatic camera switching, toggled here.
float trackside_controls(TracksideControl& t, bool& auto_switch, const ControlVector& c);

// Digit keys: the track camera to select (-1: the free camera).
int camera_for_digit(int digit, int camera_count);

// The first screenshot number: one more than the largest N of the names
// (directories aside) made of "screenshot" and the decimal digits of N.
// Counted in 64 bits; a sign, a blank or a number past 64 bits makes no N.
int64_t first_screenshot_number(const std::vector<std::string>& names);

// Stutter checkpoints: with a threshold set, a gap longer than it since the
// previous checkpoint prints "Stutter in <label> - <seconds> seconds".
struct StutterCheck {
    double threshold = 0;  // seconds, 0 = off
    double last = 0;
};
void check_stutter(StutterCheck& s, double now, const char* label);

// Previous (-1) or Next (+1) Bike over the running order's slots; a viewed
// slot that is not in the order moves to the first entry.
int step_viewed_slot(const std::vector<int>& order_slots, int viewed, int direction);

// Tab: the next view mode (leaving the editor is the caller's).
ViewMode next_view_mode(ViewMode mode, bool editor_enabled);

// Main-loop view selection (step 1 of a frame).
struct ViewInputs {
    bool track_loaded = false;
    bool viewed_has_bike = false;
    bool viewed_is_local = false;
    bool spy = false;
};
ViewMode select_view_mode(ViewMode mode, const ViewInputs& in);

// The master engine-sound factor of a frame.
float engine_sound_factor(bool paused, ViewMode mode, bool menu_shown, bool viewed_is_local);
