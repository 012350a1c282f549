// The HUD's values and layout: tachometer and gear, pitboard, rider name,
// lean ring, map, race description, blue-flag line and suspension graph.
#include "ui/layout/ui_layout.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "race/race.h"

namespace {

constexpr float PI = 3.14159265358979f;
constexpr float TACH_SIZE = HUD_TACH_SIZE;
constexpr float PITBOARD_SIZE = HUD_PITBOARD_SIZE;
constexpr float SPEED_TEXT = 1.0f / 25;    // of the screen height
// This is the miles-per-hour value of one foot per second, 3600/5280.
constexpr double MPH_PER_FT_S = 0.6818182;
constexpr float LEAN_UNIT = 0.4668f;
constexpr float LEAN_RED = 0.6283185f;     // 36 degrees
constexpr float LEAN_STEPS_PER_RADIAN = 9.8676f;
constexpr int BLUE_FLAG_CHARS = 984;

const char* const TACH_PICTURE = "!@tach.png";
const char* const SHIFTER_PICTURE = "!@shifter.png";
const char* const PITBOARD_PICTURE = "!@pitboard.png";

void centred_text(DrawList& d, const std::string& t, float centre_x, float y, float size, Rgba c) {
    // The left edge is moved back by half of the text's width at this size.
    d.text(t, centre_x - layout_text_width(t) * size / 2, y, size, c);
}

// A quad from a to b (screen pixels) of the given width.
void bar(DrawList& d, float ax, float ay, float bx, float by, float width, Rgba c) {
    // The quad is the segment widened by width/2 on each side along its normal. The check !(len >
    // 0) also catches NaN, so a degenerate bar draws nothing.
    float dx = bx - ax, dy = by - ay, len = std::hypot(dx, dy);
    if (!(len > 0)) return;
    float nx = -dy / len * width / 2, ny = dx / len * width / 2;
    DrawQuad q;
    q.x = {ax + nx, bx + nx, bx - nx, ax - nx};
    q.y = {ay + ny, by + ny, by - ny, ay - ny};
    q.colour = {c, c, c, c};
    d.quad(q);
}

void tachometer(DrawList& d, const HudInputs& in) {
    // The tachometer is a square of side TACH_SIZE × height in the bottom-right corner.
    const float h = float(in.height), size = TACH_SIZE * h;
    const float x0 = float(in.width) - size, y0 = h - size;
    const float cx = x0 + size / 2, cy = y0 + size / 2;
    d.picture(TACH_PICTURE, x0, y0, x0 + size, y0 + size);
    float a = tach_needle_degrees(in.rpm) * PI / 180;
    float r = size * 0.42f;
    // The angle is measured clockwise from straight up: sin gives x and −cos gives y, because
    // screen y grows downward.
    bar(d, cx, cy, cx + std::sin(a) * r, cy - std::cos(a) * r, size * 0.025f, {1, 0, 0, 1});
    GearCell g = gear_cell(in.gear);
    float third = size / 3;
    // Each gear shows one cell of a 3×3 grid in the shifter picture, so the texture range is a
    // third of the picture on each axis.
    d.picture(SHIFTER_PICTURE, cx - third / 2, cy - third / 2, cx + third / 2, cy + third / 2, {}, g.column / 3.0f,
              g.row / 3.0f, (g.column + 1) / 3.0f, (g.row + 1) / 3.0f);
}

// The speed with its unit, right-aligned just above the tachometer.
void speed_readout(DrawList& d, const HudInputs& in) {
    const float h = float(in.height), size = SPEED_TEXT * h;
    const std::string t = speed_text(in.speed);
    // The text is right-aligned to a margin of 0.3 of its size, and its top is 1.1 text sizes
    // above the tachometer.
    const float right = float(in.width) - size * 0.3f;
    d.text(t, right - layout_text_width(t) * size, h - TACH_SIZE * h - size * 1.1f, size, {1, 1, 1, 1});
}

void pitboard(DrawList& d, const HudInputs& in) {
    // The pitboard is a square of side PITBOARD_SIZE × height in the bottom-left corner.
    const float h = float(in.height), size = PITBOARD_SIZE * h;
    const float x0 = 0, y0 = h - size;
    d.picture(PITBOARD_PICTURE, x0, y0, x0 + size, y0 + size);
    std::vector<std::string> lines = pitboard_lines(in);
    // The board's face: five rows under its top rail.
    float line = size * 0.15f;
    float y = y0 + size * 0.12f;
    for (size_t i = 0; i < lines.size(); i++, y += line)
        d.text(lines[i], x0 + size * 0.1f, y, i < 2 ? line : line * 0.75f, {1, 1, 1, 1});
}

void lean_indicator(DrawList& d, const HudInputs& in) {
    LeanRing ring = lean_ring(in.ground_normal, in.body_x, in.body_y);
    // No ring is drawn when lean_ring found no finite angle.
    if (!ring.shown) return;
    const float unit = LEAN_UNIT * float(in.height);
    const float cx = float(in.width) / 2, cy = float(in.height) / 2;
    // The inner colour is the outer one with alpha 0, so each segment fades from the outer radius
    // in to the inner radius.
    Rgba outer = ring.red ? Rgba{1, 0, 0, 0.25f} : Rgba{0, 0, 0, 0.25f};
    Rgba inner = outer;
    inner.a = 0;
    // Each step is one quad of the arc between a0 and a1. It spans half a unit to a full unit from
    // the screen centre, and the unit scales with the screen height.
    for (int i = 0; i < ring.steps; i++) {
        float a0 = (ring.from_degrees + (ring.to_degrees - ring.from_degrees) * float(i) / float(ring.steps)) * PI / 180;
        float a1 = (ring.from_degrees + (ring.to_degrees - ring.from_degrees) * float(i + 1) / float(ring.steps)) * PI / 180;
        DrawQuad q;
        q.x = {cx + std::sin(a0) * unit * 0.5f, cx + std::sin(a0) * unit, cx + std::sin(a1) * unit,
               cx + std::sin(a1) * unit * 0.5f};
        q.y = {cy - std::cos(a0) * unit * 0.5f, cy - std::cos(a0) * unit, cy - std::cos(a1) * unit,
               cy - std::cos(a1) * unit * 0.5f};
        q.colour = {inner, outer, outer, inner};
        d.quad(q);
    }
}

void point(DrawList& d, float x, float y, float half, Rgba c) { d.rect(x - half, y - half, x + half, y + half, c); }

void arrowhead(DrawList& d, float x, float y, float fx, float fy, float length, Rgba c) {
    float rx = -fy, ry = fx;
    DrawQuad q;
    q.x = {x + fx * length, x - fx * length * 0.6f + rx * length * 0.6f, x - fx * length * 0.25f,
           x - fx * length * 0.6f - rx * length * 0.6f};
    q.y = {y + fy * length, y - fy * length * 0.6f + ry * length * 0.6f, y - fy * length * 0.25f,
           y - fy * length * 0.6f - ry * length * 0.6f};
    q.colour = {c, c, c, c};
    d.quad(q);
}

void overview_map(DrawList& d, const HudInputs& in) {
    // This is the same test under which hud_places gives map_bottom a size, so side is set
    // whenever drawing goes on.
    if (in.map_picture.empty() || !(in.terrain_extent > 0)) return;
    const float h = float(in.height);
    const float side = hud_places(in).map_bottom;
    const float x0 = float(in.width) - side, y0 = 0;
    d.picture(in.map_picture, x0, y0, x0 + side, y0 + side, {1, 1, 1, 0.85f});
    // World x and z are scaled by the terrain extent onto the map square. Clamping keeps anything
    // outside the terrain on the map's edge.
    auto at = [&](float x, float z, float& sx, float& sy) {
        sx = x0 + std::clamp(x / in.terrain_extent, 0.0f, 1.0f) * side;
        sy = y0 + std::clamp(z / in.terrain_extent, 0.0f, 1.0f) * side;
    };
    // Sizes stay the same on the screen whatever the map's scale.
    const float unit = h * 0.006f;
    float sx, sy;
    // All visible riders are drawn first as larger black dots, so the ranked dots drawn next sit
    // on top of them.
    for (const MapRider& r : in.visible) {
        at(r.x, r.z, sx, sy);
        point(d, sx, sy, unit, {0, 0, 0, 1});
    }
    // Riders are drawn from last place to first so the leader, order[0], ends on top in green.
    // Finished riders are grey whatever their place.
    for (size_t i = in.order.size(); i-- > 0;) {
        const MapRider& r = in.order[i];
        at(r.x, r.z, sx, sy);
        Rgba c = r.finished ? Rgba{0.25f, 0.25f, 0.25f, 1} : i == 0 ? Rgba{0, 1, 0, 1} : Rgba{1, 1, 1, 1};
        point(d, sx, sy, unit * 0.6f, c);
    }
    if (!in.has_bike) return;
    at(in.viewed_x, in.viewed_z, sx, sy);
    // The heading becomes a unit direction on the map; a non-finite heading draws no arrow.
    float fx = std::cos(in.heading), fy = std::sin(in.heading);
    if (!std::isfinite(fx) || !std::isfinite(fy)) return;
    // A smaller red arrow is drawn over a larger black one, which gives the red arrow a black rim.
    arrowhead(d, sx, sy, fx, fy, unit * 3, {0, 0, 0, 1});
    arrowhead(d, sx, sy, fx, fy, unit * 1.8f, {1, 0, 0, 1});
}

void description(DrawList& d, const HudInputs& in) {
    // The description is drawn only while description_opacity is above zero.
    float opacity = description_opacity(in.since_reset);
    if (!(opacity > 0)) return;
    const float size = float(in.height) / 15, cx = float(in.width) / 2;
    Rgba c{1, 1, 1, opacity};
    // In a series only the event name is shown; otherwise the track name comes first with
    // description_line under it at three-quarters size.
    if (in.in_series) {
        centred_text(d, in.event_name, cx, float(in.height) * 0.3f, size, c);
        return;
    }
    centred_text(d, in.track_name, cx, float(in.height) * 0.3f, size, c);
    centred_text(d, description_line(in), cx, float(in.height) * 0.3f + size * 1.2f, size * 0.75f, c);
}

// Above the middle of the picture, over a dim band, shrunk to fit the width.
void notice(DrawList& d, const HudInputs& in) {
    if (in.notice.empty()) return;
    const float w = float(in.width), h = float(in.height);
    // The size is the smaller of h/24 and the size that fits the text in 94% of the width. For
    // example, at 1000×600 with a text width of 50, the limits are 18.8 and 25, so 18.8 is used.
    // fmax keeps a tiny width from producing a huge size.
    const float size = std::fmin(h / 24, w * 0.94f / std::fmax(layout_text_width(in.notice), 1.0f));
    // Just below the map, above the bikes; while the race description
    // shows there (its first seconds), below it and "Paused" (which ends at
    // 0.51 of the height).
    const float y = h * (description_opacity(in.since_reset) > 0 ? 0.53f : 0.26f);
    // The dim band runs a quarter of a size above the text to a quarter below its line.
    d.rect(0, y - size * 0.25f, w, y + size * 1.25f, {0, 0, 0, 0.5f});
    centred_text(d, in.notice, w / 2, y, size, {1, 0.9f, 0.2f, 1});
}

void blue_flag(DrawList& d, const HudInputs& in) {
    if (in.blue_flag.empty()) return;
    const float size = float(in.height) / 15;
    // Across the top, up to the map in the top right corner.
    const float map_side = hud_places(in).map_bottom;
    // map_bottom is the map's side, so the band stops at the map's left edge. It spans the whole
    // width when hud_places gave the map no size.
    d.rect(0, 0, float(in.width) - map_side, size, {0, 0.5f, 1, 0.5f});
    d.text(in.blue_flag, 0, 0, size, {1, 1, 1, 1});
}

void suspension_graph(DrawList& d, const HudInputs& in) {
    const HudSuspension& s = in.suspension;
    if (!s.on || s.samples.empty()) return;
    const float w = float(in.width) * 0.25f, h = float(in.height) * 0.2f;
    // Above the tachometer and the speed readout over it.
    const float top = float(in.height) * (1 - TACH_SIZE - SPEED_TEXT * 1.2f) - h - h * 0.1f;
    // Each sample holds six values: the fork's three go to panel 0 and the shock's three to panel
    // 1. The labels follow that order.
    static const char* const labels[2][3] = {{" Fork Position", " Fork Speed (High)", " Fork Speed (Low)"},
                                              {" Swingarm Position", " Shock Speed (High)", " Shock Speed (Low)"}};
    const float size = float(in.height) / 50;
    for (int panel = 0; panel < 2; panel++) {
        // Panel 0 starts two panel widths from the right edge and panel 1 one width, so the two
        // sit side by side.
        float left = float(in.width) - w * float(2 - panel);
        d.rect(left, top, left + w, top + h, {0, 0, 0, 0.4f});
        float mid = top + h / 2, step = w / float(s.samples.size());
        for (size_t i = 0; i < s.samples.size(); i++) {
            const auto& v = s.samples[i];
            float x = left + step * float(i);
            // Position is capped only from above. Speed is clamped to ±1. low, held in 0..1,
            // shifts the speed dot from green to red.
            float pos = std::min(v[size_t(panel * 3)], 1.0f);
            float speed = std::clamp(v[size_t(panel * 3 + 1)], -1.0f, 1.0f);
            float low = std::clamp(v[size_t(panel * 3 + 2)], 0.0f, 1.0f);
            // A NaN passes through min and clamp, so this check is what drops it.
            if (!std::isfinite(pos) || !std::isfinite(speed)) continue;
            point(d, x, mid - pos * h / 2, 0.75f, {1, 1, 1, 1});
            point(d, x, mid - speed * h / 2, 0.75f, {low, 1 - low, 0, 1});
        }
        for (int l = 0; l < 3; l++)
            d.text(labels[panel][l], left, top + size * float(l), size, l == 2 ? Rgba{1, 0, 0, 1} : Rgba{1, 1, 1, 1});
    }
}

}  // namespace

float tach_needle_degrees(float rpm) {
    // A non-finite rpm is read as 0. For example, 8000 rpm gives 0° (straight up), 0 rpm gives
    // −135° and 16000 rpm gives +135°.
    if (!std::isfinite(rpm)) rpm = 0;
    return (rpm * 0.000046875f - 0.375f) * 360;
}

GearCell gear_cell(int gear) {
    // The kit draws neutral in cell 0; first gear is cell 1.
    int cell = std::max(gear, -1) + 1;
    // The row wraps modulo 3, so cells past 8 repeat the grid. For example, gear 4 gives cell 5,
    // which is column 2, row 1.
    return {cell % 3, (cell / 3) % 3};
}

LeanRing lean_ring(Vec3 n, Vec3 x, Vec3 y) {
    LeanRing r;
    // The lean is the angle of the ground normal in the body's x–y plane, so it is 0 when the
    // normal lies along body y.
    float a = std::atan2(dot(n, x), dot(n, y));
    if (!std::isfinite(a)) return r;
    r.shown = true;
    r.lean = a;
    r.red = std::fabs(a) > LEAN_RED;
    float deg = a * 180 / PI;
    // A positive lean sweeps from −90° toward −90°+lean, and a negative one from +90° toward
    // +90°+lean. For example, a = 0.5 rad (about 28.6°) gives −90 to −61.4.
    if (a >= 0) {
        r.from_degrees = -90;
        r.to_degrees = deg - 90;
    } else {
        r.from_degrees = 90;
        r.to_degrees = 90 + deg;
    }
    // There are always at least 2 steps. For example, a = 0.5 gives int(4.93) + 2 = 6 steps.
    r.steps = int(std::fabs(a) * LEAN_STEPS_PER_RADIAN) + 2;
    return r;
}

std::string lap_time_text(double seconds) {
    // A negative or non-finite time shows as 0:00.0.
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    // The 1e-9 keeps a value such as 12.3 × 10 that lands just under 123 from flooring to 122; the
    // cap keeps the cast in range. For example, 83.45 s gives 834 tenths, shown as "1:23.4".
    long long tenths = (long long)std::min(std::floor(seconds * 10 + 1e-9), 1e15);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%lld:%02lld.%lld", tenths / 600, tenths / 10 % 60, tenths % 10);
    return buf;
}

std::vector<std::string> pitboard_lines(const HudInputs& in) {
    std::vector<std::string> out;
    out.push_back(in.number);
    char buf[64];
    // A time trial shows only the place; a race adds the lap being ridden.
    if (in.time_trial) std::snprintf(buf, sizeof buf, "P%d", in.place);
    else std::snprintf(buf, sizeof buf, "L%d P%d", in.completed_laps + 1, in.place);
    out.push_back(buf);
    // A lapped rider sees "-1 Lap " or "-2 Laps "; otherwise the signed gap, such as "+1.5 ", with
    // non-finite shown as +0.0.
    if (in.laps_down > 0) std::snprintf(buf, sizeof buf, "-%d Lap%s ", in.laps_down, in.laps_down > 1 ? "s" : "");
    else std::snprintf(buf, sizeof buf, "%+.1f ", std::isfinite(in.gap) ? in.gap : 0.0);
    out.push_back(buf);
    if (in.last_lap > 0) out.push_back("Last - " + lap_time_text(in.last_lap) + " ");
    if (in.best_lap > 0) out.push_back("Best - " + lap_time_text(in.best_lap));
    return out;
}

std::string description_line(const HudInputs& in) {
    if (in.in_series) return in.event_name;
    return race_description(in.race_length_tics, in.laps);
}

HudPlaces hud_places(const HudInputs& in) {
    HudPlaces p;
    const float h = float(in.height);
    // Fields whose widget is absent stay as HudPlaces default-constructs them.
    if (!in.blue_flag.empty()) p.band_bottom = h / 15;
    // The map side is the tachometer size scaled by map_scale, clamped to 0.125..8.
    if (!in.map_picture.empty() && in.terrain_extent > 0) p.map_bottom = std::clamp(in.map_scale, 0.125f, 8.0f) * TACH_SIZE * h;
    return p;
}

std::string speed_text(float feet_per_second) {
    // The sign is dropped and non-finite shows 0. The cap keeps lround inside int. For example, 44
    // ft/s gives 30 mph.
    double mph = std::isfinite(feet_per_second) ? std::fabs(feet_per_second) * MPH_PER_FT_S : 0.0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d mph", int(std::lround(std::min(mph, 1e6))));
    return buf;
}

DrawList layout_paused(int width, int height) {
    DrawList d;
    if (width <= 0 || height <= 0) return d;
    // The description's lines end at 0.3 + 1/15 x 1.2 + 1/15 x 0.75 = 0.43
    // of the height; "Paused" sits below them, above the middle.
    const float size = float(height) / 16;
    // The text is centred horizontally at 0.45 of the height.
    d.text("Paused", (float(width) - layout_text_width("Paused") * size) / 2, float(height) * 0.45f, size, {1, 1, 1, 1});
    return d;
}

float description_opacity(double since_reset) {
    if (!std::isfinite(since_reset)) return 0;
    return float(std::clamp(3 - since_reset, 0.0, 1.0));
}

std::string blue_flag_line(const BlueFlagInputs& in) {
    std::string line;
    // g is the viewed rider's gate count and N the gates in a normal lap.
    const int g = in.gates, N = in.normal_lap;
    if (N <= 0 || !in.viewed) return line;
    for (const BlueFlagRider& o : in.ahead) {
        const int G = o.gates;
        // Only riders who have passed more gates than the viewed rider are considered, and only
        // once g reaches first_lap.
        if (g < in.first_lap || g >= G) continue;
        int m = (G - g - 1) / N;
        // The other rider's latest gate, G−1, is moved back by whole laps into the viewed rider's
        // last lap, g−N..g−1. For example, N = 10, g = 25 and G = 34 give m = 0 and position 23.
        long long position = (long long)G - (long long)N * (m + 1) - 1;
        // t is the tic at which the viewed rider crossed that gate; −1 means no crossing was
        // found.
        int t = position >= 0 && position < MAX_CROSSING_POSITIONS ? crossing(*in.viewed, int(position)) : -1;
        if (t < 0 || o.last_crossing < t) continue;
        double since = (in.last_crossing - t) * TIC_SECONDS, behind = (o.last_crossing - t) * TIC_SECONDS;
        // A rider is listed only if the viewed rider crossed that gate within the last 15 s and
        // the other arrived there 0 to 3 s later.
        if (since > 15 || !(behind > 0) || behind > 3) continue;
        char part[64];
        std::snprintf(part, sizeof part, " %.5s (%.1f) ", o.number.c_str(), behind);
        // Each part shows at most 5 characters of the number. Adding stops before the line reaches
        // BLUE_FLAG_CHARS.
        if (line.size() + std::strlen(part) >= size_t(BLUE_FLAG_CHARS)) break;
        line += part;
    }
    return line;
}

DrawList layout_hud(const HudInputs& in) {
    DrawList d;
    if (in.width <= 0 || in.height <= 0) return d;
    // The draw order puts the suspension graph first and the notice last, so the notice lies over
    // everything else.
    suspension_graph(d, in);
    if (in.has_bike) {
        tachometer(d, in);
        speed_readout(d, in);
        pitboard(d, in);
        if (in.remote && !in.name.empty())
            centred_text(d, in.name, float(in.width) / 2, float(in.height) * 28 / 30, float(in.height) / 30, {1, 1, 1, 1});
        if (in.lean_indicator) lean_indicator(d, in);
    }
    overview_map(d, in);
    description(d, in);
    blue_flag(d, in);
    notice(d, in);
    return d;
}
