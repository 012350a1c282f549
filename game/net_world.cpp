// The race-server connection on the world: the host record through which
// the connection reaches the race, and the network step the game's and the
// runner's loops run before every tic.
#include "game/game_local.h"
#include "physics/catalogue.h"
#include "physics/recorded.h"

#include <algorithm>
#include <cstdio>

namespace {
// The skin kinds in the order a rider description carries its graphics.
constexpr SkinKind DESCRIPTION_SKINS[DESC_GRAPHIC_COUNT] = {SKIN_RIDER_BODY, SKIN_BIKE, SKIN_WHEELS, SKIN_RIDER_HEAD};

RiderSlot* remote_slot(Run& w, int slot) {
    if (!w.race || slot < 0 || slot >= SLOT_COUNT) return nullptr;
    return &w.race->slots[size_t(slot)];
}

Bike* slot_bike(Run& w, int slot) {
    RiderSlot* s = remote_slot(w, slot);
    return s ? s->bike : nullptr;
}

// A wire graphics reference is used only when it names a file of this
// computer's own skin list for that kind, so a server can't make the game
// open an arbitrary file.
std::string listed_skin(int kind, const std::string& bike, const std::string& file) {
    if (file.empty()) return "";
    const SkinList& list = skin_list(kind, bike);
    return std::find(list.files.begin(), list.files.end(), file) != list.files.end() ? file : "";
}

// What a server rider's bike is made from.
ServerRider server_rider(const RiderDescription& d) {
    ServerRider r;
    r.number = d.number;
    r.name = d.name;
    r.bike = d.bike;  // an unknown model becomes the nearest one the catalogue has
    for (int k = 0; k < DESC_GRAPHIC_COUNT; k++) {
        int kind = DESCRIPTION_SKINS[k];
        r.skins[size_t(kind)] = listed_skin(kind, r.bike, d.graphics[size_t(k)]);
    }
    return r;
}

bool start_server_race(Run& w, const NetRaceStart& start, Digest160& digest) {
    std::array<ServerRider, SLOT_COUNT> riders;
    StartList list{};
    for (int s = 0; s < SLOT_COUNT; s++) {
        list[size_t(s)] = start.start_list[size_t(s)];
        if (list[size_t(s)] == START_SERVER) riders[size_t(s)] = server_rider(w.net.slots[size_t(s)].description);
    }
    ResetRequest req;
    req.start_list = &list;
    req.server_race = true;
    req.server_track = start.track;
    req.server_gate_drop_tic = start.gate_drop_tic;
    req.race_length_tics = start.race_length_tics;
    req.laps = start.laps;
    req.local_place = start.local_slot == NO_SLOT ? -1 : start.local_slot;
    req.record = w.net_record;
    req.plan = player_plan_inputs(false);
    req.plan.server_riders = &riders;
    w.connected = true;
    world_reset(w, req);
    if (w.track.state.dir.empty()) return false;
    Race& g = *w.race;
    g.local_slot = start.local_slot == NO_SLOT ? NO_SLOT : start.local_slot;
    g.collision_grace = w.net.off_course_bias;
    g.lapping_margin = w.net.off_course_scale;
    digest = w.track.state.digest;
    return true;
}

// The own rider's description from the rider setup.
RiderDescription own_description() {
    PlanInputs in = player_plan_inputs(false);
    RiderDescription d;
    d.bike = in.player_bike;
    d.number = in.player_number;
    d.name = in.player_name;
    for (int k = 0; k < DESC_GRAPHIC_COUNT; k++) d.graphics[size_t(k)] = in.player_skins[size_t(DESCRIPTION_SKINS[k])];
    return d;
}

// A crossing the server reports for another rider: the crossing list gets
// the tic at the gate's position and the rider has passed it. Positions
// beyond what the race can hold (the track's lap lists a thousand times
// over) are refused, so one message can't make the lists huge.
void server_crossing(Run& w, int slot, int gate, int tic) {
    RiderSlot* s = remote_slot(w, slot);
    if (!s || !s->bike) return;
    const TimingGates& t = w.track.timing;
    int64_t bound = int64_t(t.first_lap) + 1000 * int64_t(std::max(t.normal_lap, 1));
    if (gate < 0 || gate >= bound) return;
    if (!set_crossing(s->race, gate, tic)) return;
    s->race.gates_passed = gate + 1;
}

int set_server_erode_rate(Run& w, int rate) {
    int old = w.net_erode_rate_set ? w.erosion_rate : -1;
    set_erosion_rate(w, rate);
    w.net_erode_rate_set = true;  // (every server race loads the track from its files anyway)
    return old;
}

void disable_arcade(Run& w) {
    set_arcade_disabled_by_server(true);
    bool was_on = false;
    if (w.race)
        for (RiderSlot& s : w.race->slots)
            if (s.bike && s.kind == LOCAL && s.bike->tuning.arcade) {
                was_on = true;
                set_arcade(*s.bike, false);
            }
    if (was_on) con_print("Arcade physics disabled");
}
}  // namespace

NetHost world_net_host(Run& w) {
    NetHost h;
    h.local_tic = [&w] { return w.race ? w.race->tic : 0; };
    h.set_local_tic = [&w](int tic) {
        if (w.race) w.race->tic = tic;
    };
    h.find_track = [](const std::string& name) { return find_track_folder(list_tracks(), name); };
    h.start_race = [&w](const NetRaceStart& start, Digest160& digest) { return start_server_race(w, start, digest); };
    h.clear_histories = [&w] {
        if (w.race)
            for (RiderSlot& s : w.race->slots) s.history = StateHistory{};
    };
    h.takes_states = [&w](int slot) {
        RiderSlot* s = remote_slot(w, slot);
        return s && s->bike && s->kind == REMOTE;
    };
    h.add_state = [&w](int slot, const uint8_t* state, int tic) {
        if (w.race) add_state(*w.race, slot, state, tic);
    };
    h.has_bike = [&w](int slot) { return slot_bike(w, slot) != nullptr; };
    h.own_state = [&w](int slot, uint8_t* state) {
        if (const Bike* b = slot_bike(w, slot))
            encode_state(recorded_state_of(*b), bike_spec(b->spec), w.track.record_frame, state);
    };
    h.gates_crossed = [&w](int slot) {
        RiderSlot* s = remote_slot(w, slot);
        return s ? s->race.gates_passed : 0;
    };
    h.gate_tic = [&w](int slot, int index) {
        RiderSlot* s = remote_slot(w, slot);
        return s ? crossing(s->race, index) : -1;
    };
    h.set_crossing = [&w](int slot, int gate, int tic) { server_crossing(w, slot, gate, tic); };
    h.crossings_changed = [&w] { world_compute_results(w); };
    h.apply_erosion = [&w](const uint8_t* packet, int length) { receive_erosion_packet(w, packet, length); };
    h.record_event = [&w](int kind, const void* bytes, int length) { world_write_event(w, kind, bytes, length); };
    h.script_message = [&w](const std::string& message) { world_script_message(w, message); };
    h.disable_arcade = [&w] { disable_arcade(w); };
    h.set_collision_grace = [&w](float seconds) {
        if (w.race) w.race->collision_grace = seconds;
    };
    h.set_lapping_margin = [&w](float factor) {
        if (w.race) w.race->lapping_margin = factor;
    };
    h.set_crash_delays = [&w](const std::array<int, CRASH_DELAY_COUNT>& delays) {
        set_crash_delays(w.physics, delays.data());
    };
    h.set_erode_rate = [&w](int rate) { return set_server_erode_rate(w, rate); };
    h.description = [] { return own_description(); };
    h.take_description_changed = [] { return setup_description_changed(); };
    h.choosing = [&w] { return w.choosing_rider; };
    return h;
}

void world_net_step(Run& w, double now) {
    net_step(w.net, w.net_host, now);
    w.connected = net_socket_open(w.net);
}

bool world_net_may_tic(const Run& w) { return net_may_tic(w.net) && w.race && !w.track.state.dir.empty(); }

void world_net_disconnect(Run& w) {
    net_disconnect(w.net);
    w.connected = false;
}
