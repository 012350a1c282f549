// Terrain: the height field over a square grid, the tile map laid over it,
// and the surface tile records that say how each tile grips, rolls, throws
// roost and deforms.
//
// Coordinates: world x runs along grid columns, world z along grid rows, y is
// up. Vertex (column i, row j) lies at x = i * s, z = j * s (s = cell size).
// Each cell (i, j) is split into two triangles along a diagonal that
// alternates like a chessboard: from (i, j) to (i+1, j+1) when i + j is even,
// from (i+1, j) to (i, j+1) when odd. Triangle 0 of a cell has its
// off-diagonal corner in column i, triangle 1 in column i+1. Every consumer of
// the ground (sampling, colliders, rendering, editor) uses this same split.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/common.h"

// ---------------------------------------------------------------------------
// Surface tiles (per track; read from "tileinfo" or "texturelist").

inline constexpr int MAX_SURFACE_TILES = 256;
inline constexpr int FRICTION_POINTS = 8;
inline constexpr int ROLL_RESIST_POINTS = 8;
inline constexpr int ROOST_SLOTS = 4;
inline constexpr int ERODE_LIMITS = 8;
inline constexpr float FRICTION_SPEED_EMPTY = 1048576.0f;  // marks an unused friction entry
inline constexpr float ROLL_SPEED_EMPTY = 0.0f;             // marks an unused roll entry

enum RoostKind : int32_t { ROOST_OFF = 0, ROOST_ROOST = 1, ROOST_SPLASH = 2 };

// One kind of particle thrown up by a wheel on this surface.
struct RoostSlot {
    int32_t kind = ROOST_OFF;
    int32_t texture = 0;                 // texture handle (0 headless)
    std::string texture_name = "@roost.png";
    float count = 10.0f;
    float dig = 1.0f;
    float slip_threshold = 4.0f;         // ft/s
    float slow_angle = 1.5707964f;       // radians
    float fast_angle = 0.19634955f;      // radians
    float slow_speed = 0.0f;             // ft/s
    float fast_speed = 64.0f;            // ft/s
    float size = 0.25f;
    float grow = 4.0f;
    float drag = 0.5f;
    float vscale = 1.0f;
    float randomize = 15.0f;
    std::array<uint8_t, 4> colour = {255, 255, 255, 255};  // r, g, b, a
    std::array<int8_t, 4> fade = {0, 0, 0, -2};            // change per tic, r, g, b, a
};

// How the ground under a wheel deforms (read by the deformation code).
struct ErodeParams {
    float erode_depth = 1.0f;
    float erode_lower = 50.0f;
    float erode_upper = 150.0f;
    float erode_displacement = 2.0f;
    float erode_radius = 4.0f;
    float erode_inner_depth = 0.125f;
    float erode_inner_radius = 2.0f;
    float erode_min_slope = -0.5f;
    float erode_max_slope = 0.5f;
    float erode_off_speed = 10.0f;
    float erode_on_speed = 15.0f;
    float erode_slip_lower = 0.0f;
    float erode_slip_upper = 5.0f;
    float erode_slip_base_scale = 1.0f;
    float erode_slip_scale = 1.5f;
    float erode_downhill_scale = 0.0f;
    std::array<float, ERODE_LIMITS> limit_depth = {};   // ascending
    std::array<float, ERODE_LIMITS> limit_outer = {};
    std::array<float, ERODE_LIMITS> limit_inner = {};
    float erode_project_to_ground = 1.0f;
    float erode_lateral_scale = 1.0f;
    float erode_front_scale = 1.0f;
    int32_t limit_count = 0;  // a finished tile has at least the limit (0, 1, 1)
};

struct SurfaceTile {
    std::string name;          // at most 47 characters; defaults to the texture name
    std::string texture_name;  // as given, e.g. "@dirt.png"
    int32_t texture = 0;       // texture handle from the hooks (0 headless)
    int32_t friction_count = 0;
    std::array<float, FRICTION_POINTS> friction_coefficient;  // default 1.0 each
    std::array<float, FRICTION_POINTS> friction_speed;        // ascending, ft/s; empty = FRICTION_SPEED_EMPTY
    int32_t slip_function = 0;                                // 0, 1 or 2 (other values act as 0)
    int32_t roll_resist_count = 0;
    std::array<float, ROLL_RESIST_POINTS> roll_low;           // default 5.0 each
    std::array<float, ROLL_RESIST_POINTS> roll_high;          // default 15.0 each
    std::array<float, ROLL_RESIST_POINTS> roll_speed;         // ascending, ft/s; empty = 0
    std::array<RoostSlot, ROOST_SLOTS> roost;
    ErodeParams erode;
    int32_t transition_code = 0;  // editor's automatic tile painting
};

// A record filled with every default (friction 1.0 from 1 ft/s, roll (5, 15),
// roost slots off, default erode record without limits).
SurfaceTile default_surface_tile();

// ---------------------------------------------------------------------------
// The terrain (lives from one track load to the next).

struct Terrain {
    std::vector<float> heights;       // n * n, index i + n * j
    std::vector<float> base_heights;  // as loaded; dig depth is measured against them
    std::vector<Vec3> triangle_normals;         // 2 per cell, index (2 i + t) + 2 (n-1) j
    std::vector<uint8_t> triangle_normal_stale; // 1 per triangle
    std::vector<uint8_t> shading;        // 3 bytes per vertex, half intensity (255 means 2.0)
    std::vector<uint8_t> shading_stale;  // 1 per vertex
    std::vector<uint8_t> vertex_normals;       // 3 bytes per vertex, only with the shader path
    std::vector<uint8_t> vertex_normal_stale;  // 1 per vertex, only with the shader path
    std::vector<uint8_t> shadow;    // per vertex, 255 - light fraction (0 = fully lit)
    std::vector<uint8_t> tile_map;  // 2^e * 2^e, index column + 2^e * row
    int32_t size_exponent = 0;      // e
    int32_t vertices_per_side = 0;  // n = 2^(e+1) + 1; 0 when empty
    float extent = 0;               // 2^(e+1) * s
    float cell_size = 0;            // s
    float inverse_cell_size = 0;
    float tile_size = 0;            // 2 s
    float highest = 0;              // running maximum
    float lowest = 0;               // running minimum
    std::vector<SurfaceTile> tiles; // at most MAX_SURFACE_TILES, never empty once loaded
    int32_t modification_count = 0;
    int32_t unsaved_changes = 0;    // set to 7 by every height write
    bool shader_path = false;       // vertex normals kept up to date
    std::string folder;             // "@" name of the track folder it came from
    std::array<uint8_t, 20> digest = {};  // RIPEMD-160 of the samples (filled once common has it)
};

inline constexpr int TERRAIN_MAX_EXPONENT = 11;  // n = 4097: far above any real track

inline int terrain_tiles_per_side(const Terrain& t) { return 1 << t.size_exponent; }
inline int terrain_tile_count(const Terrain& t) { return static_cast<int>(t.tiles.size()); }

// Builds a terrain in memory (tests, tools): exponent e, cell size s, heights
// n * n (n = 2^(e+1) + 1; missing values are 0), one default surface tile,
// all tiles 0, fully lit neutral shading. False (and an empty terrain) when e
// or s is unusable.
bool make_terrain(Terrain& t, int e, float s, const std::vector<float>& heights);

// Releases everything and leaves an empty terrain.
void free_terrain(Terrain& t);

// Interpolated ground height at (x, z); flat beyond the grid's edges. Any
// input (NaN, huge) is safe. 0 for an empty terrain.
float terrain_height(const Terrain& t, float x, float z);

// The same over the heights as loaded (dig depth is measured against them).
float terrain_base_height(const Terrain& t, float x, float z);

// Upward normal of the triangle under (x, z), not normalised: y equals s^2.
Vec3 terrain_surface_normal(const Terrain& t, float x, float z);

// Unit normal of vertex (i, j) (indices clamped), refreshing stale triangle
// normals on the way.
Vec3 terrain_vertex_normal(Terrain& t, int i, int j);

// The one way heights change after loading. Ignored outside the grid and for
// heights that are not finite.
void set_terrain_vertex_height(Terrain& t, int i, int j, float height);

// Heights changed in vertex columns i0..i1 and rows j0..j1 through
// set_terrain_vertex_height: the ground drawn over them is marked for
// shading and drawing again (nothing headless).
void terrain_region_edited(Terrain& t, int i0, int i1, int j0, int j1);

// Heights, shading and vertex normals replaced wholesale from a snapshot
// (the editor's undo): every triangle normal is stale, the height range
// comes from the heights, the shading and vertex-normal stale bits are
// cleared (the snapshot's are current), the modification count rises and
// the whole field is drawn again.
void terrain_heights_restored(Terrain& t);

// Brings every stale vertex's shading (the renderer's; nothing headless)
// and vertex normal up to date.
void refresh_terrain_shading(Terrain& t);

// The vertex normals for per-texel lighting, all of them (made when
// missing): 3 bytes a vertex, x and z of the unit normal as value x 127
// (clamped to +-127) + 128, and in the middle byte the light fraction (255
// fully lit, from the shadows).
void fill_terrain_vertex_normals(Terrain& t);
// Recomputes the stale vertex normals of columns i0..i1 and rows j0..j1
// (clamped to the grid) and clears their marks; nothing without vertex
// normals.
void refresh_terrain_vertex_normals(Terrain& t, int i0, int i1, int j0, int j1);

// Tile number under (x, z), clamped to the tile map.
int terrain_tile_at(const Terrain& t, float x, float z);

// The surface record under (x, z) (a default record for an empty terrain).
const SurfaceTile& terrain_surface_at(const Terrain& t, float x, float z);

// Vertex height with indices clamped to the grid.
inline float terrain_vertex_height(const Terrain& t, int i, int j) {
    int n = t.vertices_per_side;
    i = i < 0 ? 0 : (i >= n ? n - 1 : i);
    j = j < 0 ? 0 : (j >= n ? n - 1 : j);
    return t.heights[static_cast<size_t>(i) + static_cast<size_t>(n) * static_cast<size_t>(j)];
}

// ---------------------------------------------------------------------------
// Hooks filled in by the program when something must be shown or uploaded;
// all empty when headless.
struct TerrainHooks {
    void (*loading_step)(const char* label) = nullptr;          // loading screen label
    int (*load_texture)(const char* name) = nullptr;            // texture handle, 0 on failure
    bool (*setup_rendering)(Terrain& t, int requested_method) = nullptr;  // true: shader path
    void (*free_rendering)(Terrain& t) = nullptr;
    void (*update_shading)(Terrain& t) = nullptr;  // recomputes stale shading before saving
    // The platform log and the verbose level (1 --debug, 2 --super-debug):
    // level 2 logs the height digest, level 1 the texture memory around the
    // ground tiles.
    void (*log)(const char* text) = nullptr;
    int verbose = 0;
    unsigned long (*texture_memory)() = nullptr;  // bytes of texture memory in use
    // Heights changed in vertex columns i0..i1 and rows j0..j1 (not clamped):
    // the ground drawn over them must be shaded and composited again.
    void (*mark_region)(const Terrain& t, int i0, int i1, int j0, int j1) = nullptr;
};
void set_terrain_hooks(const TerrainHooks& hooks);

// ---------------------------------------------------------------------------
// Loading and saving.

// Supplies the bytes of one track file by its short name ("terrain.hf");
// false when the file does not exist.
using TrackFileReader = std::function<bool(const char* name, std::string& bytes)>;
// Stores the bytes of one track file by its short name; false on failure.
using TrackFileWriter = std::function<bool(const char* name, const std::string& bytes)>;

// Loads a track's terrain from the track folder (an "@" name). 1 on success,
// 0 on failure with the message printed and the terrain empty.
int load_terrain(Terrain& t, const std::string& folder, int requested_method);
// The same over any source of files; folder is only used in messages.
int load_terrain_from(Terrain& t, const std::string& folder, const TrackFileReader& read,
                      int requested_method);

// Writes "terrain.hf", "terrain.png", "shading.ppm", "shadingx2.ppm",
// "tilemap" and the files `also` (short name, bytes: the decals) into the
// terrain's folder as one set: when any cannot be written none is replaced
// ("Can't open" names it). 1 on success, 0 on failure.
int save_terrain(Terrain& t, const std::vector<std::pair<std::string, std::string>>& also = {});
int save_terrain_to(Terrain& t, const TrackFileWriter& write);

// Surface readers (text of the whole file). Both always succeed; problems are
// warnings on the console. They replace t.tiles.
int read_tileinfo(Terrain& t, const std::string& text);
int read_texturelist(Terrain& t, const std::string& text);
// Transition codes of all tiles from their texture names.
void compute_transition_codes(Terrain& t);

// ---------------------------------------------------------------------------
// Ground deformation: wheels dig ruts and throw the dirt behind them.
//
// A wheel's contact becomes samples, samples are averaged into points, and
// points are packed into erosion packets. Every packet, whether made here,
// read from a demo or received from a server, is decoded into one queue, and
// only the queue changes the heights. The packet bytes are the same in demos
// and on the network.

inline constexpr int ERODE_PACKET_POINTS = 64;
inline constexpr int ERODE_PACKET_HEADER = 13;  // bytes before the first point's 4 bytes
inline constexpr int ERODE_PACKET_MIN_BYTES = ERODE_PACKET_HEADER + 4;  // one point: 17
inline constexpr int ERODE_PACKET_MAX_BYTES = ERODE_PACKET_HEADER + 4 * ERODE_PACKET_POINTS;  // 269
inline constexpr int ERODE_QUEUE_POINTS = 131072;
inline constexpr int ERODE_RATE_MAX = 100 * 1024;  // stored rate of 100

// The stored erode rate of a rate 0..100 (anything else clamped; NaN is 0):
// floor(rate * 1024). 0 turns erosion off.
int erode_rate_stored(double rate);

// The average of up to 16 consecutive samples of one wheel.
struct ErosionPoint {
    float x = 0, z = 0;    // world position (ft)
    float dx = 0, dz = 0;  // direction of the push, each -1..1; its length is the strength
    int32_t samples = 0;   // 1..16
};

// One wheel's erosion in progress (owned by the bike, emptied at its reset).
struct WheelErosion {
    std::array<ErosionPoint, ERODE_PACKET_POINTS> points{};  // the packet being filled
    float min_step_x = 0, min_step_z = 0, max_step_x = 0, max_step_z = 0;  // steps between its points
    int32_t last_point_tic = 0;
    int32_t point_count = 0;
    float last_x = 0, last_z = 0;  // previous sample position
    float sum_x = 0, sum_z = 0, sum_dx = 0, sum_dz = 0;  // samples not yet averaged
    float distance = 0;            // travelled by those samples (ft)
    int32_t sample_count = 0;
};

// What the tire model knows of a wheel's ground contact after the step.
struct ErosionContact {
    float x = 0, z = 0;     // contact point
    bool touching = false;  // contact depth above 0
    Vec3 slip_velocity;     // material velocity at the contact (ft/s)
    Vec3 force;             // contact force on the wheel (lbf)
    Vec3 wheel_velocity;    // the wheel body's linear velocity (ft/s)
};

// Where a finished packet goes (bytes, length): decoded into the queue when
// racing alone, sent to the server when connected.
using ErosionPacketSink = std::function<void(const uint8_t* bytes, int length)>;

// One wheel's contact this tic (front wheel first). A packet that fills up,
// or stays idle for 64 tics without contact, is handed to `send`.
void erode_from_contact(WheelErosion& wheel, const ErosionContact& contact, bool front_wheel, const Terrain& t,
                        int tic, const ErosionPacketSink& send);
void reset_wheel_erosion(WheelErosion& wheel);
// Packs the wheel's packet (when it holds points) into `send` and empties it.
void send_erosion_packet(WheelErosion& wheel, float extent, const ErosionPacketSink& send);
// The packet's bytes (ERODE_PACKET_HEADER + 4 per point), 0 without points.
// The encoder follows the decoder's own positions so rounding never adds up.
int encode_erosion_packet(const WheelErosion& wheel, float extent, uint8_t out[ERODE_PACKET_MAX_BYTES]);

// The queue every packet goes through (lives from one track load to the
// next). Points beyond its room are dropped.
struct ErodeQueue {
    std::vector<ErosionPoint> ring;  // ERODE_QUEUE_POINTS once used
    int read = 0;                    // oldest pending point
    int pending = 0;
    int defer_tic = INT32_MAX;       // points near the rider wait until this tic; INT32_MAX: none
    bool full_reported = false;      // "Erode queue full!" is printed once per run
    // Counters since the last clear.
    int64_t queued = 0, applied = 0, skipped = 0, dropped = 0;
};

// Decodes a packet into the queue; returns the points appended. Packets
// shorter than 17 bytes or of another version are ignored, and at most
// (length - 13) / 4 points are read. `extent` is the terrain's.
int receive_erosion_packet(ErodeQueue& q, float extent, const uint8_t* bytes, int length);
// Applies queued points to the ground, a few per call (more as the backlog
// grows). `position` (may be null) is the local rider's: points within 10 ft
// of it wait up to 256 tics. `stored_rate` 0 or below does nothing.
void process_erode_queue(ErodeQueue& q, Terrain& t, const Vec3* position, int stored_rate, int tic);
// Empties the queue and the deferral (every track load); counters restart.
void clear_erode_queue(ErodeQueue& q);

// RIPEMD-160 over the heights (little-endian floats, index order).
Digest160 terrain_heights_digest(const Terrain& t);

// How far the ground has moved from the heights as loaded: vertices dug
// 0.05 ft (about half an inch) or more below them, the deepest dig and the
// highest heap of thrown dirt (ft).
struct RutFigures {
    int dug_vertices = 0;
    float deepest = 0, highest_heap = 0;
};
RutFigures rut_figures(const Terrain& t);
