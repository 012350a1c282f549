// The race record and the simulation tic.
#include "game/game_local.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

std::unique_ptr<Race> new_race() { return std::make_unique<Race>(); }

void suspension_graph_enable(SuspensionGraph& s, bool on) {
    s.enabled = on;
    s.started = false;
}

bool add_state(Race& g, int slot, const uint8_t* record, int tic) {
    if (slot < 0 || slot >= SLOT_COUNT) {
        con_print("add_state_to_history: slot out of range");
        return false;
    }
    return history_add(g.slots[size_t(slot)].history, record, tic);
}

namespace {
bool within_gate_window(const Race& g, int delay) {
    return g.tic * TIC_SECONDS <= (delay + g.gate_drop_tic) * TIC_SECONDS + 10;
}

// Step 2: remote riders placed from their state histories.
void place_remote_riders(Run& w) {
    Race& g = *w.race;
    int target = std::max(0, g.tic - g.playback_delay);
    int version = g.demo_version > 0 ? g.demo_version : 5;
    for (int s = 0; s < SLOT_COUNT; s++) {
        RiderSlot& slot = g.slots[size_t(s)];
        if (slot.kind != REMOTE || !slot.bike) continue;
        HistoryPair p;
        if (!history_find(slot.history, target, p)) continue;
        const HistoryEntry& a = *p.older;
        const HistoryEntry& b = *p.newer;
        // Two entries for one tic (a repeated datagram) give no interval to
        // blend over: the older state stands.
        if (&a == &b || a.tic >= target || b.tic <= a.tic) {
            apply_recorded(w, s, a.state, a.state, a.state, 0, version);
            continue;
        }
        // Extrapolate at most 64 tics (0.5 s) past the newest state.
        float f = float(std::min(target, b.tic + 64) - a.tic) / float(b.tic - a.tic);
        if (f == 0 || g.demo_version == 4) {
            apply_recorded(w, s, a.state, a.state, b.state, b.tic - a.tic, version);
            continue;
        }
        uint8_t blended[STATE_RECORD_BYTES];
        blend_states(a.state, b.state, f, blended);
        apply_recorded(w, s, blended, a.state, b.state, b.tic - a.tic, version);
    }
}

float bike_speed(const Run& w, int slot) {
    Bike* b = world_bike(w, slot);
    return b ? length(body_velocity(b->bodies[FRAME])) : 0.0f;
}

// Sorts slots by their bike's speed, slowest first (a heap sort).
void sort_by_speed(std::vector<int>& list, const Run& w) {
    if (list.size() < 2) return;
    std::vector<std::pair<float, int>> keyed;
    for (int s : list) keyed.push_back({bike_speed(w, s), s});
    auto slower = [](const std::pair<float, int>& a, const std::pair<float, int>& b) { return a.first < b.first; };
    std::make_heap(keyed.begin(), keyed.end(), slower);
    std::sort_heap(keyed.begin(), keyed.end(), slower);
    for (size_t i = 0; i < list.size(); i++) list[i] = keyed[i].second;
}

bool collide_pair(Run& w, int a, int b, bool one_sided) {
    Bike* ba = world_bike(w, a);
    Bike* bb = world_bike(w, b);
    return ba && bb && collide_bikes(*ba, *bb, one_sided ? 1 : 0);
}

// A bike's activity 0..1, kept by the bike itself (at 1/4 or below its
// bodies rest): a remote bike touched by this computer's wakes up, and
// while connected it counts down by one per second.
float activity(const Run& w, int slot) {
    Bike* b = world_bike(w, slot);
    return b ? b->activity : 0.0f;
}
void set_slot_activity(Run& w, int slot, float level) {
    if (Bike* b = world_bike(w, slot)) set_activity(*b, level);
}

// Step 4: contacts between bikes and with the track objects.
void contacts(Run& w, bool connected) {
    Race& g = *w.race;
    bool gate_window = within_gate_window(g, 0);
    std::vector<int> list;
    if (!connected) {
        for (int s = 0; s < SLOT_COUNT; s++) {
            const RiderSlot& slot = g.slots[size_t(s)];
            if (!slot.bike) continue;
            if (slot.kind != REMOTE) {
                list.push_back(s);
                collide_with_objects(w, s, false);
            } else if (gate_window) {
                collide_with_objects(w, s, true);
            }
        }
        tic_phase(w, TIC_PHASE_PAIRS);
        sort_by_speed(list, w);
        for (size_t i = 0; i < list.size(); i++)
            for (size_t j = i + 1; j < list.size(); j++) collide_pair(w, list[i], list[j], false);
        return;
    }
    for (int s = 0; s < SLOT_COUNT; s++) {
        const RiderSlot& slot = g.slots[size_t(s)];
        if (!slot.bike || slot.kind != REMOTE) continue;
        if (world_collisions_enabled(w, s)) list.push_back(s);
        if (!g.race_place && gate_window) collide_with_objects(w, s, true);
    }
    int own = own_bike_slot(g);
    if (own == NO_SLOT) return;
    collide_with_objects(w, own, false);  // the ground under a rider warming up too
    if (!g.race_place) return;
    tic_phase(w, TIC_PHASE_PAIRS);
    sort_by_speed(list, w);
    for (int s : list) {
        if (s != own && collide_pair(w, own, s, true)) {
            float a = activity(w, s);
            set_slot_activity(w, s, a > 0 && a <= 0.25f ? 0.25f : 1.0f);
        }
        if (activity(w, s) > 0.25f) collide_with_objects(w, s, false);
    }
}

// Step 5: roost, starting the rotation at a different rider every tic so the
// order of random draws changes.
void emit_all_roost(Run& w) {
    const Race& g = *w.race;
    std::vector<int> occupied;
    for (int s = 0; s < SLOT_COUNT; s++)
        if (g.slots[size_t(s)].bike) occupied.push_back(s);
    size_t n = occupied.size();
    if (n == 0) return;
    size_t start = size_t(g.tic < 0 ? 0 : g.tic) % n;
    for (size_t i = 0; i < n; i++) emit_roost(*g.slots[size_t(occupied[(start + i) % n])].bike);
}

// Step 7: the wheels of the bikes this computer drives rut the ground.
void erode(Run& w, bool connected) {
    const Race& g = *w.race;
    if (w.erosion_rate <= 0 || (connected && !g.race_place)) return;
    for (int s = 0; s < SLOT_COUNT; s++)
        if (g.slots[size_t(s)].bike && g.slots[size_t(s)].kind != REMOTE) world_erode_slot(w, s);
}

// Step 8.3: the false-start rule of server races.
void false_start(Run& w, int s) {
    Race& g = *w.race;
    auto set = [&](BikeInput in, float v) { world_set_input(w, s, in, v); };
    if (g.hold_counter > 0) {
        g.hold_counter--;
        set(INPUT_FRONT_BRAKE, 1);
        set(INPUT_REAR_BRAKE, 1);
        set(INPUT_BACK_UP, 0);
        set(INPUT_CLUTCH, 0);
        set(INPUT_THROTTLE, 0);
        set(INPUT_SIT_DAB, 1);
        return;
    }
    if (g.tic > g.gate_drop_tic) return;
    set(INPUT_SIT_DAB, 1);
    if (length_squared(world_frame_position(w, s) - g.false_start_position) >= 9) {
        g.hold_counter = g.gate_drop_tic + 15 * TICS_PER_SECOND - g.tic;
        con_print("15 second false start penalty");
    }
}

// The bike's own step: a fallen bike may realign towards the next checkpoint.
// Past the terrain's edge the border heights run on flat to nowhere, with no
// track to find the way back by. A bike whose rider gets up from a fall out
// there is put back on the terrain, EDGE_MARGIN ft inside the nearest edge,
// upright and facing its next gate (or the middle of the track).
constexpr float EDGE_MARGIN = 16;

void back_onto_terrain(Run& w, int slot, Bike& b) {
    const Terrain& ground = w.track.terrain;
    const float extent = ground.extent;
    if (!(extent > 4 * EDGE_MARGIN)) return;
    Vec3 at = body_position(b.bodies[FRAME]);
    if (at.x >= 0 && at.x <= extent && at.z >= 0 && at.z <= extent) return;
    const float x = std::clamp(at.x, EDGE_MARGIN, extent - EDGE_MARGIN);
    const float z = std::clamp(at.z, EDGE_MARGIN, extent - EDGE_MARGIN);
    float tx = extent / 2, tz = extent / 2;
    const TimingGates& t = w.track.timing;
    const int c = timing_present(t) ? checkpoint_of(t, w.race->slots[size_t(slot)].race.gates_passed) : -1;
    if (c >= 0 && size_t(c) < t.checkpoints.size()) {
        tx = t.checkpoints[size_t(c)].x;
        tz = t.checkpoints[size_t(c)].z;
    }
    const int crashes = b.ride.crash_count;  // a server's crash delays count every fall
    reset_bike(b);
    b.ride.crash_count = crashes;
    turn_bike(b, Vec3{0, 1, 0}, std::atan2(x - tx, z - tz));  // a bike's forward is -z
    move_bike(b, x, terrain_height(ground, x, z), z);
    lift_bike_clear_of_ground(b);
}

void update_slot_bike(Run& w, int slot) {
    Bike* b = world_bike(w, slot);
    if (!b) return;
    RideClock clock;
    clock.tic = w.race->tic;
    clock.gate_drop_tic = w.race->gate_drop_tic;
    world_realign_target(w, slot, clock);
    const bool was_down = rider_crashed(*b);
    update_bike(*b, clock);
    const SlotKind kind = w.race->slots[size_t(slot)].kind;
    if (was_down && !rider_crashed(*b) && kind != REMOTE) back_onto_terrain(w, slot, *b);
}

// Step 8: control and physics per bike. A robot slot rides its auto pilot,
// or the controls held for it when the runner scripts it.
void per_bike(Run& w, bool connected) {
    Race& g = *w.race;
    for (int s = 0; s < SLOT_COUNT; s++) {
        RiderSlot& slot = g.slots[size_t(s)];
        if (!slot.bike) continue;
        if (slot.kind == ROBOT || slot.auto_pilot) {
            tic_phase(w, TIC_PHASE_PILOT);
            if (slot.scripted)
                world_apply_controls(w, s, slot.held_state, slot.held);
            else
                world_auto_pilot(w, s);
        }
        if (connected && slot.kind == REMOTE && activity(w, s) > 0)
            set_slot_activity(w, s, std::max(0.0f, activity(w, s) - float(TIC_SECONDS)));
        if (connected && slot.kind == LOCAL) false_start(w, s);
        tic_phase(w, TIC_PHASE_BIKES);
        update_slot_bike(w, s);
        tic_phase(w, TIC_PHASE_OTHER);
        if (!connected || slot.kind == LOCAL) world_score_gates(w, s);
    }
}

int completed_laps_of(const Run& w, int slot) {
    return completed_laps(w.track.timing, w.race->slots[size_t(slot)].race);
}
}  // namespace

double tic_profile_clock() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void tic_phase(Run& w, TicPhase phase) {
    TicProfile* p = w.profile;
    if (!p || phase == p->current) return;
    double now = tic_profile_clock();
    p->seconds[size_t(p->current)] += now - p->since;
    p->entries[size_t(phase)]++;
    p->since = now;
    p->current = phase;
}

void run_tic(Run& w) {
    if (!w.race) return;
    Race& g = *w.race;
    set_physics_tic(w.physics, g.tic);
    w.pilot_bikes.clear();
    for (const RiderSlot& s : g.slots)
        if (s.bike) w.pilot_bikes.push_back(s.bike);
    bool connected = w.connected;
    // 0. The track script's tic handler.
    world_script_tic(w);
    // 1. Remote riders from their histories.
    place_remote_riders(w);
    // 2. Lap counts before the bikes move.
    int player_laps = 0, ghost_laps = 0;
    if (g.time_trial) {
        player_laps = completed_laps_of(w, 0);
        ghost_laps = completed_laps_of(w, 1);
    }
    // 3-5. Contacts, roost, the physics step and emptying the contact group.
    tic_phase(w, TIC_PHASE_CONTACTS);
    contacts(w, connected);
    tic_phase(w, TIC_PHASE_ROOST);
    emit_all_roost(w);
    tic_phase(w, TIC_PHASE_STEP);
    step_physics_world(w.physics);
    tic_phase(w, TIC_PHASE_OTHER);
    // 6. Erosion from the bikes this computer drives.
    erode(w, connected);
    // 7. Control and physics per bike.
    per_bike(w, connected);
    // 8-9. Flying roost, the starting gate.
    tic_phase(w, TIC_PHASE_FLYING);
    fly_roost(w.physics);
    tic_phase(w, TIC_PHASE_GATE);
    if (within_gate_window(g, g.playback_delay)) animate_starting_gate(w.track.gate, g, w.track.terrain);
    tic_phase(w, TIC_PHASE_OTHER);
    // 10. The counter; later steps see the value before the increment.
    int old_tic = g.tic++;
    // 11-12. Results, demo recording and read-ahead.
    if (connected && old_tic % 512 == 510 && !g.results_final) world_compute_results(w);
    world_record_state(w, false);
    world_read_ahead(w);
    // 13. Time-trial laps.
    if (g.time_trial) {
        if (completed_laps_of(w, 0) != player_laps)
            world_time_trial_lap_done(w);
        else if (completed_laps_of(w, 1) != ghost_laps)
            world_ghost_lap_done(w);
    }
    // 14. The marshals and the cameras follow the race.
    world_after_tic(w);
}

int own_bike_slot(const Race& g) {
    for (int s = 0; s < SLOT_COUNT; s++)
        if (g.slots[size_t(s)].bike && g.slots[size_t(s)].kind == LOCAL) return s;
    return NO_SLOT;
}

bool slot_hidden(const Run& w, int slot) {
    if (!w.race || slot < 0 || slot >= SLOT_COUNT) return true;
    const Race& g = *w.race;
    const RiderSlot& s = g.slots[size_t(slot)];
    if (!s.bike) return true;
    if (w.connected && g.local_slot == NO_SLOT && s.kind == LOCAL) return slot != g.viewed_slot;
    if (s.kind == LOCAL || s.kind == ROBOT) return false;
    HistoryPair p;
    if (!history_find(s.history, g.tic, p)) return true;
    if (g.tic < p.older->tic - TICS_PER_SECOND || g.tic > p.newer->tic + TICS_PER_SECOND) return true;
    return !world_collisions_enabled(const_cast<Run&>(w), slot);
}
