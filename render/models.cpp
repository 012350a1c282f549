// Drawing models: the lit pass of a model's meshes from their arrays, with
// the level of detail chosen by distance.
#include "render/render_local.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "platform/platform.h"

namespace {
// Fixed-function lighting refuses specular exponents above 128.
constexpr float MAX_SHININESS = 128;

// The specular colour and exponent last given to the driver: meshes of one
// material in a row set them once (a change costs ~8 us of the main thread
// with a program bound). Forgotten at each frame's start and after a glow.
struct MaterialState {
    bool known = false;
    float colour[4] = {};
    float shininess = 0;
} g_material;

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
        frame_stats().material_changes++;
        g_material.known = false;
        (void)l;
        return;
    }
    float shininess = std::clamp(m.shininess, 0.125f, MAX_SHININESS);
    if (g_material.known && g_material.shininess == shininess && std::equal(m.colour, m.colour + 4, g_material.colour))
        return;
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, m.colour);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, shininess);
    frame_stats().material_changes++;
    g_material.known = true;
    g_material.shininess = shininess;
    std::copy(m.colour, m.colour + 4, g_material.colour);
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

// Display lists, made on their first draw and run-wide like the model
// cache: without programs only of meshes whose vertices never move (no
// bones, not reflective); with programs of every mesh, carrying the rest
// pose and the streams the programs read. One list per mesh and mode.
struct MeshLists {
    GLuint fixed = 0, programs = 0;
};
std::unordered_map<const Mesh*, MeshLists> g_lists;

// Texture coordinate set `set` as a client array of `size` values of `type`.
void texture_stream(int set, int size, GLenum type, const void* data) {
    gl_procs().client_active_texture(GLenum(GL_TEXTURE0_ARB + set));
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(size, type, 0, data);
}

void end_texture_stream(int set) {
    gl_procs().client_active_texture(GLenum(GL_TEXTURE0_ARB + set));
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
}

// With programs: tangents as set 1, and for skinned meshes the weights as
// set 2 and the bone indices as set 3; a skinned mesh sends its rest copy
// (the programs pose it).
void send_mesh(const Mesh& m, bool programs) {
    size_t rest = programs && m.bones ? size_t(m.vertex_count) * 3 : 0;
    const float* positions = m.positions.data() + rest;
    const float* normals = m.normals.data() + rest;
    const float* tangents = m.tangents.data() + rest;
    bool skinned = programs && m.bones && m.weights.size() >= size_t(m.vertex_count) * 4;
    if (render_settings().vertex_arrays) {
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_NORMAL_ARRAY);
        glVertexPointer(3, GL_FLOAT, 0, positions);
        glNormalPointer(GL_FLOAT, 0, normals);
        if (programs) {
            texture_stream(1, 3, GL_FLOAT, tangents);
            if (skinned) {
                texture_stream(2, 4, GL_FLOAT, m.weights.data());
                texture_stream(3, 4, GL_INT, m.bone_index.data());
            }
            gl_procs().client_active_texture(GL_TEXTURE0_ARB);
        }
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(2, GL_FLOAT, 0, m.uvs.data());
        glDrawElements(GL_TRIANGLES, GLsizei(m.triangles.size()), GL_UNSIGNED_INT, m.triangles.data());
        glDisableClientState(GL_VERTEX_ARRAY);
        glDisableClientState(GL_NORMAL_ARRAY);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        if (programs) {
            for (int set : {1, 2, 3}) end_texture_stream(set);
            gl_procs().client_active_texture(GL_TEXTURE0_ARB);
        }
    } else {
        PFNGLMULTITEXCOORD3FVARBPROC tangent = nullptr;
        PFNGLMULTITEXCOORD4FVARBPROC weights = nullptr;
        PFNGLMULTITEXCOORD4IVARBPROC bones = nullptr;
        if (programs) {
            tangent = reinterpret_cast<PFNGLMULTITEXCOORD3FVARBPROC>(zumi_gl_proc("glMultiTexCoord3fvARB"));
            weights = reinterpret_cast<PFNGLMULTITEXCOORD4FVARBPROC>(zumi_gl_proc("glMultiTexCoord4fvARB"));
            bones = reinterpret_cast<PFNGLMULTITEXCOORD4IVARBPROC>(zumi_gl_proc("glMultiTexCoord4ivARB"));
        }
        glBegin(GL_TRIANGLES);
        for (int32_t i : m.triangles) {
            size_t v = size_t(i);
            glTexCoord2fv(&m.uvs[2 * v]);
            if (tangent) tangent(GL_TEXTURE1_ARB, &tangents[3 * v]);
            if (skinned && weights && bones) {
                weights(GL_TEXTURE2_ARB, &m.weights[4 * v]);
                bones(GL_TEXTURE3_ARB, &m.bone_index[4 * v]);
            }
            glNormal3fv(&normals[3 * v]);
            glVertex3fv(&positions[3 * v]);
        }
        glEnd();
    }
}

bool listable(const Mesh& m, bool programs) { return programs || (m.bones == 0 && m.shininess >= 0); }

// Meshes first .. first + count - 1 of a level, one draw: a run always
// starts at the same mesh with the same length, so its list is kept under
// its first mesh.
void draw_meshes(const Mesh* first, int count) {
    bool programs = shader_programs_in_use();
    int triangles = 0;
    for (int k = 0; k < count; k++) triangles += first[k].triangle_count();
    if (triangles == 0) return;
    if (listable(*first, programs)) {
        MeshLists& lists = g_lists[first];
        GLuint& list = programs ? lists.programs : lists.fixed;
        if (!list) {
            list = glGenLists(1);
            glNewList(list, GL_COMPILE);
            for (int k = 0; k < count; k++)
                if (!first[k].triangles.empty()) send_mesh(first[k], programs);
            glEndList();
        }
        glCallList(list);
    } else {
        send_mesh(*first, false);
    }
    frame_stats().draw_calls++;
    frame_stats().polygons += triangles;
}

void draw_mesh(const Mesh& m) { draw_meshes(&m, 1); }

bool same_material(const Mesh& a, const Mesh& b) {
    return a.shininess == b.shininess && std::equal(a.colour, a.colour + 4, b.colour);
}

// The pose for the current program: the model's bones when the pose has
// as many as its meshes (0 otherwise, as on the processor), so a mesh never
// keeps another model's bones.
void pose_to_program(const ModelData& level, const BonePose* pose) {
    if (!shader_programs_in_use()) return;
    int bones = level.meshes.empty() ? 0 : level.meshes.front().bones;
    int n = pose && pose->count > 0 && pose->count == bones ? pose->count : 0;
    static_assert(sizeof(Vec3) == 3 * sizeof(float), "bone arrays are read as plain floats");
    if (n == 0) {
        set_bone_uniforms(0, nullptr, nullptr, nullptr);
        return;
    }
    set_bone_uniforms(n, &pose->centre[0].x, &pose->translation[0].x, pose->rotation[0].data());
}

void forget_lists(const ModelData& m) {
    for (const Mesh& mesh : m.meshes) {
        auto it = g_lists.find(&mesh);
        if (it == g_lists.end()) continue;
        for (GLuint list : {it->second.fixed, it->second.programs})
            if (list) glDeleteLists(list, 1);
        g_lists.erase(it);
    }
    for (const auto& level : m.levels) forget_lists(*level);
}
// A skinned mesh's shape for a draw on the processor: skinned by the pose
// when it carries the mesh's bones, otherwise the rest copy, never the shape
// an earlier posed draw of the same model left behind.
void shape_on_processor(const Mesh& mesh, const BonePose* pose) {
    Mesh& m = const_cast<Mesh&>(mesh);
    if (!m.bones) return;
    if (pose && pose->count > 0 && pose->count == m.bones) {
        skin_mesh(m, *pose);
        return;
    }
    size_t n = size_t(m.vertex_count) * 3;
    for (std::vector<float>* a : {&m.positions, &m.normals, &m.tangents})
        if (a->size() >= 2 * n) std::copy_n(a->begin() + std::ptrdiff_t(n), n, a->begin());
}
}  // namespace

void delete_model_lists(const ModelData& m) { forget_lists(m); }

void draw_model_reflections(const ModelData& model, Vec3 where, Vec3 eye, const float rotation[9], const BonePose* pose) {
    const RenderSettings& s = render_settings();
    if (!s.reflections || !model.reflective) return;
    const ModelData& level = choose_model_level(model, distance(where, eye), s.model_lod_scale, s.model_lod_bias);
    if (shader_programs_in_use()) {
        // The reflective program (chosen by the caller) maps per pixel.
        pose_to_program(level, pose);
        for (const Mesh& mesh : level.meshes) {
            if (!mesh.reflective()) continue;
            glColor4f(mesh.colour[0] * mesh.colour[3], mesh.colour[1] * mesh.colour[3], mesh.colour[2] * mesh.colour[3], 1);
            draw_mesh(mesh);
        }
        return;
    }
    // The eye in the model's frame: R^T (eye - where).
    Vec3 d = eye - where;
    Vec3 eye_model{rotation[0] * d.x + rotation[3] * d.y + rotation[6] * d.z,
                   rotation[1] * d.x + rotation[4] * d.y + rotation[7] * d.z,
                   rotation[2] * d.x + rotation[5] * d.y + rotation[8] * d.z};
    static std::vector<float> uv;
    for (const Mesh& mesh : level.meshes) {
        if (!mesh.reflective() || mesh.triangles.empty()) continue;
        shape_on_processor(mesh, pose);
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

void forget_material() { g_material.known = false; }

const ModelData& lit_level(const ModelData& model, Vec3 where, Vec3 eye) {
    const RenderSettings& s = render_settings();
    return choose_model_level(model, distance(where, eye), s.model_lod_scale, s.model_lod_bias);
}

int lit_run_length(const ModelData& level, int first) {
    const std::vector<Mesh>& meshes = level.meshes;
    if (first < 0 || size_t(first) >= meshes.size() || meshes[size_t(first)].reflective()) return 0;
    const Mesh& m = meshes[size_t(first)];
    bool programs = shader_programs_in_use();
    // Glowing meshes change the lights around their draw; meshes sent each
    // frame (skinned or mapped on the processor) are not in lists.
    if (m.shininess == -2 || !listable(m, programs)) return 1;
    size_t end = size_t(first) + 1;
    while (end < meshes.size() && !meshes[end].reflective() && same_material(meshes[end], m) &&
           meshes[end].bones == m.bones)
        end++;
    return int(end - size_t(first));
}

void pose_lit_level(const ModelData& level, const BonePose* pose) { pose_to_program(level, pose); }

void draw_lit_run(const ModelData& level, int first, int count, const BonePose* pose) {
    const Mesh& mesh = level.meshes[size_t(first)];
    set_material(mesh);
    if (!shader_programs_in_use()) shape_on_processor(mesh, pose);
    draw_meshes(&mesh, count);
    if (mesh.shininess == -2) restore_after_glow();
}

void draw_model(const ModelData& model, Vec3 where, Vec3 eye, const BonePose* pose) {
    const ModelData& level = lit_level(model, where, eye);
    pose_lit_level(level, pose);
    // The lit pass stops at the first reflective mesh; meshes of equal
    // material in a row are one draw.
    for (int first = 0, count; (count = lit_run_length(level, first)) > 0; first += count)
        draw_lit_run(level, first, count, pose);
}
