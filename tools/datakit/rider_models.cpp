// The rider: a skinned body (torso, arms, legs in riding gear), the helmet
// with its goggles, chin bar and peak, and the number on his back. All in
// the rider body's frame; the rest pose holds the grips and stands on the
// pegs of a bike at rest, so an unposed rider already sits right.
#include "physics/catalogue.h"
#include "physics/skeleton.h"
#include "tools/datakit/models_local.h"

#include <algorithm>
#include <cmath>

namespace datakit {
namespace {

constexpr double PI = 3.14159265358979323846;

Mesh cloth() {
    Mesh m;
    m.shininess = 4;
    m.r = m.g = m.b = 0.1;
    return m;
}

// Weights along a limb: the own bone, blending half-and-half with the
// previous bone at the start and with the next at the end.
void weigh_limb(Mesh& m, size_t first, V3 a, V3 b, int parent, int bone, int child) {
    V3 d = b - a;
    double len2 = dot(d, d);
    set_bones(m, first, [&](Vertex& v) {
        double t = std::clamp(dot(v.p - a, d) / len2, 0.0, 1.0);
        v.bone[0] = bone;
        v.weight[0] = 1;
        v.bone[1] = 0;
        v.weight[1] = 0;
        if (t < 0.15 && parent >= 0) {
            v.weight[0] = 0.5 + t / 0.3;
            v.bone[1] = parent;
            v.weight[1] = 1 - v.weight[0];
        } else if (t > 0.85 && child >= 0) {
            v.weight[0] = 0.5 + (1 - t) / 0.3;
            v.bone[1] = child;
            v.weight[1] = 1 - v.weight[0];
        }
    });
}

void weigh_all(Mesh& m, size_t first, int bone) {
    set_bones(m, first, [&](Vertex& v) {
        v.bone[0] = bone;
        v.weight[0] = 1;
        v.bone[1] = 0;
        v.weight[1] = 0;
    });
}

// Rings from a to b with radii along the way (fractions of the length).
std::vector<Ring> limb_rings(V3 a, V3 b, const std::vector<std::array<double, 3>>& t_rx_rz, V3 hint) {
    V3 d = normalised(b - a);
    V3 s = normalised(hint - d * dot(hint, d));
    V3 t = cross(d, s);
    std::vector<Ring> rings;
    for (const auto& [f, ra, rb] : t_rx_rz) rings.push_back({lerp(a, b, f), s, t, ra, rb});
    return rings;
}

// The torso's axis: from the middle of the hips to the middle of the
// shoulders, and the direction its chest faces (square to it, downwards
// and forwards).
struct Torso {
    V3 pelvis, spine, chest, side{1, 0, 0};
    double length;
    V3 at(double t) const { return pelvis + spine * (t * length); }
};
Torso torso_of(const RiderJoints& j) {
    Torso t;
    t.pelvis = (j.hip[0] + j.hip[1]) * 0.5;
    V3 neck = (j.shoulder[0] + j.shoulder[1]) * 0.5;
    t.length = length(neck - t.pelvis);
    t.spine = normalised(neck - t.pelvis);
    t.chest = normalised(cross(t.side, t.spine)) * -1;
    if (t.chest.y > 0) t.chest = t.chest * -1;
    return t;
}

void add_torso(Mesh& m, const RiderJoints& j, bool first_person, int lod) {
    Torso t = torso_of(j);
    // (position along the spine, half width, half depth, chest offset)
    std::vector<std::array<double, 4>> sections{{-0.18, 0.36, 0.3, 0.05}, {0.0, 0.47, 0.36, 0},
                                                {0.3, 0.42, 0.31, -0.02}, {0.62, 0.5, 0.36, 0.02},
                                                {0.86, 0.56, 0.31, 0.0},  {1.0, 0.42, 0.24, -0.04},
                                                {1.07, 0.18, 0.16, 0.02}, {1.2, 0.16, 0.15, 0.04}};
    const Rect& r = GEAR_JERSEY;
    double top = r.y1;  // the first-person torso ends at the chest, its jersey with it
    if (first_person) {
        top = r.y0 + (r.y1 - r.y0) * 3 / double(sections.size() - 1);
        sections.resize(4);
    }
    // Far away the waist goes; farthest, the hips, the widest part of the
    // chest and the neck. The kept rings keep their place on the jersey, so
    // its stripes stay where they are and the collar stays on the neck.
    std::vector<size_t> kept(sections.size());
    for (size_t i = 0; i < kept.size(); ++i) kept[i] = i;
    if (lod == 1) kept = {0, 1, 3, 4, 5, 6, 7};
    if (lod == 2) kept = {0, 4, 6, 7};
    std::vector<Ring> rings;
    for (size_t i : kept) {
        const auto& [f, w, d, off] = sections[i];
        rings.push_back({t.at(f) + t.chest * off, t.side, t.chest, w, d, double(i) / double(sections.size() - 1)});
    }
    size_t first = m.vertices.size();
    add_loft_wrapped(m, rings, lod == 0 ? 12 : (lod == 1 ? 8 : 5), lod == 0, r.x0, r.y0, r.x1, top);
    weigh_all(m, first, RIDER_BONE_TORSO);
}

// One limb segment from a to b (sections as fractions of its length with
// their radii), skinned to `bone` and blending into its neighbours, with
// the picture rows y0..y1 of `r` wrapped round it.
void add_segment(Mesh& m, V3 a, V3 b, V3 out, const std::vector<std::array<double, 3>>& sections, int sides,
                 const Rect& r, double y0, double y1, int parent, int bone, int child, int lod) {
    size_t first = m.vertices.size();
    add_loft_wrapped(m, limb_rings(a, b, sections, out), sides, lod == 0, r.x0, y0, r.x1, y1);
    weigh_limb(m, first, a, b, parent, bone, child);
}

// Limbs far away: five sides, then three; the middle sections go but for
// the thigh's and the upper arm's at the nearer level (their bend shows).
int limb_sides(int lod) { return lod == 0 ? 8 : (lod == 1 ? 5 : 3); }
template <typename T>
std::vector<T> ends_only(const std::vector<T>& sections) {
    return {sections.front(), sections.back()};
}

void add_arm(Mesh& m, const RiderJoints& j, int side, bool first_person, int lod) {
    int upper = side == 0 ? RIDER_BONE_LEFT_UPPER_ARM : RIDER_BONE_RIGHT_UPPER_ARM, fore = upper + 1;
    V3 s = j.shoulder[side], e = j.elbow[side], h = j.hand[side];
    V3 out{side == 0 ? -1.0 : 1.0, 0, 0};
    int sides = limb_sides(lod);
    const Rect& r = GEAR_SLEEVE;
    double mid = (r.y0 + r.y1) / 2;
    // Seen from the eye, which sits between the shoulders, the sleeve's top
    // would fill the sides of the screen: the first-person arm starts past
    // the middle of the upper arm.
    std::vector<std::array<double, 3>> sleeve{{-0.1, 0.2, 0.2}, {0.5, 0.17, 0.16}, {1.05, 0.14, 0.13}};
    if (first_person) sleeve = {{0.6, 0.165, 0.155}, {1.05, 0.14, 0.13}};
    if (lod == 2) sleeve = ends_only(sleeve);
    add_segment(m, s, e, out, sleeve, sides, r, first_person ? (r.y0 + mid) / 2 : r.y0, mid, RIDER_BONE_TORSO, upper,
                fore, lod);
    if (lod == 2) {  // the forearm reaches into the fist round the grip
        add_segment(m, e, h + normalised(h - e) * 0.1, out, {{0.0, 0.14, 0.13}, {1.0, 0.11, 0.1}}, sides, r, mid,
                    r.y1, upper, fore, -1, lod);
        return;
    }
    V3 wrist = lerp(e, h, 0.86);
    std::vector<std::array<double, 3>> forearm{{0.0, 0.14, 0.13}, {0.45, 0.14, 0.12}, {1.0, 0.1, 0.09}};
    add_segment(m, e, wrist, out, forearm, sides, r, mid, r.y1, upper, fore, -1, lod);
    // Glove round the grip: the fist, with the fingers wrapped under.
    size_t first = m.vertices.size();
    const Rect& g = GEAR_GLOVE;
    std::vector<std::array<double, 3>> fist{{0, 0.1, 0.09}, {0.35, 0.13, 0.11}, {0.8, 0.13, 0.12}, {1, 0.09, 0.08}};
    if (lod == 1) fist = {{0, 0.1, 0.09}, {0.55, 0.13, 0.12}, {1, 0.09, 0.08}};
    add_loft_wrapped(m, limb_rings(wrist - normalised(h - e) * 0.02, h + normalised(h - e) * 0.1, fist, out), sides,
                     lod == 0, g.x0, g.y0, g.x1, g.y1);
    weigh_all(m, first, fore);
}

void add_leg(Mesh& m, Mesh& boots, const RiderJoints& j, int side, int lod) {
    int thigh = side == 0 ? RIDER_BONE_LEFT_THIGH : RIDER_BONE_RIGHT_THIGH, shin = thigh + 1;
    V3 hip = j.hip[side], knee = j.knee[side], foot = j.foot[side];
    V3 out{side == 0 ? -1.0 : 1.0, 0, 0};
    int sides = limb_sides(lod);
    const Rect& p = GEAR_PANTS;
    std::vector<std::array<double, 3>> thigh_sections{{-0.12, 0.24, 0.26}, {0.45, 0.22, 0.22}, {1.08, 0.17, 0.17}};
    if (lod == 2) thigh_sections = ends_only(thigh_sections);
    add_segment(m, hip, knee, out, thigh_sections, sides, p, p.y0, p.y1, RIDER_BONE_TORSO, thigh, shin, lod);
    // Shin: the boot's ankle above and behind the ball of the foot on the peg.
    V3 down = normalised(foot - knee);
    V3 forward = normalised(V3{0, 0, -1} - down * dot(V3{0, 0, -1}, down));
    V3 ankle = foot - down * 0.16 - forward * 0.3 + down * 0.0;
    add_segment(m, knee, ankle, out, {{-0.05, 0.17, 0.17}, {0.3, 0.16, 0.15}}, sides, p, p.y0, p.y1, thigh, shin, -1,
                lod);
    // Knee guard over the knee.
    if (lod == 0) {
        size_t first = m.vertices.size();
        V3 knee_front = normalised(knee - (hip + foot) * 0.5);
        add_ellipsoid(m, knee + knee_front * 0.1, out, knee_front, 0.19, 0.14, 0.22, 4, 8,
                      swatch(GEAR_KNEE_X, GEAR_KNEE_Y));
        weigh_all(m, first, shin);
    }
    // Boot: the tall shaft up the shin, then the foot to the toe past the peg.
    size_t first = boots.vertices.size();
    const Rect& b = GEAR_BOOT;
    std::vector<std::array<double, 3>> shaft{{0, 0.19, 0.18}, {0.5, 0.18, 0.17}, {1, 0.17, 0.18}};
    std::vector<std::array<double, 3>> sole{{0, 0.17, 0.16}, {0.35, 0.16, 0.15}, {0.8, 0.14, 0.1}, {1, 0.1, 0.07}};
    if (lod > 0) {
        shaft = ends_only(shaft);
        sole = lod == 1 ? std::vector<std::array<double, 3>>{{0, 0.17, 0.16}, {0.6, 0.15, 0.12}, {1, 0.1, 0.07}}
                        : ends_only(sole);
    }
    add_loft_wrapped(boots, limb_rings(lerp(knee, ankle, 0.3), ankle + down * 0.05, shaft, out), sides, lod == 0, b.x0,
                     b.y0, b.x1, b.y1);
    V3 heel = ankle + down * 0.12 + forward * -0.12, toe = foot + forward * 0.32 + down * 0.02;
    add_loft_wrapped(boots, limb_rings(heel, toe, sole, out), sides, lod == 0, b.x0, (b.y0 + b.y1) / 2, b.x1, b.y1);
    weigh_all(boots, first, shin);
}

}  // namespace

RiderJoints rider_rest_joints(const BikeSpec& spec) {
    RiderSkeleton k = rider_rest_skeleton(spec);
    RiderJoints j;
    j.head = v3(k.head);
    for (int s = 0; s < 2; ++s) {
        j.shoulder[s] = v3(k.shoulder[s]);
        j.elbow[s] = v3(k.elbow[s]);
        j.hand[s] = v3(k.hand[s]);
        j.hip[s] = v3(k.hip[s]);
        j.knee[s] = v3(k.knee[s]);
        j.foot[s] = v3(k.foot[s]);
    }
    return j;
}

Model rider_body_model(const BikeSpec& spec, bool first_person, int lod) {
    RiderJoints j = rider_rest_joints(spec);
    Mesh gear = cloth(), boots = cloth();
    boots.shininess = 16;
    boots.r = boots.g = boots.b = 0.3;
    add_torso(gear, j, first_person, lod);
    for (int s = 0; s < 2; ++s) {
        add_arm(gear, j, s, first_person, lod);
        add_leg(gear, boots, j, s, lod);
    }
    Model model;
    model.bones = RIDER_BONE_COUNT;
    model.meshes = {gear, boots};
    return model;
}

Model rider_head_model(const BikeSpec& spec, int lod) {
    V3 h = pose_point(spec, POSE_ORIGIN);
    Uv side = side_view(0, 0, 256, HELMET_ROWS, h.z - HELMET_SPAN, h.z + HELMET_SPAN, h.y - HELMET_SPAN,
                        h.y + HELMET_SPAN);
    Mesh shell;
    shell.shininess = 40;
    shell.r = shell.g = shell.b = 0.5;
    Mesh goggles = shell;
    goggles.shininess = 64;
    const int rows[3] = {8, 5, 4}, columns[3] = {14, 8, 6};
    // Shell: a little longer than wide, its back lower than its brow.
    add_ellipsoid(shell, h + V3{0, 0.02, 0.02}, {1, 0, 0}, {0, 0, -1}, 0.36, 0.44, 0.4, rows[lod], columns[lod],
                  side);
    // Chin bar jutting forward and down.
    add_ellipsoid(shell, h + V3{0, -0.26, -0.3}, {1, 0, 0}, normalised(V3{0, -0.5, -1}), 0.24, 0.22, 0.15,
                  lod == 0 ? 4 : (lod == 1 ? 3 : 2), lod == 2 ? 4 : columns[lod] / 2 * 2, side);
    // Peak over the brow; farthest, a thin board.
    const Uv visor = swatch(HELMET_VISOR_X, HELMET_SWATCH_Y);
    if (lod == 2) {
        add_blade(shell, h + V3{0, 0.36, -0.2}, h + V3{0, 0.3, -0.63}, {0.26, 0, 0}, visor);
    } else {
        std::vector<std::array<double, 2>> peak{
            {h.y + 0.4, h.z - 0.08}, {h.y + 0.32, h.z - 0.64}, {h.y + 0.27, h.z - 0.62}, {h.y + 0.22, h.z - 0.36}};
        add_profile(shell, peak, -0.26, 0.26, visor);
        // Goggles: the lens in the eye port (its ends inside the shell) and
        // the strap round the shell.
        add_beam(goggles, h + V3{-0.25, 0.03, -0.4}, h + V3{0.25, 0.03, -0.4}, {0, 1, 0}, 0.1, 0.035,
                 swatch(HELMET_LENS_X, HELMET_SWATCH_Y), lod == 0);
    }
    if (lod == 0) {
        std::vector<Ring> strap;
        for (double y : {-0.04, 0.08})
            strap.push_back({h + V3{0, 0.02 + y, 0.02}, {1, 0, 0}, {0, 0, 1}, 0.375, 0.455});
        add_loft(goggles, strap, 16, false, swatch(HELMET_STRAP_X, HELMET_SWATCH_Y));
    }
    Model model;
    model.meshes = {shell, goggles};
    return model;
}

Model rider_plate_model(const BikeSpec& spec) {
    RiderJoints j = rider_rest_joints(spec);
    Torso t = torso_of(j);
    V3 back = t.chest * -1;
    V3 c = t.at(0.55) + back * 0.36;
    double w = 0.26, h = 0.26;
    // Seen from behind, the picture's right is the rider's right (+x).
    Mesh m;
    m.shininess = 4;
    m.r = m.g = m.b = 0.1;
    add_picture_quad(m, c - t.side * w - t.spine * h, c + t.side * w - t.spine * h, c + t.side * w + t.spine * h,
                     c - t.side * w + t.spine * h);
    Model model;
    model.meshes = {m};
    return model;
}

}  // namespace datakit
