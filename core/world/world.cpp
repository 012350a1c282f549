// The loaded track and the race on it: the reset's and the tic's hooks filled
// with the files, terrain and physics modules.
#include "core/world/world_local.h"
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
// configure_planned_bike sets these, with REMOTE_ROLL_DAMPING, only on bikes planned as REMOTE.
constexpr float REMOTE_FULL_LOCK_SPEED = 5;
constexpr float REMOTE_RESTRICTED_LOCK_SPEED = 50;
constexpr float REMOTE_RESTRICTED_LOCK = 0.04363323f;  // 2.5°

// Returns null when there is no game state, the slot is out of range or the slot is empty. Every
// accessor in this file goes through it, so its callers need no range check.
Bike* bike_in(const World& w, int slot) {
    if (!w.game || slot < 0 || slot >= SLOT_COUNT) return nullptr;
    return w.game->slots[size_t(slot)].bike;
}

// Turns an empty skin name into null rather than an empty string.
const char* or_null(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

// Height of the nearest height sample: where a bike is first put down.
float nearest_sample_height(const Terrain& t, float x, float z) {
    // Returns 0 for an empty terrain or a cell size that is zero, negative or NaN; the negated
    // comparison also catches NaN.
    if (t.vertices_per_side == 0 || !(t.cell_size > 0)) return 0;
    // Rounds to the nearest sample index. Example: x = 10.4 with inverse cell size 0.5 gives 5.2,
    // which rounds to 5.
    float fi = std::round(x * t.inverse_cell_size), fj = std::round(z * t.inverse_cell_size);
    // terrain_vertex_height clamps the indices; keep the float in int range first.
    float limit = float(t.vertices_per_side);
    // A non-finite coordinate maps to sample 0.
    int i = std::isfinite(fi) ? int(std::clamp(fi, -1.0f, limit)) : 0;
    int j = std::isfinite(fj) ? int(std::clamp(fj, -1.0f, limit)) : 0;
    return terrain_vertex_height(t, i, j);
}

// The physics ground is detached before the terrain is freed, so physics never keeps a pointer to
// freed terrain. The line sets are rebuilt from empty timing gates.
void free_loaded_track(World& w) {
    set_physics_ground(w.physics, nullptr);
    free_terrain(w.track.terrain);
    w.track.gate.clear();
    w.track.objects = TrackObjects{};
    w.track.timing = TimingGates{};
    w.track.trackside = Trackside{};
    create_line_sets(w.track.lines, TimingGates{});
}

}  // namespace

Bike* create_planned_bike(PhysicsWorld& physics, int slot, const SlotPlan& plan) {
    // An empty bike name falls back to DEFAULT_BIKE. Every kind except REMOTE passes true for the
    // flag.
    const char* model = plan.bike.empty() ? DEFAULT_BIKE : plan.bike.c_str();
    const std::array<std::string, SKIN_COUNT>& k = plan.skins;
    return create_bike(physics, slot, model, plan.kind != REMOTE, plan.number.c_str(), or_null(k[SKIN_RIDER_BODY]),
                       or_null(k[SKIN_RIDER_HEAD]), or_null(k[SKIN_BIKE]), or_null(k[SKIN_WHEELS]));
}

// Records the number and the model name in the race record. Local and robot bikes become fully
// active and keep their setup. Remote bikes are set to activity 0 and given fixed assists.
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
// Each part's sphere is centred on the position of the body BODY_OF maps it to. A part with no
// shape spheres gets -1. Wheels take the larger of that and the tire's ring plus tube radius, so a
// wheel always gets a non-negative radius.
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
    // The output is cleared on each call because one buffer is reused across objects.
    // bounding_radius is copied from the whole object even though only some spheres are kept.
    out.spheres.clear();
    out.bounding_radius = object.bounding_radius;
    for (const ShapeSphere& s : object.spheres)
        for (int p = 0; p < PART_COUNT; p++) {
            // A sphere is kept when it overlaps any part sphere of non-negative radius; the break
            // keeps it only once. Example: a part of radius 2 and a sphere of radius 0.5 overlap
            // when their centres are within 2.5.
            float r = bounds[p].radius + s.radius;
            if (bounds[p].radius >= 0 && length_squared(s.centre - bounds[p].centre) <= r * r) {
                out.spheres.push_back(s);
                break;
            }
        }
}

// Colliding track objects by grid index: the starting gate's parts, then
// the statues.
PlacedShape* colliding_object(LoadedTrack& t, int i) {
    // Grid indices run through the gate parts first and then the statues. Example: with 12 gate
    // parts, index 14 is statue 2. Negative or overlong indices give null.
    if (i < 0) return nullptr;
    if (size_t(i) < t.gate.size()) return &t.gate[size_t(i)].placed;
    size_t k = size_t(i) - t.gate.size();
    return k < t.objects.statues.size() ? &t.objects.statues[k].placed : nullptr;
}

// Step 4 of the tic for one bike: its ground contacts (when it is simulated
// here) and the track objects near it. True when an object was touched.
bool collide_with_objects(World& w, int slot, bool gate_only) {
    Bike* b = bike_in(w, slot);
    if (!b) return false;
    // Remote bikes woken above 1/4 are simulated and touch the ground too.
    if (!gate_only && b->activity > 0.25f) collide_bike_with_ground(*b);
    LoadedTrack& t = w.track;
    if (t.gate.empty() && t.objects.statues.empty()) return false;
    Vec3 p = body_position(b->bodies[FRAME]);
    PartBound bounds[PART_COUNT];
    bike_part_bounds(*b, bounds);
    // reach is how far the farthest part-sphere edge lies from the frame. It is used both for the
    // grid query and for the object test below.
    float reach = 0;  // around the frame, holding every part's sphere
    for (const PartBound& pb : bounds)
        if (pb.radius >= 0) reach = std::fmax(reach, distance(pb.centre, p) + pb.radius);
    // The results go into w.scratch, a buffer shared by every call.
    objects_near(t.state.grid, p.x, p.z, reach, w.scratch);
    if (w.scratch.empty()) return false;
    // The filtered-sphere shape is allocated once and reused for every object and tic.
    if (!w.near_spheres) w.near_spheres = std::make_shared<PartShape>();
    bool hit = false;
    for (int i : w.scratch) {
        PlacedShape* o = colliding_object(t, i);
        if (!o || !o->world || o->world->spheres.empty()) continue;
        // A cheap test of the object's bounding sphere against the bike's reach, made before any
        // per-sphere filtering.
        float apart = reach + o->radius;
        if (length_squared(o->centre - p) > apart * apart) continue;
        spheres_near_bike(*o->world, bounds, *w.near_spheres);
        if (w.near_spheres->spheres.empty()) continue;
        if (collide_bike_with_object(*b, *w.near_spheres, nullptr)) {
            // The touch is stamped with the current tic.
            o->touched_tic = w.game->tic;
            hit = true;
        }
    }
    return hit;
}

// Inputs for an empty slot are ignored. The gear value is cut to -1, 0 or +1 before shifting.
void set_input(World& w, int slot, BikeInput input, float v) {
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

void hash_body(Ripemd160& d, dBodyID body) {
    const dReal* p = dBodyGetPosition(body);
    const dReal* q = dBodyGetQuaternion(body);
    // Position and quaternion are widened to double, so the 56 hashed bytes do not depend on
    // dReal's width. Position always comes first.
    double v[7] = {double(p[0]), double(p[1]), double(p[2]), double(q[0]), double(q[1]), double(q[2]), double(q[3])};
    ripemd160_update(d, v, sizeof v);
}
}  // namespace

bool world_start(World& w) {
    // The game state is created only when none exists.
    if (!create_physics_world(w.physics)) return false;
    if (!w.game) w.game = new_game_state();
    return true;
}

void world_shutdown(World& w) {
    // Lines and demos are finished first, while the track and bikes still exist. Bikes are
    // destroyed and the track freed, which detaches the ground. The roost random, which
    // world_reset points into the game state, is cleared before the physics world goes.
    world_write_lines(w);
    ResetHooks demos;
    add_demo_reset_hooks(w, demos);
    demos.finish_recording();
    demos.close_playback();
    if (w.game)
        for (RiderSlot& s : w.game->slots) {
            destroy_bike(s.bike);
            s.bike = nullptr;
        }
    free_all_voices(w.audio);
    free_script_sounds(w.audio);
    free_loaded_track(w);
    w.track.state = TrackState{};
    set_roost_random(w.physics, nullptr);
    destroy_physics_world(w.physics);
}

std::string find_track_folder(const std::vector<TrackListEntry>& tracks, const std::string& name) {
    // Lengths must match and the comparison ignores ASCII case. Three passes are made in priority
    // order: the whole folder, then its last path part, then the display name. Example: "Dirt"
    // finds "tracks/dirt" unless some folder is exactly "dirt". No match returns empty.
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
    // Tries the requested name, then the configured default track, then the first listed track.
    // Only an empty list gives empty.
    if (folder.empty()) folder = find_track_folder(tracks, Config{}.track);  // the configuration default
    if (folder.empty() && !tracks.empty()) folder = tracks.front().folder;
    return folder;
}

std::string track_config_name(const std::string& folder) {
    size_t slash = folder.rfind('/');
    // Keeps the last path part. Example: "a/b" gives "b".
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

ResetHooks world_reset_hooks(World& w) {
    // Every hook captures w by reference, so the hooks must not outlive w.
    ResetHooks h;
    h.destroy_bike = [&w](int slot, Bike* bike) {
        free_slot_voice(w.audio, slot);
        destroy_bike(bike);
    };
    h.selected_track = [&w] { return w.selected_track; };
    h.free_track = [&w] { free_loaded_track(w); };
    h.read = [](const std::string& path, const DataBlockSink& take) { return read_data_file_blocks(path, take); };
    h.load_terrain = [&w](TrackState& t) {
        // The erode queue is cleared before loading. On a failed load false is returned before the
        // physics ground is touched.
        clear_erode_queue(w.erode_queue);
        if (!load_terrain(w.track.terrain, "@" + t.dir, 0)) return false;
        t.extent = w.track.terrain.extent;
        w.track.record_frame = record_frame_of(w.track.terrain);
        set_physics_ground(w.physics, &w.track.terrain);
        world_load_decals(w);
        return true;
    };
    h.load_timing_gates = [&w](TrackState& t) {
        std::string text;
        // A file that can't be read is only reported. Its empty text is still passed to
        // read_timing_gates, and the gate and line sets are rebuilt from the result.
        if (!read_whole_data_file("@" + t.dir + "/timing_gates", text)) con_print("Can't open 'timing_gates'\n");
        w.track.timing = read_timing_gates(text);
        const TimingGates& timing = w.track.timing;
        if (timing_present(timing) && w.debug_log) {
            char line[128];
            std::snprintf(line, sizeof line, "Found %d timing gates, first lap has %d gates, normal lap has %d\n",
                          int(timing.checkpoints.size()), timing.first_lap, timing.normal_lap);
            w.debug_log(line);
        }
        create_line_sets(w.track.lines, timing);
        w.track.gate = gate_objects(timing);
        t.gates.clear();
        for (const GateObject& o : w.track.gate) t.gates.push_back(o.part);
    };
    h.load_flaggers = [&w] { world_load_trackside(w, false); };
    h.load_billboards = [&w] { world_load_objects(w, false); };
    h.load_statues = [&w] { world_load_objects(w, true); };
    h.load_cameras = [&w] { world_load_trackside(w, true); };
    h.create_roost_pool = [&w] { reset_roost_particles(w.physics); };
    // Gate parts come before statues, which matches the index order that colliding_object uses. A
    // statue without a shape gets radius 0.
    h.object_bounds = [&w] {
        std::vector<ObjectBounds> b;
        for (const GateObject& o : w.track.gate) b.push_back(o.bounds);
        for (const Statue& s : w.track.objects.statues)
            b.push_back({s.position.x, s.position.z, s.shape ? s.shape->bounding_radius : 0.0f});
        return b;
    };
    // Uses the same gate-then-statue order as object_bounds.
    h.object_models = [&w] {
        std::vector<std::string> m;
        for (const GateObject& o : w.track.gate) m.push_back(o.model);
        for (const Statue& s : w.track.objects.statues) m.push_back(s.model);
        return m;
    };
    // The plan is first replaced by the demo rider plan for the slot. A voice is set up only when
    // a bike was created.
    h.create_bike = [&w](int slot, const SlotPlan& plan) {
        SlotPlan p = world_demo_rider_plan(w, slot, plan);
        Bike* b = create_planned_bike(w.physics, slot, p);
        if (b) world_set_up_voice(w, slot, *b, p);
        return b;
    };
    // The bike is reset, then turned about the vertical axis, then moved to the given point.
    h.place_bike = [&w](int slot, float x, float y, float z, float angle) {
        Bike* b = bike_in(w, slot);
        if (!b) return;
        reset_bike(*b);
        turn_bike(*b, Vec3{0, 1, 0}, angle);
        move_bike(*b, x, y, z);
    };
    // Uses the nearest height sample, not an interpolated height.
    h.ground_height = [&w](float x, float z) { return nearest_sample_height(w.track.terrain, x, z); };
    h.intersects_ground = [&w](int slot) {
        Bike* b = bike_in(w, slot);
        return b && bike_collides(*b);
    };
    h.bike_position = [&w](int slot) {
        Bike* b = bike_in(w, slot);
        return b ? body_position(b->bodies[FRAME]) : Vec3{};
    };
    h.configure_bike = [&w](int slot, const SlotPlan& plan) {
        RiderSlot& s = w.game->slots[size_t(slot)];
        // A robot's personality is clamped to 1..PERSONALITY_COUNT-1 and every other kind gets 0.
        // This is set even when the slot has no bike.
        s.robot.personality = plan.kind == ROBOT ? std::clamp(plan.personality, 1, PERSONALITY_COUNT - 1) : 0;
        Bike* b = bike_in(w, slot);
        if (!b) return;
        SlotPlan p = world_demo_rider_plan(w, slot, plan);
        if (p.number != plan.number || p.name != plan.name) {  // a demo's rider: his number and name
            s.number = p.number;
            s.name = p.name;
        }
        configure_planned_bike(*b, s.race, p);
    };
    h.write_lines = [&w] { world_write_lines(w); };
    h.read_lines = [&w](int skill) { world_read_lines(w, skill); };
    h.prepare_lines = [&w] { prepare_lines(w.track.lines); };
    h.after_bikes = [&w] { reset_roost_particles(w.physics); };
    h.raise_gate = [&w] { raise_starting_gate(w.track.gate, w.track.terrain); };
    h.save_series_result = [&w] { world_record_series_result(w); };
    add_demo_reset_hooks(w, h);
    h.first_in_running_order = [&w] { return world_first_in_order(w); };
    // The player's own rider setup (dab when stopped, shifting, stability and
    // the rest) goes onto a local viewed bike; it stands still just after
    // placing, so the moving-bike refusal does not apply here.
    h.finish = [&w] {
        // Applies only when the viewed slot is in range and LOCAL.
        int s = w.game->viewed_slot;
        if (s < 0 || s >= SLOT_COUNT || w.game->slots[size_t(s)].kind != LOCAL) return;
        if (Bike* b = bike_in(w, s)) apply_setup_when_stopped(*b, 0);
    };
    return h;
}

namespace {
// The free camera 5 ft above the viewed bike, looking along its heading and
// 15 degrees down; with no bike, over the middle of the field looking north.
void place_free_camera(World& w) {
    FreeCamera& c = w.track.trackside.free;
    // All free-camera fields are reset before the position and yaw are set.
    c = FreeCamera{};
    c.pitch = -0.2617994f;
    const Bike* b = w.game ? world_bike(w, w.game->viewed_slot) : nullptr;
    if (!b) {
        // The terrain extent is halved to find the middle of the field.
        float mid = w.track.terrain.extent / 2;
        c.position = {mid, terrain_height(w.track.terrain, mid, mid) + 5, mid};
        return;
    }
    c.position = body_position(b->bodies[FRAME]) + Vec3{0, 5, 0};
    // The frame's forward axis is its -z axis, flattened onto the ground.
    dVector3 f;
    dBodyVectorToWorld(b->bodies[FRAME], 0, 0, -1, f);
    // Yaw is left at its default when the forward axis is nearly vertical. Facing world -z gives
    // yaw 0.
    if (f[0] * f[0] + f[2] * f[2] > 1e-6) c.yaw = float(std::atan2(f[0], -f[2]));
}
}  // namespace

void world_move_free_camera(World& w, float distance) {
    FreeCamera& c = w.track.trackside.free;
    // Zero and non-finite distances are ignored.
    if (!std::isfinite(distance) || distance == 0) return;
    c.position = c.position + free_camera_direction(c) * distance;
    // With no track loaded, the ground clamp is skipped. Otherwise the camera stays at least 2
    // above the terrain.
    if (w.track.state.dir.empty()) return;
    c.position.y = std::fmax(c.position.y, terrain_height(w.track.terrain, c.position.x, c.position.z) + 2);
}

void world_reset(World& w, const ResetRequest& req, const ResetHooks& h) {
    // The roost random, ground and physics tic are set only after reset_track. The free camera is
    // placed last, so it follows the newly placed viewed bike.
    reset_track(w.game, w.track.state, req, h);
    set_roost_random(w.physics, &w.game->random);
    if (w.track.state.dir.empty()) free_loaded_track(w);
    set_physics_ground(w.physics, w.track.state.dir.empty() ? nullptr : &w.track.terrain);
    // Nothing of the old race may act in the first step of the new one.
    if (w.physics.contacts) dJointGroupEmpty(w.physics.contacts);
    set_physics_tic(w.physics, w.game->tic);
    place_free_camera(w);
}

TicHooks world_tic_hooks(World& w) {
    // Like the reset hooks, these capture w by reference.
    TicHooks h;
    h.bike_speed = [&w](int slot) {
        Bike* b = bike_in(w, slot);
        return b ? length(body_velocity(b->bodies[FRAME])) : 0.0f;
    };
    h.collide_objects = [&w](int slot, bool gate_only) { return collide_with_objects(w, slot, gate_only); };
    h.collide_bikes = [&w](int a, int b, bool one_sided) {
        Bike* ba = bike_in(w, a);
        Bike* bb = bike_in(w, b);
        return ba && bb && collide_bikes(*ba, *bb, one_sided ? 1 : 0);
    };
    h.activity = [&w](int slot) {
        Bike* b = bike_in(w, slot);
        return b ? b->activity : 0.0f;
    };
    h.set_activity = [&w](int slot, float level) {
        if (Bike* b = bike_in(w, slot)) set_activity(*b, level);
    };
    h.emit_roost = [&w](int slot) {
        if (Bike* b = bike_in(w, slot)) emit_roost(*b);
    };
    h.world_step = [&w] { step_physics_world(w.physics); };
    h.inputs.set = [&w](int slot, BikeInput input, float v) { set_input(w, slot, input, v); };
    h.inputs.clutch = [&w](int slot) {
        Bike* b = bike_in(w, slot);
        return b ? b->ride.clutch : 0.0f;
    };
    h.bike_position = [&w](int slot) {
        Bike* b = bike_in(w, slot);
        return b ? body_position(b->bodies[FRAME]) : Vec3{};
    };
    h.update_bike = [&w](int slot) {
        Bike* b = bike_in(w, slot);
        if (!b) return;
        RideClock clock;
        clock.tic = w.game->tic;
        clock.gate_drop_tic = w.game->gate_drop_tic;
        // The target is realigned before the bike is updated on each tic.
        world_realign_target(w, slot, clock);
        update_bike(*b, clock);
    };
    h.flying_roost = [&w] { fly_roost(w.physics); };
    h.gate_animation = [&w] { animate_starting_gate(w.track.gate, *w.game, w.track.terrain); };
    h.score_gates = [&w](int slot) { world_score_gates(w, slot); };
    h.auto_pilot = [&w](int slot) { world_auto_pilot(w, slot); };
    h.recompute_results = [&w] { world_compute_results(w); };
    h.collisions_enabled = [&w](int slot) { return world_collisions_enabled(w, slot); };
    add_demo_tic_hooks(w, h);
    h.completed_laps = [&w](int slot) {
        // An out-of-range slot counts 0 laps.
        return slot >= 0 && slot < SLOT_COUNT ? completed_laps(w.track.timing, w.game->slots[size_t(slot)].race) : 0;
    };
    add_erosion_tic_hooks(w, h);
    return h;
}

void world_tic(World& w, const TicHooks& h) {
    if (!w.game) return;
    // The physics tic is set before run_tic. pilot_bikes is rebuilt each tic from the occupied
    // slots, in slot order.
    set_physics_tic(w.physics, w.game->tic);
    w.pilot_bikes.clear();
    for (const RiderSlot& s : w.game->slots)
        if (s.bike) w.pilot_bikes.push_back(s.bike);
    run_tic(*w.game, h);
    world_after_tic(w);
}

Bike* world_bike(const World& w, int slot) { return bike_in(w, slot); }

Vec3 world_frame_position(const World& w, int slot) {
    Bike* b = bike_in(w, slot);
    return b ? body_position(b->bodies[FRAME]) : Vec3{};
}

Vec3 world_frame_velocity(const World& w, int slot) {
    Bike* b = bike_in(w, slot);
    return b ? body_velocity(b->bodies[FRAME]) : Vec3{};
}

int world_crash_count(const World& w, int slot) {
    Bike* b = bike_in(w, slot);
    return b ? b->ride.crash_count : 0;
}

bool world_bike_touches_ground(const World& w, int slot) {
    Bike* b = bike_in(w, slot);
    return b && bike_collides(*b);
}

void world_apply_controls(World& w, int slot, ControlState& st, const ControlVector& c, ControlSettings settings) {
    // Settings are taken by value, and time_trial is always overwritten from the game state.
    settings.time_trial = w.game && w.game->time_trial;
    // Backing up restarts the attempt from the depth reached so far.
    auto restart = [&w, &st] {
        w.time_trial.restart_depth = st.restart_depth;
        world_restart_time_trial(w);
    };
    BikeInputHooks inputs;
    inputs.set = [&w](int s, BikeInput input, float v) { set_input(w, s, input, v); };
    inputs.clutch = [&w](int s) {
        Bike* b = bike_in(w, s);
        return b ? b->ride.clutch : 0.0f;
    };
    apply_controls(st, c, settings, slot, inputs, restart);
}

Digest160 world_body_hash(const World& w) {
    Ripemd160 d;
    ripemd160_init(d);
    // Walks the slots in order and each bike's bodies in array order, skipping empty slots. The
    // digest therefore depends on which slots hold bikes.
    for (int s = 0; s < SLOT_COUNT; s++)
        if (Bike* b = bike_in(w, s))
            for (dBodyID body : b->bodies) hash_body(d, body);
    return ripemd160_final(d);
}

// Returns true when there are no bikes at all.
bool world_bodies_finite(const World& w) {
    for (int s = 0; s < SLOT_COUNT; s++) {
        Bike* b = bike_in(w, s);
        if (b && !bike_is_finite(*b)) return false;
    }
    return true;
}
