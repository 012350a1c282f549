// Internals of the game module shared between its source files.
#pragma once

#include "physics/bike.h"
#include "physics/body.h"
#include "physics/contacts.h"
#include "physics/ride.h"
#include "physics/roost.h"
#include "physics/world.h"

#include "game/world.h"

#include <string>

// The starting gate's parts as colliding track objects.
std::vector<GateObject> gate_objects(const TimingGates& t);
// Puts every part up (fraction 1, at rest) and refreshes its world shape.
void raise_starting_gate(std::vector<GateObject>& gate, const Terrain& ground);
// One tic of the gate's fall (while the game is inside the gate's window).
void animate_starting_gate(std::vector<GateObject>& gate, const Race& g, const Terrain& ground);
// True for a part that should be falling (the drop has come) but is still
// up: a bike touching it then holds it where it is.
bool gate_held_up(const GateObject& o, const Race& g);
// The part's shape placed on the track at its present tilt.
void place_gate_object(GateObject& o, const Terrain& ground);

// One tic of gate scoring for a slot's bike; a crossing recomputes results.
void world_score_gates(Run& w, int slot);
// What the robot lines read of the race this tic.
LineRace world_line_race(Run& w);
// The track's line file of the skill into the line sets (every race start).
void world_read_lines(Run& w, int skill);
// With --learn, the learned lines to the file they were read from; then the
// lines are emptied (a race ends).
void world_write_lines(Run& w);
// What a fallen bike may realign towards: allowed once a gate is passed and
// until the rider finishes, towards the next checkpoint.
void world_realign_target(const Run& w, int slot, RideClock& clock);
// One tic of the auto pilot for a robot's bike.
void world_auto_pilot(Run& w, int slot);
// After each tic: the marshals and the cameras follow the race.
void world_after_tic(Run& w);
// "flaggers" (cameras false) or "cameras" of the loaded track.
void world_load_trackside(Run& w, bool cameras);
// "billboards" (statues false) or "statues" of the loaded track.
void world_load_objects(Run& w, bool statues);
// "decals", at the end of the terrain's load.
void world_load_decals(Run& w);
// This computer's bike: the local slot holding one, whether or not it has a
// place in a server race (local_slot says only that); NO_SLOT when none.
int own_bike_slot(const Race& g);
// Server races: whether the local bike and the rider in `slot` touch.
bool world_collisions_enabled(Run& w, int slot);

// Bikes made from a slot plan (the model's name, skins and number) and set
// up for their kind: remote bikes rest and follow records.
Bike* create_planned_bike(Run& w, int slot, const SlotPlan& plan);
// A slot's bike goes, with its voice and graphics; the slot keeps the rest.
void destroy_slot_bike(Run& w, int slot);
void configure_planned_bike(Bike& b, RiderRace& race, const SlotPlan& plan);
// Demos: recording ends (the default demo renamed as asked) and starts, the
// played demo closes; a played demo's rider in a slot's plan; the track's
// record frame.
void world_finish_recording(Run& w);
void world_start_recording(Run& w);
void world_close_playback(Run& w);
SlotPlan world_demo_rider_plan(Run& w, int slot, const SlotPlan& plan);
RecordFrame record_frame_of(const Terrain& t);
// The loaded track's parts go (the terrain, gate, objects, timing,
// trackside and line sets); the height of the nearest height sample, where
// a bike is first put down; the free camera over the viewed bike.
void free_loaded_track(Run& w);
// The editor's "edinfo" of the loaded track (--editor).
void read_track_edinfo(Run& w);
float nearest_sample_height(const Terrain& t, float x, float z);
void place_free_camera(Run& w);
// The tic's per-slot physics glue: contacts with the track objects (true on
// contact), one bike input, the wheels' erosion, a recorded state onto a
// remote bike.
bool collide_with_objects(Run& w, int slot, bool gate_only);
void world_set_input(Run& w, int slot, BikeInput input, float value);
void world_erode_slot(Run& w, int slot);
void apply_recorded(Run& w, int slot, const uint8_t* state, const uint8_t* older, const uint8_t* newer,
                    int distance, int version);
