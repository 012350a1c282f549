// Terrain level of detail: per-node refinement thresholds computed over a
// work budget, the selection around the camera (balanced so neighbouring
// leaves differ by at most one level and no cracks open), the leaves in
// drawing order with their fans, the ground-texture ring windows, and the
// compositor that paints a ground texture on the processor.
#include "render/scene/scene.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr long TEST_COST = 10;  // budget units per vertex compared against a plane

// Largest vertical distance of the node's vertices from the planes of its
// two triangles (split by the node's chessboard parity). Returns the error
// and adds the vertices tested to `tests`.
float node_error(const HeightGrid& g, int k, int a, int b, long& tests) {
    int c = 2 << (g.exponent - k);  // cells per node side
    int x0 = a * c, z0 = b * c;
    float h00 = g.height(x0, z0), h10 = g.height(x0 + c, z0), h01 = g.height(x0, z0 + c), h11 = g.height(x0 + c, z0 + c);
    bool even = ((a + b) & 1) == 0;
    float err = 0;
    for (int j = 0; j <= c; j++)
        for (int i = 0; i <= c; i++) {
            float u = float(i) / float(c), v = float(j) / float(c);
            float plane;
            if (even) {  // diagonal (0,0)-(1,1)
                plane = u >= v ? h00 + (h10 - h00) * u + (h11 - h10) * v : h00 + (h11 - h01) * u + (h01 - h00) * v;
            } else {  // diagonal (1,0)-(0,1)
                plane = u + v <= 1 ? h00 + (h10 - h00) * u + (h01 - h00) * v
                                   : h11 + (h01 - h11) * (1 - u) + (h10 - h11) * (1 - v);
            }
            err = std::fmax(err, std::fabs(g.height(x0 + i, z0 + j) - plane));
        }
    tests += long(c + 1) * long(c + 1);
    return err;
}

float node_threshold(const TerrainLodState& s, const HeightGrid& g, float divisor, int k, int a, int b, long& tests) {
    int e = g.exponent;
    float extent = float(2 << e) * g.cell;
    float scale = std::ldexp(1.0f, -k);
    float own = node_error(g, k, a, b, tests) / divisor + extent * 0.70710678f * scale;
    float value = own * own;
    if (k < e) {
        // A parent is never refined later than its children or the children
        // of its neighbours that border it.
        float m = 0;
        int side = 2 << k;
        auto child = [&](int ca, int cb) {
            if (ca >= 0 && cb >= 0 && ca < side && cb < side) m = std::fmax(m, s.back[node_index(k + 1, ca, cb)]);
        };
        for (int dy = -1; dy <= 2; dy++)
            for (int dx = -1; dx <= 2; dx++) {
                bool inside = dx >= 0 && dx <= 1 && dy >= 0 && dy <= 1;
                bool edge = (dx >= 0 && dx <= 1) != (dy >= 0 && dy <= 1);
                if (inside || edge) child(2 * a + dx, 2 * b + dy);
            }
        float r = std::sqrt(m) + extent * 1.5826829f * std::ldexp(1.0f, -(k + 1));
        value = std::fmax(value, r * r);
    }
    return value;
}

}  // namespace

bool update_terrain_lod(TerrainLodState& s, const HeightGrid& g, float divisor, long budget) {
    int e = g.exponent;
    if (!g.heights || e < 0) return false;
    if (!(divisor > 0)) divisor = 0.125f;
    if (s.exponent != e || s.front.size() != node_count(e)) {
        s = TerrainLodState{};
        s.exponent = e;
        s.front.assign(node_count(e), 0);
        s.back.assign(node_count(e), 0);
    }
    if (s.level < 0) {
        if (s.completed_count == g.modification_count) return false;
        s.level = e;
        s.index = 0;
        s.started_count = g.modification_count;
    }
    long spent = 0;
    while (s.level >= 0) {
        int side = 1 << s.level;
        while (s.index < side * side) {
            if (spent >= budget) return false;
            int a = s.index % side, b = s.index / side;
            long tests = 0;
            s.back[node_index(s.level, a, b)] = node_threshold(s, g, divisor, s.level, a, b, tests);
            spent += tests * TEST_COST;
            s.index++;
        }
        s.level--;
        s.index = 0;
    }
    std::swap(s.front, s.back);
    s.completed_count = s.started_count;
    return true;
}

int far_texture_count(int e) { return e > 6 ? 1 << (e - 6) : 1; }

int far_texture_size(int e, int D) {
    long count = long(far_texture_count(e)) * far_texture_count(e);
    while (D > 1 && count * long(D) * long(D) * 3 > (64L << 20)) D /= 2;
    return D;
}

int terrain_method(int requested, bool framebuffer_supported, bool framebuffer_made) {
    if (requested == 3) return framebuffer_supported && framebuffer_made ? 3 : 1;
    return requested == 2 ? 2 : 1;
}

int terrain_texture_size(int method, int setting) {
    int d = std::clamp(next_power_of_two(std::max(setting, 1)), 16, 4096);
    return method == 3 ? d : std::min(d, 256);
}

bool terrain_shader_path(bool allowed, bool shaders, int dynamic_lighting, int method) {
    return allowed && shaders && dynamic_lighting > 0 && (method == 2 || method == 3);
}

int shading_texture_count(int e) {
    if (e < 0) return 1;
    return std::max(1, int(((2L << std::min(e, 24)) / 128 + 2) / 3));
}

ShadingSpan shading_texture_span(int u, int n) {
    ShadingSpan s;
    s.first = std::max(0, 384 * u - 64);
    int last = std::min(n, 384 * u + 448);
    s.side = std::min(512, next_power_of_two(std::max(1, last - s.first)));
    return s;
}

int shading_texture_holding(int v0, int v1, int e) {
    int f = shading_texture_count(e), n = (2 << e) + 1;
    int guess = std::clamp(v0 / 384, 0, f - 1);
    for (int u : {guess, guess - 1, guess + 1}) {
        if (u < 0 || u >= f) continue;
        ShadingSpan s = shading_texture_span(u, n);
        if (v0 >= s.first && v1 < s.first + s.side) return u;
    }
    return -1;
}

int decal_split_pieces(float extent) {
    int pieces = 1;
    float piece = extent;
    while (piece > 256 && pieces < 64) piece /= 2, pieces *= 2;
    return pieces;
}

int camera_cell(float coordinate, float cell, int cells) {
    float c = cell > 0 ? coordinate / cell : 0;
    if (!(c == c)) c = 0;
    c = clampf(c, -1, float(cells) + 1);
    return int(std::floor(c));
}

int ring_window_size(int level, int e) { return level > e ? 1 : std::min(4, 1 << (e - level)); }

int ring_window_origin(int cell, int level, int e) {
    int span = 2 << level;  // cells per texture
    int o = int(std::floor((double(cell) - double(span / 2)) / span)) - 1;
    int hi = level > e ? 0 : (1 << (e - level)) - ring_window_size(level, e);
    return std::clamp(o, 0, std::max(hi, 0));
}

void select_terrain(TerrainSelection& sel, const TerrainLodState& lod, const HeightGrid& g, Vec3 camera) {
    int e = g.exponent;
    sel.exponent = e;
    sel.refined.assign(node_count(e), 0);
    if (e < 1) return;
    int cells = 2 << e;
    // Levels 0 .. e-6: no drawn node spans more than one far texture.
    for (int k = 0; k <= e - 6 && k < e; k++)
        for (int b = 0; b < (1 << k); b++)
            for (int a = 0; a < (1 << k); a++) sel.refined[node_index(k, a, b)] = 1;
    // The 4 x 4 nodes around the camera at every level.
    int cx = camera_cell(camera.x, g.cell, cells), cz = camera_cell(camera.z, g.cell, cells);
    for (int k = 0; k < e; k++) {
        int c = 2 << (e - k), side = 1 << k;
        int w = std::min(4, side);
        auto origin = [&](int cell) {
            int o = int(std::floor(double(cell) / c - 0.5)) - 1;
            return std::clamp(o, 0, side - w);
        };
        int ox = origin(cx), oz = origin(cz);
        for (int b = oz; b < oz + w; b++)
            for (int a = ox; a < ox + w; a++) sel.refined[node_index(k, a, b)] = 1;
    }
    // Thresholds against the horizontal distance to each node's centre.
    bool have = lod.front.size() == node_count(e);
    std::vector<std::array<int, 3>> stack{{0, 0, 0}};
    while (!stack.empty()) {
        auto [k, a, b] = stack.back();
        stack.pop_back();
        if (k >= e) continue;
        size_t i = node_index(k, a, b);
        float size = float(2 << (e - k)) * g.cell;
        float dx = (float(a) + 0.5f) * size - camera.x, dz = (float(b) + 0.5f) * size - camera.z;
        float d2 = dx * dx + dz * dz;
        if (!(d2 == d2)) d2 = 3e38f;
        if (sel.refined[i] || (have && lod.front[i] > d2)) {
            sel.refined[i] = 1;
            for (int q = 0; q < 4; q++) stack.push_back({k + 1, 2 * a + (q & 1), 2 * b + (q >> 1)});
        }
    }
    // Balance: a refined node's parent and the parents of its edge
    // neighbours are refined, so leaves that share an edge differ by at most
    // one level.
    for (int k = e - 1; k >= 1; k--) {
        int side = 1 << k;
        for (int b = 0; b < side; b++)
            for (int a = 0; a < side; a++) {
                if (!sel.refined[node_index(k, a, b)]) continue;
                sel.refined[node_index(k - 1, a / 2, b / 2)] = 1;
                const int nx[4] = {a - 1, a + 1, a, a}, nz[4] = {b, b, b - 1, b + 1};
                for (int q = 0; q < 4; q++)
                    if (nx[q] >= 0 && nz[q] >= 0 && nx[q] < side && nz[q] < side)
                        sel.refined[node_index(k - 1, nx[q] / 2, nz[q] / 2)] = 1;
            }
    }
}

void terrain_leaves(const TerrainSelection& sel, const HeightGrid& g, float lowest, float highest, Vec3 camera,
                    Vec3 forward, std::vector<TerrainLeaf>& out) {
    out.clear();
    int e = sel.exponent;
    if (sel.refined.size() != node_count(e)) return;
    struct Item {
        int k, a, b;
    };
    std::vector<Item> stack{{0, 0, 0}};
    while (!stack.empty()) {
        Item n = stack.back();
        stack.pop_back();
        float size = float(2 << (e - n.k)) * g.cell;
        float x0 = float(n.a) * size, z0 = float(n.b) * size;
        Vec3 far{forward.x >= 0 ? x0 + size : x0, forward.y >= 0 ? highest : lowest, forward.z >= 0 ? z0 + size : z0};
        if (dot(far - camera, forward) < 0) continue;  // wholly behind the camera plane
        if (sel.is_refined(n.k, n.a, n.b) && n.k < e) {
            Item kids[4];
            float dist[4];
            for (int q = 0; q < 4; q++) {
                kids[q] = {n.k + 1, 2 * n.a + (q & 1), 2 * n.b + (q >> 1)};
                float cx = x0 + (float(q & 1) + 0.5f) * size / 2 - camera.x;
                float cz = z0 + (float(q >> 1) + 0.5f) * size / 2 - camera.z;
                dist[q] = cx * cx + cz * cz;
            }
            int order[4] = {0, 1, 2, 3};
            std::sort(order, order + 4, [&](int p, int q) { return dist[p] < dist[q]; });
            for (int q = 3; q >= 0; q--) stack.push_back(kids[order[q]]);  // nearest popped first
            continue;
        }
        int side = 1 << n.k;
        auto mid = [&](int a, int b) { return a < 0 || b < 0 || a >= side || b >= side || sel.is_refined(n.k, a, b); };
        out.push_back({n.k, n.a, n.b, {mid(n.a, n.b - 1), mid(n.a + 1, n.b), mid(n.a, n.b + 1), mid(n.a - 1, n.b)}});
    }
}

void leaf_triangles(const TerrainLeaf& l, int e, std::vector<std::array<int, 2>>& v) {
    int c = 2 << (e - l.level), h = c / 2;
    int x0 = l.column * c, z0 = l.row * c;
    std::array<int, 2> ring[8];
    int n = 0;
    ring[n++] = {x0, z0};
    if (l.mid[0]) ring[n++] = {x0 + h, z0};
    ring[n++] = {x0 + c, z0};
    if (l.mid[1]) ring[n++] = {x0 + c, z0 + h};
    ring[n++] = {x0 + c, z0 + c};
    if (l.mid[2]) ring[n++] = {x0 + h, z0 + c};
    ring[n++] = {x0, z0 + c};
    if (l.mid[3]) ring[n++] = {x0, z0 + h};
    std::array<int, 2> centre{x0 + h, z0 + h};
    for (int i = 0; i < n; i++) {
        v.push_back(centre);
        v.push_back(ring[(i + 1) % n]);
        v.push_back(ring[i]);
    }
}

void composite_ground(const CompositeInput& in, int c0, int r0, int n, int D, uint8_t* out) {
    int e = in.exponent, tiles = 1 << e, verts = (2 << e) + 1;
    int per_tile = std::max(1, D / std::max(n, 1));
    for (int y = 0; y < D; y++) {
        double tz = (y + 0.5) * n / D;
        int tr = std::clamp(r0 + int(tz), 0, tiles - 1);
        double fz = tz - std::floor(tz);
        double vz = 2.0 * r0 + 2.0 * tz;  // vertex rows
        int j0 = std::clamp(int(vz), 0, verts - 1), j1 = std::min(j0 + 1, verts - 1);
        float wz = float(vz - std::floor(vz));
        for (int x = 0; x < D; x++) {
            double tx = (x + 0.5) * n / D;
            int tc = std::clamp(c0 + int(tx), 0, tiles - 1);
            double fx = tx - std::floor(tx);
            int tile = in.tile_map ? in.tile_map[size_t(tc) + size_t(tiles) * size_t(tr)] : 0;
            const Picture* p = in.tile_picture ? in.tile_picture(tile, per_tile) : nullptr;
            uint8_t rgb[3] = {128, 128, 128};
            if (p && p->width > 0 && p->height > 0 && p->channels >= 3) {
                // The outer sixteenth of every tile picture is never shown.
                int px = std::clamp(int((0.0625 + fx * 0.875) * p->width), 0, p->width - 1);
                int py = std::clamp(int((0.0625 + fz * 0.875) * p->height), 0, p->height - 1);
                const uint8_t* s = &p->pixels[(size_t(py) * size_t(p->width) + size_t(px)) * size_t(p->channels)];
                rgb[0] = s[0], rgb[1] = s[1], rgb[2] = s[2];
            }
            if (in.paint) in.paint(c0 + tx, r0 + tz, rgb);
            uint8_t* o = out + (size_t(y) * size_t(D) + size_t(x)) * 3;
            if (!in.shading) {
                o[0] = rgb[0], o[1] = rgb[1], o[2] = rgb[2];
                continue;
            }
            double vx = 2.0 * c0 + 2.0 * tx;
            int i0 = std::clamp(int(vx), 0, verts - 1), i1 = std::min(i0 + 1, verts - 1);
            float wx = float(vx - std::floor(vx));
            for (int ch = 0; ch < 3; ch++) {
                auto sh = [&](int i, int j) { return float(in.shading[(size_t(i) + size_t(verts) * size_t(j)) * 3 + size_t(ch)]); };
                float s = (sh(i0, j0) * (1 - wx) + sh(i1, j0) * wx) * (1 - wz) + (sh(i0, j1) * (1 - wx) + sh(i1, j1) * wx) * wz;
                // Twice the colour times the shading: a shading byte of 128 leaves it unchanged.
                int v = (int(rgb[ch]) * int(s + 0.5f)) >> 7;
                o[ch] = uint8_t(std::min(v, 255));
            }
        }
    }
}

namespace {
Vec3 grid_normal(const float* h, int n, float cell, int i, int j) {
    auto at = [&](int a, int b) { return h[size_t(std::clamp(a, 0, n - 1)) + size_t(n) * size_t(std::clamp(b, 0, n - 1))]; };
    float dx = float(std::min(i + 1, n - 1) - std::max(i - 1, 0)) * cell;
    float dz = float(std::min(j + 1, n - 1) - std::max(j - 1, 0)) * cell;
    Vec3 v{(at(i - 1, j) - at(i + 1, j)) / std::max(dx, 1e-6f), 1, (at(i, j - 1) - at(i, j + 1)) / std::max(dz, 1e-6f)};
    return normalize(v);
}

// A rut's floor faces the sun as the loaded ground did, so the slope term
// alone would leave it as bright as before and change only its walls, which
// a bike's height barely sees. Freshly cut dirt lies in the walls'
// shade and is darker: each foot dug below the loaded height takes
// GROOVE_DARKEN of the light, down to GROOVE_FLOOR. Ground raised by a
// deposit keeps its slope term only.
constexpr float GROOVE_DARKEN = 4.0f;  // share of the light per ft dug
constexpr float GROOVE_FLOOR = 0.55f;
}  // namespace

float groove_shade(float dug_ft) {
    if (!(dug_ft > 0)) return 1;  // raised, untouched or not a number
    return std::max(GROOVE_FLOOR, 1 - GROOVE_DARKEN * dug_ft);
}

float groove_light_factor(float k, float share, float ambient, float sun, float ndl) {
    if (!(share < 1)) return k;
    float direct = sun * ndl;
    if (!(direct > 1e-6f)) return k;  // no sunlight to take away
    // A + direct k' = share (A + direct k)
    float scaled = share * k - (1 - share) * ambient / direct;
    return std::isfinite(scaled) ? std::clamp(scaled, 0.0f, 1.0f) : k;
}

void refresh_ground_shading(const ShadingGrid& g, Vec3 sun, int i0, int i1, int j0, int j1) {
    if (g.n <= 0 || !g.heights || !g.base_heights || !g.base_shading || !g.shading || !g.stale) return;
    float len = length(sun);
    if (!(len > 0) || !std::isfinite(len)) return;
    sun = sun * (1 / len);
    i0 = std::max(i0, 0), j0 = std::max(j0, 0), i1 = std::min(i1, g.n - 1), j1 = std::min(j1, g.n - 1);
    for (int j = j0; j <= j1; j++)
        for (int i = i0; i <= i1; i++) {
            size_t v = size_t(i) + size_t(g.n) * size_t(j);
            if (!g.stale[v]) continue;
            g.stale[v] = 0;
            float now = std::max(0.2f, dot(grid_normal(g.heights, g.n, g.cell, i, j), sun));
            float was = std::max(0.2f, dot(grid_normal(g.base_heights, g.n, g.cell, i, j), sun));
            float ratio = std::clamp(now / was, 0.25f, 2.0f);
            if (!std::isfinite(ratio)) ratio = 1;
            ratio *= groove_shade(g.base_heights[v] - g.heights[v]);
            for (int k = 0; k < 3; k++)
                g.shading[3 * v + size_t(k)] = uint8_t(std::min(255L, std::lround(g.base_shading[3 * v + size_t(k)] * ratio)));
        }
}
