// Solid shapes for the kit's models and the ".qm" writer.
#include "tools/datakit/mesh.h"

#include <cmath>
#include <cstdlib>

namespace datakit {
namespace {

constexpr double PI = 3.14159265358979323846;

// Projects p onto du and dv and adds the offsets to get a pixel position, then divides by the
// texture size; v is flipped, so pixel row 0, the picture's top, lands at v = 1.
void uv_of(const Uv& uv, V3 p, double& u, double& v) {
    double px = uv.u0 + dot(uv.du, p), py = uv.v0 + dot(uv.dv, p);
    u = px / uv.size_u;
    v = 1 - py / uv.size_v;
}

int add_vertex(Mesh& m, V3 p, V3 n, const Uv& uv) {
    Vertex v;
    v.p = p;
    v.n = normalised(n);
    uv_of(uv, p, v.u, v.v);
    m.vertices.push_back(v);
    return int(m.vertices.size()) - 1;
}

// Adds the triangle wound so that its face normal agrees with `out`.
void add_triangle(Mesh& m, int a, int b, int c, V3 out) {
    const V3 &pa = m.vertices[a].p, &pb = m.vertices[b].p, &pc = m.vertices[c].p;
    V3 face = cross(pb - pa, pc - pa);
    if (dot(face, face) < 1e-16) return;  // a point or a line: nothing to draw
    // Swapping b and c reverses the winding, which turns the face normal to the side of `out`.
    // Callers can't count on a triangle being added, since near-degenerate ones are dropped.
    if (dot(face, out) < 0) std::swap(b, c);
    m.triangles.push_back({a, b, c});
}

// Triangle oriented by the sum of its vertices' normals (smooth shapes).
void add_smooth_triangle(Mesh& m, int a, int b, int c) {
    // The summed vertex normals stand for the outward side, so the winding follows the normals
    // that loft and add_ellipsoid computed.
    add_triangle(m, a, b, c, m.vertices[a].n + m.vertices[b].n + m.vertices[c].n);
}

// Flat quad with its own four vertices, facing away from `inside`.
void add_flat_quad(Mesh& m, V3 a, V3 b, V3 c, V3 d, V3 inside, const Uv& uv) {
    // The cross product of the two diagonals gives a normal even for a slightly bent quad; it is
    // flipped if it points from the quad's middle toward `inside`. Corners must go round the quad
    // in order, and four fresh vertices keep flat shading from blending with neighbours.
    V3 n = normalised(cross(c - a, d - b));
    V3 mid = (a + b + c + d) * 0.25;
    if (dot(n, mid - inside) < 0) n = n * -1;
    int i = add_vertex(m, a, n, uv), j = add_vertex(m, b, n, uv), k = add_vertex(m, c, n, uv),
        l = add_vertex(m, d, n, uv);
    add_triangle(m, i, j, k, n);
    add_triangle(m, i, k, l, n);
}

// Flat polygon (a fan from its first point), facing along `out`.
void add_flat_polygon(Mesh& m, const std::vector<V3>& points, V3 out, const Uv& uv) {
    // A fan covers the polygon only if it is convex as seen from its first point; with fewer than
    // three points, vertices are added but no triangles.
    std::vector<int> idx;
    for (V3 p : points) idx.push_back(add_vertex(m, p, out, uv));
    for (size_t i = 1; i + 1 < idx.size(); ++i) add_triangle(m, idx[0], idx[i], idx[i + 1], out);
}

void append_number(std::string& out, double x) {
    // Rounds to four decimals and drops trailing zeros: -1.25 gives k = -12500, then "-", "1" and
    // digits ".2500" cut back to ".25". Values that round to zero, such as -0.00004, print as "0"
    // with no sign.
    long long k = std::llround(x * 10000);
    if (k == 0) {
        out += '0';
        return;
    }
    if (k < 0) {
        out += '-';
        k = -k;
    }
    out += std::to_string(k / 10000);
    int frac = int(k % 10000);
    if (frac == 0) return;
    char digits[6] = {'.', char('0' + frac / 1000), char('0' + frac / 100 % 10), char('0' + frac / 10 % 10),
                      char('0' + frac % 10), 0};
    int end = 4;
    while (digits[end] == '0') --end;
    out.append(digits, size_t(end) + 1);
}

}  // namespace

double length(V3 a) { return std::sqrt(dot(a, a)); }
V3 normalised(V3 a) {
    double l = length(a);
    // A near-zero vector yields straight up, (0, 1, 0), instead of dividing by almost nothing.
    return l > 1e-12 ? a * (1 / l) : V3{0, 1, 0};
}
V3 lerp(V3 a, V3 b, double t) { return a + (b - a) * t; }

// Puts the picture origin at pixel (px, py) of a size-pixel texture; du and dv stay as the Uv type
// sets them.
Uv swatch(double px, double py, double size) {
    Uv uv;
    uv.u0 = px;
    uv.v0 = py;
    uv.size_u = uv.size_v = size;
    return uv;
}

Uv side_view(double px0, double py0, double px1, double py1, double z0, double z1, double y0, double y1,
             double size) {
    Uv uv;
    // Maps z0..z1 onto pixel columns px0..px1 and y1..y0 onto pixel rows py0..py1, so higher
    // points sit higher in the picture. With z0 = 0, z1 = 2, px0 = 10, px1 = 30, su = 10 and z = 1
    // lands on column 20. Each pair of bounds must differ.
    double su = (px1 - px0) / (z1 - z0), sv = (py1 - py0) / (y1 - y0);
    uv.du = {0, 0, su};
    uv.u0 = px0 - z0 * su;
    uv.dv = {0, -sv, 0};
    uv.v0 = py0 + y1 * sv;
    uv.size_u = uv.size_v = size;
    return uv;
}

int Model::triangle_count() const {
    int n = 0;
    for (const Mesh& m : meshes) n += int(m.triangles.size());
    return n;
}

std::string qm_text(const Model& model) {
    // A rigged model puts its bone count in the header and writes one weight column per bone on
    // each vertex line.
    std::string out = model.bones > 0 ? "QM2 " + std::to_string(model.bones) + " rig\n" : "QM1\n";
    for (const Mesh& m : model.meshes) {
        if (m.triangles.empty()) continue;  // a header of no triangles would end the file
        // A mesh header is shininess, strength, r, g, b, then the vertex and triangle counts; the
        // triangle indices that follow count from the mesh's own first vertex.
        for (double h : {m.shininess, m.strength, m.r, m.g, m.b}) {
            append_number(out, h);
            out += ' ';
        }
        out += std::to_string(m.vertices.size()) + ' ' + std::to_string(m.triangles.size()) + '\n';
        for (const Vertex& v : m.vertices) {
            for (double x : {v.p.x, v.p.y, v.p.z, v.n.x, v.n.y, v.n.z, v.u, v.v}) {
                append_number(out, x);
                out += ' ';
            }
            for (int b = 0; b < model.bones; ++b) {
                // The weight written for bone b sums whichever of the vertex's two slots name b; a
                // bone named in neither slot gets 0.
                double w = (v.bone[0] == b ? v.weight[0] : 0) + (v.bone[1] == b ? v.weight[1] : 0);
                append_number(out, w);
                out += ' ';
            }
            out.back() = '\n';
        }
        for (const auto& t : m.triangles)
            out += std::to_string(t[0]) + ' ' + std::to_string(t[1]) + ' ' + std::to_string(t[2]) + '\n';
    }
    return out;
}

// Moves positions only; normals are directions and stay as they are.
void shift(Model& model, V3 origin) {
    for (Mesh& m : model.meshes)
        for (Vertex& v : m.vertices) v.p = v.p - origin;
}

// ---------------------------------------------------------------------------

void add_box(Mesh& m, V3 lo, V3 hi, const Uv& uv) {
    // Built as a beam along z through the middle of the box, with `side` along x and half-widths
    // taken from the x and y extents.
    add_beam(m, {(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, lo.z}, {(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, hi.z},
             {1, 0, 0}, (hi.x - lo.x) / 2, (hi.y - lo.y) / 2, uv);
}

void add_beam(Mesh& m, V3 a, V3 b, V3 side, double w, double h, const Uv& uv, bool ends) {
    // s is `side` with its component along the axis removed, and t completes a right-handed frame,
    // so `side` must not be parallel to b - a.
    V3 d = normalised(b - a);
    V3 s = normalised(side - d * dot(side, d));
    V3 t = cross(d, s);
    V3 c[8];
    for (int k = 0; k < 8; ++k)
        c[k] = (k & 4 ? b : a) + s * ((k & 1) ? w : -w) + t * ((k & 2) ? h : -h);
    V3 inside = (a + b) * 0.5;
    if (ends) {
        add_flat_quad(m, c[0], c[1], c[3], c[2], inside, uv);  // end a
        add_flat_quad(m, c[4], c[5], c[7], c[6], inside, uv);  // end b
    }
    add_flat_quad(m, c[0], c[1], c[5], c[4], inside, uv);  // -t
    add_flat_quad(m, c[2], c[3], c[7], c[6], inside, uv);  // +t
    add_flat_quad(m, c[0], c[2], c[6], c[4], inside, uv);  // -s
    add_flat_quad(m, c[1], c[3], c[7], c[5], inside, uv);  // +s
}

void add_profile(Mesh& m, const std::vector<std::array<double, 2>>& yz, double x0, double x1, const Uv& uv) {
    // An extrusion along x: every outline point spans the same x0 to x1.
    add_profile_flared(m, yz, std::vector<double>(yz.size(), x0), std::vector<double>(yz.size(), x1), uv);
}

void add_profile_flared(Mesh& m, const std::vector<std::array<double, 2>>& yz, const std::vector<double>& x0,
                        const std::vector<double>& x1, const Uv& uv) {
    // x0 and x1 need one entry per outline point; values that differ per point let the side walls
    // flare.
    size_t n = yz.size();
    std::vector<V3> inner, outer;
    V3 centre;
    for (size_t i = 0; i < n; ++i) {
        inner.push_back({x0[i], yz[i][0], yz[i][1]});
        outer.push_back({x1[i], yz[i][0], yz[i][1]});
        // The mean of all 2n points is the inside that every side quad faces away from.
        centre = centre + (inner.back() + outer.back()) * (0.5 / double(n));
    }
    // The cap at x1 faces the side that x1 lies on, judged by the first point alone; both caps are
    // fans, so the outline should be convex.
    double dir = x1[0] >= x0[0] ? 1 : -1;
    add_flat_polygon(m, outer, {dir, 0, 0}, uv);
    add_flat_polygon(m, inner, {-dir, 0, 0}, uv);
    for (size_t i = 0; i < n; ++i) {
        size_t j = (i + 1) % n;
        add_flat_quad(m, inner[i], inner[j], outer[j], outer[i], centre, uv);
    }
}

namespace {

void loft(Mesh& m, const std::vector<Ring>& rings, int sides, bool caps, const Uv* uv, const double* rect,
          double size) {
    int base = int(m.vertices.size());
    int columns = sides + 1;  // the seam is doubled so a wrapped picture closes
    // Each ring gives sides + 1 vertices, and vertex (r, s) sits at base + r * columns + s.
    for (size_t r = 0; r < rings.size(); ++r) {
        const Ring& g = rings[r];
        for (int s = 0; s < columns; ++s) {
            double th = 2 * PI * s / sides;
            V3 p = g.c + g.a * (g.ra * std::cos(th)) + g.b * (g.rb * std::sin(th));
            // For perpendicular unit axes a and b this is the ellipse's outward gradient, so on a
            // flattened ring it is not simply the radial direction.
            V3 n = g.a * (std::cos(th) / g.ra) + g.b * (std::sin(th) / g.rb);
            if (uv) {
                add_vertex(m, p, n, *uv);
            } else {
                Vertex v;
                v.p = p;
                v.n = normalised(n);
                v.u = (rect[0] + (rect[2] - rect[0]) * s / sides) / size;
                // Without its own `along`, a ring's v is spread evenly by its index, which needs
                // at least two rings; the caps read a neighbouring ring as well.
                double along = g.along >= 0 ? g.along : double(r) / double(rings.size() - 1);
                v.v = 1 - (rect[1] + (rect[3] - rect[1]) * along) / size;
                m.vertices.push_back(v);
            }
        }
    }
    for (size_t r = 0; r + 1 < rings.size(); ++r)
        for (int s = 0; s < sides; ++s) {
            // The quad between rings r and r + 1 at column s: a and b lie on ring r, and d and c
            // are the same columns on the next ring.
            int a = base + int(r) * columns + s, b = a + 1, c = a + columns + 1, d = a + columns;
            add_smooth_triangle(m, a, b, c);
            add_smooth_triangle(m, a, c, d);
        }
    if (!caps) return;
    for (int end = 0; end < 2; ++end) {
        const Ring& g = end ? rings.back() : rings.front();
        const Ring& h = end ? rings[rings.size() - 2] : rings[1];
        // Each cap faces away from its neighbouring ring and uses the sides points without the
        // doubled seam.
        V3 out = normalised(g.c - h.c);
        std::vector<V3> points;
        for (int s = 0; s < sides; ++s) {
            double th = 2 * PI * s / sides;
            points.push_back(g.c + g.a * (g.ra * std::cos(th)) + g.b * (g.rb * std::sin(th)));
        }
        // Wrapped lofts take their cap colour from one spot: the rectangle's middle column, at its
        // top row for the first ring and its bottom row for the last.
        Uv flat = uv ? *uv : swatch((rect[0] + rect[2]) / 2, end ? rect[3] : rect[1], size);
        add_flat_polygon(m, points, out, flat);
    }
}

}  // namespace

void add_loft(Mesh& m, const std::vector<Ring>& rings, int sides, bool caps, const Uv& uv) {
    loft(m, rings, sides, caps, &uv, nullptr, 0);
}

void add_loft_wrapped(Mesh& m, const std::vector<Ring>& rings, int sides, bool caps, double px0, double py0,
                      double px1, double py1, double size) {
    const double rect[4] = {px0, py0, px1, py1};
    loft(m, rings, sides, caps, nullptr, rect, size);
}

std::vector<Ring> path_rings(const std::vector<V3>& points, const std::vector<double>& radii, V3 up_hint) {
    std::vector<Ring> rings;
    size_t n = points.size();
    for (size_t i = 0; i < n; ++i) {
        V3 t = normalised(points[i + 1 < n ? i + 1 : i] - points[i > 0 ? i - 1 : 0]);
        V3 a = up_hint - t * dot(up_hint, t);
        // If up_hint lies along the tangent, the x axis with its tangent part removed is used
        // instead.
        if (length(a) < 1e-6) a = V3{1, 0, 0} - t * t.x;
        a = normalised(a);
        // radii need one entry per point; each ring is circular, with a and t × a as its axes.
        rings.push_back({points[i], a, cross(t, a), radii[i], radii[i]});
    }
    return rings;
}

void add_tube(Mesh& m, V3 a, V3 b, double ra, double rb, int sides, bool caps, const Uv& uv) {
    V3 d = normalised(b - a);
    // The hint is x unless the tube runs mostly along x, which keeps the hint clear of the axis.
    V3 hint = std::abs(d.x) < 0.9 ? V3{1, 0, 0} : V3{0, 1, 0};
    add_loft(m, path_rings({a, b}, {ra, rb}, hint), sides, caps, uv);
}

void add_lathe(Mesh& m, V3 centre, int columns, int rows, const std::function<std::array<double, 2>(int, int)>& rx,
               bool closed_profile, const Uv& uv) {
    int base = int(m.vertices.size());
    // rx(c, r) returns {radius, x} for profile row r of column c, and points turn about the x axis
    // through centre. Column `columns` repeats column 0 (same rx input and the same angle), which
    // doubles the seam.
    auto point = [&](int c, int r) {
        auto [rad, x] = rx(c % columns, r);
        double th = 2 * PI * c / columns;
        return centre + V3{x, rad * std::cos(th), rad * std::sin(th)};
    };
    // Each column's core, the middle of its profile: surfaces face away from it.
    std::vector<V3> cores;
    for (int c = 0; c <= columns; ++c) {
        V3 core;
        for (int r = 0; r < rows; ++r) core = core + point(c, r) * (1.0 / rows);
        cores.push_back(core);
        for (int r = 0; r < rows; ++r) {
            V3 p = point(c, r);
            int next = closed_profile ? (r + 1) % rows : std::min(r + 1, rows - 1);
            int prev = closed_profile ? (r + rows - 1) % rows : std::max(r - 1, 0);
            V3 along = point(c, next) - point(c, prev);
            // The neighbouring columns wrap by angle, so column 0 takes column columns - 1 as its
            // previous one.
            V3 around = point(c + 1, r) - point(c + columns - 1, r);
            V3 n = normalised(cross(along, around));
            if (dot(n, p - core) < 0) n = n * -1;
            add_vertex(m, p, n, uv);
        }
    }
    // A closed profile also joins its last row to its first; vertex (c, r) is at base + c * rows +
    // r.
    int bands = closed_profile ? rows : rows - 1;
    for (int c = 0; c < columns; ++c)
        for (int r = 0; r < bands; ++r) {
            int r1 = (r + 1) % rows;
            int a = base + c * rows + r, b = base + c * rows + r1, cc = base + (c + 1) * rows + r1,
                d = base + (c + 1) * rows + r;
            V3 core = (cores[c] + cores[c + 1]) * 0.5;
            for (auto [i, j, k] : {std::array<int, 3>{a, b, cc}, std::array<int, 3>{a, cc, d}}) {
                V3 mid = (m.vertices[i].p + m.vertices[j].p + m.vertices[k].p) * (1.0 / 3);
                add_triangle(m, i, j, k, mid - core);
            }
        }
}

void add_flat_ring(Mesh& m, V3 centre, double x, double r_in, const std::function<double(int)>& r_out, int columns,
                   const Uv& uv) {
    // Builds the annulus in the plane x = centre.x + x once per side, each copy facing its own way
    // along x, so both sides show. r_out(c) lets the outer edge vary by column, and the columns
    // wrap with no doubled seam.
    for (double face : {-1.0, 1.0}) {
        V3 n{face, 0, 0}, lift{face * 0.003, 0, 0};  // the two faces a hair apart
        int base = int(m.vertices.size());
        for (int c = 0; c < columns; ++c) {
            double th = 2 * PI * c / columns;
            V3 dir{0, std::cos(th), std::sin(th)};
            add_vertex(m, centre + V3{x, 0, 0} + lift + dir * r_in, n, uv);
            add_vertex(m, centre + V3{x, 0, 0} + lift + dir * r_out(c), n, uv);
        }
        for (int c = 0; c < columns; ++c) {
            int a = base + 2 * c, b = a + 1, d = base + 2 * ((c + 1) % columns), e = d + 1;
            add_triangle(m, a, b, e, n);
            add_triangle(m, a, e, d, n);
        }
    }
}

void add_ellipsoid(Mesh& m, V3 centre, V3 a, V3 b, double ra, double rb, double rc, int rows, int columns,
                   const Uv& uv) {
    // The third axis is a × b; phi runs from the pole at +c3 (row 0) to the one at -c3 (row
    // `rows`).
    V3 c3 = cross(a, b);
    int base = int(m.vertices.size());
    auto at = [&](int r, int c, V3& n) {
        double phi = PI * r / rows, lam = 2 * PI * c / columns;
        double x = std::sin(phi) * std::cos(lam), y = std::sin(phi) * std::sin(lam), z = std::cos(phi);
        n = a * (x / ra) + b * (y / rb) + c3 * (z / rc);
        return centre + a * (ra * x) + b * (rb * y) + c3 * (rc * z);
    };
    // Row 0 and row `rows` are the poles: one vertex each.
    for (int r = 0; r <= rows; ++r) {
        int count = (r == 0 || r == rows) ? 1 : columns;
        for (int c = 0; c < count; ++c) {
            V3 n;
            V3 p = at(r, c, n);
            add_vertex(m, p, n, uv);
        }
    }
    auto index = [&](int r, int c) {
        if (r == 0) return base;
        // With rows = 2 and columns = 4 there are 1 + 4 + 1 = 6 vertices, and the far pole is base
        // + 5.
        if (r == rows) return base + 1 + (rows - 1) * columns;
        return base + 1 + (r - 1) * columns + c % columns;
    };
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            int p00 = index(r, c), p01 = index(r, c + 1), p10 = index(r + 1, c), p11 = index(r + 1, c + 1);
            // Next to a pole two corners are the same vertex, so each band there gives a single
            // triangle.
            if (r == 0) {
                add_smooth_triangle(m, p00, p11, p10);
            } else if (r + 1 == rows) {
                add_smooth_triangle(m, p00, p01, p10);
            } else {
                add_smooth_triangle(m, p00, p01, p11);
                add_smooth_triangle(m, p00, p11, p10);
            }
        }
}

void add_picture_quad(Mesh& m, V3 p0, V3 p1, V3 p2, V3 p3) {
    // Corners go round in order from p0 to p3 and get u, v of (0,0), (1,0), (1,1) and (0,1),
    // covering the whole picture without the flip that uv_of applies.
    V3 n = normalised(cross(p1 - p0, p3 - p0));
    const V3 ps[4] = {p0, p1, p2, p3};
    const double us[4] = {0, 1, 1, 0}, vs[4] = {0, 0, 1, 1};
    int base = int(m.vertices.size());
    for (int k = 0; k < 4; ++k) {
        Vertex v;
        v.p = ps[k];
        v.n = n;
        v.u = us[k];
        v.v = vs[k];
        m.vertices.push_back(v);
    }
    add_triangle(m, base, base + 1, base + 2, n);
    add_triangle(m, base, base + 2, base + 3, n);
}

void add_blade(Mesh& m, V3 a, V3 b, V3 half, const Uv& uv) {
    // Each face gets its own four corners, a ± half and b ± half, with its own outward normal, so
    // the blade shows from both sides.
    V3 n = normalised(cross(b - a, half));
    for (double face : {1.0, -1.0}) {
        V3 out = n * face, lift = out * 0.004;  // the two faces a hair apart
        int i = add_vertex(m, a - half + lift, out, uv), j = add_vertex(m, a + half + lift, out, uv),
            k = add_vertex(m, b + half + lift, out, uv), l = add_vertex(m, b - half + lift, out, uv);
        add_triangle(m, i, j, k, out);
        add_triangle(m, i, k, l, out);
    }
}

// Passes each vertex from index `first` to the end to weigh; recording m.vertices.size() before
// adding a part lets that part's vertices be weighted on their own.
void set_bones(Mesh& m, size_t first, const std::function<void(Vertex&)>& weigh) {
    for (size_t i = first; i < m.vertices.size(); ++i) weigh(m.vertices[i]);
}

}  // namespace datakit
