// The program's run-wide state, start-up and shutdown in their order, and
// the small rules of the main loop that need no window.
#pragma once

#include "app/options.h"
#include "game/controls.h"
#include "game/frame.h"
#include "game/reset.h"
#include "ui/layout/menu.h"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

inline constexpr int WATCHED_SETUP_COUNT = 40;
extern const char WATCHED_SETUP_LETTERS[WATCHED_SETUP_COUNT + 1];
struct SetupWatch {
    std::array<float, WATCHED_SETUP_COUNT> recorded{};
    // The values as last applied to the local bike: a change the moving-bike
    // rule refused is not reported until it is applied.
    std::array<float, WATCHED_SETUP_COUNT> applied{};
    int applications = 0;    // setup_applications() when `applied` was taken
    double next_report = 0;  // real-time clock
};
// The rider setup's present values of the watched parameters, in letter order.
std::array<float, WATCHED_SETUP_COUNT> watched_setup_values();
// The 40-character string: the parameter's letter where it changed, else '-'.
std::string setup_change_string(const SetupWatch& w, const std::array<float, WATCHED_SETUP_COUNT>& current);
// When the real-time clock reaches the next report time: returns the line to
// print or send ("[SPAM] Setup change ...\n"), empty when nothing changed,
// and records the current values.
std::string setup_change_report(SetupWatch& w, double real_time, const std::array<float, WATCHED_SETUP_COUNT>& current);

struct DisplayMode {
    int width, height, bits;
};
// "Default Fullscreen", "Windowed", then "%dx%d" for the modes whose colour
// depth equals the first mode's.
std::vector<std::string> video_mode_list(const std::vector<DisplayMode>& modes);

struct WindowRequest {
    int width = 0, height = 0;  // 0: the desktop size
    bool fullscreen = false;
    int depth = 16, zdepth = 16;
};
WindowRequest window_request(int video_mode, const std::vector<std::string>& mode_list, const Options& o);

// The program's run-wide state as start-up leaves it.
struct Program {
    Options options;
    Config config;
    RenderTuning tuning;
    std::vector<std::string> video_modes;
    int video_mode = 1;
    std::string track_to_load;
    StartList start_list{};
    MenuPage menu = MENU_MAIN;
    ViewMode view = ViewMode::RIDER;
    bool paused = false;
    FrameTiming timing;
    ChaseCamera chase;
    ControlState controls;
    SetupWatch setup_watch;
};

// app_start's answer when the main loop is to run (else the exit status).
inline constexpr int START_CONTINUE = -1;

// Warp: the leader's completed laps from its gates passed reach the finish
// lap (first_lap / normal_lap: gate counts of the first and later laps).
bool warp_restart_due(int leader_gates, int first_lap, int normal_lap, int finish_lap);
// Warp: rotate the start list by one slot (slot s moves to s + 1 mod 160).
StartList rotate_start_list(const StartList& list);
