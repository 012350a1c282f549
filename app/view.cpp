// The renderer in the program: started with the GL context, fed by the
// track reset's hooks, and drawing the world for the view mode each frame.
#include <algorithm>

#include "app/app.h"
#include "game/world.h"
#include "render/render.h"

namespace {

// Copies the configuration, tuning and command-line options into the renderer's settings. Ground
// detail inverts into the finest ring level: detail 7 gives level 3, and detail 12 or more gives
// 0. A grid detail that is not positive falls back to 0.125/70.
RenderSettings settings_from(const Program& p) {
    const Config& c = p.config;
    const RenderTuning& t = p.tuning;
    RenderSettings s;
    s.fov = float(c.fov.value);
    s.ground_texture_size = t.ground_texture_size;
    s.finest_ring_level = std::clamp(10 - int(c.ground_texture_detail.value), 0, 10);
    s.detail_divisor = t.ground_grid_detail > 0 ? t.ground_grid_detail : 0.125f / 70;
    s.ground_mipmaps = c.ground_mipmaps.selected != 0;
    s.model_lod_scale = t.model_lod_scale;
    s.model_lod_bias = t.model_lod_bias;
    s.model_texture_reduction = std::clamp(t.model_texture_reduction, 0, 4);
    s.reflections = t.reflections;
    s.texture_compress = t.texture_compress;
    s.verbose = p.options.verbose;
    s.vertex_arrays = !p.options.novertexarrays;
    s.first_person_height = float(c.first_person_height.value);
    s.first_person_gimbal = float(c.first_person_gimbal.value);
    s.first_person_angle = float(c.first_person_angle.value);
    s.hide_rider = c.hide_rider.selected != 0;
    s.chase_centre = p.options.chase_center;
    static const int methods[] = {1, 2, 3, 2, 3};  // Software, Hardware/Copy, Hardware/Direct, Shaders/...
    // The selection is clamped to the table, so selection 7 reads index 4 and gives method 3.
    s.requested_method = methods[std::clamp(c.render_texture.selected, 0, 4)];
    // Shaders are allowed only for the last two selections, and only with use_shader on.
    s.shader_path_allowed = c.render_texture.selected >= 3 && c.use_shader.selected != 0;
    s.billboard_lookahead = c.billboard_optimize_lookahead;
    s.ghost_fade_distance = float(c.ghost_fade_distance.value);
    s.lens_flares = c.lens_flare.selected != 0;
    return s;
}

// The editor looks straight down on its cursor from 80 ft above the ground
// there, north (-z) up the screen.
Camera editor_camera(const Run& w) {
    const Editor& e = w.track.editor;
    Camera c;
    // The 80 ft are added to the terrain height under the cursor, so the camera keeps the same
    // clearance over hills.
    c.position = {e.cursor_x, terrain_height(w.track.terrain, e.cursor_x, e.cursor_z) + 80.0f, e.cursor_z};
    c.right = {1, 0, 0};
    c.up = {0, 0, -1};
    c.back = {0, 1, 0};
    c.fov = 60;
    return c;
}

// Every mode except RIDER and CHASE, EDITOR and NO_TRACK included, maps to trackside;
// app_view_camera replaces EDITOR with a free camera.
RenderView render_view_of(ViewMode m) {
    switch (m) {
        case ViewMode::RIDER: return VIEW_RIDER;
        case ViewMode::CHASE: return VIEW_CHASE;
        default: return VIEW_TRACKSIDE;
    }
}

}  // namespace

// Runs once the GL context exists; extensions are set up before the settings and shader programs,
// and the terrain hooks are installed last.
void start_renderer(App& app) {
    init_gl_extensions();
    set_render_settings(settings_from(app.program));
    start_shader_programs(app.program.config.use_shader.selected != 0);
    install_render_terrain_hooks();
}

bool app_view_camera(const App& app, Camera& cam) {
    const Program& p = app.program;
    // Returns false and leaves cam untouched when there is no track, no race or no view.
    if (!app.track_loaded || !app.world.race || p.view == ViewMode::NO_TRACK) return false;
    ViewRequest v;
    v.view = render_view_of(p.view);
    v.viewed_slot = app.world.race->viewed_slot;
    v.orbit.angle = p.chase.angle;
    v.orbit.distance = p.chase.distance;
    v.orbit.height = p.chase.height;
    // The trackside view follows the keyframes while keycam mode is on.
    if (p.view == ViewMode::EDITOR) {
        v.view = VIEW_FREE;
        v.free_camera = editor_camera(app.world);
    } else if (v.view == VIEW_TRACKSIDE && app.console.switches.keycam && !app.console.keys.empty()) {
        v.view = VIEW_FREE;
        v.free_camera = keyframe_camera(app.console.keys, app.world.race->tic);
    }
    cam = view_camera(app.world, v);
    return true;
}

void draw_world_view(App& app, int width, int height) {
    Camera cam;
    // A true return guarantees that race is non-null here.
    if (app_view_camera(app, cam)) render_world(app.world, cam, app.world.race->viewed_slot, width, height);
}
