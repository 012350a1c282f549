// Fuzz target: key and pointer sequences over the menu pages with a fake
// host. The first bytes choose how many tracks, demos and series the host
// lists; then every two bytes are one step: a key, a typed character, a
// pointer move, hover or click, a drawing at some window size, or a jump to
// a page. After every step the state must stay within its bounds.
#include <cmath>
#include <cstdint>
#include <string>

#include "physics/ride.h"
#include "ui/layout/ui_layout.h"

namespace {

// Traps on failure, so the fuzzer reports the step that broke a bound.
void check(bool ok) {
    if (!ok) __builtin_trap();
}

// A list with choices must select one of them; an empty list is not checked.
void check_list(const ListItem& l) {
    if (!l.choices.empty()) check(l.selected >= 0 && l.selected < int(l.choices.size()));
}
// The min and max may come in either order, so the value is checked between the smaller and the
// larger; NaN fails.
void check_number(const NumberItem& n) {
    check(std::isfinite(n.value) && n.value >= std::min(n.min, n.max) && n.value <= std::max(n.min, n.max));
}
// Text may fill the field's capacity but never pass it.
void check_field(const TextField& f) { check(int(f.text.size()) <= f.capacity); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first three bytes set the list sizes, so shorter inputs have nothing to run.
    if (size < 3) return 0;
    reset_rider_setup();
    Config config = default_config();
    MenuState st;
    MenuPage page = MENU_MAIN;
    MenuHost h;
    h.config = &config;
    int selected_track = 0;
    // Up to 44 tracks, 44 demos and 24 series, so zero-length lists are covered too.
    for (int i = 0; i < data[0] % 45; i++) h.tracks.push_back("track" + std::to_string(i));
    for (int i = 0; i < data[1] % 45; i++) h.demos.push_back({"demos/d" + std::to_string(i) + ".qzdemo", "d" + std::to_string(i)});
    for (int i = 0; i < data[2] % 25; i++) h.series.push_back("series" + std::to_string(i));
    // With no tracks, nothing is selected (-1).
    h.selected_track = [&] { return h.tracks.empty() ? -1 : selected_track; };
    h.select_track = [&](int i) {
        check(i >= 0 && i < int(h.tracks.size()));
        selected_track = i;
    };
    // Listed demo files start with "demos/", but the menu must pass them with an "@demos/" prefix.
    h.play_demo = [&](const std::string& file, const StartList&, bool) { check(file.rfind("@demos/", 0) == 0); };
    h.start_series_event = [&](int s, bool) { check(s >= 0 && s < int(h.series.size())); };
    h.reset_points = [&](int s) { check(s >= 0 && s < int(h.series.size())); };
    // Skin kind 1 has no skins, so the pages meet an empty choice list.
    h.skins = [](int which, const std::string&) {
        return which == 1 ? std::vector<std::string>{} : std::vector<std::string>{"a.png", "b.png"};
    };
    int capturing = -1;
    h.start_capture = [&](int b) {
        check(b >= 0 && b < BINDING_COUNT);
        capturing = b;
    };
    h.capturing = [&] { return capturing; };
    float px = 0, py = 0;
    int width = 640, height = 480;
    // Steps are byte pairs from index 3 on; a trailing odd byte is ignored.
    for (size_t i = 3; i + 1 < size; i += 2) {
        const uint8_t op = data[i], arg = data[i + 1];
        h.now = double(i) * 0.25;
        switch (op % 8) {
            // arg % 11 picks one of the eleven key kinds that start at MKEY_UP.
            case 0: menu_key(st, page, h, {MenuKeyKind(MKEY_UP + arg % 11), 0}, px, py); break;
            case 1: menu_key(st, page, h, {MKEY_CHAR, arg}, px, py); break;
            case 2:
                // Maps arg 0..255 onto 0..width; the last drawn width is used.
                px = float(arg) * float(width) / 255;
                menu_key(st, page, h, {MKEY_MOVE, 0}, px, py);
                break;
            case 3:
                py = float(arg) * float(height) / 255;
                menu_hover(st, page, px, py);
                break;
            case 4: menu_key(st, page, h, {MKEY_CURSOR_LEFT, 0}, px, py); break;
            case 5:
                // Degenerate sizes are included: arg 15 gives width 0 and height 1, and arg 1
                // gives 71 by 51.
                width = arg % 3 == 0 ? 0 : 64 + arg * 7;
                height = arg % 5 == 0 ? 1 : 48 + arg * 3;
                layout_menu(st, page, h, width, height);
                break;
            case 6:
                // Jumps are taken only while no page or the quit page is shown, to one of 14 pages
                // from MENU_QUIT on.
                if (page == MENU_NONE || page == MENU_QUIT) show_menu_page(st, page, MenuPage(MENU_QUIT + arg % 14));
                break;
            case 7:
                // The outside changes values under the menus: the setup and
                // degenerate number items.
                if (arg & 1) read_setup_line("name", std::string(arg, 'n').c_str());
                // A zero or negative step makes the fov item degenerate.
                if (arg & 2) config.fov.step = (arg & 4) ? 0 : -1;
                // A volume range of a single value.
                if (arg & 8) config.volume.min = config.volume.max = 3;
                // A server name up to 255 characters long, written under the menus.
                if (arg & 16) config.server_name = std::string(arg, 's');
                break;
        }
        check(st.typed.size() <= 255);
        // Page indices must stay inside the page counts, even after the list sizes stay fixed and
        // pages are jumped.
        check(st.playback_page >= 0 && st.playback_page < paged_list_pages(int(h.demos.size())));
        check(st.series_page >= 0 && st.series_page < paged_list_pages(int(h.series.size())));
        std::vector<MenuItem> items = menu_page_items(st, page, h);
        // The highlight is checked only when the page has items and is the one shown.
        if (!items.empty() && st.shown == page) check(st.highlight >= 0 && st.highlight < int(items.size()));
        for (const MenuItem& m : items) {
            if (m.list) check_list(*m.list);
            // Numbers are range-checked only when their step is positive and their range is not
            // empty, which leaves out the items made degenerate above.
            if (m.number && m.number->step > 0 && m.number->max > m.number->min) check_number(*m.number);
            if (m.field) check_field(*m.field);
        }
        // The setup texts stay capped at 63 and 3 characters, even after a "name" of up to 255
        // characters was read.
        check(setup_text("name").size() <= 63 && setup_text("number").size() <= 3);
    }
    return 0;
}
