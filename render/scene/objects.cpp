// Billboard keys and regrouping, lens-flare visibility, ghost fading and
// decal painting: the track objects' drawing maths.
#include "render/scene/objects.h"

#include <algorithm>
#include <cmath>

// The distance along back in 1/1024 units, offset by 2^24 and cut to [0, 2^32-1]; a dot of -1
// gives 16776192, and anything below -16384 gives 0.
uint32_t billboard_depth_key(Vec3 position, Vec3 back) {
    // In double: near 2^24 a float cannot hold the fraction of a key.
    double k = std::floor(double(dot(position, back)) * 1024.0 + 16777216.0);
    if (!(k > 0)) return 0;  // also NaN
    return k >= 4294967295.0 ? 4294967295u : uint32_t(k);
}

SpriteSpan sprite_span(const Camera& c, Vec3 position, float width, unsigned texture) {
    // Camera right flattened to the ground plane; with no horizontal part, +x is used.
    Vec3 right{c.right.x, 0, c.right.z};
    float r = length(right);
    right = r > 0 ? right * (1 / r) : Vec3{1, 0, 0};
    Vec3 d = position - c.position;
    // Depth stays at least 1e-3 so billboards at or behind the eye neither divide by zero nor
    // flip. across 2, width 1 and depth 4 give a span of 0.375 to 0.625.
    float across = dot(d, right), depth = std::fmax(-dot(d, c.back), 1e-3f);
    return {texture, (across - width / 2) / depth, (across + width / 2) / depth};
}

// A billboard of the same texture found within lookahead - 1 places is moved to follow the current
// one; with lookahead 3 only o + 2 is checked. rotate shifts the skipped ones back by one.
int regroup_sprites(std::vector<int>& order, const std::vector<SpriteSpan>& spans, int lookahead) {
    if (lookahead <= 1) return 0;
    int moves = 0, n = int(order.size());
    for (int o = 0; o + 1 < n; o++) {
        unsigned tex = spans[size_t(order[size_t(o)])].texture;
        if (spans[size_t(order[size_t(o + 1)])].texture == tex) continue;
        int found = -1;
        for (int j = 2; j < lookahead && o + j < n; j++)
            if (spans[size_t(order[size_t(o + j)])].texture == tex) {
                found = o + j;
                break;
            }
        if (found < 0) continue;
        // It may move only past billboards it cannot cover or be covered by.
        const SpriteSpan& m = spans[size_t(order[size_t(found)])];
        bool clear = true;
        for (int k = o + 1; k < found && clear; k++) {
            const SpriteSpan& s = spans[size_t(order[size_t(k)])];
            // Spans that merely touch count as apart.
            clear = m.right <= s.left || s.right <= m.left;
        }
        if (!clear) continue;
        std::rotate(order.begin() + o + 1, order.begin() + found, order.begin() + found + 1);
        moves++;
    }
    return moves;
}

// Counts binds in draw order: textures 1, 1, 2, 1 give 3.
int texture_changes(const std::vector<int>& order, const std::vector<SpriteSpan>& spans) {
    int changes = 0;
    unsigned bound = 0;
    for (size_t k = 0; k < order.size(); k++) {
        unsigned t = spans[size_t(order[k])].texture;
        if (k == 0 || t != bound) changes++;
        bound = t;
    }
    return changes;
}

bool sphere_in_view(const Camera& c, const Projection& p, Vec3 centre, float radius) {
    Vec3 d = centre - c.position;
    float z = -dot(d, c.back), x = dot(d, c.right), y = dot(d, c.up);
    // Only a sphere wholly behind the eye is refused by depth; there is no far test.
    if (z < -radius) return false;
    auto outside = [&](float along, float half) {
        // Distance past the side plane through the eye with slope `half`.
        return (std::fabs(along) - half * z) / std::sqrt(1 + half * half) > radius;
    };
    return !outside(x, p.half_width) && !outside(y, p.half_height);
}

float ghost_fade(float d, float fade_distance) {
    // A fade distance that is not positive, or NaN, leaves full opacity.
    if (!(fade_distance > 0)) return 1;
    float half = fade_distance / 2;
    // Zero up to half the fade distance, rising to 1 at it: fade 100 and d 75 give 0.5.
    return std::clamp((d - half) / (fade_distance - half), 0.0f, 1.0f);
}

float bike_opacity(bool connected, bool played_back, bool shown_as_ghost, float distance_to_local,
                   float fade_distance) {
    // A connected bike is hidden entirely when shown as a ghost.
    if (connected) return shown_as_ghost ? 0 : 1;
    if (!played_back || distance_to_local < 0) return 1;
    return ghost_fade(distance_to_local, fade_distance);
}

float flare_linear_depth(float depth, float n, float f) {
    // Turns a 0..1 depth-buffer value back into 0..1 linear between near and far: 0 gives 0, 1
    // gives 1.
    return (-(f * n) / (depth * (f - n) - f) - n) / (f - n);
}

float flare_least_depth(bool at_infinity, float view_z) {
    if (at_infinity) return 0.4f;
    // view_z is negative in front; view_z -1000.25 gives 0.20001.
    return std::clamp((-0.25f - view_z) * 0.00020001f, 0.0f, 1.0f);
}

bool flare_screen_position(const Camera& c, const Projection& p, const Flare& f, float& x, float& y, float& view_z) {
    Vec3 d = f.at_infinity ? f.source : f.source - c.position;
    view_z = dot(d, c.back);
    if (!(view_z < 0)) return false;  // behind the camera (or not a number)
    x = dot(d, c.right) / -view_z;
    y = dot(d, c.up) / -view_z;
    // Only positions strictly inside the half extents count as on screen.
    return std::fabs(x) < p.half_width && std::fabs(y) < p.half_height;
}

float flare_edge_fade(const Projection& p, float x, float y) {
    // Fades over the last 1/32 of the smaller half extent: with half extents 1 and 0.5 the margin
    // is 0.015625.
    float margin = std::fmin(p.half_width, p.half_height) / 32;
    if (!(margin > 0)) return 0;
    float inside = std::fmin(p.half_width - std::fabs(x), p.half_height - std::fabs(y));
    return std::clamp(inside / margin, 0.0f, 1.0f);
}

void flare_element_centre(float x, float y, const FlareElement& e, float& cx, float& cy) {
    // (x + i y)(v - i u)
    cx = x * e.v + y * e.u;
    cy = y * e.v - x * e.u;
}

bool paint_decal(const DecalPaint& d, float x, float z, uint8_t rgb[3]) {
    const Picture* p = d.picture;
    float across = d.aspect * d.size;
    if (!p || p->width <= 0 || p->height <= 0 || p->channels < 3 || !(across > 0) || !(d.size > 0)) return false;
    float dx = x - d.x, dz = z - d.z;
    // The offset is rotated into the decal's axes, across scaled by aspect times size and along by
    // size, with the centre at 0.5.
    float u = (dx * d.cos - dz * d.sin) / across + 0.5f, v = (dx * d.sin + dz * d.cos) / d.size + 0.5f;
    if (!(u >= 0 && u < 1 && v >= 0 && v < 1)) return false;
    // Nearest texel, capped at the last row and column.
    int px = std::min(int(u * float(p->width)), p->width - 1), py = std::min(int(v * float(p->height)), p->height - 1);
    const uint8_t* s = &p->pixels[(size_t(py) * size_t(p->width) + size_t(px)) * size_t(p->channels)];
    int a = p->channels == 4 ? s[3] : 255;
    // Without alpha, a is 255 and the texel replaces the colour; the +127 rounds to nearest.
    for (int c = 0; c < 3; c++) rgb[c] = uint8_t((s[c] * a + rgb[c] * (255 - a) + 127) / 255);
    return true;
}
