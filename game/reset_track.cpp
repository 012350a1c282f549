// The reset: the teardown, the track load when needed, and the new race,
// each step a call into the module that owns it.
#include "game/game_local.h"

#include <cstdio>
#include <algorithm>
#include <new>

namespace {
void status(Run& w, const char* text) { present_status(w.presentation, text); }
void log_line(Run& w, const char* text) { present_log(w.presentation, text); }

// Lighting and terrain; sets the extent.
bool load_track_terrain(Run& w, TrackState& t) {
    if (w.presentation.on_track_loading) w.presentation.on_track_loading(t.dir);
    clear_erode_queue(w.track.erode_queue);
    if (!load_terrain(w.track.terrain, "@" + t.dir, 0)) return false;
    t.extent = w.track.terrain.extent;
    w.track.record_frame = record_frame_of(w.track.terrain);
    set_physics_ground(w.physics, &w.track.terrain);
    world_load_decals(w);
    return true;
}

// "timing_gates": the checkpoints, the lap sequences, the robots' line sets
// for them and the starting gate's parts.
void load_timing_gates(Run& w, TrackState& t) {
    std::string text;
    if (read_whole_data_file("@" + t.dir + "/timing_gates", text)) {
        w.track.timing = read_timing_gates(text, t.extent);
    } else {
        con_print("Can't open 'timing_gates': the race has no timing (laps are not counted)\n");
        w.track.timing = TimingGates{};
    }
    const TimingGates& timing = w.track.timing;
    if (timing_present(timing) && debug_wanted(w.presentation)) {
        char line[128];
        std::snprintf(line, sizeof line, "Found %d timing gates, first lap has %d gates, normal lap has %d\n",
                      int(timing.checkpoints.size()), timing.first_lap, timing.normal_lap);
        present_debug(w.presentation, line);
    }
    create_line_sets(w.track.lines, timing);
    w.track.gate = gate_objects(timing);
    t.gates.clear();
    for (const GateObject& o : w.track.gate) t.gates.push_back(o.part);
}

// The colliding track objects (the starting gate's parts, then the statues)
// and the model file of each, in object order.
std::vector<ObjectBounds> object_bounds(const Run& w) {
    std::vector<ObjectBounds> b;
    for (const GateObject& o : w.track.gate) b.push_back(o.bounds);
    for (const Statue& s : w.track.objects.statues)
        b.push_back({s.position.x, s.position.z, s.shape ? s.shape->bounding_radius : 0.0f});
    return b;
}
std::vector<std::string> object_models(const Run& w) {
    std::vector<std::string> m;
    for (const GateObject& o : w.track.gate) m.push_back(o.model);
    for (const Statue& s : w.track.objects.statues) m.push_back(s.model);
    return m;
}

bool read_blocks(const std::string& path, const DataBlockSink& take) { return read_data_file_blocks(path, take); }

// Steps 9-20: the track's files, with the digest taken along the way.
bool load_track_files(Run& w, TrackState& track, const std::string& dir) {
    free_loaded_track(w);
    track = TrackState{};
    track.dir = dir;
    Ripemd160 d;
    ripemd160_init(d);
    status(w, "Scanning");
    for (const char* f : DIGEST_SCAN_FILES) digest_file(d, "@" + dir + f, read_blocks);
    present_debug(w.presentation, ("Loading '" + dir + "'\n").c_str());
    if (!load_track_terrain(w, track)) {
        track = TrackState{};
        return false;
    }
    digest_file(d, "@" + dir + "/timing_gates", read_blocks);
    load_timing_gates(w, track);
    reset_roost_particles(w.physics);
    status(w, "Loading flaggers");
    world_load_trackside(w, false);
    world_load_objects(w, false);
    digest_file(d, "@" + dir + "/statues", read_blocks);
    status(w, "Loading statues");
    world_load_objects(w, true);
    status(w, "Loading map");
    track.grid = build_object_grid(object_bounds(w), track.extent);
    digest_models(d, object_models(w), read_blocks);
    world_load_trackside(w, true);
    if (w.editor_enabled) read_track_edinfo(w);
    track.digest = ripemd160_final(d);
    return true;
}

// A track's data may ask for more memory than there is: that track fails to
// load (with a message) instead of ending the program.
bool load_track_files_safely(Run& w, TrackState& track, const std::string& dir) {
    ConsoleRepeatLimit limit;
    try {
        return load_track_files(w, track, dir);
    } catch (const std::bad_alloc&) {
        con_printf("Out of memory loading track '%.900s'\n", dir.c_str());
        free_loaded_track(w);
        track = TrackState{};
        return false;
    }
}

// Step 24 for one slot: where it stands.
StartPlace place_for(int slot, const SlotPlan& plan, const ResetRequest& req, const TrackState& track, int& others) {
    if (!req.server_race) return start_place(slot, track.gates, track.extent);
    if (plan.kind == LOCAL) return server_start_place(req.local_place, track.gates, track.extent);
    return server_other_place(others++, req.local_place, track.gates, track.extent);
}

// Resets the bike and puts it at (x, y, z) turned by angle about +y.
void place_bike(Bike& b, float x, float y, float z, float angle) {
    reset_bike(b);
    turn_bike(b, Vec3{0, 1, 0}, angle);
    move_bike(b, x, y, z);
}

// A slot's bike made from its plan (a played demo's rider: his bike, skins,
// number and name), with its engine voice.
Bike* create_slot_bike(Run& w, int slot, const SlotPlan& plan) {
    SlotPlan p = world_demo_rider_plan(w, slot, plan);
    Bike* b = create_planned_bike(w, slot, p);
    if (b) world_set_up_voice(w, slot, *b, p);
    return b;
}

// Assists, personality, names: what the plan says of the rider.
void configure_slot_bike(Run& w, int slot, const SlotPlan& plan) {
    RiderSlot& s = w.race->slots[size_t(slot)];
    s.robot.personality = plan.kind == ROBOT ? std::clamp(plan.personality, 1, PERSONALITY_COUNT - 1) : 0;
    Bike* b = s.bike;
    if (!b) return;
    SlotPlan p = world_demo_rider_plan(w, slot, plan);
    if (p.number != plan.number || p.name != plan.name) {  // a demo's rider: his number and name
        s.number = p.number;
        s.name = p.name;
    }
    configure_planned_bike(*b, s.race, p);
}

void create_bikes(Run& w, const TrackState& track, const ResetRequest& req, const PlanInputs& inputs,
                  const StartList& list, const std::array<int, ROSTER_SIZE>& order) {
    Race& g = *w.race;
    status(w, "Loading bikes");
    std::array<SlotPlan, SLOT_COUNT> plans = plan_slots(list, order, inputs);
    int others = 0;
    for (int s = 0; s < SLOT_COUNT; s++) {
        const SlotPlan& plan = plans[size_t(s)];
        if (!plan.create) continue;
        StartPlace at = place_for(s, plan, req, track, others);
        RiderSlot& slot = g.slots[size_t(s)];
        slot.bike = create_slot_bike(w, s, plan);
        if (!slot.bike) {  // could not be created: an empty remote slot
            slot.kind = REMOTE;
            continue;
        }
        slot.kind = plan.kind;
        slot.number = plan.number;
        slot.name = plan.kind == ROBOT && plan.name.empty() ? "Roborider" : plan.name;
        slot.bike_model = plan.bike;
        Bike& b = *slot.bike;
        float y = nearest_sample_height(w.track.terrain, at.x, at.z);
        place_bike(b, at.x, y, at.z, at.angle);
        lift_bike_clear_of_ground(b);
        if (slot.kind == LOCAL) {
            g.false_start_position = body_position(b.bodies[FRAME]);
            g.hold_counter = 0;
        }
        configure_slot_bike(w, s, plan);
    }
}

// The played demo's race length, laps and gate drop onto the new race
// (after the gate drop was drawn, so the random sequence stays the same);
// returns its number of riders.
int take_demo_race(Run& w, Race& g) {
    const DemoHeader& d = w.demo.reader.header;
    g.race_length_tics = d.race_length_tics;
    g.race_laps = d.laps;
    g.gate_drop_tic = d.gate_drop_tic;
    g.demo_version = d.version;
    return int(d.riders.size());
}

// Forced record, read-ahead, results.
void settle_race(Run& w) {
    world_record_state(w, true);
    world_read_ahead(w);
    w.race->results_final = false;
    world_compute_results(w);
}

// The player's own rider setup (dab when stopped, shifting, stability and
// the rest) goes onto a local viewed bike; it stands still just after
// placing, so the moving-bike refusal does not apply here.
void set_up_viewed_player(Run& w) {
    int s = w.race->viewed_slot;
    if (s < 0 || s >= SLOT_COUNT || w.race->slots[size_t(s)].kind != LOCAL) return;
    if (Bike* b = world_bike(w, s)) apply_setup_when_stopped(*b, 0);
}

// Tears down the race, loads the track when needed and starts a new race:
// the race is replaced by a fresh record at tic 0 (38400 in a time trial).
void reset_track(Run& w, const ResetRequest& req) {
    TrackState& track = w.track.state;
    // 1-2.
    world_record_series_result(w);
    status(w, "Resetting...");
    log_line(w, "Resetting\n");
    Mt19937 rng;
    mt_seed(rng, req.seed);
    std::array<int, ROSTER_SIZE> order = shuffle_roster(rng);
    // 3-4. What must survive the race is saved before its bikes go.
    status(w, "Remembering lines");
    if (!track.dir.empty()) {
        world_write_lines(w);
        world_close_playback(w);
    }
    world_finish_recording(w);
    status(w, "Cleaning up");
    log_line(w, "Deallocating bikes\n");
    if (w.race)
        for (int s = 0; s < SLOT_COUNT; s++)
            destroy_slot_bike(w, s);
    log_line(w, "Finished deallocating bikes\n");
    // 5-6. A fresh race record.
    w.race = new_race();
    Race& g = *w.race;
    g.random = rng;  // the race goes on drawing where the shuffle left off
    g.race_length_tics = req.race_length_tics;
    g.race_laps = req.laps;
    std::string chosen;
    bool from_demo = req.playback && !w.demo.play_name.empty() && world_read_demo(w, w.demo.play_name, chosen);
    if (req.server_race) {
        g.gate_drop_tic = req.server_gate_drop_tic;
        g.race_place = req.local_place >= 0;
        g.playback_delay = g.race_place ? 0 : 127;
        if (!from_demo) chosen = req.server_track;
    } else {
        g.gate_drop_tic = draw_gate_drop_tic(g.random);
        g.time_trial = req.start_list == nullptr;
        if (!from_demo) chosen = w.selected_track;
    }
    PlanInputs plan = req.plan;
    if (from_demo) plan.demo_riders = take_demo_race(w, g);
    // 7. The script goes with the objects it added; it runs again below.
    world_stop_script(w);
    // 8-20. The track's files, unless the same track is loaded.
    if (chosen.empty()) {
        free_loaded_track(w);
        track = TrackState{};
        return;
    }
    if (chosen != track.dir || req.force_reload || req.server_race) {
        if (!load_track_files_safely(w, track, chosen)) return;
    }
    // 21-22.
    StartList list{};
    if (g.time_trial) {
        g.tic = 38400;
        list[0] = START_HUMAN;
    } else {
        list = *req.start_list;
    }
    g.viewed_slot = settle_start_list(list);
    // 23-25.
    world_read_lines(w, req.skill);
    status(w, "Analyzing lines");
    prepare_lines(w.track.lines);
    log_line(w, "Analyzing lines...done\n");
    create_bikes(w, track, req, plan, list, order);
    if (req.record) world_start_recording(w);
    reset_roost_particles(w.physics);
    // 27. The track's script, after its objects and the bikes.
    world_load_script(w);
    if (w.presentation.on_bikes_placed) w.presentation.on_bikes_placed();
    // 29. Finish rule: a race on time finishes when the results say so.
    if (g.race_length_tics > 0) {
        g.finish_lap = g.halfway_lap = 1000000;
    } else {
        g.finish_lap = g.race_laps;
        g.halfway_lap = (g.race_laps + 1) / 2;
    }
    // 30-38.
    raise_starting_gate(w.track.gate, w.track.terrain);
    if (g.time_trial) {
        world_restart_time_trial(w, 2);
    }
    settle_race(w);
    if (!g.slots[size_t(g.viewed_slot)].bike) {
        int first = world_first_in_order(w);
        if (first >= 0 && first < SLOT_COUNT) g.viewed_slot = first;
    }
    set_up_viewed_player(w);
}
}  // namespace

void world_reset(Run& w, const ResetRequest& req) {
    reset_track(w, req);
    set_roost_random(w.physics, &w.race->random);
    if (w.track.state.dir.empty()) free_loaded_track(w);
    set_physics_ground(w.physics, w.track.state.dir.empty() ? nullptr : &w.track.terrain);
    // Nothing of the old race may act in the first step of the new one.
    if (w.physics.contacts) dJointGroupEmpty(w.physics.contacts);
    set_physics_tic(w.physics, w.race->tic);
    place_free_camera(w);
}
