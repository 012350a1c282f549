// Trackside objects shared by every track: the start tower, banners and hay
// bales (models, pictures and collision shapes), the painted start line and
// arrows laid on the ground, and the lens-flare pictures.
#include "tools/datakit/datakit_local.h"
#include "tools/datakit/mesh.h"

#include <algorithm>
#include <cmath>

namespace datakit {
namespace {

Mesh material(double shininess, double grey) {
    Mesh m;
    m.shininess = shininess;
    m.r = m.g = m.b = grey;
    return m;
}

// Every model here is textured from one 128 x 128 picture of colour
// swatches: wood, steel, roof, straw and the banner's cloth.
constexpr double SHEET = 128;
Uv wood() { return swatch(16, 16, SHEET); }
Uv steel() { return swatch(48, 16, SHEET); }
Uv roof() { return swatch(80, 16, SHEET); }
Uv white_paint() { return swatch(112, 16, SHEET); }

// The start tower: four posts, a floor 10 ft up with a rail, and a roof.
// Its base is 8 x 8 ft around the origin.
Model tower_model(int lod) {
    Mesh timber = material(4, 0.1), metal = material(40, 0.5);
    for (double x : {-3.6, 3.6})
        for (double z : {-3.6, 3.6}) add_box(timber, {x - 0.3, 0, z - 0.3}, {x + 0.3, 17, z + 0.3}, wood());
    add_box(timber, {-4.2, 10, -4.2}, {4.2, 10.6, 4.2}, wood());
    if (lod == 0)
        for (double s : {-1.0, 1.0}) {
            add_beam(metal, {-4, 13.5, 4 * s}, {4, 13.5, 4 * s}, {0, 0, 1}, 0.08, 0.08, steel());
            add_beam(metal, {4 * s, 13.5, -4}, {4 * s, 13.5, 4}, {1, 0, 0}, 0.08, 0.08, steel());
        }
    add_box(metal, {-4.8, 17, -4.8}, {4.8, 17.5, 4.8}, roof());
    // A white board across the front (the riders' side, +x) under the floor.
    add_box(timber, {4.1, 7.5, -3.3}, {4.3, 9.8, 3.3}, white_paint());
    Model m;
    m.meshes = {timber, metal};
    return m;
}

// A banner between two poles: 16 ft wide, the cloth from 3 to 7 ft up, its
// picture facing +x.
Model banner_model(int lod) {
    Mesh poles = material(40, 0.5), cloth = material(2, 0.05);
    for (double z : {-8.2, 8.2}) add_tube(poles, {0, 0, z}, {0, 7.6, z}, 0.15, 0.15, sides_at(8, lod), true, steel());
    add_picture_quad(cloth, {0.05, 3, 8}, {0.05, 3, -8}, {0.05, 7, -8}, {0.05, 7, 8});
    add_picture_quad(cloth, {-0.05, 3, -8}, {-0.05, 3, 8}, {-0.05, 7, 8}, {-0.05, 7, -8});
    Model m;
    m.meshes = {poles, cloth};
    return m;
}

// A hay bale: 5 x 2.5 x 2.5 ft, long along z, standing on the ground.
Model haybale_model(int) {
    Mesh straw = material(2, 0.05);
    add_box(straw, {-1.25, 0, -2.5}, {1.25, 2.5, 2.5}, swatch(16, 80, SHEET));
    Model m;
    m.meshes = {straw};
    return m;
}

// A windsock for the tower's roof: a 4 ft pole (bone 0) and a sock
// 3 ft long along +x at 3.8 ft, in two halves the track's script swings
// about the vertical: bone 1 from the pole to 1.5 ft out, bone 2 beyond,
// the ring at the joint shared half and half.
Model windsock_model(int) {
    Mesh pole = material(40, 0.5), sock = material(2, 0.05);
    add_tube(pole, {0, 0, 0}, {0, 4, 0}, 0.08, 0.08, 8, true, steel());
    set_bones(pole, 0, [](Vertex& v) { v.bone[0] = 0, v.weight[0] = 1; });
    std::vector<Ring> rings;
    for (int k = 0; k <= 4; ++k) {
        double x = 0.75 * k, r = 0.45 - 0.05 * k;
        rings.push_back({{x, 3.8, 0}, {0, 1, 0}, {0, 0, 1}, r, r});
    }
    add_loft(sock, rings, 10, true, roof());
    set_bones(sock, 0, [](Vertex& v) {
        if (std::fabs(v.p.x - 1.5) < 1e-6) {
            v.bone[0] = 1, v.bone[1] = 2, v.weight[0] = v.weight[1] = 0.5;
        } else {
            v.bone[0] = v.p.x < 1.5 ? 1 : 2, v.weight[0] = 1;
        }
    });
    Model m;
    m.bones = 3;
    m.meshes = {pole, sock};
    return m;
}

Picture sheet_picture() {
    Picture p(128, 128, 3);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            double n = value_noise(x, y, 4, 61, 32);
            if (y < 32) {
                int band = x / 32;
                if (band == 0) put(p, x, y, 125 + 20 * n, 90 + 15 * n, 55 + 10 * n);       // wood
                else if (band == 1) put(p, x, y, 170 + 15 * n, 175 + 15 * n, 182 + 15 * n);  // steel
                else if (band == 2) put(p, x, y, 150 + 20 * n, 45 + 10 * n, 35 + 10 * n);    // roof
                else put(p, x, y, 238 + 10 * n, 238 + 10 * n, 232 + 10 * n);                 // paint
            } else {
                double s = value_noise(x * 3, y, 2, 67, 128);                                 // straw
                put(p, x, y, 205 + 30 * s, 170 + 30 * s, 85 + 20 * s);
            }
        }
    return p;
}

// The start tower's maps, found by its model's name ("tower_norm",
// "tower_spec") over the same sheet. Normals: a faint grain across the wood
// and ribs along the roof, flat elsewhere; each pixel holds (n + 1) / 2
// with z (out of the surface) in blue. Specular: strength in RGB and the
// exponent / 128 in alpha: dull wood and straw, bright sharp steel, a
// glossy painted board; the roof keeps its material's exponent (alpha 1).
Picture tower_normal_picture() {
    Picture p(128, 128, 3);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            double tx = 0, ty = 0;
            if (y < 32 && x < 32) tx = 0.15 * std::sin(x * 1.3) + 0.1 * value_noise(x, y, 4, 71, 32);  // wood grain
            if (y < 32 && x >= 64 && x < 96) ty = 0.3 * std::sin(y * 0.8);                             // roof ribs
            double tz = std::sqrt(std::max(1 - tx * tx - ty * ty, 0.0));
            put(p, x, y, (tx + 1) * 127.5, (ty + 1) * 127.5, (tz + 1) * 127.5);
        }
    return p;
}

Picture tower_specular_picture() {
    Picture p(128, 128, 4);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            int band = y < 32 ? x / 32 : 4;
            static const double strength[5] = {25, 210, 90, 140, 10}, exponent[5] = {6, 60, 128, 30, 3};
            double a = exponent[band] >= 128 ? 255 : exponent[band] / 128 * 255;
            put(p, x, y, strength[band], strength[band], strength[band], a);
        }
    return p;
}

// The banner's cloth: a red field with a white chequered strip and a
// yellow band, the same from both sides.
Picture banner_picture() {
    Picture p(256, 64, 3);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 256; ++x) {
            bool check = y >= 8 && y < 24 && ((x / 8 + y / 8) % 2 == 0);
            if (y >= 8 && y < 24) put(p, x, y, check ? 20 : 245, check ? 20 : 245, check ? 20 : 245);
            else if (y >= 40 && y < 52) put(p, x, y, 250, 205, 30);
            else put(p, x, y, 200, 30, 30);
        }
    return p;
}

// Paint on the ground: a white band with worn edges (the start line), and
// an arrow pointing along its picture's +u (the decal's own x).
Picture paint_line_picture() {
    Picture p(64, 16, 4);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 64; ++x) {
            double wear = value_noise(x, y, 3, 71);
            put(p, x, y, 240, 240, 236, 225 * std::clamp(0.85 + 0.6 * wear, 0.0, 1.0));
        }
    return p;
}

Picture paint_arrow_picture() {
    Picture p(64, 64, 4);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            double u = (x + 0.5) / 64, v = (y + 0.5) / 64 - 0.5;
            bool shaft = u < 0.6 && std::fabs(v) < 0.12;
            bool head = u >= 0.55 && std::fabs(v) < (1 - u) * 1.1;
            double wear = value_noise(x, y, 3, 73);
            put(p, x, y, 245, 245, 240, shaft || head ? 230 * std::clamp(0.85 + 0.6 * wear, 0.0, 1.0) : 0);
        }
    return p;
}

// The arrow's paint lies slightly proud of the ground: its normal map tilts
// the normals at the paint's edges (x in red, along the picture's v in
// green, up in blue, each * 2 - 1), the alpha the paint's coverage so the
// ground's own normals stay outside it.
Picture paint_arrow_normal_map() {
    const Picture paint = paint_arrow_picture();
    Picture p(64, 64, 4);
    auto height = [&paint](int x, int y) {
        x = std::clamp(x, 0, 63), y = std::clamp(y, 0, 63);
        return paint.at(x, y)[3] / 255.0;
    };
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            // A bevel of 0.4 texel of rise per texel at full coverage.
            double dx = (height(x + 1, y) - height(x - 1, y)) * 0.2, dy = (height(x, y + 1) - height(x, y - 1)) * 0.2;
            double len = std::sqrt(dx * dx + dy * dy + 1);
            double a = std::max({paint.at(x, y)[3] * 1.0, height(x + 1, y) * 255, height(x - 1, y) * 255,
                                 height(x, y + 1) * 255, height(x, y - 1) * 255});
            put(p, x, y, (-dx / len + 1) * 127.5, (-dy / len + 1) * 127.5, (1 / len + 1) * 127.5, a);
        }
    return p;
}

// Fresh paint shines a little: strength 0.35 in red, exponent 32 (green
// 32 / 128), over the paint only.
Picture paint_arrow_specular_map() {
    const Picture paint = paint_arrow_picture();
    Picture p(64, 64, 4);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) put(p, x, y, 0.35 * 255, 0.25 * 255, 255, paint.at(x, y)[3]);
    return p;
}

// Flare elements: a soft glow, a thin ring and a small disc, white (the
// lighting file's colours tint them), black outside (they are added).
Picture flare_picture(int kind) {
    const int size = 64;
    Picture p(size, size, 3);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            double r = std::hypot((x + 0.5) / size * 2 - 1, (y + 0.5) / size * 2 - 1);
            double v = 0;
            if (kind == 0) v = std::pow(std::clamp(1 - r, 0.0, 1.0), 2.2);
            if (kind == 1) v = std::clamp(1 - std::fabs(r - 0.8) * 12, 0.0, 1.0) * 0.8;
            if (kind == 2) v = std::clamp((0.7 - r) * 6, 0.0, 1.0) * 0.6;
            put(p, x, y, 255 * v, 255 * v, 255 * v);
        }
    return p;
}

// Collision shapes: spheres in the object's frame ("count", then "x y z
// radius friction stiffness damping" lines).
std::string spheres(const std::vector<std::array<double, 4>>& s) {
    std::string out = string_printf("%d\n", int(s.size()));
    for (const auto& c : s) out += string_printf("%.4f %.4f %.4f %.4f 0.60 20000.0 800.0\n", c[0], c[1], c[2], c[3]);
    return out;
}

std::string haybale_shape() {
    std::vector<std::array<double, 4>> s;
    for (double z = -1.7; z <= 1.75; z += 0.85) s.push_back({0, 1.1, z, 1.1});
    return spheres(s);
}

std::string tower_shape() {
    std::vector<std::array<double, 4>> s;
    for (double x : {-3.6, 3.6})
        for (double z : {-3.6, 3.6})
            for (double y : {0.5, 1.5, 2.5}) s.push_back({x, y, z, 0.5});
    return spheres(s);
}

std::string banner_shape() {
    std::vector<std::array<double, 4>> s;
    for (double z : {-8.2, 8.2})
        for (double y : {0.4, 1.2, 2.0}) s.push_back({0, y, z, 0.35});
    return spheres(s);
}

}  // namespace

void add_trackside_objects(FileTree& tree) {
    tree["tower.qm"] = qm_text(tower_model(0));
    tree["banner.qm"] = qm_text(banner_model(0));
    tree["haybale.qm"] = qm_text(haybale_model(0));
    tree["windsock.qm"] = qm_text(windsock_model(0));
    tree["objects.png"] = png_file(sheet_picture());
    tree["tower_norm.png"] = png_file(tower_normal_picture());
    tree["tower_spec.png"] = png_file(tower_specular_picture());
    tree["banner.png"] = png_file(banner_picture());
    tree["tower.shp"] = tower_shape();
    tree["banner.shp"] = banner_shape();
    tree["haybale.shp"] = haybale_shape();
    tree["paint_line.png"] = png_file(paint_line_picture());
    tree["paint_arrow.png"] = png_file(paint_arrow_picture());
    tree["paint_arrow_tnorm.png"] = png_file(paint_arrow_normal_map());
    tree["paint_arrow_tspec.png"] = png_file(paint_arrow_specular_map());
    tree["flare_glow.png"] = png_file(flare_picture(0));
    tree["flare_ring.png"] = png_file(flare_picture(1));
    tree["flare_disc.png"] = png_file(flare_picture(2));
}

}  // namespace datakit
