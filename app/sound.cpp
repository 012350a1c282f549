// The engine sound in the program: the audio module's streams are the
// platform's sounds, and once a frame every bike's voice is placed against
// the listener.
#include "app/app.h"

namespace {
ZumiSound* sound(SoundHandle h) { return static_cast<ZumiSound*>(h); }
}  // namespace

AudioHost zumi_audio_host(ZumiSoundDevice* device) {
    AudioHost h;
    if (!device) return h;  // no output: no voices
    h.create = [device](int length, const uint8_t* data, int rate) -> SoundHandle {
        return zumi_create_sound(device, length, data, rate);
    };
    h.duplicate = [](SoundHandle s) -> SoundHandle { return zumi_duplicate_sound(sound(s)); };
    h.free = [](SoundHandle s) { zumi_free_sound(sound(s)); };
    h.play = [](SoundHandle s) { zumi_play_sound(sound(s)); };
    h.stop = [](SoundHandle s) { zumi_stop_sound(sound(s)); };
    h.set_rate = [](SoundHandle s, int v) { zumi_set_sound_rate(sound(s), v); };
    h.set_volume = [](SoundHandle s, int v) { zumi_set_sound_volume(sound(s), v); };
    h.set_pan = [](SoundHandle s, int v) { zumi_set_sound_pan(sound(s), v); };
    h.set_loop = [](SoundHandle s, bool v) { zumi_set_sound_loop(sound(s), v); };
    h.position = [](SoundHandle s) { return zumi_sound_position(sound(s)); };
    h.write = [](SoundHandle s, int length, const uint8_t* data, int position) {
        zumi_write_sound(sound(s), length, data, position);
    };
    return h;
}

// The one place the listener is chosen: for now it rides on the viewed bike.
Listener sound_listener(const App& app) {
    const Race* g = app.world.race.get();
    return g ? world_bike_listener(app.world, g->viewed_slot) : Listener{};
}

void update_engine_sound(App& app, float factor) {
    if (!app.track_loaded) return;
    const Config& c = app.program.config;
    SoundLevels levels{float(c.volume.value), float(c.comp_volume.value)};
    world_update_sound(app.world, sound_listener(app), levels, factor);
}
