// Bikes driven from recorded states (riders of a played demo or of a race
// server).
#pragma once

#include "common/common.h"

struct Bike;

// A rider-state record decoded: what the bodies are placed from.
struct RecordedState {
    Vec3 frame_position;          // world, ft
    Quat frame_orientation;
    float steering = 0;           // STEERING hinge angle, -pi/4 .. pi/4
    float swingarm = 0;           // SWINGARM_PIVOT angle, -M .. 0 (M the model's maximum)
    float fork = 0;               // FORK_SLIDE position, -T .. 0 (0 full extension)
    bool rider_on_travel = false; // oldest records: the rider on the model's travel line
    float rider_travel = 0;       // with it: 0 .. 1 along the rider travel range
    Vec3 rider_offset;            // world, rider body minus frame
    Quat rider_orientation;
    float front_wheel = 0, rear_wheel = 0;  // axle hinge angles, -pi .. pi
    bool crashed = false;
    int crash_level = 0;          // 0 .. 15 while crashed
    int gear = 0;                 // 0 .. 6 while riding
    bool dab = false;
    int throttle_level = 0;       // 0 .. 15
    float rpm = 0;                // engine revolutions per minute
};
// What a record of this bike carries: its bodies, joints, crash, gear,
// throttle, dab and engine.
RecordedState recorded_state_of(const Bike& bike);
// Sets every body's pose and the crash state, gear, throttle and engine
// speed from one recorded state.
void place_from_state(Bike& bike, const RecordedState& state);
// Once per tic for a bike following recorded states: `shown` is the state
// to show, older and newer its neighbours `tic_distance` tics apart (0 or
// less counts as 1). Kinematic (bodies placed, velocities from the
// neighbours) while the bike's activity is at most 1/4, otherwise simulated
// and pulled towards the recorded states by springs.
void apply_states(Bike& bike, const RecordedState& shown, const RecordedState& older, const RecordedState& newer,
                  int tic_distance);
