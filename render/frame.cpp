// The 3-D frame: projection from the track's lighting, the sky box, fog and
// the sun, the terrain, the starting gate and the bikes and riders drawn
// from their bodies; the cameras that feed it; the graphics hooks of the
// terrain and the bikes.
#include "render/render_local.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>
#include <vector>

#include "game/world.h"
#include "physics/bike.h"
#include "physics/body.h"
#include "physics/catalogue.h"
#include "physics/skeleton.h"
#include "render/scene/objects.h"
#include "platform/platform.h"
#include "terrain/terrain.h"

namespace {

RenderSettings g_settings;
RenderStats g_stats, g_last_stats;
unsigned g_bound = 0;

// Per track: the lighting, its sky textures and the track cameras.
Lighting g_lighting;
std::array<unsigned, 5> g_sky{};
unsigned g_environment = 0;  // the reflection map

// What a bike draws, per body: models and their textures.
struct PartGraphics {
    const ModelData* model = nullptr;
    unsigned texture = 0;
    unsigned normal_map = 0, specular_map = 0;  // with programs only
    bool plate = false;  // shows the rider's number plate (its page's cell)
};
struct BikeGraphics {
    std::array<std::vector<PartGraphics>, BODY_COUNT> parts;
    const ModelData* first_person_body = nullptr;
    unsigned rider_texture = 0;
    NumberPlateCell number_plate;  // owned: the rider's number in the bike's plate colours
    std::string number;
    RiderSkeleton rest;  // the rider's limbs at rest, in the rider body's frame
};

Vec3 spec_point(const float* p) { return {p[0], p[1], p[2]}; }

// A part's picture with the name it loaded by (for its maps).
struct PartTexture {
    unsigned id = 0;
    std::string name;
};

PartTexture texture_or(const char* skin, const char* own) {
    if (skin && *skin)
        if (unsigned id = load_texture(skin)) return {id, skin};
    return {load_texture(own), own ? own : ""};
}

// With programs, a part's normal and specular maps are found as a statue's
// are: by the texture's name, then by the model's.
unsigned part_map(const std::string& texture, const char* model, const char* suffix) {
    for (const std::string& name : map_name_candidates(texture, model ? model : "", suffix))
        if (unsigned id = load_texture(name.c_str())) return id;
    return 0;
}

void load_bike_graphics(Bike& bike, const char* number, const char* const skins[4]) {
    const BikeSpec& s = bike_spec(bike.spec);
    auto* g = new BikeGraphics;
    PartTexture bike_tex = texture_or(skins[2], s.part_files[FILE_BIKE_TEXTURE]);
    // The number plates carry the rider's number in the colours the bike
    // graphics' info text names.
    g->number_plate = make_number_plate(number, number_plate_colours(texture_info(bike_tex.id)));
    g->number = number ? number : "";
    bool plate = g->number_plate.texture != 0;
    PartTexture plate_tex = plate ? PartTexture{g->number_plate.texture, ""} : bike_tex;
    PartTexture wheel_tex = texture_or(skins[3], s.part_files[FILE_WHEEL_TEXTURE]);
    PartTexture head_tex = texture_or(skins[1], s.part_files[FILE_RIDER_HEAD_TEXTURE]);
    PartTexture body_tex = texture_or(skins[0], s.part_files[FILE_RIDER_BODY_TEXTURE]);
    bool maps = shader_programs_in_use();
    auto add = [&](BikeBody body, PartFile file, const PartTexture& tex, bool shows_plate = false) {
        const ModelData* m = load_model(s.part_files[file]);
        if (!m) return;
        PartGraphics part{m, tex.id, 0, 0, shows_plate && plate};
        // The generated number plates have no maps.
        if (maps && !tex.name.empty()) {
            part.normal_map = part_map(tex.name, s.part_files[file], "_norm");
            part.specular_map = part_map(tex.name, s.part_files[file], "_spec");
        }
        g->parts[body].push_back(part);
    };
    add(FRAME, FILE_FRAME_MODEL, bike_tex);
    add(FRAME, FILE_SIDE_PLATES_MODEL, plate_tex, true);
    add(FORK_UPPER, FILE_FORK_UPPER_MODEL, bike_tex);
    add(FORK_UPPER, FILE_FRONT_PLATE_MODEL, plate_tex, true);
    add(FORK_LOWER, FILE_FORK_LOWER_MODEL, bike_tex);
    add(SWINGARM, FILE_SWINGARM_MODEL, bike_tex);
    add(FRONT_WHEEL, FILE_FRONT_WHEEL_MODEL, wheel_tex);
    add(REAR_WHEEL, FILE_REAR_WHEEL_MODEL, wheel_tex);
    add(RIDER, FILE_RIDER_BODY_MODEL, body_tex);
    add(RIDER, FILE_RIDER_HEAD_MODEL, head_tex);
    add(RIDER, FILE_RIDER_PLATE_MODEL, plate_tex, true);
    g->first_person_body = load_model(s.part_files[FILE_RIDER_BODY_FP_MODEL]);
    g->rider_texture = body_tex.id;
    g->rest = rider_rest_skeleton(s);
    bike.graphics = g;
}

void release_bike_graphics(Bike& bike) {
    auto* g = static_cast<BikeGraphics*>(bike.graphics);
    if (g) release_number_plate(g->number_plate);
    delete g;
    bike.graphics = nullptr;
}

unsigned load_texture_hook(const char* name) { return load_texture(name); }
bool setup_rendering_hook(Terrain& t, int method) { return setup_terrain_rendering(t, method); }
void free_rendering_hook(Terrain& t) { free_terrain_rendering(t); }
int terrain_texture_hook(const char* name) { return int(load_texture_hook(name)); }
unsigned long texture_memory_hook() { return texture_memory_used(); }

// GL matrix (column-major) from a body's position and 3 x 4 rotation rows.
void body_matrix(dBodyID body, GLfloat m[16]) {
    const dReal* p = dBodyGetPosition(body);
    const dReal* r = dBodyGetRotation(body);
    for (int row = 0; row < 3; row++)
        for (int col = 0; col < 3; col++) m[col * 4 + row] = GLfloat(r[row * 4 + col]);
    m[3] = m[7] = m[11] = 0;
    m[12] = GLfloat(p[0]), m[13] = GLfloat(p[1]), m[14] = GLfloat(p[2]), m[15] = 1;
}

void rotation_rows(dBodyID body, float out[12]) {
    const dReal* r = dBodyGetRotation(body);
    for (int k = 0; k < 12; k++) out[k] = float(r[k]);
}

void set_light() {
    const Lighting& l = g_lighting;
    GLfloat pos[4] = {l.sun_vector.x, l.sun_vector.y, l.sun_vector.z, 0};
    GLfloat amb[4] = {l.ambient.x, l.ambient.y, l.ambient.z, 1};
    GLfloat sun[4] = {l.sun_color.x, l.sun_color.y, l.sun_color.z, 1};
    GLfloat global[4] = {l.global_ambient.x, l.global_ambient.y, l.global_ambient.z, 1};
    glLightfv(GL_LIGHT0, GL_POSITION, pos);
    glLightfv(GL_LIGHT0, GL_AMBIENT, amb);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, sun);
    glLightfv(GL_LIGHT0, GL_SPECULAR, sun);
    glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, GL_TRUE);
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, global);
}

// Five faces of the cube of half-size 1 around the eye, each from its top
// left corner.
void draw_sky() {
    static const float faces[5][4][3] = {
        {{-1, 1, -1}, {1, 1, -1}, {1, -1, -1}, {-1, -1, -1}},  // north
        {{1, 1, -1}, {1, 1, 1}, {1, -1, 1}, {1, -1, -1}},      // east
        {{1, 1, 1}, {-1, 1, 1}, {-1, -1, 1}, {1, -1, 1}},      // south
        {{-1, 1, 1}, {-1, 1, -1}, {-1, -1, -1}, {-1, -1, 1}},  // west
        {{-1, 1, -1}, {1, 1, -1}, {1, 1, 1}, {-1, 1, 1}},      // up, north at the top
    };
    const float lo = 0.0078125f, hi = 0.9921875f;
    const float tc[4][2] = {{lo, lo}, {hi, lo}, {hi, hi}, {lo, hi}};
    glDepthMask(GL_FALSE);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glColor4f(1, 1, 1, 1);
    for (int f = 0; f < 5; f++) {
        if (!g_sky[size_t(f)]) continue;
        bind_texture(g_sky[size_t(f)]);
        glBegin(GL_QUADS);
        for (int k = 0; k < 4; k++) {
            glTexCoord2fv(tc[k]);
            glVertex3fv(faces[f][k]);
        }
        glEnd();
        g_stats.draw_calls++;
    }
    glDepthMask(GL_TRUE);
}

// The sky after the opaque geometry: every face at the far plane (window
// depth 1), tested less-or-equal against the cleared depth, so only pixels
// nothing else covered are shaded. Fog and lighting off, the camera's
// rotation only; the state the blended passes expect is put back.
void draw_sky_behind(const GLfloat view[16], bool fog) {
    shaders_off();
    glPushMatrix();
    glLoadMatrixf(view);
    glDisable(GL_FOG);
    glDisable(GL_LIGHTING);
    glDisable(GL_ALPHA_TEST);
    glDepthFunc(GL_LEQUAL);
    glDepthRange(1, 1);
    draw_sky();
    glDepthRange(0, 1);
    glPopMatrix();
    glEnable(GL_CULL_FACE);
    if (fog) glEnable(GL_FOG);
}

// Hands on the grips as the fork turns, feet where the ride puts them (on
// the pegs, or the dab foot on the ground), in the rider body's frame.
void rider_pose_now(const Bike& bike, const BikeGraphics& g, BonePose& pose) {
    const BikeSpec& s = bike_spec(bike.spec);
    Vec3 hands[2], feet[2];
    float reach = s.rider_pose[POSE_THIGH] + s.rider_pose[POSE_SHIN];
    for (int side = 0; side < 2; side++) {
        hands[side] = world_point_to_body(bike.bodies[RIDER],
                              body_point_to_world(bike.bodies[FORK_UPPER], spec_point(&s.rider_pose[POSE_LEFT_GRIP + 3 * side])));
        Vec3 peg = world_point_to_body(bike.bodies[RIDER], body_point_to_world(bike.bodies[FRAME], spec_point(&s.rider_pose[POSE_LEFT_PEG + 3 * side])));
        Vec3 foot = world_point_to_body(bike.bodies[RIDER], bike.ride.feet[side].position);
        // Feet not yet placed by the ride (a bike just made) stand on the pegs.
        feet[side] = distance(foot, g.rest.hip[side]) > reach * 1.5f ? peg : foot;
    }
    pose_rider(g.rest, s.rider_pose, hands, feet, pose);
}

// The frame's bikes are drawn in state order rather than bike by bike: a
// texture bind, an alpha-test switch, a program or material change between
// draws costs microseconds of the main thread (a material ~8 us with a
// program bound), a whole frame's worth at 40 bikes. Each model to draw is
// collected first, then its meshes drawn by program, alpha test, texture
// and material, nearest first inside each group so that depth rejection
// still spares the rasteriser what nearer bikes hide.
struct ModelDraw {
    const ModelData* model = nullptr;
    unsigned texture = 0, normal_map = 0, specular_map = 0;
    int plate = -1;  // number plate cell the texture matrix picks, -1 none
    int pose = -1;   // index into the frame's rider poses, -1 unposed
    int program = 0;
    bool alpha = false;  // the texture has alpha: drawn with the alpha test
    float distance2 = 0;  // the bike's squared distance from the eye
    Vec3 where;
    GLfloat matrix[16];
};
struct FrameDraws {
    std::vector<ModelDraw> lit, reflective;
    std::vector<BonePose> poses;  // one per rider drawn
    void clear() {
        lit.clear(), reflective.clear();
        poses.clear();
    }
};

const BonePose* pose_of(const FrameDraws& f, int pose) { return pose >= 0 ? &f.poses[size_t(pose)] : nullptr; }

ModelDraw model_draw(const ModelData* m, unsigned texture, unsigned normal_map, unsigned specular_map, int pose,
                     float distance2, const GLfloat matrix[16]) {
    ModelDraw d;
    d.model = m;
    d.texture = texture, d.normal_map = normal_map, d.specular_map = specular_map;
    d.pose = pose;
    d.program = model_program(normal_map, specular_map);
    d.alpha = texture_has_alpha(texture);
    d.distance2 = distance2;
    std::copy(matrix, matrix + 16, d.matrix);
    d.where = {matrix[12], matrix[13], matrix[14]};
    return d;
}

// A bike's models for the lit pass and its reflective ones for the
// reflection pass; the rider's pose is solved once for both.
void collect_bike(const Bike& bike, bool first_person, float distance2, FrameDraws& out) {
    const auto* g = static_cast<const BikeGraphics*>(bike.graphics);
    if (!g) return;
    if (g_settings.verbose >= 1 && !first_person && bike.bodies[RIDER])
        add_text_balloon(body_position(bike.bodies[RIDER]) + Vec3{0, 1.5f, 0}, g->number.c_str());
    for (int b = 0; b < BODY_COUNT; b++) {
        if (!bike.bodies[b]) continue;
        GLfloat m[16];
        body_matrix(bike.bodies[b], m);
        int pose = -1;
        if (b == RIDER) {
            out.poses.emplace_back();
            rider_pose_now(bike, *g, out.poses.back());
            pose = int(out.poses.size()) - 1;
            if (first_person) {
                // From the rider's eye only the body is drawn, not the head.
                if (g->first_person_body && !render_settings().hide_rider)
                    out.lit.push_back(model_draw(g->first_person_body, g->rider_texture, 0, 0, pose, distance2, m));
                continue;
            }
        }
        for (const PartGraphics& p : g->parts[size_t(b)]) {
            ModelDraw d = model_draw(p.model, p.texture, p.normal_map, p.specular_map, pose, distance2, m);
            if (p.plate) d.plate = g->number_plate.cell;
            out.lit.push_back(d);
            if (p.model->reflective) out.reflective.push_back(d);
        }
    }
}

// A run of meshes of one collected model drawn as one (equal material).
struct MeshRun {
    int draw = 0;  // index into the collected models
    const ModelData* level = nullptr;
    int first = 0, count = 0;
};

// The lit pass; `grouped` sorts the meshes by state first (blended ghosts
// keep their own order: there the order is part of the picture). A model's
// meshes keep their order (by their place in the model, before the
// material): where two of them meet at equal depth the later one shows, as
// its maker laid them out.
void draw_lit(FrameDraws& f, Vec3 eye, bool grouped) {
    static std::vector<MeshRun> runs;
    runs.clear();
    for (size_t k = 0; k < f.lit.size(); k++) {
        const ModelData& level = lit_level(*f.lit[k].model, f.lit[k].where, eye);
        for (int first = 0, count; (count = lit_run_length(level, first)) > 0; first += count)
            runs.push_back({int(k), &level, first, count});
    }
    if (grouped)
        std::stable_sort(runs.begin(), runs.end(), [&f](const MeshRun& ra, const MeshRun& rb) {
            const ModelDraw &a = f.lit[size_t(ra.draw)], &b = f.lit[size_t(rb.draw)];
            const Mesh &ma = ra.level->meshes[size_t(ra.first)], &mb = rb.level->meshes[size_t(rb.first)];
            return std::tie(a.program, a.alpha, a.texture, a.normal_map, a.specular_map, ra.first, ma.shininess,
                            ma.colour[0], ma.colour[1], ma.colour[2], ma.colour[3], a.distance2) <
                   std::tie(b.program, b.alpha, b.texture, b.normal_map, b.specular_map, rb.first, mb.shininess,
                            mb.colour[0], mb.colour[1], mb.colour[2], mb.colour[3], b.distance2);
        });
    int plate = -1, current = -1;
    for (const MeshRun& r : runs) {
        const ModelDraw& d = f.lit[size_t(r.draw)];
        if (r.draw != current) {
            if (current >= 0) glPopMatrix();
            current = r.draw;
            glPushMatrix();
            glMultMatrixf(d.matrix);
            if (d.plate != plate) select_number_plate(plate = d.plate);
            bind_model_textures(d.texture, d.normal_map, d.specular_map);
            pose_lit_level(*r.level, pose_of(f, d.pose));
        }
        draw_lit_run(*r.level, r.first, r.count, pose_of(f, d.pose));
    }
    if (current >= 0) glPopMatrix();
    if (plate != -1) select_number_plate(-1);
}

// Every bike's reflection pass in one state block after all the lit
// passes: the environment map added on top, unlit. Addition in any order
// gives the same sum, so the order is free.
void draw_reflections(FrameDraws& f, Vec3 eye) {
    if (f.reflective.empty() || !g_environment || !render_settings().reflections) return;
    std::stable_sort(f.reflective.begin(), f.reflective.end(), [](const ModelDraw& a, const ModelDraw& b) {
        return std::tie(a.normal_map, a.distance2) < std::tie(b.normal_map, b.distance2);
    });
    glDisable(GL_LIGHTING);
    glDisable(GL_ALPHA_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE);
    glDepthMask(GL_FALSE);
    // The lit pass drew the same surfaces under other state: pull these
    // forward a little so they are not lost to depth rounding.
    glEnable(GL_POLYGON_OFFSET_FILL);
    glPolygonOffset(-1, -2);
    bind_texture(g_environment);
    for (const ModelDraw& d : f.reflective) {
        const GLfloat* m = d.matrix;
        const float rotation[9] = {m[0], m[4], m[8], m[1], m[5], m[9], m[2], m[6], m[10]};
        glPushMatrix();
        glMultMatrixf(m);
        use_reflection_program(d.normal_map);
        draw_model_reflections(*d.model, d.where, eye, rotation, pose_of(f, d.pose));
        glPopMatrix();
    }
    glDisable(GL_POLYGON_OFFSET_FILL);
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    glEnable(GL_LIGHTING);
}

void draw_gate(const Run& w, Vec3 eye) {
    for (const GateObject& o : w.track.gate) {
        if (o.model.empty()) continue;
        const ModelData* m = load_model(o.model.c_str());
        if (!m) continue;
        Vec3 origin = gate_object_point(o, {0, 0, 0});
        Vec3 ex = gate_object_point(o, {1, 0, 0}) - origin, ey = gate_object_point(o, {0, 1, 0}) - origin,
             ez = gate_object_point(o, {0, 0, 1}) - origin;
        const GLfloat mat[16] = {ex.x, ex.y, ex.z, 0, ey.x, ey.y, ey.z, 0, ez.x, ez.y, ez.z, 0, origin.x, origin.y, origin.z, 1};
        glPushMatrix();
        glMultMatrixf(mat);
        bind_model_textures(load_texture("@startgate.ppm"), 0, 0);
        draw_model(*m, origin, eye, nullptr);
        glPopMatrix();
    }
}

// Played-back bikes near the local one, see-through by their fade.
void draw_ghosts(const Run& w, const Camera& cam) {
    if (!w.race) return;
    bool any = false;
    for (int s = 0; s < SLOT_COUNT; s++) {
        const Bike* b = w.race->slots[size_t(s)].bike;
        float fade = b ? bike_fade(w, s) : 1;
        if (fade >= 1 || fade <= 0) continue;  // solid, drawn already; or not shown
        if (!any) {
            glEnable(GL_LIGHTING);
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            glDisable(GL_ALPHA_TEST);
            any = true;
        }
        const GLfloat colour[4] = {1, 1, 1, fade};
        glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, colour);
        // Each ghost's parts in their own order: blended, the order shows.
        static FrameDraws ghost;
        ghost.clear();
        collect_bike(*b, false, 0, ghost);
        draw_lit(ghost, cam.position, false);
    }
    if (!any) return;
    const GLfloat white[4] = {1, 1, 1, 1};
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, white);
    glDisable(GL_BLEND);
    glDisable(GL_LIGHTING);
}

// Every part of a bike and its rider lies within this of the frame body.
constexpr float BIKE_RADIUS = 6;

float ground_at(const Run& w, float x, float z) { return terrain_height(w.track.terrain, x, z); }

}  // namespace

RenderStats& frame_stats() { return g_stats; }
const RenderStats& last_frame_stats() { return g_last_stats; }

void bind_texture(unsigned id) {
    if (id == g_bound) return;
    glBindTexture(GL_TEXTURE_2D, id);
    g_bound = id;
    g_stats.texture_changes++;
}

void bind_model_texture(unsigned id) {
    bind_texture(id);
    if (texture_has_alpha(id)) glEnable(GL_ALPHA_TEST);
    else glDisable(GL_ALPHA_TEST);
}

void set_render_settings(const RenderSettings& s) { g_settings = s; }
const RenderSettings& render_settings() { return g_settings; }

namespace {
// The renderer's part of the terrain's hooks: textures, rendering set-up,
// memory, the loading screen, and re-shading under ruts.
void add_render_terrain_hooks(TerrainHooks& th) {
    th.load_texture = terrain_texture_hook;
    th.setup_rendering = setup_rendering_hook;
    th.free_rendering = free_rendering_hook;
    th.texture_memory = texture_memory_hook;
    th.loading_step = loading_step_begin;
    th.mark_region = mark_terrain_region;
    th.update_shading = refresh_stale_shading;
}
}  // namespace

void install_render_terrain_hooks() {
    TerrainHooks th;
    add_render_terrain_hooks(th);
    // --debug and --super-debug: the terrain's loading notes (the texture
    // memory, the height digest) go to the log.
    th.log = [](const char* text) { zumi_log("%s", text); };
    th.verbose = g_settings.verbose;
    set_terrain_hooks(th);
}

void read_lighting(const std::string& track_dir) {
    std::string text;
    bool present = read_data("@" + track_dir + "/lighting", text);
    if (present) loading_step_begin("Loading lighting");
    g_lighting = present ? parse_lighting(text) : Lighting{};
    g_sky = {};
    g_environment = 0;
    if (!g_lighting.present) return;
    g_environment = load_texture(g_lighting.sky_env.c_str());
    for (size_t f = 0; f < 5; f++) g_sky[f] = load_texture(g_lighting.sky[f].c_str());
    loading_step_done("Loading lighting");
}

void add_render_presentation(Presentation& p, const Terrain& ground) {
    p.on_track_loading = [](const std::string& dir) {
        advance_load_generation();
        read_lighting(dir);
    };
    p.on_bikes_placed = [] { delete_unused_graphics(); };
    p.on_bike_created = load_bike_graphics;
    p.on_bike_destroyed = release_bike_graphics;
    add_object_graphics(p, ground);
    p.on_model_pov = [](const std::string& model, std::string& text) {
        const ModelData* m = load_model(model.c_str());
        if (!m || m->meshes.empty()) return false;
        text = write_model_pov(*m);
        return true;
    };
}

const Lighting& current_lighting() { return g_lighting; }

Camera view_camera(const Run& w, const ViewRequest& v) {
    const Bike* bike = nullptr;
    if (w.race && v.viewed_slot >= 0 && v.viewed_slot < SLOT_COUNT) bike = w.race->slots[size_t(v.viewed_slot)].bike;
    float fov = g_settings.fov;
    if (v.view == VIEW_FREE) return v.free_camera;
    if (bike && v.view == VIEW_RIDER) {
        float r[12];
        rotation_rows(bike->bodies[RIDER], r);
        // The levelling eases by race time, so a paused frame holds still.
        static int last_tic = 0;
        static float roll = 0;
        int tic = w.race->tic;
        float seconds = tic > last_tic ? float(tic - last_tic) / 128 : 0;
        last_tic = tic;
        level_person_roll(r, g_settings.first_person_gimbal, seconds, roll);
        return person_view(body_position(bike->bodies[RIDER]), r, g_settings.first_person_height,
                           g_settings.first_person_angle, fov, roll);
    }
    if (bike && v.view == VIEW_CHASE) {
        GLfloat m[16];
        body_matrix(bike->bodies[FRAME], m);
        Vec3 c = g_settings.chase_centre;
        Vec3 centre{m[0] * c.x + m[4] * c.y + m[8] * c.z + m[12], m[1] * c.x + m[5] * c.y + m[9] * c.z + m[13],
                    m[2] * c.x + m[6] * c.y + m[10] * c.z + m[14]};
        Vec3 forward{-m[8], 0, -m[10]};
        float yaw = length_squared(forward) > 0 ? std::atan2(forward.x, -forward.z) : 0;
        return chase_view(centre, yaw, v.orbit, [&w](float x, float z) { return ground_at(w, x, z); }, fov);
    }
    // Trackside: the selected track camera turned towards the viewed bike,
    // zoomed to its auto size when it has one; without a bike, towards the
    // starting gate (or the middle of the field) at the camera's own field
    // of view. No camera selected: the free camera as it stands.
    const Trackside& t = w.track.trackside;
    if (t.camera < 0 || t.camera >= int(t.cameras.size()))
        return look_at(t.free.position, t.free.position + free_camera_direction(t.free), t.free.fov);
    Vec3 target{w.track.terrain.extent / 2, 0, w.track.terrain.extent / 2};
    if (bike) {
        target = body_position(bike->bodies[FRAME]);
    } else if (!w.track.gate.empty()) {
        Vec3 sum{};
        for (const GateObject& o : w.track.gate) sum = sum + o.hinge;
        target = sum * (1.0f / float(w.track.gate.size()));
    }
    if (!bike) target.y = ground_at(w, target.x, target.z) + 2;
    const TracksideCamera& tc = t.cameras[size_t(t.camera)];
    float cam_fov = tc.fov;
    if (bike && tc.auto_zoom_size > 0) {
        float d = std::fmax(distance(tc.position, target), 0.001f);
        cam_fov = clampf(2 * std::atan(tc.auto_zoom_size / (2 * d)) * 57.29578f, 5, tc.fov);
    }
    return look_at(tc.position, target, cam_fov);
}

void draw_loading_screen(int width, int height, unsigned tick) {
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, width, 0, height, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_LIGHTING);
    glDisable(GL_CULL_FACE);
    // The disc: its centre and 16 points round it.
    float cx = float(width) - 20, cy = 20;
    glColor3f(0.5f, 0.5f, 0.5f);
    glBegin(GL_TRIANGLE_FAN);
    glVertex2f(cx, cy);
    for (int k = 0; k <= 16; k++) {
        float a = float(k) * 0.39269908f;  // 2 pi / 16
        glVertex2f(cx + 12 * std::cos(a), cy + 12 * std::sin(a));
    }
    glEnd();
    glBegin(GL_QUADS);
    for (int bit = 0; bit < 32; bit++) {
        float v = (tick >> bit) & 1 ? 1.0f : 0.25f;
        glColor3f(v, v, v);
        float x0 = float(width - LOADING_BAR_X), y0 = float(LOADING_BAR_Y + bit * LOADING_BAR_PITCH);
        glVertex2f(x0, y0);
        glVertex2f(x0 + LOADING_BAR_WIDTH, y0);
        glVertex2f(x0 + LOADING_BAR_WIDTH, y0 + LOADING_BAR_PITCH - 1);
        glVertex2f(x0, y0 + LOADING_BAR_PITCH - 1);
    }
    glEnd();
    glColor3f(1, 1, 1);
    glEnable(GL_DEPTH_TEST);
}

void render_world(Run& w, const Camera& cam, int viewed_slot, int width, int height) {
    g_stats = RenderStats{};
    g_bound = 0;
    forget_material();
    set_frame_objects(&w.track.objects);
    glBindTexture(GL_TEXTURE_2D, 0);
    // Animated textures show the frame of the current tic; then the script
    // paints over them (custom frames) and places its objects.
    if (w.race) advance_animations(w.race->tic);
    world_script_frame(w, ScriptCamera{cam.position, cam.right, cam.up, cam.back});
    const Lighting& l = g_lighting;
    Terrain& ground = const_cast<Terrain&>(w.track.terrain);
    bool composited_in_frame = update_terrain_textures(ground, cam.position, width, height);
    // Projection and the camera's rotation.
    Projection p = projection_extents(width, height, cam.fov);
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-p.half_width * l.near_plane, p.half_width * l.near_plane, -p.half_height * l.near_plane,
              p.half_height * l.near_plane, l.near_plane, l.far_plane);
    glMatrixMode(GL_MODELVIEW);
    const GLfloat view[16] = {cam.right.x, cam.up.x, cam.back.x, 0, cam.right.y, cam.up.y, cam.back.y, 0,
                              cam.right.z, cam.up.z, cam.back.z, 0, 0, 0, 0, 1};
    glLoadMatrixf(view);
    // Eye to world for the reflective programs: the camera's axes as columns.
    const float eye_to_world[9] = {cam.right.x, cam.up.x, cam.back.x, cam.right.y, cam.up.y,
                                   cam.back.y,  cam.right.z, cam.up.z, cam.back.z};
    shaders_off();
    set_environment_matrix(eye_to_world);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_ALWAYS);
    glDisable(GL_LIGHTING);
    glDisable(GL_ALPHA_TEST);
    // Composites drawn in the back buffer are cleared with the frame, so none
    // shows where neither sky nor ground draws.
    glClear(GL_DEPTH_BUFFER_BIT | (l.present && !composited_in_frame ? 0 : GL_COLOR_BUFFER_BIT));
    // The programs read the density whether fog is on or not: a track
    // without fog sets 0.
    const GLfloat fog_colour[4] = {l.fog_color.x, l.fog_color.y, l.fog_color.z, 1};
    glFogi(GL_FOG_MODE, GL_EXP);
    glFogf(GL_FOG_DENSITY, std::fmax(l.fog_density, 0.0f));
    glFogfv(GL_FOG_COLOR, fog_colour);
    if (l.fog_density > 0) glEnable(GL_FOG);
    glTranslatef(-cam.position.x, -cam.position.y, -cam.position.z);
    set_light();
    // The terrain with less-or-equal, so far hills never paint over near ground.
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_CULL_FACE);
    glEnable(GL_TEXTURE_2D);
    draw_terrain(ground, cam.position, -cam.back);
    shaders_off();  // whatever the ground used, the models start from program 0
    // Models: lit, textures modulated, alpha-tested; their triangles wind
    // counter-clockwise seen from outside, so back faces are culled.
    glEnable(GL_CULL_FACE);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glEnable(GL_NORMALIZE);
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GREATER, 0.75f);
    const GLfloat white[4] = {1, 1, 1, 1};
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, white);
    if (w.race) {
        // Nearest first, so the rasteriser rejects what they hide early.
        static std::vector<std::pair<float, int>> order;
        order.clear();
        for (int s = 0; s < SLOT_COUNT; s++) {
            const Bike* b = w.race->slots[size_t(s)].bike;
            if (!b) continue;
            Vec3 at = body_position(b->bodies[FRAME]);
            if (sphere_in_view(cam, p, at, BIKE_RADIUS)) order.push_back({length_squared(at - cam.position), s});
        }
        std::sort(order.begin(), order.end());
        static FrameDraws draws;
        draws.clear();
        for (const auto& [d2, s] : order) {
            const Bike* b = w.race->slots[size_t(s)].bike;
            if (bike_fade(w, s) < 1) continue;  // a ghost: drawn after the billboards
            bool first_person = s == viewed_slot && distance(cam.position, body_position(b->bodies[RIDER])) < 1.5f;
            collect_bike(*b, first_person, d2, draws);
        }
        draw_lit(draws, cam.position, true);
        draw_reflections(draws, cam.position);
    }
    draw_gate(w, cam.position);
    draw_track_statues(w, cam, p, g_environment);
    if (l.present) draw_sky_behind(view, l.fog_density > 0);
    draw_track_sprites(w, cam, p, width, height);
    draw_ghosts(w, cam);
    shaders_off();
    draw_robot_lines(w, cam);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_LIGHTING);
    glDisable(GL_FOG);
    draw_text_balloons(cam);
    glDisable(GL_NORMALIZE);
    glDepthFunc(GL_LESS);
    glBindTexture(GL_TEXTURE_2D, 0);
    g_bound = 0;
    draw_lens_flares(l, cam, p, width, height);
    glBindTexture(GL_TEXTURE_2D, 0);
    g_bound = 0;
    glDisable(GL_TEXTURE_2D);
    g_last_stats = g_stats;
}
