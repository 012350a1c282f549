// The model file reader: meshes with positions, normals, texture coordinates
// and optional bone weights; tangents; degenerate triangles; levels of
// detail; skinning on the processor and environment-map coordinates.
#include "render/scene/scene.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Whitespace-separated numbers over a text that need not end in a NUL.
struct Scanner {
    // p moves forward through the text and end is one past its last byte; no read goes past end.
    const char* p;
    const char* end;
    void skip() {
        while (p < end && std::isspace(static_cast<unsigned char>(*p))) p++;
    }
    size_t remaining() const { return size_t(end - p); }
    // Copies the next word (at most 63 characters) into buf.
    bool word(char* buf, size_t cap) {
        skip();
        size_t n = 0;
        while (p < end && !std::isspace(static_cast<unsigned char>(*p))) {
            if (n + 1 < cap) buf[n++] = *p;
            p++;
        }
        buf[n] = 0;
        return n > 0;
    }
    // A whole word read in place; false leaves the position for the slow path.
    template <class T>
    bool in_place(T& out) {
        // from_chars must stop at whitespace or the end, so "1.5x" fails here; on failure only
        // leading whitespace has been passed.
        skip();
        auto [next, ec] = std::from_chars(p, end, out);
        if (ec != std::errc() || (next != end && !std::isspace(static_cast<unsigned char>(*next)))) return false;
        p = next;
        return true;
    }
    // Anything from_chars does not take ("+1", hex floats, "1.5" as an
    // integer) goes the way of the C library, as the text scanner would.
    bool f(float& out) {
        if (in_place(out)) return true;
        char buf[64];
        const char* save = p;
        if (!word(buf, sizeof buf)) return false;
        char* e;
        out = std::strtof(buf, &e);
        // strtof took no characters, so the word is given back for the caller. A word like
        // "1.5abc" is taken as 1.5 with the whole word consumed.
        if (e == buf) {
            p = save;
            return false;
        }
        return true;
    }
    bool i(int& out) {
        if (in_place(out)) return true;
        char buf[64];
        const char* save = p;
        if (!word(buf, sizeof buf)) return false;
        char* e;
        long v = std::strtol(buf, &e, 10);
        // long may be wider than 32 bits, so the range is checked before narrowing; "1.5" gives 1.
        if (e == buf || v < INT32_MIN || v > INT32_MAX) {
            p = save;
            return false;
        }
        out = int(v);
        return true;
    }
};

// The fewest bytes a vertex and a triangle can take in the text: every
// number is at least one character and one separator.
constexpr size_t MIN_VERTEX_BYTES = 16;
// Eight floats a vertex and three indices a triangle, each at least one digit and one separator.
constexpr size_t MIN_TRIANGLE_BYTES = 6;

// Each bone weight adds two bytes to a vertex. With 1000 bytes left and 2 bones, room is 1002 and
// a vertex needs 20, so at most 50 vertices and 167 triangles; dividing keeps the tests from
// overflowing. Vertices and triangles are bounded each on their own.
bool counts_fit(const Scanner& s, int v, int t, int bones) {
    if (v < 0 || t < 0) return false;
    size_t room = s.remaining() + 2;
    size_t per_vertex = MIN_VERTEX_BYTES + 2 * size_t(bones);
    return size_t(v) <= room / per_vertex && size_t(t) <= room / MIN_TRIANGLE_BYTES;
}

// The slot with the smallest weight is used, the first on ties, so zeroed slots fill in order.
// When all four hold weights the smallest is replaced whatever the new weight, and the shared flag
// prints the warning once per mesh.
void place_weight(Mesh& m, size_t vertex, float w, int bone, bool& warned, const std::string& name) {
    float* ws = &m.weights[vertex * 4];
    int32_t* bs = &m.bone_index[vertex * 4];
    int slot = 0;
    for (int k = 1; k < 4; k++)
        if (ws[k] < ws[slot]) slot = k;
    if (ws[slot] != 0 && !warned) {
        con_printf("Warning: vertex with more than 4 bone influences in '%.900s'\n", name.c_str());
        warned = true;
    }
    ws[slot] = w;
    bs[slot] = bone;
}

void normalise_weights(Mesh& m, size_t vertex) {
    float* ws = &m.weights[vertex * 4];
    float sum = ws[0] + ws[1] + ws[2] + ws[3];
    // A vertex with no positive weight gets four equal quarters on bone 0.
    if (sum == 0) {
        for (int k = 0; k < 4; k++) {
            ws[k] = 0.25f;
            m.bone_index[vertex * 4 + size_t(k)] = 0;
        }
        return;
    }
    // Weights 2, 1, 1, 0 become 0.5, 0.25, 0.25, 0.
    for (int k = 0; k < 4; k++) ws[k] /= sum;
}

Vec3 vec_at(const std::vector<float>& a, size_t i) { return {a[3 * i], a[3 * i + 1], a[3 * i + 2]}; }

// Each triangle's tangent comes from solving its two edges against their texture-coordinate
// differences; tangents are summed at the three corners and normalised per vertex.
void compute_tangents(Mesh& m) {
    size_t V = size_t(m.vertex_count);
    std::vector<Vec3> sum(V, Vec3{});
    // When a triangle's texture mapping is nearly flat, a tiny vector along its longer edge is
    // added instead, giving direction without outweighing properly mapped triangles.
    const float tiny = 1.0f / 1048576;  // 2^-20
    for (size_t t = 0; t + 2 < m.triangles.size(); t += 3) {
        int a = m.triangles[t], b = m.triangles[t + 1], c = m.triangles[t + 2];
        // Triangles with an index outside 0..V-1 add nothing.
        if (a < 0 || b < 0 || c < 0 || size_t(a) >= V || size_t(b) >= V || size_t(c) >= V) continue;
        Vec3 pa = vec_at(m.positions, size_t(a)), pb = vec_at(m.positions, size_t(b)), pc = vec_at(m.positions, size_t(c));
        Vec3 e1 = pb - pa, e2 = pc - pa;
        float du1 = m.uvs[2 * size_t(b)] - m.uvs[2 * size_t(a)], dv1 = m.uvs[2 * size_t(b) + 1] - m.uvs[2 * size_t(a) + 1];
        float du2 = m.uvs[2 * size_t(c)] - m.uvs[2 * size_t(a)], dv2 = m.uvs[2 * size_t(c) + 1] - m.uvs[2 * size_t(a) + 1];
        float det = du1 * dv2 - dv1 * du2;
        Vec3 T;
        if (std::fabs(det) < tiny) {
            if (length_squared(e1) > length_squared(e2)) T = normalize(e1) * tiny;
            else if (length_squared(e2) > 0) T = normalize(e2) * tiny;
            else T = {tiny, 0, 0};
        } else {
            T = (e1 * dv2 - e2 * dv1) * (1 / det);
            Vec3 Bt = (e2 * du1 - e1 * du2) * (1 / det);
            // T is negated when T x B and the face normal e1 x e2 point apart, so tangents follow
            // the winding.
            if (dot(cross(T, Bt), cross(e1, e2)) <= 0) T = -T;
        }
        sum[size_t(a)] = sum[size_t(a)] + T;
        sum[size_t(b)] = sum[size_t(b)] + T;
        sum[size_t(c)] = sum[size_t(c)] + T;
    }
    // Skinned meshes keep a second copy at entries V..2V-1, laid out like positions, which
    // skin_mesh reads as the rest pose.
    size_t copies = m.bones ? 2 : 1;
    m.tangents.assign(V * 3 * copies, 0);
    for (size_t v = 0; v < V; v++) {
        // A vertex no triangle reached gets +x.
        Vec3 t = length_squared(sum[v]) > 0 ? normalize(sum[v]) : Vec3{1, 0, 0};
        for (size_t c = 0; c < copies; c++) {
            m.tangents[3 * (v + c * V)] = t.x;
            m.tangents[3 * (v + c * V) + 1] = t.y;
            m.tangents[3 * (v + c * V) + 2] = t.z;
        }
    }
}

int remove_degenerates(Mesh& m) {
    size_t V = size_t(m.vertex_count);
    // The squared length of the edge cross product is four times the squared area, so triangles
    // with area below about 2^-41 are dropped.
    const float limit = std::ldexp(1.0f, -80);
    std::vector<int32_t> kept;
    kept.reserve(m.triangles.size());
    int removed = 0;
    for (size_t t = 0; t + 2 < m.triangles.size(); t += 3) {
        int a = m.triangles[t], b = m.triangles[t + 1], c = m.triangles[t + 2];
        // Out-of-range indices count as removed triangles too.
        bool bad = a < 0 || b < 0 || c < 0 || size_t(a) >= V || size_t(b) >= V || size_t(c) >= V;
        if (!bad) {
            Vec3 pa = vec_at(m.positions, size_t(a));
            bad = length_squared(cross(vec_at(m.positions, size_t(b)) - pa, vec_at(m.positions, size_t(c)) - pa)) < limit;
        }
        if (bad) {
            removed++;
            continue;
        }
        kept.insert(kept.end(), {a, b, c});
    }
    m.triangles = std::move(kept);
    return removed;
}

// One mesh after its header; false on a scan failure.
bool read_mesh_body(Scanner& s, Mesh& m, int V, int T, int bones, const std::string& name) {
    size_t n = size_t(V);
    size_t copies = bones ? 2 : 1;
    m.vertex_count = V;
    m.bones = bones;
    // Skinned meshes hold two copies of positions and normals; the file fills the first, which is
    // copied to the second after the loop, and skin_mesh keeps that second copy as the rest pose
    // while overwriting the first.
    m.positions.assign(n * 3 * copies, 0);
    m.normals.assign(n * 3 * copies, 0);
    m.uvs.assign(n * 2, 0);
    if (bones) {
        m.weights.assign(n * 4, 0);
        m.bone_index.assign(n * 4, 0);
    }
    bool warned = false;
    for (size_t v = 0; v < n; v++) {
        // Each vertex is position, normal and texture coordinate, then one weight per bone.
        float x[8];
        for (float& f : x)
            if (!s.f(f)) return false;
        for (int k = 0; k < 3; k++) {
            m.positions[3 * v + size_t(k)] = x[k];
            m.normals[3 * v + size_t(k)] = x[3 + k];
        }
        m.uvs[2 * v] = x[6];
        // The v coordinate is flipped.
        m.uvs[2 * v + 1] = 1 - x[7];
        for (int j = 0; j < bones; j++) {
            float w;
            if (!s.f(w)) return false;
            // The loop index is the bone number; only positive weights are kept.
            if (w > 0) place_weight(m, v, w, j, warned, name);
        }
        if (bones) normalise_weights(m, v);
    }
    if (bones) {
        std::copy(m.positions.begin(), m.positions.begin() + long(n * 3), m.positions.begin() + long(n * 3));
        std::copy(m.normals.begin(), m.normals.begin() + long(n * 3), m.normals.begin() + long(n * 3));
    }
    // Indices are read as given; compute_tangents and remove_degenerates check their range later.
    m.triangles.assign(size_t(T) * 3, 0);
    for (int32_t& i : m.triangles)
        if (!s.i(i)) return false;
    return true;
}

}  // namespace

std::unique_ptr<ModelData> parse_model(const char* text, size_t size, const std::string& name) {
    Scanner s{text, text + size};
    auto model = std::make_unique<ModelData>();
    model->name = name;
    s.skip();
    int version = 0, bones = 0;
    // "QM" and the version may be joined or spaced, as word skips whitespace first; "QM2x" is
    // refused because the whole word must be a number.
    if (s.remaining() >= 2 && s.p[0] == 'Q' && s.p[1] == 'M') {
        s.p += 2;
        char* e;
        char buf[64];
        if (!s.word(buf, sizeof buf)) return nullptr;
        long v = std::strtol(buf, &e, 10);
        if (e == buf || *e) return nullptr;
        version = int(v);
        if (version != 1 && version != 2) return nullptr;
        if (version == 2) {
            char skipped[1024];
            // Version 2 adds a bone count and one more word, which is read and dropped.
            if (!s.i(bones) || !s.word(skipped, sizeof skipped)) return nullptr;
            if (bones < 0 || bones > MAX_MODEL_BONES) {
                con_printf("Bad bone count %d in %.900s\n", bones, name.c_str());
                return nullptr;
            }
        }
        // Meshes are read until a header of five floats and two counts fails to scan, which is how
        // the list ends.
        for (;;) {
            Mesh m;
            float hdr[5];
            int V, T;
            bool ok = true;
            for (float& f : hdr) ok = ok && s.f(f);
            ok = ok && s.i(V) && s.i(T);
            if (!ok) break;  // the end of the meshes
            // A bad body after at least one good mesh ends the list and keeps the earlier meshes;
            // a bad first mesh refuses the file.
            if (!counts_fit(s, V, T, bones) || !read_mesh_body(s, m, V, T, bones, name)) {
                if (model->meshes.empty()) return nullptr;
                break;
            }
            m.shininess = hdr[0];
            m.colour[0] = hdr[2];
            m.colour[1] = hdr[3];
            m.colour[2] = hdr[4];
            // A negative first header value makes the second the alpha; otherwise alpha is 1.
            m.colour[3] = hdr[0] < 0 ? hdr[1] : 1;
            model->meshes.push_back(std::move(m));
        }
        if (model->meshes.empty()) return nullptr;
    } else {
        // Without "QM" the text is one unskinned mesh given by its two counts.
        int V, T;
        Mesh m;
        if (!s.i(V) || !s.i(T) || !counts_fit(s, V, T, 0) || !read_mesh_body(s, m, V, T, 0, name)) return nullptr;
        m.shininess = 32;
        model->meshes.push_back(std::move(m));
    }
    for (Mesh& m : model->meshes) {
        // Tangents are computed before degenerate triangles go, so removed triangles still
        // contribute to them.
        compute_tangents(m);
        model->degenerate_removed += remove_degenerates(m);
        // The model is reflective when any mesh is.
        if (m.reflective()) model->reflective = true;
    }
    if (model->degenerate_removed > 0)
        con_printf("%d degenerate triangles deleted in %.100s\n", model->degenerate_removed, name.c_str());
    return model;
}

// With model "@trees/oak.obj" the prefix is "trees/oak_lod": "trees/oak_lod3.obj" gives 3, while
// "trees/oak_lod", "trees/oak_lodx" and "trees/oak_lod3b" give -1. A dot before the last slash is
// not taken as an extension.
int model_level_number(const std::string& model_name, const std::string& index_name) {
    std::string base = model_name;
    if (!base.empty() && base[0] == '@') base.erase(0, 1);
    size_t dot = base.rfind('.');
    size_t slash = base.rfind('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) base.resize(dot);
    std::string prefix = base + "_lod";
    if (index_name.size() <= prefix.size() || index_name.compare(0, prefix.size(), prefix) != 0) return -1;
    size_t at = prefix.size();
    int number = 0, digits = 0;
    while (at < index_name.size() && std::isdigit(static_cast<unsigned char>(index_name[at]))) {
        // Digits stop adding once the number reaches 1000, so "123456" gives 1234 and no run of
        // digits overflows.
        if (number < 1000) number = number * 10 + (index_name[at] - '0');
        at++;
        digits++;
    }
    if (!digits || (at < index_name.size() && index_name[at] != '.')) return -1;
    return number;
}

void add_model_level(ModelData& m, std::unique_ptr<ModelData> level, int number) {
    // The distance is 2 to the level number, capped at 2^60; level 3 gives 8.
    level->lod_distance = std::ldexp(1.0f, number > 60 ? 60 : number);
    auto at = m.levels.begin();
    while (at != m.levels.end() && (*at)->lod_distance < level->lod_distance) ++at;
    m.levels.insert(at, std::move(level));
}

// Walks the ascending levels and keeps the last whose distance less b is not beyond d x s,
// comparing squares; a level at or below b is always passed. With d 10, s 1, b 0 and levels at 8
// and 16, 64 ≤ 100 picks 8 and 256 > 100 stops. With no levels the model itself is returned.
const ModelData& choose_model_level(const ModelData& m, float d, float s, float b) {
    const ModelData* chosen = &m;
    for (const auto& l : m.levels) {
        float x = l->lod_distance - b;
        if (x > 0 && x * x > d * d * s * s) break;
        chosen = l.get();
    }
    return *chosen;
}

void skin_mesh(Mesh& m, const BonePose& pose) {
    size_t V = size_t(m.vertex_count);
    // Needs the rest-pose copy skinned meshes keep in the second half of positions.
    if (!m.bones || m.positions.size() < V * 6) return;
    auto rot = [&](int b, Vec3 x) {
        const auto& r = pose.rotation[size_t(b)];
        // The nine values are read as a column-major 3x3 matrix.
        return Vec3{r[0] * x.x + r[3] * x.y + r[6] * x.z, r[1] * x.x + r[4] * x.y + r[7] * x.z,
                    r[2] * x.x + r[5] * x.y + r[8] * x.z};
    };
    for (size_t v = 0; v < V; v++) {
        // Reads the rest pose from the second half and writes into the first, so repeated calls
        // start from the same pose.
        Vec3 p = vec_at(m.positions, V + v), nr = vec_at(m.normals, V + v), tr = vec_at(m.tangents, V + v);
        Vec3 sp{}, sn{}, st{};
        for (size_t k = 0; k < 4; k++) {
            float w = m.weights[4 * v + k];
            int b = m.bone_index[4 * v + k];
            // Zero, negative or NaN weights and bones outside the pose are skipped.
            if (!(w > 0) || b < 0 || b >= pose.count) continue;
            // Each bone rotates the point about its centre and then moves it by its translation,
            // weighted.
            sp = sp + (rot(b, p - pose.centre[size_t(b)]) + pose.translation[size_t(b)]) * w;
            sn = sn + rot(b, nr) * w;
            st = st + rot(b, tr) * w;
        }
        // Blending rotated unit vectors shortens them, so normals and tangents are normalised
        // again.
        sn = normalize(sn);
        st = normalize(st);
        for (int c = 0; c < 3; c++) {
            m.positions[3 * v + size_t(c)] = (&sp.x)[c];
            m.normals[3 * v + size_t(c)] = (&sn.x)[c];
            m.tangents[3 * v + size_t(c)] = (&st.x)[c];
        }
    }
}

void environment_coordinates(Vec3 q, float& u, float& v) {
    float r = std::sqrt(q.x * q.x + q.z * q.z);
    if (!(r > 0)) {
        // Straight up maps to the centre, straight down to the rim.
        u = q.y >= 0 ? 0.5f : 1.0f;
        v = 0.5f;
        return;
    }
    // The angle from +y, divided by 2π, becomes the distance from the centre: up is 0, level 0.25,
    // down 0.5. For q = (1, 0, 0), k = 0.25 and (u, v) = (0.75, 0.5). The clamp keeps acos in its
    // domain after rounding.
    float k = std::acos(clampf(q.y, -1, 1)) * 0.15915494309189535f / r;
    u = q.x * k + 0.5f;
    v = q.z * k + 0.5f;
}

namespace {
// One mesh as a scene-file "mesh2" block: the current positions, normals,
// stored texture coordinates and the triangles.
void append_mesh_pov(const Mesh& m, std::string& out) {
    char line[160];
    const size_t V = size_t(std::max(m.vertex_count, 0));
    auto vectors = [&](const char* title, const std::vector<float>& v, int width) {
        // For skinned meshes only the first V entries, the current pose, are written; a shorter
        // array lowers the count.
        size_t count = std::min(V, v.size() / size_t(width));
        out += std::string("\t") + title + " {\n";
        std::snprintf(line, sizeof line, "\t\t%zu\n", count);
        out += line;
        for (size_t k = 0; k < count; k++) {
            const float* p = &v[k * size_t(width)];
            const char* sep = k + 1 < count ? "," : "";
            // Entries are separated by commas, with none after the last.
            if (width == 3) std::snprintf(line, sizeof line, "\t\t<%f,%f,%f>%s\n", p[0], p[1], p[2], sep);
            else std::snprintf(line, sizeof line, "\t\t<%f,%f>%s\n", p[0], p[1], sep);
            out += line;
        }
        out += "\t}\n";
    };
    out += "mesh2 {\n";
    vectors("vertex_vectors", m.positions, 3);
    vectors("normal_vectors", m.normals, 3);
    vectors("uv_vectors", m.uvs, 2);
    const size_t T = m.triangles.size() / 3;
    out += "\tface_indices {\n";
    std::snprintf(line, sizeof line, "\t\t%zu\n", T);
    out += line;
    for (size_t k = 0; k < T; k++) {
        std::snprintf(line, sizeof line, "\t\t<%d,%d,%d>%s\n", m.triangles[3 * k], m.triangles[3 * k + 1],
                      m.triangles[3 * k + 2], k + 1 < T ? "," : "");
        out += line;
    }
    out += "\t}\n}\n";
}
}  // namespace

std::string write_model_pov(const ModelData& m) {
    std::string out;
    // One mesh is written bare, several inside a union, none as an empty string.
    if (m.meshes.size() == 1) {
        append_mesh_pov(m.meshes[0], out);
    } else if (!m.meshes.empty()) {
        out += "union {\n";
        for (const Mesh& mesh : m.meshes) append_mesh_pov(mesh, out);
        out += "}\n";
    }
    return out;
}
