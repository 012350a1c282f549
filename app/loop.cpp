// The main loop: one iteration draws a frame, pumps sound, measures real time
// and runs the whole tics that real time asks for.
#include <GL/gl.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/app.h"
#include "physics/ride.h"

namespace {

// Axis bindings take their values from the devices each tic.
void read_axis_bindings(App& app) {
    for (InputBinding& b : app.program.config.bindings)
        if (b.is_axis() && b.axis_handle >= 0) b.value = axis_binding_value(b, zumi_read_axis(app.window, b.axis_handle));
}

void record_audio_tic(App& app) {
    if (!app.audio_file) return;
    int bytes = 0;
    const uint8_t* block = zumi_read_mixed(app.sound, &bytes);
    if (block && std::fwrite(block, 1, static_cast<size_t>(bytes), app.audio_file) != static_cast<size_t>(bytes)) {
        zumi_log("Audio recording stopped: write error\n");
        std::fclose(app.audio_file);
        app.audio_file = nullptr;
    }
}

// The pointer, read once a frame; a movement reaches the menu pages.
void read_pointer(App& app) {
    for (int i = 0; i < 2; i++)
        if (app.cursor_axes[i] >= 0) app.pointer[i] = zumi_read_axis(app.window, app.cursor_axes[i]);
    if (app.pointer[0] != app.last_pointer[0] || app.pointer[1] != app.last_pointer[1]) menu_pointer_moved(app);
    // Dragging with the left button moves the editor's cursor.
    if (app.program.view == ViewMode::EDITOR && app.program.menu == MENU_NONE && app.pointer_held)
        for (int i = 0; i < 2; i++) app.editor_drag[i] += app.pointer[i] - app.last_pointer[i];
    app.last_pointer[0] = app.pointer[0];
    app.last_pointer[1] = app.pointer[1];
}

// The rider setup's steering sign and sticky sit/dab, and the abort choice.
ControlSettings player_control_settings(const Config& c) {
    ControlSettings s;
    s.reverse_steering = setup_choice("reverse_steering") == 1;
    s.sticky_dab = setup_choice("sticky_dab") == 1;
    s.time_trial_abort = c.time_trial_abort.selected != 0;
    return s;
}

}  // namespace

namespace {
// The editor's tic: held arrows move its cursor 32 ft a second, a drag
// a quarter foot per pixel (screen up is -z).
void editor_tic(App& app) {
    constexpr float ARROW_SPEED = 32.0f / TICS_PER_SECOND, DRAG_FEET = 0.25f;
    const std::array<bool, 4>& a = app.editor_arrows;
    float dx = ARROW_SPEED * float(int(a[1]) - int(a[0])) + DRAG_FEET * float(app.editor_drag[0]);
    float dz = ARROW_SPEED * float(int(a[3]) - int(a[2])) + DRAG_FEET * float(app.editor_drag[1]);
    app.editor_drag[0] = app.editor_drag[1] = 0;
    world_editor_tic(app.world, dx, dz);
}
}  // namespace

void tic_body(App& app) {
    Program& p = app.program;
    check_stutter(app, "processmessage");
    capture_step(app);
    read_axis_bindings(app);
    ControlVector controls;
    fill_control_vector(p.config, controls);
    int ridden = local_ridden_slot(app);
    if (p.menu == MENU_NONE && p.view == ViewMode::EDITOR) {
        editor_tic(app);
        if (!app_connected(app)) return;  // the race waits while the track is edited offline
    } else if (p.menu == MENU_NONE) {
        app.free_camera_move = 0;
        if (p.view != ViewMode::NO_TRACK && ridden != NO_SLOT)
            world_apply_controls(app.world, ridden, p.controls, controls, player_control_settings(p.config));
        else if (p.view == ViewMode::CHASE)
            chase_controls(p.chase, controls);
        else if (p.view == ViewMode::TRACKSIDE) {
            app.free_camera_move = trackside_controls(app.trackside, app.world.track.trackside.auto_switch, controls);
            world_move_free_camera(app.world, app.free_camera_move);
        }
    } else if ((ridden != NO_SLOT || p.view == ViewMode::EDITOR) && !app_connected(app)) {
        return;  // riding offline is frozen under a menu page; a server's race goes on
    }
    check_stutter(app, "action");
    network_step(app);
    check_stutter(app, "net");
    if (!app.track_loaded) {
        p.view = ViewMode::NO_TRACK;
        return;
    }
    // Connected, the tic waits until the server's clock is known.
    if (!p.paused && p.view != ViewMode::NO_TRACK && world_net_may_tic(app.world)) run_tic(app.world);
    check_stutter(app, "tic");
    app.tics_run++;
    record_audio_tic(app);
}

void check_stutter(App& app, const char* label) { check_stutter(app.stutter, zumi_time(), label); }

void select_view(App& app) {
    ViewInputs in;
    in.track_loaded = app.track_loaded;
    const Race* g = app.world.race.get();
    if (app.track_loaded && g && g->viewed_slot >= 0 && g->viewed_slot < SLOT_COUNT) {
        const RiderSlot& s = g->slots[static_cast<size_t>(g->viewed_slot)];
        in.viewed_has_bike = s.bike != nullptr;
        in.viewed_is_local = s.kind == LOCAL;
    }
    in.spy = app.program.config.spy != 0;
    app.program.view = select_view_mode(app.program.view, in);
}

namespace {
// Writes all of `bytes`, going on after writes a signal cut short.
bool write_all(FILE* out, const void* bytes, size_t n) {
    const char* p = static_cast<const char*>(bytes);
    while (n > 0) {
        size_t done = std::fwrite(p, 1, n, out);
        p += done;
        n -= done;
        if (n == 0) break;
        if (errno != EINTR) return false;
        std::clearerr(out);
    }
    return true;
}
}  // namespace

bool write_ppm_frame(FILE* out, int width, int height, const uint8_t* rgb_bottom_up) {
    char header[48];
    int length = std::snprintf(header, sizeof header, "P6\n%d %d\n255\n", width, height);
    if (!write_all(out, header, static_cast<size_t>(length))) return false;
    const size_t row = static_cast<size_t>(width) * 3;
    for (int y = height - 1; y >= 0; y--)
        if (!write_all(out, rgb_bottom_up + static_cast<size_t>(y) * row, row)) return false;
    return std::fflush(out) == 0;
}

void draw_frame(App& app) {
    ZumiRect area;
    if (!zumi_begin_frame(app.window, &area)) return;
    Config& c = app.program.config;
    if (app.program.video_mode == 1) {  // windowed: the configured size follows the window
        c.xres = area.width;
        c.yres = area.height;
    }
    glViewport(0, 0, area.width, area.height);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    draw_world_view(app, area.width, area.height);
    draw_interface(app, area.width, area.height);
    if (app.video_out || app.screenshot_pending) {
        app.pixels.resize(static_cast<size_t>(area.width) * static_cast<size_t>(area.height) * 3);
        glReadPixels(0, 0, area.width, area.height, GL_RGB, GL_UNSIGNED_BYTE, app.pixels.data());
    }
    if (app.screenshot_pending) {
        app.screenshot_pending = false;
        save_screenshot(app, area.width, area.height, app.pixels.data());
    }
    if (app.video_out) {
        if (!write_ppm_frame(app.video_out, area.width, area.height, app.pixels.data())) {
            zumi_log("Video recording stopped: write error\n");
            app.video_out = nullptr;
        }
    }
    check_stutter(app, "draw");
    if (app.program.options.glfinish) glFinish();
    end_frame_pacing();
    zumi_end_frame(app.window);
    check_stutter(app, "flip");
    app.frames_drawn++;
}

namespace {
// Loop step 13: the watched setup values against those last reported.
// A few queued erosion points reach the ground every frame; those near the
// first local rider's bike wait so the ground does not move under it.
void erode_ground(App& app) {
    if (!app.track_loaded || !app.world.race) return;
    const Race& g = *app.world.race;
    for (int s = 0; s < SLOT_COUNT; s++)
        if (g.slots[size_t(s)].bike && g.slots[size_t(s)].kind == LOCAL) {
            Vec3 at = world_frame_position(app.world, s);
            process_world_erosion(app.world, &at);
            return;
        }
    process_world_erosion(app.world, nullptr);
}

// Ground reshading: one shading texture rebuilt every 2^reshade_delay frames,
// every frame in the editor.
void reshade_ground(App& app) {
    if (!app.track_loaded) return;
    const Program& p = app.program;
    int delay = std::clamp(int(p.config.reshade_delay.value), 0, 20);
    int budget = p.view == ViewMode::EDITOR ? 0 : (1 << delay) - 1;
    reshade_terrain(app.world.track.terrain, budget);
}

// Connected, the report goes to the server as a chat line (without its
// line feed, which the chat would show as a stray character).
void report_setup_changes(App& app) {
    Program& p = app.program;
    SetupWatch& watch = p.setup_watch;
    if (watch.applications != setup_applications()) {  // the setup went onto a bike since
        watch.applications = setup_applications();
        watch.applied = watched_setup_values();
    }
    std::string line = setup_change_report(watch, p.timing.real_time, watch.applied);
    if (line.empty()) return;
    if (!app_connected(app)) {
        con_print(line.c_str());
        return;
    }
    while (!line.empty() && line.back() == '\n') line.pop_back();
    net_chat(app.world.net, line);
}
}  // namespace

void pumping_sleep(double seconds, const std::function<void()>& pump) {
    double until = zumi_time() + seconds;
    for (double left = seconds; left > 0; left = until - zumi_time()) {
        zumi_sleep(std::fmin(left, PUMP_INTERVAL));
        if (pump) pump();
    }
}

void run_frame(App& app) {
    Program& p = app.program;
    select_view(app);
    if (zumi_window_size(app.window, nullptr, nullptr)) draw_frame(app);
    bool local = local_ridden_slot(app) != NO_SLOT;
    update_engine_sound(app, engine_sound_factor(p.paused, p.view, p.menu != MENU_NONE, local));
    zumi_commit_sound(app.sound);
    check_stutter(app, "sound");
    FrameSettings settings;
    settings.lock_fps = p.options.lock_fps;
    settings.warp = p.options.warp;
    settings.connected = app_connected(app);  // lock-fps and warp give way to the server's clock
    // The frame's wait takes input in as it comes, so a key pressed while
    // waiting lands in the tic of its moment, not in the frame's last.
    Clock clock{zumi_time, [&app](double s) { pumping_sleep(s, [&app] { zumi_pump_events(app.window); }); }};
    FrameStep step = frame_timing_step(p.timing, settings, clock);
    double duration = step.duration;
    const Race* g = app.world.race.get();
    if (settings.connected && g)
        duration = net_time_scale(duration, g->tic, int(app.world.net.estimated_server_tic), g->gate_drop_tic);
    advance_frame(p.timing, duration);
    set_console_time(p.timing.real_time);
    app.menu_page_changed = false;  // a new frame's events
    read_pointer(app);
    run_tic_loop(
        p.timing, step.now,
        [&app](double instant, bool all) {
            take_window_events(app.window, instant, all, [&app](const ZumiEvent& e) {
                check_stutter(app, "getmessage");
                handle_event(app, e);
            });
        },
        [&app] { tic_body(app); });
    // The tics take events in their time order, but a frame may run none (a
    // frame lock above the tic rate): a close request must not wait for one.
    if (zumi_take_close(app.window)) app.close_requested = true;
    warp_restart(app);
    erode_ground(app);
    check_stutter(app, "erode");
    reshade_ground(app);
    interface_frame(app, step.duration);
    check_stutter(app, "update");
    report_setup_changes(app);
    p.timing.last_frame_time = step.now;
}

int app_run(App& app) {
    while (!app.close_requested) run_frame(app);
    return app_shutdown(app);
}
