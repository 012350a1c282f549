// Demos on the world: recording the riders this computer drives, playing a
// demo's riders as remote slots, seeking, and the reset's and tic's hooks.
#include "game/game_local.h"
#include "physics/bike.h"
#include "physics/catalogue.h"
#include "physics/recorded.h"
#include "physics/world.h"

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstdio>

namespace {

// The riders a demo records: those driven here; on a server also the
// server's riders (their histories hold the server's states) but not a local
// rider without a place in the race (he only warms up).
bool recorded_rider(const Run& w, const RiderSlot& s) {
    // A slot without a bike is never recorded.
    if (!s.bike) return false;
    // Offline, only local and robot riders are recorded.
    if (!w.connected) return s.kind == LOCAL || s.kind == ROBOT;
    // Connected, every kind is recorded except a local rider while the race has no race_place.
    return s.kind != LOCAL || w.race->race_place;
}

RiderSlot* slot_of(Run& w, int s) {
    // An out-of-range slot or a missing race yields null, so callers must check the result.
    if (!w.race || s < 0 || s >= SLOT_COUNT) return nullptr;
    return &w.race->slots[size_t(s)];
}

// Every bike remote: a demo is only seeked while nothing is ridden here.
bool all_remote(const Race& g) {
    // A race with no bikes counts as all remote.
    for (const RiderSlot& s : g.slots)
        if (s.bike && s.kind != REMOTE) return false;
    return true;
}

DemoPlayback playback_of(Run& w) {
    DemoPlayback p;
    // The pointer and the lambdas refer to w and its race by reference, so the playback must not
    // be used after either goes away.
    p.tic = &w.race->tic;
    p.ghost = w.race->time_trial;
    p.add_state = [&w](int rider, const uint8_t* state, int tic) {
        // Demo rider indices that have no mapping in rider_slots are ignored.
        if (rider < 0 || rider >= int(w.demo.rider_slots.size())) return;
        add_state(*w.race, w.demo.rider_slots[size_t(rider)], state, tic);
    };
    p.console = [](const char* text) { con_printf("%s", text); };
    // The ground ruts as it did in the race: the demo's rate and packets go
    // through the same queue as packets made here.
    p.erode_rate = [&w](int rate) { set_erosion_rate(w, rate); };
    p.erosion = [&w](const uint8_t* bytes, int length) { receive_erosion_packet(w, bytes, length); };
    p.script_message = [&w](const char* text) { world_script_message(w, text); };
    return p;
}

}  // namespace

void world_finish_recording(Run& w) {
    // With no recording open, this does nothing.
    if (!w.demo.writer.file) return;
    // Backups are kept only for the default demo name.
    bool whole = finish_demo_file(w.demo.writer, w.demo.writer.name == DEFAULT_DEMO ? w.demo.backups : 0);
    // The file is renamed only when it finished whole, a name was set, and it was written under
    // the default name.
    if (!whole || w.demo.rename_to.empty() || w.demo.writer.name != DEFAULT_DEMO) return;
    std::string to = "@demos/" + w.demo.rename_to;
    if (!rename_data_file(DEFAULT_DEMO, to.c_str())) con_printf("Can't rename the demo to '%.900s'\n", to.c_str());
    // The requested name is cleared after a rename attempt, whether or not the rename succeeded,
    // so it is not applied to the next recording.
    w.demo.rename_to.clear();
}

// The "@" prefix makes the path relative to the track's directory.
std::string lap_demo(const Run& w, const char* file) { return "@" + w.track.state.dir + "/" + file; }

void world_start_recording(Run& w) {
    Race& g = *w.race;
    // Time trials always record the last lap into the track's directory, and the same-file check
    // below does not apply to them.
    std::string name = g.time_trial ? lap_demo(w, "lastlap.qzdemo") : w.demo.record_name;
    if (!g.time_trial && !w.demo.play_name.empty() && w.demo.play_name == name) {
        con_print("Can't record and play from same file - recording disabled\n");
        return;
    }
    DemoHeader h;
    h.race_length_tics = g.race_length_tics;
    h.laps = g.race_laps;
    h.gate_drop_tic = g.gate_drop_tic;
    h.track = w.track.state.dir;
    std::vector<int> slots;
    // Header riders are pushed in slot order alongside `slots`, so header rider i belongs to
    // slots[i].
    for (int s = 0; s < SLOT_COUNT; s++) {
        const RiderSlot& slot = g.slots[size_t(s)];
        if (!recorded_rider(w, slot)) continue;
        slots.push_back(s);
        h.riders.push_back(w.demo.riders[size_t(s)]);
    }
    // If the file cannot be started, nothing is logged and no chunk is written.
    if (!start_demo_file(w.demo.writer, name, h, slots, w.demo.real_time)) return;
    // Named, so a recording cut short (the program killed) can be found and played.
    present_log(w.presentation, ("Recording demo '" + name + "' into '" + w.demo.writer.temp_path +
                                 "' until the race ends\n").c_str());
    // The erode rate first, then every packet the wheels here make (they go
    // through world_write_event), so a playback ruts the ground the same.
    char rate[32];
    // n excludes the terminating byte, so the chunk holds the text without it.
    int n = std::snprintf(rate, sizeof rate, "erode %d", w.erosion_rate);
    write_demo_chunk(w.demo.writer, g.tic, CHUNK_ERODE_RATE, rate, n);
}

void world_close_playback(Run& w) {
    // The demo-rider-to-slot mapping is dropped together with the reader, so a later demo does not
    // reuse it.
    close_demo(w.demo.reader);
    w.demo.rider_slots.clear();
}

namespace {


// A backward seek: crossings after the target go, and with them a finish
// and final results that no longer stand.
void rewind_race(Run& w, int target) {
    Race& g = *w.race;
    bool dropped_any = false;
    for (RiderSlot& s : g.slots) {
        if (!s.bike) continue;
        int keep = 0;
        while (keep < int(s.race.crossings.size()) && s.race.crossings[size_t(keep)] <= target) keep++;
        // Crossings are also truncated when gates_passed is larger than the kept count, even if no
        // crossing lies after the target.
        if (keep < s.race.gates_passed || keep < int(s.race.crossings.size())) {
            truncate_crossings(s.race, keep);
            s.race.finished = false;
            dropped_any = true;
        }
    }
    if (dropped_any) {
        g.results_final = false;
        g.order.final_order.clear();
        // Only races with a length in tics get their finish and halfway laps pushed to 1000000.
        if (g.race_length_tics > 0) g.finish_lap = g.halfway_lap = 1000000;
    }
    // Results are recomputed even when nothing was dropped.
    world_compute_results(w);
}

void run_tics_until(Run& w, int64_t until) {
    // Roost is turned off while fast-forwarding, and the previous frequency is restored
    // afterwards.
    int roost = w.physics.roost_frequency;
    set_roost_frequency(w.physics, 0);
    while (w.race && w.race->tic < until && w.demo.reader.open) run_tic(w);
    set_roost_frequency(w.physics, roost);
}

}  // namespace

void apply_recorded(Run& w, int slot, const uint8_t* state, const uint8_t* older, const uint8_t* newer,
                    int distance, int version) {
    // A slot without a bike ignores the states.
    Bike* b = world_bike(w, slot);
    if (!b) return;
    const BikeSpec& spec = bike_spec(b->spec);
    const RecordFrame& f = w.track.record_frame;
    // All three states are decoded with the same version, spec and frame, so they are consistent
    // with one another.
    apply_states(*b, decode_state(state, version, spec, f), decode_state(older, version, spec, f),
                 decode_state(newer, version, spec, f), distance);
}

RecordFrame record_frame_of(const Terrain& t) {
    RecordFrame f;
    f.extent = t.extent;
    // With no base heights, lowest keeps its default value.
    if (!t.base_heights.empty()) f.lowest = *std::min_element(t.base_heights.begin(), t.base_heights.end());
    // A non-finite lowest height is replaced by 0.
    if (!std::isfinite(f.lowest)) f.lowest = 0;
    return f;
}

SlotPlan world_demo_rider_plan(Run& w, int slot, const SlotPlan& plan) {
    SlotPlan p = plan;
    const std::vector<DemoRider>& riders = w.demo.reader.header.riders;
    // The demo's bike, skins, number and name replace the plan only while a demo is open and the
    // index is valid.
    if (p.demo_rider >= 0 && p.demo_rider < int(riders.size()) && w.demo.reader.open) {
        const DemoRider& d = riders[size_t(p.demo_rider)];
        p.bike = d.bike;
        p.skins = {d.body_skin, d.head_skin, d.bike_skin, d.wheel_skin};
        p.number = d.number;
        p.name = d.name;
        // The mapping grows as needed, and any gaps are filled with NO_SLOT.
        if (w.demo.rider_slots.size() <= size_t(p.demo_rider)) w.demo.rider_slots.resize(size_t(p.demo_rider) + 1, NO_SLOT);
        w.demo.rider_slots[size_t(p.demo_rider)] = slot;
    }
    // What the slot ends up riding is stored in riders[slot], which world_start_recording copies
    // into the header.
    if (slot >= 0 && slot < SLOT_COUNT) {
        DemoRider& r = w.demo.riders[size_t(slot)];
        r = DemoRider{};
        // Legacy bike names are mapped; an empty name stays empty.
        r.bike = p.bike.empty() ? "" : map_legacy_bike_name(p.bike.c_str());
        r.body_skin = p.skins[SKIN_RIDER_BODY];
        r.head_skin = p.skins[SKIN_RIDER_HEAD];
        r.bike_skin = p.skins[SKIN_BIKE];
        r.wheel_skin = p.skins[SKIN_WHEELS];
        r.number = p.number;
        r.name = p.name;
    }
    return p;
}

bool world_read_demo(Run& w, const std::string& name, std::string& track) {
    // Any previous playback is closed before the new demo is opened.
    world_close_playback(w);
    // The name is set before opening and cleared on any failure; world_start_recording compares it
    // against the recording name.
    w.demo.play_name = name;
    if (!open_demo_file(w.demo.reader, name)) {
        con_printf("Can't open demo '%.900s'\n", name.c_str());
        w.demo.play_name.clear();
        return false;
    }
    if (!read_demo_header(w.demo.reader)) {
        w.demo.play_name.clear();
        return false;
    }
    // `track` is written only on success.
    track = w.demo.reader.header.track;
    return true;
}

void world_record_state(Run& w, bool force) {
    if (!w.race || !w.demo.writer.file) return;
    Race& g = *w.race;
    // Every 4th tic, or when forced, each recorded non-remote bike's state goes into its history;
    // every 16th tic the pending states are written to the demo file.
    if (force || g.tic % 4 == 0) {
        uint8_t rec[STATE_RECORD_BYTES];
        for (int s = 0; s < SLOT_COUNT; s++) {
            RiderSlot& slot = g.slots[size_t(s)];
            if (!recorded_rider(w, slot) || slot.kind == REMOTE) continue;
            encode_state(recorded_state_of(*slot.bike), bike_spec(slot.bike->spec), w.track.record_frame, rec);
            history_add(slot.history, rec, g.tic);
        }
    }
    if (force || g.tic % 16 == 0)
        write_pending_states(w.demo.writer, g.tic, [&w](int s) -> StateHistory* {
            RiderSlot* slot = slot_of(w, s);
            // Slots without a bike, or out of range, give null.
            return slot && slot->bike ? &slot->history : nullptr;
        });
}

void world_read_ahead(Run& w) {
    if (!w.race || !w.demo.reader.open) return;
    read_ahead(w.demo.reader, playback_of(w));
}

void world_write_event(Run& w, int kind, const void* bytes, int length) {
    if (!w.race || !w.demo.writer.file) return;
    // Any other kind of chunk is dropped without a message.
    if (kind != CHUNK_TEXT && kind != CHUNK_ERODE_RATE && kind != CHUNK_EROSION && kind != CHUNK_SCRIPT) return;
    write_demo_chunk(w.demo.writer, w.race->tic, kind, bytes, length);
}

bool world_playing_demo(const Run& w) { return w.demo.reader.open; }
bool world_recording_demo(const Run& w) { return w.demo.writer.file != nullptr; }

void world_name_demo(Run& w, const std::string& name) { w.demo.rename_to = name; }

void world_seek_demo(Run& w, double seconds) {
    // Seeking needs a playing demo, no recording, and only remote bikes.
    if (!w.race || !w.demo.reader.open || w.demo.writer.file || !all_remote(*w.race)) return;
    if (!std::isfinite(seconds)) return;
    Race& g = *w.race;
    // The step is truncated toward zero, so less than one tic gives a step of 0.
    int64_t step = int64_t(std::trunc(seconds * TICS_PER_SECOND));
    // One tic short of the goal, because run_tic below advances one more; the result is clamped to
    // 0..MAX_CHUNK_TIC.
    int target = int(std::clamp<int64_t>(int64_t(g.tic) - 1 + step, 0, MAX_CHUNK_TIC));
    int version = w.demo.reader.header.version;
    // Forward seeks in version 6, or with accurate skip on, simulate every tic instead of jumping.
    if (step > 0 && (version == 6 || w.demo.accurate_skip)) {
        run_tics_until(w, int64_t(g.tic) + step);
        return;
    }
    // Version 6 seeks back through the reader; older versions seek in both directions; a zero step
    // in version 6 does not move the reader.
    if (version == 6 && step < 0)
        seek_back(w.demo.reader, target);
    else if (version < 6)
        seek_old_version(w.demo.reader, target);
    // Only a backward target undoes race progress.
    if (target < g.tic) {
        rewind_race(w, target);
        w.track.erode_queue.defer_tic = INT32_MAX;  // a wait for a tic no longer ahead
    }
    // After the jump, histories are cleared and read ahead refills them before the one tic runs.
    g.tic = target;
    for (RiderSlot& s : g.slots) history_clear(s.history);
    world_read_ahead(w);
    run_tic(w);
}
