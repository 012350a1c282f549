// The menu pages as draw lists: the translucent backdrop, a grid of lines
// in the largest 4:3 area of the window, the title box, the items with the
// highlighted one lit, and each item's rectangle recorded for the pointer.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "physics/bike.h"
#include "physics/catalogue.h"
#include "physics/ride.h"
#include "ui/layout/ui_layout.h"

namespace {

// Builds one menu page's draw list from the host's state: a full-window backdrop, a title box, the
// page's items placed row by row on a grid fitted to the largest centred 4:3 area, then
// page-specific texts below the items. layout_menu is the entry point: it resets the highlight
// when the shown page changes and refills st.rects and st.bars with one slot per item, so pointer
// handling can hit-test by the same index that menu_page_items returned. draw_item draws each item
// at the position item_row gives it. The row just below the lowest drawn item is handed to
// draw_page_texts as its starting row.
constexpr Rgba BACKDROP{0, 0, 0, 0.6f};
constexpr Rgba TITLE_BOX{0.15f, 0.25f, 0.55f, 0.9f};
constexpr Rgba HIGHLIGHT{1, 1, 1, 0.22f};
constexpr Rgba LABEL{1, 1, 1, 1};
constexpr Rgba VALUE{1, 0.85f, 0.4f, 1};
constexpr Rgba BAR_BACK{0.25f, 0.25f, 0.25f, 0.9f};
constexpr Rgba BAR_FILL{0.95f, 0.55f, 0.1f, 0.95f};
constexpr Rgba SHADED_ROW{1, 1, 1, 0.08f};

// Lines of `lines` fill the height of the largest 4:3 area in the window.
struct Grid {
    // Pixel rectangle of the 4:3 area plus the height of one row; y() measures rows from top in
    // units of line, and fractional rows are allowed.
    float left = 0, top = 0, width = 0, height = 0, line = 0;
    float y(float row) const { return top + row * line; }
    float right() const { return left + width; }
};
// Example: a 1920x1080 window gives height min(1080, 1440) = 1080, width 1440, left 240, top 0,
// and with 32 lines each row is 33.75 px; an 800x800 window gives height 600, width 800, top 100.
// lines must be non-zero, which page_lines always supplies.
Grid grid_for(int w, int h, int lines) {
    Grid g;
    g.height = std::min(float(h), float(w) * 3 / 4);
    g.width = g.height * 4 / 3;
    g.left = (float(w) - g.width) / 2;
    g.top = (float(h) - g.height) / 2;
    g.line = g.height / float(lines);
    return g;
}

// Pixel width as layout_text_width's result multiplied by the font size; it is the measure used
// for centring, right-aligning and placing the number bars.
float text_px(const std::string& t, float size) { return layout_text_width(t) * size; }

// Shifts the text left by half its measured width so it is centred on cx.
void centred(DrawList& d, const std::string& t, float cx, float y, float size, Rgba c) {
    d.text(t, cx - text_px(t, size) / 2, y, size, c);
}

// Returns nullptr for pages with no title box, which keeps the items starting at row 1. An
// out-of-range series or chooser index returns an empty string, so the box is still drawn, only
// without text.
const char* page_title(MenuPage page, const MenuState& st, const MenuHost& h) {
    // Indexed directly by st.chooser, so the order must follow the chooser values below
    // CHOOSER_NONE.
    static const char* const chooser_titles[] = {"Choose Track", "Choose Bike", "Choose Riding Gear", "Choose Helmet",
                                                 "Choose Bike Graphics", "Choose Wheel Graphics"};
    switch (page) {
        case MENU_NEW_RACE: return "New Race";
        case MENU_PLAYBACK: return "Playback Race";
        case MENU_SERIES_LIST: return "Points Series";
        case MENU_SERIES:
            // Checked against the host's list so a negative or too-large index gives an empty
            // title instead of an out-of-range read.
            return st.series >= 0 && st.series < int(h.series.size()) ? h.series[size_t(st.series)].c_str() : "";
        case MENU_TIME_TRIAL: return "Time Trial";
        case MENU_BIKE_SETUP: return "Bike Setup";
        case MENU_SUSPENSION: return "Suspension and Gearing";
        case MENU_STABILITY: return "Advanced Stability Setup";
        case MENU_GRAPHICS: return "Graphics/Sound Setup";
        case MENU_ADVANCED_GRAPHICS: return "Advanced Graphics Setup";
        case MENU_CONTROLS: return "Customize Controls";
        case MENU_MULTIPLAYER: return "Multiplayer";
        case MENU_CHOOSER: return st.chooser < CHOOSER_NONE ? chooser_titles[st.chooser] : "";
        default: return nullptr;
    }
}

// Rows per grid height: the graphics and suspension pages get 36 or 40 smaller rows instead of 32,
// which also shrinks their item text, since text size comes from g.line.
int page_lines(MenuPage page) {
    if (page == MENU_GRAPHICS) return 36;
    if (page == MENU_SUSPENSION) return 40;
    return 32;
}

// Two-decimal text of a number item; it is also applied to the item's maximum to size the value
// box.
std::string number_text(double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%.2f", v);
    return b;
}

// The physical value beside a "Suspension and Gearing" item, "" for none.
std::string physical_value(const MenuItem& m) {
    // Only number items with a setup key get a value. The bike's spec is looked up from the
    // current "bike" setup text on each call.
    if (!m.setup_key || !m.number) return "";
    const BikeSpec& s = bike_spec(find_bike_model(setup_text("bike").c_str()));
    // The slider value is read as a percentage: 0..100 becomes f in 0..1, which interpolates
    // linearly between the spec's two range ends; value 25 over a range {2, 6} gives 3 before the
    // unit factor is applied.
    const double f = std::clamp(m.number->value * 0.01, 0.0, 1.0);
    auto range = [f](const float r[2]) { return r[0] + f * (r[1] - r[0]); };
    const std::string key = m.setup_key;
    char b[64] = "";
    // Each key multiplies the interpolated spec value by a fixed factor for the unit printed after
    // it. A key matching none of these leaves b empty, so nothing is drawn.
    if (key == "fork_spring_rate_adjustment") std::snprintf(b, sizeof b, "%.3f kg/mm", range(s.fork.spring_rate) * 0.00074408197);
    if (key == "fork_preload_adjustment") std::snprintf(b, sizeof b, "%.2f mm", range(s.fork.preload) * 304.8);
    if (key == "fork_oil_level_adjustment") std::snprintf(b, sizeof b, "%.2f mm", range(s.fork.air_gap) * 304.8);
    if (key == "shock_spring_rate_adjustment") std::snprintf(b, sizeof b, "%.2f kg/mm", range(s.shock.spring_rate) * 0.0014881639);
    if (key == "shock_preload_adjustment") std::snprintf(b, sizeof b, "%.2f mm", range(s.shock.preload) * 304.8);
    // The sprocket keys add the raw slider value to the spec's tooth count instead of
    // interpolating a range.
    if (key == "front_sprocket_adjustment") std::snprintf(b, sizeof b, "%.2f teeth", s.front_sprocket + m.number->value);
    if (key == "rear_sprocket_adjustment") std::snprintf(b, sizeof b, "%.2f teeth", s.rear_sprocket + m.number->value);
    return b;
}

// What is drawn beside an "Advanced Graphics Setup" item.
std::string availability(const MenuItem& m, const MenuHost& h) {
    // Items are recognised by the address of the config field their list edits, so both the list
    // and the host's config are required.
    if (!m.list || !h.config) return "";
    // Render-texture mode reads "Not Available" only when Hardware/Direct is chosen and the host
    // reports no framebuffer objects; any other choice reads "Available".
    if (m.list == &h.config->render_texture)
        return std::string(m.list->text()) == "Hardware/Direct" && !h.framebuffer_objects ? "Not Available" : "Available";
    if (m.list == &h.config->use_shader) return h.shaders ? "Available" : "Not Available";
    return "";
}

// Pixel bounds of one item's row, with x0,y0 at the top left and x1,y1 at the bottom right.
struct Row {
    float x0, y0, x1, y1;
};

// One item in its row; the number item's bar ends are returned.
std::array<float, 2> draw_item(DrawList& d, const MenuState& st, const MenuHost& h, const MenuItem& m, Row r,
                               float size, bool centre, bool lit) {
    // Stays {0,0} except for a number item that has room for a bar; layout_menu stores the
    // returned pair as that item's slider ends.
    std::array<float, 2> bar{0, 0};
    // Half the font size, used as the left inset for labels and the right inset for trailing
    // notes.
    const float pad = size * 0.5f;
    // Buttons and entries show only their label: centred on the main menu, otherwise left-aligned.
    if (m.kind == ITEM_BUTTON || m.kind == ITEM_ENTRY) {
        if (centre) centred(d, m.label, (r.x0 + r.x1) / 2, r.y0, size, LABEL);
        else d.text(m.label, r.x0 + pad, r.y0, size, LABEL);
        return bar;
    }
    d.text(m.label, r.x0 + pad, r.y0, size, LABEL);
    // Values start at the row's horizontal midpoint, so a label has only the left half of the row.
    const float vx = r.x0 + (r.x1 - r.x0) * 0.5f;
    switch (m.kind) {
        case ITEM_LIST: {
            // Text being typed replaces the shown choice only while it is non-empty and belongs to
            // this list.
            const bool typing = st.typed_owner == m.list && !st.typed.empty();
            d.text(list_choice_text(*m.list, typing ? st.typed : ""), vx, r.y0, size, VALUE);
            std::string note = availability(m, h);
            if (!note.empty()) d.text(note, r.x1 - text_px(note, size) - pad, r.y0, size, LABEL);
            break;
        }
        case ITEM_NUMBER: {
            const NumberItem& n = *m.number;
            // The value box fits the larger of the maximum and 1000 at two decimals, so items with
            // small ranges still get at least that width.
            const float box = text_px(number_text(std::max(n.max, 1000.0)), size) + pad;
            d.rect(vx, r.y0, vx + box, r.y1, BAR_BACK);
            d.text(number_text(n.value), vx + pad / 2, r.y0, size, VALUE);
            std::string phys = physical_value(m);
            float bar_right = r.x1 - pad;
            if (!phys.empty()) {
                // A physical value reserves a width measured from a fixed sample string, so the
                // bar's right end lines up across rows whatever text is printed.
                bar_right -= text_px("0000.000 kg/mm", size);
                d.text(phys, bar_right + pad, r.y0, size, LABEL);
            }
            // The bar runs from just past the value box to the reserved right edge. A row too
            // narrow for it gets {0,0}, which draws zero-width rects and is recorded as the slider
            // ends.
            bar = {vx + box + pad, bar_right};
            if (bar[1] <= bar[0]) bar = {0, 0};
            // Fill is the clamped fraction of min..max; when max <= min the bar is empty instead
            // of dividing by zero. Value 30 in 0..120 fills a quarter.
            float f = n.max > n.min ? float(std::clamp((n.value - n.min) / (n.max - n.min), 0.0, 1.0)) : 0;
            const float y0 = r.y0 + size * 0.25f, y1 = r.y1 - size * 0.25f;
            d.rect(bar[0], y0, bar[1], y1, BAR_BACK);
            d.rect(bar[0], y0, bar[0] + (bar[1] - bar[0]) * f, y1, BAR_FILL);
            break;
        }
        case ITEM_TEXT: {
            const TextField& t = *m.field;
            d.text(t.text, vx, r.y0, size, VALUE);
            // The text cursor is drawn only on the highlighted row.
            if (lit) {
                // The cursor index is clamped into the text so substr never runs past its end; its
                // x is the width of the text before it.
                const size_t at = size_t(std::clamp(t.cursor, 0, int(t.text.size())));
                const float cx = vx + text_px(t.text.substr(0, at), size);
                d.rect(cx, r.y1 - size * 0.12f, cx + size * 0.5f, r.y1, VALUE);
            }
            break;
        }
        case ITEM_BINDING: {
            // The prompt shows while the host's capture callback names this item's target; with no
            // callback set there is never a capture.
            const bool capturing = h.capturing && h.capturing() == m.target;
            d.text(capturing ? "<<PRESS A KEY>>" : binding_display_text(*m.binding), vx, r.y0, size, VALUE);
            break;
        }
        default: break;
    }
    return bar;
}

// Rows of the items: one column below the title; the main menu centred;
// the 40 gates of "New Race" in two columns of 20.
Row item_row(MenuPage page, const Grid& g, int i, float first_row) {
    // Rows keep half a line of margin on each side; by default item i sits i rows below first_row.
    const float margin = g.line * 0.5f;
    Row r{g.left + margin, 0, g.right() - margin, 0};
    float row = first_row + float(i);
    // On New Race, items 0-6 run down one column, and items from 7 on are gates at rows 7..26
    // below first_row: the first 20 in the left half, the next 20 in the right. Item 30 is gate
    // 23, at row first_row+10 in the right column.
    if (page == MENU_NEW_RACE && i >= 7) {
        const int gate = i - 7;
        row = first_row + 7 + float(gate % 20);
        const float mid = g.left + g.width / 2;
        r.x0 = gate < 20 ? g.left + margin : mid;
        r.x1 = gate < 20 ? mid : g.right() - margin;
    }
    // Main-menu items ignore first_row and sit in the middle 40% of the width, from row 9 and 1.5
    // rows apart.
    if (page == MENU_MAIN) {
        r.x0 = g.left + g.width * 0.3f;
        r.x1 = g.left + g.width * 0.7f;
        row = 9 + float(i) * 1.5f;
    }
    r.y0 = g.y(row);
    r.y1 = r.y0 + g.line;
    return r;
}

void draw_quit_page(DrawList& d, const Grid& g, const MenuHost& h) {
    const float cx = g.left + g.width / 2;
    d.picture("!@title.png", cx - g.width * 0.4f, g.y(4), cx + g.width * 0.4f, g.y(4) + g.width * 0.2f);
    centred(d, "Press any key to exit or ESC to keep playing", cx, g.y(16), g.line, LABEL);
    // Keeping only the fractional part of twice the clock above 0.5 makes the warning blink: it
    // shows for 0.25 of every 0.5 units of h.now.
    double twice = 2 * h.now;
    if (h.editor_modified && twice - std::floor(twice) > 0.5)
        centred(d, "Track has been modified since last save!  Think about it!!!", cx, g.y(19), g.line, {1, 0.2f, 0.2f, 1});
}

// Drawn one per grid line by layout_menu when the host lists no demos.
const char* const NO_DEMOS_LINES[] = {
    "No demos yet.",
    "To make one, set \"Record Demo\" to \"Yes\" on the New Race page and race.",
    "The race is kept as \"default\" once the next race starts or the game ends.",
};

// Texts a page shows beside its items, from row `after` (below the last item).
void draw_page_texts(DrawList& d, MenuPage page, const Grid& g, const MenuState& st, const MenuHost& h, float after,
                     const std::string& highlighted) {
    // Page texts are inset one line height from the grid's left edge.
    const float x = g.left + g.line;
    if (page == MENU_BIKE_SETUP && highlighted == "Lean Indicator") {
        // What the wedge over the riding view is.
        const float size = g.line * 0.8f;
        d.text("A shaded wedge at the centre, from the horizontal to the lean of", x, g.y(after + 2.5f), size, LABEL);
        d.text("the bike against the ground under it; red past 36 degrees.", x, g.y(after + 3.5f), size, LABEL);
    }
    if (page == MENU_MAIN) {
        // The notice stays opaque until the clock reaches 9, fades linearly, and is invisible from
        // 10 on; at 9.5 its alpha is 0.5.
        const float a = float(std::clamp(10 - h.now, 0.0, 1.0));
        const float size = g.line * 0.6f, cx = g.left + g.width / 2;
        centred(d, "Although this software depicts real objects and places, it is not", cx, g.y(29), size, {1, 1, 1, a});
        centred(d, "endorsed by or affiliated with any of the subjects depicted.", cx, g.y(29) + size, size, {1, 1, 1, a});
    } else if (page == MENU_SERIES && h.series_lines) {
        // The series table starts one row below the items. The first column sits at x, and column
        // c after it at (c + 0.5) elevenths of the width.
        float row = after + 1;
        const float size = g.line * 0.8f, column = g.width / 11;
        for (const MenuTableRow& r : h.series_lines(st.series)) {
            if (r.shaded) d.rect(g.left, g.y(row), g.right(), g.y(row + 1), SHADED_ROW);
            for (size_t c = 0; c < r.cells.size(); c++) {
                const Rgba colour = c == 0 && r.grey_first ? Rgba{0.6f, 0.6f, 0.6f, 1} : LABEL;
                d.text(r.cells[c], x + column * float(c > 0 ? c + 0.5f : 0), g.y(row), size, colour);
            }
            row += 1;
        }
    } else if (page == MENU_MULTIPLAYER && h.server_riders) {
        std::vector<MenuTableRow> rows = h.server_riders();
        // With no riders nothing is drawn, not even the header.
        if (rows.empty()) return;
        // The header goes in at index 0, so the i % 2 test below shades every other rider row,
        // starting with the second rider.
        rows.insert(rows.begin(), MenuTableRow{{"Slot", "Ping", "No.", "Bike", "Name"}, false, false});
        // Columns as fractions of the page's width: short figures, then the
        // bike's model name and the rider's name.
        static const float COLUMNS[] = {0, 0.09f, 0.19f, 0.28f, 0.55f};
        const float size = g.line * 0.8f;
        float row = after + 1;
        for (size_t i = 0; i < rows.size(); i++, row += 1) {
            if (i > 0 && i % 2 == 0) d.rect(g.left, g.y(row), g.right(), g.y(row + 1), SHADED_ROW);
            // Cells beyond the five column positions are dropped.
            for (size_t c = 0; c < rows[i].cells.size() && c < std::size(COLUMNS); c++)
                d.text(rows[i].cells[c], x + g.width * COLUMNS[c], g.y(row), size, LABEL);
        }
    } else if ((page == MENU_BIKE_SETUP || page == MENU_SUSPENSION || page == MENU_STABILITY) && h.setup_waits &&
               h.setup_waits()) {
        // Why "Mechanic can't keep up": a moving bike takes no setup.
        const float size = g.line * 0.8f;
        const Rgba warn{1, 0.2f, 0.2f, 1};
        d.text("The bike is moving: changes are kept and go onto it when you", x, g.y(after + 0.5f), size, warn);
        d.text("change a setting while it stands still, or at the next start.", x, g.y(after + 1.5f), size, warn);
    } else if (page == MENU_GRAPHICS && h.config) {
        const float size = g.line * 0.8f;
        // The preset caption sits at fixed row 5 in the right half, wherever the items end.
        d.text(graphics_preset_caption(*h.config), g.left + g.width * 0.55f, g.y(3 + 2), size, LABEL);
        d.text("Some settings will not take effect until next restart", x, g.y(after + 0.5f), size, {1, 0.2f, 0.2f, 1});
        d.text("Driver info:", x, g.y(after + 1.5f), size, LABEL);
        // The host's driver list is read at indices 0 to 2, so it must hold at least three
        // entries.
        for (int i = 0; i < 3; i++) d.text(h.driver[size_t(i)], x, g.y(after + 2.5f + float(i)), size, LABEL);
    }
}

}  // namespace

// Call once per frame. st.rects and st.bars are cleared first, so the early returns (no page,
// console, empty window, quit page) leave no hit targets.
DrawList layout_menu(MenuState& st, MenuPage page, const MenuHost& h, int width, int height) {
    DrawList d;
    // Switching pages puts the highlight back on the first item; staying on the same page keeps
    // it.
    if (st.shown != page) {
        st.shown = page;
        st.highlight = 0;
    }
    st.rects.clear();
    st.bars.clear();
    // The no-menu and console states draw nothing here, not even the backdrop.
    if (page == MENU_NONE || page == MENU_CONSOLE || width <= 0 || height <= 0) return d;
    d.rect(0, 0, float(width), float(height), BACKDROP);
    const Grid g = grid_for(width, height, page_lines(page));
    if (page == MENU_QUIT) {
        draw_quit_page(d, g, h);
        return d;
    }
    float first_row = 1;
    if (const char* title = page_title(page, st, h)) {
        // The title box always uses a 32-line grid, so it keeps the same size on pages with denser
        // grids.
        const Grid t = grid_for(width, height, 32);
        d.rect(t.left + t.width * 0.2f, t.y(0.5f), t.right() - t.width * 0.2f, t.y(2.25f), TITLE_BOX);
        centred(d, title, t.left + t.width / 2, t.y(0.875f), t.line, LABEL);
        // Converts the title's bottom, 2.75 rows of the 32-line grid, into rows of the page grid;
        // on a 40-line page that is 2.75*40/32 = 3.4375 rows.
        first_row = 2.75f * t.line / g.line;
    }
    std::vector<MenuItem> items = menu_page_items(st, page, h);
    // One slot for every item, empty ones included, so indices match items; empty items keep a
    // zero rectangle and zero bar ends.
    st.rects.assign(items.size(), MenuRect{});
    st.bars.assign(items.size(), {0, 0});
    float last = first_row;
    for (size_t i = 0; i < items.size(); i++) {
        if (items[i].empty) continue;  // nothing drawn: no rectangle to hit
        Row r = item_row(page, g, int(i), first_row);
        if (int(i) == st.highlight) d.rect(r.x0, r.y0, r.x1, r.y1, HIGHLIGHT);
        // Item text is 85% of a row's height.
        st.bars[i] = draw_item(d, st, h, items[i], r, g.line * 0.85f, page == MENU_MAIN, int(i) == st.highlight);
        st.rects[i] = {r.x0, r.y0, r.x1, r.y1};
        // last holds, in rows from the grid top, the bottom of the lowest drawn item;
        // draw_page_texts starts its texts from there.
        last = std::max(last, (r.y1 - g.top) / g.line);
    }
    // Label of the highlighted item, or empty when the highlight is out of range; draw_page_texts
    // uses it to show help for a particular item.
    const std::string highlighted =
        st.highlight >= 0 && st.highlight < int(items.size()) ? items[size_t(st.highlight)].label : "";
    draw_page_texts(d, page, g, st, h, last, highlighted);
    // An empty demo list says how a demo is made, where the entries would be.
    if (page == MENU_PLAYBACK && h.demos.empty()) {
        const float x = g.left + g.line, size = g.line * 0.8f;
        // The demo hint starts where item 3's row would be.
        const float top = item_row(page, g, 3, first_row).y0;
        for (size_t i = 0; i < std::size(NO_DEMOS_LINES); i++)
            d.text(NO_DEMOS_LINES[i], x, top + float(i) * g.line, size, LABEL);
    }
    return d;
}
