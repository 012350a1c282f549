// Track objects on screen: statues (a lit pass and the environment-map pass),
// billboards and roost particles sorted far to near and regrouped by
// texture, decals painted into the composited ground, ghosts faded by
// distance and lens flares against the sun.
#include "render/render_local.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "game/world.h"
#include "image/image.h"
#include "physics/bike.h"
#include "physics/body.h"
#include "physics/roost.h"
#include "render/scene/objects.h"
#include "terrain/terrain.h"

namespace {

// Every statue model lies within this of its origin (for culling).
constexpr float STATUE_VIEW_RADIUS = 40;

// A null pointer or an empty decal list makes both decal functions return at once.
const TrackObjects* g_objects = nullptr;  // this frame's, for the compositor

// Decal pictures for the compositor, by name: run-wide like the textures.
std::map<std::string, Picture> g_decal_pictures;

// The first lookup inserts an entry whether or not loading works. A failed name stays with width 0
// and returns null on every later call, so it is never loaded again. std::map keeps returned
// pointers valid when other names are added.
const Picture* decal_picture(const std::string& name) {
    auto it = g_decal_pictures.find(name);
    if (it != g_decal_pictures.end()) return it->second.width > 0 ? &it->second : nullptr;
    Picture& p = g_decal_pictures[name];
    Image img;
    if (safe_data_name(name) && load_image(name.c_str(), img)) {
        Image rgba = image_to_rgb8(img, 4);
        p.width = rgba.width, p.height = rgba.height, p.channels = 4;
        p.pixels = std::move(rgba.pixels);
    }
    return p.width > 0 ? &p : nullptr;
}

// One billboard or particle of this frame.
struct Sprite {
    // The quad spans width along the flattened camera right and height straight up from this
    // point.
    Vec3 base;              // bottom centre
    float width, height;
    unsigned texture;
    uint8_t colour[4];
};
// Frame scratch that keeps its capacity between frames. g_keys and g_spans are indexed like
// g_sprites, and g_order holds sprite indices in drawing order.
std::vector<Sprite> g_sprites;
std::vector<SpriteSpan> g_spans;
std::vector<KeyIndex> g_keys;
std::vector<int> g_order;

void collect_sprites(const Run& w, const Camera& c, const Projection& p) {
    g_sprites.clear();
    auto add = [&](Vec3 base, float width, float height, unsigned texture, const uint8_t colour[4]) {
        // The !(x > 0) form also rejects NaN sizes. Texture 0 and zero alpha are dropped.
        if (!texture || colour[3] == 0 || !(height > 0) || !(width > 0)) return;
        Vec3 centre = base + Vec3{0, height / 2, 0};
        // c.back points behind the view, so a centre in front gives a negative dot product.
        if (dot(centre - c.position, c.back) >= 0) return;  // behind the camera
        if (!sphere_in_view(c, p, centre, std::fmax(width, height))) return;
        g_sprites.push_back({base, width, height, texture, {colour[0], colour[1], colour[2], colour[3]}});
    };
    for (const Billboard& b : w.track.objects.billboards)
        add(b.position, b.aspect * b.height, b.height, b.texture_id, b.colour.data());
    // Roost: squares of the particle's size centred on it.
    int guard = 0;
    // The guard stops the walk after ROOST_PARTICLES links, so a cycle in the next chain cannot
    // loop forever. A negative index ends the list.
    for (int i = roost_active_first(w.physics); i >= 0 && guard < ROOST_PARTICLES; guard++) {
        const RoostParticle& r = roost_particle(w.physics, i);
        // The particle's position is its centre, so the base is lowered by half its size. A
        // negative texture becomes 0, which add rejects.
        add(r.position - Vec3{0, r.size / 2, 0}, r.size, r.size, unsigned(std::max(r.texture, 0)), r.colour);
        i = r.next;
    }
}

void sort_sprites(const Camera& c) {
    g_keys.resize(g_sprites.size());
    g_spans.resize(g_sprites.size());
    for (size_t k = 0; k < g_sprites.size(); k++) {
        const Sprite& s = g_sprites[k];
        // The index field carries each sprite's position in g_sprites through the sort.
        g_keys[k] = {billboard_depth_key(s.base - c.position, c.back), uint32_t(k)};
        g_spans[k] = sprite_span(c, s.base, s.width, s.texture);
    }
    radix_sort(g_keys);
    g_order.resize(g_keys.size());
    for (size_t k = 0; k < g_keys.size(); k++) g_order[k] = int(g_keys[k].index);
    // Regrouping works on g_order, using the spans and the lookahead setting, so that neighbouring
    // sprites can share a texture bind in draw_sprites.
    regroup_sprites(g_order, g_spans, render_settings().billboard_lookahead);
}

void draw_sprites(const Camera& c, const Projection& p, int width, int height) {
    // Only the horizontal part of right is used, so sprites stand upright. When right has no
    // horizontal part, the x axis is used instead.
    Vec3 right{c.right.x, 0, c.right.z};
    float r = length(right);
    right = r > 0 ? right * (1 / r) : Vec3{1, 0, 0};
    RenderStats& st = frame_stats();
    // Gives pixels per square unit at depth 1. For example, 800 pixels over half_width 1 gives
    // 400, and 600 pixels over half_height 0.75 gives 400, so the factor is 160000. A 2 by 2
    // sprite at depth 10 then counts 4/100*160000 = 6400 pixels.
    float px_per_unit = float(width) / (2 * p.half_width) * float(height) / (2 * p.half_height);
    glBegin(GL_QUADS);
    // Starting at 0 forces a bind for the first sprite, because collect_sprites drops texture 0. A
    // bind is not allowed inside glBegin/glEnd, so each switch closes the batch and reopens it.
    unsigned bound = 0;
    for (int k : g_order) {
        const Sprite& s = g_sprites[size_t(k)];
        if (s.texture != bound) {
            glEnd();
            bind_texture(s.texture);
            bound = s.texture;
            glBegin(GL_QUADS);
        }
        Vec3 half = right * (s.width / 2), up{0, s.height, 0};
        Vec3 a = s.base - half, b = s.base + half;
        glColor4ub(s.colour[0], s.colour[1], s.colour[2], s.colour[3]);
        glTexCoord2f(0, 1), glVertex3f(a.x, a.y, a.z);
        glTexCoord2f(1, 1), glVertex3f(b.x, b.y, b.z);
        glTexCoord2f(1, 0), glVertex3f(b.x + up.x, b.y + up.y, b.z + up.z);
        glTexCoord2f(0, 0), glVertex3f(a.x + up.x, a.y + up.y, a.z + up.z);
        // Depth is measured at the quad's middle and floored at 0.01, so a sprite at the camera
        // cannot divide by zero.
        float depth = std::fmax(-dot(s.base + up * 0.5f - c.position, c.back), 0.01f);
        st.billboard_pixels += double(s.width * s.height / (depth * depth) * px_per_unit);
        st.billboards++;
    }
    glEnd();
    // The whole sprite pass counts as one draw call, whatever the number of rebinds.
    st.draw_calls++;
}

// A statue's pose as the model drawing takes it; null when it has none.
// A count the model's meshes do not carry leaves them at rest.
const BonePose* statue_pose(const Statue& s, BonePose& out) {
    const Statue::Pose& p = s.pose;
    int n = p.bones;
    // A bone count out of range, or any array too short for it, gives no pose, and the meshes are
    // drawn at rest.
    if (n < 1 || n > MAX_MODEL_BONES || p.rest.size() < size_t(3 * n) || p.centres.size() < size_t(3 * n) ||
        p.rotations.size() < size_t(9 * n))
        return nullptr;
    out.count = n;
    for (size_t b = 0; b < size_t(n); b++) {
        out.centre[b] = {p.rest[3 * b], p.rest[3 * b + 1], p.rest[3 * b + 2]};
        out.translation[b] = {p.centres[3 * b], p.centres[3 * b + 1], p.centres[3 * b + 2]};
        std::copy_n(&p.rotations[9 * b], 9, out.rotation[b].begin());
    }
    return &out;
}

// Statues: lit with the texture modulating white, then the environment map
// added over the models that have reflective parts.
void draw_statues(const Run& w, const Camera& c, const Projection& p, unsigned environment) {
    const Vec3 eye = c.position;
    // Statues without a model name, whose model fails to load, or whose bounding sphere is out of
    // view are skipped.
    std::vector<std::pair<const Statue*, const ModelData*>> shown;
    for (const Statue& s : w.track.objects.statues) {
        if (s.model.empty()) continue;
        const ModelData* m = load_model(s.model.c_str());
        if (m && sphere_in_view(c, p, s.position, STATUE_VIEW_RADIUS)) shown.push_back({&s, m});
    }
    // In state order, as the bikes: by program, alpha test and texture,
    // nearest first inside each group.
    auto key = [eye](const Statue* s) {
        // Sorting by this tuple puts statues with equal program, alpha and textures next to each
        // other, and the final squared distance orders each group nearest first. stable_sort keeps
        // list order for exact ties.
        return std::make_tuple(model_program(s->normal_map, s->specular_map), texture_has_alpha(s->texture_id),
                               s->texture_id, s->normal_map, s->specular_map, length_squared(s->position - eye));
    };
    std::stable_sort(shown.begin(), shown.end(), [&](const auto& a, const auto& b) { return key(a.first) < key(b.first); });
    // r is read row-major, so GL column j takes r[j], r[j+3] and r[j+6]. The position fills the
    // fourth, translation column.
    auto matrix = [](const Statue& s, GLfloat out[16]) {
        const std::array<float, 9>& r = s.rotation;
        const GLfloat m[16] = {r[0], r[3], r[6], 0, r[1], r[4], r[7], 0, r[2], r[5], r[8], 0,
                               s.position.x, s.position.y, s.position.z, 1};
        std::copy(m, m + 16, out);
    };
    for (const auto& [s, m] : shown) {
        GLfloat mat[16];
        matrix(*s, mat);
        glPushMatrix();
        glMultMatrixf(mat);
        bind_model_textures(s->texture_id, s->normal_map, s->specular_map);
        // The pose lives only for this iteration, which is enough because draw_model uses it right
        // away.
        BonePose pose;
        draw_model(*m, s->position, eye, statue_pose(*s, pose));
        glPopMatrix();
    }
    // The reflection pass runs only with an environment texture and reflections turned on.
    if (!environment || !render_settings().reflections) return;
    shaders_off();
    glDisable(GL_LIGHTING);
    glDisable(GL_ALPHA_TEST);
    glEnable(GL_BLEND);
    // Additive blending, no depth writes and a negative polygon offset let the reflection layer
    // pass the depth test over the same surfaces drawn in the lit pass.
    glBlendFunc(GL_ONE, GL_ONE);
    glDepthMask(GL_FALSE);
    glEnable(GL_POLYGON_OFFSET_FILL);
    glPolygonOffset(-1, -2);
    for (const auto& [s, m] : shown) {
        if (!m->reflective) continue;
        bind_texture(environment);
        use_reflection_program(s->normal_map);
        GLfloat mat[16];
        matrix(*s, mat);
        glPushMatrix();
        glMultMatrixf(mat);
        BonePose pose;
        // The rotation goes in as well, for reflection vectors worked out on the processor.
        draw_model_reflections(*m, s->position, eye, s->rotation.data(), statue_pose(*s, pose));
        glPopMatrix();
    }
    glDisable(GL_POLYGON_OFFSET_FILL);
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    glEnable(GL_LIGHTING);
}

}  // namespace

void add_object_graphics(Presentation& p, const Terrain& ground) {
    p.on_load_texture = [](const std::string& name) { return load_texture(name.c_str()); };
    // The ground's shader path (programs built, the track's dynamic
    // lighting, a method that composites on the card) brings statue maps.
    p.on_shader_path = [&ground] { return ground.shader_path && shader_programs_in_use(); };
    p.on_mark_ground = [&ground](float x0, float z0, float x1, float z1) {
        float cell = ground.cell_size > 0 ? ground.cell_size : 1;
        // World coordinates become cell indices, clamped so the int conversion stays in range.
        // With cell 4, x0 10 and x1 17, the columns are 2 to 5, end exclusive. A cell size of zero
        // or below falls back to 1.
        auto v = [cell](float a) { return int(std::clamp(std::floor(a / cell), -1.0f, 65537.0f)); };
        mark_terrain_region(ground, v(x0), v(x1) + 1, v(z0), v(z1) + 1);
    };
}

void set_frame_objects(const TrackObjects* objects) { g_objects = objects; }

void paint_ground_decals(CompositeInput& in, int c0, int r0, int n, float tile_feet) {
    if (!g_objects || g_objects->decals.empty()) return;
    // The region is given in tiles and converted to world feet by tile_feet.
    std::vector<int> list = decals_in_region(*g_objects, float(c0) * tile_feet, float(r0) * tile_feet,
                                             float(c0 + n) * tile_feet, float(r0 + n) * tile_feet);
    std::vector<DecalPaint> paints;
    for (int k : list) {
        const Decal& d = g_objects->decals[size_t(k)];
        // Decals whose picture cannot be loaded are left out.
        if (const Picture* pic = decal_picture(d.texture)) paints.push_back({d.x, d.z, d.sin, d.cos, d.size, d.aspect, pic});
    }
    if (paints.empty()) return;
    frame_stats().decals += int(paints.size());
    // The closure owns the paints. It turns tile coordinates into feet and paints the decals in
    // list order, so later decals cover earlier ones.
    in.paint = [paints = std::move(paints), tile_feet](double tx, double tz, uint8_t rgb[3]) {
        for (const DecalPaint& p : paints) paint_decal(p, float(tx * tile_feet), float(tz * tile_feet), rgb);
    };
}

int draw_ground_decals(int c0, int r0, int n, float tile_feet, bool split, DecalLayer layer) {
    if (!g_objects || g_objects->decals.empty() || n <= 0 || !(tile_feet > 0)) return 0;
    std::vector<int> list = decals_in_region(*g_objects, float(c0) * tile_feet, float(r0) * tile_feet,
                                             float(c0 + n) * tile_feet, float(r0 + n) * tile_feet);
    // World (x, z) to the square: the region's corner at -1, its far side at 1.
    const float scale = 2 / (float(n) * tile_feet);
    // u and v run from 0 to 1 and are centred at 0.5. The across axis is aspect*size wide, and
    // both axes are turned by the decal's sin and cos.
    auto vertex = [&](const Decal& d, float u, float v) {
        float across = d.aspect * d.size;
        float dx = (u - 0.5f) * across * d.cos + (v - 0.5f) * d.size * d.sin;
        float dz = -(u - 0.5f) * across * d.sin + (v - 0.5f) * d.size * d.cos;
        glTexCoord2f(u, v);
        glVertex3f((d.x + dx - float(c0) * tile_feet) * scale - 1, (d.z + dz - float(r0) * tile_feet) * scale - 1, -1);
    };
    int drawn = 0;
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // GL_REPLACE draws the texture colour unmodulated. The return below sets GL_MODULATE back.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    for (int k : list) {
        const Decal& d = g_objects->decals[size_t(k)];
        // The layer chooses which of the decal's three textures to draw. A decal without that
        // texture is skipped.
        unsigned picture = layer == DECAL_NORMALS ? d.normal_map : layer == DECAL_SPECULAR ? d.specular_map : d.texture_id;
        if (!picture || !(d.size > 0) || !(d.aspect > 0)) continue;
        // When split, each decal becomes a pieces by pieces grid of quads, sized from its longer
        // side.
        int pieces = split ? decal_split_pieces(std::fmax(d.size, d.aspect * d.size)) : 1;
        float step = 1.0f / float(pieces);
        bind_texture(picture);
        glBegin(GL_QUADS);
        for (int b = 0; b < pieces; b++)
            for (int a = 0; a < pieces; a++) {
                float u = float(a) * step, v = float(b) * step;
                vertex(d, u, v), vertex(d, u + step, v), vertex(d, u + step, v + step), vertex(d, u, v + step);
            }
        glEnd();
        frame_stats().draw_calls++;
        drawn++;
    }
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    return drawn;
}

void draw_track_statues(const Run& w, const Camera& c, const Projection& p, unsigned environment) {
    // Statues with the bikes' lighting and alpha test.
    draw_statues(w, c, p, environment);
    // Programs are turned off so the fixed-function drawing that follows does not run with a
    // statue's program bound.
    shaders_off();
}

void draw_track_sprites(const Run& w, const Camera& c, const Projection& p, int width, int height) {
    shaders_off();  // billboards and roost are drawn with fixed functions
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_LIGHTING);
    collect_sprites(w, c, p);
    if (g_sprites.empty()) return;
    sort_sprites(c);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDepthMask(GL_FALSE);
    // Culling is off because the quads' winding depends on which side the camera sees them from.
    glDisable(GL_CULL_FACE);
    draw_sprites(c, p, width, height);
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    glEnable(GL_CULL_FACE);
    glColor4f(1, 1, 1, 1);
}

void draw_robot_lines(const Run& w, const Camera& c) {
    // Drawn only at verbose level 2 or higher.
    if (render_settings().verbose < 2) return;
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_LIGHTING);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDepthMask(GL_FALSE);
    for (const LineSet& set : w.track.lines.sets)
        for (const RobotLine& line : set) {
            if (line.points.size() < 2) continue;
            glBegin(GL_LINE_STRIP);
            for (const LinePoint& pt : line.points) {
                Vec3 at{pt.x, pt.y, pt.z};
                float d2 = length_squared(at - c.position);
                // Fainter with distance, never quite gone.
                glColor4f(1, 1, 0.2f, std::fmax(1 - d2 * 0.001f, 0.0625f));
                glVertex3f(at.x, at.y, at.z);
            }
            glEnd();
            frame_stats().draw_calls++;
        }
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    glColor4f(1, 1, 1, 1);
}

float bike_fade(const Run& w, int slot) {
    // Without a race, with a slot out of range, or with no bike in the slot, the bike is fully
    // opaque.
    if (!w.race || slot < 0 || slot >= SLOT_COUNT) return 1;
    const Race& g = *w.race;
    const RiderSlot& s = g.slots[size_t(slot)];
    if (!s.bike) return 1;
    // The local rider's bike: the first slot ridden from this computer.
    const Bike* me = nullptr;
    for (const RiderSlot& other : g.slots)
        if (other.kind == LOCAL && other.bike) {
            me = other.bike;
            break;
        }
    // d is -1 when there is no local bike or when this slot's bike is the local one. Otherwise it
    // is the distance between the two frame bodies.
    float d = me && me != s.bike ? distance(body_position(s.bike->bodies[FRAME]), body_position(me->bodies[FRAME])) : -1;
    return bike_opacity(w.connected, s.kind == REMOTE, w.connected && slot_hidden(w, slot), d,
                        render_settings().ghost_fade_distance);
}

void draw_lens_flares(const Lighting& l, const Camera& c, const Projection& p, int width, int height) {
    if (!render_settings().lens_flares || l.flares.empty()) return;
    struct Shown {
        const Flare* flare;
        float x, y, visibility;
    };
    std::vector<Shown> shown;
    for (const Flare& f : l.flares) {
        float x, y, z;
        if (!flare_screen_position(c, p, f, x, y, z)) continue;
        // Maps view-plane x from [-half_width, half_width] to pixel columns. For example, x 0 with
        // width 800 gives column 400. The clamp keeps edge flares on the screen.
        int px = std::clamp(int((x / p.half_width + 1) * 0.5f * float(width)), 0, width - 1);
        int py = std::clamp(int((y / p.half_height + 1) * 0.5f * float(height)), 0, height - 1);
        GLubyte rgb[4] = {};
        glReadPixels(px, py, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgb);
        // A flare is kept only where the framebuffer pixel is brighter than FLARE_BRIGHT in all
        // three colour channels.
        if (rgb[0] <= FLARE_BRIGHT || rgb[1] <= FLARE_BRIGHT || rgb[2] <= FLARE_BRIGHT) continue;
        GLfloat depth = 1;
        glReadPixels(px, py, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
        // Scene depth nearer than the flare's least depth means something hides it.
        if (flare_linear_depth(depth, l.near_plane, l.far_plane) < flare_least_depth(f.at_infinity, z)) continue;
        float v = flare_edge_fade(p, x, y);
        if (v > 0) shown.push_back({&f, x, y, v});
    }
    frame_stats().flares = int(shown.size());
    if (shown.empty()) return;
    glMatrixMode(GL_MODELVIEW);
    // With an identity modelview, the element quads below are given directly in view space.
    glLoadIdentity();
    glDepthFunc(GL_ALWAYS);
    glDepthMask(GL_FALSE);
    glDisable(GL_LIGHTING);
    glDisable(GL_FOG);
    glDisable(GL_CULL_FACE);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glEnable(GL_BLEND);
    // Additive blending brightens the scene and never darkens it.
    glBlendFunc(GL_ONE, GL_ONE);
    for (const Shown& s : shown)
        for (const FlareElement& e : s.flare->elements) {
            unsigned tex = load_texture(e.texture.c_str());
            if (!tex) continue;
            bind_texture(tex);
            float cx, cy, h = e.size;
            flare_element_centre(s.x, s.y, e, cx, cy);
            // On the view plane at distance 1, just inside the near plane's reach.
            glColor3f(e.colour.x * s.visibility, e.colour.y * s.visibility, e.colour.z * s.visibility);
            glBegin(GL_QUADS);
            glTexCoord2f(0, 1), glVertex3f(cx - h, cy - h, -1);
            glTexCoord2f(1, 1), glVertex3f(cx + h, cy - h, -1);
            glTexCoord2f(1, 0), glVertex3f(cx + h, cy + h, -1);
            glTexCoord2f(0, 0), glVertex3f(cx - h, cy + h, -1);
            glEnd();
            frame_stats().draw_calls++;
        }
    glDisable(GL_BLEND);
    glDepthMask(GL_TRUE);
    glColor3f(1, 1, 1);
}
