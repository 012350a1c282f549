#include "app/app.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "image/image.h"

void take_window_events(ZumiWindow* w, double instant, bool all, const std::function<void(const ZumiEvent&)>& handle) {
    ZumiEvent e;
    while (all ? zumi_next_event(w, &e) : zumi_next_event_until(w, instant, &e)) handle(e);
}

namespace {
bool is_esc(const App& app, int code) { return code >= 0 && code == menu_key_code(app, "esc"); }

// Previous (-1) or Next (+1) Bike: watching others (or spying, or warming up
// on a server without a race place) moves the view along the running order;
// riding, the view stays on the player's bike.
void step_viewed_bike(App& app, int direction) {
    Race* g = app.world.race.get();
    if (!app.track_loaded || !g) return;
    bool may = local_ridden_slot(app) == NO_SLOT || (app_connected(app) && !g->race_place) || app.program.config.spy != 0;
    if (may) g->viewed_slot = step_viewed_slot(viewing_order(*g), g->viewed_slot, direction);
}

// A digit picks a track camera (0 the free one). Watching, the trackside
// view shows it at once; riding, the view stays on the player's own bike
// (the trackside view is for watching), and the player is told so.
void show_track_camera(App& app, int digit) {
    Program& p = app.program;
    Trackside& t = app.world.track.trackside;
    t.camera = camera_for_digit(digit, int(t.cameras.size()));
    if (p.view == ViewMode::EDITOR) return;
    if (local_ridden_slot(app) == NO_SLOT || p.config.spy != 0) p.view = ViewMode::TRACKSIDE;
    else con_print("Track cameras show while you watch a race; riding, the view stays on your bike (Tab: chase view)\n");
}

int digit_of(const App& app, int code) {
    for (size_t d = 0; d < app.digit_key_codes.size(); d++)
        if (code >= 0 && app.digit_key_codes[d] == code) return static_cast<int>(d);
    return -1;
}

constexpr int EDITOR_ARROW_SCANS[4] = {SCAN_LEFT, SCAN_RIGHT, SCAN_UP, SCAN_DOWN};

// The editor sees a key first: typed characters are its commands, the
// arrows move its cursor, and other keys do nothing there (riding keys mean
// nothing over the editor) except Tab and the chat key.
bool editor_key(App& app, int code) {
    if (is_typed_char_code(code)) return world_editor_key(app.world, code);
    // An arrow moves the cursor a step at once and on at the editor's tics
    // while it is held.
    static const float STEP[4][2] = {{-EDITOR_CURSOR_STEP, 0}, {EDITOR_CURSOR_STEP, 0}, {0, -EDITOR_CURSOR_STEP},
                                     {0, EDITOR_CURSOR_STEP}};
    for (int k = 0; k < 4; k++)
        if (code == key_code(EDITOR_ARROW_SCANS[k])) {
            world_editor_tic(app.world, STEP[k][0], STEP[k][1]);
            return true;
        }
    if (code == key_code(SCAN_TAB)) return false;
    return is_key_code(code) && code != app.program.config.bindings[BIND_CONSOLE].key_code;
}

// A pressed key with no menu page shown.
void riding_key(App& app, int code) {
    Program& p = app.program;
    if (p.view == ViewMode::EDITOR && app.track_loaded && editor_key(app, code)) return;
    const bool connected = app_connected(app);  // a server's race never pauses
    for (int i = RIDING_BINDING_COUNT; i < BINDING_COUNT; i++) {
        if (p.config.bindings[static_cast<size_t>(i)].key_code != code || code < 0) continue;
        if (i == BIND_CONSOLE) {
            open_console(app, zumi_time());
            return;
        }
        if (i == BIND_PAUSE && !connected) p.paused = !p.paused;
        if (i == BIND_STEP && p.paused && app.track_loaded) run_tic(app.world);
        if (i == BIND_SCREENSHOT && p.view != ViewMode::EDITOR) app.screenshot_pending = true;
        if ((i == BIND_REWIND || i == BIND_SKIP) && app.track_loaded)
            world_seek_demo(app.world, i == BIND_REWIND ? -1 : 1);
        if (i == BIND_PREV) step_viewed_bike(app, -1);
        if (i == BIND_NEXT) step_viewed_bike(app, +1);
    }
    if (code == key_code(SCAN_TAB)) {
        if (p.view == ViewMode::EDITOR) {
            world_editor_leave(app.world);  // the bikes settle on the edited ground
            p.view = ViewMode::CHASE;
        } else {
            p.view = next_view_mode(p.view, p.options.editor);
            if (p.view == ViewMode::EDITOR) world_editor_enter(app.world);
        }
    }
    int digit = digit_of(app, code);
    if (digit >= 0 && app.track_loaded) show_track_camera(app, digit);
}
}  // namespace

std::vector<int> viewing_order(const Race& g) {
    std::vector<int> order;
    for (int s = 0; s < SLOT_COUNT; s++)
        if (g.slots[static_cast<size_t>(s)].bike) order.push_back(s);
    return order;
}

void handle_event(App& app, const ZumiEvent& e) {
    Program& p = app.program;
    if (e.code == CODE_CLOSE) {
        app.close_requested = true;
        return;
    }
    for (int i = 0; i < RIDING_BINDING_COUNT; i++) {
        InputBinding& b = p.config.bindings[static_cast<size_t>(i)];
        if (!b.is_axis() && b.key_code == e.code) b.value = e.pressed ? 1.0f : 0.0f;
    }
    if (is_pointer_button(app, e.code)) app.pointer_held = e.pressed;
    for (int k = 0; k < 4; k++)
        if (e.code == key_code(EDITOR_ARROW_SCANS[k])) app.editor_arrows[size_t(k)] = e.pressed && p.view == ViewMode::EDITOR;
    if (!e.pressed) return;
    if (capture_active(app.capture)) {  // keys go to the capture, not the menus
        capture_key_event(app, e);
        return;
    }
    const MenuPage before = p.menu;
    if (is_esc(app, e.code)) {
        // Shows the main menu with none shown; hides any page shown and goes
        // on as a riding key.
        if (p.menu == MENU_NONE) {
            show_menu_page(app.menus, p.menu, MENU_MAIN);
            app.menu_page_changed = true;
            return;
        }
        show_menu_page(app.menus, p.menu, MENU_NONE);
        app.menu_page_changed = true;
    } else if (p.menu == MENU_CONSOLE) {
        console_event(app, e);
        return;
    } else if (p.menu != MENU_NONE) {
        // A page shown by an earlier event of this frame does not take the
        // keys that came with it (the typed character of the Enter that
        // opened the quit page).
        if (!app.menu_page_changed) menu_event(app, e);
        if (p.menu != before) app.menu_page_changed = true;
        if (p.menu == MENU_PLAYBACK && before != MENU_PLAYBACK) collect_demo_list(app);  // races recorded since
        return;
    }
    riding_key(app, e.code);
}

namespace {
// The first number from `number` up whose screenshot is not in the home folder.
int64_t first_free_screenshot(int64_t number) {
    std::string home = home_folder();
    for (;; number++) {
        char name[48];
        std::snprintf(name, sizeof name, "screenshot%03" PRId64 ".png", number);
        std::error_code ec;
        if (home.empty() || !std::filesystem::exists(home + name, ec)) return number;
    }
}
}  // namespace

void save_screenshot(App& app, int width, int height, const uint8_t* rgb_bottom_up) {
    if (app.next_screenshot < 0) app.next_screenshot = first_screenshot_number(build_file_index());
    // Never over a screenshot already there (written by another run, or
    // numbered past the index).
    app.next_screenshot = first_free_screenshot(app.next_screenshot);
    // Rows from the top for the image file.
    const size_t row = static_cast<size_t>(width) * 3;
    std::vector<uint8_t> top_down(row * static_cast<size_t>(height));
    for (int y = 0; y < height; y++)
        std::memcpy(&top_down[static_cast<size_t>(y) * row], rgb_bottom_up + static_cast<size_t>(height - 1 - y) * row, row);
    char name[48];
    std::snprintf(name, sizeof name, "@screenshot%03" PRId64 ".png", app.next_screenshot);
    if (write_png(name, top_down.data(), width, height, 3, 8)) con_printf("Saved \"%s\"\n", name + 1);
    app.next_screenshot++;
}
