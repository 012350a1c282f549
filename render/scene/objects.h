// The pure half of drawing track objects: the billboards' depth keys and
// their regrouping by texture, lens-flare visibility and placement, ghost
// fading, and decals painted into composited ground textures.
#pragma once

#include <cstdint>
#include <vector>

#include "render/scene/scene.h"

// ---------------------------------------------------------------------------
// Billboards (and roost particles, drawn the same way).

// The sort key of a billboard at `position`: floor(position . back * 1024 +
// 16777216), clamped to 0 .. 2^32 - 1 in float; far from the camera sorts
// first.
uint32_t billboard_depth_key(Vec3 position, Vec3 back);

// What the regrouping needs of each sorted billboard: its texture and its
// span across the view (left and right edges over the depth, so spans of
// billboards that can cover one another overlap).
struct SpriteSpan {
    unsigned texture = 0;
    float left = 0, right = 0;
};
// The span of a billboard of width `width` standing at `position`, seen from
// `c` along its horizontal right vector.
SpriteSpan sprite_span(const Camera& c, Vec3 position, float width, unsigned texture);
// Regroups a far-to-near order (indices into `spans`) to save texture
// changes: from the far end, the first of the next `lookahead - 1` entries
// with the texture of entry o moves to o + 1 when it covers none of the
// entries it passes. Nothing changes when lookahead is 1 or less. Returns
// the number of moves.
int regroup_sprites(std::vector<int>& order, const std::vector<SpriteSpan>& spans, int lookahead);
// Texture changes drawing the order costs (the first bind counts).
int texture_changes(const std::vector<int>& order, const std::vector<SpriteSpan>& spans);

// Whether a sphere may show: in front of the camera and inside the four
// side planes of the view.
bool sphere_in_view(const Camera& c, const Projection& p, Vec3 centre, float radius);

// ---------------------------------------------------------------------------
// Ghosts: a played-back bike fades in as it moves away from the local bike;
// 1 (drawn solid) from fade_distance on, 0 within half of it.
float ghost_fade(float distance_to_local, float fade_distance);
// A bike's opacity in the frame. Offline, a played-back bike fades near the
// local rider's bike (distance_to_local in ft, below 0 when there is no local
// bike). On a server nothing fades by distance; a bike shown as a ghost
// (collisions with it off, or no recent state) gets 0.
float bike_opacity(bool connected, bool played_back, bool shown_as_ghost, float distance_to_local,
                   float fade_distance);

// ---------------------------------------------------------------------------
// Lens flares.

// A depth-buffer value as a fraction 0 (near plane) .. 1 (far plane) of the
// view depth.
float flare_linear_depth(float depth, float near_plane, float far_plane);
// Screen pixels of the flare's colour must all be above this.
inline constexpr int FLARE_BRIGHT = 223;
// The least linear depth at the source pixel for the flare to show: 0.4 for
// a source at infinity, else clamp((-0.25 - z) * 0.00020001, 0, 1) for a
// point at view depth z (negative in front).
float flare_least_depth(bool at_infinity, float view_z);
// Where a flare's source lands on the view plane at distance 1 (x right, y
// up); false when it is behind the camera or outside the view.
bool flare_screen_position(const Camera& c, const Projection& p, const Flare& f, float& x, float& y, float& view_z);
// Visibility left near the edges: fades to 0 over the outer 1/32 of the
// smaller half-extent.
float flare_edge_fade(const Projection& p, float x, float y);
// An element's centre: the source position times (v - i u) as complex numbers.
void flare_element_centre(float x, float y, const FlareElement& e, float& cx, float& cy);

// ---------------------------------------------------------------------------
// Decals painted into a ground texture.

struct DecalPaint {
    float x = 0, z = 0;          // centre, ft
    float sin = 0, cos = 1;      // of the angle about the vertical
    float size = 0, aspect = 0;  // along its z: size; along its x: aspect * size
    const Picture* picture = nullptr;  // RGBA (or RGB: opaque)
};
// Blends the decal's picture at world (x, z) over rgb with its alpha; false
// (rgb unchanged) when the point is outside the decal.
bool paint_decal(const DecalPaint& d, float x, float z, uint8_t rgb[3]);
