// The starting gate: its parts as track objects, where they stand on the
// track, and their fall when the gate drops.
#include "game/game_local.h"

#include <cmath>

namespace {
constexpr float HINGE_AHEAD = 3;               // ft from the gate place to the hinge
constexpr double RAISED_TILT = 0.5890486225480862;  // 3π/16: the tilt of a part that is up
constexpr float FALL_ACCELERATION = 32;        // fraction per second²
constexpr float FALL_SPEED_LIMIT = 8;          // fraction per second
}  // namespace

std::vector<GateObject> gate_objects(const TimingGates& t) {
    std::vector<GateObject> gate;
    for (const StartingGatePart& part : t.parts) {
        GateObject o;
        GatePart& p = o.part;
        p = {part.x, part.y, part.z, part.angle};
        if (part.model != "null" && data_name_allowed(part.model.c_str(), "timing_gates")) o.model = part.model;
        if (part.shape != "null" && data_name_allowed(part.shape.c_str(), "timing_gates"))
            o.shape = find_part_shape(part.shape.c_str());
        // Around the hinge, whatever the tilt.
        if (o.shape)
            o.bounds = {p.x - HINGE_AHEAD * std::sin(p.angle), p.z - HINGE_AHEAD * std::cos(p.angle),
                        o.shape->bounding_radius};
        gate.push_back(std::move(o));
    }
    return gate;
}

Vec3 gate_object_point(const GateObject& o, Vec3 c) {
    float sa = std::sin(o.part.angle), ca = std::cos(o.part.angle);
    float st = float(std::sin(o.tilt)), ct = float(std::cos(o.tilt));
    // Tilt about the hinge (the part's x axis), then turn by the facing.
    Vec3 tilted{c.x, c.y * ct + c.z * st, -c.y * st + c.z * ct};
    return Vec3{tilted.x * ca + tilted.z * sa, tilted.y, -tilted.x * sa + tilted.z * ca} + o.hinge;
}

void place_gate_object(GateObject& o, const Terrain& ground) {
    const GatePart& p = o.part;
    float sa = std::sin(p.angle), ca = std::cos(p.angle);
    o.tilt = double(o.fraction) * RAISED_TILT;
    o.hinge = Vec3{p.x - HINGE_AHEAD * sa, 0, p.z - HINGE_AHEAD * ca};
    // The part's height is an offset above the ground at its hinge.
    o.hinge.y = terrain_height(ground, o.hinge.x, o.hinge.z) + p.y;
    place_shape(o.placed, o.shape, [&o](Vec3 c) { return gate_object_point(o, c); });
}

void raise_starting_gate(std::vector<GateObject>& gate, const Terrain& ground) {
    for (GateObject& o : gate) {
        o.fraction = 1;
        o.speed = 0;
        o.placed.touched_tic = -1;
        place_gate_object(o, ground);
    }
}

bool gate_held_up(const GateObject& o, const Race& g) {
    return o.fraction > 0 && g.tic > g.gate_drop_tic + g.playback_delay;
}

void animate_starting_gate(std::vector<GateObject>& gate, const Race& g, const Terrain& ground) {
    int drop = g.gate_drop_tic + g.playback_delay;
    for (GateObject& o : gate) {
        if (g.tic < drop) {
            if (o.fraction != 1) {
                o.fraction = 1;
                place_gate_object(o, ground);
            }
            o.speed = 0;
            continue;
        }
        if (!(o.fraction > 0) || g.tic <= drop) continue;
        if (o.placed.touched_tic == g.tic) {  // resting against a bike
            o.speed = 0;
            continue;
        }
        o.speed = std::fmin(o.speed + FALL_ACCELERATION * float(TIC_SECONDS), FALL_SPEED_LIMIT);
        o.fraction = std::fmax(o.fraction - o.speed * float(TIC_SECONDS), 0.0f);
        place_gate_object(o, ground);
    }
}
