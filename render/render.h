// The renderer's GL half: extension detection through the platform's
// procedure lookup, the texture and model caches, the terrain drawn from its
// level-of-detail selection with ground textures composited on the
// processor, and the 3-D frame (sky box, fog, sun, terrain, starting gate,
// bikes and riders) from the rider, chase and trackside cameras. The pure
// maths lives in render/scene; this module makes the GL calls.
//
// Lifetimes: the caches are run-wide (models and textures by name, freed at
// shutdown); the lighting, track cameras and terrain render state last from
// one track load to the next.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "render/scene/scene.h"

struct Run;
struct Terrain;
struct Presentation;

// ---------------------------------------------------------------------------
// Extensions.

// Rendering tuning derived at start-up; options replace single values.
struct RenderTuning {
    float ground_grid_detail = 0;        // 0.125 / ground_detail
    int ground_texture_reduction = 0;    // 0..10
    int model_texture_reduction = 0;     // 0..10
    int ground_texture_size = 64;        // texels
    float model_lod_scale = 1;
    float model_lod_bias = 0;
    int roost_frequency = 1000;          // 0..1000
    int texture_compress = 0;
    bool reflections = true;
    float detail_distance = 70;          // ground detail fade starts (units)
    float detail_fade_distance = 75;     // and ends
};

struct GlCaps {
    std::string vendor, renderer, version, extensions;  // "NULL" when the driver gives none
    int major = 0, minor = 0;
    bool generate_mipmap = false, framebuffer_object = false, multitexture = false;
    bool fragment_shader = false, vertex_shader = false;
    int texture_units = 1;
};
// Reads the driver's description and capabilities and fetches the extension
// entry points; a capability counts only when all its entry points exist.
void init_gl_extensions();
const GlCaps& gl_caps();
// Whether `name` (non-empty, no spaces) is a whole word of the extension list.
bool has_gl_extension(const char* name);
// Shader programs are built when the setting asks for them and the driver
// has vertex and fragment shaders and at least 4 texture units.
bool shader_programs_wanted(const GlCaps& caps, bool use_shader);
// The start-up decision: builds the programs when wanted; the result is
// whether models, statues and the ground draw through them.
bool start_shader_programs(bool use_shader);
bool shader_programs_in_use();
// Deletes the programs (before the GL context goes); drawing falls back to
// fixed functions.
void free_shader_programs();

// ---------------------------------------------------------------------------
// Settings read once at start-up (and again when the options change).

struct RenderSettings {
    float fov = 110;                    // degrees, vertical
    int ground_texture_size = 64;       // D, capped at 256 here
    int finest_ring_level = 1;          // clamp(10 - ground_texture_detail, 0, 10)
    float detail_divisor = 0.125f / 70; // 0.125 / ground_detail
    bool ground_mipmaps = true;
    float model_lod_scale = 1, model_lod_bias = 0;
    int model_texture_reduction = 0;    // halvings, 0..4
    int texture_compress = 0;           // 0 no, 1 textures tagged "[compress]", 2 always
    bool reflections = true;
    int verbose = 0;
    bool vertex_arrays = true;          // false with --novertexarrays
    float first_person_height = 0, first_person_angle = 0;  // setting, degrees
    float first_person_gimbal = 0;                          // 0 … 100, levelling above 0.5
    bool hide_rider = false;            // no rider body drawn from the rider's own eye
    Vec3 chase_centre{0, 2.52f, 0.52f}; // in the viewed bike's frame body
    int requested_method = 1;           // 1 processor, 2 back buffer and copy, 3 framebuffer objects
    bool shader_path_allowed = false;   // a "Shaders" method with shader programs on
    int billboard_lookahead = 8;        // regrouping window, 1 or less: off
    float ghost_fade_distance = 10;     // ft
    bool lens_flares = true;
};
void set_render_settings(const RenderSettings& s);
const RenderSettings& render_settings();

// Fills the terrain's graphics hooks with this renderer (and its log); the
// bikes' and the track objects' graphics come through the game's
// presentation (add_render_presentation).
void install_render_terrain_hooks();
// The renderer's side of the game's presentation: a new load generation
// and the lighting before a track's terrain loads, deleting what the new
// race no longer uses once its bikes stand, and the track objects' graphics
// (textures by name; decals marking the ground under them stale).
void add_render_presentation(Presentation& p, const Terrain& ground);

// ---------------------------------------------------------------------------
// Textures: by name through the file system ("@" names); 0 on failure.

unsigned load_texture(const char* name);
unsigned find_texture(const char* name);
// The load generation advances when a track's files are read; cleanup
// deletes textures and models not used since.
void advance_load_generation();
void delete_unused_graphics();
void delete_all_graphics();
unsigned long texture_memory_used();

// Animated textures (".seq"): advanced once a drawn frame to the current
// tic; restarting one (by its texture id) starts its sequence at `tic` and
// clears its stop. 0 when the id has no animation, else 1.
void advance_animations(int64_t tic);
int restart_animation(unsigned texture, int64_t tic);
int stop_animation(unsigned texture);
// Custom frames that scripts paint from an animation's frames: begin clears
// the texture's custom frame, paste copies a rectangle (fractions of the
// frame size) of frame `frame` into it, end uploads it as the picture.
// 0 when refused (no animation, a frame outside 0..F-1, a paste outside
// the frame or with arguments that are not finite or far too large).
int custom_frame_begin(unsigned texture);
int custom_frame_paste(unsigned texture, int frame, double source_x, double source_y, double destination_x,
                       double destination_y, double width, double height);
int custom_frame_end(unsigned texture);
// Frames F of the animation shown by a texture; 0 when it has none.
int animation_frame_count(unsigned texture);

// Models: the cache by name; null when the file cannot be read (a console
// line once per name).
const ModelData* load_model(const char* name);

// ---------------------------------------------------------------------------
// The track's lighting ("lighting" in the track folder; a missing file keeps
// the defaults). Track cameras are the world's (its trackside record).

void read_lighting(const std::string& track_dir);
// After heights or shading change in vertex columns i0..i1 and rows j0..j1
// (clamped to the grid): the ground textures over them are composited
// again, oldest first, and the level of detail is recomputed.
void mark_terrain_region(const Terrain& t, int i0, int i1, int j0, int j1);
// Every stale vertex of the ground is lit again (before the editor keeps or
// saves its shading).
void refresh_stale_shading(Terrain& t);
const Lighting& current_lighting();
// Rebuilds the next stale shading texture (round robin) from the vertex
// shading, re-lighting ruts on the way, and marks the ground textures over
// it stale; false when none was stale (or the ground is composited on the
// processor, which re-lights as it paints).
bool rebuild_shading_texture(Terrain& t);
// The main loop's reshading step: one rebuild every budget + 1 calls
// (budget 2^reshade_delay - 1; 0 every frame). True when one was rebuilt.
bool reshade_terrain(Terrain& t, int budget);
int terrain_reshades_pending();
// Test hooks of the ground compositor: a renderer string read in place of
// the driver's (empty: the driver's), a framebuffer status used in place
// of the driver's check (0: the driver's), and the driver refusing every
// normal and specular ground texture (as when out of texture memory).
struct TerrainRenderHooks {
    std::string renderer;
    unsigned framebuffer_status = 0;
    bool refuse_companions = false;
};
void set_terrain_render_hooks(const TerrainRenderHooks& h);

// ---------------------------------------------------------------------------
// The frame.

enum RenderView { VIEW_RIDER, VIEW_CHASE, VIEW_TRACKSIDE, VIEW_FREE };
struct ViewRequest {
    RenderView view = VIEW_CHASE;
    int viewed_slot = 0;
    ChaseOrbit orbit;
    Camera free_camera;     // VIEW_FREE
};

struct RenderStats {
    int polygons = 0;          // terrain and models
    int texture_changes = 0;
    int shader_changes = 0;    // programs selected ("Shader Changes")
    int material_changes = 0;  // model materials given to the driver
    int draw_calls = 0;
    int terrain_leaves = 0;
    int ground_composites = 0; // ground textures composited this frame
    int ground_buffer_builds = 0;  // 1 when the ground's mesh was built again
    double terrain_cpu_ms = 0; // level of detail, selection and drawing
    // Its phases, and the composites made before the frame draws (ms).
    double terrain_lod_ms = 0, terrain_select_ms = 0, terrain_batch_ms = 0, composite_ms = 0;
    int billboards = 0;        // billboards and roost particles drawn
    double billboard_pixels = 0;  // their screen area summed (overdraw)
    int decals = 0;            // decals painted into ground textures
    int flares = 0;            // lens flares shown
};

// The loading screen's busy indicator over the whole window: a grey disc of
// 17 points and a column of 32 small bars, lit where the tick counter's bits
// are set, in the lower right corner (the status text comes with the fonts).
inline constexpr int LOADING_BAR_X = 44, LOADING_BAR_WIDTH = 8, LOADING_BAR_PITCH = 4, LOADING_BAR_Y = 8;
void draw_loading_screen(int width, int height, unsigned tick);
// A whole status frame: cleared, the indicator, and the text (one line
// 24 pixels high) shadowed in the middle.
void draw_status_screen(const char* text, int width, int height, unsigned tick);

// The loading screen between frames of the main loop. The program supplies
// the window: draining its events (riding inputs cleared) and a frame to
// draw into; without one the helpers only keep their state and log.
struct LoadingHost {
    std::function<void()> pump_events;
    std::function<bool(int& width, int& height)> begin_frame;  // false: nothing to draw on
    std::function<void()> end_frame;
};
void set_loading_host(const LoadingHost& host);
// Pumps events and redraws with the status text (cut to 79 characters).
void show_loading_status(const char* text);
// Shows the label and logs it.
void loading_step_begin(const char* label);
// "label...done".
void loading_step_done(const char* label);
// Pumps events and, at most every 1/16 s, moves the busy indicator on.
void loading_tick();

// The camera a view asks for over the world as it is now.
Camera view_camera(const Run& w, const ViewRequest& v);
// Draws the world into the current viewport of width x height pixels. The
// track's script paints and moves things for the frame (its frame handler,
// given this camera) after the animated textures reach the current tic.
void render_world(Run& w, const Camera& camera, int viewed_slot, int width, int height);
const RenderStats& last_frame_stats();
// Closes a drawn frame, before the buffer swap: a fence marks its end, and
// the frame two before this one is waited for (at most 1 s), so at most two
// finished frames wait in the driver. Without fences (GL below 3.2 with no
// GL_ARB_sync) it does nothing.
void end_frame_pacing();
// Frames whose fence has not been waited for (0 .. 2).
int queued_frames();
// Deletes the waiting fences (before the GL context goes).
void free_frame_pacing();

// ---------------------------------------------------------------------------
// Text, drawn with the main font at the origin of the current modelview (a
// line is 1 unit high; the caller places and scales it). Layout and
// measuring (`text_width`, `layout_text`) are the pure half's.

// Reads the three fonts and makes the main font a texture (after GL is
// ready); a font that cannot be read prints "Can't open font '%.512s'" and
// stays empty, and text then draws nothing.
void load_fonts();
void free_fonts();
// Draws a text in a colour (mode: the given colour, or the shadow pass).
void draw_text(float r, float g, float b, float a, const char* text, TextMode mode = TEXT_GIVEN_COLOUR);
// The variants draw nothing for a text of only white space or before the
// main font is a texture.
void draw_text_colour(float r, float g, float b, float a, const char* text);
void draw_text_white(const char* text);
// A shadow shifted by (0.0625, -0.0625) in (0, 0, 0, a / 2), then the text.
void draw_text_shadowed(float r, float g, float b, float a, const char* text);
// Shadowed in (0.75, 0.75, 0.75, 1).
void draw_text_shadowed(const char* text);

// A text balloon at a world position for the next drawn frame: a
// camera-facing box half a foot a line with the text inside, over the
// point. With --debug every rider shows his number in one.
void add_text_balloon(Vec3 where, const char* text);

// A rider's number plate: 128 x 128 RGBA texels of the number (at most 7
// characters) in the plate colours, in a cell of a page texture that up to
// 64 riders' plates share (so a frame binds one texture for all of them).
// Texture 0 without GL. Released when its bike goes; an empty page is
// deleted.
struct NumberPlateCell {
    unsigned texture = 0;
    int cell = -1;  // 0..63, row by row from the page's first texel row, 8 a row
};
NumberPlateCell make_number_plate(const char* number, const PlateColours& colours);
void release_number_plate(const NumberPlateCell& plate);
