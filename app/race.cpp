// The race the program rides: the physics world, track loads and resets over
// the game, and the "New Race" start from the configured lineup.
#include <cmath>
#include <ctime>

#include "app/app.h"
#include "physics/bike.h"
#include "physics/ride.h"
#include "render/render.h"

bool start_world(App& app) {
    app.world_started = world_start(app.world);
    set_erosion_rate(app.world, app.program.options.erosion_rate);
    if (!app.world_started) zumi_log("The physics library is not usable; no track can be loaded\n");
    return app.world_started;
}

namespace {
// The track script's textures: loaded by name, and the custom frames it
// paints from an animation's frames (texture ids as the script holds them).
void fill_script_textures(ScriptHost& h) {
    auto id = [](int texture) { return texture > 0 ? unsigned(texture) : 0u; };
    h.read_texture = [](const char* file) { return int(load_texture(file)); };
    h.texture_frames = [id](int texture) { return id(texture) ? animation_frame_count(id(texture)) : 0; };
    h.begin_custom_frame = [id](int texture) { return id(texture) && custom_frame_begin(id(texture)) != 0; };
    h.end_custom_frame = [id](int texture) { return id(texture) && custom_frame_end(id(texture)) != 0; };
    h.paste_custom_frame = [id](int texture, int frame, const float* r) {
        return id(texture) && custom_frame_paste(id(texture), frame, r[0], r[1], r[2], r[3], r[4], r[5]) != 0;
    };
}
}  // namespace

void fill_presentation(App& app) {
    Presentation& p = app.world.presentation;
    p.on_status = [&app](const char* text) { show_status(app, text); };
    p.on_log = [](const char* line) { zumi_log("%s", line); };
    if (app.program.options.verbose > 0) p.on_debug_log = p.on_log;
    if (!app.window) return;
    add_render_presentation(p, app.world.track.terrain);
    fill_script_textures(app.world.script_host);
}

namespace {
// The configuration's default track when it is listed, else the first listed
// one; never the track that failed. "" when there is none.
std::string fallback_track(const std::vector<TrackListEntry>& tracks, const std::string& failed) {
    std::string preferred = find_track_folder(tracks, default_config().track);
    if (!preferred.empty() && preferred != failed) return preferred;
    for (const TrackListEntry& t : tracks)
        if (t.folder != failed) return t.folder;
    return "";
}
}  // namespace

namespace {
// What the program keeps of a race just reset, by the menus or by a server:
// whether a track is loaded, fresh controls, and the tic the HUD's race
// description counts from. A new race starts running: a pause belonged to
// the race left behind.
void follow_reset(App& app) {
    app.track_loaded = !app.world.track.state.dir.empty() && app.world.race;
    app.program.paused = false;
    if (!app.track_loaded) return;
    app.program.controls = ControlState{};
    app.hud.reset_tic = app.world.race->tic;
}
}  // namespace

void reset_race(App& app, const StartList* list, bool playback, bool record, int race_length_tics, int laps,
                int skill) {
    if (!app.world_started) return;
    ResetRequest req;
    req.start_list = list;
    req.playback = playback;
    req.record = record;
    req.race_length_tics = race_length_tics;
    req.laps = laps;
    req.skill = skill;
    req.seed = static_cast<uint32_t>(std::time(nullptr));
    req.force_reload = app.console.switches.force_reload;  // "forcereload": this reset only
    app.console.switches.force_reload = false;
    req.plan = player_plan_inputs(app.program.options.practice);
    DemoState& demo = app.world.demo;
    demo.backups = app.program.config.demo_backups;
    demo.accurate_skip = app.program.options.accurate_skip;
    demo.real_time = app.program.timing.real_time;
    world_reset(app.world, req);
    demo.play_name.clear();  // the demo named for this reset is forgotten
    app.track_loaded = !app.world.track.state.dir.empty() && app.world.race;
    // A track that cannot be loaded (broken, hostile) gives way once to
    // another that can, so the player still has somewhere to ride.
    std::string failed = app.world.selected_track;
    std::string other = app.track_loaded || failed.empty() ? "" : fallback_track(list_tracks(), failed);
    if (!other.empty()) {
        zumi_log("Track \"%s\" could not be loaded: loading \"%s\" instead\n", failed.c_str(), other.c_str());
        app.world.selected_track = other;
        world_reset(app.world, req);
        app.track_loaded = !app.world.track.state.dir.empty() && app.world.race;
    }
    if (!app.track_loaded) {
        zumi_log("No track loaded\n");
        return;
    }
    follow_reset(app);
}

void select_start_track(App& app, const std::string& name) {
    if (name.empty()) return;  // connecting: the server names the track
    std::vector<TrackListEntry> tracks = list_tracks();
    std::string folder = choose_track_folder(tracks, name);
    if (folder.empty()) return;
    if (find_track_folder(tracks, name) != folder)
        con_printf("No track \"%s\": riding \"%s\" instead\n", name.c_str(), track_config_name(folder).c_str());
    app.world.selected_track = folder;
    app.program.config.track = track_config_name(folder);
}

bool app_connected(const App& app) { return net_socket_open(app.world.net); }

void end_connection(App& app) { world_net_disconnect(app.world); }

void network_step(App& app) {
    Program& p = app.program;
    if (app_connected(app)) p.paused = false;
    app.world.choosing_rider = p.menu == MENU_BIKE_SETUP || p.menu == MENU_CHOOSER;
    // "Record Demo" records server races too, from their start datagram.
    app.world.net_record = p.config.record.selected != 0;
    const Race* before = app.world.race.get();
    world_net_step(app.world, p.timing.real_time);
    if (app.world.race.get() != before) {
        follow_reset(app);
        app.hud.server_clock_pending = true;
    }
    // The server's first tic sets the local clock: the race description
    // counts from there.
    if (app.hud.server_clock_pending && app.track_loaded && world_net_may_tic(app.world)) {
        app.hud.server_clock_pending = false;
        app.hud.reset_tic = app.world.race->tic;
    }
}

void start_new_race(App& app) {
    Program& p = app.program;
    Config& c = p.config;
    end_connection(app);
    p.menu = MENU_NONE;
    StartList list{};
    for (int i = 0; i < GATE_COUNT; i++) list[static_cast<size_t>(i)] = c.slots[static_cast<size_t>(i)].selected;
    p.start_list = list;
    int race_length = static_cast<int>(std::trunc(60 * c.minutes.value / TIC_SECONDS));
    reset_race(app, &p.start_list, false, c.record.selected != 0, race_length, static_cast<int>(c.laps.value),
               c.skill.selected);
    // The next race starts from the lineup moved on by the rotation.
    int turns = ((p.options.rotate_lineup % SLOT_COUNT) + SLOT_COUNT) % SLOT_COUNT;
    for (int t = 0; t < turns; t++) list = rotate_start_list(list);
    for (int i = 0; i < GATE_COUNT; i++) c.slots[static_cast<size_t>(i)].selected = list[static_cast<size_t>(i)];
}

void start_time_trial(App& app) {
    end_connection(app);
    app.program.menu = MENU_NONE;
    reset_race(app, nullptr, false, false, 0, 1000, app.program.config.skill.selected);
}

void start_series_event(App& app, int series, bool practice) {
    Program& p = app.program;
    StartList list{};
    ResetRequest req;
    if (!world_series_event(app.world, series, practice, list, req)) return;  // every event is done
    end_connection(app);
    p.menu = MENU_NONE;
    p.start_list = list;
    // The race being left was recorded above; the reset must not record it
    // again into the event now starting. The series is in progress once the
    // event has started.
    SeriesState& s = app.world.series;
    const int in_progress = s.in_progress, event = s.event;
    s.in_progress = -1;
    reset_race(app, &p.start_list, false, p.config.record.selected != 0, req.race_length_tics, req.laps, req.skill);
    s.in_progress = in_progress;
    s.event = event;
}

void warp_restart(App& app) {
    Program& p = app.program;
    // A server's race restarts only when the server says so.
    if (!p.options.warp || p.view == ViewMode::NO_TRACK || !app.track_loaded || !app.world.race || app_connected(app))
        return;
    const Race& g = *app.world.race;
    const TimingGates& t = app.world.track.timing;
    int leader = g.order.current().empty() ? 0 : g.order.current()[0].gates;
    if (!warp_restart_due(leader, t.first_lap, t.normal_lap, g.finish_lap)) return;
    const Config& c = p.config;
    p.start_list = rotate_start_list(p.start_list);
    int race_length = static_cast<int>(std::trunc(60 * c.minutes.value / TIC_SECONDS));
    reset_race(app, &p.start_list, false, c.record.selected != 0, race_length, static_cast<int>(c.laps.value),
               c.skill.selected);
}

int local_ridden_slot(const App& app) {
    const Race* g = app.world.race.get();
    if (!app.track_loaded || !g) return NO_SLOT;
    int v = g->viewed_slot;
    if (v < 0 || v >= SLOT_COUNT) return NO_SLOT;
    const RiderSlot& s = g->slots[static_cast<size_t>(v)];
    return s.bike && s.kind == LOCAL ? v : NO_SLOT;
}

bool apply_setup_to_viewed_bike(App& app) {
    int s = local_ridden_slot(app);
    Bike* b = s == NO_SLOT ? nullptr : world_bike(app.world, s);
    return b && apply_setup_when_stopped(*b, app.program.timing.real_time);
}

void free_world(App& app) {
    if (!app.world_started) return;
    world_shutdown(app.world);
    app.world_started = false;
    app.track_loaded = false;
}
