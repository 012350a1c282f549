// The track editor, headless: the undo ring of ground snapshots, the
// gradients kept beside the terrain ("edinfo"), the status line, the height
// brush and the scene export's text. The game keeps one Editor per track
// load and saves the track's files through it; the program shows its
// status line and looks down on its cursor.
//
// Units: feet. Heights change only through set_terrain_vertex_height, so
// every edit marks the terrain's unsaved-changes bits (7).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "terrain/terrain.h"

// Bits of Terrain::unsaved_changes the editor clears: 4 at a commit, 2 at a
// successful save (1 is left for others).
inline constexpr int UNSAVED_SINCE_SAVE = 2;
inline constexpr int UNSAVED_SINCE_COMMIT = 4;

// A gradient: a reference segment and a path of points, each of which may be
// a switch point for the robot riders.
struct Gradient {
    float x0 = 0, z0 = 0, x1 = 0, z1 = 0;
    std::vector<std::pair<float, float>> points;  // (x, z)
    std::vector<uint8_t> switches;                // 1 per point: a switch point
};

// One ground snapshot: heights (n * n floats), shading (n * n * 3 bytes) and,
// with the shader path, vertex normals (n * n * 3 bytes).
struct UndoSnapshot {
    std::vector<float> heights;
    std::vector<uint8_t> shading, vertex_normals;
};

inline constexpr int UNDO_LEVELS = 8;

// Snapshots are allocated at the commit that first needs them (a big field
// takes 10 bytes a vertex per level); when one cannot be had the ring keeps
// the levels it has.
struct UndoRing {
    std::array<UndoSnapshot, UNDO_LEVELS> slots;
    int capacity = UNDO_LEVELS;  // slots the ring may use (fewer after a failed allocation)
    int write = 0;               // the next slot written, 0 .. capacity - 1
    int levels = 0;              // snapshots held, 0 .. capacity
    int redo = 0;                // undos that redo may reapply (cleared by the next changing commit)
    // Bytes the ring may hold in all; a snapshot past it counts as an
    // allocation failure (the default is no limit beyond the machine's).
    size_t memory_cap = SIZE_MAX;
};

struct Editor {
    bool started = false;          // the editor ran on this track (edinfo read, first snapshot taken)
    std::vector<float> reference;  // the heights at the last commit
    UndoRing ring;
    std::vector<Gradient> gradients;
    int current_gradient = -1;
    std::string status = "OK";
    float cursor_x = 0, cursor_z = 0;  // the brush's centre
    bool objects_changed = false;      // object, tile or gate edits not yet saved
};

// Brush: the radius of the raise/lower brush and the height step of a press.
inline constexpr float EDITOR_BRUSH_RADIUS = 4.0f;  // an 8 ft wide brush
inline constexpr float EDITOR_BRUSH_STEP = 0.5f;
inline constexpr float EDITOR_CURSOR_STEP = 2.0f;   // one arrow press

// Status of the last key pressed: "Pressed 0x%02x ('%c')", or without the
// character for one that is not printable.
std::string pressed_key_status(int character);

// After an edit (and on "u"): "OK"; when the heights changed since the last
// commit, takes a snapshot (the reference copy, bit 4 cleared, stale shading
// brought up to date). `force` takes one even without a change (the editor's
// first, so the ground as found can be undone to).
void editor_commit(Editor& e, Terrain& t, bool force = false);
// Backspace: commits, then steps back one snapshot ("Undo!", or "No more
// undo levels!" with fewer than two). True when the ground changed: the
// caller places the objects again.
bool editor_undo(Editor& e, Terrain& t);
// "r": reapplies what undo stepped over until the next changing commit
// ("Redo!", "Nothing to redo!"). True when the ground changed.
bool editor_redo(Editor& e, Terrain& t);

// Raises (sign +1) or lowers (-1) every vertex within the brush's radius of
// the cursor by the step, then commits.
void editor_raise(Editor& e, Terrain& t, int sign);
// Moves the cursor by (dx, dz) ft, kept on the field.
void editor_move_cursor(Editor& e, const Terrain& t, float dx, float dz);

// The "edinfo" file: "add_gradient x0 z0 x1 z1" starts a gradient,
// "add_point flag x z" adds a point to the current one. Lines that do not
// scan, with numbers that are not finite, or points before any gradient are
// left out.
void read_edinfo(Editor& e, const std::string& text);
std::string format_edinfo(const Editor& e);

// The scene export ("track.pov").
// A name's identifier in the scene: the last path part without its
// extension, letters and digits kept, everything else "_", "_" in front of a
// leading digit.
std::string pov_identifier(const std::string& name);
// Whether a name may go into the scene file: no quote, backslash or control
// byte (they would end the string and inject text).
bool pov_name_safe(const std::string& name);

struct PovStatue {
    std::string model, texture;     // "" none
    std::array<float, 9> rotation;  // row-major, columns the statue's axes
    float x = 0, y = 0, z = 0;
};
struct PovBillboard {
    std::string texture;
    float x = 0, y = 0, z = 0;
};
struct PovScene {
    std::vector<PovStatue> statues;
    std::vector<PovBillboard> billboards;
    float extent = 0, lowest = 0, highest = 0;
};
// A model's mesh text by name; false when the model has none (the statue is
// left out).
using PovModelText = std::function<bool(const std::string& model, std::string& text)>;
std::string format_track_pov(const PovScene& scene, const PovModelText& model_text);
