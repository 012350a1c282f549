// The headless game's state by lifetime and the calls over it: the reset
// (world_reset), the tic (run_tic), demos, series, the time trial, sound.
// The game program, the headless runner and the benchmarks all drive a race
// through this.
//
// Lifetimes: a Run lives for the whole program run; its Track from one track
// load to the next; its Race (and the bikes in it) from one reset to the next.
#pragma once

#include "audio/audio.h"
#include "game/reset.h"
#include "demo/demo.h"
#include "editor/editor.h"
#include "game/objects.h"
#include "game/presentation.h"
#include "net/client.h"
#include "physics/world.h"
#include "race/race.h"
#include "robots/robots.h"
#include "script/script.h"
#include "terrain/terrain.h"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct PartShape;

// One part of the starting gate as a track object: a plate hinged on the
// ground 3 ft ahead of its gate place, tilted up by fraction × 33.75°.
struct GateObject {
    GatePart part;                       // the gate place and facing (radians)
    std::string model;                   // "@" names as the file gives them
    const PartShape* shape = nullptr;    // in the object's frame; null: no collisions
    PlacedShape placed;                  // the shape in the world at the present tilt
    ObjectBounds bounds;                 // horizontal circle around every tilt (the grid's)
    float fraction = 1;                  // 1 up, 0 down
    Vec3 hinge;                          // world position of the hinge at the present tilt
    double tilt = 0;                     // radians about the part's x axis (raised: 3π/16)
    float speed = 0;                     // fraction per second while falling
};

// ---------------------------------------------------------------------------
// Flag marshals and trackside cameras. The marshals are billboards among the
// track objects.
inline constexpr int START_PICTURES = 5, FINISH_PICTURES = 4;
struct StartMarshal {
    bool present = false;
    Vec3 from, to;               // walks from A to B (y above the ground)
    float size1 = 0, size2 = 0;
    float walk_seconds = 0;      // D
    std::array<std::string, START_PICTURES> pictures;
    Vec3 position;               // where he stands now (ground included)
    int shown = 0;               // picture index 0..4
    int billboard = -1;
};
struct FinishMarshal {
    bool present = false;
    Vec3 position;
    float size1 = 0, size2 = 0;
    // Racing, halfway, last lap, finished.
    std::array<std::string, FINISH_PICTURES> pictures;
    int shown = 0;
    int billboard = -1;
};
struct CourseMarshal {
    Vec3 position;
    float size1 = 0, size2 = 0;
    std::array<int, 4> gates{-1, -1, -1, -1};  // checkpoints watched, -1 none
    std::string idle, waving;
    bool is_waving = false;
    int billboard = -1;
};
inline constexpr int CAMERA_GATES = 256;
struct TracksideCamera {
    Vec3 position;               // the ground height included
    std::array<float, 4> view{}; // the camera code's state
    float fov = 90;              // degrees
    float auto_zoom_size = 0;
};
// The trackside view's own camera (track camera -1): put 5 ft above the
// viewed bike at every reset, looking along its heading and a little down;
// the zoom controls move it along its view, never lower than 2 ft above the
// ground. yaw: radians from north (-z) towards east (+x); pitch: radians up.
struct FreeCamera {
    Vec3 position;
    float yaw = 0, pitch = 0;
    float fov = 90;  // degrees
};
Vec3 free_camera_direction(const FreeCamera& c);
// The track's marshals and cameras: from one track load to the next (the
// selection and the flags change during a race).
struct Trackside {
    StartMarshal start;
    FinishMarshal finish;
    std::vector<CourseMarshal> course;
    std::vector<bool> rider_down;        // per checkpoint, recomputed each update
    std::vector<TracksideCamera> cameras;
    std::array<int, CAMERA_GATES> gate_camera;  // checkpoint -> camera, -1 none
    int camera = -1;                     // selected camera, -1 the free camera
    bool auto_switch = false;            // follow the viewed bike's next gate
    bool just_switched = false;          // for the camera code: the view jumped
    FreeCamera free;
    Trackside() { gate_camera.fill(-1); }
};

// "flaggers": the start marshal, the finish marshal, then course marshals
// until a record fails (or one stands off the ground of the objects'
// extent); gate indices clamp to -1 .. checkpoints - 1. What is left out or
// clamped is said on the console.
inline constexpr int MAX_COURSE_MARSHALS = 256;
void read_flaggers(Trackside& t, const std::string& text, int checkpoints, const GroundHeight& ground,
                   TrackObjects& objects, const Presentation& p);
// "cameras": "fov", "autofovsize" and "gate" lines belong to the next
// "addcamera" line. Lines that do not read, with numbers that are not
// finite, cameras off the ground (extent in ft, 0 not known) and cameras
// past the cap are left out, and the console says how many.
inline constexpr int MAX_CAMERAS = 256;
void read_cameras(Trackside& t, const std::string& text, const GroundHeight& ground, float extent = 0);
// The marshals' places and pictures for the race as it stands (when the
// track has timing): the start marshal's walk, the finish flags, and course
// marshals waving for a rider down before their gates.
struct FlaggerRace {
    int tic = 0, gate_drop_tic = 0, race_length_tics = 0, race_laps = 0;
    int finish_lap = 0, halfway_lap = 0;
    int leader_gates = 0;
    std::vector<int> down_next_gates;  // next position of every rider down
};
void update_flaggers(Trackside& t, const TimingGates& timing, const FlaggerRace& race, const GroundHeight& ground,
                     TrackObjects& objects, const Presentation& p);
// Automatic switching: the camera of the gate the viewed bike must cross
// next, when it has one and a track camera (not the free one) is selected.
void switch_camera_by_gate(Trackside& t, const TimingGates& timing, int viewed_gates_passed);

// The camera of the frame being drawn, as the track's script reads it:
// position (ft) and the right, up and backward axes.
struct ScriptCamera {
    Vec3 position;
    Vec3 right{1, 0, 0}, up{0, 1, 0}, back{0, 0, 1};
};

// The loaded track: lives from one load to the next.
struct Track {
    TrackState state;               // folder, digest, extent, gate places, object grid
    Terrain terrain;
    TimingGates timing;             // the starting gate, checkpoints and lap sequences
    std::vector<GateObject> gate;   // the starting gate's parts (colliding objects 0..)
    TrackObjects objects;           // billboards, statues (colliding after the gate), decals
    Trackside trackside;
    RobotLines lines;               // the robots' line sets (read again at every race start)
    std::string lines_trouble_said; // a line file whose damage was said (once a track load)
    int file_loads = 0;             // times the track's files were read this run
    RecordFrame record_frame;       // extent and lowest height as loaded, for state records
    ErodeQueue erode_queue;         // every erosion packet goes through it (emptied at each load)
    // The track's script, loaded again at every reset (its top level runs
    // each time); null without one. The statues and billboards it added
    // are the ones from these counts on, and go with it.
    ScriptHandle script;
    size_t statues_before_script = 0, billboards_before_script = 0;
    ScriptCamera camera;            // the last drawn frame's
    Editor editor;                  // the track editor's undo ring, gradients and status (--editor)
};

// Points series: the list is run-wide; the standings live on disk.
struct SeriesState {
    std::vector<Series> list;
    int in_progress = -1;  // index in list, -1 none
    int event = -1;        // the event being run
};

// Demos: the one file being recorded and the one being played, run-wide.
struct DemoState {
    DemoWriter writer;
    DemoReader reader;
    std::string play_name;        // the demo the next reset plays ("" none)
    std::string record_name = DEFAULT_DEMO;  // the default name keeps backups
    std::string rename_to;        // "namedemo": the finished default demo's new name
    int backups = 0;              // demo_backups
    bool accurate_skip = false;   // older versions: skipping runs every tic
    double real_time = 0;         // the real-time clock (the header's early gate drop)
    std::array<DemoRider, SLOT_COUNT> riders;  // what each slot's bike was made from
    std::vector<int> rider_slots; // the played demo's riders in their slots
};

// The time trial: best and last lap (tics, 0 none) live until the program
// ends. (The restart depth is the player's controls', ControlState.)
struct TimeTrialState {
    int best_lap = 0, last_lap = 0;
};

// Benchmarks: processor time per step of the tic, kept while World::profile
// points here.
enum TicPhase {
    TIC_PHASE_CONTACTS, TIC_PHASE_PAIRS, TIC_PHASE_ROOST, TIC_PHASE_STEP, TIC_PHASE_PILOT, TIC_PHASE_BIKES,
    TIC_PHASE_FLYING, TIC_PHASE_GATE, TIC_PHASE_OTHER, TIC_PHASE_COUNT,
};
struct TicProfile {
    std::array<double, TIC_PHASE_COUNT> seconds{};
    std::array<long long, TIC_PHASE_COUNT> entries{};
    TicPhase current = TIC_PHASE_OTHER;
    double since = 0;  // processor seconds when `current` was entered
};
// Processor seconds of the calling thread (the profile's clock: the machine
// may be shared, and the figures are for one core).
double tic_profile_clock();
// Enters a phase of the tic's profile (nothing without one).
struct Run;
void tic_phase(Run& w, TicPhase phase);

// One program run: the physics world, demos, the time trial's laps, series,
// engine voices and the presentation, with the loaded track and the race.
struct Run {
    PhysicsWorld physics;              // created by world_start, destroyed by world_shutdown
    Track track;
    DemoState demo;
    TimeTrialState time_trial;
    int erosion_rate = 0;              // stored rate: floor(rate * 1024), 0 = off; kept across races
    std::unique_ptr<Race> race;       // replaced by every reset
    std::string selected_track;       // folder chosen in the track menu
    std::vector<int> scratch;         // objects near a bike (reused every tic)
    std::shared_ptr<PartShape> near_spheres;  // an object's spheres near a bike (reused)
    AudioState audio;                 // a voice per bike (none without sound output)
    Presentation presentation;        // the program's; empty headless
    bool learn_lines = false;         // --learn: learned lines are written when a race ends
    SeriesState series;
    std::string results_file = "@results.txt";
    int results_written = 0;          // times the results file was written this run
    std::vector<const Bike*> pilot_bikes;  // the race's bikes for the auto pilot (refreshed every tic)
    bool connected = false;           // a race-server socket is open (the network step sets it)
    NetClient net;                    // the race-server connection (no address: none)
    NetHost net_host;                 // the connection's way into this run (world_start fills it)
    // What the track's script reaches: the game's side filled by world_start,
    // the program's (textures, custom frames) added by the game program;
    // what is left empty answers the natives' failure values.
    ScriptHost script_host;
    bool net_record = false;          // server races are recorded as demos
    bool net_erode_rate_set = false;  // a server has set the erode rate
    // The program shows the "Bike Setup" page or a chooser (set every
    // frame): a changed rider description waits until the player leaves.
    bool choosing_rider = false;
    TicProfile* profile = nullptr;    // benchmarks only: where the tic's time goes
    // The script goes first: its finalizers may still call into the race.
    ~Run();
    bool editor_enabled = false;      // --editor: track loads read "edinfo"
};

// Whole data files are read with read_whole_data_file (files/files.h), which
// caps what a hostile file can cost.

// A point of a gate part's own frame (the hinge axis along x through the
// origin) in the world at the part's present tilt and facing: what the
// collision spheres and the drawn plate share.
Vec3 gate_object_point(const GateObject& o, Vec3 local);

// Run-wide: the physics world and an empty game state. False when the
// physics library cannot be used.
bool world_start(Run& w);
// Bikes, track, then the physics world.
void world_shutdown(Run& w);

// The race-server connection over this run: what the connection may do to
// the race (filled once, by world_start), the network step that the loops
// run before every tic (also with no track loaded), and whether the tic may
// run (no socket, or the server's clock is known and a race is loaded).
NetHost world_net_host(Run& w);
void world_net_step(Run& w, double now);
bool world_net_may_tic(const Run& w);
// Leaving a server (a local race, a demo, quitting): one disconnect when a
// socket is open, then the run is no longer connected.
void world_net_disconnect(Run& w);

// The folder of a listed track named by its folder, the folder's last
// component or its display name (case-insensitive); "" when there is none.
std::string find_track_folder(const std::vector<TrackListEntry>& tracks, const std::string& name);
// The track a start-up opens: the named one when it is listed, else the
// default "veviredoze", else the first listed; "" only with no tracks.
std::string choose_track_folder(const std::vector<TrackListEntry>& tracks, const std::string& name);
// The track's name as the configuration stores it: the folder's last part.
std::string track_config_name(const std::string& folder);

// The player's slot plan from the rider setup (bike, number, name, skins
// as files from the skin lists; "default" is the model's own picture).
PlanInputs player_plan_inputs(bool practice);

// --- Skin lists (run-wide) ----------------------------------------------------
// What a rider may wear and paint on the bike, by SkinKind: the riding gear
// ("rider_body-"), the helmet ("rider_head-"), the chosen bike's graphics
// (its own picture's base name and "-", e.g. "kx125-") and the wheels
// ("wheels-"). Entry 0 is "default" with no file (the model's own picture);
// then every ".png" of the file index, other than "_norm.png" and
// "_spec.png" maps, whose last path component begins with the prefix, with
// the file "@" + path and the shown name that component without the prefix
// and ".png".
struct SkinList {
    std::vector<std::string> files;  // "" for "default"
    std::vector<std::string> names;
};
SkinList make_skin_list(const std::vector<std::string>& index_names, const std::string& prefix);
std::string bike_skin_prefix(const std::string& model);  // "" for an unknown model
// Builds the four lists from the file index (start-up), the bike-graphics
// one for `bike`, and lets the rider setup keep only listed names.
void collect_skin_lists(const std::string& bike);
void free_skin_lists();
// A list for `bike` (the bike-graphics list is made again for another bike;
// the lists are collected on first use).
const SkinList& skin_list(int which, const std::string& bike);
int find_skin(int which, const std::string& bike, const std::string& name);  // -1: not listed
// The file of a listed name; "" for "default" or a name not listed.
std::string skin_file(int which, const std::string& bike, const std::string& name);

// Every race starts here: the race being left is saved and torn down, the
// track loaded when it is another (or a reload is asked), the bikes made and
// placed for the start list; afterwards the physics sees the new race and
// the free camera stands over the viewed bike.
void world_reset(Run& w, const ResetRequest& req);
// Moves the free camera `distance` ft along its view, kept 2 ft above the ground.
void world_move_free_camera(Run& w, float distance);

// ---------------------------------------------------------------------------
// The track's script: the game's side of its natives (filled once, by
// world_start), loading it after the track's objects at every reset and
// stopping it (with its sounds and the objects it added) at the next; the
// tic handler runs at the start of every tic (run_tic), the frame handler
// once a drawn frame with that frame's camera, the message handler for a
// server's script message or a played demo's.
ScriptHost world_script_host(Run& w);
void world_load_script(Run& w);
void world_stop_script(Run& w);
void world_script_tic(Run& w);
void world_script_frame(Run& w, const ScriptCamera& camera);
void world_script_message(Run& w, const std::string& message);

// Ground deformation.
// Decodes an erosion packet (bytes, length) into the world's queue: the one
// entry for packets made here, read from a demo or received from a server.
// Malformed packets are ignored.
void receive_erosion_packet(Run& w, const uint8_t* bytes, int length);
// Sets the erode rate from its stored value (floor(rate * 1024), clamped to
// 0 .. 102400; the "erode %d" a demo records); 0 turns erosion off.
void set_erosion_rate(Run& w, int stored_rate);
// One step of the queue (once per frame in the game, on a fixed tic cadence
// in the runner): `position` is the first local rider's bike, null for none.
void process_world_erosion(Run& w, const Vec3* position);

// One simulation tic of exactly 1/128 s over the world's race: remote riders
// from their histories, contacts, roost, the physics step, erosion, each
// bike's controls and ride, flying roost, the starting gate, the counter,
// results, the demo, time-trial laps, then the marshals and cameras.
void run_tic(Run& w);
// Whether a rider is drawn, heard and shown on the map.
bool slot_hidden(const Run& w, int slot);

// The bike in a slot, or null.
Bike* world_bike(const Run& w, int slot);
// A slot's bike: its frame's position (ft) and velocity (ft/s), crashes so far.
Vec3 world_frame_position(const Run& w, int slot);
Vec3 world_frame_velocity(const Run& w, int slot);
int world_crash_count(const Run& w, int slot);
// ---------------------------------------------------------------------------
// The race on the world: its riders as the race module sees them, results.

// Every slot holding a bike.
std::vector<RaceRider> world_race_riders(Run& w);
// Recomputes the results (when not final); when they become final writes the
// results file (the winner has finished) and records a series result.
void world_compute_results(Run& w);
// The first slot of the running order, NO_SLOT when it is empty.
int world_first_in_order(const Run& w);

// Series: every ".series" file of the data tree that reads, with its standings.
void world_collect_series(Run& w, const std::vector<TrackListEntry>& tracks);
// The next event of series `index`: fills the reset request and start list
// ("Enter Next Event" marks it in progress; practice does not). False when
// every event is done.
bool world_series_event(Run& w, int index, bool practice, StartList& list, ResetRequest& req);
// "Reset Points": no completed events, standings file rewritten.
void world_reset_series_points(Run& w, int index);
// Records the running order into the series in progress (when it is the
// event being run) and rewrites its standings file.
void world_record_series_result(Run& w);

// ---------------------------------------------------------------------------
// Demos on the world.

// The demo the next reset plays; read_demo's header check: false (with a
// console line) when it cannot be read. On success `track` is its track.
bool world_read_demo(Run& w, const std::string& name, std::string& track);
// Recording step of a tic (every 4th tic states, every 16th a chunk), or
// forced (after loading, when a time-trial lap ends).
void world_record_state(Run& w, bool force);
// Read-ahead of the demo being played.
void world_read_ahead(Run& w);
// Appends a chunk of kind 2, 3, 5 or 6 while recording.
void world_write_event(Run& w, int kind, const void* bytes, int length);
// Rewind (-) and skip (+) by seconds, while playing with every bike remote.
void world_seek_demo(Run& w, double seconds);
bool world_playing_demo(const Run& w);
bool world_recording_demo(const Run& w);
// The finished demo (default name) is renamed to "@demos/" + name.
void world_name_demo(Run& w, const std::string& name);

// Time trial: the player back at the restart place (depth gates before the
// lap line), the crossing list cut back, ghosts and recording stopped.
void world_restart_time_trial(Run& w, int depth);
// The player's lap ended: lap times, the fastest lap kept as the ghost, the
// ghost read again and recording started for the next lap.
void world_time_trial_lap_done(Run& w);
// A ghost completed a lap: its lap time may be the best.
void world_ghost_lap_done(Run& w);

// Whether a slot's bike touches the ground.
bool world_bike_touches_ground(const Run& w, int slot);
// Applies a control vector to a slot's bike as the local controls do, with
// the player's choices (steering sign, sticky sit/dab, time-trial abort); the
// time-trial flag comes from the race. Backing up in a time trial with the
// abort on restarts the attempt.
void world_apply_controls(Run& w, int slot, ControlState& st, const ControlVector& c, ControlSettings s = {});
// Engine sound. A slot's voice is set up when its bike is created (from the
// model's engine class and the bike's graphics) and freed with the bike.
void world_set_up_voice(Run& w, int slot, const Bike& bike, const SlotPlan& plan);
// The listener riding on a slot's bike: its frame's position, velocity and
// right-hand axis (the frame's +x).
Listener world_bike_listener(const Run& w, int slot);
// The frame's sound update over every bike: the viewed one at full volume,
// hidden ones silent; `factor` is the main loop's engine-sound factor.
void world_update_sound(Run& w, const Listener& l, const SoundLevels& levels, float factor);
// RIPEMD-160 over every bike's bodies (slot order; each body's position and
// orientation quaternion as the physics holds them).
Digest160 world_body_hash(const Run& w);
// RIPEMD-160 over every slot holding a bike (slot order): the slot, its
// gates passed, then its crossing tics as ints.
Digest160 world_crossing_hash(const Run& w);
// False when any body's position or orientation is not a finite number.
bool world_bodies_finite(const Run& w);

// The track editor (--editor) over the loaded track. Entering takes the
// first snapshot (the ground as found can be undone to); "edinfo" was read
// with the track.
void world_editor_enter(Run& w);
// One event code: a typed character ("+", "-", "u", Backspace 8, "r", "s",
// "p"; any other is shown as pressed). True when the editor took it.
bool world_editor_key(Run& w, int code);
// A tic in the editor: the cursor moves (dx, dz) ft.
void world_editor_tic(Run& w, float dx, float dz);
// Writes "billboards", "timing_gates", the ground's files with "decals",
// "statues" and "edinfo"; "Saved!" and bit 2 cleared only when every file
// was written.
bool world_editor_save(Run& w);
// Writes "track.pov" ("Pov!").
bool world_editor_export(Run& w);
// Leaving the editor: every bike is raised 0.125 ft, then 0.25 ft at a time
// while it touches, then lowered 0.125 ft.
void world_editor_leave(Run& w);
// Unsaved heights (bit 2) or object, tile or gate edits.
bool world_editor_unsaved(const Run& w);
