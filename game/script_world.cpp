// The track's script on the world: the game's side of its natives (the race,
// timing, bikes, ground, statues, billboards and sounds), and its life with
// the track: loaded after the track's objects at every reset, stopped at the
// next with its sounds and the objects it added.
#include "game/game_local.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

const RiderSlot* slot_of(const Run& w, int slot) {
    if (!w.race || slot < 0 || slot >= SLOT_COUNT) return nullptr;
    return &w.race->slots[size_t(slot)];
}

// The race tic scripts see: the tic less the delay of a watched server
// race, never below 0.
int race_tic(const Run& w) { return w.race ? std::max(0, w.race->tic - w.race->playback_delay) : 0; }

const std::vector<OrderEntry>& running_order(const Run& w) {
    static const std::vector<OrderEntry> none;
    return w.race ? w.race->order.current() : none;
}

GroundHeight ground_of(Run& w) {
    Terrain& t = w.track.terrain;
    return [&t](float x, float z) { return terrain_height(t, x, z); };
}

bool has_shape(const Statue& s) { return s.placed.world && !s.placed.world->spheres.empty(); }

// A script's statue: any statue of the track (they all come from the files
// or the script); null for another number.
Statue* statue_of(Run& w, int index) {
    std::vector<Statue>& all = w.track.objects.statues;
    return index >= 0 && size_t(index) < all.size() ? &all[size_t(index)] : nullptr;
}

// A script's billboard: numbered from the first one of the "billboards" file
// (the marshals before it are out of reach).
Billboard* billboard_of(Run& w, int index) {
    TrackObjects& o = w.track.objects;
    if (index < 0) return nullptr;
    size_t k = o.file_billboards + size_t(index);
    return k < o.billboards.size() ? &o.billboards[k] : nullptr;
}

// A place a script gives for a billboard: on the track's ground, the offset
// and size within the track's span.
bool billboard_place_allowed(const Run& w, Vec3 at, const char* what) {
    float extent = w.track.objects.extent;
    if (on_track_ground(extent, at.x, at.z) && within_track_span(extent, at.y)) return true;
    con_printf("%s: a billboard at [%g %g %g] is off the track's ground\n", what, double(at.x), double(at.y),
               double(at.z));
    return false;
}

bool statue_place_allowed(const Run& w, Vec3 at, float angle, const char* what) {
    const char* refusal = statue_place_refusal(w.track.objects.extent, at, angle);
    if (!refusal) return true;
    con_printf("%s: a statue at [%g %g %g] %g is refused: %s\n", what, double(at.x), double(at.y), double(at.z),
               double(angle), refusal);
    return false;
}

void fill_race(ScriptHost& h, Run& w) {
    h.running_count = [&w] { return int(running_order(w).size()); };
    h.running_order_slot = [&w](int i) { return running_order(w)[size_t(i)].slot; };
    h.running_order_position = [&w](int i) { return running_order(w)[size_t(i)].gates; };
    h.running_order_time = [&w](int i) { return running_order(w)[size_t(i)].time; };
    h.first_lap_length = [&w] { return w.track.timing.first_lap; };
    h.normal_lap_length = [&w] { return w.track.timing.normal_lap; };
    h.timing_list_size = [&w] { return int(w.track.timing.sequence.size()); };
    h.timing_list_entry = [&w](int k) { return w.track.timing.sequence[size_t(k)]; };
    h.finish_laps = [&w] { return w.race ? w.race->race_laps : 0; };
    h.finish_time = [&w] { return w.race ? w.race->race_length_tics * TIC_SECONDS : 0.0; };
    h.gate_drop_time = [&w] {
        if (!w.race || race_tic(w) < w.race->gate_drop_tic) return -1.0;
        return w.race->gate_drop_tic * TIC_SECONDS;
    };
    // Offline the first slot ridden here; on a server the own slot while it
    // holds a place in the race.
    h.player_slot = [&w] {
        if (!w.race) return -1;
        if (w.connected) return w.race->race_place && w.race->local_slot != NO_SLOT ? w.race->local_slot : -1;
        int s = own_bike_slot(*w.race);
        return s == NO_SLOT ? -1 : s;
    };
}

void fill_slots(ScriptHost& h, Run& w) {
    h.has_bike = [&w](int s) { return world_bike(w, s) != nullptr; };
    h.timing_position = [&w](int s) {
        const RiderSlot* r = slot_of(w, s);
        return r ? r->race.gates_passed : -1;
    };
    h.timing_tic = [&w](int s, int p) {
        const RiderSlot* r = slot_of(w, s);
        return r ? crossing(r->race, p) : -1;
    };
    h.rider_down = [&w](int s) {
        const Bike* b = world_bike(w, s);
        return b && !slot_hidden(w, s) && b->ride.rider_down != 0;
    };
    auto text = [&w](std::string RiderSlot::*field) {
        return [&w, field](int s) {
            const RiderSlot* r = slot_of(w, s);
            return r ? r->*field : std::string();
        };
    };
    h.rider_number = text(&RiderSlot::number);
    h.rider_name = text(&RiderSlot::name);
    h.bike_model = text(&RiderSlot::bike_model);
    h.bike_position = [&w](int s, Vec3& out) {
        if (!world_bike(w, s)) return false;
        out = world_frame_position(w, s);
        return true;
    };
    h.bike_velocity = [&w](int s, Vec3& out) {
        if (!world_bike(w, s)) return false;
        out = world_frame_velocity(w, s);
        return true;
    };
    // The tire's contact of this tic; the velocity is the wheel's at the
    // contact point.
    h.contact = [&w](int s, bool rear, ScriptContact& out) {
        const Bike* b = world_bike(w, s);
        if (!b) return false;
        const TireContact& t = rear ? b->rear_tire : b->front_tire;
        if (!(t.depth > 0) || !t.wheel) return false;
        dVector3 v;
        dBodyGetPointVel(t.wheel, t.point.x, t.point.y, t.point.z, v);
        out.depth = t.depth;
        out.position = t.point;
        out.slip = t.slip_velocity;
        out.velocity = {float(v[0]), float(v[1]), float(v[2])};
        return true;
    };
    h.elevation = [&w](float x, float z) { return terrain_height(w.track.terrain, x, z); };
    h.tile_number = [&w](float x, float z) {
        const Terrain& t = w.track.terrain;
        return t.tile_map.empty() ? -1 : terrain_tile_at(t, x, z);
    };
}

void fill_statues(ScriptHost& h, Run& w) {
    h.find_statue = [&w](const char* model, const char* texture, int start) {
        const std::vector<Statue>& all = w.track.objects.statues;
        for (size_t k = size_t(start); k < all.size(); k++) {
            const Statue& s = all[k];
            if ((!*model || s.model == model) && (!*texture || s.texture == texture)) return int(k);
        }
        return -1;
    };
    h.add_statue = [&w](Vec3 at, float angle, const char* model, const char* texture) {
        if (!statue_place_allowed(w, at, angle, "add_statue")) return -1;
        int n = add_statue(w.track.objects, at, angle, model, texture, "", ground_of(w), w.presentation);
        if (n >= 0) w.track.objects.statues[size_t(n)].script_added = true;  // never saved
        return n;
    };
    // Only statues without a collision shape move: the object grid and the
    // bikes' contacts keep to where the files put the others.
    h.move_statue = [&w](int index, Vec3 at, float angle) {
        Statue* s = statue_of(w, index);
        if (!s || has_shape(*s) || !statue_place_allowed(w, at, angle, "move_statue")) return false;
        s->position = at;
        s->offset = at.y;
        s->angle = angle;
        place_statue(*s, ground_of(w));
        return true;
    };
    h.move_statue_absolute = [&w](int index, Vec3 at, const float* rotation) {
        Statue* s = statue_of(w, index);
        if (!s || has_shape(*s)) return false;
        float ground = terrain_height(w.track.terrain, at.x, at.z);
        if (!statue_place_allowed(w, {at.x, at.y - ground, at.z}, 0, "move_statue_absolute")) return false;
        s->position = at;
        s->offset = at.y - ground;
        std::copy(rotation, rotation + 9, s->rotation.begin());
        return true;
    };
}

// Poses for skinned statue models; the count is fixed by the first pose,
// so a statue never draws with half its bones from another skeleton.
void fill_poses(ScriptHost& h, Run& w) {
    h.statue_bones = [&w](int index) {
        const Statue* s = statue_of(w, index);
        return s ? s->pose.bones : -1;
    };
    h.pose_statue = [&w](int index, int bones, const float* rest, const float* centres, const float* rotations) {
        Statue* s = statue_of(w, index);
        if (!s || bones < 1 || bones > SCRIPT_MAX_BONES || (s->pose.bones != 0 && s->pose.bones != bones)) return false;
        Statue::Pose& p = s->pose;
        p.bones = bones;
        p.rest.assign(rest, rest + 3 * bones);
        p.centres.assign(centres, centres + 3 * bones);
        p.rotations.assign(rotations, rotations + 9 * bones);
        return true;
    };
}

void fill_billboards(ScriptHost& h, Run& w) {
    h.find_billboard = [&w](const char* texture, int start) {
        const TrackObjects& o = w.track.objects;
        for (size_t k = o.file_billboards + size_t(start); k < o.billboards.size(); k++)
            if (o.billboards[k].texture == texture) return int(k - o.file_billboards);
        return -1;
    };
    h.add_billboard = [&w](Vec3 at, float height, float aspect, const char* texture) {
        TrackObjects& o = w.track.objects;
        if (!billboard_place_allowed(w, at, "add_billboard") || !within_track_span(o.extent, height) ||
            !within_track_span(o.extent, aspect))
            return -1;
        int n = add_billboard(o, at, height, aspect, texture, ground_of(w), w.presentation);
        o.billboards[size_t(n)].script_added = true;  // never saved
        return n - int(o.file_billboards);
    };
    h.move_billboard = [&w](int index, Vec3 at, bool absolute) {
        Billboard* b = billboard_of(w, index);
        if (!b) return false;
        float ground = terrain_height(w.track.terrain, at.x, at.z);
        Vec3 offset_at = absolute ? Vec3{at.x, at.y - ground, at.z} : at;
        if (!billboard_place_allowed(w, offset_at, absolute ? "move_billboard_absolute" : "move_billboard")) return false;
        b->offset = offset_at.y;
        b->position = {at.x, offset_at.y + ground, at.z};
        return true;
    };
    h.size_billboard = [&w](int index, float size) {
        Billboard* b = billboard_of(w, index);
        if (!b || !within_track_span(w.track.objects.extent, size)) return false;
        b->height = size;
        return true;
    };
    h.color_billboard = [&w](int index, float r, float g, float b, float a) {
        Billboard* bb = billboard_of(w, index);
        if (!bb) return false;
        const float c[4] = {r, g, b, a};
        for (int k = 0; k < 4; k++) bb->colour[size_t(k)] = uint8_t(std::lround(std::clamp(c[k], 0.0f, 1.0f) * 255));
        return true;
    };
}

void fill_sounds(ScriptHost& h, Run& w) {
    h.add_sound = [&w](const char* file) { return add_script_sound(w.audio, file); };
    h.start_sound = [&w](int i) { return start_script_sound(w.audio, i); };
    h.stop_sound = [&w](int i) { return stop_script_sound(w.audio, i); };
    h.set_sound_loop = [&w](int i, bool loop) { return set_script_sound_loop(w.audio, i, loop); };
    h.set_sound_freq = [&w](int i, float hz) { return set_script_sound_freq(w.audio, i, hz); };
    h.set_sound_vol = [&w](int i, float v) { return set_script_sound_vol(w.audio, i, v); };
    h.set_sound_pos = [&w](int i, Vec3 p) { return set_script_sound_pos(w.audio, i, p); };
    h.set_sound_vel = [&w](int i, Vec3 v) { return set_script_sound_vel(w.audio, i, v); };
}

// Statues and billboards past the counts taken before the script loaded are
// the script's; the object grid is built again when they change, so it
// never holds a statue that is gone and holds every one that collides.
void rebuild_object_grid(Run& w) {
    std::vector<ObjectBounds> b;
    for (const GateObject& o : w.track.gate) b.push_back(o.bounds);
    for (const Statue& s : w.track.objects.statues)
        b.push_back({s.position.x, s.position.z, s.shape ? s.shape->bounding_radius : 0.0f});
    w.track.state.grid = build_object_grid(b, w.track.state.extent);
}

}  // namespace

ScriptHost world_script_host(Run& w) {
    ScriptHost h;
    fill_race(h, w);
    fill_slots(h, w);
    fill_statues(h, w);
    fill_poses(h, w);
    fill_billboards(h, w);
    fill_sounds(h, w);
    h.camera = [&w](Vec3& position, float axes[9]) {
        const ScriptCamera& c = w.track.camera;
        position = c.position;
        const Vec3 a[3] = {c.right, c.up, c.back};
        for (int k = 0; k < 3; k++) axes[3 * k] = a[k].x, axes[3 * k + 1] = a[k].y, axes[3 * k + 2] = a[k].z;
    };
    // Each message is one console line, whether or not it ends in a line feed.
    h.message = [](const char* text) {
        size_t n = std::strlen(text);
        con_printf("%.*s\n", int(n > 0 && text[n - 1] == '\n' ? n - 1 : n), text);
    };
    h.connected = [&w] { return w.connected && w.net.open; };
    h.send_script_message = [&w](const char* text) { net_send_script_message(w.net, text); };
    return h;
}

void world_load_script(Run& w) {
    Track& t = w.track;
    world_stop_script(w);
    if (t.state.dir.empty()) return;
    t.statues_before_script = t.objects.statues.size();
    t.billboards_before_script = t.objects.billboards.size();
    t.script = load_track_script(t.state.dir, w.script_host);
    if (t.objects.statues.size() != t.statues_before_script) rebuild_object_grid(w);
}

void world_stop_script(Run& w) {
    Track& t = w.track;
    if (!t.script) return;
    destroy_script(t.script);
    free_script_sounds(w.audio);
    TrackObjects& o = t.objects;
    if (o.billboards.size() > t.billboards_before_script) o.billboards.resize(t.billboards_before_script);
    if (o.statues.size() > t.statues_before_script) {
        o.statues.resize(t.statues_before_script);
        rebuild_object_grid(w);
    }
    // The next run of the script starts from statues at rest.
    for (Statue& s : o.statues) s.pose = {};
}

void world_script_tic(Run& w) {
    if (w.track.script) script_tic(w.track.script.get(), race_tic(w));
}

void world_script_frame(Run& w, const ScriptCamera& camera) {
    w.track.camera = camera;
    if (w.track.script) script_frame(w.track.script.get(), race_tic(w));
}

void world_script_message(Run& w, const std::string& message) {
    if (w.track.script) script_message(w.track.script.get(), message);
}

Run::~Run() { destroy_script(track.script); }
