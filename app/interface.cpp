// The console and the HUD in the program: keys to the console page, the
// console's host over the world and the program, and the interface drawn
// over each frame.
#include <algorithm>
#include <cmath>

#include "app/app.h"
#include "physics/ride.h"
#include "render/render.h"
#include "ui/ui.h"

namespace {

// Menu keys the console page uses (indices of MENU_KEY_NAMES).
enum { KEY_UP = 0, KEY_DOWN = 1, KEY_LEFT = 2, KEY_RIGHT = 3, KEY_PAGE_UP = 10, KEY_PAGE_DOWN = 11 };
// The chat key's own typed character comes just after it opens the page.
constexpr double OPENING_CHARACTER_SECONDS = 0.05;

ConsoleKey console_key_of(const App& app, int code, char& c) {
    c = 0;
    if (is_typed_char_code(code)) {
        switch (code) {
            case 8: return CKEY_BACKSPACE;
            case 13: return CKEY_ENTER;
            case 127: return CKEY_DELETE;
            default: break;
        }
        if (code < 32 || code > 126) return CKEY_NONE;
        c = char(code);
        return CKEY_CHAR;
    }
    static const std::pair<int, ConsoleKey> keys[] = {{KEY_UP, CKEY_UP},           {KEY_DOWN, CKEY_DOWN},
                                                      {KEY_LEFT, CKEY_LEFT},       {KEY_RIGHT, CKEY_RIGHT},
                                                      {KEY_PAGE_UP, CKEY_PAGE_UP}, {KEY_PAGE_DOWN, CKEY_PAGE_DOWN}};
    for (const auto& [index, key] : keys)
        if (size_t(index) < app.menu_key_codes.size() && app.menu_key_codes[size_t(index)] == code) return key;
    if (code == key_code_for_name("Insert")) return CKEY_INSERT;
    return CKEY_NONE;
}

// A camera's axes (right, up, back as columns) as a quaternion (w, x, y, z).
Quat camera_rotation(const Camera& c) {
    const float m00 = c.right.x, m01 = c.up.x, m02 = c.back.x;
    const float m10 = c.right.y, m11 = c.up.y, m12 = c.back.y;
    const float m20 = c.right.z, m21 = c.up.z, m22 = c.back.z;
    float trace = m00 + m11 + m22;
    Quat q;
    if (trace > 0) {
        float s = std::sqrt(trace + 1) * 2;
        q = {s / 4, (m21 - m12) / s, (m02 - m20) / s, (m10 - m01) / s};
    } else if (m00 > m11 && m00 > m22) {
        float s = std::sqrt(1 + m00 - m11 - m22) * 2;
        q = {(m21 - m12) / s, s / 4, (m01 + m10) / s, (m02 + m20) / s};
    } else if (m11 > m22) {
        float s = std::sqrt(1 + m11 - m00 - m22) * 2;
        q = {(m02 - m20) / s, (m01 + m10) / s, s / 4, (m12 + m21) / s};
    } else {
        float s = std::sqrt(1 + m22 - m00 - m11) * 2;
        q = {(m10 - m01) / s, (m02 + m20) / s, (m12 + m21) / s, s / 4};
    }
    return quat_normalize(q);
}

// The track's map picture, looked for once per track.
const std::string& map_picture(App& app) {
    const std::string& dir = app.world.track.state.dir;
    if (app.hud.map_track != dir) {
        app.hud.map_track = dir;
        std::string name = "@" + dir + "/map.png";
        DataFile* f = dir.empty() ? nullptr : open_data_file(name.c_str(), "rb");
        app.hud.map_picture = f ? "!" + name : "";
        if (f) close_data_file(f);
    }
    return app.hud.map_picture;
}

StatusInputs status_inputs(App& app, int width, int height) {
    const Program& p = app.program;
    StatusInputs s;
    s.width = width;
    s.height = height;
    s.draw_fps = p.config.draw_fps != 0;
    s.draw_time = p.config.draw_time != 0;
    s.draw_ping = p.config.draw_ping != 0;
    s.draw_speed = p.config.draw_speed != 0;
    s.longest_frame = app.hud.longest_frame;
    app.hud.longest_frame = 0;
    fill_status_from_world(app.world, s);
    s.render_stats = app.console.switches.render_stats || p.options.draw_render_stats != 0;
    if (s.render_stats) {
        const RenderStats& r = last_frame_stats();
        // Ground and model polygons are counted together by the renderer.
        std::array<int, 6> now{r.polygons, 0, 0, 0, r.texture_changes, r.shader_changes};
        for (size_t i = 0; i < 6; i++) {
            app.hud.stat_max[i] = std::max(app.hud.stat_max[i], now[i]);
            s.stats.push_back({now[i], app.hud.stat_max[i]});
        }
    }
    s.dabbing = setup_choice("sticky_dab") == 1 && p.controls.sit_dab > 0 && local_ridden_slot(app) != NO_SLOT;
    int count = console_history_count(), shown = console_shown_count();
    for (int i = count - shown; i < count; i++) s.console_lines.push_back(console_history_line(i));
    return s;
}

}  // namespace

void open_console(App& app, double time) {
    app.program.menu = MENU_CONSOLE;
    app.console.open = true;
    app.hud.console_opened = time;
}

void console_event(App& app, const ZumiEvent& e) {
    if (!e.pressed) return;
    char c;
    ConsoleKey key = console_key_of(app, e.code, c);
    if (key == CKEY_CHAR && e.time - app.hud.console_opened < OPENING_CHARACTER_SECONDS) {
        app.hud.console_opened = -1e9;  // only the chat key's own character
        return;
    }
    ConsoleHost host = program_console_host(app);
    console_key(app.console, host, key, c, app.program.timing.real_time);
    if (!app.console.open) app.program.menu = MENU_NONE;
}

ConsoleHost program_console_host(App& app) {
    Program& p = app.program;
    ConsoleHost h = console_host_for_world(app.world, &p.config);
    h.take_frame_histogram = [&p] {
        std::array<int, 8> out{};
        std::copy(p.timing.histogram.begin(), p.timing.histogram.end(), out.begin());
        p.timing.histogram.fill(0);
        return out;
    };
    h.reset_render_stats = [&app] { app.hud.stat_max.fill(0); };
    h.free_camera = [&app] {
        Keyframe k;
        Camera cam;
        if (!app_view_camera(app, cam)) return k;
        k.position = cam.position;
        k.rotation = camera_rotation(cam);
        return k;
    };
    h.aim_camera = [&app](float yaw, float pitch) {
        FreeCamera& f = app.world.track.trackside.free;
        f.yaw = yaw;
        f.pitch = pitch;
    };
    h.redraw_ground = [&app] {
        const Terrain& t = app.world.track.terrain;
        if (t.vertices_per_side > 0) mark_terrain_region(t, 0, t.vertices_per_side - 1, 0, t.vertices_per_side - 1);
    };
    h.apply_setup = [&app] { apply_setup_to_viewed_bike(app); };
    return h;
}

void interface_frame(App& app, double frame_duration) {
    app.hud.longest_frame = std::max(app.hud.longest_frame, frame_duration);
    app.stutter.threshold = app.console.switches.stutter_threshold;
    if (app.world.race) {
        SuspensionGraph& graph = app.world.race->suspension;
        if (graph.enabled != app.console.switches.suspension_graph)
            suspension_graph_enable(graph, app.console.switches.suspension_graph);
    }
    expire_console_lines(app.program.timing.real_time);
}

namespace {
// The editor's overlay: a cross on its cursor (the middle of the view) and
// the status line at the bottom left.
void draw_editor_overlay(const App& app, int width, int height) {
    DrawList d;
    float w = float(width), h = float(height), arm = h / 24, line = std::max(1.0f, h / 240);
    Rgba yellow{1, 1, 0, 1};
    d.rect(w / 2 - arm, h / 2 - line / 2, w / 2 + arm, h / 2 + line / 2, yellow);
    d.rect(w / 2 - line / 2, h / 2 - arm, w / 2 + line / 2, h / 2 + arm, yellow);
    float size = h / 22;
    d.text(app.world.track.editor.status, size / 2, h - size * 1.5f, size, {1, 1, 1, 1});
    draw_ui(d, width, height);
}
}  // namespace

void draw_interface(App& app, int width, int height) {
    const Program& p = app.program;
    const bool race = app.track_loaded && app.world.race && p.view != ViewMode::NO_TRACK;
    // A page (a menu or the console) takes the screen: the HUD, its texts
    // and "Paused" wait under it rather than show through its rows.
    const bool page = p.menu != MENU_NONE;
    HudPlaces places;
    if (race && !page && !p.options.hidden_hud) {
        // The editor's overlay takes the HUD's place; the message lines stay.
        if (p.view != ViewMode::EDITOR) {
            HudWorldExtras x;
            x.width = width;
            x.height = height;
            x.since_reset = (app.world.race->tic - app.hud.reset_tic) * TIC_SECONDS;
            x.map_picture = map_picture(app);
            const HudInputs hud = hud_inputs_for_world(app.world, p.config, x);
            places = hud_places(hud);
            draw_ui(layout_hud(hud), width, height);
        }
        StatusInputs status = status_inputs(app, width, height);
        status.top = places.band_bottom;
        draw_ui(layout_status_lines(status), width, height);
    }
    if (race && !page && p.view == ViewMode::TRACKSIDE && app.world.track.trackside.camera >= 0) {
        TickerInputs ticker = ticker_inputs_for_world(app.world, p.timing.real_time, width, height);
        ticker.map_bottom = places.map_bottom;
        draw_ui(layout_tv_ticker(ticker), width, height);
    }
    if (p.paused && !page && !p.options.hidden_pause) draw_ui(layout_paused(width, height), width, height);
    if (p.view == ViewMode::EDITOR && race && !page) draw_editor_overlay(app, width, height);
    // Riding on a server without a place in its race: the others pass
    // through this bike.
    if (race && !page && app_connected(app) && !app.world.race->race_place && local_ridden_slot(app) != NO_SLOT) {
        static const char WARMUP[] = "Warmup mode - collisions disabled";
        DrawList d;
        float size = float(height) / 22;  // above the race description, below the status lines
        d.text(WARMUP, (float(width) - layout_text_width(WARMUP) * size) / 2, float(height) * 0.16f, size, {1, 1, 1, 1});
        draw_ui(d, width, height);
    }
    draw_menu_page(app, width, height);
    if (p.menu == MENU_CONSOLE) draw_ui(layout_console_page(app.console, width, height, p.timing.real_time), width, height);
}
