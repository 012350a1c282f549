// The menu pages in the program: keys and the pointer to the menu state,
// its host over the world and the program, the start-up lists it offers,
// and the page drawn over the frame.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "app/app.h"
#include "physics/ride.h"
#include "physics/world.h"
#include "ui/ui.h"

namespace {

// Checks run in a fixed order: the synthetic pointer-move code first, then typed characters, which
// carry their code, and then the named menu keys. A code that is both a typed character and the
// code bound to a name such as "enter" therefore comes back as MKEY_CHAR. Any code that matches
// nothing becomes MKEY_OTHER.
MenuInput menu_input_of(const App& app, int code) {
    if (code == MENU_MOVE_CODE) return {MKEY_MOVE, 0};
    if (is_typed_char_code(code)) return {MKEY_CHAR, code};
    static const std::pair<const char*, MenuKeyKind> keys[] = {
        {"up", MKEY_UP},       {"down", MKEY_DOWN},   {"left", MKEY_LEFT},
        {"right", MKEY_RIGHT}, {"enter", MKEY_ENTER}, {"keypad enter", MKEY_KEYPAD_ENTER},
        {"cursor-left", MKEY_CURSOR_LEFT}, {"page up", MKEY_PAGE_UP}, {"page down", MKEY_PAGE_DOWN}};
    // The code >= 0 test means a negative code never matches a named key.
    for (const auto& [name, kind] : keys)
        if (code >= 0 && code == menu_key_code(app, name)) return {kind, 0};
    return {MKEY_OTHER, 0};
}

// Finds the first track whose folder equals the world's selected folder, or returns -1 when the
// selection is in no entry of the list.
int track_index(const App& app) {
    for (size_t i = 0; i < app.tracks.size(); i++)
        if (app.tracks[i].folder == app.world.selected_track) return int(i);
    return -1;
}

// The choices of a skin list after its "default": the shown names.
std::vector<std::string> skin_files(int which, const std::string& bike) {
    const SkinList& list = skin_list(which, bike);
    // Copies every name after the first one, so index 0 of the result is the list's second name.
    return {list.names.begin() + 1, list.names.end()};
}

// The series page's lines below the buttons: the next event (or the final
// standings) and the standings tables.
std::vector<MenuTableRow> series_lines(const App& app, int index) {
    const auto& list = app.world.series.list;
    // An index outside the series list gives an empty table, not an error.
    if (index < 0 || index >= int(list.size())) return {};
    const Series& s = list[size_t(index)];
    char line[1024];
    // The %.900s cap leaves room in the 1024-byte line for the prefix. For example, with 3 events
    // and completed at 1, the line names events[1]; once completed reaches 3, it shows the final
    // standings.
    if (s.completed < int(s.events.size()))
        std::snprintf(line, sizeof line, "Next Event: %.900s", s.events[size_t(s.completed)].name.c_str());
    else
        std::snprintf(line, sizeof line, "%.900s Final Standings", s.name.c_str());
    // The heading is a row with one cell. Each standings table then adds a blank row, its header
    // row and its rider rows.
    std::vector<MenuTableRow> out{{{line}, false, false}};
    for (const StandingsTable& t : standings_tables(s, setup_text("number"))) {
        out.push_back({{}, false, false});
        out.push_back({t.header, false, false});
        // Shading restarts unshaded in each table and then alternates, row by row.
        bool shaded = false;
        for (const StandingsRow& r : t.rows) {
            // Each rider row holds the number and the total first, followed by one cell per round.
            MenuTableRow row{{r.number, r.total}, shaded, r.human};
            row.cells.insert(row.cells.end(), r.rounds.begin(), r.rounds.end());
            out.push_back(row);
            shaded = !shaded;
        }
    }
    return out;
}

// The Multiplayer page's table while racing on a server: the player (start
// code 1) and the server's riders (5), each with its lag in milliseconds.
std::vector<MenuTableRow> server_rider_rows(const NetClient& n) {
    std::vector<MenuTableRow> rows;
    // The table stays empty unless the socket is open and the client is in the racing state.
    if (!net_socket_open(n) || n.state != NET_RACING) return rows;
    for (int s = 0; s < SLOT_COUNT; s++) {
        const NetSlot& r = n.slots[size_t(s)];
        if (r.start_code != 1 && r.start_code != 5) continue;
        // The lag in tics becomes milliseconds, truncated. It is multiplied in 64 bits before the
        // division, so a large lag cannot overflow; half a second's worth of tics gives 500.
        int ping_ms = int(int64_t(r.lag) * 1000 / TICS_PER_SECOND);
        rows.push_back({{std::to_string(s), std::to_string(ping_ms), r.description.number, r.description.bike,
                         r.description.name},
                        false,
                        false});
    }
    return rows;
}

void switch_video_mode(App& app, int mode) {
    Program& p = app.program;
    const std::vector<std::string>& modes = p.config.video_mode.choices;
    // A mode outside the configured choices is ignored, and video_mode is left as it was.
    if (mode < 0 || mode >= int(modes.size())) return;
    if (mode == 1) {
        zumi_set_windowed(app.window, p.config.xres, p.config.yres);
    } else {
        int w = 0, h = 0;  // 0: the desktop's size
        // Choices from index 2 on are read as "WxH", so "1024x768" gives 1024 and 768. Mode 0, or
        // a text that does not begin that way, leaves one or both sizes at 0.
        if (mode >= 2) std::sscanf(modes[size_t(mode)].c_str(), "%dx%d", &w, &h);
        zumi_set_fullscreen(app.window, w, h);
    }
    // draw_frame reads mode 1 as windowed and copies the window's size into xres and yres each
    // frame.
    p.video_mode = mode;
}

}  // namespace

void collect_demo_list(App& app) {
    const std::string ext = ".qzdemo";
    auto is_demo = [&ext](const std::string& name) {
        return name.rfind("demos/", 0) == 0 && name.size() > ext.size() && ends_with(name, ext.c_str());
    };
    // The index as built at start-up, and the demos recorded since (the home
    // folder's "demos" folder read now).
    std::set<std::string> names;
    for (const std::string& name : build_file_index())
        if (is_demo(name)) names.insert(name);
    // The error_code overload makes a missing or unreadable demos folder end the loop quietly
    // instead of throwing.
    std::error_code ec;
    const std::string home = home_folder();
    if (!home.empty())
        for (const auto& e : std::filesystem::directory_iterator(home + "demos", ec)) {
            std::string name = "demos/" + e.path().filename().string();
            if (e.is_regular_file(ec) && is_demo(name)) names.insert(name);
        }
    // The mapping is logged only on the first fill, while the list is still empty.
    bool verbose = app.program.options.verbose && app.demos.empty();
    app.demos.clear();
    for (const std::string& name : names) {
        std::string display = last_path_part(name);
        // Removes the extension, so "demos/run1.qzdemo" is shown as "run1".
        display.resize(display.size() - ext.size());
        app.demos.push_back({name, display});
        if (verbose) zumi_log("%s -> %s\n", name.c_str(), display.c_str());
    }
}

// A fresh host is built on each call, by both menu_event and draw_menu_page. The time, track
// names, demos and series names are copied as they stand when it is built. Its callbacks capture
// app by reference, so the host must not outlive app.
MenuHost program_menu_host(App& app) {
    Program& p = app.program;
    MenuHost h;
    h.config = &p.config;
    h.now = p.timing.real_time;
    h.rotate_lineup = p.options.rotate_lineup;
    for (const TrackListEntry& t : app.tracks) h.tracks.push_back(t.display_name);
    h.demos = app.demos;
    for (const Series& s : app.world.series.list) h.series.push_back(s.name);
    h.selected_track = [&app] { return track_index(app); };
    // An out-of-range index changes nothing. A valid one sets both the world's selected folder and
    // the configured track name from it.
    h.select_track = [&app](int i) {
        if (i < 0 || i >= int(app.tracks.size())) return;
        app.world.selected_track = app.tracks[size_t(i)].folder;
        app.program.config.track = track_config_name(app.world.selected_track);
    };
    h.skins = skin_files;
    h.start_race = [&app] { start_new_race(app); };
    h.start_time_trial = [&app] { start_time_trial(app); };
    h.play_demo = [&app](const std::string& file, const StartList& list, bool record) {
        // Any server connection is ended before the demo's race is reset.
        end_connection(app);
        app.program.start_list = list;
        app.world.demo.play_name = file;
        reset_race(app, &app.program.start_list, true, record, 0, 10, app.program.config.skill.selected);
    };
    h.series_in_progress = [&app](int i) {
        const SeriesState& s = app.world.series;
        // Its next event is the one being run now.
        return s.in_progress == i && i >= 0 && i < int(s.list.size()) && s.event == s.list[size_t(i)].completed;
    };
    h.start_series_event = [&app](int i, bool practice) { start_series_event(app, i, practice); };
    h.reset_points = [&app](int i) { world_reset_series_points(app.world, i); };
    h.series_lines = [&app](int i) { return series_lines(app, i); };
    h.apply_setup = [&app] { apply_setup_to_viewed_bike(app); };
    // The setup has to wait only when a locally ridden bike exists and too_fast_for_setup says so
    // for that bike.
    h.setup_waits = [&app] {
        const int s = local_ridden_slot(app);
        const Bike* b = s == NO_SLOT ? nullptr : world_bike(app.world, s);
        return b && too_fast_for_setup(*b);
    };
    h.switch_video_mode = [&app](int mode) { switch_video_mode(app, mode); };
    // Without a window, the driver strings and capability flags keep their defaults.
    if (app.window) {
        const GlCaps& caps = gl_caps();
        h.driver = {caps.vendor, caps.renderer, caps.version};
        h.framebuffer_objects = caps.framebuffer_object;
        h.shaders = caps.fragment_shader && caps.vertex_shader;
    }
    NetClient& net = app.world.net;
    h.connected = [&app] { return app_connected(app); };
    h.connect = [&net](const std::string& address) { net_connect(net, address); };  // the next tic's step connects
    h.disconnect = [&net] { net_menu_disconnect(net); };
    h.request_restart = [&net] {
        if (net_socket_open(net))
            net_request_restart(net);  // only while racing
        else
            con_print("Not connected to server\n");
    };
    h.server_riders = [&net] { return server_rider_rows(net); };
    h.start_capture = [&app](int b) { start_binding_capture(app, b); };
    h.capturing = [&app] { return captured_binding(app); };
    h.quit = [&app] { app.close_requested = true; };
    return h;
}

void menu_event(App& app, const ZumiEvent& e) {
    Program& p = app.program;
    // The roost density and reflections choice are read before the key is handled, so that a
    // change made by this key can be detected afterwards.
    const double roost = p.config.roost_density.value;
    const int reflections = p.config.reflections.selected;
    MenuHost h = program_menu_host(app);
    menu_key(app.menus, p.menu, h, menu_input_of(app, e.code), float(app.pointer[0]), float(app.pointer[1]));
    // Two derived values follow their items at once; the others wait for
    // the next start.
    if (p.config.roost_density.value != roost) {
        // The value is clamped before use, so a density of 1500 sets a frequency of 1000.
        p.tuning.roost_frequency = std::clamp(int(p.config.roost_density.value), 0, 1000);
        set_roost_frequency(app.world.physics, p.tuning.roost_frequency);
    }
    if (p.config.reflections.selected != reflections) {
        // Reflections turn on only for choice 1; any other choice turns them off.
        p.tuning.reflections = p.config.reflections.selected == 1;
        RenderSettings s = render_settings();
        s.reflections = p.tuning.reflections;
        set_render_settings(s);
    }
    // A menu action may leave no track loaded, so the view is dropped to NO_TRACK at once.
    if (!app.track_loaded) p.view = ViewMode::NO_TRACK;
}

// The pointer button is whatever code is bound to "cursor-left", and a negative code never counts
// as that button.
bool is_pointer_button(const App& app, int code) { return code >= 0 && code == menu_key_code(app, "cursor-left"); }

void menu_pointer_moved(App& app) {
    const MenuPage page = app.program.menu;
    // Neither the console page nor a running binding capture takes pointer movement.
    if (page == MENU_NONE || page == MENU_CONSOLE || captured_binding(app) >= 0) return;
    if (app.pointer_held) {
        // With the button held, a movement goes in through the same event path as keys, as the
        // synthetic move code. Without it, the movement only updates the hover.
        handle_event(app, {MENU_MOVE_CODE, true, zumi_time()});
    } else {
        menu_hover(app.menus, page, float(app.pointer[0]), float(app.pointer[1]));
    }
}

void draw_menu_page(App& app, int width, int height) {
    const MenuPage page = app.program.menu;
    if (page == MENU_NONE || page == MENU_CONSOLE) return;
    MenuHost h = program_menu_host(app);
    // editor_modified is set only here, so the host built in menu_event always leaves it at its
    // default.
    h.editor_modified = app.program.options.editor && app.track_loaded && world_editor_unsaved(app.world);
    draw_ui(layout_menu(app.menus, app.program.menu, h, width, height), width, height);
}
