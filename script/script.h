// Track scripts: a JavaScript program a track may carry ("nofrills.js", else
// "frills.js" in its folder) that animates and paints the scenery, plays
// sounds and follows the race. One context per loaded track: the interpreter
// heap with the global `qz` (natives and prelude), the pose sequences, the
// error text, the message flood counters and the heap statistics.
//
// The script is hostile until shown otherwise. Every call into a heap runs
// under a watchdog with a budget (load 500 ms, each handler 50 ms, destroy
// 200 ms), and a script that takes more than a quarter of the wall clock over
// 2 s is stopped as well. Budgets and the quarter count the main thread's
// processor time, not the wall clock: a machine busy with other work must not
// stop a script that is not slow, and an endless loop spends processor time. The heap's allocator counts its blocks and refuses
// past 64 MiB (the script sees a catchable RangeError).
//
// How a running call is ended: the interpreter has no instruction counter in
// this build, so while a call runs a main-thread timer (timer_create with
// SIGEV_THREAD_ID) fires a real-time signal every 5 ms. Past the budget the
// handler siglongjmps back to the call site, unless the thread is inside the
// allocator or a native's act step (which holds the host's records); then it
// only notes the tick and the next one, 5 ms later, ends the call. The call
// site frees every block of the heap through the allocator's own list,
// without touching the heap, and the script is stopped. This is sound
// because (1) nothing the interpreter runs between those critical sections
// takes a C-library lock: `Date` is deleted before the script runs (its
// local-time calls take the time-zone lock) and memory comes only from the
// tracking allocator, which is a critical section; (2) natives keep no C++
// object with a destructor across an interpreter call (interpreter errors
// unwind by longjmp as well), and they call the host only inside the act
// step; (3) the heap is never used again after a jump. The interpreter's
// fatal handler takes the same way out.
//
// After a stop, the console shows "javascript error: script stopped (%s)\n"
// with the reason, the handlers are no longer called, the heap's blocks are
// back to 0 and the track goes on without its script.
//
// Everything runs on the thread that loaded the script. A host member may
// call a handler (it is skipped: calls do not nest) but must not destroy
// the script it was called from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/common.h"

// Limits a script lives within.
inline constexpr int SCRIPT_MAX_SLOTS = 160;
inline constexpr size_t SCRIPT_HEAP_CAP = 64u << 20;          // bytes per heap
inline constexpr int SCRIPT_MAX_POSE_SEQUENCES = 1024;
inline constexpr size_t SCRIPT_POSE_BYTES_CAP = 16u << 20;    // all sequences of a context
inline constexpr int SCRIPT_MAX_BONES = 32;
inline constexpr int64_t SCRIPT_FILE_CAP = (16ll << 20) - 1;  // script text bytes
inline constexpr int SCRIPT_NAME_BYTES = 1023;                // file, model, texture names
inline constexpr int SCRIPT_ERROR_CHARS = 1023;
inline constexpr double SCRIPT_LOAD_BUDGET = 0.5;      // seconds
inline constexpr double SCRIPT_HANDLER_BUDGET = 0.05;  // seconds
inline constexpr double SCRIPT_DESTROY_BUDGET = 0.2;   // seconds
// Console lines a script may show or broadcast: a burst of 20, then 4 a
// second; what is refused is counted and said in one line. Each text is cut
// to 255 bytes (broadcasts to 128) and its control bytes become "?".
inline constexpr int SCRIPT_MESSAGE_BURST = 20;
inline constexpr double SCRIPT_MESSAGES_PER_SECOND = 4;
inline constexpr int SCRIPT_MESSAGE_BYTES = 255;
inline constexpr int SCRIPT_BROADCAST_BYTES = 128;

// A tire's ground contact as scripts read it (feet, feet per second).
struct ScriptContact {
    float depth = 0;
    Vec3 position, slip, velocity;
};

// The game's and the program's side of the natives. Every argument has been
// checked and converted by the native: slots are 0..159, indices are the
// script's int32 values (−2147483648 for NaN or out of range, which the
// member answers with its failure value), numbers are finite, colours are
// 0..1, names are at most 1023 bytes and file names have passed the script
// file rules. A member left unset gives the failure value of its native
// (noted after each), so a partly filled host runs scripts headless.
struct ScriptHost {
    // Running order and timing.
    std::function<int()> running_count;                   // 0
    std::function<int(int index)> running_order_slot;      // index 0..count−1 checked; −1
    std::function<int(int index)> running_order_position;  // index checked; −1
    std::function<int(int index)> running_order_time;      // tics; index checked; −1
    std::function<int()> first_lap_length;                 // 0
    std::function<int()> normal_lap_length;                // 0
    std::function<int()> timing_list_size;                 // entries in the timing-position list; 0
    std::function<int(int k)> timing_list_entry;           // k 0..size−1 checked; raw entry
    // Slots.
    std::function<bool(int slot)> has_bike;                             // false
    std::function<int(int slot)> timing_position;                       // crossed count; slot has a bike
    std::function<int(int slot, int position)> timing_tic;              // tic, −1 when not crossed
    std::function<bool(int slot)> rider_down;                           // shown and down; false
    std::function<std::string(int slot)> rider_number, rider_name, bike_model;  // ""
    std::function<bool(int slot, Vec3& out)> bike_position, bike_velocity;     // false
    std::function<bool(int slot, bool rear, ScriptContact& out)> contact;      // false: not in contact
    std::function<int()> finish_laps;         // 0
    std::function<double()> finish_time;      // seconds, 0 without a time limit
    std::function<double()> gate_drop_time;  // seconds, −1 before the drop
    std::function<int()> player_slot;         // −1
    // Ground (x, z finite, feet).
    std::function<float(float x, float z)> elevation;  // 0
    std::function<int(float x, float z)> tile_number;  // −1
    // Statues and billboards, numbered from the track's first file object.
    std::function<int(const char* model, const char* texture, int start)> find_statue;  // −1
    std::function<int(Vec3 at, float angle, const char* model, const char* texture)> add_statue;  // −1
    std::function<int(int statue)> statue_bones;  // bone count once posed, 0 before; −1 no such statue
    // Bone count 1..32; arrays hold 3, 3 and 9 floats per bone.
    std::function<bool(int statue, int bones, const float* rest, const float* centers, const float* rotations)>
        pose_statue;  // false
    std::function<bool(int statue, Vec3 at, float angle)> move_statue;               // height above the ground
    std::function<bool(int statue, Vec3 at, const float* rotation)> move_statue_absolute;  // 9 floats
    std::function<int(const char* texture, int start)> find_billboard;               // −1
    std::function<int(Vec3 at, float height, float aspect, const char* texture)> add_billboard;  // −1
    std::function<bool(int billboard, Vec3 at, bool absolute)> move_billboard;       // false
    std::function<bool(int billboard, float size)> size_billboard;                   // false
    std::function<bool(int billboard, float r, float g, float b, float a)> color_billboard;  // 0..1; false
    // Sounds (index as the script gives it; out of range answers 0).
    std::function<int(const char* file)> add_sound;  // 0 when unreadable, −1 when 256 exist
    std::function<int(int index)> start_sound, stop_sound;  // 0
    std::function<int(int index, bool loop)> set_sound_loop;
    std::function<int(int index, float value)> set_sound_freq, set_sound_vol;
    std::function<int(int index, Vec3 v)> set_sound_pos, set_sound_vel;
    // Textures and custom frames.
    std::function<int(const char* file)> read_texture;  // id, 0 on failure
    std::function<int(int texture)> texture_frames;     // animation frames F, 0 unknown texture
    std::function<bool(int texture)> begin_custom_frame, end_custom_frame;  // false
    // Frame 0..F−1; the last six as fractions of the frame size.
    std::function<bool(int texture, int frame, const float* rect)> paste_custom_frame;  // false
    // The frame's camera: position and the right, up and forward axes.
    std::function<void(Vec3& position, float axes[9])> camera;  // zeros
    // Console and connection.
    std::function<void(const char* text)> message;  // unset: the console printer
    std::function<bool()> connected;                // false
    std::function<void(const char* text)> send_script_message;  // at most 128 bytes, formatted with the race number
    // Real-time clock in seconds for the flood limits; unset: the monotonic clock.
    std::function<double()> clock;
};

// Reads a script file whole ("@" name, at most `cap` bytes); false when it
// cannot be read. Unset: the data files' capped reader.
using ScriptFileReader = std::function<bool(const std::string& name, std::string& bytes, int64_t cap)>;

struct ScriptContext;
struct ScriptContextFree {
    void operator()(ScriptContext* context) const;
};
using ScriptHandle = std::unique_ptr<ScriptContext, ScriptContextFree>;

// Loads the script of the track in `track_folder` (a name under the search
// folders, e.g. "tracks/veviredoze"): "@"+folder+"/nofrills.js" when it can be
// read (nofrills: broadcasts allowed), else "/frills.js". Null when there is
// no script. Makes the heap, `qz` and the prelude and runs the text with
// the loading flag set (statues and billboards may be added only then), all
// within the load budget. An error in the text is shown as
// "javascript error: %.900s\n" and the context stays; a stop is shown as
// above and the context stays, stopped.
ScriptHandle load_track_script(const std::string& track_folder, ScriptHost host, const ScriptFileReader& read = {});
// The same from a text already read (tests, the fuzz target).
ScriptHandle load_script_text(const std::string& text, bool nofrills, const std::string& track_folder,
                              ScriptHost host);
// Runs the heap's finalizers within the destroy budget and frees it with the
// pose sequences; the handle is null afterwards. Also what the handle's
// deleter does.
void destroy_script(ScriptHandle& script);

// The handlers: "qz.frame_handler_", "qz.tic_handler_" with the race tic
// (current tic less the delay tics, at least 0) as "%d", and
// "qz.script_message_handler_" with the message text. Null or stopped: no
// call. An error goes to the error text; the first of a load is also shown
// on the console (a failing handler otherwise looks like a working one).
void script_frame(ScriptContext* script, int race_tic);
void script_tic(ScriptContext* script, int race_tic);
void script_message(ScriptContext* script, const std::string& text);

// The last handler error (at most 1023 characters), "" when none.
const char* script_error(const ScriptContext* script);
bool script_stopped(const ScriptContext* script);
bool script_nofrills(const ScriptContext* script);
// Bytes the heap holds now and at most since the load (block headers
// included); 0 once stopped.
size_t script_heap_bytes(const ScriptContext* script);
size_t script_heap_peak(const ScriptContext* script);
// Bytes in blocks of every heap in the process (0 when none lives): tests
// check that stops and destroys give everything back.
size_t script_blocks_in_use();

// Whether a script may name this file: an "@" name with no ".." component
// and no leading "/", that is not one of the player's own files (anything
// in the home folder outside the track's folder: configuration, setups,
// demos, the log). A refused name is said on the console.
bool script_file_allowed(const char* name, const std::string& track_folder);
