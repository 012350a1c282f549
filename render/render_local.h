// Internals of the renderer shared between its source files.
#pragma once

#define GL_GLEXT_PROTOTYPES 0
#include <GL/gl.h>
#include <GL/glext.h>

#include "render/render.h"

struct Terrain;

// Entry points fetched through the platform's lookup (null when missing).
struct GlProcs {
    PFNGLACTIVETEXTUREARBPROC active_texture = nullptr;
    PFNGLCLIENTACTIVETEXTUREARBPROC client_active_texture = nullptr;
    PFNGLGENERATEMIPMAPEXTPROC generate_mipmap = nullptr;
};
const GlProcs& gl_procs();

// ---------------------------------------------------------------------------
// Shader programs. Index 0 is fixed-function drawing (no program).
enum ProgramIndex {
    PROGRAM_NONE,
    PROGRAM_LIT,              // lit pass of models without a normal map
    PROGRAM_ENV,              // reflection pass without a normal map
    PROGRAM_NORM_LIT,         // lit pass with a normal map (unit 1)
    PROGRAM_NORM_ENV,         // reflection pass with a normal map
    PROGRAM_NORM_SPEC_LIT,    // lit pass with normal and specular maps (units 1, 2)
    PROGRAM_TERRAIN_NORMALS,  // composing ground normal textures ("tex" 0, "base" 1)
    PROGRAM_TERRAIN,          // drawing the ground ("tex" 0, "nmap" 1, "smap" 2)
    PROGRAM_COUNT
};
struct ProgramSource {
    const char* name;
    std::string vertex, fragment;  // each begins "#define MAX_BONE 32"
};
// The texts of program `index` (1..7; others give the empty slot 0).
const ProgramSource& program_source(int index);
// Compiles and links programs 1..7 and sets their sampler units; driver
// logs that are not empty go to the log ("vertex shader status for lit:").
// On the first failure every object made so far is deleted, program 0 is
// current and the result is false.
bool build_shader_programs();
// Makes program `index` (0..7) current and counts the change; an index
// outside 0..7, the current one or a program not built changes nothing.
void use_program(int index);
int current_program();
// The pose for the current program (1..7): nbones = n and the first n
// centres, translations (3 floats each) and rotations (9 floats each, column
// by column). n outside 0..32 gives nbones 0 (unposed).
void set_bone_uniforms(int n, const float* centres, const float* translations, const float* rotations);
// The camera rotation (row-major, eye to world) for the reflective
// programs 2 and 4; program 0 is current afterwards.
void set_environment_matrix(const float rotation[9]);
// A model's texture on unit 0 (alpha test by its alpha) and, with programs,
// its normal map on unit 1 and specular map on unit 2, selecting "lit",
// "norm_lit" or "norm_spec_lit" (a specular map counts only with a normal
// map: without one there is no surface frame to light it in).
void bind_model_textures(unsigned texture, unsigned normal_map, unsigned specular_map);
// The program bind_model_textures selects for these maps (0 without programs).
int model_program(unsigned normal_map, unsigned specular_map);
// With programs, the reflection pass's program ("env", or "norm_env" with
// the normal map on unit 1); the environment map is the caller's, on unit 0.
void use_reflection_program(unsigned normal_map);
// Texture `id` on unit 1 or 2 (0: empty and off), unit 0 active afterwards.
void bind_unit_texture(int unit, unsigned id);
// Program 0 and units 1 and 2 empty and off (before the late overlays and
// anything else drawn with fixed functions).
void shaders_off();
// Test hook: the next builds use these texts for program `index` (an empty
// text keeps the program's own); index 0 restores all.
void override_program_source(int index, const std::string& vertex, const std::string& fragment);

// Per-frame counters, reset by render_world.
RenderStats& frame_stats();
// The track objects' textures and ground marks in the game's presentation.
void add_object_graphics(Presentation& p, const Terrain& ground);
// Binds a texture, counting changes.
void bind_texture(unsigned id);
// The models' specular material is set only on change; a frame starts
// (and other code that sets it ends) by forgetting it.
void forget_material();
// Uploads a whole mip chain (3 or 4 bytes per pixel) as a new texture with
// the wrap rules of `name` and the compression asked by `info`; `memory`
// grows by what it takes. Textures with alpha are remembered as such.
GLuint upload_chain(const uint8_t* chain, int width, int height, int channels, const std::string& name,
                    const std::string& info, unsigned long& memory);
// Parses a ".seq" file and uploads the frame its sequence starts with; 0
// when the file is refused. The animation lives until forget_animation.
unsigned upload_animation(const std::string& name, const std::string& bytes, unsigned long& memory);
void forget_animation(unsigned texture);
// Draws the frame's text balloons far to near and empties the list.
void draw_text_balloons(const Camera& cam);
// The info text a cached texture was read with ("" when none).
std::string texture_info(unsigned id);
// Deletes a texture made outside the cache (number plate pages).
void delete_texture_id(unsigned id);
// The texture matrix of unit 0 picks a number plate's cell of its page
// (identity for -1); the model programs read texture coordinates through it.
void select_number_plate(int cell);
// Every number plate page (with all graphics, before the GL context goes).
void delete_number_plates();
// Whether a cached texture has an alpha channel.
bool texture_has_alpha(unsigned id);
// Binds a model's texture with the alpha test on only when the texture has
// alpha: opaque pictures pass it everywhere, and leaving it off keeps the
// rasteriser's early depth rejection.
void bind_model_texture(unsigned id);

// Terrain: the render state of the loaded terrain.
bool setup_terrain_rendering(Terrain& t, int requested_method);
void free_terrain_rendering(Terrain& t);
// Composites this frame's ground textures for a camera, before anything of
// the frame is drawn (method 2 draws them in the back buffer of the
// width x height window). True when it drew in the back buffer: the frame
// then clears its colour too.
bool update_terrain_textures(Terrain& t, Vec3 camera, int width, int height);
// Draws the terrain, compositing first when the frame has not (fog and
// depth state are the caller's).
void draw_terrain(Terrain& t, Vec3 camera, Vec3 forward);
// The far ground texture over world point (x, z) of the loaded terrain,
// its colour (0), normal (1) or specular (2) layer, for reading composed
// textures back; 0 when none.
unsigned far_ground_texture(float x, float z, int layer);

// Models: the lit pass of a model at the current modelview, with its level
// chosen by the distance from `eye` to `where`.
void draw_model(const ModelData& m, Vec3 where, Vec3 eye, const BonePose* pose);
// The lit pass in pieces, for drawing many models' meshes in state order:
// the level drawn for a model at `where` seen from `eye`; the length of the
// run of meshes from `first` drawn as one (equal material, in one list; 0
// at the first reflective mesh or past the end); the pose given to the
// current program; and a run drawn with its material at the current
// modelview, texture and program.
const ModelData& lit_level(const ModelData& m, Vec3 where, Vec3 eye);
int lit_run_length(const ModelData& level, int first);
void pose_lit_level(const ModelData& level, const BonePose* pose);
void draw_lit_run(const ModelData& level, int first, int count, const BonePose* pose);
// The reflection pass of a model's reflective meshes with environment-map
// coordinates computed here; `rotation` is the model's world rotation (row
// major). The caller binds the map and sets additive blending.
void draw_model_reflections(const ModelData& m, Vec3 where, Vec3 eye, const float rotation[9], const BonePose* pose);
// Frees the display lists made for a model and its levels.
void delete_model_lists(const ModelData& m);
// Track objects: the frame's objects for the compositor, which paints the
// decals over a region of n x n tiles from (c0, r0) into `in`.
struct TrackObjects;
void set_frame_objects(const TrackObjects* objects);
void paint_ground_decals(CompositeInput& in, int c0, int r0, int n, float tile_feet);
// Which of a decal's pictures a composite draws: its colour, or (shader
// path) its normal or specular map; decals without that map are left out.
enum DecalLayer { DECAL_COLOUR, DECAL_NORMALS, DECAL_SPECULAR };
// The same decals drawn by the GPU over a composite's square [-1, 1]^2 at
// depth -1, alpha-blended; with `split`, each cut into pieces of at most
// 256 ft. Gives the number drawn.
int draw_ground_decals(int c0, int r0, int n, float tile_feet, bool split, DecalLayer layer = DECAL_COLOUR);
// Statues, lit and alpha-tested like the bikes (after them).
void draw_track_statues(const Run& w, const Camera& c, const Projection& p, unsigned environment);
// Billboards and roost far to near, blended (after the sky).
void draw_track_sprites(const Run& w, const Camera& c, const Projection& p, int width, int height);
// At verbose level 2: the robots' recorded lines, fading with distance.
void draw_robot_lines(const Run& w, const Camera& c);
// A bike's opacity: played-back bikes fade in with distance from the local one.
float bike_fade(const Run& w, int slot);
// Lens flares over the finished frame (the modelview is reset).
void draw_lens_flares(const Lighting& l, const Camera& c, const Projection& p, int width, int height);
// Reads a data file whole; false when it cannot be opened.
bool read_data(const std::string& name, std::string& bytes);
