// The HUD's pictures: the tachometer dial, the shifter's 3 x 3 gear cells
// (N, then 1 to 6), the pitboard and the title. Lettering comes from a small
// 5 x 7 dot alphabet of the kit's own, drawn with soft edges.
#include "tools/datakit/datakit_local.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace datakit {
namespace {

constexpr double PI = 3.14159265358979323846;

struct Colour {
    double r, g, b, a;
};

// Blends a colour over a pixel of an RGBA picture with coverage c (0..1).
void blend(Picture& p, int x, int y, Colour col, double c) {
    if (x < 0 || y < 0 || x >= p.width || y >= p.height || c <= 0) return;
    uint8_t* px = p.at(x, y);
    double a = std::clamp(col.a * c, 0.0, 1.0);
    double old_a = px[3] / 255.0;
    double out_a = a + old_a * (1 - a);
    const double src[3] = {col.r, col.g, col.b};
    for (int k = 0; k < 3; k++) {
        double v = out_a > 0 ? (src[k] * a + px[k] * old_a * (1 - a)) / out_a : 0;
        px[k] = uint8_t(std::clamp(std::lround(v), 0L, 255L));
    }
    px[3] = uint8_t(std::clamp(std::lround(out_a * 255), 0L, 255L));
}

// Coverage of a pixel by a shape given as a signed distance (negative inside).
double coverage(double distance) { return std::clamp(0.5 - distance, 0.0, 1.0); }

void disc(Picture& p, double cx, double cy, double r, Colour col) {
    for (int y = int(cy - r) - 1; y <= int(cy + r) + 1; y++)
        for (int x = int(cx - r) - 1; x <= int(cx + r) + 1; x++)
            blend(p, x, y, col, coverage(std::hypot(x + 0.5 - cx, y + 0.5 - cy) - r));
}

void ring(Picture& p, double cx, double cy, double r0, double r1, double from, double to, Colour col) {
    for (int y = int(cy - r1) - 1; y <= int(cy + r1) + 1; y++)
        for (int x = int(cx - r1) - 1; x <= int(cx + r1) + 1; x++) {
            double dx = x + 0.5 - cx, dy = y + 0.5 - cy, d = std::hypot(dx, dy);
            double a = std::atan2(dx, -dy);  // clockwise from straight up
            if (a < from || a > to) continue;
            blend(p, x, y, col, std::min(coverage(d - r1), coverage(r0 - d)));
        }
}

// A thick segment from (x0, y0) to (x1, y1).
void line(Picture& p, double x0, double y0, double x1, double y1, double width, Colour col) {
    double lx = x1 - x0, ly = y1 - y0, len2 = lx * lx + ly * ly;
    int xa = int(std::min(x0, x1) - width) - 1, xb = int(std::max(x0, x1) + width) + 1;
    int ya = int(std::min(y0, y1) - width) - 1, yb = int(std::max(y0, y1) + width) + 1;
    for (int y = ya; y <= yb; y++)
        for (int x = xa; x <= xb; x++) {
            double px = x + 0.5 - x0, py = y + 0.5 - y0;
            double t = len2 > 0 ? std::clamp((px * lx + py * ly) / len2, 0.0, 1.0) : 0;
            blend(p, x, y, col, coverage(std::hypot(px - t * lx, py - t * ly) - width / 2));
        }
}

void box(Picture& p, double x0, double y0, double x1, double y1, Colour col) {
    for (int y = int(y0); y < int(std::ceil(y1)); y++)
        for (int x = int(x0); x < int(std::ceil(x1)); x++) blend(p, x, y, col, 1);
}

// The dot alphabet: 7 rows of 5 bits, most significant bit on the left.
struct Glyph {
    char c;
    uint8_t rows[7];
};
const Glyph GLYPHS[] = {
    {'0', {14, 17, 19, 21, 25, 17, 14}}, {'1', {4, 12, 4, 4, 4, 4, 14}},   {'2', {14, 17, 1, 2, 4, 8, 31}},
    {'3', {31, 2, 4, 2, 1, 17, 14}},     {'4', {2, 6, 10, 18, 31, 2, 2}},  {'5', {31, 16, 30, 1, 1, 17, 14}},
    {'6', {6, 8, 16, 30, 17, 17, 14}},   {'7', {31, 1, 2, 4, 8, 8, 8}},    {'8', {14, 17, 17, 14, 17, 17, 14}},
    {'9', {14, 17, 17, 15, 1, 2, 12}},   {'N', {17, 25, 21, 19, 17, 17, 17}}, {'R', {30, 17, 17, 30, 20, 18, 17}},
    {'U', {17, 17, 17, 17, 17, 17, 14}}, {'T', {31, 4, 4, 4, 4, 4, 4}},    {'L', {16, 16, 16, 16, 16, 16, 31}},
    {'I', {14, 4, 4, 4, 4, 4, 14}},      {'E', {31, 16, 16, 30, 16, 16, 31}}, {'X', {17, 17, 10, 4, 10, 17, 17}},
    {'P', {30, 17, 17, 30, 16, 16, 16}}, {'M', {17, 27, 21, 21, 17, 17, 17}}, {'A', {14, 17, 17, 31, 17, 17, 17}},
    {':', {0, 12, 12, 0, 12, 12, 0}},    {'/', {1, 1, 2, 4, 8, 16, 16}},
};

const Glyph* glyph(char c) {
    for (const Glyph& g : GLYPHS)
        if (g.c == c) return &g;
    return nullptr;
}

// Text in dots of `dot` pixels with its top-left at (x, y); returns the width.
double dot_text(Picture& p, const char* text, double x, double y, double dot, Colour col) {
    double pen = x;
    for (const char* s = text; *s; s++, pen += dot * 6) {
        const Glyph* g = glyph(*s);
        if (!g) continue;
        for (int row = 0; row < 7; row++)
            for (int bit = 0; bit < 5; bit++)
                if (g->rows[row] & (16 >> bit))
                    disc(p, pen + (bit + 0.5) * dot, y + (row + 0.5) * dot, dot * 0.62, col);
    }
    return pen - x - dot;
}
double dot_text_width(const char* text, double dot) { return (std::strlen(text) * 6.0 - 1) * dot; }

// The dial: 0 to 16 thousand rpm over 270 degrees, the needle's zero at
// -135 degrees and 8000 rpm straight up, red from 13000.
Picture tach_picture() {
    const int size = 256;
    const double c = size / 2.0;
    Picture p(size, size, 4);
    disc(p, c, c, 126, {20, 20, 24, 230});
    ring(p, c, c, 118, 124, -PI, PI, {200, 200, 205, 255});
    auto angle = [](double rpm) { return (rpm * 0.000046875 - 0.375) * 2 * PI; };
    ring(p, c, c, 96, 114, angle(13000), angle(16000), {210, 30, 25, 255});
    for (int k = 0; k <= 32; k++) {
        double a = angle(k * 500.0), major = k % 2 == 0;
        double r0 = major ? 94 : 104;
        line(p, c + std::sin(a) * r0, c - std::cos(a) * r0, c + std::sin(a) * 114, c - std::cos(a) * 114,
             major ? 4 : 2, {235, 235, 235, 255});
        if (!major || (k / 2) % 2) continue;
        char label[4];
        std::snprintf(label, sizeof label, "%d", k / 2);
        double dot = 3, w = dot_text_width(label, dot);
        dot_text(p, label, c + std::sin(a) * 74 - w / 2, c - std::cos(a) * 74 - 3.5 * dot, dot, {235, 235, 235, 255});
    }
    double dot = 2.2, w = dot_text_width("RPM", dot);
    dot_text(p, "RPM", c - w / 2, c + 46, dot, {170, 170, 175, 255});
    return p;
}

// A 256 x 256 picture (a power of two, as textures want) of nine cells, a
// third of each side apiece: "N" in cell 0, gears 1 to 6 in cells 1 to 6,
// the last two empty. A cell is drawn over the tachometer's hub.
Picture shifter_picture() {
    const int size = 256;
    const double cell = size / 3.0;
    Picture p(size, size, 4);
    const char* labels[9] = {"N", "1", "2", "3", "4", "5", "6", "", ""};
    for (int i = 0; i < 9; i++) {
        if (!*labels[i]) continue;
        double x0 = (i % 3) * cell, y0 = (i / 3) * cell;
        disc(p, x0 + cell / 2, y0 + cell / 2, 37, {10, 10, 12, 235});
        ring(p, x0 + cell / 2, y0 + cell / 2, 33, 37, -PI, PI, {210, 30, 25, 255});
        double dot = 6.5, w = dot_text_width(labels[i], dot);
        Colour ink = i == 0 ? Colour{90, 230, 90, 255} : Colour{245, 245, 245, 255};
        dot_text(p, labels[i], x0 + (cell - w) / 2, y0 + (cell - 7 * dot) / 2, dot, ink);
    }
    return p;
}

// A signboard on a pole: a dark slate with a white frame.
Picture pitboard_picture() {
    const int size = 256;
    Picture p(size, size, 4);
    box(p, 118, 200, 138, 256, {120, 120, 125, 255});
    box(p, 8, 8, 248, 208, {235, 235, 235, 255});
    box(p, 16, 16, 240, 200, {25, 28, 34, 235});
    for (int x = 24; x < 232; x += 8) box(p, x, 22, x + 4, 26, {60, 64, 72, 255});
    return p;
}

Picture title_picture() {
    Picture p(512, 128, 4);
    double dot = 9, w = dot_text_width("RUTLINE", dot);
    dot_text(p, "RUTLINE", (512 - w) / 2 + 4, (128 - 7 * dot) / 2 + 4, dot, {0, 0, 0, 150});
    dot_text(p, "RUTLINE", (512 - w) / 2, (128 - 7 * dot) / 2, dot, {240, 120, 30, 255});
    return p;
}

}  // namespace

double dot_lettering(Picture& p, const char* text, double x, double y, double dot, double r, double g, double b) {
    return dot_text(p, text, x, y, dot, {r, g, b, 1});
}

void add_hud_pictures(FileTree& tree) {
    tree["tach.png"] = png_file(tach_picture());
    tree["shifter.png"] = png_file(shifter_picture());
    tree["pitboard.png"] = png_file(pitboard_picture());
    tree["title.png"] = png_file(title_picture());
}

}  // namespace datakit
