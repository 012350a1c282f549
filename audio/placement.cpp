// Sound placement against the listener, the per-frame update of every engine
// voice, and the track script's sounds.
#include <algorithm>
#include <cmath>

#include "audio/audio_local.h"

namespace {

constexpr float INVERSE_SPEED_OF_SOUND = 0.0008767085f;  // s/ft: 1 / 1140.63
constexpr float NEAR_SQUARED = 1.0f / 1024;             // ft²: closer than this has no direction
constexpr float MAX_DOPPLER = 8;
// Limits of a stream's playback rate in Hz; a rate that is not finite becomes MIN_RATE.
constexpr int MIN_RATE = 100, MAX_RATE = 1000000;
// Full scale for both stream volume and pan magnitude.
constexpr int MAX_VOLUME = 32767;

bool finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Level 0..1 maps linearly onto 0..32767, truncated: 0.5 gives 16383; zero, negative and NaN
// levels give 0.
int stream_volume(float level) {
    if (!(level > 0)) return 0;
    if (level > 1) return MAX_VOLUME;
    return int(std::trunc(level * MAX_VOLUME));
}

// Listener speed over source speed along the line between them; a source
// closing at the speed of sound or faster is held at 8.
float doppler(const Listener& l, Vec3 v, Vec3 u) {
    float numerator = 1 - dot(l.velocity, u) * INVERSE_SPEED_OF_SOUND;
    float denominator = 1 - dot(v, u) * INVERSE_SPEED_OF_SOUND;
    // The test also catches a zero or negative denominator: with a still listener and a source
    // closing at half the speed of sound (570 ft/s along u), numerator 1 over denominator 0.5
    // gives 2.
    float d = denominator <= numerator / MAX_DOPPLER ? MAX_DOPPLER : numerator / denominator;
    return std::isfinite(d) ? d : 1.0f;
}

// Any index outside the list gives null, so each script call below returns 0 for it.
ScriptSound* script_sound(AudioState& a, int index) {
    if (index < 0 || index >= int(a.script_sounds.size())) return nullptr;
    return &a.script_sounds[size_t(index)];
}

// Raw signed 16-bit little-endian samples as 8-bit stream bytes: the high
// byte with its sign bit inverted (128 is silence).
std::vector<uint8_t> script_sound_bytes(const std::string& raw) {
    // An odd trailing byte is dropped; bytes 0xFF 0x7F (32767) become 0xFF and 0x00 0x80 (-32768)
    // become 0x00.
    std::vector<uint8_t> out(raw.size() / 2);
    for (size_t i = 0; i < out.size(); i++) out[i] = uint8_t(uint8_t(raw[2 * i + 1]) ^ 0x80);
    return out;
}

void apply(const AudioHost& h, SoundHandle s, const StreamPlacement& p) {
    h.set_volume(s, p.volume);
    h.set_pan(s, p.pan);
    h.set_rate(s, p.rate);
}

void update_voice(AudioState& a, EngineVoice& v, const EngineSource& src, const Listener& l, float gain) {
    // Samples needed to keep the written end VOICE_AHEAD past the play position, wrapped by the
    // ring mask; 0 when it is already there.
    int n = (a.host.position(v.stream) + VOICE_AHEAD - v.write_position) & (VOICE_RING - 1);
    if (n > 0) {
        uint8_t bytes[MAX_GENERATE];
        // At most one buffer per frame; what is left is written on later frames.
        int count = std::min(n, MAX_GENERATE);
        // Taken before generating, which advances write_position.
        int at = v.write_position;
        generate_engine_samples(v, src.rpm, src.torque, count, bytes);
        a.host.write(v.stream, count, bytes, at);
    }
    apply(a.host, v.stream, place_source(l, src.position, src.velocity, SOUND_RATE, gain));
}

}  // namespace

// 1 up to one foot, then 1 / (1 + (d - 1) / 48): 0.5 at 49 ft, a third at 97 ft.
float distance_attenuation(float distance) { return 1 / std::max(1.0f, 1 + (distance - 1) / 48); }

StreamPlacement place_source(const Listener& l, Vec3 p, Vec3 v, float rate, float gain, float script_volume) {
    StreamPlacement out;
    if (!finite(p) || !finite(v) || !finite(l.position) || !finite(l.velocity)) return out;  // silent
    Vec3 to_listener = l.position - p;
    float d2 = dot(to_listener, to_listener);
    float d = std::sqrt(d2);
    float a = distance_attenuation(d);
    // With a non-negative script_volume, attenuation times volume is held to 0..1 before gain;
    // otherwise gain times attenuation goes straight to stream_volume, which caps it.
    float level = script_volume >= 0 ? std::clamp(a * script_volume, 0.0f, 1.0f) * gain : gain * a;
    out.volume = stream_volume(level);
    float factor = 1;
    // Within 1/32 ft the direction would divide by a near-zero distance, so pan keeps its default
    // and the rate is unshifted.
    if (d2 >= NEAR_SQUARED) {
        Vec3 u = to_listener * (1 / d);
        factor = doppler(l, v, u);
        // u points from source to listener: a source on the listener's right gives a negative dot,
        // so pan is positive.
        float pan = std::trunc(-dot(u, l.right) * MAX_VOLUME);
        out.pan = std::isfinite(pan) ? int(std::clamp(pan, -32767.0f, 32767.0f)) : 0;
    }
    float r = rate * factor;
    out.rate = std::isfinite(r) ? int(std::clamp(r, float(MIN_RATE), float(MAX_RATE))) : MIN_RATE;
    return out;
}

// Volumes use 10 as unity: volume 10, comp_volume 5 and factor 1 give 1 for the viewed bike and
// 0.5 for the others.
float engine_gain(const SoundLevels& s, float factor, bool viewed, bool hidden) {
    if (hidden) return 0;
    float base = s.volume / 10 * factor;
    return viewed ? base : base * s.comp_volume / 10;
}

void set_up_slot_voice(AudioState& a, int slot, const VoiceSetup& s) {
    if (slot < 0 || slot >= SLOT_COUNT) return;
    // The old stream is freed first; if creation fails the slot is left empty.
    free_slot_voice(a, slot);
    a.voices[size_t(slot)] = create_engine_voice(a.host, s, a.read);
}

void free_slot_voice(AudioState& a, int slot) {
    if (slot < 0 || slot >= SLOT_COUNT) return;
    free_engine_voice(a.host, a.voices[size_t(slot)]);
}

void free_all_voices(AudioState& a) {
    for (int s = 0; s < SLOT_COUNT; s++) free_slot_voice(a, s);
}

void update_audio(AudioState& a, const Listener& l, const std::array<EngineSource, SLOT_COUNT>& sources,
                  const SoundLevels& levels, float factor) {
    if (!a.host.available()) return;
    for (int s = 0; s < SLOT_COUNT; s++) {
        EngineVoice* v = a.voices[size_t(s)].get();
        const EngineSource& src = sources[size_t(s)];
        if (!v || !src.has_bike) continue;
        update_voice(a, *v, src, l, engine_gain(levels, factor, src.viewed, src.hidden));
    }
    // Script sounds get the unviewed gain, so comp_volume applies to them; a negative volume is
    // passed as 0 to keep them on the script path.
    float script_gain = engine_gain(levels, factor, false, false);
    for (ScriptSound& ss : a.script_sounds)
        apply(a.host, ss.stream, place_source(l, ss.position, ss.velocity, ss.frequency, script_gain, std::max(ss.volume, 0.0f)));
}

int add_script_sound(AudioState& a, const std::string& file) {
    // -1 when the list is full or there is no host.
    if (int(a.script_sounds.size()) >= MAX_SCRIPT_SOUNDS || !a.host.available()) return -1;
    ScriptSound s;
    s.file = file;
    // A file already loaded shares its data through a duplicate stream instead of being read
    // again.
    for (const ScriptSound& other : a.script_sounds)
        if (other.file == file) {
            s.stream = a.host.duplicate(other.stream);
            break;
        }
    if (!s.stream) {
        std::string raw;
        // Fewer than 2 bytes hold no sample and count as a read error.
        if (a.read(file, size_t(MAX_RECORDING_SAMPLES) * 2 + 1, raw) != FileRead::OK || raw.size() < 2) {
            con_printf("Error reading '%.512s'\n", file.c_str());
            return -1;
        }
        std::vector<uint8_t> bytes = script_sound_bytes(raw);
        s.stream = a.host.create(int(bytes.size()), bytes.data(), 0);
    }
    if (!s.stream) return -1;
    // A new sound is silent and not looping until update_audio places it; its index is its place
    // in the list.
    a.host.set_loop(s.stream, false);
    a.host.set_volume(s.stream, 0);
    a.script_sounds.push_back(s);
    return int(a.script_sounds.size()) - 1;
}

int start_script_sound(AudioState& a, int index) {
    ScriptSound* s = script_sound(a, index);
    if (!s) return 0;
    a.host.play(s->stream);
    return 1;
}

int stop_script_sound(AudioState& a, int index) {
    ScriptSound* s = script_sound(a, index);
    if (!s) return 0;
    a.host.stop(s->stream);
    return 1;
}

int set_script_sound_loop(AudioState& a, int index, bool loop) {
    ScriptSound* s = script_sound(a, index);
    if (!s) return 0;
    a.host.set_loop(s->stream, loop);
    return 1;
}

int set_script_sound_freq(AudioState& a, int index, float hz) {
    ScriptSound* s = script_sound(a, index);
    if (!s) return 0;
    // A non-finite rate stored as 0 ends at MIN_RATE in place_source.
    s->frequency = finite_or(hz, 0);
    return 1;
}

int set_script_sound_vol(AudioState& a, int index, float volume) {
    ScriptSound* s = script_sound(a, index);
    if (!s) return 0;
    s->volume = finite_or(volume, 0);
    return 1;
}

int set_script_sound_pos(AudioState& a, int index, Vec3 p) {
    ScriptSound* s = script_sound(a, index);
    // A non-finite position is refused and the old one kept.
    if (!s || !finite(p)) return 0;
    s->position = p;
    return 1;
}

int set_script_sound_vel(AudioState& a, int index, Vec3 v) {
    ScriptSound* s = script_sound(a, index);
    if (!s || !finite(v)) return 0;
    s->velocity = v;
    return 1;
}

void free_script_sounds(AudioState& a) {
    // The list is cleared even when the host has no free, so every earlier index stops being
    // valid.
    for (ScriptSound& s : a.script_sounds)
        if (a.host.free) a.host.free(s.stream);
    a.script_sounds.clear();
}
