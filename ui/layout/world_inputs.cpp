// The console's host and the HUD's inputs filled from the world: what the
// program hands the pure layout each frame.
#include "ui/layout/ui_layout.h"

#include <algorithm>
#include <cmath>

#include "game/world.h"
#include "physics/bike.h"
#include "physics/catalogue.h"
#include "physics/ride.h"

namespace {

// Yields null when there is no race or the viewed index lies outside 0..SLOT_COUNT-1 (for example
// -1), so a non-null result also means w.race is set, which callers rely on before dereferencing
// it.
const RiderSlot* viewed_slot(const Run& w) {
    if (!w.race) return nullptr;
    int s = w.race->viewed_slot;
    if (s < 0 || s >= SLOT_COUNT) return nullptr;
    return &w.race->slots[size_t(s)];
}

// Column k of a body's rotation: its k-th axis in the world.
Vec3 body_axis(dBodyID body, int k) {
    const dReal* r = dBodyGetRotation(body);
    // ODE returns the rotation as a 3x4 row-major matrix with each row padded to four values, so
    // column k is read at k, 4+k and 8+k.
    return {float(r[k]), float(r[4 + k]), float(r[8 + k])};
}

// Linear search of the track list on each call; a folder that is not listed is shown under its
// folder name unchanged.
std::string display_name(const std::string& dir) {
    for (const TrackListEntry& t : list_tracks())
        if (t.folder == dir) return t.display_name;
    return dir;
}

// Place is 1-based: a slot at index 2 of the order is third. A slot missing from the order gives
// 0, which callers treat as no place.
int place_of(const std::vector<OrderEntry>& order, int slot) {
    for (size_t i = 0; i < order.size(); i++)
        if (order[i].slot == slot) return int(i) + 1;
    return 0;
}

// No bounds or null check: the caller must have a race and a slot index from the order or the
// viewed slot.
const RiderRace& race_of(const Run& w, int slot) { return w.race->slots[size_t(slot)].race; }

// Requires w.race to be set. Lap times are stored in tics and converted to seconds with
// TIC_SECONDS; fields left unset keep HudInputs' defaults.
void fill_race(const Run& w, int slot, HudInputs& in) {
    const Race& g = *w.race;
    const TimingGates& t = w.track.timing;
    const std::vector<OrderEntry>& order = g.order.current();
    const RiderRace& r = race_of(w, slot);
    in.time_trial = g.time_trial;
    in.place = place_of(order, slot);
    in.completed_laps = completed_laps(t, r);
    // A gap needs at least two riders and the viewed rider present in the order (place 0 skips
    // it).
    if (order.size() >= 2 && in.place > 0) {
        size_t i = size_t(in.place - 1);
        // Behind the rider ahead (negative), or the leader ahead of the second.
        if (i == 0) in.gap = order_gap(order[1], race_of(w, order[1].slot), order[0], r);
        else in.gap = -order_gap(order[i], r, order[i - 1], race_of(w, order[i - 1].slot));
        // A lapped rider's gap in seconds is the time since the rider ahead
        // passed the same gate a lap or more before: laps say it plainly.
        if (i > 0 && t.normal_lap > 0) in.laps_down = std::max(order[i - 1].gates - order[i].gates, 0) / t.normal_lap;
    }
    int laps = in.completed_laps;
    if (g.time_trial) {
        // Each lap restarts the rider's crossings just before the lap line,
        // so the laps are timed by the time trial itself.
        if (w.time_trial.last_lap > 0) in.last_lap = w.time_trial.last_lap * TIC_SECONDS;
        if (w.time_trial.best_lap > 0) in.best_lap = w.time_trial.best_lap * TIC_SECONDS;
    } else if (laps >= 2) {
        int last = lap_time(t, r, laps, g.gate_drop_tic);
        if (last > 0) in.last_lap = last * TIC_SECONDS;
        BestLap best = best_lap(t, r, g.gate_drop_tic);
        if (best.tics > 0) in.best_lap = best.tics * TIC_SECONDS;
    }
}

// The gate as the player counts it: its number within the lap.
int gate_in_lap(const TimingGates& t, int position) {
    // Gates before the first lap, or any gate when the lap length is unknown, are numbered
    // straight from 1. Otherwise they wrap per lap: with first_lap 12 and normal_lap 10, position
    // 25 gives (13 % 10) + 1 = 4.
    if (position < t.first_lap || t.normal_lap <= 0) return position + 1;
    return (position - t.first_lap) % t.normal_lap + 1;
}

// What holds the player up, said while it lasts: pushing the starting gate
// (it cannot fall onto a bike touching it), a gate missed.
std::string notice_for(const Run& w, const Config& c, const RiderSlot& s) {
    const Race& g = *w.race;
    // Only a local rider on a bike is given a notice; remote and bikeless slots get an empty
    // string.
    if (s.kind != LOCAL || !s.bike) return "";
    // The held-gate notice lasts half a second after the last tic it was set, and a missed-gate
    // notice lasts five seconds.
    constexpr int HELD_SHOWN = TICS_PER_SECOND / 2, MISSED_SHOWN = 5 * TICS_PER_SECOND;
    // Pushing the gate is checked first, so it hides any missed-gate notice while both would show.
    if (s.held_gate_tic >= 0 && g.tic - s.held_gate_tic <= HELD_SHOWN) {
        if (s.bike->ride.throttle > 0.1f) return "Let off the throttle: the gate can't drop onto a bike pushing it";
        // Off the throttle the bike still rests against the plate: it must
        // roll back off it.
        const std::string& key = c.bindings[BIND_BACK_UP].key_name;
        // The bound key is shown in parentheses only when the back-up binding has a key name.
        return "Back up" + (key.empty() ? std::string() : " (" + key + ")") +
               " a little: the gate can't drop onto a bike resting on it";
    }
    if (s.missed_gate_tic < 0 || g.tic - s.missed_gate_tic > MISSED_SHOWN) return "";
    const int gate = gate_in_lap(w.track.timing, s.missed_gate);
    char line[160];
    // A missed gate that does not block only warns of the time cost. A blocking one is shown only
    // until the rider's gates_passed moves beyond it; after that nothing is said even within the
    // five seconds.
    if (!s.missed_gate_blocks)
        std::snprintf(line, sizeof line, "Missed gate %d: cutting the course costs time at the finish", gate);
    else if (s.race.gates_passed <= s.missed_gate)
        std::snprintf(line, sizeof line, "Missed gate %d: ride back through it - no gate counts until you do", gate);
    else
        return "";
    return line;
}

// The leader, a rider missing from the order, and a field of one get no flag.
std::string blue_flag_for(const Run& w, int slot) {
    const Race& g = *w.race;
    const std::vector<OrderEntry>& order = g.order.current();
    int place = place_of(order, slot);
    if (place <= 1 || order.size() < 2) return "";
    BlueFlagInputs b;
    const RiderRace& r = race_of(w, slot);
    b.viewed = &r;
    b.gates = r.gates_passed;
    // The viewed rider's own last crossing time, taken from its order entry at index place - 1.
    b.last_crossing = order[size_t(place - 1)].time;
    b.first_lap = w.track.timing.first_lap;
    b.normal_lap = w.track.timing.normal_lap;
    // Every rider ahead in the order is listed, leader first, with number, gates and crossing
    // time, for blue_flag_line to weigh.
    for (int i = 0; i < place - 1; i++) {
        const OrderEntry& e = order[size_t(i)];
        const RiderSlot& s = g.slots[size_t(e.slot)];
        b.ahead.push_back({s.number, e.gates, e.time});
    }
    return blue_flag_line(b);
}

// Requires w.race. Two lists of top-down x/z points: visible holds bikes that are not hidden, in
// slot order; order holds every bike in race order, hidden or not.
void fill_map(const Run& w, const Config& c, const std::string& map_picture, HudInputs& in) {
    in.map_picture = map_picture;
    in.terrain_extent = w.track.terrain.extent;
    in.map_scale = float(c.map_scale);
    const Race& g = *w.race;
    for (int s = 0; s < SLOT_COUNT; s++) {
        const RiderSlot& slot = g.slots[size_t(s)];
        if (!slot.bike || slot_hidden(w, s)) continue;
        Vec3 p = world_frame_position(w, s);
        in.visible.push_back({p.x, p.z, slot.race.finished});
    }
    for (const OrderEntry& e : g.order.current()) {
        const RiderSlot& slot = g.slots[size_t(e.slot)];
        if (!slot.bike) continue;
        Vec3 p = world_frame_position(w, e.slot);
        in.order.push_back({p.x, p.z, slot.race.finished});
    }
}

}  // namespace

// Each callback captures the Run by reference and reads it when called, so the host must not
// outlive w; every one except set_pipe tolerates a missing race.
ConsoleHost console_host_for_world(Run& w, Config* config) {
    ConsoleHost h;
    h.config = config;
    h.connected = [&w] { return net_socket_open(w.net); };
    h.reliable_room = [&w] { return net_message_room(w.net); };
    h.send_chat = [&w](const std::string& text) { net_chat(w.net, text); };
    h.send_file = [&w](const std::string& name) { net_send_file(w.net, name); };
    h.track = [&w]() -> std::optional<TrackInfo> {
        const Track& t = w.track;
        // An empty track folder means no track is loaded, reported as no track info.
        if (t.state.dir.empty()) return std::nullopt;
        TrackInfo i;
        i.dir = t.state.dir;
        i.long_name = display_name(t.state.dir);
        i.first_lap = t.timing.first_lap;
        i.normal_lap = t.timing.normal_lap;
        i.gate_count = int(t.timing.parts.size());
        i.digest = t.state.digest;
        return i;
    };
    h.tic = [&w] { return w.race ? w.race->tic : 0; };
    h.time_trial = [&w] { return w.race && w.race->time_trial; };
    h.recording_demo = [&w] { return world_recording_demo(w); };
    h.name_demo = [&w](const std::string& name) { world_name_demo(w, name); };
    h.viewed_has_bike = [&w] {
        const RiderSlot* s = viewed_slot(w);
        return s && s->bike;
    };
    h.viewed_engine_class = [&w]() -> std::optional<std::string> {
        const RiderSlot* s = viewed_slot(w);
        if (!s || !s->bike) return std::nullopt;
        return std::string(bike_spec(s->bike->spec).engine_class);
    };
    h.set_pipe = [&w](float length, float spread, float gain, int first, int last) {
        if (!w.race) return;
        // The clamp keeps the voice index in range even if viewed_slot is -1; a slot with no voice
        // is skipped.
        auto& voice = w.audio.voices[size_t(std::clamp(w.race->viewed_slot, 0, SLOT_COUNT - 1))];
        if (voice) set_pipe_taps(voice->params, length, spread, gain, first, last);
    };
    h.height_sum = [&w] {
        double sum = 0;
        // Adds every terrain height in double precision; an empty height grid gives 0.
        for (float v : w.track.terrain.heights) sum += v;
        return sum;
    };
    return h;
}

HudInputs hud_inputs_for_world(Run& w, const Config& c, const HudWorldExtras& x) {
    HudInputs in;
    in.width = x.width;
    in.height = x.height;
    const RiderSlot* slot = viewed_slot(w);
    // Without a viewed slot only the window size is filled.
    if (!slot) return in;
    const Race& g = *w.race;
    const int s = g.viewed_slot;
    in.since_reset = x.since_reset;
    in.race_length_tics = g.race_length_tics;
    in.laps = g.race_laps;
    in.track_name = display_name(w.track.state.dir);
    // Series and event indices are both range-checked; an event name is set only when both point
    // inside their lists.
    if (w.series.in_progress >= 0 && size_t(w.series.in_progress) < w.series.list.size()) {
        const Series& series = w.series.list[size_t(w.series.in_progress)];
        if (w.series.event >= 0 && size_t(w.series.event) < series.events.size()) {
            in.in_series = true;
            in.event_name = series.events[size_t(w.series.event)].name;
        }
    }
    fill_map(w, c, x.map_picture, in);
    // Map and track fields are filled even for a slot without a bike; everything after this needs
    // one.
    if (!slot->bike) return in;
    const Bike& b = *slot->bike;
    in.has_bike = true;
    in.rpm = engine_rpm(b);
    in.gear = b.ride.gear;
    in.number = slot->number;
    in.name = slot->name;
    in.remote = slot->kind == REMOTE;
    in.lean_indicator = setup_choice("lean_indicator") == 1;
    Vec3 p = world_frame_position(w, s);
    in.speed = length(world_frame_velocity(w, s));
    in.viewed_x = p.x;
    in.viewed_z = p.z;
    Vec3 forward = -body_axis(b.bodies[FRAME], 2);  // the bike's forward is its -z
    // Heading is measured in the ground plane: forward along +x gives 0, along +z gives pi/2.
    in.heading = std::atan2(forward.z, forward.x);
    in.body_x = body_axis(b.bodies[FRAME], 0);
    in.body_y = body_axis(b.bodies[FRAME], 1);
    // The ground normal is left at its default when the terrain has no heights.
    if (!w.track.terrain.heights.empty()) in.ground_normal = normalize(terrain_surface_normal(w.track.terrain, p.x, p.z));
    fill_race(w, s, in);
    in.blue_flag = blue_flag_for(w, s);
    in.notice = notice_for(w, c, *slot);
    const SuspensionGraph& sg = g.suspension;
    in.suspension.on = sg.enabled && sg.started;
    if (in.suspension.on) {
        for (int i = 0; i < SUSPENSION_GRAPH_SAMPLES; i++) {
            // Reads the ring buffer from sg.index onward and wraps: with 4 samples and index 1 the
            // order is 1, 2, 3, 0.
            const SuspensionSample& v = sg.samples[size_t((sg.index + i) % SUSPENSION_GRAPH_SAMPLES)];
            // Both speeds are negated, and the shock's is also scaled by 0.25, before being
            // graphed.
            in.suspension.samples.push_back({v.fork_position, -v.fork_speed, v.fork_low_share, v.shock_position,
                                             -0.25f * v.shock_speed, v.shock_low_share});
        }
    }
    return in;
}

void fill_status_from_world(Run& w, StatusInputs& in) {
    // Ping is queried even with no race, passing tic 0.
    in.ping_known = net_ping(w.net, w.race ? w.race->tic : 0, in.ping_ms, in.offset_ms);
    const RiderSlot* slot = viewed_slot(w);
    if (!slot) return;
    const Race& g = *w.race;
    // Race time stays 0 until the tic after the gate drop.
    in.race_time = g.tic > g.gate_drop_tic ? (g.tic - g.gate_drop_tic) * TIC_SECONDS : 0;
    if (slot->bike) {
        in.has_bike = true;
        in.speed = length(world_frame_velocity(w, g.viewed_slot));
    }
    int first = world_first_in_order(w);
    // The results table appears only once the rider first in order has finished.
    if (first != NO_SLOT && g.slots[size_t(first)].race.finished) {
        std::vector<RaceRider> riders = world_race_riders(w);
        ResultsScreen r = results_screen(w.track.timing, g.order, riders, g.results_final, g.gate_drop_tic);
        in.results.push_back(r.title);
        char head[128];
        // Header columns are left-aligned in fixed widths; the rows below join their fields with
        // two spaces instead.
        std::snprintf(head, sizeof head, "%-5s%-5s%-5s%-9s%-11s%s", "Pos.", "No.", "Lap", "Gap", "Best Time", "BLap");
        in.results.push_back(head);
        for (const ResultsRow& row : r.rows)
            in.results.push_back(row.position + "  " + row.number + "  " + row.laps + "  " + row.gap + "  " +
                                 row.best_time + " " + row.best_lap);
        if (!r.total_time.empty()) in.results.push_back(r.total_time);
        for (const std::string& p : r.penalties) in.results.push_back(p);
    }
}

TickerInputs ticker_inputs_for_world(Run& w, double clock, int width, int height) {
    TickerInputs in;
    in.width = width;
    in.height = height;
    in.clock = clock;
    if (!w.race) return in;
    const Race& g = *w.race;
    const std::vector<OrderEntry>& order = g.order.current();
    for (size_t i = 0; i < order.size(); i++) {
        const RiderSlot& s = g.slots[size_t(order[i].slot)];
        TickerEntry e;
        e.place = int(i) + 1;
        e.number = s.number;
        e.name = s.name;
        // Every rider but the leader gets a gap measured to the leader, not to the rider just
        // ahead.
        if (i > 0) e.behind = order_gap(order[i], s.race, order[0], g.slots[size_t(order[0].slot)].race);
        in.entries.push_back(e);
    }
    // Leader laps are counted only when the order has at least one rider.
    if (!order.empty()) in.leader_laps = completed_laps(w.track.timing, g.slots[size_t(order[0].slot)].race);
    in.finish_lap = g.finish_lap;
    return in;
}
