// The interface's pure half: the console (its input line, command history,
// scrolling and page layout), the console commands with their host record,
// the camera keyframe list, and the HUD's values and layout, all computed
// from plain inputs with no GL. What gets drawn comes out as a draw list of
// quads and text runs in window pixels (origin top left, y down); ui/ makes
// the GL calls.
//
// Lifetimes: the console state is run-wide (the history it shows lives in
// the common printer); keyframes, the demo name and the switches live until
// changed; HUD inputs are filled afresh every frame.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/common.h"
#include "files/files.h"
#include "race/race.h"
#include "render/scene/scene.h"
#include "ui/layout/menu.h"

// ===========================================================================
// Draw lists.

struct Rgba {
    float r = 1, g = 1, b = 1, a = 1;
};

// A quad in window pixels: corners in order (any winding), each with a
// colour; with a texture name, also texture coordinates.
struct DrawQuad {
    std::array<float, 4> x{}, y{};
    std::array<Rgba, 4> colour{};
    std::string texture;          // "" untextured; else a picture by "@" name
    std::array<float, 4> u{}, v{};
};
// A text run: its first line's top-left at (x, y), `size` pixels per line.
struct DrawText {
    std::string text;
    float x = 0, y = 0, size = 0;
    Rgba colour;
    bool shadow = false;
};
struct DrawItem {
    enum Kind { QUAD, TEXT } kind = QUAD;
    DrawQuad quad;
    DrawText text;
};
struct DrawList {
    std::vector<DrawItem> items;
    void rect(float x0, float y0, float x1, float y1, Rgba c);
    void picture(const std::string& texture, float x0, float y0, float x1, float y1, Rgba c = {},
                 float u0 = 0, float v0 = 0, float u1 = 1, float v1 = 1);
    void quad(const DrawQuad& q);
    void text(const std::string& t, float x, float y, float size, Rgba c, bool shadow = true);
    // Every text run's text, in order (tests read what a layout says).
    std::vector<std::string> texts() const;
    bool has_text(const std::string& t) const;
};

// Widths of text in line heights: the main font's measure (render/scene).
float layout_text_width(const std::string& text);

// ===========================================================================
// Camera keyframes: the keyframe camera's path, read by the renderer.

struct Keyframe {
    Vec3 position;
    Quat rotation;       // (w, x, y, z)
    float fov = 110;     // degrees
    int tic = 0;
};
// Kept ordered by tic (one keyframe per tic).
using KeyframeList = std::vector<Keyframe>;

// Inserts before the first keyframe whose tic is later; a keyframe already
// at that tic is replaced.
void add_keyframe(KeyframeList& keys, const Keyframe& k);
// With fewer than 2 keyframes deletes all; otherwise the first keyframe
// later than `tic`, or the last one when none is.
void delete_keyframe(KeyframeList& keys, int tic);
// The text of a keyframe file: "%.4f" seven times (position, quaternion),
// "%.2f" field of view, "%d" tic, one line each.
std::string format_keyframes(const KeyframeList& keys);
// Parses a keyframe file into a list sorted by tic; nullopt when any line
// (blank lines aside) does not hold nine finite values.
std::optional<KeyframeList> parse_keyframes(const std::string& text);
// The keyframe camera at `tic` (fractions between tics allowed): at the first
// or last keyframe outside the list; between two, position and rotation on a
// cubic Hermite curve whose end tangents average the neighbouring segments
// (each scaled to this segment's duration), the quaternions brought into one
// hemisphere first and normalised after; the field of view linear. An empty
// list gives the default camera.
Camera keyframe_camera(const KeyframeList& keys, double tic);

// ===========================================================================
// The console: input line, command history and the page.

inline constexpr int CONSOLE_INPUT_CHARS = 119;   // the input line's longest text
inline constexpr int COMMAND_HISTORY = 100;       // entries kept
inline constexpr int CONSOLE_SCROLL_MAX = 950;    // lines back from the newest
inline constexpr int CONSOLE_PAGE_LINES = 50;     // history lines on the page
inline constexpr double CHAT_INTERVAL = 2;        // seconds between chat lines

// Keys the console page answers to.
enum ConsoleKey {
    CKEY_NONE, CKEY_ENTER, CKEY_UP, CKEY_DOWN, CKEY_PAGE_UP, CKEY_PAGE_DOWN, CKEY_LEFT, CKEY_RIGHT,
    CKEY_BACKSPACE, CKEY_DELETE, CKEY_INSERT, CKEY_ESC, CKEY_CHAR,
};

// Switches the commands toggle that are not configuration keys.
struct ConsoleSwitches {
    bool suspension_graph = false;
    bool keycam = false;
    bool hide_decals = false;
    bool render_stats = false;
    bool force_reload = false;      // the next reset reloads the track
    int log_flags = 0;              // bit 0: "e"
    double log_spacing = 10;        // > 0
    double stutter_threshold = 0;   // seconds, 0 off
};

struct ConsoleState {
    bool open = false;                  // the console page is shown
    std::string input;                  // at most CONSOLE_INPUT_CHARS
    int cursor = 0;                     // 0..input.size()
    bool insert = true;                 // typing inserts (else overwrites)
    std::vector<std::string> history;   // oldest first, at most COMMAND_HISTORY
    int browse = 0;                     // 0: the line being edited; k: k-th newest entry
    std::string edited;                 // the line being edited while browsing
    int scroll = 0;                     // 0..CONSOLE_SCROLL_MAX
    double last_chat = -1e9;            // real-time clock of the last chat line sent
    KeyframeList keys;
    std::string demo_name;              // from "namedemo", with ".qzdemo"
    ConsoleSwitches switches;
    Config own_config = default_config();  // used when the host gives none
};

// What a command reaches outside the console. Every member may be unset:
// then the command gets the offline answer (not connected, no track, no
// bike, no demo being recorded, nothing to redraw).
struct TrackInfo {
    std::string dir, long_name;
    int first_lap = 0, normal_lap = 0, gate_count = 0;
    Digest160 digest{};
};
struct ConsoleHost {
    Config* config = nullptr;                       // the run's settings; null: the console's own
    std::function<bool()> connected;
    // The longest chat text one reliable message takes now (unset: a whole
    // message's payload), and queuing a chat line.
    std::function<int()> reliable_room;
    std::function<void(const std::string& text)> send_chat;
    // "sendfile NAME": the connection checks the name, stops a transfer in
    // progress, opens "@outgoing/NAME" and sends it (unset: offline).
    std::function<void(const std::string& name)> send_file;
    std::function<std::optional<TrackInfo>()> track;   // nullopt: no track loaded
    std::function<int()> tic;
    std::function<bool()> time_trial;
    std::function<bool()> recording_demo;
    std::function<void(const std::string& name)> name_demo;  // renames the demo when it is finished
    std::function<bool()> viewed_has_bike;
    // The engine class of the viewed bike ("250f" …); nullopt without a bike.
    std::function<std::optional<std::string>()> viewed_engine_class;
    std::function<void(float length, float spread, float gain, int first, int last)> set_pipe;
    // The free camera: its pose as a keyframe (fov and tic filled by the
    // console) and aiming it (radians).
    std::function<Keyframe()> free_camera;
    std::function<void(float yaw, float pitch)> aim_camera;
    // The frame-time histogram (8 buckets), read and cleared.
    std::function<std::array<int, 8>()> take_frame_histogram;
    std::function<double()> height_sum;             // every height-field sample
    std::function<void()> redraw_ground;
    std::function<void()> reset_render_stats;
    std::function<void()> apply_setup;              // to the viewed bike when it is local
    std::function<std::vector<std::string>()> file_names;  // unset: the file index
};

// Runs one line ("/" or "\" commands, anything else chat) at real-time
// clock `now`; true when handled.
bool execute_console_line(ConsoleState& st, const ConsoleHost& host, const std::string& line, double now);

// One key on the console page (CKEY_CHAR with its byte). Enter runs the
// line; a handled line joins the command history. Esc closes the page.
void console_key(ConsoleState& st, const ConsoleHost& host, ConsoleKey key, char c, double now);

// The page: the newest 50 history lines (older when scrolled, under a
// marker line), then the input line with its cursor.
DrawList layout_console_page(const ConsoleState& st, int width, int height, double now);

// ===========================================================================
// The HUD.

// What the HUD shows of the viewed rider and the race, filled each frame.
struct MapRider {
    float x = 0, z = 0;
    bool finished = false;
};
struct HudSuspension {
    bool on = false;
    // Oldest first: position and speed (already scaled: fork × -1, shock ×
    // -0.25) and low-speed share, for fork and shock.
    std::vector<std::array<float, 6>> samples;
};
struct HudInputs {
    int width = 0, height = 0;
    bool has_bike = false;
    float rpm = 0;
    int gear = 0;                       // 0 = first gear
    std::string number, name;
    bool remote = false;                // the viewed slot is REMOTE
    // Lean indicator: the ground normal under the bike and its body axes.
    bool lean_indicator = false;
    Vec3 ground_normal{0, 1, 0}, body_x{1, 0, 0}, body_y{0, 1, 0};
    // Pitboard.
    bool time_trial = false;
    int place = 0;                      // 1 = first
    int completed_laps = 0;
    double gap = 0;                     // seconds
    double last_lap = 0, best_lap = 0;  // seconds, 0 none
    // Map.
    std::string map_picture;            // "" without a map
    float terrain_extent = 0;           // ft across (x and z from 0)
    float map_scale = 1;
    std::vector<MapRider> visible;      // not hidden
    std::vector<MapRider> order;        // running order, first first
    float viewed_x = 0, viewed_z = 0, heading = 0;  // heading: radians from +x towards +z
    // The race description.
    double since_reset = 1e9;           // simulated seconds
    bool in_series = false;
    std::string event_name, track_name;
    int race_length_tics = 0, laps = 0;
    // Blue flag (blue_flag_line).
    std::string blue_flag;
    HudSuspension suspension;
    float speed = 0;                    // ft/s, the viewed bike's
    // A line telling the player what holds him up (the gate he pushes, a gate
    // missed); "" for none.
    std::string notice;
    int laps_down = 0;  // whole laps behind the rider ahead (the pitboard says so instead of seconds)
};

// Sizes of the corner instruments, in window heights.
inline constexpr float HUD_TACH_SIZE = 0.2334f;      // bottom right; the map's unit too
inline constexpr float HUD_PITBOARD_SIZE = 0.3114f;  // bottom left
// Where the HUD's fixed elements end, so the texts drawn after it keep off
// them: the blue-flag band's lower edge (0 without the band) and the map's
// lower edge (0 without a map), in window pixels.
struct HudPlaces {
    float band_bottom = 0, map_bottom = 0;
};
HudPlaces hud_places(const HudInputs& in);
// The speed readout beside the tachometer: "%d mph" (ft/s to miles per
// hour, rounded; 0 for a speed that is not a number).
std::string speed_text(float feet_per_second);
// "Paused", centred below the race description's two lines.
DrawList layout_paused(int width, int height);

// The needle's angle clockwise from straight up, degrees.
float tach_needle_degrees(float rpm);
// The shifter picture's cell for a gear (0 = first): cell gear + 1 (cell 0
// is neutral), column cell mod 3, row (cell div 3) mod 3.
struct GearCell {
    int column = 0, row = 0;
};
GearCell gear_cell(int gear);
// The lean ring: lean a = atan2(n·x, n·y); red past 36°; the arc's angles
// clockwise from straight up (degrees) and its steps. No ring for a lean
// that is not finite.
struct LeanRing {
    bool shown = false;
    float lean = 0;
    bool red = false;
    float from_degrees = 0, to_degrees = 0;
    int steps = 0;
};
LeanRing lean_ring(Vec3 normal, Vec3 body_x, Vec3 body_y);
// "%d:%02d.%d" minutes, seconds, tenths (tenths truncated).
std::string lap_time_text(double seconds);
// The pitboard's lines: number, place ("P%d" / "L%d P%d"), gap, "Last - …",
// "Best - …".
std::vector<std::string> pitboard_lines(const HudInputs& in);
// The race description and its opacity clamp(3 - t, 0, 1).
std::string description_line(const HudInputs& in);
float description_opacity(double since_reset);

// The blue-flag line of the viewed rider: for each rider ahead (first
// first) that is a lap or more up and crossed the same gate at most 3 s
// after the viewed rider did (within the last 15 s).
struct BlueFlagRider {
    std::string number;
    int gates = 0;              // G
    int last_crossing = 0;      // u: tic of the last crossing
};
struct BlueFlagInputs {
    int gates = 0;                      // g
    const RiderRace* viewed = nullptr;  // its crossing tics, read through crossing()
    int last_crossing = 0;              // T
    int first_lap = 0, normal_lap = 0;  // F, N
    std::vector<BlueFlagRider> ahead;
};
std::string blue_flag_line(const BlueFlagInputs& in);

// The HUD for the viewed slot.
DrawList layout_hud(const HudInputs& in);

// Status lines, drawn after the HUD at the top left.
struct StatusInputs {
    int width = 0, height = 0;
    float top = 0;                      // pixels: the first line's top (below the blue-flag band)
    std::vector<std::string> results;   // the results overlay's lines, empty: none
    bool draw_fps = false, draw_time = false, draw_ping = false, draw_speed = false;
    double longest_frame = 0;           // seconds since the previous status drawing
    double race_time = 0;               // seconds since the gate drop (0 before)
    // Connected with an own slot: the ping line's whole milliseconds (the
    // own lag, and the estimated server tic less the local one).
    bool ping_known = false;
    int ping_ms = 0, offset_ms = 0;
    bool has_bike = false;
    float speed = 0;                    // ft/s
    bool render_stats = false;
    std::vector<std::array<int, 2>> stats;  // this frame and maximum: ground, model, billboards, decals, textures, shaders
    int texture_age = 0, reshades = 0, erode_buffered = 0;
    bool dabbing = false;               // sticky dab on and engaged
    std::vector<std::string> console_lines;  // oldest first
};
std::vector<std::string> status_lines(const StatusInputs& in);
DrawList layout_status_lines(const StatusInputs& in);

// The TV ticker over a track camera's view.
struct TickerEntry {
    int place = 0;
    std::string number, name;
    double behind = 0;  // seconds behind the first, shown when positive
};
struct TickerInputs {
    int width = 0, height = 0;
    double clock = 0;                   // real-time clock
    std::vector<TickerEntry> entries;
    int leader_laps = 0, finish_lap = 0;
    float map_bottom = 0;               // pixels: the lap box goes below the map
};
inline constexpr float TICKER_BLOCK_UNITS = 21.5f;
inline constexpr int MAX_TICKER_BLOCKS = 256;
DrawList layout_tv_ticker(const TickerInputs& in);

// ===========================================================================
// Filled from the world (the program's path; tests use the generated track).

struct Run;
// The host over a world: the track's info and digest, the tic, the viewed
// bike, its engine's pipe, the height field, and the run's connection (chat,
// its room and the file transfer). The free camera and the render
// statistics are the program's to add.
ConsoleHost console_host_for_world(Run& w, Config* config);
struct HudWorldExtras {
    int width = 0, height = 0;
    double since_reset = 1e9;   // simulated seconds since the race's reset
    std::string map_picture;    // "" when the track has no map
};
HudInputs hud_inputs_for_world(Run& w, const Config& c, const HudWorldExtras& x);
// Race time, the viewed bike's speed, the results overlay and the ping line.
void fill_status_from_world(Run& w, StatusInputs& in);
TickerInputs ticker_inputs_for_world(Run& w, double clock, int width, int height);
