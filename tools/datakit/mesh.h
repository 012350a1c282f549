// The kit's model builder: triangle meshes made from a few solid shapes
// (boxes, extruded side profiles, lofted tubes, lathed rings, ellipsoids),
// written in the ".qm" text format. Coordinates are feet; +y up, forward is
// -z, +x to the rider's right, as in the bike geometry.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace datakit {

struct V3 {
    double x = 0, y = 0, z = 0;
};
inline V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 operator*(V3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double length(V3 a);
V3 normalised(V3 a);  // (0, 1, 0) for a zero vector
V3 lerp(V3 a, V3 b, double t);

// Texture coordinates of a point: a fixed texel (a colour swatch), or a
// linear map of the position (side projections paint a livery in bike
// coordinates). Pixel coordinates of a texture of `size` texels, row 0 at
// the top; the file stores v counted from the bottom.
struct Uv {
    double u0 = 0, v0 = 0;         // pixels at the origin
    V3 du, dv;                     // pixels per foot
    double size_u = 256, size_v = 256;
};
Uv swatch(double px, double py, double size = 256);
// Side view: u follows z and v follows y (down the picture), over the
// rectangle of the picture from (px0, py0) to (px1, py1) that shows bike
// coordinates z0..z1 and y1..y0 (top row is y1).
Uv side_view(double px0, double py0, double px1, double py1, double z0, double z1, double y0, double y1,
             double size = 256);

struct Vertex {
    V3 p, n;
    double u = 0, v = 0;  // file values: u, and v from the bottom
    int bone[2] = {0, 0};
    double weight[2] = {1, 0};
};

// One mesh: a material and its triangles. Shininess and the colour are the
// specular exponent and colour of the lit pass.
struct Mesh {
    double shininess = 12, strength = 1, r = 0.25, g = 0.25, b = 0.25;
    std::vector<Vertex> vertices;
    std::vector<std::array<int, 3>> triangles;
};

struct Model {
    int bones = 0;  // 0: not skinned (QM1)
    std::vector<Mesh> meshes;
    int triangle_count() const;
};

// The whole file. Numbers are written with four decimals, so the same model
// always gives the same bytes.
std::string qm_text(const Model& model);

// Moves every vertex by -origin (a part is written in its body's frame).
void shift(Model& model, V3 origin);

// ---------------------------------------------------------------------------
// Shapes. Each appends to the mesh; normals point outwards.

// Axis-aligned box from lo to hi, flat faces.
void add_box(Mesh& m, V3 lo, V3 hi, const Uv& uv);
// Box between a and b (its long axis), with half sizes w along `side` and h
// along the third axis; flat faces. Without `ends` only its four long faces
// (a bar whose ends are hidden, or too small to see far away).
void add_beam(Mesh& m, V3 a, V3 b, V3 side, double w, double h, const Uv& uv, bool ends = true);
// A side profile (y, z pairs, convex, any winding) extruded across x from x0
// to x1, flat faces.
void add_profile(Mesh& m, const std::vector<std::array<double, 2>>& yz, double x0, double x1, const Uv& uv);
// The same, with the x extent of each profile point given (inner and outer x
// per point), for plastics that flare out.
void add_profile_flared(Mesh& m, const std::vector<std::array<double, 2>>& yz, const std::vector<double>& x0,
                        const std::vector<double>& x1, const Uv& uv);

// A ring of a loft: centre, two axes of its cross-section and their radii.
struct Ring {
    V3 c, a, b;
    double ra, rb;
    double along = -1;  // where the ring lies along a wrapped picture (0..1); < 0: rings spread evenly
};
// Smooth tube through the rings (elliptic sections of `sides` points),
// closed with flat caps when `caps`. With `cylindrical`, u runs around the
// tube and v along it over the picture rectangle (px0, py0)-(px1, py1).
void add_loft(Mesh& m, const std::vector<Ring>& rings, int sides, bool caps, const Uv& uv);
void add_loft_wrapped(Mesh& m, const std::vector<Ring>& rings, int sides, bool caps, double px0, double py0,
                      double px1, double py1, double size = 256);
// Round tube from a to b with radii ra and rb.
void add_tube(Mesh& m, V3 a, V3 b, double ra, double rb, int sides, bool caps, const Uv& uv);
// Rings around a path (points with radii), the sections square to the path.
std::vector<Ring> path_rings(const std::vector<V3>& points, const std::vector<double>& radii, V3 up_hint);

// Surface of revolution about the x axis through `centre`: the profile gives
// (radius, x) pairs from one side to the other; radius(column, row) may vary
// the profile around (knobs).
void add_lathe(Mesh& m, V3 centre, int columns, int rows, const std::function<std::array<double, 2>(int, int)>& rx,
               bool closed_profile, const Uv& uv);
// Flat ring across the x axis at centre.x + x, seen from both sides (a
// brake disc, a sprocket): inner radius r_in, the outer radius of each of
// the `columns` corners from r_out(column) (teeth).
void add_flat_ring(Mesh& m, V3 centre, double x, double r_in, const std::function<double(int)>& r_out, int columns,
                   const Uv& uv);
// Ellipsoid with half axes along a, b (unit) and their cross product.
void add_ellipsoid(Mesh& m, V3 centre, V3 a, V3 b, double ra, double rb, double rc, int rows, int columns,
                   const Uv& uv);
// Flat quad p0 p1 p2 p3 (counter-clockwise seen from the front) with the
// whole picture on it (u 0..1, v 0..1 with p0 at the bottom left).
void add_picture_quad(Mesh& m, V3 p0, V3 p1, V3 p2, V3 p3);

// A flat blade from a to b, `half` wide each side, seen from both sides.
void add_blade(Mesh& m, V3 a, V3 b, V3 half, const Uv& uv);

// Sets bone weights for the vertices appended since `first`.
void set_bones(Mesh& m, size_t first, const std::function<void(Vertex&)>& weigh);

// Detail steps: the number of sides at a level of detail (0 full).
inline int sides_at(int full, int lod) {
    int n = full >> lod;
    return n < 3 ? 3 : n;
}

}  // namespace datakit
