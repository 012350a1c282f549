// Pictures of the bikes and riders: a livery per graphics base painted over
// the bike's side view, the wheels, the rider's gear and helmet (with a few
// other colourways as skins), and the plain white picture.
#include "tools/datakit/models_local.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace datakit {
namespace {

struct Painter {
    Picture& p;
    void put(int x, int y, Rgb8 c, double shade = 1) {
        if (x < 0 || y < 0 || x >= p.width || y >= p.height) return;
        uint8_t* px = p.at(x, y);
        px[0] = uint8_t(std::clamp(std::lround(c.r * shade), 0L, 255L));
        px[1] = uint8_t(std::clamp(std::lround(c.g * shade), 0L, 255L));
        px[2] = uint8_t(std::clamp(std::lround(c.b * shade), 0L, 255L));
    }
    // Fills a rectangle with a colour. Flat paint keeps the pictures small
    // and quick to write; only rubber gets a coarse grain (in steps, which
    // compress).
    void fill(double x0, double y0, double x1, double y1, Rgb8 c, double grain = 0, uint32_t seed = 0) {
        for (int y = int(y0); y < int(y1); ++y)
            for (int x = int(x0); x < int(x1); ++x)
                put(x, y, c, grain > 0 ? 1 + grain * std::round(value_noise(x, y, 3, seed) * 2) / 2 : 1);
    }
};

Rgb8 mix(Rgb8 a, Rgb8 b, double t) {
    return {int(a.r + (b.r - a.r) * t), int(a.g + (b.g - a.g) * t), int(a.b + (b.b - a.b) * t)};
}

Picture bike_picture(const Livery& l) {
    Picture pic(256, 256, 3);
    Painter p{pic};
    Rng rng(l.seed);
    // The model year's graphics: a swoosh over the shrouds at its own slant
    // and height, a band along the side panels, a stripe on the fenders.
    double slant = rng.range(-0.5, 0.3), lift = rng.range(2.35, 2.75), band = rng.range(0.14, 0.28);
    double panel_band = rng.range(2.55, 2.75);
    bool second_panels = rng.uniform() < 0.5;
    // The colour at bike coordinates z, h (feet).
    auto paint_at = [&](double z, double h) {
        Rgb8 c = l.main;
        double line = lift + slant * (z - 2.8);
        if (z > 2.1 && z < 3.6 && std::abs(h - line) < band) c = l.second;
        if (z > 2.1 && z < 3.6 && std::abs(h - line - band - 0.05) < 0.04) c = l.accent;
        if (z > 4.1 && z < 5.8) {  // side panels
            if (second_panels && h < panel_band) c = l.second;
            double dz = std::abs(z - SIDE_PANEL.z), dy = std::abs(h - SIDE_PANEL.y);
            double bz = SIDE_PANEL.half_z + 0.04, by = SIDE_PANEL.half_y + 0.04;
            if (dz < bz && dy < by) c = dz > bz - 0.03 || dy > by - 0.03 ? l.accent : l.plate;
        }
        if (z < 2.05 && h > 2.2 && std::abs(h - 2.0 - 0.3 * z) < 0.05) c = l.second;  // front fender
        if (z > 5.7 && std::abs(h - 3.28 - 0.2 * (z - 5.7)) < 0.05) c = l.second;    // rear fender
        // Seat: above the line from the tank's end to the tail.
        if (z > 3.3 && z < 5.7 && h > 3.12 - 0.02 * (z - 3.3)) c = h > 3.2 ? l.seat : l.accent;
        return c;
    };
    // Four samples a pixel, so the graphics' edges stay smooth up close.
    const double fz = (LIVERY_Z1 - LIVERY_Z0) / 256, fy = (LIVERY_Y1 - LIVERY_Y0) / LIVERY_ROWS;
    for (int y = 0; y < LIVERY_ROWS; ++y)
        for (int x = 0; x < 256; ++x) {
            int r = 0, g = 0, b = 0;
            for (double sy : {0.25, 0.75})
                for (double sx : {0.25, 0.75}) {
                    Rgb8 c = paint_at(LIVERY_Z0 + (x + sx) * fz, LIVERY_Y1 - (y + sy) * fy);
                    r += c.r, g += c.g, b += c.b;
                }
            p.put(x, y, {r / 4, g / 4, b / 4});
        }
    const Rgb8 colours[BIKE_SWATCH_COUNT] = {
        {22, 22, 24},   l.frame,        {120, 122, 126}, {205, 208, 212}, l.fork,     l.seat,
        l.main,         l.second,       l.plate,         {45, 45, 48},    {190, 192, 196}, l.spring,
        {30, 30, 30},   l.main.r + l.main.g + l.main.b > 600 ? Rgb8{30, 30, 30} : l.main,
        {70, 72, 76},   {28, 28, 30}};
    for (int s = 0; s < BIKE_SWATCH_COUNT; ++s)
        p.fill(swatch_x(s) - 16, swatch_y(s) - 16, swatch_x(s) + 16, swatch_y(s) + 16, colours[s]);
    return fit_model_texture_detail(pic);
}

std::string plate_info(const Livery& l) {
    return string_printf("[numberbackground: %d %d %d]\n[numberforeground: %d %d %d]\n", l.plate.r, l.plate.g, l.plate.b,
               l.number.r, l.number.g, l.number.b);
}

struct WheelColours {
    Rgb8 rim, hub;
};
Picture wheel_picture(WheelColours w) {
    Picture pic(128, 128, 3);
    Painter p{pic};
    const Rgb8 colours[8] = {{38, 36, 35}, {48, 46, 45}, w.rim, {175, 176, 180}, w.hub,
                             {165, 166, 170}, {60, 60, 64}, {200, 200, 205}};
    for (int s = 0; s < 8; ++s)
        p.fill(32 * (s % 4), 32 * (s / 4), 32 * (s % 4) + 32, 32 * (s / 4) + 32, colours[s], s < 2 ? 0.12 : 0,
               21 + s);
    p.fill(0, 64, 128, 128, {40, 40, 40});
    return pic;
}

// Paints a rectangle of the picture by its own coordinates u, v (0..1).
template <typename F>
void paint(Painter& p, const Rect& r, F colour) {
    for (int y = int(r.y0); y < int(r.y1); ++y)
        for (int x = int(r.x0); x < int(r.x1); ++x)
            p.put(x, y, colour((x - r.x0) / (r.x1 - r.x0), (y - r.y0) / (r.y1 - r.y0)));
}

struct Gear {
    Rgb8 jersey, second, accent, pants, gloves, boots;
};

Picture gear_picture(const Gear& g) {
    Picture pic(256, 256, 3);
    Painter p{pic};
    // Jersey round the torso: v runs from the hips (top) to the neck.
    paint(p, GEAR_JERSEY, [&](double u, double v) {
        if (v < 0.12) return g.pants;  // tucked in under the belt
        if (std::abs(u - 0.25) < 0.03 && v > 0.2 && v < 0.5) return g.accent;  // chest logo
        if ((v > 0.55 && v < 0.7) || v > 0.86) return g.second;                 // chest band, shoulders
        return v > 0.7 && v < 0.74 ? g.accent : g.jersey;
    });
    // Sleeves: the upper arm above, the forearm below, cuff at the wrist.
    paint(p, GEAR_SLEEVE, [&](double, double v) {
        if ((v > 0.25 && v < 0.42) || v > 0.9) return g.second;
        return v > 0.6 && v < 0.66 ? g.accent : g.jersey;
    });
    p.fill(GEAR_GLOVE.x0, GEAR_GLOVE.y0, GEAR_GLOVE.x1, GEAR_GLOVE.y1, g.gloves);
    p.fill(GEAR_GLOVE.x0, GEAR_GLOVE.y0 + 30, GEAR_GLOVE.x1, GEAR_GLOVE.y0 + 38, g.accent);
    p.fill(192, 64, 256, 128, g.second);  // collar
    // Pants: side panels in the accent colour down the outside of the leg.
    paint(p, GEAR_PANTS, [&](double u, double) {
        double side = std::min(u, 1 - u);
        return side < 0.08 ? g.second : (side < 0.11 ? g.accent : g.pants);
    });
    // Boots: buckles across the shaft, a darker sole and toe below.
    paint(p, GEAR_BOOT, [&](double, double v) {
        for (double buckle : {0.12, 0.27, 0.42})
            if (std::abs(v - buckle) < 0.025) return mix(g.boots, {40, 40, 40}, 0.7);
        if (v > 0.85) return Rgb8{45, 45, 48};
        return v > 0.5 && v < 0.56 ? g.accent : g.boots;
    });
    p.fill(0, 192, 64, 256, {30, 30, 32});  // soles
    p.fill(64, 192, 128, 256, {50, 50, 55});  // knee guards
    p.fill(128, 192, 256, 256, g.pants);
    return fit_model_texture_detail(pic);
}

struct HelmetColours {
    Rgb8 shell, stripe, accent, lens;
};

Picture helmet_picture(const HelmetColours& h) {
    Picture pic(256, 256, 3);
    Painter p{pic};
    for (int y = 0; y < HELMET_ROWS; ++y)
        for (int x = 0; x < 256; ++x) {
            // Side view: x from the front (left) to the back, y from the top.
            double f = (x + 0.5) / 256, t = (y + 0.5) / HELMET_ROWS;
            Rgb8 c = h.shell;
            double swoosh = 0.35 + 0.25 * f;
            if (std::abs(t - swoosh) < 0.06) c = h.stripe;
            if (std::abs(t - swoosh - 0.09) < 0.02) c = h.accent;
            if (f < 0.22 && t > 0.55) c = h.stripe;  // chin bar
            if (t > 0.9) c = {30, 30, 32};            // the rim at the neck
            p.put(x, y, c);
        }
    p.fill(0, HELMET_ROWS, 64, 256, h.lens);
    p.fill(64, HELMET_ROWS, 128, 256, {25, 25, 28});  // strap
    p.fill(128, HELMET_ROWS, 192, 256, h.stripe);     // peak
    p.fill(192, HELMET_ROWS, 256, 256, h.accent);
    return fit_model_texture_detail(pic);
}

Picture white_picture() {
    Picture pic(8, 8, 3);
    std::fill(pic.pixels.begin(), pic.pixels.end(), uint8_t(255));
    return pic;
}

}  // namespace

void add_bike_pictures(FileTree& tree) {
    for (const GraphicsBase& b : graphics_bases()) {
        tree[b.name + ".png"] = png_file(bike_picture(b.livery));
        tree[b.name + ".png.info"] = plate_info(b.livery);
    }
    for (const ExtraLivery& e : extra_liveries()) {
        tree[e.texture] = png_file(bike_picture(e.livery));
        tree[e.texture + ".info"] = plate_info(e.livery);
    }
    // Bike graphics skins of the 125s and the robots' 250s: black plastics
    // with yellow plates and black numbers, and white ones with blue plates
    // and white numbers.
    const std::set<std::string> robot_250s = {"crf250", "kx250f", "rmz250", "yz250f"};
    for (const GraphicsBase& b : graphics_bases()) {
        if (!b.livery.two_stroke && !robot_250s.count(b.name)) continue;
        Livery black = b.livery, white = b.livery;
        black.main = {30, 30, 32}, black.second = b.livery.main, black.plate = {245, 205, 0}, black.number = {15, 15, 15};
        white.main = {240, 240, 240}, white.second = b.livery.main, white.plate = {25, 60, 160},
        white.number = {245, 245, 245};
        for (const auto& [suffix, livery] : {std::pair{"-black", black}, std::pair{"-white", white}}) {
            tree[b.name + suffix + ".png"] = png_file(bike_picture(livery));
            tree[b.name + suffix + ".png.info"] = plate_info(livery);
        }
    }
    tree["wheels.png"] = png_file(wheel_picture({{190, 192, 196}, {150, 152, 156}}));
    tree["wheels-black.png"] = png_file(wheel_picture({{32, 32, 34}, {60, 60, 64}}));
    tree["wheels-gold.png"] = png_file(wheel_picture({{205, 165, 70}, {40, 40, 44}}));

    const Rgb8 white{240, 240, 240}, black{28, 28, 30}, red{205, 30, 35}, blue{25, 60, 160},
        yellow{245, 200, 20}, green{60, 170, 60}, orange{240, 115, 20}, grey{90, 92, 98};
    tree["rider_body.png"] = png_file(gear_picture({blue, white, red, {40, 42, 55}, black, white}));
    tree["rider_body-red.png"] = png_file(gear_picture({red, white, black, white, red, white}));
    tree["rider_body-black.png"] = png_file(gear_picture({black, yellow, grey, black, black, {60, 60, 64}}));
    tree["rider_body-green.png"] = png_file(gear_picture({green, black, white, black, green, white}));
    tree["rider_body-orange.png"] = png_file(gear_picture({orange, black, white, black, orange, orange}));
    tree["rider_body-white.png"] = png_file(gear_picture({white, blue, black, {45, 48, 60}, white, blue}));

    const Rgb8 lens{190, 110, 50};
    tree["rider_head.png"] = png_file(helmet_picture({white, blue, red, lens}));
    tree["rider_head-red.png"] = png_file(helmet_picture({red, white, black, {60, 80, 160}}));
    tree["rider_head-black.png"] = png_file(helmet_picture({black, yellow, grey, lens}));
    tree["rider_head-yellow.png"] = png_file(helmet_picture({yellow, black, blue, {70, 70, 75}}));
    tree["rider_head-white.png"] = png_file(helmet_picture({white, black, green, {60, 80, 160}}));
    tree["colors/white.png"] = png_file(white_picture());
}

}  // namespace datakit
