// The race record (one per reset) and the simulation tic over it.
#pragma once

#include "common/common.h"
#include "game/controls.h"
#include "race/race.h"
#include "robots/robots.h"

#include <array>
#include <functional>
#include <memory>
#include <string>

struct Bike;  // the simulated bike of a slot, defined by the physics module

enum SlotKind { LOCAL = 0, REMOTE = 1, ROBOT = 2 };

struct RiderSlot {
    Bike* bike = nullptr;  // created and destroyed through the reset's bike hooks
    SlotKind kind = REMOTE;
    std::string number;    // the rider's number, name and bike model as the reset planned them
    std::string name;      // robots are "Roborider"
    std::string bike_model;
    StateHistory history;
    RiderRace race;        // gates passed, crossings, finished
    RobotState robot;      // the robot controller's and line learning's state
    // A robot slot the headless runner scripts: it rides the controls held
    // here instead of the auto pilot.
    bool scripted = false;
    ControlVector held;
    ControlState held_state;
    // A local slot the headless runner gives to the auto pilot (its robot
    // state then needs a personality).
    bool auto_pilot = false;
    // What the player is told about his own riding (tics, -1 never): the last
    // tic this bike held a starting-gate part up after the drop by touching
    // it, and the last gate found missed (its position), with whether the
    // gates after it stop counting until the rider goes back through it.
    int held_gate_tic = -1;
    int missed_gate_tic = -1;
    int missed_gate = -1;
    bool missed_gate_blocks = false;
};

inline constexpr int SUSPENSION_GRAPH_SAMPLES = 1024;
struct SuspensionSample {
    float fork_position, fork_speed, fork_low_share;
    float shock_position, shock_speed, shock_low_share;
};
struct SuspensionGraph {
    bool enabled = false;
    bool started = false;  // a sample was taken since enabling
    int index = 0;
    std::array<SuspensionSample, SUSPENSION_GRAPH_SAMPLES> samples{};
};

// The game state: one race, from one reset to the next.
struct Race {
    int tic = 0;
    int gate_drop_tic = 0;
    int playback_delay = 0;   // tics; 127 when watching a server race without a place
    int race_length_tics = 0;
    int race_laps = 0;
    std::array<RiderSlot, SLOT_COUNT> slots;
    int viewed_slot = 0;
    int local_slot = NO_SLOT;  // this computer's slot on a race server
    bool race_place = false;   // the local rider holds a place in the server race
    bool time_trial = false;
    bool results_final = false;
    int demo_version = 0;      // 0: no demo playing
    float collision_grace = 10;      // seconds after the gate drop
    float lapping_margin = 1.5f;
    Vec3 false_start_position{};
    int hold_counter = 0;             // tics
    int finish_lap = 0, halfway_lap = 0;  // 1000000 each when the race runs on time
    RaceOrder order;                      // live and final running order
    SuspensionGraph suspension;
    // Seeded at every reset (from the clock in the game, from a fixed seed in
    // the runner); the roster shuffle, the gate drop and roost draw from it in
    // that order, so a seed replays the same race.
    Mt19937 random;
};
// A fresh record (tic 0, every slot remote and empty).
std::unique_ptr<Race> new_race();

// Adds a rider-state record to a slot's history; a slot outside 0..159 is
// refused with a console line.
bool add_state(Race& g, int slot, const uint8_t* record, int tic);

void suspension_graph_enable(SuspensionGraph& s, bool on);
