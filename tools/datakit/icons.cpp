// The program's icon for desktops and software centres: a rider jumping a
// dirt bike across a low evening sun, over a rutted ground, on a rounded
// square. Every size is drawn from the same shapes (not scaled from a big
// picture), with 4 x 4 samples a pixel, so the small sizes stay crisp.
#include "tools/datakit/datakit_local.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace datakit {
namespace {

struct Rgb {
    double r, g, b;
};
Rgb mix(Rgb a, Rgb b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

// Signed distances in icon units (0..1 across, y down): negative inside.
double circle(double x, double y, double cx, double cy, double r) { return std::hypot(x - cx, y - cy) - r; }
double ring(double x, double y, double cx, double cy, double r, double half_width) {
    return std::fabs(circle(x, y, cx, cy, r)) - half_width;
}
// A segment of thickness 2r (a capsule).
double capsule(double x, double y, double x0, double y0, double x1, double y1, double r) {
    double lx = x1 - x0, ly = y1 - y0;
    double t = std::clamp(((x - x0) * lx + (y - y0) * ly) / (lx * lx + ly * ly), 0.0, 1.0);
    return std::hypot(x - x0 - t * lx, y - y0 - t * ly) - r;
}
double rounded_square(double x, double y, double margin, double radius) {
    double half = 0.5 - margin - radius;
    double qx = std::fabs(x - 0.5) - half, qy = std::fabs(y - 0.5) - half;
    return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - radius;
}

// The ground's top edge: a jump's face rising to the right.
double ground_top(double x) { return 0.80 - 0.10 * std::exp(-std::pow((x - 0.80) / 0.16, 2)); }

// The bike and rider, in one dark colour: nose up, in the air over the sun.
double rider(double x, double y) {
    // Rotate about the bike's middle by 14 degrees, nose up.
    const double a = -14 * 3.14159265358979323846 / 180, cx = 0.5, cy = 0.5;
    double dx = x - cx, dy = y - cy;
    double u = cx + dx * std::cos(a) - dy * std::sin(a), v = cy + dx * std::sin(a) + dy * std::cos(a);
    double d = ring(u, v, 0.30, 0.60, 0.105, 0.028);                // rear wheel
    d = std::min(d, ring(u, v, 0.72, 0.60, 0.105, 0.028));          // front wheel
    d = std::min(d, capsule(u, v, 0.30, 0.60, 0.47, 0.55, 0.025));  // swing arm
    d = std::min(d, capsule(u, v, 0.72, 0.60, 0.64, 0.40, 0.022));  // fork
    d = std::min(d, capsule(u, v, 0.40, 0.45, 0.62, 0.43, 0.040));  // tank and seat
    d = std::min(d, capsule(u, v, 0.45, 0.50, 0.56, 0.52, 0.045));  // engine
    d = std::min(d, capsule(u, v, 0.34, 0.44, 0.42, 0.44, 0.025));  // rear fender
    d = std::min(d, capsule(u, v, 0.49, 0.40, 0.55, 0.26, 0.045));  // torso
    d = std::min(d, capsule(u, v, 0.53, 0.30, 0.64, 0.37, 0.022));  // arm to the bars
    d = std::min(d, capsule(u, v, 0.50, 0.42, 0.58, 0.47, 0.028));  // thigh
    d = std::min(d, capsule(u, v, 0.58, 0.47, 0.52, 0.54, 0.024));  // shin to the peg
    d = std::min(d, circle(u, v, 0.575, 0.205, 0.060));             // helmet
    return d;
}

// The colour and opacity at a point.
void sample(double x, double y, Rgb& colour, double& alpha) {
    alpha = rounded_square(x, y, 0.03, 0.17) <= 0 ? 1 : 0;
    if (alpha == 0) return;
    const Rgb sky_top{38, 52, 110}, sky_low{236, 140, 76}, sun{255, 214, 120}, dirt{122, 74, 38},
        rut{84, 48, 24}, dark{24, 22, 26};
    colour = mix(sky_top, sky_low, std::clamp((y - 0.05) / 0.75, 0.0, 1.0));
    double sun_d = circle(x, y, 0.5, 0.47, 0.27);
    if (sun_d <= 0) colour = sun;
    else if (sun_d < 0.06) colour = mix(sun, colour, sun_d / 0.06);  // glow
    double top = ground_top(x);
    if (y >= top) {
        colour = dirt;
        // Two ruts following the ground's edge.
        for (double depth : {0.045, 0.11})
            if (std::fabs(y - top - depth) < 0.012) colour = rut;
    }
    if (rider(x, y) <= 0) colour = dark;
}

}  // namespace

Picture app_icon(int size) {
    Picture p(size, size, 4);
    constexpr int SAMPLES = 4;
    for (int py = 0; py < size; py++)
        for (int px = 0; px < size; px++) {
            double r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < SAMPLES; sy++)
                for (int sx = 0; sx < SAMPLES; sx++) {
                    Rgb c{0, 0, 0};
                    double alpha;
                    sample((px + (sx + 0.5) / SAMPLES) / size, (py + (sy + 0.5) / SAMPLES) / size, c, alpha);
                    r += c.r * alpha, g += c.g * alpha, b += c.b * alpha, a += alpha;
                }
            // Colours are averaged over the covered samples only, so the
            // rounded edge does not darken.
            if (a > 0) put(p, px, py, r / a, g / a, b / a, 255 * a / (SAMPLES * SAMPLES));
        }
    return p;
}

FileTree icon_tree() {
    FileTree tree;
    for (int size : ICON_SIZES) tree["rutline-" + std::to_string(size) + ".png"] = png_file(app_icon(size));
    return tree;
}

}  // namespace datakit
