// The race on the world: gate scoring and results from the tic's and the
// reset's hooks, the marshals and cameras following the race, the results
// file and points series.
#include "game/game_local.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>

namespace {
// Ten seconds in tics: a demo rider whose newest state is older than this no longer keeps the race
// open.
constexpr int DEMO_RIDER_GONE_TICS = 10 * TICS_PER_SECOND;

// An unfinished demo rider keeps the race open while its states are current;
// a server's rider while his newest state is under a second old.
bool remote_rider_present(const Race& g, const RiderSlot& s, bool connected) {
    // On a server only the newest state counts: with the newest at tic t, the rider stays present
    // until the race tic reaches t + TICS_PER_SECOND, and a negative newest tic counts as no
    // state.
    if (connected) {
        int newest = history_back(s.history, 0).tic;
        return newest >= 0 && g.tic - newest < TICS_PER_SECOND;
    }
    HistoryPair p;
    // A demo rider needs states around the current tic, so one whose recording has not started or
    // has run out is gone at once.
    if (!history_find(s.history, g.tic, p)) return false;
    return g.tic - history_back(s.history, 0).tic <= DEMO_RIDER_GONE_TICS;
}

// Packs the race counters that compute_results reads; store_progress takes back only the finish
// lap, halfway lap and results_final.
RaceProgress progress_of(const Race& g) {
    return {g.tic, g.gate_drop_tic, g.race_length_tics, g.race_laps, g.finish_lap, g.halfway_lap, g.results_final};
}

void store_progress(Race& g, const RaceProgress& p) {
    g.finish_lap = p.finish_lap;
    g.halfway_lap = p.halfway_lap;
    g.results_final = p.results_final;
}

void write_results_file(Run& w, const std::vector<RaceRider>& riders) {
    const Race& g = *w.race;
    const std::vector<OrderEntry>& order = g.order.final_order;
    // Nothing is written unless a final order exists and its first rider has finished;
    // results_written counts only files actually written.
    if (order.empty() || !g.slots[size_t(order[0].slot)].race.finished) return;
    ResultsHeader h{g.race_length_tics, g.race_laps, g.gate_drop_tic, w.track.state.dir,
                    static_cast<long long>(std::time(nullptr))};
    // A results file that cannot be written is skipped.
    if (write_results(w.results_file.c_str(), format_results(w.track.timing, order, riders, h))) w.results_written++;
}

bool write_standings(const Series& s) {
    return replace_file_contents(("@" + standings_path(s)).c_str(), format_standings(s));
}

// The live leader's gate count, 0 before any order exists.
int leader_gates(const Race& g) { return g.order.live.empty() ? 0 : g.order.live[0].gates; }

void update_trackside(Run& w) {
    Race& g = *w.race;
    const TimingGates& timing = w.track.timing;
    if (!timing_present(timing)) return;
    // down_next_gates lists, for each rider in the current order who is down and not finished, how
    // many gates he has passed.
    FlaggerRace r{g.tic, g.gate_drop_tic, g.race_length_tics, g.race_laps, g.finish_lap, g.halfway_lap, leader_gates(g), {}};
    for (const OrderEntry& e : g.order.current()) {
        const RiderSlot& s = g.slots[size_t(e.slot)];
        if (s.bike && s.bike->ride.rider_down != 0 && !s.race.finished) r.down_next_gates.push_back(s.race.gates_passed);
    }
    Terrain& ground = w.track.terrain;
    update_flaggers(w.track.trackside, timing, r, [&ground](float x, float z) { return terrain_height(ground, x, z); },
                    w.track.objects, w.presentation);
    int v = g.viewed_slot;
    // The trackside camera follows the viewed slot's gate count; a viewed slot outside the slot
    // range switches nothing.
    if (v >= 0 && v < SLOT_COUNT) switch_camera_by_gate(w.track.trackside, timing, g.slots[size_t(v)].race.gates_passed);
}
}  // namespace

// One entry per slot that has a bike, in slot order; the open flag says whether that rider keeps
// the race from being final. Off a server every bike keeps it open; on a server robots do, the
// local rider only with a race place, and remote riders by their states' age.
std::vector<RaceRider> world_race_riders(Run& w) {
    std::vector<RaceRider> riders;
    if (!w.race) return riders;
    Race& g = *w.race;
    for (int s = 0; s < SLOT_COUNT; s++) {
        RiderSlot& slot = g.slots[size_t(s)];
        if (!slot.bike) continue;
        bool open;
        if (slot.kind == REMOTE)
            open = remote_rider_present(g, slot, w.connected);
        else  // on a server only a rider with a place in the race keeps it open
            open = !w.connected || slot.kind != LOCAL || g.race_place;
        riders.push_back({s, &slot.race, open, true});
    }
    return riders;
}

void world_compute_results(Run& w) {
    // Once results are final nothing here runs again, so the results file and the series result
    // are written only on the call that makes them final.
    if (!w.race || w.race->results_final) return;
    Race& g = *w.race;
    std::vector<RaceRider> riders = world_race_riders(w);
    RaceProgress p = progress_of(g);
    bool became_final = compute_results(w.track.timing, riders, p, g.order);
    store_progress(g, p);
    if (!became_final) return;
    write_results_file(w, riders);
    world_record_series_result(w);
}

// NO_SLOT when there is no race or no running order yet.
int world_first_in_order(const Run& w) {
    if (!w.race) return NO_SLOT;
    const std::vector<OrderEntry>& o = w.race->order.current();
    return o.empty() ? NO_SLOT : o[0].slot;
}

// The returned record points into the track and the race and its lambda holds the race by
// reference, so it must not outlive *w.race; race_of gives null for slots out of range or without
// a bike.
LineRace world_line_race(Run& w) {
    Race& g = *w.race;
    LineRace r;
    r.timing = &w.track.timing;
    r.order = &g.order;
    r.tic = g.tic;
    r.race_of = [&g](int slot) -> const RiderRace* {
        if (slot < 0 || slot >= SLOT_COUNT || !g.slots[size_t(slot)].bike) return nullptr;
        return &g.slots[size_t(slot)].race;
    };
    return r;
}

namespace {
// A line file that exists but is not used whole leaves the robots short of
// lines: the console says which, once a track load.
void say_line_file_trouble(Run& w, bool read) {
    RobotLines& lines = w.track.lines;
    // A read that used the whole file, or a source already reported for this track, says nothing.
    if (read && !lines.read_incomplete) return;
    if (!have_line_sets(lines) || w.track.lines_trouble_said == lines.source) return;
    std::string text;
    // Only when read failed does the header get checked: a "ct03" count that differs from the
    // track's section count is told as another gate layout, every other case as damage.
    if (!read_whole_data_file(lines.source, text)) return;  // missing: the robots ride without lines, as meant
    w.track.lines_trouble_said = lines.source;
    if (read) {
        con_printf("'%.400s' is damaged: the lines after the damage are not used (robots ride fewer lines)\n",
                   lines.source.c_str());
        return;
    }
    int sets = -1;
    DataFile* f = open_memory_data_file(text.data(), text.size());
    bool header = f && scan_data_file(f, "ct03 %d", &sets) == 1;
    close_data_file(f);
    if (header && sets != int(lines.sets.size()))
        con_printf("'%.400s' was made for another gate layout (%d sections, the track has %d): robots ride without lines\n",
                   lines.source.c_str(), sets, int(lines.sets.size()));
    else
        con_printf("'%.400s' is damaged (no \"ct03\" header): robots ride without lines\n", lines.source.c_str());
}
}  // namespace

void world_read_lines(Run& w, int skill) {
    RobotLines& lines = w.track.lines;
    // The log hooks are set before reading so read_lines can report; without a game log the lines
    // go to the console.
    lines.log = w.presentation.on_log;
    if (!lines.log) lines.log = [](const char* line) { con_printf("%s", line); };  // headless: the console
    lines.debug_log = w.presentation.on_debug_log;
    lines.extent = w.track.terrain.extent;
    bool read = read_lines(lines, w.track.state.dir, skill);
    say_line_file_trouble(w, read);
}

void world_write_lines(Run& w) {
    RobotLines& lines = w.track.lines;
    // Lines are written only while learning, with lines present and a track folder known, but they
    // are emptied in every case.
    if (w.learn_lines && have_line_sets(lines) && !w.track.state.dir.empty()) write_lines(lines, w.track.state.dir, 0);
    empty_lines(lines);
}

namespace {
// What the gate scoring's learning callbacks act on.
struct ScoredRider {
    Run& w;
    RiderSlot& slot;
    LineRace race;
};
}  // namespace

namespace {
// The player's own missed gates, for the screen: a gate skipped on the way to
// the one credited (the cut costs time at the finish), or a gate ahead reached
// without the next one crossed (nothing counts until he goes back).
void note_missed_gate(Run& w, RiderSlot& s, int next, int credited, Vec3 at) {
    // Only the local rider is told. Example: next 3, credited 5 notes gate 3 as skipped without
    // blocking; no credit while a later gate is reached notes the gate after those passed as
    // blocking.
    if (s.kind != LOCAL) return;
    const Race& g = *w.race;
    if (credited > next) {
        s.missed_gate_tic = g.tic;
        s.missed_gate = next;
        s.missed_gate_blocks = false;
    } else if (credited < 0 && gate_ahead_uncounted(w.track.timing, s.race, at.x, at.z) >= 0) {
        s.missed_gate_tic = g.tic;
        s.missed_gate = s.race.gates_passed;
        s.missed_gate_blocks = true;
    }
}
}  // namespace

void world_score_gates(Run& w, int slot) {
    Race& g = *w.race;
    RiderSlot& s = g.slots[size_t(slot)];
    if (!s.bike) return;
    // Gates are tested at the frame body's ground position.
    Vec3 at = body_position(s.bike->bodies[FRAME]);
    ScoredRider rider{w, s, world_line_race(w)};
    GateLearning learn;
    // Before the gate test the robot path is sampled and a fall noted for line learning; crossings
    // and the finish are passed on as they are scored.
    learn.before_test = [r = &rider] {
        Bike& bike = *r->slot.bike;
        sample_path(r->race, r->slot.robot, bike, r->slot.race);
        note_rider_down(r->w.track.lines, r->race, r->slot.robot, bike, r->slot.race);
    };
    learn.crossed = [r = &rider](int position, bool skipped) {
        note_crossing(r->w.track.lines, r->race, r->slot.robot, *r->slot.bike, r->slot.race, position, skipped);
    };
    learn.finished = [r = &rider] {
        if (r->slot.kind == ROBOT) slow_after_finish(r->slot.robot, *r->slot.bike);
    };
    ScoreContext c{g.tic, leader_gates(g), g.finish_lap, &learn};
    const int next = s.race.gates_passed;
    const int credited = score_gates(w.track.timing, s.race, at.x, at.z, c);
    note_missed_gate(w, s, next, credited, at);
    // A negative result means no gate was credited this tic: the rider stays down and results are
    // not recomputed.
    if (credited < 0) return;
    s.bike->ride.rider_down = 0;  // a gate scored: the rider is up again
    world_compute_results(w);
}

void world_realign_target(const Run& w, int slot, RideClock& clock) {
    const TimingGates& t = w.track.timing;
    const RiderRace& r = w.race->slots[size_t(slot)].race;
    // Nothing before the first gate, after the finish or on a track without timing.
    if (!timing_present(t) || r.gates_passed < 1 || r.finished) return;
    clock.dab_realign_allowed = true;
    // A robot turns towards the path point it heads for.
    const RiderSlot& s = w.race->slots[size_t(slot)];
    const std::vector<LinePoint>& path = s.robot.robot_path;
    // The robot cursor is range-checked against the path, since a cursor past the end falls
    // through to the checkpoint target.
    if (s.kind == ROBOT && s.robot.cursor >= 0 && size_t(s.robot.cursor) < path.size()) {
        clock.has_realign_target = true;
        clock.realign_target_x = path[size_t(s.robot.cursor)].x;
        clock.realign_target_z = path[size_t(s.robot.cursor)].z;
        return;
    }
    // Other riders, and a robot whose path is ridden, turn towards the next
    // checkpoint.
    int c = checkpoint_of(t, r.gates_passed);
    // An unknown checkpoint leaves realigning allowed but with no target set here.
    if (c < 0 || size_t(c) >= t.checkpoints.size()) return;
    clock.has_realign_target = true;
    clock.realign_target_x = t.checkpoints[size_t(c)].x;
    clock.realign_target_z = t.checkpoints[size_t(c)].z;
}

void world_after_tic(Run& w) { update_trackside(w); }

bool world_collisions_enabled(Run& w, int slot) {
    Race& g = *w.race;
    if (slot < 0 || slot >= SLOT_COUNT) return false;
    const RiderSlot& other = g.slots[size_t(slot)];
    int own = own_bike_slot(g);
    const RiderSlot* local = own != NO_SLOT ? &g.slots[size_t(own)] : nullptr;
    // Every input is gathered here; the decision itself is collisions_enabled's.
    std::vector<RaceRider> riders = world_race_riders(w);
    // Off course against the server's lapping margin (scale) and grace (seconds).
    auto done_or_off = [&](const RiderRace& r) {
        return r.finished ||
               is_off_course(w.track.timing, r, riders, g.tic, g.gate_drop_tic, g.lapping_margin, g.collision_grace);
    };
    // The same one-second freshness test the server uses for a remote rider's presence.
    int newest = history_back(other.history, 0).tic;
    CollisionInputs in;
    in.have_local_bike = local && local->bike;
    in.other_has_bike = other.bike != nullptr;
    in.other_state_current = newest >= 0 && g.tic - newest < TICS_PER_SECOND;
    in.order_entries = int(g.order.current().size());
    // Example: with the default 10-second grace, a race 9.5 seconds past the drop is still within
    // it.
    in.within_grace = (g.tic - g.gate_drop_tic) * TIC_SECONDS < g.collision_grace;
    in.local_finished_or_off = in.have_local_bike && done_or_off(local->race);
    in.other_finished_or_off = done_or_off(other.race);
    return collisions_enabled(in);
}

void world_load_trackside(Run& w, bool cameras) {
    const std::string& dir = w.track.state.dir;
    std::string text;
    Terrain& ground = w.track.terrain;
    GroundHeight height = [&ground](float x, float z) { return terrain_height(ground, x, z); };
    // Loading flaggers replaces the whole Trackside, including any cameras read before, so
    // flaggers must load before cameras.
    if (!cameras) {
        w.track.trackside = Trackside{};
        if (read_whole_data_file("@" + dir + "/flaggers", text))
            read_flaggers(w.track.trackside, text, int(w.track.timing.checkpoints.size()), height, w.track.objects, w.presentation);
    } else if (read_whole_data_file("@" + dir + "/cameras", text)) {
        read_cameras(w.track.trackside, text, height, w.track.terrain.extent);
    }
}

void world_collect_series(Run& w, const std::vector<TrackListEntry>& tracks) {
    w.series = SeriesState{};
    // Rewrites an event's track name to its folder and refuses tracks not in the list.
    auto listed = [&tracks](std::string& track) {
        std::string folder = find_track_folder(tracks, track);
        if (folder.empty()) return false;
        track = folder;
        return true;
    };
    for (const std::string& name : build_file_index()) {
        if (!ends_with(name, ".series")) continue;
        std::string text;
        Series s;
        if (!read_whole_data_file("@" + name, text) || !read_series(name, text, listed, s)) continue;
        std::string standings;
        // Standings are optional: a series without a standings file keeps what read_series gave
        // it.
        if (read_whole_data_file("@" + standings_path(s), standings)) read_standings(s, standings);
        // Checked first so the debug text is only built when someone reads it.
        if (debug_wanted(w.presentation)) {
            present_debug(w.presentation, ("series " + name + " (" + s.name + ")\n").c_str());
            for (const SeriesEvent& e : s.events)
                present_debug(w.presentation, ("  event " + e.track + " (" + e.name + ")\n").c_str());
        }
        w.series.list.push_back(std::move(s));
    }
}

bool world_series_event(Run& w, int index, bool practice, StartList& list, ResetRequest& req) {
    if (index < 0 || index >= int(w.series.list.size())) return false;
    world_record_series_result(w);  // a race left unfinished counts as it stands
    const Series& s = w.series.list[size_t(index)];
    std::vector<int> start = series_start_list(s, SLOT_COUNT);
    // No start list means no event to start; the race settings are left untouched.
    if (start.empty()) return false;
    const SeriesEvent& e = s.events[size_t(s.completed)];
    list.fill(START_EMPTY);
    std::copy(start.begin(), start.end(), list.begin());
    req.start_list = &list;
    // Event minutes become tics, truncated: 60 seconds a minute divided by the tic length.
    req.race_length_tics = int(60 * e.minutes / TIC_SECONDS);
    req.laps = e.laps;
    req.skill = s.skill;
    w.selected_track = e.track;
    // Practice clears the event in progress, so its result is never recorded.
    w.series.in_progress = practice ? -1 : index;
    w.series.event = practice ? -1 : s.completed;
    return true;
}

void world_reset_series_points(Run& w, int index) {
    if (index < 0 || index >= int(w.series.list.size())) return;
    Series& s = w.series.list[size_t(index)];
    s.completed = 0;
    // Points start over: completed rounds back to 0, ranks recomputed and standings rewritten.
    compute_round_ranks(s);
    write_standings(s);
}

void world_record_series_result(Run& w) {
    SeriesState& st = w.series;
    if (!w.race || st.in_progress < 0 || st.in_progress >= int(st.list.size())) return;
    Series& s = st.list[size_t(st.in_progress)];
    // Cleared before anything else, so one event start records at most one result.
    st.in_progress = -1;
    // An event number that no longer matches the completed count means this round is already
    // recorded.
    if (s.completed != st.event) return;
    const Race& g = *w.race;
    std::vector<RaceRider> riders = world_race_riders(w);
    std::vector<SeriesFinisher> order;
    for (const OrderEntry& e : g.order.current()) {
        const RiderSlot& slot = g.slots[size_t(e.slot)];
        // The local rider scores as -1, counted when results are final or he finished with no
        // cutting penalty; robots with a number score as counted, and remote riders are left out.
        if (slot.kind == LOCAL) {
            bool clean = slot.race.finished && cutting_penalty(w.track.timing, slot.race, riders, g.gate_drop_tic) == 0;
            order.push_back({true, -1, g.results_final || clean});
        } else if (slot.kind == ROBOT && !slot.race.number.empty()) {
            order.push_back({false, std::atoi(slot.race.number.c_str()), true});
        }
    }
    record_series_event(s, order);
    write_standings(s);
}
