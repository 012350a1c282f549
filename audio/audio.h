// Audio: engine-sound synthesis and the placement of every sound.
//
// Each bike gets an engine voice that turns its engine speed and torque into
// 44100-Hz samples: every engine firing starts one recorded engine cycle from
// a sound table (blending the four recordings nearest in speed and load), and
// a feedback comb of 16 pipe taps adds the exhaust's reflections. The voice
// writes 8-bit samples into a looping stream of the platform's mixer, kept
// 0.1 s ahead of playback. Once a frame the update places every voice and
// every script sound against the listener: volume by distance, pan by the
// listener's right axis, playback rate by Doppler.
//
// The module makes samples and never talks to the sound device itself: every
// stream operation goes through an AudioHost the program fills with the
// platform's sound calls (tests fill it with an in-memory fake). An empty
// host means there is no sound output: no voices are made.
//
// Lifetimes: tables and recordings are loaded once per run and shared; a
// voice lives with its bike; script sounds live with the track's script.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/common.h"

inline constexpr int SOUND_RATE = 44100;          // samples per second of every engine voice
inline constexpr int VOICE_RING = 32768;          // samples in a voice's ring and stream
inline constexpr int VOICE_AHEAD = 4410;          // samples kept written ahead of playback (0.1 s)
inline constexpr int MAX_GENERATE = 8820;         // samples generated at most per voice and update
inline constexpr int PIPE_TAPS = 16;
inline constexpr int MAX_SPEED_LIST = 100;        // bias and scale list lengths
inline constexpr int MAX_TABLE_SIDE = 64;         // rows and columns of a sound table
inline constexpr int MAX_REMAP = 1024;            // entries of a cell's remap list
inline constexpr int MAX_RECORDING_SAMPLES = (1 << 21) - 1;  // keeps 22.10 positions in 31 bits
inline constexpr int MAX_SCRIPT_SOUNDS = 256;

// ---------------------------------------------------------------------------
// The sound stream a voice or script sound plays through. A handle is the
// platform's sound; null means none.
using SoundHandle = void*;
struct AudioHost {
    std::function<SoundHandle(int length, const uint8_t* data, int data_rate)> create;  // data_rate 0: as is
    std::function<SoundHandle(SoundHandle)> duplicate;  // shares the data
    std::function<void(SoundHandle)> free, play, stop;
    std::function<void(SoundHandle, int)> set_rate, set_volume, set_pan;
    std::function<void(SoundHandle, bool)> set_loop;
    std::function<int(SoundHandle)> position;  // byte offset being played
    std::function<void(SoundHandle, int length, const uint8_t* data, int position)> write;  // wraps at the end
    bool available() const { return bool(create); }
};

// Reads a whole file into bytes, at most `cap` of them. The program's reader
// goes through the data files; tests and fuzzers read from memory.
enum class FileRead { OK, MISSING, TOO_LONG };
using SoundFileReader = std::function<FileRead(const std::string& name, size_t cap, std::string& bytes)>;
// Reads "@" names through the data files; any other name is MISSING (names
// can come from peers and must stay inside the data folders).
FileRead read_data_sound_file(const std::string& name, size_t cap, std::string& bytes);

// ---------------------------------------------------------------------------
// Sound tables: R rows keyed by engine speed (rpm) and C columns keyed by
// load, both ascending; each cell a recording of whole engine cycles.
struct Recording {
    std::string name;
    std::vector<float> samples;  // -1 .. 1, at most MAX_RECORDING_SAMPLES
};
struct SoundCell {
    const Recording* recording = nullptr;
    int cycles = 1;              // 1 .. the recording's sample count
    std::vector<int> remap;      // each 0 .. cycles-1; empty: none
    float speed = 0, load = 0;
};
struct SoundTable {
    std::string name;
    int rows = 0, columns = 0;
    std::vector<float> row_speed, column_load;
    std::vector<SoundCell> cells;  // row-major
    std::vector<std::shared_ptr<Recording>> owned;  // keeps the cells' recordings alive
    const SoundCell& cell(int r, int c) const { return cells[size_t(r * columns + c)]; }
};

// A table by name: one of the two built-in tables, made by formula
// ("default_two_stroke", "default_four_stroke": one row at 0 rpm, loads 0
// and 1, 1024-sample one-cycle cells), one already loaded, else one read
// through `read` and kept for the run. Null after a console message when it
// cannot be loaded.
const SoundTable* find_sound_table(const std::string& name, const SoundFileReader& read);
// Parses a table file's text (recordings through `read`, shared by name
// within the run's recording list unless `share` is false). Null after the
// console messages for the first error.
std::unique_ptr<SoundTable> parse_sound_table(const std::string& name, const std::string& text,
                                              const SoundFileReader& read, bool share = true);
// Forgets every loaded table and recording (tests).
void clear_sound_tables();

// ---------------------------------------------------------------------------
// Engine sound parameter set.
struct PipeTap {
    int delay = 0;    // samples back in the ring, 0 .. 32767
    float gain = 0;
};
struct EngineSoundParams {
    const SoundTable* table = nullptr;
    float firings_per_rev = 0.5f;       // 0.5 four-stroke, 1 two-stroke
    float low_torque = -2.5f, high_torque = 2.5f;  // lbf ft mapping to load 0 and 1
    float min_rpm = 1000;
    std::array<PipeTap, PIPE_TAPS> taps{};
    std::vector<float> bias{0}, scale{1};  // per firing, cyclically; 1..100 entries
};
enum class EngineKind { FOUR_STROKE, TWO_STROKE, CLASS_50 };
// The set for an engine class text: "50", a text ending in "f" four-stroke,
// any other two-stroke; null (no bike) four-stroke.
EngineKind engine_kind(const char* engine_class);
const EngineSoundParams& builtin_engine_params(EngineKind kind);

// Pipe taps from a "pipe" line's values: length L (ft), spread S, gain G,
// first tap a, last tap b.
void set_pipe_taps(EngineSoundParams& p, float length, float spread, float gain, int first, int last);
// Applies a sound definition file's text to p (after clearing the taps to
// gain 0 with their short default delays); lines of at most 1023 characters.
// Lines not understood whole (a value that is not a finite number, an
// unknown word) keep the defaults for what they miss; with a `name` one
// console line counts them and shows the first.
void read_sound_definition(EngineSoundParams& p, const std::string& text, const SoundFileReader& read,
                           const char* name = nullptr);
// The sound definition file for a graphics reference ("@folder/a-b-c.png"):
// tries "@folder/a-b-c.braap", "@folder/a-b.braap", "@folder/a.braap", then
// the class default; "" when none opens. `exists` is asked for each name.
std::string find_sound_definition(const std::string& graphics, const char* engine_class,
                                  const std::function<bool(const std::string& name)>& exists);

// ---------------------------------------------------------------------------
// The engine voice: one per bike.
struct PlaybackVoice {
    const Recording* recording = nullptr;
    uint32_t position = 0;  // 22.10 fixed point
    uint32_t step = 0;      // 22.10 fixed point per output sample
    float gain = 0;
};
struct EngineVoice {
    SoundHandle stream = nullptr;
    EngineSoundParams params;
    std::array<float, VOICE_RING> ring{};
    int write_position = 11025;
    int64_t phase = 0;              // 24 fractional bits; a firing past 16777215
    uint64_t firings = 0;
    float firing_frequency = 10;    // Hz, 5 .. 22050
    float previous_speed = 1000;    // rpm
    std::array<PlaybackVoice, 4> voices{};
};

// What a voice is set up from: the bike's engine class (null: no bike) and
// the graphics reference of its body image.
struct VoiceSetup {
    const char* engine_class = nullptr;
    std::string graphics;        // the slot's chosen bike graphics, or ""
    std::string model_graphics;  // the model's own body image
};
// Chooses the parameters (built-in set, then the sound definition file found
// for the graphics) without any stream: what a voice would play.
EngineSoundParams voice_params(const VoiceSetup& s, const SoundFileReader& read);
// Makes the voice and its stream (silent, looping, playing at 44100). Null
// when the host has no sound output.
std::unique_ptr<EngineVoice> create_engine_voice(const AudioHost& host, const VoiceSetup& s,
                                                 const SoundFileReader& read);
void free_engine_voice(const AudioHost& host, std::unique_ptr<EngineVoice>& v);

// Firing increment for a frequency: trunc(f × 2^24 / 44100 + 0.5).
int64_t firing_increment(float frequency);
// The 8-bit stream byte of a synthesized value: round((y + 1) × 127), 0..255.
uint8_t sample_byte(float y);
// Generates `count` (1 .. 8820) samples for an engine at `rpm` with `torque`
// (lbf ft): into the ring, and as bytes into `out` (count bytes).
void generate_engine_samples(EngineVoice& v, float rpm, float torque, int count, uint8_t* out);

// ---------------------------------------------------------------------------
// Placement.
struct Listener {
    Vec3 position;  // ft
    Vec3 velocity;  // ft/s
    Vec3 right{1, 0, 0};  // unit
};
struct StreamPlacement {
    int volume = 0;  // 0 .. 32767
    int pan = 0;     // -32767 .. 32767
    int rate = 100;  // samples per second, 100 .. 1000000
};
// 1 / max(1, 1 + (d - 1) / 48).
float distance_attenuation(float distance);
// The stream parameters of a source at p moving at v with nominal rate f:
// level = gain × attenuation, or for a script sound (script_volume >= 0)
// clamp(attenuation × script_volume, 0, 1) × gain.
StreamPlacement place_source(const Listener& l, Vec3 p, Vec3 v, float rate, float gain, float script_volume = -1);

// Settings of the configuration, 0..10 each.
struct SoundLevels {
    float volume = 10;
    float comp_volume = 8;
};
// What the update needs of a slot's bike.
struct EngineSource {
    bool has_bike = false;
    float rpm = 0, torque = 0;  // engine speed (rpm), table torque (lbf ft)
    Vec3 position, velocity;    // the bike body
    bool hidden = false;        // not drawn, not heard
    bool viewed = false;        // the rider the camera follows
};

struct ScriptSound {
    SoundHandle stream = nullptr;
    std::string file;
    Vec3 position, velocity;
    float frequency = 0;  // Hz
    float volume = 0;
};

// Everything that sounds: one per run, voices per slot.
struct AudioState {
    AudioHost host;
    SoundFileReader read = read_data_sound_file;
    std::array<std::unique_ptr<EngineVoice>, SLOT_COUNT> voices;
    std::vector<ScriptSound> script_sounds;
};

// The gain of an engine: volume/10 × factor, × comp_volume/10 unless viewed,
// 0 when hidden.
float engine_gain(const SoundLevels& s, float factor, bool viewed, bool hidden);
// A slot's voice, made or replaced (nothing when the host has no output).
void set_up_slot_voice(AudioState& a, int slot, const VoiceSetup& s);
void free_slot_voice(AudioState& a, int slot);
void free_all_voices(AudioState& a);
// The frame's sound update: every voice generates what keeps it 0.1 s ahead
// of its stream's playback and is placed; then every script sound is placed.
// `factor` is the main loop's master engine-sound factor (0, 0.25 or 1).
void update_audio(AudioState& a, const Listener& l, const std::array<EngineSource, SLOT_COUNT>& sources,
                  const SoundLevels& levels, float factor);

// Script sounds (the track script's interface). An index outside the store
// makes them return 0.
int add_script_sound(AudioState& a, const std::string& file);  // index; -1 when full or unreadable
int start_script_sound(AudioState& a, int index);
int stop_script_sound(AudioState& a, int index);
int set_script_sound_loop(AudioState& a, int index, bool loop);
int set_script_sound_freq(AudioState& a, int index, float hz);
int set_script_sound_vol(AudioState& a, int index, float volume);
int set_script_sound_pos(AudioState& a, int index, Vec3 p);  // 0 for a non-finite position
int set_script_sound_vel(AudioState& a, int index, Vec3 v);  // 0 for a non-finite velocity
void free_script_sounds(AudioState& a);
