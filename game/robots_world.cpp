// The robots on the world: the auto pilot of every robot slot, fed with the
// race around it.
#include "game/game_local.h"

void world_auto_pilot(Run& w, int slot) {
    Race& g = *w.race;
    RiderSlot& s = g.slots[size_t(slot)];
    if (!s.bike) return;
    PilotRace r;
    r.tic = g.tic;
    r.gate_drop_tic = g.gate_drop_tic;
    r.random = &g.random;
    r.ground = w.track.state.dir.empty() ? nullptr : &w.track.terrain;
    r.gates_passed = s.race.gates_passed;
    r.bikes = &w.pilot_bikes;
    if (s.robot.fixed_path) {  // a training pass
        ride_path(s.robot, *s.bike, r);
        return;
    }
    LineRace line_race = world_line_race(w);
    r.lines = &w.track.lines;
    r.line_race = &line_race;
    auto_pilot(s.robot, *s.bike, r);
}
