// The game program: start-up and shutdown over the platform layer, and the
// main loop that draws a frame, pumps sound, measures real time and runs
// whole tics. Private to the program and its tests.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/program.h"
#include "game/world.h"
#include "platform/platform.h"
#include "render/render.h"
#include "ui/layout/ui_layout.h"

// What the HUD keeps from frame to frame (run-wide).
struct HudState {
    double longest_frame = 0;          // seconds, since the status lines were last drawn
    int reset_tic = 0;                 // the race's tic at its reset
    std::string map_track, map_picture;  // the track whose map was looked for, and its picture ("" none)
    std::array<int, 6> stat_max{};     // render statistics' maxima since "renderstats"
    double console_opened = -1e9;      // wall clock when the chat key opened the console
    bool server_clock_pending = false; // a server race waits for the server's first tic
};

// The program's run-wide platform state.
struct App {
    Program program;
    ZumiWindow* window = nullptr;
    ZumiSoundDevice* sound = nullptr;
    FILE* audio_file = nullptr;       // --record-audio
    FILE* video_out = nullptr;        // --record-video (standard output)
    bool track_loaded = false;
    Run world;                      // the loaded track and the race on it
    bool world_started = false;
    bool close_requested = false;
    int cursor_axes[2] = {-1, -1};
    int pointer[2] = {0, 0};          // the cursor in window pixels, read once a frame
    std::vector<int> menu_key_codes;  // MENU_KEY_NAMES resolved at start-up
    MenuState menus;                  // the menu pages' state (run-wide)
    bool pointer_held = false;        // the left pointer button is down
    int last_pointer[2] = {0, 0};     // the pointer at the previous frame
    bool menu_page_changed = false;   // this frame's events changed the page: the rest skip the menu
    std::vector<TrackListEntry> tracks;  // the installed tracks, listed at start-up
    std::vector<DemoListEntry> demos;    // the demo list, collected at start-up
    std::array<int, 10> digit_key_codes{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};  // keys "0".."9"
    StutterCheck stutter;             // threshold set from the console
    ConsoleState console;             // the console page, keyframes and the switches it toggles
    HudState hud;
    TracksideControl trackside;
    float free_camera_move = 0;       // ft along the free camera's view, this tic
    int tics_run = 0;
    int frames_drawn = 0;
    std::vector<uint8_t> pixels;      // frame readback
    bool screenshot_pending = false;  // taken from the next frame drawn
    int64_t next_screenshot = -1;     // -1: not yet chosen
    // Steps that arrive with the renderer, the menus and the engine sound;
    // unset ones leave an empty frame and silence.
    BindingCapture capture;           // the "Customize Controls" row being captured
    CaptureDevices capture_devices;   // the window's axes (tests put fakes here)
    // The editor's cursor keys held (left, right, up, down) and the
    // pointer's drag this frame (pixels), applied at its tics.
    std::array<bool, 4> editor_arrows{};
    int editor_drag[2] = {0, 0};
};

// The keys the menus answer to whatever the bindings are.
inline constexpr const char* MENU_KEY_NAMES[] = {
    "up", "down", "left", "right", "enter", "keypad enter", "esc", "pause",
    "cursor-left", "cursor-right", "page up", "page down", "close",
};

// The code of a key of MENU_KEY_NAMES as resolved at start-up; CODE_NONE
// before that or when the name is not one of them.
int menu_key_code(const App& app, const char* name);

// Binding capture (the "Customize Controls" rows). start_binding_capture
// begins capturing binding `binding` (a BindingIndex) on the real-time
// clock: while it runs, pressed keys go to it instead of the menus (Esc
// cancels, leaving the binding as it was), and every tic reads the axes;
// the first key or axis taken replaces the binding. captured_binding is the
// binding being captured (its row shows "<<PRESS A KEY>>"), or -1.
void start_binding_capture(App& app, int binding);
int captured_binding(const App& app);
// The pieces the loop calls: a key event while capturing, the per-tic step,
// and ending any capture at shutdown.
void capture_key_event(App& app, const ZumiEvent& e);
void capture_step(App& app);
void end_binding_capture(App& app);
// The window's axes for a capture; --debug lines go to the log.
CaptureDevices window_capture_devices(App& app);

// A stutter checkpoint of the loop on the wall clock.
void check_stutter(App& app, const char* label);

// Start-up; START_CONTINUE to go on to the loop, else the exit status (with
// everything opened so far closed again).
int app_start(App& app, int argc, const char* const* argv);
// Runs frames until "close"; then shuts down. Returns the exit status.
int app_run(App& app);
int app_shutdown(App& app);

// Starts the physics world (start-up's world step); false when the physics
// library cannot be used.
bool start_world(App& app);
// The game's presentation: status lines, the log, and the renderer when
// there is a window; with a window also the track script's textures and
// custom frames. Filled once, at start-up.
void fill_presentation(App& app);
// Resets the race with a start list (null: a time trial) over the world and
// the status lines; track_loaded follows whether a track is loaded after it.
void reset_race(App& app, const StartList* list, bool playback, bool record, int race_length_tics, int laps,
                int skill);
// Start-up's track choice: the named track, or when none matches the default
// (else the first listed) with a console line saying so. The configuration
// keeps the track chosen, so one bad name does not leave every later start
// without a track.
void select_start_track(App& app, const std::string& name);
// The "New Race" start: slots 0-39 from the gate choices, the rest empty,
// the race settings of the configuration; then the gate choices move on by
// the lineup rotation.
void start_new_race(App& app);
// "Time Trial", "Start": no start list, no demo, no recording, race length
// 0 and 1000 laps.
void start_time_trial(App& app);
// The next event of a points series (practice: its result is not kept).
void start_series_event(App& app, int series, bool practice);
// Warp (step 9 of a frame): once the leader has completed the finish lap,
// the start list moves on by one slot and the race starts again with the
// race settings of the configuration.
void warp_restart(App& app);
// The bike this computer's controls ride: the viewed slot when its bike is
// local; NO_SLOT otherwise.
int local_ridden_slot(const App& app);
// A changed rider setup goes onto the viewed bike at once when it is this
// computer's (the setup pages and "readsetup"): a bike moving faster than
// 0.125 ft/s is refused, and a refusal less than 10 s after the previous one
// says "Settings not applied.  Mechanic can't keep up error.". True when
// applied.
bool apply_setup_to_viewed_bike(App& app);
// Tears the race, the track and the physics world down.
void free_world(App& app);
// The race-server connection in the program: a socket is open (pause and
// lock-fps give way, the tic waits for the server's clock). The network step
// runs before every tic, also with no track loaded; a race the server starts
// becomes the program's race. Starting a local race or a demo ends the
// connection first.
bool app_connected(const App& app);
void network_step(App& app);
void end_connection(App& app);

// One tic of the loop once its events are handled: the controls onto the
// local bike, then the simulation tic unless paused or frozen under a menu.
void tic_body(App& app);

// One frame's drawing: an empty frame in the sky colour (the world, HUD and
// menus draw here as they arrive), written to video_out when recording.
void draw_frame(App& app);
// Handles one input event of a tic: riding bindings take their values, "esc"
// shows or hides the main menu, a shown menu takes the keys, and with none
// shown the riding keys act (pause, step, screenshot, previous and next
// bike, Tab, the digit cameras).
void handle_event(App& app, const ZumiEvent& e);
// The slots Previous and Next Bike step through: the running order (every
// rider still level before the first gate, so by slot).
std::vector<int> viewing_order(const Race& g);
// Step 1 of a frame: the view mode from the viewed slot, its bike and spy mode.
void select_view(App& app);
// Sleeps `seconds`, calling pump at least every PUMP_INTERVAL meanwhile.
inline constexpr double PUMP_INTERVAL = 0.002;
void pumping_sleep(double seconds, const std::function<void()>& pump);
// One iteration of the main loop: view, frame, sound, timing, tics and the
// end-of-frame steps.
void run_frame(App& app);
// Takes the window's events due by the tic instant (every pending one when
// `all`), handing each to handle.
void take_window_events(ZumiWindow* w, double instant, bool all, const std::function<void(const ZumiEvent&)>& handle);
// Writes an RGB frame given as read back (rows bottom to top) as binary PPM,
// whose rows run from the top.
bool write_ppm_frame(FILE* out, int width, int height, const uint8_t* rgb_bottom_up);
// Saves the frame just drawn (RGB rows bottom to top) as the next
// "@screenshot%03d.png"; the number starts one above the largest among the
// file index's "screenshot<N>" names.
void save_screenshot(App& app, int width, int height, const uint8_t* rgb_bottom_up);
// Engine sound: the platform's sounds as the audio module's streams (empty
// with no device), the listener (the viewed bike), and the frame's update.
AudioHost zumi_audio_host(ZumiSoundDevice* device);
Listener sound_listener(const App& app);
void update_engine_sound(App& app, float factor);
// The renderer: started once the GL context exists (extensions, settings,
// graphics hooks, the draw hook) and the world drawn for the view mode.
void start_renderer(App& app);
void draw_world_view(App& app, int width, int height);
// The console and HUD in the program: the chat key opens the console page,
// which then takes the keys; the host over the world and the program; the
// interface drawn over the frame (HUD and status lines unless hidden, the
// ticker over a track camera, "Paused", the console page).
void open_console(App& app, double time);
void console_event(App& app, const ZumiEvent& e);
ConsoleHost program_console_host(App& app);
void draw_interface(App& app, int width, int height);
// Once a frame after the tics: the console's switches reach the game and
// the stutter check, and shown console lines expire.
void interface_frame(App& app, double frame_duration);
// The camera the world is drawn from this frame, for the view mode and the
// viewed slot; false when no world view is drawn.
bool app_view_camera(const App& app, Camera& cam);
// The menu pages in the program: the host over the world and the program,
// a pressed key on a shown page, the pointer moved (the move event while the
// button is held, else hover), the page drawn over the frame, and the
// start-up demo list (files "demos/*.qzdemo").
MenuHost program_menu_host(App& app);
void menu_event(App& app, const ZumiEvent& e);
bool is_pointer_button(const App& app, int code);
void menu_pointer_moved(App& app);
void draw_menu_page(App& app, int width, int height);
void collect_demo_list(App& app);
// Draws a status line's empty frame, and logs the text.
void show_status(App& app, const char* text);
