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

inline constexpr const char* VERSION_TEXT = "2021-03-31-1566 snapshot";
// The program's run-wide state as start-up leaves it.
struct Program {
    Options options;
    Config config;
    RenderTuning tuning;
    std::vector<std::string> video_modes;
    int video_mode = 1;
    std::string track_to_load;
    StartList start_list{};
    std::unique_ptr<GameState> game;
    MenuPage menu = MENU_MAIN;
    ViewMode view = ViewMode::RIDER;
    bool paused = false;
    FrameTiming timing;
    ChaseCamera chase;
    ControlState controls;
    SetupWatch setup_watch;
};

// Steps of start-up that belong to other modules, in their order. Unset
// hooks do nothing (and report success).
struct StartupHooks {
    std::function<void()> open_home;
    std::function<bool()> locate_data;
    std::function<void(const char* caption, const char* text)> message_box;
    std::function<void(const char* line)> log;
    std::function<void()> clear_server_history;
    std::function<std::vector<DisplayMode>()> display_modes;
    std::function<void()> apply_defaults;    // bike choice, setup defaults, graphics preset 0, lighting
    std::function<void(Program&)> read_config;  // fills config (the file's settings over the defaults)
    std::function<void(Program&)> record_setup;
    std::function<bool(const WindowRequest&)> create_window;
    std::function<void()> build_file_index;
    std::function<void()> collect_skins;
    std::function<int()> build_track_list;    // number of tracks; unset counts as one
    std::function<void()> collect_demos;
    std::function<void()> collect_series;
    std::function<void(const std::string& track)> select_track;
    std::function<void(const Options&)> open_audio;
    std::function<void()> wait_mapped;
    std::function<void(const Options&)> init_gl;  // function pointers, the GL log lines, clear colour and state
    std::function<void()> load_fonts;
    std::function<void()> open_inputs;
    std::function<void()> create_world;
    std::function<bool(const std::string& file, std::string& track)> read_demo;
    std::function<void(Program&, bool playback)> load_track;  // reset with the start list, 0 tics, 1000 laps
};
inline constexpr int START_CONTINUE = -1;
// Runs start-up; returns START_CONTINUE to go on to the main loop, else the
// program's exit status.
int program_start(Program& p, int argc, const char* const* argv, const StartupHooks& h);

// Shutdown steps, in their order; show_status shows and logs each quoted line.
struct ShutdownHooks {
    std::function<void(const char* text)> show_status;
    std::function<void()> disconnect;        // when connected, and close the network state
    std::function<void()> save_and_free_race; // lines, series, demos, contact group, bikes, script, track, world
    std::function<void()> close_inputs;
    std::function<void()> close_audio;
    std::function<void()> free_texture_tiles;
    std::function<void()> write_config;
    std::function<void()> free_lists;        // series, track objects, track list
    std::function<void()> free_menus;        // skins, demo list
    std::function<void()> free_file_list;
    std::function<void()> delete_textures;
    std::function<void()> delete_models;
    std::function<void()> close_window;      // fonts, GL context and window
    std::function<void()> close_log;
    std::function<void(double seconds)> sleep;
};
int program_shutdown(Program& p, const ShutdownHooks& h);

// Warp: the leader's completed laps from its gates passed reach the finish
// lap (first_lap / normal_lap: gate counts of the first and later laps).
bool warp_restart_due(int leader_gates, int first_lap, int normal_lap, int finish_lap);
// Warp: rotate the start list by one slot (slot s moves to s + 1 mod 160).
StartList rotate_start_list(const StartList& list);
