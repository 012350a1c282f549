// The engine voice: its parameters (built-in sets, the sound definition file
// and its search), and the sample generation with its firings.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "audio/audio_local.h"

namespace {

constexpr int RING_MASK = VOICE_RING - 1;
constexpr int64_t PHASE_ONE = 1 << 24;
constexpr float MIN_FIRING_HZ = 5;
constexpr float MAX_FIRING_HZ = SOUND_RATE / 2;  // keeps a firing per two samples at most
// Samples of a round trip of sound through one foot of pipe: 2 × 44100 / 1140.63.
constexpr double PIPE_SAMPLES_PER_FT = 77.32568794162944;
constexpr int MAX_DEFINITION_LINE = 1023;

// Taps of a definition file before its "pipe" lines: gain 0, short delays.
constexpr int FILE_TAP_DELAYS[PIPE_TAPS] = {77, 72, 67, 62, 57, 52, 47, 42, 37, 32, 26, 21, 16, 10, 5, 0};

int pipe_delay(double samples) {
    if (!std::isfinite(samples)) return 0;
    return int(std::clamp(std::trunc(samples), 0.0, double(VOICE_RING - 1)));
}

// A finite number at p (skipping whitespace); false leaves p.
bool scan_float(const char*& p, float& v) {
    char* end = nullptr;
    float x = std::strtof(p, &end);
    if (end == p || !std::isfinite(x)) return false;
    v = x;
    p = end;
    return true;
}

bool scan_int(const char*& p, int& v) {
    char* end = nullptr;
    long x = std::strtol(p, &end, 10);
    if (end == p) return false;
    v = int(std::clamp<long>(x, INT_MIN, INT_MAX));
    p = end;
    return true;
}

// The line's value after `keyword` when the line starts with it as a word.
bool keyword_rest(const char* line, const char* keyword, const char*& rest) {
    while (*line == ' ' || *line == '\t' || *line == '\r') line++;
    size_t n = std::strlen(keyword);
    if (std::strncmp(line, keyword, n) != 0) return false;
    char after = line[n];
    if (after != 0 && after != ' ' && after != '\t' && after != '\r' && after != '\n' && after != '\v' && after != '\f')
        return false;
    rest = line + n;
    return true;
}

bool only_space(const char* p) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\v' || *p == '\f') p++;
    return *p == 0;
}

// Up to 100 numbers, stopping at the first text that is not one; false when
// text is left that is not a number (garbage, "nan", "inf").
bool read_number_list(const char* p, std::vector<float>& list) {
    list.clear();
    float v;
    while (int(list.size()) < MAX_SPEED_LIST && scan_float(p, v)) list.push_back(v);
    return int(list.size()) == MAX_SPEED_LIST || only_space(p);
}

// One number that must be there and be finite; false leaves `out`.
bool read_one(const char* p, float& out) { return scan_float(p, out) && only_space(p); }

std::string trimmed(const char* p) {
    std::string s(p);
    size_t a = s.find_first_not_of(" \t\r\n\v\f");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t\r\n\v\f");
    return s.substr(a, b - a + 1);
}

// One line; false when it is not understood whole (a value that is not a
// finite number, a word that is no keyword): what could be read is used and
// the rest keeps its default.
bool read_definition_line(EngineSoundParams& p, const char* line, const SoundFileReader& read) {
    const char* rest = nullptr;
    if (keyword_rest(line, "pipe", rest)) {
        // Values left out keep these defaults.
        float length = 5, spread = 0.91820717f, gain = -0.85f;
        int first = 0, last = 15;
        if (scan_float(rest, length) && scan_float(rest, spread) && scan_float(rest, gain) && scan_int(rest, first))
            scan_int(rest, last);
        set_pipe_taps(p, length, spread, gain, first, last);
        return only_space(rest);
    }
    if (keyword_rest(line, "minrpm", rest)) return read_one(rest, p.min_rpm);
    if (keyword_rest(line, "lowtorque", rest)) return read_one(rest, p.low_torque);
    if (keyword_rest(line, "hightorque", rest)) return read_one(rest, p.high_torque);
    if (keyword_rest(line, "bias", rest)) return read_number_list(rest, p.bias);
    if (keyword_rest(line, "scale", rest)) return read_number_list(rest, p.scale);
    if (keyword_rest(line, "soundtable", rest)) {
        const SoundTable* t = find_sound_table(trimmed(rest), read);
        if (t) p.table = t;
        return true;  // a table that cannot be read says so itself
    }
    return only_space(line);
}

const char* class_default_definition(const char* engine_class) {
    static const char* const NAMES[][2] = {{"50", "@default50.braap"},
                                           {"125", "@default125.braap"},
                                           {"250f", "@default250f.braap"},
                                           {"250", "@default250.braap"},
                                           {"450f", "@default450f.braap"}};
    if (!engine_class) return nullptr;
    for (const auto& n : NAMES)
        if (std::strcmp(engine_class, n[0]) == 0) return n[1];
    return nullptr;
}

float load_weight(float v, float lo, float hi) {
    if (!(hi - lo > 0)) return v >= hi ? 1.0f : 0.0f;
    return std::clamp((v - lo) / (hi - lo), 0.0f, 1.0f);
}

// Bracketing keys: the first key above v and the one before it; both the
// first or both the last at the ends.
void bracket(const std::vector<float>& keys, float v, int& lo, int& hi) {
    int n = int(keys.size());
    int i = 0;
    while (i < n && !(keys[size_t(i)] > v)) i++;
    if (i == n) lo = hi = n - 1;
    else if (i == 0) lo = hi = 0;
    else lo = i - 1, hi = i;
}

float engine_load(const EngineSoundParams& p, float torque) {
    if (!std::isfinite(torque)) return 0;
    float span = p.high_torque - p.low_torque;
    if (span == 0) return torque >= p.high_torque ? 1.0f : 0.0f;
    float load = (torque - p.low_torque) / span;  // not finite when huge torques overflow
    return std::isfinite(load) ? std::clamp(load, 0.0f, 1.0f) : 0.0f;
}

void restart_playback(PlaybackVoice& pv, const SoundCell& cell, uint64_t firing, float frequency, float gain) {
    pv.recording = cell.recording;
    pv.gain = gain;
    if (!cell.recording) return;
    uint64_t pick = cell.remap.empty() ? firing : uint64_t(cell.remap[size_t(firing % cell.remap.size())]);
    uint64_t cycle = pick % uint64_t(cell.cycles);
    double per_cycle = double(cell.recording->samples.size()) / cell.cycles;
    pv.position = uint32_t(std::trunc(double(cycle) * per_cycle)) * 1024u;
    pv.step = uint32_t(std::trunc(per_cycle * frequency / SOUND_RATE * 1024));
}

// A firing at sample k of a block of `count`, the engine going from the
// previous speed to `speed` over the block.
void fire(EngineVoice& v, int k, int count, float speed, float load) {
    const EngineSoundParams& p = v.params;
    const uint64_t e = v.firings;
    float bias = p.bias.empty() ? 0.0f : p.bias[size_t(e % p.bias.size())];
    float scale = p.scale.empty() ? 1.0f : p.scale[size_t(e % p.scale.size())];
    float r = (v.previous_speed + float(k) / float(count) * (speed - v.previous_speed) + bias) * scale;
    r = std::isfinite(r) ? std::max(r, p.min_rpm) : p.min_rpm;

    const SoundTable& t = *p.table;
    int rlo, rhi, clo, chi;
    bracket(t.row_speed, r, rlo, rhi);
    bracket(t.column_load, load, clo, chi);
    float wr = rlo != rhi ? load_weight(r, t.row_speed[size_t(rlo)], t.row_speed[size_t(rhi)]) : 1.0f;
    float gains[4];
    if (clo != chi) {
        float wc = load_weight(load, t.column_load[size_t(clo)], t.column_load[size_t(chi)]);
        gains[0] = (1 - wr) * (1 - wc), gains[1] = wr * (1 - wc), gains[2] = (1 - wr) * wc, gains[3] = wr * wc;
    } else {
        gains[0] = 0, gains[1] = 0, gains[2] = 1 - wr, gains[3] = wr;
    }
    v.phase -= PHASE_ONE;
    v.firings = e + 1;
    float f = p.firings_per_rev * r / 60;
    v.firing_frequency = std::isfinite(f) ? std::clamp(f, MIN_FIRING_HZ, MAX_FIRING_HZ) : MIN_FIRING_HZ;
    const SoundCell* cells[4] = {&t.cell(rlo, clo), &t.cell(rhi, clo), &t.cell(rlo, chi), &t.cell(rhi, chi)};
    for (int i = 0; i < 4; i++) restart_playback(v.voices[size_t(i)], *cells[i], e + 1, v.firing_frequency, gains[i]);
}

// The four playback voices of a block in locals. Past the end of its
// recording a voice adds nothing until it restarts.
struct PlaybackLocal {
    const float* data[4];
    uint32_t end[4];  // the recording's length in 22.10
    uint32_t position[4], step[4];
    float gain[4];
    void load(const std::array<PlaybackVoice, 4>& voices) {
        for (int i = 0; i < 4; i++) {
            const PlaybackVoice& pv = voices[size_t(i)];
            data[i] = pv.recording ? pv.recording->samples.data() : nullptr;
            end[i] = pv.recording ? uint32_t(pv.recording->samples.size()) << 10 : 0;
            position[i] = pv.position, step[i] = pv.step, gain[i] = pv.gain;
        }
    }
    void store(std::array<PlaybackVoice, 4>& voices) const {
        for (int i = 0; i < 4; i++) voices[size_t(i)].position = position[i];
    }
    float next() {
        float y = 0;
        for (int i = 0; i < 4; i++)
            if (position[i] < end[i]) {
                y += gain[i] * data[i][position[i] >> 10];
                position[i] += step[i];
            }
        return y;
    }
};

}  // namespace

EngineKind engine_kind(const char* engine_class) {
    if (!engine_class) return EngineKind::FOUR_STROKE;
    if (std::strcmp(engine_class, "50") == 0) return EngineKind::CLASS_50;
    size_t n = std::strlen(engine_class);
    return n > 0 && engine_class[n - 1] == 'f' ? EngineKind::FOUR_STROKE : EngineKind::TWO_STROKE;
}

const EngineSoundParams& builtin_engine_params(EngineKind kind) { return builtin_sounds().params[size_t(kind)]; }

void set_pipe_taps(EngineSoundParams& p, float length, float spread, float gain, int first, int last) {
    int s = std::clamp(first, 0, PIPE_TAPS - 1);
    if (last < s || std::min(last, PIPE_TAPS - 1) == s) {
        p.taps[size_t(s)] = {pipe_delay(double(length) * PIPE_SAMPLES_PER_FT), gain};
        return;
    }
    int n = std::min(last, PIPE_TAPS - 1) - s;
    double m = std::min(spread, length);
    for (int k = 0; k <= n; k++) {
        double bend = double(k) / n;
        double at = double(length) - (k + bend * bend) * m / (n + 1);
        p.taps[size_t(s + k)] = {pipe_delay(PIPE_SAMPLES_PER_FT * at), gain / float(n + 1)};
    }
}

void read_sound_definition(EngineSoundParams& p, const std::string& text, const SoundFileReader& read,
                           const char* name) {
    int refused = 0;
    bool said = false;
    std::string first;
    for (int i = 0; i < PIPE_TAPS; i++) p.taps[size_t(i)] = {FILE_TAP_DELAYS[i], 0};
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        size_t len = (end == std::string::npos ? text.size() : end + 1) - at;
        len = std::min<size_t>(len, MAX_DEFINITION_LINE);  // a longer line goes on as the next one
        std::string line = text.substr(at, len);
        at += len;
        line = line.substr(0, std::min(line.find('#'), line.find('\0')));
        if (!read_definition_line(p, line.c_str(), read)) refused++;
        if (refused == 1 && name && !said) {
            while (!line.empty() && std::strchr(" \t\r\n", line.back())) line.pop_back();
            first = line;
            said = true;
        }
    }
    if (refused > 0 && name)
        con_printf("Sound definition '%.400s': %d line(s) not understood (first: '%.200s'); defaults kept for them\n",
                   name, refused, first.c_str());
    if (p.bias.empty()) p.bias = {0};
    if (p.scale.empty()) p.scale = {1};
}

std::string find_sound_definition(const std::string& graphics, const char* engine_class,
                                  const std::function<bool(const std::string& name)>& exists) {
    size_t slash = graphics.rfind('/');
    size_t base = slash == std::string::npos ? 0 : slash + 1;
    std::string stem = graphics;
    size_t dot = stem.rfind('.');
    if (dot != std::string::npos && dot >= base) {
        stem.resize(dot);
        if (exists(stem + ".braap")) return stem + ".braap";
    }
    for (size_t dash; (dash = stem.rfind('-')) != std::string::npos && dash >= base;) {
        stem.resize(dash);
        if (exists(stem + ".braap")) return stem + ".braap";
    }
    const char* fallback = class_default_definition(engine_class);
    if (fallback && exists(fallback)) return fallback;
    return "";
}

EngineSoundParams voice_params(const VoiceSetup& s, const SoundFileReader& read) {
    EngineSoundParams p = builtin_engine_params(engine_kind(s.engine_class));
    // Graphics names can come from a peer: only "@" names are looked at.
    const std::string& graphics = !s.graphics.empty() && s.graphics[0] == '@' ? s.graphics : s.model_graphics;
    std::string text;
    auto exists = [&](const std::string& name) {
        FileRead r = read(name, MAX_DEFINITION_FILE, text);
        if (r == FileRead::TOO_LONG) con_printf("Sound definition '%.512s' is too long\n", name.c_str());
        return r == FileRead::OK;
    };
    std::string found = find_sound_definition(!graphics.empty() && graphics[0] == '@' ? graphics : "",
                                              s.engine_class, exists);
    // Every bike of a class reads the same file: its trouble is said once a run.
    static std::set<std::string> said;
    if (!found.empty()) read_sound_definition(p, text, read, said.insert(found).second ? found.c_str() : nullptr);
    return p;
}

std::unique_ptr<EngineVoice> create_engine_voice(const AudioHost& host, const VoiceSetup& s,
                                                 const SoundFileReader& read) {
    if (!host.available()) return nullptr;
    auto v = std::make_unique<EngineVoice>();
    v->params = voice_params(s, read);
    std::vector<uint8_t> silence(VOICE_RING, 128);
    // Data rate 0: the mixer keeps the samples as they are; the rate follows.
    v->stream = host.create(VOICE_RING, silence.data(), 0);
    if (!v->stream) return nullptr;
    host.set_rate(v->stream, SOUND_RATE);
    host.set_volume(v->stream, 0);
    host.set_loop(v->stream, true);
    host.play(v->stream);
    for (PlaybackVoice& pv : v->voices) pv.recording = v->params.table->cells[0].recording;
    return v;
}

void free_engine_voice(const AudioHost& host, std::unique_ptr<EngineVoice>& v) {
    if (v && v->stream && host.free) host.free(v->stream);
    v.reset();
}

int64_t firing_increment(float frequency) {
    return int64_t(std::trunc(double(frequency) * double(PHASE_ONE) / SOUND_RATE + 0.5));
}

uint8_t sample_byte(float y) {
    // Rounded half away from zero; exact in double for every float.
    double b = double((y + 1) * 127);
    if (!(b > 0)) return 0;
    if (b >= 254.5) return 255;
    return uint8_t(int(b + 0.5));
}

void generate_engine_samples(EngineVoice& v, float rpm, float torque, int count, uint8_t* out) {
    if (count <= 0) return;
    count = std::min(count, MAX_GENERATE);
    const float speed = std::isfinite(rpm) ? rpm : v.previous_speed;
    const float load = engine_load(v.params, torque);
    // Locals the compiler can keep in registers: the ring's float stores
    // could otherwise alias the gains.
    float tap_gain[PIPE_TAPS];
    int tap_delay[PIPE_TAPS];
    for (int i = 0; i < PIPE_TAPS; i++) tap_gain[i] = v.params.taps[size_t(i)].gain, tap_delay[i] = v.params.taps[size_t(i)].delay;
    PlaybackLocal play;
    play.load(v.voices);
    float* const ring = v.ring.data();
    int64_t increment = firing_increment(v.firing_frequency);
    int w = v.write_position & RING_MASK;
    for (int k = 0; k < count; k++) {
        float y = 0;
        for (int i = 0; i < PIPE_TAPS; i++) y += tap_gain[i] * ring[(w - tap_delay[i]) & RING_MASK];
        y += play.next();
        y = std::isfinite(y) ? std::clamp(y, -16.0f, 16.0f) : 0.0f;
        ring[w] = y;
        out[k] = sample_byte(y);
        v.phase += increment;
        if (v.phase >= PHASE_ONE) {
            play.store(v.voices);
            fire(v, k, count, speed, load);
            play.load(v.voices);
            increment = firing_increment(v.firing_frequency);
        }
        w = (w + 1) & RING_MASK;
    }
    play.store(v.voices);
    v.write_position = w;
    v.previous_speed = speed;
}
