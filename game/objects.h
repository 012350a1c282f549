// Track objects, headless: billboards (camera-facing pictures: trees,
// crowds, the marshals), statues (models standing on the ground, colliding
// through their shapes) and decals (pictures painted flat on the ground).
// The world owns them from one track load to the next; the runner and
// scripts see them. Graphics attach through the Presentation, which is
// empty headless.
//
// Units: feet and radians. A given height is an offset above the ground at
// the object's x, z.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/common.h"
#include "game/presentation.h"

struct PartShape;
using GroundHeight = std::function<float(float x, float z)>;

// The renderer's side of the objects: texture names of the files module
// ("@" names); 0 when the picture cannot be loaded.

// ---------------------------------------------------------------------------
// Billboards.

struct Billboard {
    Vec3 position;                 // base centre, the ground included
    float height = 0, offset = 0;  // offset above the ground, as read
    float aspect = 0;              // width = aspect * height
    std::string texture;           // the picture's name (without a tint), "" none
    unsigned texture_id = 0;       // the renderer's; 0 is not drawn
    std::array<uint8_t, 4> colour{255, 255, 255, 255};  // alpha 0 hides it
    int animation_tic = 0;         // the picture's animation started here
    // Added by the track's script: never saved nor exported.
    bool script_added = false;
    // Where the track's file (or the editor) put it, as written back by a
    // save: a script that moves or tints it changes only the fields above.
    struct Placement {
        float x = 0, offset = 0, z = 0, height = 0, aspect = 0;
        std::array<uint8_t, 4> colour{255, 255, 255, 255};
    } file;
};

// "#rrggbb#name": the tint and the name after it; anything else (five
// digits, no name after the second "#") is a plain white name.
void parse_tinted_name(const std::string& raw, std::string& name, std::array<uint8_t, 4>& colour);

// ---------------------------------------------------------------------------
// Statues.

// A collision shape placed in the world, with a sphere around it so that a
// bike far away is not tested sphere by sphere. The starting gate's parts and
// the statues collide through this.
struct PlacedShape {
    std::shared_ptr<PartShape> world;  // null: nothing to collide with
    Vec3 centre;
    float radius = 0;
    int touched_tic = -1;              // last tic a bike touched it
};
// Places `shape` (in its own frame) through `to_world`; null clears.
void place_shape(PlacedShape& p, const PartShape* shape, const std::function<Vec3(Vec3)>& to_world);

// At or above this angle a statue stands upright, unturned; at or below
// -2 pi it stands upright turned by the angle; between, it is turned by the
// angle and tilted to the ground's slope.
inline constexpr float STATUE_UPRIGHT_ANGLE = 3.25f;
inline constexpr float STATUE_TURNED_ANGLE = -6.283185307179586f;

struct Statue {
    std::string model, texture, shape_name;  // "" for "null"
    const PartShape* shape = nullptr;        // the cache's; null: no collisions
    Vec3 position;                           // the ground included
    float offset = 0, angle = 0;
    // Row-major: world = rotation * local + position. Columns are the
    // statue's x, y (up) and z axes in the world.
    std::array<float, 9> rotation{1, 0, 0, 0, 1, 0, 0, 0, 1};
    bool upright = false;
    PlacedShape placed;
    unsigned texture_id = 0, normal_map = 0, specular_map = 0;  // the renderer's
    // A pose the track's script gave a skinned model: bone b moves a point p
    // of the model at rest to R_b (p - rest_b) + centre_b, in the statue's
    // own frame. 0 bones: drawn at rest. The count (1..32) stays once set.
    struct Pose {
        int bones = 0;
        std::vector<float> rest, centres;  // 3 per bone
        std::vector<float> rotations;      // 9 per bone, R_b column by column
    } pose;
    // Added by the track's script: never saved nor exported.
    bool script_added = false;
    // Where the track's file (or the editor) put it, as written back by a
    // save: a script that moves or poses it changes only the fields above.
    struct Placement {
        float x = 0, offset = 0, z = 0, angle = 0;
    } file;
};
// Recomputes y, the rotation and the placed shape after the ground changed.
void place_statue(Statue& s, const GroundHeight& ground);
// A point of the statue's own frame in the world.
Vec3 statue_point(const Statue& s, Vec3 local);

// Normal and specular map names to try for a texture, in order: for a name
// ending "-repeat.png", "-repeat.ppm" or "-repeat.seq" from its last "-" on
// by suffix + "-repeat.seq/.png/.ppm"; otherwise from its last "." on by
// suffix + ".seq/.png/.ppm" (a last component without "." gets them
// appended). Then the same for the model's name. `suffix` is "_norm" or
// "_spec".
std::vector<std::string> map_name_candidates(const std::string& texture, const std::string& model,
                                             const std::string& suffix);

// ---------------------------------------------------------------------------
// Decals.

struct Decal {
    std::string texture;
    unsigned texture_id = 0;  // the renderer's
    float x = 0, z = 0;       // centre on the ground
    float angle = 0;          // about the vertical
    float size = 0, aspect = 0;  // sides size and aspect * size
    float sin = 0, cos = 1;
    // With per-texel ground lighting: the texture's name with "_tnorm" and
    // "_tspec" for its extension (".png", else ".ppm"); 0 when absent.
    unsigned normal_map = 0, specular_map = 0;
};
inline constexpr int DECAL_BUCKETS = 8;  // per side, over the terrain extent

// ---------------------------------------------------------------------------
// All of a track's objects.
struct TrackObjects {
    std::vector<Billboard> billboards;  // the marshals' first
    size_t file_billboards = 0;         // where the "billboards" file's start
    std::vector<Statue> statues;
    std::vector<Decal> decals;
    float extent = 0;                   // the terrain's, for the buckets
    std::array<std::vector<int>, DECAL_BUCKETS * DECAL_BUCKETS> buckets;  // decal indices ascending
};

int add_billboard(TrackObjects& o, Vec3 at, float height, float aspect, const std::string& raw_name,
                  const GroundHeight& ground, const Presentation& g);
// Switches a billboard's picture; the animation restarts at `tic`.
void show_billboard_picture(TrackObjects& o, int index, const std::string& name, int tic, const Presentation& g);
// The one check of a statue's place, for the "statues" file, scripts and the
// editor: x and z on the track's ground (0..extent; any finite value while
// the extent is 0, not known), the height offset within the track's span
// and the angle finite and at most MAX_STATUE_ANGLE either way (past it a
// float no longer turns the statue by less than a degree). Null when the
// place may be used, else the reason to show.
inline constexpr float MAX_STATUE_ANGLE = 65536;  // radians
const char* statue_place_refusal(float extent, Vec3 at, float angle);
// Adds a statue at `at` (y the offset above the ground), or refuses a place
// the check above refuses: -1, nothing added.
int add_statue(TrackObjects& o, Vec3 at, float angle, const std::string& model, const std::string& texture,
               const std::string& shape, const GroundHeight& ground, const Presentation& g);

// The files: items until the first one that does not scan. Names read from
// the file may only lead into the data tree. Items off the ground (x, z
// outside 0..extent, or offsets and sizes past the extent) or with numbers
// that are not finite are left out, and so is every item past a file's cap;
// the console says what was left out, once a file.
inline constexpr int MAX_FILE_BILLBOARDS = 16384;
inline constexpr int MAX_STATUES = 4096;
inline constexpr int MAX_DECALS = 4096;
void read_billboards(TrackObjects& o, const std::string& text, const GroundHeight& ground, const Presentation& g);
void read_statues(TrackObjects& o, const std::string& text, const GroundHeight& ground, const Presentation& g);
// Decals whose numbers are not finite are skipped; so are those whose
// texture the renderer cannot load. The buckets are rebuilt.
void read_decals(TrackObjects& o, const std::string& text, const Presentation& g);

// The files' text as they are written back. Billboards from the file's
// start only; billboards without a picture are left out; a name holding
// whitespace cannot be read back and is left out with a console message.
std::string format_billboards(const TrackObjects& o);
std::string format_statues(const TrackObjects& o);
std::string format_decals(const TrackObjects& o);
// "@" + track folder + "/billboards", "/statues", "/decals", replaced
// through a temporary file (the old one stays whole when a write fails).
bool write_billboards(const TrackObjects& o, const std::string& track_dir);
bool write_statues(const TrackObjects& o, const std::string& track_dir);
bool write_decals(const TrackObjects& o, const std::string& track_dir);

// The decal buckets: a decal is in every bucket its bounding box touches.
// Adding or removing one marks the ground under it stale.
void add_decal_to_buckets(TrackObjects& o, int index, const Presentation& g = {});
void remove_decal_from_buckets(TrackObjects& o, int index, const Presentation& g = {});
// Bucket range of a decal on one axis (clamped to 0..7 in float).
void decal_bucket_range(const TrackObjects& o, const Decal& d, int& i0, int& i1, int& j0, int& j1);
// Decals that may overlap the region, ascending without repeats.
std::vector<int> decals_in_region(const TrackObjects& o, float x0, float z0, float x1, float z1);
