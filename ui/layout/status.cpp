// Status lines at the top left, the results overlay, and the TV ticker.
#include "ui/layout/ui_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Builds the in-race text overlays as draw lists. status_lines turns the StatusInputs switches
// into text lines. layout_status_lines draws the results box centred near the top and then those
// lines down the left edge. layout_tv_ticker scrolls the ranked entries across a band above the
// pitboard, one block width for every two units of the clock, and draws the lap box or a chequered
// flag at the top right. Both layout functions return an empty draw list for a non-positive window
// size.
constexpr double MPH_PER_FT_S = 0.6818182;
// Names for the first six in.stats pairs, in that order.
const char* const STAT_LABELS[6] = {"Ground polygons", "Model polygons", "Billboards",
                                    "Decals",          "Texture Changes", "Shader Changes"};

// Text is 1/40 of the window height per line and starts a fifth of the way down, centred on the
// widest line. The backing box extends one line height to each side and half a line above and
// below.
void results_overlay(DrawList& d, const StatusInputs& in) {
    if (in.results.empty()) return;
    const float size = float(in.height) / 40;
    const float top = float(in.height) * 0.2f;
    float widest = 0;
    for (const std::string& l : in.results) widest = std::max(widest, layout_text_width(l) * size);
    float left = (float(in.width) - widest) / 2;
    d.rect(left - size, top - size / 2, left + widest + size, top + size * (float(in.results.size()) + 0.5f),
           {0, 0, 0, 0.5f});
    float y = top;
    for (const std::string& l : in.results) {
        d.text(l, left, y, size, {1, 1, 1, 1});
        y += size;
    }
}

}  // namespace

std::vector<std::string> status_lines(const StatusInputs& in) {
    std::vector<std::string> out;
    if (in.draw_fps) {
        // FPS comes from the longest frame, so it reports the worst frame; a zero or negative
        // duration shows 0, and the cap at a million keeps the int conversion in range.
        double f = in.longest_frame > 0 ? 1 / in.longest_frame : 0;
        out.push_back(string_printf("FPS - %d", int(std::min(f, 1e6))));
    }
    // A negative race time is shown as zero.
    if (in.draw_time) out.push_back("Time - " + lap_time_text(std::max(in.race_time, 0.0)) + " ");
    if (in.draw_ping && in.ping_known)
        out.push_back(string_printf("Ping - %dms (%dms offset)", in.ping_ms, in.offset_ms));
    if (in.draw_speed && in.has_bike)
        out.push_back(string_printf("Speed - %.2f", std::isfinite(in.speed) ? in.speed * MPH_PER_FT_S : 0.0));
    if (in.render_stats) {
        // At most six counters, fewer if the host supplies fewer.
        for (size_t i = 0; i < 6 && i < in.stats.size(); i++)
            out.push_back(string_printf("%s - %d max=%d", STAT_LABELS[i], in.stats[i][0], in.stats[i][1]));
        out.push_back(string_printf("Terrain texture age - %d", in.texture_age));
        out.push_back(string_printf("Reshades pending - %d", in.reshades));
        out.push_back(string_printf("Erode buffered - %d", in.erode_buffered));
    }
    if (in.dabbing) out.push_back("Dabbing!");
    for (const std::string& l : in.console_lines) {
        std::string t = l;
        while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
        out.push_back(t);
    }
    return out;
}

DrawList layout_status_lines(const StatusInputs& in) {
    DrawList d;
    if (in.width <= 0 || in.height <= 0) return d;
    results_overlay(d, in);
    // Status text is 1/50 of the window height per line.
    const float size = float(in.height) / 50;
    // Lines start at in.top, clamped to 0, or at 0 when in.top is not finite.
    float y = std::isfinite(in.top) ? std::max(in.top, 0.0f) : 0;
    for (const std::string& l : status_lines(in)) {
        d.text(l, size * 0.5f, y, size, {0.75f, 0.75f, 0.75f, 1});
        y += size;
    }
    return d;
}

DrawList layout_tv_ticker(const TickerInputs& in) {
    DrawList d;
    if (in.width <= 0 || in.height <= 0 || !std::isfinite(in.clock)) return d;
    const float unit = float(in.height) / 40;
    const float block = TICKER_BLOCK_UNITS * unit;
    // The band runs just above the pitboard, the taller of the two corner
    // instruments, so it covers neither.
    const float top = float(in.height) * (1 - HUD_PITBOARD_SIZE) - unit * 2.6f;
    // With 3 entries the index cycles 0, 1, 2, 3, and 3 is drawn as a gap.
    const int cycle = int(in.entries.size()) + 1;  // the entries and one blank block
    // Clock 7 gives half 3.5 and whole 3; with 3 entries the first block is index 3 (the blank),
    // shifted left by half a block, followed by entries 0, 1 and 2. A negative clock counts as 0.
    const double half = std::max(in.clock, 0.0) / 2;
    const double whole = std::floor(half);
    int index = int(std::fmod(whole, double(cycle)));
    float x = -float(half - whole) * block;
    // Blocks are laid left to right, with the index wrapping, until the window's right edge is
    // passed or MAX_TICKER_BLOCKS are placed.
    for (int n = 0; n < MAX_TICKER_BLOCKS && x < float(in.width); n++, x += block, index = (index + 1) % cycle) {
        if (index >= int(in.entries.size())) continue;  // the blank block
        const TickerEntry& e = in.entries[size_t(index)];
        d.rect(x, top, x + block, top + unit * 2.2f, {0, 0, 0, 0.8f});
        d.text(string_printf("%d", e.place), x + unit * 0.3f, top + unit * 0.1f, unit, {1, 1, 1, 1}, false);
        float nx = x + unit * 2.2f;
        d.rect(nx, top + unit * 0.05f, nx + unit * 2.4f, top + unit * 1.05f, {1, 1, 1, 1});
        d.text(string_printf("%3s", e.number.c_str()), nx + unit * 0.1f, top + unit * 0.1f, unit, {0, 0, 0, 1}, false);
        float fx = nx + unit * 2.8f;
        d.rect(fx, top + unit * 0.05f, fx + unit * 15, top + unit * 1.05f, {1, 1, 1, 1});
        d.text(e.name, fx + unit * 0.2f, top + unit * 0.1f, unit, {0, 0, 0, 1}, false);
        // The gap is shown for every entry except the first in the list, and only when it is
        // positive and finite.
        if (index > 0 && e.behind > 0 && std::isfinite(e.behind))
            d.text(string_printf("%7.3f", e.behind), fx, top + unit * 1.15f, unit, {1, 1, 1, 1}, false);
    }
    // The lap box at the top right, below the map when there is one: the
    // leader's lap, or the chequered flag once the finish lap is complete.
    const float map_bottom = std::isfinite(in.map_bottom) ? std::max(in.map_bottom, 0.0f) : 0;
    const float bw = unit * 5, bh = unit * 1.4f, bx = float(in.width) - bw - unit, by = map_bottom + unit;
    // Before the finish the box shows the leader's next lap: white for the final lap, green
    // otherwise.
    if (in.leader_laps < in.finish_lap) {
        bool last = in.leader_laps + 1 == in.finish_lap;
        d.rect(bx, by, bx + bw, by + bh, last ? Rgba{1, 1, 1, 1} : Rgba{0, 0.8f, 0, 1});
        d.text(string_printf("Lap %d", in.leader_laps + 1), bx + unit * 0.4f, by + unit * 0.2f, unit, {0, 0, 0, 1}, false);
    } else {
        // From the finish lap on, an 8x3 grid of alternating black and white cells fills the same
        // box.
        const int cols = 8, rows = 3;
        for (int r = 0; r < rows; r++)
            for (int c = 0; c < cols; c++) {
                float cx = bx + bw * float(c) / cols, cy = by + bh * float(r) / rows;
                Rgba col = (r + c) % 2 ? Rgba{0, 0, 0, 1} : Rgba{1, 1, 1, 1};
                d.rect(cx, cy, cx + bw / cols, cy + bh / rows, col);
            }
    }
    return d;
}
