// Test support: a tic with the riders carried by the test, not ridden.
#pragma once

#include "game/game_local.h"

// The steps of the tic that steer robots, score gates, learn lines and move
// the marshals, without the physics moving the bikes: a test puts each bike
// where it wants it.
inline void carried_tic(::Run& w) {
    w.pilot_bikes.clear();
    for (const RiderSlot& s : w.race->slots)
        if (s.bike) w.pilot_bikes.push_back(s.bike);
    for (int s = 0; s < SLOT_COUNT; s++) {
        const RiderSlot& slot = w.race->slots[size_t(s)];
        if (!slot.bike) continue;
        if (slot.kind == ROBOT) world_auto_pilot(w, s);
        world_score_gates(w, s);
    }
    w.race->tic++;
    world_after_tic(w);
}
