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
// The low-speed share of a damper speed: c / (|v| k + c); 1 when both terms are 0.
float low_speed_share(float speed, float k, float c);

// The game state: one race, from one reset to the next.
struct GameState {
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
std::unique_ptr<GameState> new_game_state();

// Steps of the tic that belong to other modules; any may be left unset.
struct TicHooks {
    std::function<bool()> connected;
    std::function<int()> erosion_rate;                 // 0: no erosion
    std::function<bool(int slot)> collisions_enabled;  // with the local rider
    std::function<void(const char* tic_text)> script_tic;
    std::function<void(int slot, const uint8_t* state, const uint8_t* older, const uint8_t* newer,
                       int tic_distance, int version)>
        apply_states;
    std::function<void(const uint8_t* a, const uint8_t* b, float f, uint8_t* out)> blend_states;
    std::function<int(int slot)> completed_laps;
    std::function<float(int slot)> bike_speed;
    std::function<bool(int slot, bool gate_only)> collide_objects;  // true on contact
    std::function<bool(int a, int b, bool one_sided)> collide_bikes;
    // A bike's activity 0..1, kept by the bike itself (at 1/4 or below its
    // bodies rest): a remote bike touched by this computer's wakes up, and
    // while connected it counts down by one per second.
    std::function<float(int slot)> activity;
    std::function<void(int slot, float level)> set_activity;
    std::function<void(int slot)> emit_roost;
    std::function<void()> world_step;  // the step and emptying the contact group
    std::function<void(int slot)> erode;
    std::function<void(int slot)> auto_pilot;
    BikeInputHooks inputs;
    std::function<Vec3(int slot)> bike_position;
    std::function<void(int slot)> update_bike;
    std::function<void(int slot)> score_gates;
    std::function<void()> flying_roost;
    std::function<void()> gate_animation;
    std::function<void()> recompute_results;
    std::function<void()> record_state;
    std::function<void()> read_ahead;
    std::function<void()> close_time_trial_lap;
    std::function<void()> rewind_ghost_laps;
    std::function<SuspensionSample(int slot)> sample_suspension;
};

// One simulation tic of exactly 1/128 s.
void run_tic(GameState& g, const TicHooks& h);

// Whether a rider is drawn, heard and shown on the map.
bool slot_hidden(const GameState& g, int slot, const TicHooks& h);

// Adds a rider-state record to a slot's history; a slot outside 0..159 is
// refused with a console line.
bool add_state(GameState& g, int slot, const uint8_t* record, int tic);

void suspension_graph_enable(SuspensionGraph& s, bool on);
