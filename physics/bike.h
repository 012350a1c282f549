// The bike: its bodies, joints, part shapes and tire contacts, and building,
// placing and destroying one.
//
// Units everywhere in this module: feet, slugs, seconds, pounds-force,
// pound-force-feet, radians. World +y is up, gravity (0, -32, 0). In a bike's
// own frame +y is up, forward is -z and +x points to the rider's right.
#pragma once

#include <ode/ode.h>

#include "common/common.h"
#include "physics/body.h"
#include "physics/ride.h"
#include "physics/shapes.h"
#include "terrain/terrain.h"

enum BikeBody {
    FRAME = 0, FRONT_WHEEL = 1, REAR_WHEEL = 2, FORK_UPPER = 3,
    FORK_LOWER = 4, SWINGARM = 5, RIDER = 6, BODY_COUNT = 7
};
enum BikeJoint {
    FRONT_AXLE = 0, REAR_AXLE = 1, STEERING = 2, FORK_SLIDE = 3,
    SWINGARM_PIVOT = 4, RIDER_MOUNT = 5, JOINT_COUNT = 6
};
// Order of `Bike::shapes`, and bits of collide_bike_with_object's result
// are 1 << part_bit(...) — see PART_BIT_*.
enum BikePart {
    PART_FRAME = 0, PART_FORK_UPPER = 1, PART_FORK_LOWER = 2, PART_SWINGARM = 3,
    PART_RIDER = 4, PART_FRONT_WHEEL = 5, PART_REAR_WHEEL = 6, PART_COUNT = 7
};
enum PartBit {
    PART_BIT_FRAME = 1, PART_BIT_FRONT_WHEEL = 2, PART_BIT_REAR_WHEEL = 4,
    PART_BIT_FORK_UPPER = 8, PART_BIT_FORK_LOWER = 16, PART_BIT_SWINGARM = 32,
    PART_BIT_RIDER = 64
};

// A wheel's ground contact, rewritten every tic; depth 0 means no contact.
struct TireContact {
    dBodyID wheel = nullptr;
    Vec3 axle{1, 0, 0};  // in the wheel's frame
    float ring_radius = 0;
    float tube_radius = 0;
    Vec3 point;          // world
    Vec3 slip_velocity;  // wheel's material velocity at the point
    Vec3 normal{0, 1, 0};
    float depth = 0;
    dJointFeedback feedback{};  // valid after the step
};

struct PhysicsWorld;

struct Bike {
    PhysicsWorld* world = nullptr;  // the world its bodies live in
    int spec = 0;  // catalogue index
    int slot = 0;
    bool simulated = true;  // contacts computed here (local and robot bikes)
    dBodyID bodies[BODY_COUNT] = {};
    dJointID joints[JOINT_COUNT] = {};
    dJointFeedback joint_feedback[JOINT_COUNT] = {};
    PartShape shapes[PART_COUNT];  // empty: the part has no collisions
    TireContact front_tire, rear_tire;
    WheelErosion front_erosion, rear_erosion;  // ruts in progress, emptied at every reset
    float total_mass = 0;
    float activity = 1;  // 0 … 1; at 1/4 or below the bodies are disabled
    int last_bike_contact_tic = -1;
    // Radius around the frame holding every part, measured once per tic for
    // the bike–bike tests (tic -1: not measured).
    float contact_reach = 0;
    int contact_reach_tic = -1;
    BikeTuning tuning;
    RideState ride;
    void* graphics = nullptr;  // the renderer's, loaded and released by the game's presentation
};

// Builds a bike in `world` (created first if need be). Null when slot is not
// 0 … 159; an unknown model falls back (see find_bike_model).
Bike* create_bike(PhysicsWorld& world, int slot, const char* model_name, bool simulated);
void destroy_bike(Bike* bike);
// Every body's position and orientation is a finite number.
bool bike_is_finite(const Bike& bike);
void reset_bike(Bike& bike);
void move_bike(Bike& bike, float dx, float dy, float dz);
void turn_bike(Bike& bike, Vec3 axis, float angle);  // about the world origin
void set_activity(Bike& bike, float level);
// Lifts a placed bike clear of the ground, 0.25 ft at a time while it
// touches (a reset's bikes settle this way at their start places). Gives up
// (false, with a console line) after LIFT_STEPS steps, 1024 ft.
inline constexpr int LIFT_STEPS = 4096;
bool lift_bike_clear_of_ground(Bike& bike);
// Puts the rider body back at its seat on the frame and re-attaches the mount.
void reseat_rider(Bike& bike);
