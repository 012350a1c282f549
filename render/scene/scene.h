// The renderer's pure half: everything about a frame that needs no GL and
// tests headless. Texture upload preparation (power-of-two resampling,
// reduction), the model file reader with its tangents, bone weights, levels
// of detail and skinning on the processor, terrain level of detail (node
// thresholds, selection, crack-free fans, ground-texture ring windows and
// the compositor that paints ground textures on the processor), and the
// camera and lighting maths (projection, the lighting and cameras files, the
// rider, chase and track camera placements).
//
// Units: feet, radians unless a field says degrees. World +y is up; a
// camera's rotation holds its right, up and backward axes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/common.h"
#include "render/scene/anim.h"
#include "render/scene/text.h"

struct RiderSkeleton;  // the physics' rider skeleton

// ===========================================================================
// Texture upload preparation. Pictures are 8-bit, 3 or 4 bytes per pixel,
// rows from the top.

struct Picture {
    int width = 0, height = 0, channels = 0;
    std::vector<uint8_t> pixels;
};

bool is_power_of_two(int v);
int next_power_of_two(int v);  // at least 1; sides are capped at 1 << 24
// Whether the power-of-two size of a picture stays within the image
// decoders' limits (a picture of the allowed size can still grow past them).
bool resampled_size_allowed(const Picture& p);
// Nearest-pixel resampling up to the next power of two per side. False when
// the picture is already a power of two in both sides, or when the grown
// size would pass the decoders' limits (nothing changes).
bool resample_power_of_two(Picture& p);
// A picture that holds its own mip levels ("[mip_custom]"): the base image
// on top and each smaller level below the one before, at the left edge.
// Gives the base height and the chain; false when the levels' heights do
// not add up to the picture's height (or its width is no power of two).
bool custom_mip_chain(const Picture& file, int& base_height, std::vector<uint8_t>& chain);
// The number of halvings (0..r) a reduction of r allows: each halving keeps
// both sides at 128 or more.
int reduction_steps(int width, int height, int reduction);
// Halves a picture `steps` times by 2 x 2 averages (the mip rule).
void halve_picture(Picture& p, int steps);
// Grey of ring level i's initial checkerboard: floor((1530 - 255 i) / 6).
int checkerboard_grey(int ring_level);
// Whether `name` (non-empty, no spaces) is a whole word of a driver's
// space-separated extension list.
bool extension_listed(const std::string& list, const char* name);
// Names of data files read from track data: no absolute paths, no "..".
bool safe_data_name(const std::string& name);

// ===========================================================================
// Models.

struct Mesh {
    float shininess = 32;      // -1 reflective, -2 glowing
    float colour[4] = {1, 1, 1, 1};
    int bones = 0;             // weights per vertex in the file (0: not skinned)
    int vertex_count = 0;
    std::vector<float> positions;  // 3 per vertex; skinned: 2 V entries, rest copy after the current
    std::vector<float> normals;
    std::vector<float> tangents;
    std::vector<float> uvs;        // 2 per vertex, v stored as 1 - file value
    std::vector<float> weights;    // 4 per vertex, skinned only
    std::vector<int32_t> bone_index;  // 4 per vertex
    std::vector<int32_t> triangles;   // 3 per triangle
    bool reflective() const { return shininess == -1; }
    int triangle_count() const { return int(triangles.size() / 3); }
};

struct ModelData {
    std::string name;
    std::vector<Mesh> meshes;
    bool reflective = false;     // any mesh is
    float lod_distance = 0;      // 0 for the full model
    std::vector<std::unique_ptr<ModelData>> levels;  // coarser levels, by distance ascending
    int degenerate_removed = 0;
};

inline constexpr int MAX_MODEL_BONES = 32;

// Parses a model file's text. Null when the file is not a model (unknown
// version, a failure inside the first mesh, counts the text cannot hold).
// Messages (degenerate triangles, more than four bone influences) go to the
// console with `name`.
std::unique_ptr<ModelData> parse_model(const char* text, size_t size, const std::string& name);
// The model as scene-file text: one "mesh2" block for a single mesh, a
// "union" of them for several; "" for a model without meshes.
std::string write_model_pov(const ModelData& m);
// Level file numbers: "models/rock_lod3.qm" for "@models/rock.qm" gives 3;
// -1 when the index name is no level of the model.
int model_level_number(const std::string& model_name, const std::string& index_name);
// Adds a level at distance 2^number, keeping the chain sorted.
void add_model_level(ModelData& m, std::unique_ptr<ModelData> level, int number);
// The level drawn at distance d with LOD scale s and bias b.
const ModelData& choose_model_level(const ModelData& m, float d, float s, float b);

// A bone pose: bone b moves a rest point p to R_b (p - c_b) + t_b; R_b
// stored column by column.
struct BonePose {
    int count = 0;
    std::array<Vec3, MAX_MODEL_BONES> centre{};
    std::array<Vec3, MAX_MODEL_BONES> translation{};
    std::array<std::array<float, 9>, MAX_MODEL_BONES> rotation{};
};
// Skins a mesh's current positions, normals and tangents from its rest copies.
void skin_mesh(Mesh& mesh, const BonePose& pose);
// Bones that carry the rider's hands and feet from the rest skeleton (the
// physics' rider skeleton, in the rider body's frame) to the given targets:
// elbows and knees bent towards the pose targets by two-bone solving with
// the limb lengths of `pose` (the bike's 58 pose floats). Bone order and
// centres are the skeleton's; a target out of reach is taken at full stretch.
void pose_rider(const RiderSkeleton& rest, const float* pose, const Vec3 hand[2], const Vec3 foot[2], BonePose& out);

// Environment-map coordinates (u, v) of a direction q (unit): up at the
// centre, the horizon at radius 0.25, down at the rim.
void environment_coordinates(Vec3 q, float& u, float& v);

// ===========================================================================
// Terrain level of detail and ground textures.

struct TerrainLodState {
    int exponent = 0;                   // e
    std::vector<float> front, back;     // thresholds per node (squared distances)
    int level = -1, index = 0;          // resume point of the pass (-1: none running)
    int completed_count = -1;           // modification count of the last completed pass
    int started_count = -1;
};
// Node index of (level k, column a, row b).
inline size_t node_index(int k, int a, int b) {
    return ((size_t(1) << (2 * k)) - 1) / 3 + size_t(a) + (size_t(b) << k);
}
inline size_t node_count(int e) { return ((size_t(1) << (2 * (e + 1))) / 3) + 1; }
// Continues the threshold pass with a work budget (10 per vertex test);
// returns true when a pass completed in this call.
struct HeightGrid {
    int exponent = 0;        // e: 2^e tiles, 2^(e+1) cells, n = 2^(e+1)+1 vertices per side
    float cell = 1;          // cell size
    const float* heights = nullptr;
    int modification_count = 0;
    float height(int i, int j) const {
        int n = (2 << exponent) + 1;
        i = i < 0 ? 0 : i >= n ? n - 1 : i;
        j = j < 0 ? 0 : j >= n ? n - 1 : j;
        return heights[size_t(i) + size_t(n) * size_t(j)];
    }
};
bool update_terrain_lod(TerrainLodState& s, const HeightGrid& g, float detail_divisor, long budget);

// The far textures: one per 64 x 64 tiles, at least one.
int far_texture_count(int e);        // per side
// Side of each far texture: D, halved while all far textures together would
// pass 64 MiB.
int far_texture_size(int e, int D);

// How ground textures are composited: 1 on the processor (glTexSubImage2D),
// 2 on the GPU in the back buffer then copied (glCopyTexSubImage2D), 3 on the
// GPU into a framebuffer object. A request for 3 the driver cannot meet (no
// framebuffer objects, or none could be made) gives 1; 1 and 2 stand.
int terrain_method(int requested, bool framebuffer_supported, bool framebuffer_made);
// Ground texture side D for a method: the setting's size (a power of two,
// 16 or more), at most 256 for methods 1 and 2.
int terrain_texture_size(int method, int setting);
// Per-texel ground lighting: allowed by the settings, programs available,
// the track's lighting asks for it, and the ground composited on the GPU.
bool terrain_shader_path(bool allowed, bool shaders, int dynamic_lighting, int method);
// Shading textures per side for a field of 2^e tiles:
// floor((2^(e+1) / 128 + 2) / 3), at least 1. Texture u holds vertex
// columns 384u - 64 … 384u + 447 (a 64-vertex margin each side, clipped to
// the n vertices of the grid) in a side of the next power of two, at most 512.
int shading_texture_count(int e);
struct ShadingSpan {
    int first = 0, side = 1;  // first vertex held, texels per side
};
ShadingSpan shading_texture_span(int u, int n);
// The shading texture along one axis holding vertices [v0, v1] (of n), or
// -1 when none holds them whole.
int shading_texture_holding(int v0, int v1, int e);
// Pieces per side a decal of the given extent (ft) is cut into on drivers
// that mis-draw large quads: halved until a piece is at most 256 ft, and
// never more than 64 per side.
int decal_split_pieces(float extent);

// Camera cell clamped to the grid in float before conversion (NaN: 0).
int camera_cell(float coordinate, float cell, int cells);
// Ring level i's window origin in textures along one axis, and the number
// of textures across it (at most 4, never more than the grid holds).
int ring_window_origin(int camera_cell, int level, int e);
int ring_window_size(int level, int e);

// Refined bits of a selection (one per node).
struct TerrainSelection {
    int exponent = 0;
    std::vector<uint8_t> refined;
    bool is_refined(int k, int a, int b) const {
        int side = 1 << k;
        if (k < 0 || a < 0 || b < 0 || a >= side || b >= side) return false;
        return refined[node_index(k, a, b)] != 0;
    }
};
// Selection from the thresholds around a camera (cells), balanced so that
// neighbouring leaves differ by at most one level.
void select_terrain(TerrainSelection& sel, const TerrainLodState& lod, const HeightGrid& g, Vec3 camera);

// A leaf of the selection drawn as a fan: level, column, row, and for each
// of its four edges (north -z, east +x, south +z, west -x) whether its
// midpoint is part of the fan.
struct TerrainLeaf {
    int level, column, row;
    bool mid[4];
};
// Leaves in drawing order (nearest child first), skipping nodes wholly
// behind the camera plane (view direction `forward`).
void terrain_leaves(const TerrainSelection& sel, const HeightGrid& g, float lowest, float highest, Vec3 camera,
                    Vec3 forward, std::vector<TerrainLeaf>& out);
// Fan triangles of a leaf as vertex (column, row) triples, counter-clockwise
// seen from above.
void leaf_triangles(const TerrainLeaf& leaf, int e, std::vector<std::array<int, 2>>& corners);

// CPU compositing of one ground texture: tiles [c0, c0 + n) x [r0, r0 + n)
// into D x D RGB bytes. `tile_picture(t)` gives a tile number's picture (RGB
// or RGBA, null: mid grey); `shading` is 3 bytes per vertex (128 = 1.0).
struct CompositeInput {
    int exponent = 0;
    const uint8_t* tile_map = nullptr;        // 2^e x 2^e tile numbers
    const uint8_t* shading = nullptr;         // n x n x 3
    // The picture of a tile number at the smallest level still at least
    // `texels` wide (null: mid grey).
    std::function<const Picture*(int tile, int texels)> tile_picture;
    // Paints over a texel's colour before shading (decals); the point is in
    // tiles from the grid's corner. Unset: nothing painted.
    std::function<void(double tile_x, double tile_z, uint8_t rgb[3])> paint;
};
void composite_ground(const CompositeInput& in, int c0, int r0, int n, int D, uint8_t* out);

// Ruts re-lit: each stale vertex of columns [i0, i1] x rows [j0, j1] gets
// its loaded shading scaled by how much more or less its slope now faces
// the sun than the loaded ground did (the ratio of the two Lambert terms,
// each at least 0.2, the ratio within 0.25 .. 2), so the baked shadows and
// tints stay; a vertex dug below its loaded height loses 0.4 of its light
// per 0.1 ft dug, keeping at least 0.55, so a rut reads as a darker groove.
// Normals from central differences (one-sided at the edges).
// Clears the stale marks it handles.
struct ShadingGrid {
    int n = 0;                 // vertices per side
    float cell = 1;            // ft between vertices
    const float* heights = nullptr;
    const float* base_heights = nullptr;  // as loaded
    const uint8_t* base_shading = nullptr; // as loaded, 3 per vertex
    uint8_t* shading = nullptr;
    uint8_t* stale = nullptr;  // 1 per vertex
};
void refresh_ground_shading(const ShadingGrid& g, Vec3 sun, int i0, int i1, int j0, int j1);
// The share of its light a vertex dug `dug_ft` below its loaded height
// keeps (1 when not dug, at least 0.55): the groove darkening above.
float groove_shade(float dug_ft);
// The ground lit per texel takes A + D ndl k, the sun's part scaled by the
// light factor k (0 … 1). The factor that keeps `share` of that light
// instead (a groove's), for ambient A, sun colour D (grey levels) and ndl:
// as far as darkening the sun's part alone can go (k 0 leaves A).
float groove_light_factor(float k, float share, float ambient, float sun, float ndl);

// ===========================================================================
// Camera and lighting.

struct Camera {
    Vec3 position{};
    Vec3 right{1, 0, 0}, up{0, 1, 0}, back{0, 0, 1};
    float fov = 90;  // vertical, degrees
};

struct Projection {
    float half_width = 0, half_height = 0;  // at distance 1
};
// fov clamped to 1..179 degrees.
Projection projection_extents(int width, int height, float fov);

// A lens flare: up to 8 elements drawn along the line from its source's
// screen position through the screen centre.
inline constexpr int FLARE_ELEMENTS = 8;
struct FlareElement {
    float u = 0, v = 1;    // v = 1 on the source, -1 mirrored; u sideways
    Vec3 colour{1, 1, 1};
    float size = 0;        // half-size in view space at distance 1
    std::string texture;
};
struct Flare {
    bool at_infinity = false;  // "flare_vector": a direction, else a world point
    Vec3 source;
    std::vector<FlareElement> elements;
};

struct Lighting {
    std::vector<Flare> flares;
    Vec3 sun_vector = normalize(Vec3{1, 1, 1});
    Vec3 sun_color{1, 1, 1};
    Vec3 ambient{0.5f, 0.5f, 0.5f};
    Vec3 global_ambient{0.2f, 0.2f, 0.2f};
    std::array<std::string, 5> sky{"@sky-n.ppm", "@sky-e.ppm", "@sky-s.ppm", "@sky-w.ppm", "@sky-u.ppm"};
    std::string sky_env = "@sky-env.ppm";
    Vec3 fog_color{};
    float fog_density = 0;
    int dynamic_lighting = 0;
    float near_plane = 0.25f, far_plane = 5000;
    bool present = false;   // a lighting file was read
};
enum SkyFace { SKY_N, SKY_E, SKY_S, SKY_W, SKY_U };
// Reads a "lighting" text over the defaults; messages to the console.
Lighting parse_lighting(const std::string& text);


// The far-to-near sort key of a camera-facing sprite (billboards, text
// balloons): floor(position . backward x 1024 + 16777216), clamped in
// float to the 32-bit range (NaN: 0). Ascending keys run far to near.
uint32_t sprite_depth_key(Vec3 position, Vec3 backward);

// A camera at `eye` looking at `target` (world up kept as near as possible).
Camera look_at(Vec3 eye, Vec3 target, float fov);
// The rider's eye from the rider body's position and rotation (rows of the
// body's 3 x 3 matrix, row-major): body point (0, 0.558383 h + 0.5,
// -0.79336953 h - 0.4), pitched down by `angle_degrees`.
// `roll` (radians) turns the view about its axis before the pitch.
Camera person_view(Vec3 body_position, const float rotation_rows[12], float h, float angle_degrees, float fov,
                   float roll = 0);
// First-person levelling ("1st Person Gimbal", 0 … 100; on above 0.5): the
// body's roll about its forward axis, up to 45 degrees either way, is turned
// back towards the horizon. `applied` (radians, the roll for person_view)
// carries the correction from frame to frame: it follows the wanted one at
// (1 - gimbal/100)³ × 100 + 5 per second, in steps of at most 1/8 s, so high
// settings level lazily and the view eases back once levelling is off.
float level_person_roll(const float rotation_rows[12], float gimbal, float seconds, float& applied);
// The chase orbit around `centre` (world) with the bike heading `yaw` (the
// bike's forward direction in the x-z plane), never lower than 5 above the
// ground under the eye.
struct ChaseOrbit {
    float angle = 0, distance = 10, height = 5;
};
Camera chase_view(Vec3 centre, float yaw, const ChaseOrbit& orbit, const std::function<float(float, float)>& ground,
                  float fov);
