// The loaded track and the race on it: the reset's and the tic's hooks filled
// with the files, terrain and physics modules.
#include "game/game_local.h"
#include "physics/bike.h"
#include "physics/body.h"
#include "physics/catalogue.h"
#include "physics/contacts.h"
#include "physics/ride.h"
#include "physics/roost.h"
#include "physics/shapes.h"
#include "physics/world.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {
// The bike chosen when a plan names none (the program's preset choice).
constexpr const char* DEFAULT_BIKE = "yz250f(2017)";

// Assists of a bike that follows recorded states.
constexpr float REMOTE_ROLL_DAMPING = 100;
constexpr float REMOTE_FULL_LOCK_SPEED = 5;
constexpr float REMOTE_RESTRICTED_LOCK_SPEED = 50;
constexpr float REMOTE_RESTRICTED_LOCK = 0.04363323f;  // 2.5°

Bike* bike_in(const Run& w, int slot) {
    if (!w.race || slot < 0 || slot >= SLOT_COUNT) return nullptr;
    return w.race->slots[size_t(slot)].bike;
}

const char* or_null(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }
}  // namespace

// Height of the nearest height sample: where a bike is first put down.
float nearest_sample_height(const Terrain& t, float x, float z) {
    if (t.vertices_per_side == 0 || !(t.cell_size > 0)) return 0;
    float fi = std::round(x * t.inverse_cell_size), fj = std::round(z * t.inverse_cell_size);
    // terrain_vertex_height clamps the indices; keep the float in int range first.
    float limit = float(t.vertices_per_side);
    int i = std::isfinite(fi) ? int(std::clamp(fi, -1.0f, limit)) : 0;
    int j = std::isfinite(fj) ? int(std::clamp(fj, -1.0f, limit)) : 0;
    return terrain_vertex_height(t, i, j);
}

void free_loaded_track(Run& w) {
    world_stop_script(w);
    set_physics_ground(w.physics, nullptr);
    free_terrain(w.track.terrain);
    w.track.gate.clear();
    w.track.objects = TrackObjects{};
    w.track.timing = TimingGates{};
    w.track.trackside = Trackside{};
    create_line_sets(w.track.lines, TimingGates{});
    w.track.lines_trouble_said.clear();
    w.track.editor = Editor{};
}

Bike* create_planned_bike(Run& w, int slot, const SlotPlan& plan) {
    const char* model = plan.bike.empty() ? DEFAULT_BIKE : plan.bike.c_str();
    Bike* b = create_bike(w.physics, slot, model, plan.kind != REMOTE);
    if (b && w.presentation.on_bike_created) {
        const std::array<std::string, SKIN_COUNT>& k = plan.skins;
        const char* const skins[4] = {or_null(k[SKIN_RIDER_BODY]), or_null(k[SKIN_RIDER_HEAD]), or_null(k[SKIN_BIKE]),
                                      or_null(k[SKIN_WHEELS])};
        w.presentation.on_bike_created(*b, plan.number.c_str(), skins);
    }
    return b;
}

void destroy_slot_bike(Run& w, int slot) {
    RiderSlot& s = w.race->slots[size_t(slot)];
    if (!s.bike) return;
    free_slot_voice(w.audio, slot);
    if (w.presentation.on_bike_destroyed) w.presentation.on_bike_destroyed(*s.bike);
    destroy_bike(s.bike);
    s.bike = nullptr;
}

void configure_planned_bike(Bike& b, RiderRace& race, const SlotPlan& plan) {
    race.number = plan.number;
    race.bike = model_name(b.spec);
    if (plan.kind != REMOTE) {
        set_activity(b, 1);
        return;
    }
    set_activity(b, 0);
    set_roll_damping(b, REMOTE_ROLL_DAMPING);
    set_full_lock_speed(b, REMOTE_FULL_LOCK_SPEED);
    set_restricted_lock_speed(b, REMOTE_RESTRICTED_LOCK_SPEED);
    set_restricted_lock(b, REMOTE_RESTRICTED_LOCK);
}

namespace {

// Spheres around each part of a bike: every shape sphere and tire of the part
// lies inside its part's sphere.
struct PartBound {
    Vec3 centre;
    float radius = -1;  // below 0: the part cannot touch anything
};
void bike_part_bounds(const Bike& b, PartBound out[PART_COUNT]) {
    static const BikeBody BODY_OF[PART_COUNT] = {FRAME, FORK_UPPER, FORK_LOWER, SWINGARM, RIDER, FRONT_WHEEL, REAR_WHEEL};
    for (int p = 0; p < PART_COUNT; p++) {
        float r = b.shapes[p].spheres.empty() ? -1 : b.shapes[p].bounding_radius;
        if (p == PART_FRONT_WHEEL) r = std::fmax(r, b.front_tire.ring_radius + b.front_tire.tube_radius);
        if (p == PART_REAR_WHEEL) r = std::fmax(r, b.rear_tire.ring_radius + b.rear_tire.tube_radius);
        out[p] = {body_position(b.bodies[BODY_OF[p]]), r};
    }
}

// The object's spheres that reach into a part's sphere: the others cannot
// touch the bike, and testing them one by one against every part sphere is
// the most of a standing start's cost.
void spheres_near_bike(const PartShape& object, const PartBound bounds[PART_COUNT], PartShape& out) {
    out.spheres.clear();
    out.bounding_radius = object.bounding_radius;
    for (const ShapeSphere& s : object.spheres)
        for (int p = 0; p < PART_COUNT; p++) {
            float r = bounds[p].radius + s.radius;
            if (bounds[p].radius >= 0 && length_squared(s.centre - bounds[p].centre) <= r * r) {
                out.spheres.push_back(s);
                break;
            }
        }
}

// Colliding track objects by grid index: the starting gate's parts, then
// the statues.
PlacedShape* colliding_object(Track& t, int i) {
    if (i < 0) return nullptr;
    if (size_t(i) < t.gate.size()) return &t.gate[size_t(i)].placed;
    size_t k = size_t(i) - t.gate.size();
    return k < t.objects.statues.size() ? &t.objects.statues[k].placed : nullptr;
}

// Step 4 of the tic for one bike: its ground contacts (when it is simulated
// here) and the track objects near it. True when an object was touched.
}  // namespace

bool collide_with_objects(Run& w, int slot, bool gate_only) {
    Bike* b = bike_in(w, slot);
    if (!b) return false;
    // Remote bikes woken above 1/4 are simulated and touch the ground too.
    if (!gate_only && b->activity > 0.25f) collide_bike_with_ground(*b);
    Track& t = w.track;
    if (t.gate.empty() && t.objects.statues.empty()) return false;
    Vec3 p = body_position(b->bodies[FRAME]);
    PartBound bounds[PART_COUNT];
    bike_part_bounds(*b, bounds);
    float reach = 0;  // around the frame, holding every part's sphere
    for (const PartBound& pb : bounds)
        if (pb.radius >= 0) reach = std::fmax(reach, distance(pb.centre, p) + pb.radius);
    objects_near(t.state.grid, p.x, p.z, reach, w.scratch);
    if (w.scratch.empty()) return false;
    if (!w.near_spheres) w.near_spheres = std::make_shared<PartShape>();
    bool hit = false;
    for (int i : w.scratch) {
        PlacedShape* o = colliding_object(t, i);
        if (!o || !o->world || o->world->spheres.empty()) continue;
        float apart = reach + o->radius;
        if (length_squared(o->centre - p) > apart * apart) continue;
        spheres_near_bike(*o->world, bounds, *w.near_spheres);
        if (w.near_spheres->spheres.empty()) continue;
        if (collide_bike_with_object(*b, *w.near_spheres, nullptr)) {
            o->touched_tic = w.race->tic;
            hit = true;
            if (size_t(i) < t.gate.size() && gate_held_up(t.gate[size_t(i)], *w.race))
                w.race->slots[size_t(slot)].held_gate_tic = w.race->tic;
        }
    }
    return hit;
}

void world_set_input(Run& w, int slot, BikeInput input, float v) {
    Bike* b = bike_in(w, slot);
    if (!b) return;
    switch (input) {
        case INPUT_STEER: set_steer(*b, v); break;
        case INPUT_THROTTLE: set_throttle(*b, v); break;
        case INPUT_FRONT_BRAKE: set_front_brake(*b, v); break;
        case INPUT_REAR_BRAKE: set_rear_brake(*b, v); break;
        case INPUT_SIT_DAB: set_sit_dab(*b, v); break;
        case INPUT_BACK_UP: set_back_up(*b, v); break;
        case INPUT_LEAN: set_lean(*b, v); break;
        case INPUT_CLUTCH: set_clutch(*b, v); break;
        case INPUT_GEAR: shift(*b, v > 0.5f ? 1 : (v < -0.5f ? -1 : 0)); break;
    }
}

namespace {

void hash_body(Ripemd160& d, dBodyID body) {
    const dReal* p = dBodyGetPosition(body);
    const dReal* q = dBodyGetQuaternion(body);
    double v[7] = {double(p[0]), double(p[1]), double(p[2]), double(q[0]), double(q[1]), double(q[2]), double(q[3])};
    ripemd160_update(d, v, sizeof v);
}
}  // namespace

bool world_start(Run& w) {
    if (!create_physics_world(w.physics)) return false;
    if (!w.race) w.race = new_race();
    w.net_host = world_net_host(w);
    w.script_host = world_script_host(w);
    return true;
}

void world_shutdown(Run& w) {
    world_net_disconnect(w);  // the server hears that this rider left
    world_write_lines(w);
    world_finish_recording(w);
    world_close_playback(w);
    if (w.race)
        for (int s = 0; s < SLOT_COUNT; s++) destroy_slot_bike(w, s);
    free_all_voices(w.audio);
    free_script_sounds(w.audio);
    free_loaded_track(w);
    w.track.state = TrackState{};
    set_roost_random(w.physics, nullptr);
    destroy_physics_world(w.physics);
}

std::string find_track_folder(const std::vector<TrackListEntry>& tracks, const std::string& name) {
    auto same = [](const std::string& a, const std::string& b) {
        return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
    };
    for (const TrackListEntry& t : tracks)
        if (same(t.folder, name)) return t.folder;
    for (const TrackListEntry& t : tracks) {
        size_t slash = t.folder.rfind('/');
        if (slash != std::string::npos && same(t.folder.substr(slash + 1), name)) return t.folder;
    }
    for (const TrackListEntry& t : tracks)
        if (same(t.display_name, name)) return t.folder;
    return "";
}

std::string choose_track_folder(const std::vector<TrackListEntry>& tracks, const std::string& name) {
    std::string folder = find_track_folder(tracks, name);
    if (folder.empty()) folder = find_track_folder(tracks, Config{}.track);  // the configuration default
    if (folder.empty() && !tracks.empty()) folder = tracks.front().folder;
    return folder;
}

std::string track_config_name(const std::string& folder) {
    size_t slash = folder.rfind('/');
    return slash == std::string::npos ? folder : folder.substr(slash + 1);
}

PlanInputs player_plan_inputs(bool practice) {
    static const char* const SKIN_KEYS[SKIN_COUNT] = {"rider_texture", "head_texture", "bike_texture", "wheel_texture"};
    PlanInputs in;
    in.practice = practice;
    in.player_number = setup_text("number");
    in.player_name = setup_text("name");
    in.player_bike = setup_text("bike");
    for (int k = 0; k < SKIN_COUNT; k++)
        in.player_skins[size_t(k)] = skin_file(k, in.player_bike, setup_text(SKIN_KEYS[k]));
    return in;
}

// The free camera 5 ft above the viewed bike, looking along its heading and
// 15 degrees down; with no bike, over the middle of the field looking north.
void place_free_camera(Run& w) {
    FreeCamera& c = w.track.trackside.free;
    c = FreeCamera{};
    c.pitch = -0.2617994f;
    const Bike* b = w.race ? world_bike(w, w.race->viewed_slot) : nullptr;
    if (!b) {
        float mid = w.track.terrain.extent / 2;
        c.position = {mid, terrain_height(w.track.terrain, mid, mid) + 5, mid};
        return;
    }
    c.position = body_position(b->bodies[FRAME]) + Vec3{0, 5, 0};
    // The frame's forward axis is its -z axis, flattened onto the ground.
    dVector3 f;
    dBodyVectorToWorld(b->bodies[FRAME], 0, 0, -1, f);
    if (f[0] * f[0] + f[2] * f[2] > 1e-6) c.yaw = float(std::atan2(f[0], -f[2]));
}

void world_move_free_camera(Run& w, float distance) {
    FreeCamera& c = w.track.trackside.free;
    if (!std::isfinite(distance) || distance == 0) return;
    c.position = c.position + free_camera_direction(c) * distance;
    if (w.track.state.dir.empty()) return;
    c.position.y = std::fmax(c.position.y, terrain_height(w.track.terrain, c.position.x, c.position.z) + 2);
}

Bike* world_bike(const Run& w, int slot) { return bike_in(w, slot); }

Vec3 world_frame_position(const Run& w, int slot) {
    Bike* b = bike_in(w, slot);
    return b ? body_position(b->bodies[FRAME]) : Vec3{};
}

Vec3 world_frame_velocity(const Run& w, int slot) {
    Bike* b = bike_in(w, slot);
    return b ? body_velocity(b->bodies[FRAME]) : Vec3{};
}

int world_crash_count(const Run& w, int slot) {
    Bike* b = bike_in(w, slot);
    return b ? b->ride.crash_count : 0;
}

bool world_bike_touches_ground(const Run& w, int slot) {
    Bike* b = bike_in(w, slot);
    return b && bike_collides(*b);
}

void world_apply_controls(Run& w, int slot, ControlState& st, const ControlVector& c, ControlSettings settings) {
    settings.time_trial = w.race && w.race->time_trial;
    // Backing up restarts the attempt from the depth reached so far.
    int restart_from = time_trial_abort(st, c, settings);
    if (restart_from >= 0) {
        world_restart_time_trial(w, restart_from);
    }
    Bike* b = bike_in(w, slot);
    std::array<float, BIKE_INPUT_COUNT> in = bike_inputs(st, c, settings, b ? b->ride.clutch : 0.0f);
    for (int i = 0; b && i < BIKE_INPUT_COUNT; i++) world_set_input(w, slot, BikeInput(i), in[size_t(i)]);
}

Digest160 world_body_hash(const Run& w) {
    Ripemd160 d;
    ripemd160_init(d);
    for (int s = 0; s < SLOT_COUNT; s++)
        if (Bike* b = bike_in(w, s))
            for (dBodyID body : b->bodies) hash_body(d, body);
    return ripemd160_final(d);
}

Digest160 world_crossing_hash(const Run& w) {
    Ripemd160 d;
    ripemd160_init(d);
    if (w.race)
        for (int s = 0; s < SLOT_COUNT; s++) {
            const RiderSlot& slot = w.race->slots[size_t(s)];
            if (!slot.bike) continue;
            int head[2] = {s, slot.race.gates_passed};
            ripemd160_update(d, head, sizeof head);
            ripemd160_update(d, slot.race.crossings.data(), slot.race.crossings.size() * sizeof(int));
        }
    return ripemd160_final(d);
}

bool world_bodies_finite(const Run& w) {
    for (int s = 0; s < SLOT_COUNT; s++) {
        Bike* b = bike_in(w, s);
        if (b && !bike_is_finite(*b)) return false;
    }
    return true;
}
