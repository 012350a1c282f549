// The bike's part models, built on the physics geometry of the catalogue
// (axles, fork axis, swingarm pivot, grips, pegs) so that what is drawn sits
// where the bodies collide. Each part is built in bike coordinates and
// written in its body's frame (its origin at the body's rest position).
#include "tools/datakit/models_local.h"

#include <cmath>

namespace datakit {
namespace {

constexpr double PI = 3.14159265358979323846;
using Profile = std::vector<std::array<double, 2>>;

Mesh plastic() {
    Mesh m;
    m.shininess = 24;
    m.r = m.g = m.b = 0.35;
    return m;
}
Mesh metal() {
    Mesh m;
    m.shininess = 48;
    m.r = m.g = m.b = 0.6;
    return m;
}
Mesh matte() {
    Mesh m;
    m.shininess = 4;
    m.r = m.g = m.b = 0.08;
    return m;
}

// The fork: the steering axis through the lower and upper fork positions,
// and the tubes' axis parallel to it through the front axle.
struct Fork {
    V3 lower, axis, offset;  // tubes at lower + axis s + offset
    double half_spacing;
    V3 tube(double s, double side) const { return lower + axis * s + offset + V3{side * half_spacing, 0, 0}; }
    V3 steer(double s) const { return lower + axis * s; }
    double s_of(V3 p) const { return dot(p - lower, axis); }
};
Fork fork_of(const BikeSpec& spec) {
    Fork f;
    f.lower = v3(spec.fork_lower_position);
    f.axis = normalised(v3(spec.fork_upper_position) - f.lower);
    V3 axle = v3(spec.front_wheel.position) - f.lower;
    f.offset = axle - f.axis * dot(axle, f.axis);
    f.half_spacing = spec.fork_tube_spacing / 2;
    return f;
}

// The front number plate: a shield ahead of the fork's top, square to the
// steering axis and facing forward (the fork body's plate sphere).
struct Plate {
    V3 centre, up, right, normal;  // right: the viewer's right
    double half_width, half_height;
};
Plate front_plate(const BikeSpec& spec) {
    Fork f = fork_of(spec);
    Plate p;
    p.up = f.axis;
    p.normal = normalised(cross(V3{1, 0, 0}, f.axis)) * -1;  // forward and up
    if (p.normal.z > 0) p.normal = p.normal * -1;
    p.right = {-1, 0, 0};
    V3 top = v3(spec.fork_upper_position);
    p.centre = top + p.normal * 0.27 - p.up * 0.05;
    p.half_width = 0.36;
    p.half_height = 0.4;
    return p;
}


void mirror_pair(const std::function<void(double side)>& build) {
    build(-1);
    build(1);
}

// ---------------------------------------------------------------------------
// Frame: engine, frame spars, radiators, tank, shrouds, seat, side panels,
// rear fender, exhaust, pegs and shock.

void add_engine(Mesh& m, const Livery& l, int lod) {
    Uv grey = bike_swatch(SW_ENGINE), dark = bike_swatch(SW_DARK_METAL);
    if (lod == 2) {  // crankcase and cylinder in one block
        add_profile(m, {{1.2, 2.95}, {1.2, 3.95}, {2.0, 3.9}, {2.7, 2.95}}, -0.25, 0.25, grey);
        return;
    }
    add_profile(m, {{1.2, 3.05}, {1.2, 3.85}, {1.5, 4.02}, {1.95, 3.98}, {2.02, 3.25}, {1.75, 2.95}, {1.4, 2.95}},
                -0.25, 0.25, grey);
    if (lod == 0) {
        // Clutch cover on the right.
        add_profile(m, {{1.35, 3.35}, {1.35, 3.75}, {1.6, 3.9}, {1.85, 3.75}, {1.85, 3.35}, {1.6, 3.2}}, 0.25,
                    0.33, grey);
    }
    if (lod == 1) {  // one cylinder block up to the head, its ends under the tank and in the case
        add_beam(m, {0, 1.95, 3.3}, {0, l.two_stroke ? 2.62 : 2.72, 2.95}, {1, 0, 0}, 0.2, 0.22, dark, false);
    } else if (l.two_stroke) {
        add_beam(m, {0, 1.95, 3.3}, {0, 2.5, 3.05}, {1, 0, 0}, 0.17, 0.2, dark);  // finned cylinder
        add_beam(m, {0, 2.45, 3.08}, {0, 2.62, 3.0}, {1, 0, 0}, 0.2, 0.22, grey);
    } else {
        add_beam(m, {0, 1.95, 3.3}, {0, 2.45, 3.05}, {1, 0, 0}, 0.19, 0.21, dark);
        add_beam(m, {0, 2.42, 3.06}, {0, 2.72, 2.92}, {1, 0, 0}, 0.22, 0.25, grey);  // cylinder head
    }
}

void add_frame_tubes(Mesh& m, const BikeSpec& spec, const Fork& f, int lod) {
    Uv col = bike_swatch(SW_FRAME);
    V3 pivot = v3(spec.swingarm_pivot);
    // Twin spars from the steering head over the engine to the pivot.
    // (Under the shrouds they run straight from the head to the first bend.)
    const V3 spar[] = {{0, 2.72, 2.12}, {0, 2.38, 3.65}, {0, 2.05, 4.02}, {0, pivot.y - 0.1, 4.12}};
    if (lod > 0) {
        // Far away: the spars as two straight bars a side, seen between the
        // shrouds and the side panels (at the farthest level not at all),
        // and the down tube in front of the engine.
        if (lod == 1)
            mirror_pair([&](double side) {
                const V3 a = spar[0] + V3{side * 0.16, 0, 0}, b = spar[1] + V3{side * 0.3, 0, 0},
                         c = spar[3] + V3{side * 0.3, 0, 0};
                add_beam(m, a, b, {1, 0, 0}, 0.06, 0.12, col, false);
                add_beam(m, b - normalised(c - b) * 0.05, c, {1, 0, 0}, 0.06, 0.12, col, false);
            });
        add_tube(m, f.steer(0.72) + V3{0, -0.05, 0.1}, {0, 1.45, 2.75}, 0.07, 0.07, 3, false, col);
        return;
    }
    mirror_pair([&](double side) {
        for (size_t i = 0; i + 1 < std::size(spar); ++i) {
            V3 a = spar[i] + V3{side * (i == 0 ? 0.16 : 0.3), 0, 0}, b = spar[i + 1] + V3{side * 0.3, 0, 0};
            add_beam(m, a, b + normalised(b - a) * 0.05, {1, 0, 0}, 0.06, 0.12, col);
        }
        // Cradle under the engine and the subframe strut under the side panel
        // (the upper rail lies behind the panel).
        add_tube(m, {side * 0.14, 1.45, 2.75}, {side * 0.16, 1.18, 3.2}, 0.06, 0.06, sides_at(4, lod), false, col);
        add_tube(m, {side * 0.16, 1.18, 3.2}, {side * 0.2, 1.3, 4.0}, 0.06, 0.06, sides_at(4, lod), false, col);
        add_tube(m, {side * 0.28, 1.9, 4.2}, {side * 0.24, 2.9, 5.3}, 0.045, 0.04, sides_at(4, lod), false, col);
    });
    // Head tube on the steering axis and the down tube to the cradle.
    add_tube(m, f.steer(0.68), f.steer(1.22), 0.11, 0.11, sides_at(6, lod), false, col);
    add_tube(m, f.steer(0.72) + V3{0, -0.05, 0.1}, {0, 1.45, 2.75}, 0.07, 0.07, sides_at(6, lod), false, col);
    add_tube(m, pivot + V3{-0.52, 0, 0}, pivot + V3{0.52, 0, 0}, 0.06, 0.06, sides_at(6, lod), true,
             bike_swatch(SW_CHROME));
}

void add_plastics(Mesh& body, Mesh& seat, int lod) {
    Uv paint = livery_uv();
    const Profile shroud{{3.0, 2.2}, {3.13, 3.05}, {3.08, 3.45}, {2.62, 3.48}, {2.02, 2.98}, {1.98, 2.42}};
    const std::vector<double> flare{0.46, 0.4, 0.34, 0.36, 0.44, 0.5};
    const Profile seat_side{{3.12, 3.2}, {3.34, 3.55}, {3.4, 5.0}, {3.36, 5.62}, {3.14, 5.66}, {3.0, 3.6}};
    const Profile panel{{3.12, 4.28}, {3.16, 5.58}, {2.92, 5.56}, {2.5, 4.82}, {2.5, 4.3}};
    auto flared_seat = [&](const Profile& side_view) {
        std::vector<double> in, out;
        for (const auto& p : side_view) {
            double w = p[1] < 3.5 ? 0.2 : 0.27;
            in.push_back(-w);
            out.push_back(w);
        }
        add_profile_flared(seat, side_view, in, out, paint);
    };
    if (lod > 0) {
        // Seen from afar the radiators, the tank's sides and the airbox are
        // hidden: the shrouds and the tank become one solid as wide as the
        // shrouds' flare, the side panels one block across, the fender one
        // piece; the farthest level keeps four corners of each outline.
        const bool far = lod == 2;
        const Profile far_shroud{{3.0, 2.2}, {3.13, 3.3}, {2.62, 3.48}, {1.98, 2.42}};
        const std::vector<double> far_flare{0.46, 0.37, 0.36, 0.5};
        std::vector<double> in, out;
        for (double x : far ? far_flare : flare) {
            in.push_back(-x);
            out.push_back(x);
        }
        add_profile_flared(body, far ? far_shroud : shroud, in, out, paint);
        add_profile(body, far ? Profile{{3.12, 4.28}, {3.16, 5.58}, {2.5, 4.82}, {2.5, 4.3}} : panel, -0.42, 0.42,
                    paint);
        add_profile_flared(body, {{3.28, 5.4}, {3.48, 6.92}, {3.36, 6.98}, {3.0, 5.4}}, {-0.29, -0.2, -0.2, -0.29},
                           {0.29, 0.2, 0.2, 0.29}, paint);
        flared_seat(far ? Profile{{3.12, 3.2}, {3.4, 3.55}, {3.38, 5.62}, {3.14, 5.66}} : seat_side);
        return;
    }
    // Radiators inside the shrouds.
    mirror_pair([&](double side) {
        add_box(body, {side > 0 ? 0.18 : -0.36, 2.05, 2.35}, {side > 0 ? 0.36 : -0.18, 2.75, 2.75},
                bike_swatch(SW_RADIATOR));
    });
    // Tank between the shrouds.
    add_profile(body, {{2.7, 2.25}, {3.02, 2.35}, {3.14, 2.9}, {3.16, 3.45}, {2.8, 3.5}, {2.55, 2.75}}, -0.28, 0.28,
                paint);
    // Shrouds: flared over the radiators, carrying the make's graphics.
    mirror_pair([&](double side) {
        std::vector<double> in(shroud.size(), side * 0.25), out;
        for (double x : flare) out.push_back(side * x);
        add_profile_flared(body, shroud, in, out, paint);
    });
    // Seat: long and flat from the tank to over the rear fender.
    flared_seat(seat_side);
    // Side panels under the seat (the number plates' ground), airbox between.
    mirror_pair([&](double side) { add_profile(body, panel, side * 0.3, side * 0.42, paint); });
    // Rear fender in two pieces: under the seat, then up to the tail.
    add_profile_flared(body, {{3.28, 5.4}, {3.32, 6.45}, {3.1, 6.45}, {3.0, 5.4}}, {-0.29, -0.27, -0.27, -0.29},
                       {0.29, 0.27, 0.27, 0.29}, paint);
    add_profile_flared(body, {{3.32, 6.45}, {3.48, 6.92}, {3.36, 6.98}, {3.1, 6.45}}, {-0.27, -0.2, -0.2, -0.27},
                       {0.27, 0.2, 0.2, 0.27}, paint);
}

// Keeps the pipe's first, last and widest bends at the coarser levels.
void add_pipe(Mesh& m, std::vector<V3> path, std::vector<double> radii, int lod, const Uv& uv) {
    if (lod > 0) {
        path = {path[0], path[2], path[3], path.back()};
        radii = {radii[0], radii[2], radii[3], radii.back()};
    }
    add_loft(m, path_rings(path, radii, {1, 0, 0}), sides_at(5, lod), false, uv);
}

void add_exhaust(Mesh& m, const Livery& l, int lod) {
    Uv silver = bike_swatch(SW_SILVER), dark = bike_swatch(SW_DARK_METAL);
    // The silencer's end faces the chase camera: square, capped, one level
    // coarser than full.
    int sides = lod == 1 ? 4 : sides_at(6, lod);
    if (lod == 2) {
        add_tube(m, {0.47, 2.25, 4.3}, {0.5, 2.75, 6.0}, 0.15, 0.14, sides, false, silver);
        return;
    }
    if (l.two_stroke) {
        // Expansion chamber: out of the cylinder's front, down and back
        // along the right side, swelling and narrowing into the silencer.
        std::vector<V3> path{{0.05, 2.15, 2.95}, {0.22, 1.82, 2.45}, {0.42, 1.5, 2.9},
                             {0.44, 1.62, 3.55}, {0.45, 1.95, 4.05}, {0.46, 2.3, 4.4}};
        add_pipe(m, path, {0.08, 0.15, 0.2, 0.17, 0.1, 0.07}, lod, silver);
        add_tube(m, {0.47, 2.3, 4.35}, {0.49, 2.75, 6.0}, 0.12, 0.11, sides, true, silver);
    } else {
        std::vector<V3> path{{0.08, 2.6, 2.92}, {0.25, 2.4, 2.7}, {0.38, 2.05, 2.85}, {0.42, 1.9, 3.35},
                             {0.42, 2.05, 3.9}, {0.46, 2.25, 4.35}};
        add_pipe(m, path, std::vector<double>(path.size(), 0.07), lod, silver);
        add_tube(m, {0.47, 2.25, 4.3}, {0.5, 2.75, 6.0}, 0.16, 0.14, sides, true, silver);
    }
    if (lod == 0) add_tube(m, {0.5, 2.75, 5.98}, {0.5, 2.77, 6.1}, 0.08, 0.08, 6, false, dark);  // outlet pipe
}

void add_chassis_details(Mesh& m, const BikeSpec& spec, int lod) {
    // Foot pegs under the rider's boots: one bar through the frame.
    V3 left = v3(spec.frame_position) + pose_point(spec, POSE_LEFT_PEG);
    V3 right = v3(spec.frame_position) + pose_point(spec, POSE_RIGHT_PEG);
    // Far away the boots hide them, and the shock and the skid plate are
    // lost under the bike.
    if (lod == 2) return;
    add_beam(m, left - V3{0.17, 0, 0}, right + V3{0.17, 0, 0}, {0, 1, 0}, 0.09, 0.04, bike_swatch(SW_CHROME),
             lod == 0);
    // Rear shock: spring over the body, between the frame and the linkage.
    add_tube(m, {0, 2.75, 4.05}, {0, 1.6, 4.35}, 0.11, 0.11, sides_at(6, lod), false, bike_swatch(SW_SPRING));
    // Skid plate under the engine.
    add_profile(m, {{1.05, 3.0}, {1.05, 4.0}, {1.2, 4.08}, {1.2, 2.9}}, -0.26, 0.26, bike_swatch(SW_ACCENT));
}

// ---------------------------------------------------------------------------

void add_front_plate_shield(Mesh& m, const BikeSpec& spec, int lod) {
    Plate p = front_plate(spec);
    Uv col = bike_swatch(SW_PLATE);
    V3 x{1, 0, 0};
    if (lod > 0) {  // one board under the number, its thin edges left open
        add_beam(m, p.centre - p.up * p.half_height, p.centre + p.up * p.half_height, x, p.half_width, 0.025, col,
                 false);
        return;
    }
    // Centre piece and two wings folded back towards the fork tubes.
    add_beam(m, p.centre - p.up * p.half_height, p.centre + p.up * p.half_height, x, p.half_width * 0.7, 0.025, col);
    mirror_pair([&](double side) {
        V3 edge = p.centre + x * (side * p.half_width * 0.7);
        V3 tip = p.centre + x * (side * (p.half_width + 0.05)) - p.normal * 0.14;
        V3 mid = (edge + tip) * 0.5;
        V3 across = normalised(tip - edge);
        add_beam(m, mid - p.up * (p.half_height * 0.95), mid + p.up * (p.half_height * 0.95), across,
                 length(tip - edge) / 2, 0.025, col);
    });
}

}  // namespace

V3 v3(const Vec3& v) { return {v.x, v.y, v.z}; }
V3 pose_point(const BikeSpec& spec, int index) {
    return {spec.rider_pose[index], spec.rider_pose[index + 1], spec.rider_pose[index + 2]};
}

Model bike_frame_model(const BikeSpec& spec, const Livery& livery, int lod) {
    Mesh body = plastic(), seat = matte(), frame = metal(), engine = metal();
    engine.r = engine.g = engine.b = 0.35;
    add_plastics(body, seat, lod);
    add_frame_tubes(frame, spec, fork_of(spec), lod);
    add_engine(engine, livery, lod);
    add_exhaust(engine, livery, lod);
    add_chassis_details(frame, spec, lod);
    Model model;
    model.meshes = {body, seat, frame, engine};
    shift(model, v3(spec.frame_position));
    return model;
}

Model fork_upper_model(const BikeSpec& spec, int lod) {
    Fork f = fork_of(spec);
    Mesh tubes = metal(), bars = metal(), plate = plastic();
    // Far away the tubes lose their caps (the clamp covers their tops) and
    // the bar its risers, grips, levers and most of its bends.
    int sides = lod == 0 ? 6 : (lod == 1 ? 4 : 3);
    double top_s = f.s_of(v3(spec.fork_upper_position));
    mirror_pair([&](double side) {
        add_tube(tubes, f.tube(-0.08, side), f.tube(top_s + 0.18, side), 0.1, 0.1, sides, lod == 0,
                 bike_swatch(SW_FORK));
    });
    // Triple clamps from the steering stem out to the tubes.
    for (double s : {top_s - 0.52, top_s + 0.08}) {
        if ((lod == 1 && s < top_s) || lod == 2) continue;
        V3 c = (f.steer(s) + f.tube(s, 0)) * 0.5;
        add_beam(tubes, c - V3{f.half_spacing + 0.14, 0, 0}, c + V3{f.half_spacing + 0.14, 0, 0},
                 f.axis, length(f.offset) / 2 + 0.13, 0.05, bike_swatch(SW_FRAME));
    }
    // Handlebar: risers, the bend up to the grips, grips and levers.
    const V3 lg = pose_point(spec, POSE_LEFT_GRIP) + v3(spec.fork_upper_position);
    const V3 rg = pose_point(spec, POSE_RIGHT_GRIP) + v3(spec.fork_upper_position);
    V3 clamp_top = f.steer(top_s + 0.12);
    double bar_y = lg.y - 0.36, bar_z = lg.z - 0.22;
    if (lod == 0)
        mirror_pair([&](double side) {
            add_beam(bars, clamp_top + V3{side * 0.18, 0, 0}, {side * 0.18, bar_y, bar_z}, {1, 0, 0}, 0.05, 0.05,
                     bike_swatch(SW_DARK_METAL));
        });
    std::vector<V3> bar{{lg.x - 0.22, lg.y, lg.z},
                        {lg.x * 0.78, lg.y - 0.01, lg.z - 0.01},
                        {lg.x * 0.5, bar_y + 0.12, bar_z + 0.1},
                        {lg.x * 0.2, bar_y, bar_z},
                        {rg.x * 0.2, bar_y, bar_z},
                        {rg.x * 0.5, bar_y + 0.12, bar_z + 0.1},
                        {rg.x * 0.78, rg.y - 0.01, rg.z - 0.01},
                        {rg.x + 0.22, rg.y, rg.z}};
    if (lod == 1) bar = {bar[0], bar[2], bar[5], bar[7]};
    if (lod == 2) bar = {bar[0], bar[7]};
    add_loft(bars, path_rings(bar, std::vector<double>(bar.size(), 0.045), {0, 1, 0}), lod == 0 ? 4 : 3, lod == 0,
             bike_swatch(SW_SILVER));
    if (lod == 0)
        for (V3 g : {lg, rg}) {
            double side = g.x < 0 ? -1 : 1;
            add_tube(bars, g - V3{side * 0.2, 0, 0}, g + V3{side * 0.2, 0, 0}, 0.075, 0.075, 4, true,
                     bike_swatch(SW_RUBBER));  // mostly in the rider's gloves
            // The lever: a flat blade, seen from above and behind.
            V3 a = g + V3{-side * 0.25, 0.02, -0.05}, b = g + V3{side * 0.12, -0.02, -0.42};
            add_blade(bars, a, b, normalised(cross(b - a, V3{0, 1, 0})) * 0.03, bike_swatch(SW_BLACK));
        }
    // Bar pad across the clamp (the fork body's pad sphere).
    if (lod < 2)
        add_beam(bars, {-0.28, bar_y + 0.05, bar_z}, {0.28, bar_y + 0.05, bar_z}, {0, 1, 0}, 0.08, 0.08,
                 bike_swatch(SW_SECOND), lod == 0);
    add_front_plate_shield(plate, spec, lod);
    Model model;
    model.meshes = {plate, tubes, bars};
    shift(model, v3(spec.fork_upper_position));
    return model;
}

Model fork_lower_model(const BikeSpec& spec, int lod) {
    Fork f = fork_of(spec);
    Mesh legs = metal(), fender = plastic(), stanchions = metal();
    V3 axle = v3(spec.front_wheel.position);
    double axle_s = f.s_of(axle);
    // The sliding tubes reach up into the outer tubes far enough to stay
    // inside them over the whole travel. Far away they reach down to the
    // axle in place of the lugs, the guards and the axle are gone.
    double top = f.s_of(v3(spec.fork_upper_position)) + 0.13 - spec.fork_travel;
    mirror_pair([&](double side) {
        add_tube(stanchions, f.tube(axle_s + (lod == 0 ? 0.2 : 0.08), side), f.tube(top, side), 0.08, 0.08,
                 sides_at(6, lod), false, bike_swatch(SW_CHROME));
        if (lod > 0) return;
        add_beam(legs, f.tube(axle_s - 0.14, side), f.tube(axle_s + 0.26, side), {1, 0, 0}, 0.075, 0.11,
                 bike_swatch(SW_DARK_METAL));  // axle lug
        V3 forward = normalised(f.offset);
        add_beam(fender, f.tube(axle_s + 0.25, side) + forward * 0.1, f.tube(-0.12, side) + forward * 0.1,
                 {1, 0, 0}, 0.075, 0.02, bike_swatch(SW_GUARD));  // fork guard
    });
    if (lod == 0)
        add_tube(legs, axle - V3{f.half_spacing + 0.1, 0, 0}, axle + V3{f.half_spacing + 0.1, 0, 0}, 0.05, 0.05,
                 4, true, bike_swatch(SW_CHROME));
    // Front fender: an arc over the tire (the fork body's fender sphere at
    // its top), then a straight beak forward. Coarser levels take fewer,
    // longer pieces, pushed out so that their middles stay clear of the tire.
    double radius = spec.front_wheel.ring_radius + spec.front_wheel.ring_sphere_radius + 0.11;
    const int pieces = lod == 0 ? 3 : (lod == 1 ? 2 : 1);
    double from = -38 * PI / 180, to = 62 * PI / 180;
    if (lod == 2) from = 12 * PI / 180;
    if (lod > 0) radius /= std::cos((to - from) / pieces / 2);
    Uv paint = livery_uv();
    auto at = [&](double th) { return axle + V3{0, radius * std::cos(th), -radius * std::sin(th)}; };
    for (int k = 0; k < pieces; ++k) {
        double t0 = from + (to - from) * k / pieces, t1 = from + (to - from) * (k + 1) / pieces;
        double w = 0.22 - 0.04 * k / pieces;
        V3 a = at(t0), b = at(t1);
        add_beam(fender, a, b + normalised(b - a) * 0.02, {1, 0, 0}, w, 0.05, paint, lod == 0);
    }
    V3 tip = at(to), dir = normalised(at(to) - at(to - 0.1));
    if (lod < 2) add_beam(fender, tip, tip + dir * 0.3 + V3{0, 0.04, 0}, {1, 0, 0}, 0.17, 0.04, paint, lod == 0);
    // The chrome of the sliding tubes mirrors the sky: the same tubes again
    // as a reflective mesh, drawn over the lit ones in the reflection pass.
    Mesh chrome = stanchions;
    chrome.shininess = -1;
    chrome.strength = 0.35;
    chrome.r = chrome.g = chrome.b = 1;
    Model model;
    model.meshes = {fender, legs, stanchions};
    if (lod < 2) model.meshes.push_back(chrome);
    shift(model, v3(spec.fork_lower_position));
    return model;
}

Model swingarm_model(const BikeSpec& spec, int lod) {
    Mesh arm = metal(), chain = matte();
    V3 pivot = v3(spec.swingarm_pivot), axle = v3(spec.rear_wheel.position);
    double half = spec.frame_size.x / 2;
    // Far away: the arms without their ends and the top run of the chain;
    // farthest, each arm a flat blade seen from the side.
    mirror_pair([&](double side) {
        V3 a = pivot + V3{side * (half - 0.04), 0, 0.05}, b = axle + V3{side * half, 0, 0.12};
        if (lod == 2)
            add_blade(arm, a, b, {0, 0.13, 0}, bike_swatch(SW_FRAME));
        else
            add_beam(arm, a, b, {1, 0, 0}, 0.065, 0.13, bike_swatch(SW_FRAME), lod == 0);
    });
    if (lod == 2) {
        Model model;
        model.meshes = {arm};
        shift(model, v3(spec.swingarm_position));
        return model;
    }
    if (lod == 0)
        add_beam(arm, pivot + V3{-half, -0.05, 0.45}, pivot + V3{half, -0.05, 0.45}, {0, 1, 0}, 0.1, 0.08,
                 bike_swatch(SW_FRAME));  // brace
    add_tube(arm, axle - V3{half + 0.1, 0, 0}, axle + V3{half + 0.1, 0, 0}, 0.05, 0.05, sides_at(4, lod), lod == 0,
             bike_swatch(SW_CHROME));
    // Chain on the left, from the gearbox sprocket to the wheel's.
    V3 front{-0.33, pivot.y + 0.15, pivot.z - 0.15};
    V3 rear{-0.33, axle.y, axle.z};
    const double rf = 0.17, rr = 0.38;
    add_beam(chain, front + V3{0, rf, 0}, rear + V3{0, rr, 0}, {1, 0, 0}, 0.03, 0.03, bike_swatch(SW_BLACK), lod == 0);
    if (lod == 0) {
        add_beam(chain, front - V3{0, rf, 0}, rear - V3{0, rr, 0}, {1, 0, 0}, 0.03, 0.03, bike_swatch(SW_BLACK));
        // Linkage under the pivot.
        add_beam(arm, pivot + V3{0, -0.2, 0.25}, pivot + V3{0, -0.45, 0.05}, {1, 0, 0}, 0.12, 0.06,
                 bike_swatch(SW_DARK_METAL));
    }
    Model model;
    model.meshes = {arm, chain};
    shift(model, v3(spec.swingarm_position));
    return model;
}

Model wheel_model(const BikeSpec& spec, bool front, int lod) {
    const WheelSpec& w = front ? spec.front_wheel : spec.rear_wheel;
    V3 c = v3(w.position);
    const double outer = w.ring_radius + w.ring_sphere_radius;  // the tire's radius in the physics
    const double rim = front ? 0.875 : 0.79;                    // 21 and 19 inch rims
    const double half_width = front ? 0.15 : 0.2, knob = 0.055;
    Mesh tire = matte(), rim_mesh = metal(), hub = metal();
    // Tire: sidewall, knobbly tread, sidewall. Knobs alternate with gaps
    // around the tread, so from the side the outline is toothed.
    // Far away the knobs go, and the rim takes as many columns as the tire
    // so that no gap opens between them. Farthest, a tire of six columns
    // alone: a dark ring round an open wheel.
    int columns = lod == 0 ? 16 : (lod == 1 ? 10 : 6);
    add_lathe(tire, c, columns, 3,
              [&](int col, int row) -> std::array<double, 2> {
                  double tread = (lod > 0 || col % 2 == 0) ? outer : outer - knob;
                  switch (row) {
                      case 0: return {rim, 0};
                      case 1: return {tread, -half_width};
                      default: return {tread, half_width};
                  }
              },
              true, wheel_swatch(WS_TREAD));
    if (lod < 2) {
        // Rim: a channel of triangular section; its outer face lies under
        // the tire, so only the two inner faces are made.
        add_lathe(rim_mesh, c, lod == 0 ? 10 : columns, 3,
                  [&](int, int row) -> std::array<double, 2> {
                      switch (row) {
                          case 0: return {rim + 0.02, -0.1};
                          case 1: return {rim - 0.07, 0};
                          default: return {rim + 0.02, 0.1};
                      }
                  },
                  false, wheel_swatch(WS_RIM));
        // Hub and axle.
        add_tube(hub, c - V3{0.2, 0, 0}, c + V3{0.2, 0, 0}, 0.12, 0.12, sides_at(6, lod), lod == 0,
                 wheel_swatch(WS_HUB));
    }
    if (lod == 0) {
        // Spokes, laced alternately to each side of the hub: thin blades
        // seen from either side.
        const int spokes = 10;
        for (int k = 0; k < spokes; ++k) {
            double th = 2 * PI * (k + 0.5) / spokes, side = k % 2 ? 1 : -1;
            V3 dir{0, std::cos(th), std::sin(th)}, across{0, -std::sin(th), std::cos(th)};
            V3 a = c + V3{side * 0.17, 0, 0} + dir * 0.1, b = c + V3{side * 0.04, 0, 0} + dir * (rim - 0.06);
            add_blade(hub, a, b, across * 0.016, wheel_swatch(WS_SPOKE));
        }
        // Brake disc (front: left side; rear: right side) and the rear
        // sprocket: flat rings, the sprocket toothed.
        auto disc = [&](double x, double r_in, double r_out, int columns, WheelSwatch sw) {
            add_flat_ring(
                hub, c, x, r_in, [&](int col) { return sw == WS_SPROCKET && col % 2 ? r_out - 0.04 : r_out; },
                columns, wheel_swatch(sw));
        };
        if (front) disc(-0.2, 0.2, 0.44, 8, WS_DISC);
        else {
            disc(0.22, 0.2, 0.39, 8, WS_DISC);
            disc(-0.24, 0.16, 0.38, 12, WS_SPROCKET);
        }
    }
    Model model;
    model.meshes = {tire, rim_mesh, hub};
    if (model.meshes[1].vertices.empty()) model.meshes.erase(model.meshes.begin() + 1);
    shift(model, c);
    return model;
}

Model side_plates_model(const BikeSpec& spec) {
    Mesh m;
    m.shininess = 8;
    m.r = m.g = m.b = 0.2;
    const SidePanel& p = SIDE_PANEL;
    // Right plate: seen from the right, the picture's right is forward (-z).
    double x = p.x + 0.005;
    add_picture_quad(m, {x, p.y - p.half_y, p.z + p.half_z}, {x, p.y - p.half_y, p.z - p.half_z},
                     {x, p.y + p.half_y, p.z - p.half_z}, {x, p.y + p.half_y, p.z + p.half_z});
    add_picture_quad(m, {-x, p.y - p.half_y, p.z - p.half_z}, {-x, p.y - p.half_y, p.z + p.half_z},
                     {-x, p.y + p.half_y, p.z + p.half_z}, {-x, p.y + p.half_y, p.z - p.half_z});
    Model model;
    model.meshes = {m};
    shift(model, v3(spec.frame_position));
    return model;
}

Model front_plate_model(const BikeSpec& spec) {
    Plate p = front_plate(spec);
    Mesh m;
    m.shininess = 8;
    m.r = m.g = m.b = 0.2;
    V3 c = p.centre + p.normal * 0.03;
    double w = p.half_width * 0.8, h = p.half_height * 0.75;
    add_picture_quad(m, c - p.right * w - p.up * h, c + p.right * w - p.up * h, c + p.right * w + p.up * h,
                     c - p.right * w + p.up * h);
    Model model;
    model.meshes = {m};
    shift(model, v3(spec.fork_upper_position));
    return model;
}

// Starting gate plate in its object's frame: the hinge along x at the
// origin, the plate lying flat towards +z (raised, it turns about the hinge).
Model starting_gate_model(int lod) {
    Mesh m = metal();
    // The picture's rows run from the hinge to the plate's edge, so its band
    // lies across the plate, facing the riders when it is raised.
    Uv top = swatch(32, 0, 64);
    top.du = {64 / 2.8, 0, 0};
    top.dv = {0, 0, 64 / 2.9};
    add_box(m, {-1.35, 0.06, 0.05}, {1.35, 0.16, 2.9}, top);
    add_tube(m, {-1.4, 0.1, 0}, {1.4, 0.1, 0}, 0.1, 0.1, sides_at(8, lod), true, swatch(8, 8, 64));
    // A steel frame standing proud of both faces: rails down the sides and
    // across the free edge, cross beams between. Their lit and shaded sides
    // give the plate its depth from behind and from the front; the far
    // models keep the rails.
    const Uv steel = swatch(8, 8, 64);
    for (double y : {0.2, 0.02}) {
        for (double x : {-1.29, 1.29}) add_beam(m, {x, y, 0.1}, {x, y, 2.86}, {1, 0, 0}, 0.06, 0.05, steel);
        add_beam(m, {-1.29, y, 2.84}, {1.29, y, 2.84}, {0, 0, 1}, 0.06, 0.05, steel);
        if (lod == 0)
            for (double z : {0.95, 1.9})
                add_beam(m, {-1.25, y, z}, {1.25, y, z}, {0, 0, 1}, 0.05, 0.04, steel);
    }
    Model model;
    model.meshes = {m};
    return model;
}

}  // namespace datakit
