// The time trial: the player alone with the ghost of the fastest lap. Laps
// run from lap line to lap line; each lap is recorded to "lastlap.qzdemo",
// which becomes "fastlap.qzdemo" (by rename) when it beats the ghost.
#include "game/game_local.h"
#include "physics/bike.h"
#include "physics/contacts.h"
#include "physics/ride.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int PLAYER = 0;  // the player's slot; ghosts follow

std::string track_file(const Run& w, const char* name) { return "@" + w.track.state.dir + "/" + name; }

void remove_bike(Run& w, int slot) {
    RiderSlot& s = w.race->slots[size_t(slot)];
    if (!s.bike) return;
    destroy_slot_bike(w, slot);
    s = RiderSlot{};
}

void stop_demos(Run& w) {
    world_close_playback(w);
    world_finish_recording(w);
}

void remove_ghosts(Run& w) {
    for (int s = 0; s < SLOT_COUNT; s++)
        if (s != PLAYER) remove_bike(w, s);
}

// Facing along a checkpoint's direction (a bike's forward is -z).
float facing(const Checkpoint& c) { return std::atan2(-c.dx, -c.dz); }

void place_player_at(Run& w, const Checkpoint& c) {
    Bike* b = world_bike(w, PLAYER);
    if (!b) return;
    reset_bike(*b);
    turn_bike(*b, Vec3{0, 1, 0}, facing(c));
    move_bike(*b, c.x, terrain_height(w.track.terrain, c.x, c.z), c.z);
    lift_bike_clear_of_ground(*b);
    apply_setup(*b);
}

// The lap from lap line to lap line (positions F - 1 .. F + N - 1); 0 when a
// crossing is missing.
int lap_tics(const TimingGates& t, const RiderRace& r) {
    int from = crossing(r, t.first_lap - 1), to = crossing(r, t.first_lap + t.normal_lap - 1);
    if (from < 0 || to < 0) return 0;
    for (int p = t.first_lap - 1; p <= t.first_lap + t.normal_lap - 1; p++)
        if (crossing(r, p) < 0) return 0;
    return to - from;
}

// The crossing list as if the first lap were ridden to just before its lap
// line: n positions, the ones never crossed marked skipped.
void cut_crossings(RiderRace& r, int n) {
    truncate_crossings(r, n);
    if (n > 0 && r.gates_passed < n) {
        r.crossings.resize(size_t(n), -1);
        r.gates_passed = n;
    }
    r.finished = false;
}

void take_lap(TimeTrialState& tt, int lap) {
    if (lap > 0 && (tt.best_lap == 0 || lap < tt.best_lap)) tt.best_lap = lap;
}

bool demo_exists(const std::string& name) {
    DemoReader probe;
    bool found = open_demo_file(probe, name);
    close_demo(probe);
    return found;
}

// The ghosts of "fastlap.qzdemo" in slots 1 and up, starting now. Before the
// first timed lap there is none, and nothing to say about it.
void start_ghosts(Run& w) {
    std::string track, fast = track_file(w, "fastlap.qzdemo");
    bool read = demo_exists(fast) && world_read_demo(w, fast, track);
    w.demo.play_name.clear();  // a ghost, not a demo a reset would play
    if (!read) return;
    Race& g = *w.race;
    int cut = std::max(w.track.timing.first_lap - 1, 0);
    for (int i = 0; i < int(w.demo.reader.header.riders.size()) && i + 1 < SLOT_COUNT; i++) {
        int slot = i + 1;
        SlotPlan plan;
        plan.create = true;
        plan.kind = REMOTE;
        plan.demo_rider = i;
        plan = world_demo_rider_plan(w, slot, plan);
        Bike* b = create_planned_bike(w, slot, plan);
        if (!b) continue;
        RiderSlot& s = g.slots[size_t(slot)];
        s.bike = b;
        s.kind = REMOTE;
        s.number = plan.number;
        world_set_up_voice(w, slot, *b, plan);
        configure_planned_bike(*b, s.race, plan);
        cut_crossings(s.race, cut);
    }
    world_read_ahead(w);
}

}  // namespace

void world_restart_time_trial(Run& w, int depth) {
    if (!w.race || !w.race->time_trial) return;
    Race& g = *w.race;
    stop_demos(w);
    remove_ghosts(w);
    const TimingGates& t = w.track.timing;
    RiderSlot& player = g.slots[PLAYER];
    if (timing_present(t) && t.normal_lap > 0) {
        int c = t.first_lap + std::max(t.normal_lap - depth, 0);
        int k = checkpoint_of(t, c);
        if (k >= 0 && size_t(k) < t.checkpoints.size()) place_player_at(w, t.checkpoints[size_t(k)]);
    }
    cut_crossings(player.race, std::max(t.first_lap - 1, 0));
    w.time_trial.last_lap = 0;
    g.results_final = false;
    world_compute_results(w);
}

void world_time_trial_lap_done(Run& w) {
    if (!w.race || !w.race->time_trial) return;
    Race& g = *w.race;
    const TimingGates& t = w.track.timing;
    RiderRace& player = g.slots[PLAYER].race;
    int player_gates = player.gates_passed;
    int ghost_gates = g.slots[1].bike ? g.slots[1].race.gates_passed : 0;
    // The lap from the start of the attempt is not recorded: "lastlap" then
    // holds an older lap (one cut short when the game last closed).
    const bool recorded = world_recording_demo(w);
    stop_demos(w);
    remove_ghosts(w);
    int lap = lap_tics(t, player);
    if (lap > 0) w.time_trial.last_lap = lap;
    take_lap(w.time_trial, lap);
    // The lap just recorded becomes the ghost when there is none yet, or it
    // went further than the ghost did. A rename: the old ghost stays whole
    // until the new one replaces it.
    std::string last = track_file(w, "lastlap.qzdemo"), fast = track_file(w, "fastlap.qzdemo");
    if (recorded && (!demo_exists(fast) || (lap > 0 && player_gates > ghost_gates)))
        rename_data_file(last.c_str(), fast.c_str());
    start_ghosts(w);
    int cut = std::max(t.first_lap - 1, 0);
    cut_crossings(player, cut);
    world_score_gates(w, PLAYER);
    world_start_recording(w);
    world_record_state(w, true);
    if (!g.results_final) world_compute_results(w);
}

void world_ghost_lap_done(Run& w) {
    if (!w.race || !w.race->time_trial || !w.race->slots[1].bike) return;
    take_lap(w.time_trial, lap_tics(w.track.timing, w.race->slots[1].race));
}
