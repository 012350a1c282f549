// Engine sound over the world's bikes: a voice set up with each bike, and the
// frame's update from every bike's engine and motion.
#include <cmath>

#include "game/game_local.h"

// Without an available audio host no voice is set up, and world_update_sound later skips every
// slot that has no voice. The voice's engine class and model graphics come from the bike's spec,
// and its graphics from the plan's bike skin.
void world_set_up_voice(Run& w, int slot, const Bike& bike, const SlotPlan& plan) {
    if (!w.audio.host.available()) return;
    const BikeSpec& spec = bike_spec(bike.spec);
    VoiceSetup s;
    s.engine_class = spec.engine_class;
    s.graphics = plan.skins[SKIN_BIKE];
    s.model_graphics = spec.part_files[FILE_BIKE_TEXTURE];
    set_up_slot_voice(w.audio, slot, s);
}

// A slot without a bike gives a default Listener. Otherwise position, velocity and facing all come
// from the bike's frame body.
Listener world_bike_listener(const Run& w, int slot) {
    Listener l;
    const Bike* b = world_bike(w, slot);
    if (!b) return l;
    l.position = body_position(b->bodies[FRAME]);
    l.velocity = body_velocity(b->bodies[FRAME]);
    const dReal* r = dBodyGetRotation(b->bodies[FRAME]);  // rows of 4; column 0 is the body's +x
    // The rotation is read at stride 4, so r[0], r[4] and r[8] form column 0. That column is
    // normalized into the listener's right direction.
    l.right = normalize(Vec3{float(r[0]), float(r[4]), float(r[8])});
    return l;
}

void world_update_sound(Run& w, const Listener& l, const SoundLevels& levels, float factor) {
    if (!w.race || !w.audio.host.available()) return;
    const Race& g = *w.race;
    // Value-initialized, so every slot skipped below stays with has_bike false when handed to
    // update_audio.
    std::array<EngineSource, SLOT_COUNT> sources{};
    for (int s = 0; s < SLOT_COUNT; s++) {
        const Bike* b = g.slots[size_t(s)].bike;
        if (!b || !w.audio.voices[size_t(s)]) continue;
        EngineSource& e = sources[size_t(s)];
        e.has_bike = true;
        e.rpm = engine_rpm(*b);
        e.torque = engine_torque(*b);
        e.position = body_position(b->bodies[FRAME]);
        e.velocity = body_velocity(b->bodies[FRAME]);
        e.hidden = slot_hidden(w, s);
        // Only the slot the race is viewing is marked, which lets update_audio treat that engine
        // apart from the others.
        e.viewed = s == g.viewed_slot;
    }
    update_audio(w.audio, l, sources, levels, factor);
}
