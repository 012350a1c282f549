// Drawing models: the lit pass of a model's meshes from their arrays, with
// the level of detail chosen by distance.
#include "render/render_local.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace {
// Fixed-function lighting refuses specular exponents above 128.
constexpr float MAX_SHININESS = 128;

void set_material(const Mesh& m) {
    const Lighting& l = current_lighting();
    if (m.shininess == -2) {
        // Glowing: lit only by its own colour.
        const GLfloat black[4] = {0, 0, 0, 1};
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, black);
        glLightfv(GL_LIGHT0, GL_AMBIENT, m.colour);
        glLightfv(GL_LIGHT0, GL_DIFFUSE, black);
        glLightfv(GL_LIGHT0, GL_SPECULAR, black);
        glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 1);
        (void)l;
        return;
    }
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, m.colour);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, std::clamp(m.shininess, 0.125f, MAX_SHININESS));
}

void restore_after_glow() {
    const Lighting& l = current_lighting();
    const GLfloat global[4] = {l.global_ambient.x, l.global_ambient.y, l.global_ambient.z, 1};
    const GLfloat amb[4] = {l.ambient.x, l.ambient.y, l.ambient.z, 1};
    const GLfloat sun[4] = {l.sun_color.x, l.sun_color.y, l.sun_color.z, 1};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, global);
    glLightfv(GL_LIGHT0, GL_AMBIENT, amb);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, sun);
    glLightfv(GL_LIGHT0, GL_SPECULAR, sun);
}

// Display lists of meshes whose vertices never move (no bones), made on
// their first draw; run-wide like the model cache.
std::unordered_map<const Mesh*, GLuint> g_lists;

void send_mesh(const Mesh& m) {
    if (render_settings().vertex_arrays) {
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_NORMAL_ARRAY);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glVertexPointer(3, GL_FLOAT, 0, m.positions.data());
        glNormalPointer(GL_FLOAT, 0, m.normals.data());
        glTexCoordPointer(2, GL_FLOAT, 0, m.uvs.data());
        glDrawElements(GL_TRIANGLES, GLsizei(m.triangles.size()), GL_UNSIGNED_INT, m.triangles.data());
        glDisableClientState(GL_VERTEX_ARRAY);
        glDisableClientState(GL_NORMAL_ARRAY);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    } else {
        glBegin(GL_TRIANGLES);
        for (int32_t i : m.triangles) {
            size_t v = size_t(i);
            glTexCoord2fv(&m.uvs[2 * v]);
            glNormal3fv(&m.normals[3 * v]);
            glVertex3fv(&m.positions[3 * v]);
        }
        glEnd();
    }
}

void draw_mesh(const Mesh& m) {
    if (m.triangles.empty()) return;
    if (m.bones == 0 && m.shininess >= 0) {
        auto [it, made] = g_lists.try_emplace(&m, 0);
        if (made) {
            it->second = glGenLists(1);
            glNewList(it->second, GL_COMPILE);
            send_mesh(m);
            glEndList();
        }
        glCallList(it->second);
    } else {
        send_mesh(m);
    }
    frame_stats().draw_calls++;
    frame_stats().polygons += m.triangle_count();
}

void forget_lists(const ModelData& m) {
    for (const Mesh& mesh : m.meshes) {
        auto it = g_lists.find(&mesh);
        if (it == g_lists.end()) continue;
        glDeleteLists(it->second, 1);
        g_lists.erase(it);
    }
    for (const auto& level : m.levels) forget_lists(*level);
}
}  // namespace

void delete_model_lists(const ModelData& m) { forget_lists(m); }

void draw_model_reflections(const ModelData& model, Vec3 where, Vec3 eye, const float rotation[9], const BonePose* pose) {
    const RenderSettings& s = render_settings();
    if (!s.reflections || !model.reflective) return;
    const ModelData& level = choose_model_level(model, distance(where, eye), s.model_lod_scale, s.model_lod_bias);
    // The eye in the model's frame: R^T (eye - where).
    Vec3 d = eye - where;
    Vec3 eye_model{rotation[0] * d.x + rotation[3] * d.y + rotation[6] * d.z,
                   rotation[1] * d.x + rotation[4] * d.y + rotation[7] * d.z,
                   rotation[2] * d.x + rotation[5] * d.y + rotation[8] * d.z};
    static std::vector<float> uv;
    for (const Mesh& mesh : level.meshes) {
        if (!mesh.reflective() || mesh.triangles.empty()) continue;
        if (pose && pose->count > 0 && pose->count == mesh.bones) skin_mesh(const_cast<Mesh&>(mesh), *pose);
        size_t V = size_t(mesh.vertex_count);
        uv.resize(2 * V);
        for (size_t v = 0; v < V; v++) {
            Vec3 p{mesh.positions[3 * v], mesh.positions[3 * v + 1], mesh.positions[3 * v + 2]};
            Vec3 n{mesh.normals[3 * v], mesh.normals[3 * v + 1], mesh.normals[3 * v + 2]};
            Vec3 w = p - eye_model;  // from the eye to the vertex
            Vec3 r = w - n * (2 * dot(w, n));
            // Back to the world, where the map is indexed by direction.
            Vec3 q = normalize(Vec3{rotation[0] * r.x + rotation[1] * r.y + rotation[2] * r.z,
                                    rotation[3] * r.x + rotation[4] * r.y + rotation[5] * r.z,
                                    rotation[6] * r.x + rotation[7] * r.y + rotation[8] * r.z});
            environment_coordinates(q, uv[2 * v], uv[2 * v + 1]);
        }
        glColor4f(mesh.colour[0] * mesh.colour[3], mesh.colour[1] * mesh.colour[3], mesh.colour[2] * mesh.colour[3], 1);
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glVertexPointer(3, GL_FLOAT, 0, mesh.positions.data());
        glTexCoordPointer(2, GL_FLOAT, 0, uv.data());
        glDrawElements(GL_TRIANGLES, GLsizei(mesh.triangles.size()), GL_UNSIGNED_INT, mesh.triangles.data());
        glDisableClientState(GL_VERTEX_ARRAY);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        frame_stats().draw_calls++;
        frame_stats().polygons += mesh.triangle_count();
    }
}

void draw_model(const ModelData& model, Vec3 where, Vec3 eye, const BonePose* pose) {
    const RenderSettings& s = render_settings();
    const ModelData& level = choose_model_level(model, distance(where, eye), s.model_lod_scale, s.model_lod_bias);
    for (const Mesh& mesh : level.meshes) {
        if (mesh.reflective()) break;  // the lit pass stops at the first reflective mesh
        set_material(mesh);
        if (pose && pose->count > 0 && pose->count == mesh.bones) skin_mesh(const_cast<Mesh&>(mesh), *pose);
        draw_mesh(mesh);
        if (mesh.shininess == -2) restore_after_glow();
    }
}
