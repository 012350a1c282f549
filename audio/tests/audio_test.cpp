// Engine sound: parameter sets and pipe lines, the definition file search,
// sound tables and their errors, the synthesized signal, the voice's stream
// through a fake host, placement and script sounds.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>

#include "audio/audio.h"
#include "files/files.h"

namespace {

// ---------------------------------------------------------------------------
// An in-memory sound host: every stream is a record the test can read.
struct FakeSound {
    // created_rate stays -1 unless the sound came from create.
    std::vector<uint8_t> data;
    int created_rate = -1, rate = 0, volume = 32767, pan = 0, position = 0;
    bool loop = false, playing = false, freed = false;
    FakeSound* shares = nullptr;  // the sound whose data a duplicate shares
};
struct FakeHost {
    // A deque keeps each FakeSound at a fixed address as more are added, which the handles, raw
    // pointers into it, depend on.
    std::deque<FakeSound> sounds;
    AudioHost host() {
        AudioHost h;
        // Casts a handle back to the FakeSound it points at.
        auto of = [](SoundHandle s) { return static_cast<FakeSound*>(s); };
        h.create = [this](int length, const uint8_t* data, int rate) -> SoundHandle {
            FakeSound& s = sounds.emplace_back();
            s.data.assign(data, data + length);
            s.created_rate = rate;
            // A fresh stream reports 22050, so a later check for SOUND_RATE shows the rate was set
            // after creation.
            s.rate = 22050;
            return &s;
        };
        h.duplicate = [this, of](SoundHandle src) -> SoundHandle {
            FakeSound& s = sounds.emplace_back();
            // A duplicate of a duplicate records the original sound, not the intermediate one.
            s.shares = of(src)->shares ? of(src)->shares : of(src);
            return &s;
        };
        h.free = [of](SoundHandle s) { of(s)->freed = true; };
        h.play = [of](SoundHandle s) { of(s)->playing = true; };
        h.stop = [of](SoundHandle s) { of(s)->playing = false; };
        h.set_rate = [of](SoundHandle s, int v) { of(s)->rate = v; };
        h.set_volume = [of](SoundHandle s, int v) { of(s)->volume = v; };
        h.set_pan = [of](SoundHandle s, int v) { of(s)->pan = v; };
        h.set_loop = [of](SoundHandle s, bool v) { of(s)->loop = v; };
        h.position = [of](SoundHandle s) { return of(s)->position; };
        h.write = [of](SoundHandle s, int length, const uint8_t* data, int position) {
            std::vector<uint8_t>& d = of(s)->data;
            // Writes wrap around the data like a looping ring: with 10 bytes, position 8 and
            // length 4 touch bytes 8, 9, 0 and 1.
            for (int i = 0; i < length; i++) d[size_t((position + i) % int(d.size()))] = data[i];
        };
        return h;
    }
};

// Files held in memory; every name asked for is recorded.
struct MemoryFiles {
    std::map<std::string, std::string> files;
    // Every requested name in order, including repeats and misses.
    std::vector<std::string> asked;
    SoundFileReader reader() {
        return [this](const std::string& name, size_t cap, std::string& bytes) {
            asked.push_back(name);
            auto it = files.find(name);
            if (it == files.end()) return FileRead::MISSING;
            // Mirrors the program reader's cap: an over-long file reports TOO_LONG and leaves
            // bytes untouched.
            if (it->second.size() > cap) return FileRead::TOO_LONG;
            bytes = it->second;
            return FileRead::OK;
        };
    }
};

// Writes each sample as two bytes, low byte first: 16384 becomes 0x00, 0x40.
std::string raw_samples(const std::vector<int16_t>& s) {
    std::string out;
    for (int16_t v : s) {
        out.push_back(char(uint16_t(v) & 0xff));
        out.push_back(char(uint16_t(v) >> 8));
    }
    return out;
}

// ---------------------------------------------------------------------------
TEST(EngineParams, BuiltInTapsAndPipeLines) {
    const EngineSoundParams& four = builtin_engine_params(EngineKind::FOUR_STROKE);
    const EngineSoundParams& two = builtin_engine_params(EngineKind::TWO_STROKE);
    const EngineSoundParams& fifty = builtin_engine_params(EngineKind::CLASS_50);
    EXPECT_EQ(four.taps[0].delay, 386);
    EXPECT_EQ(four.taps[15].delay, 315);
    EXPECT_FLOAT_EQ(four.taps[7].gain, -0.053125f);
    EXPECT_EQ(two.taps[0].delay, 135);
    EXPECT_EQ(two.taps[15].delay, 112);
    EXPECT_FLOAT_EQ(two.taps[3].gain, -0.046875f);
    EXPECT_EQ(four.table->name, "default_four_stroke");
    EXPECT_EQ(fifty.table->name, "default_two_stroke");
    EXPECT_FLOAT_EQ(fifty.high_torque, 1.5f);
    EXPECT_FLOAT_EQ(fifty.low_torque, -3.5f);
    EXPECT_EQ(two.firings_per_rev, 1.0f);
    EXPECT_EQ(four.firings_per_rev, 0.5f);

    // "pipe 5" is the four-stroke comb; "pipe 3 1 -0.5 7 2" sets tap 7 alone.
    MemoryFiles none;
    EngineSoundParams p = two;
    // Starting from the two-stroke set, "pipe 5" yields exactly the four-stroke delays and gain.
    read_sound_definition(p, "pipe 5\n", none.reader());
    for (int i = 0; i < PIPE_TAPS; i++) {
        EXPECT_EQ(p.taps[size_t(i)].delay, four.taps[size_t(i)].delay) << i;
        EXPECT_FLOAT_EQ(p.taps[size_t(i)].gain, -0.053125f) << i;
    }
    p = four;
    read_sound_definition(p, "  pipe 3 1 -0.5 7 2 # the rest is a comment\n", none.reader());
    const int file_delays[PIPE_TAPS] = {77, 72, 67, 62, 57, 52, 47, 42, 37, 32, 26, 21, 16, 10, 5, 0};
    for (int i = 0; i < PIPE_TAPS; i++) {
        // Tap 7 alone carries the given gain; every other tap keeps a delay from file_delays with
        // gain 0.
        EXPECT_EQ(p.taps[size_t(i)].delay, i == 7 ? 231 : file_delays[i]) << i;
        EXPECT_FLOAT_EQ(p.taps[size_t(i)].gain, i == 7 ? -0.5f : 0.0f) << i;
    }
    // Unbounded lengths stay inside the ring.
    read_sound_definition(p, "pipe 1e30 0 1 0 0\npipe -7 0 1 1 1\n", none.reader());
    EXPECT_EQ(p.taps[0].delay, VOICE_RING - 1);
    EXPECT_EQ(p.taps[1].delay, 0);
}

TEST(EngineParams, DefinitionLines) {
    MemoryFiles none;
    EngineSoundParams p = builtin_engine_params(EngineKind::TWO_STROKE);
    // Unknown keys ("pipes", "minrpmx") change nothing. The bias list stops at the first
    // non-number, so only 10 and -20 are kept.
    read_sound_definition(p,
                          "minrpm 1500\nlowtorque -1\nhightorque 3\nbias 10 -20 x 30\nscale\n"
                          "pipes 9\nminrpmx 9\nsoundtable @absent\n",
                          none.reader());
    EXPECT_EQ(p.min_rpm, 1500);
    EXPECT_EQ(p.low_torque, -1);
    EXPECT_EQ(p.high_torque, 3);
    EXPECT_EQ(p.bias, (std::vector<float>{10, -20}));
    EXPECT_EQ(p.scale, (std::vector<float>{1}));  // no numbers: [1]
    EXPECT_EQ(p.table->name, "default_two_stroke");  // the table could not be read
    // The absent table is asked for exactly once.
    EXPECT_EQ(none.asked, (std::vector<std::string>{"@absent"}));

    struct Case {
        const char* engine_class;
        EngineKind kind;
    } cases[] = {{"50", EngineKind::CLASS_50}, {"125", EngineKind::TWO_STROKE}, {"250", EngineKind::TWO_STROKE},
                 {"250f", EngineKind::FOUR_STROKE}, {"450f", EngineKind::FOUR_STROKE}, {nullptr, EngineKind::FOUR_STROKE},
                 {"500", EngineKind::TWO_STROKE}};
    // A missing class maps to FOUR_STROKE; classes with an "f" suffix map to FOUR_STROKE, "50" to
    // CLASS_50 and the rest here to TWO_STROKE.
    for (const Case& c : cases) EXPECT_EQ(engine_kind(c.engine_class), c.kind) << (c.engine_class ? c.engine_class : "none");
}

TEST(EngineParams, DefinitionSearchOrder) {
    std::vector<std::string> tried;
    auto none = [&](const std::string& n) { tried.push_back(n); return false; };
    EXPECT_EQ(find_sound_definition("@bikes/a-b-c.png", "250f", none), "");
    // The extension is dropped, then hyphen parts are removed from the right one at a time, and
    // last comes the default for the engine class.
    EXPECT_EQ(tried, (std::vector<std::string>{"@bikes/a-b-c.braap", "@bikes/a-b.braap", "@bikes/a.braap",
                                               "@default250f.braap"}));
    tried.clear();
    auto second = [&](const std::string& n) { tried.push_back(n); return n == "@x-y.braap"; };
    EXPECT_EQ(find_sound_definition("@x-y-z.png", "125", second), "@x-y.braap");
    // The search stops at the first name that exists, after two tries.
    EXPECT_EQ(tried.size(), 2u);

    // A peer's graphics name that is not an "@" name is never opened: the
    // model's own image is searched instead.
    MemoryFiles files;
    files.files["@yz.braap"] = "minrpm 2222\n";
    VoiceSetup s;
    s.engine_class = "250f";
    s.graphics = "/etc/passwd-x.png";
    s.model_graphics = "@yz.png";
    EngineSoundParams p = voice_params(s, files.reader());
    EXPECT_EQ(p.min_rpm, 2222);
    // Every name read was a data name.
    for (const std::string& n : files.asked) EXPECT_EQ(n[0], '@') << n;
}

// ---------------------------------------------------------------------------
struct TableFixture : ::testing::Test {
    MemoryFiles files;
    void SetUp() override {
        // The lists are run-wide, so they are cleared before and after each test to keep loaded
        // tables from carrying over.
        clear_sound_tables();
        console_reset_count();
        // @rec8 is eight samples plus one stray byte; @rec4 is four samples.
        files.files["@rec8"] = raw_samples({0, 16384, -16384, 32767, -32768, 8192, 0, 100}) + "x";
        files.files["@rec4"] = raw_samples({1000, 2000, 3000, 4000});
    }
    void TearDown() override { clear_sound_tables(); }
};

TEST_F(TableFixture, ReadsCellsAndSharesRecordings) {
    // Cell (0, 0) has remap 0 1, 2 cycles and @rec8; cell (1, 0) has remap -3 9 and 4.7 cycles,
    // which count as 4.
    files.files["@t"] = "SOUNDTABLE 2 2\n2000 8000\n0 1\n"
                        "0 1 -1 2 @rec8\n-1 1 @rec4\n-3 9 -1 4.7 @rec8\n-1 1 @rec4\n";
    const SoundTable* t = find_sound_table("@t", files.reader());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(console_message_count(), 0);
    EXPECT_EQ(t->cell(0, 0).cycles, 2);
    EXPECT_EQ(t->cell(1, 0).cycles, 4);
    EXPECT_EQ(t->cell(1, 0).remap, (std::vector<int>{1, 1}));  // -3 and 9 modulo 4
    EXPECT_EQ(t->cell(0, 0).remap, (std::vector<int>{0, 1}));
    EXPECT_EQ(t->cell(1, 1).speed, 8000);
    EXPECT_EQ(t->cell(1, 1).load, 1);
    ASSERT_EQ(t->cell(0, 0).recording->samples.size(), 8u);  // the odd byte is ignored
    EXPECT_FLOAT_EQ(t->cell(0, 0).recording->samples[1], 0.5f);
    EXPECT_FLOAT_EQ(t->cell(0, 0).recording->samples[4], -1.0f);
    // Two cells naming @rec8 point at the one recording, read once.
    EXPECT_EQ(t->cell(0, 0).recording, t->cell(1, 0).recording);
    // Loaded once for the run.
    files.asked.clear();
    EXPECT_EQ(find_sound_table("@t", files.reader()), t);
    EXPECT_TRUE(files.asked.empty());
}

TEST_F(TableFixture, ErrorsDropTheTable) {
    // This is one sample past the cap, so the byte count exceeds MAX_RECORDING_SAMPLES × 2 + 1 and
    // the reader refuses it.
    std::string big = raw_samples(std::vector<int16_t>(size_t(MAX_RECORDING_SAMPLES) + 1, 5));
    files.files["@huge"] = big;
    // One byte gives zero samples.
    files.files["@empty"] = "x";
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"SOUNDTABLE 0 1 0 0 -1 1 @rec4", "Error reading '@t'\n"},
        {"SOUNDTABLE 65 1", "Error reading '@t'\n"},
        {"SOUNDTABLE 1 -2", "Error reading '@t'\n"},
        {"SOUNDTBL 1 1", "Error reading '@t'\n"},
        {"SOUNDTABLE 1 1 0 nan -1 1 @rec4", "Error reading '@t'\n"},
        {"SOUNDTABLE 1 1 0 0 3 x -1 1 @rec4", "(0, 0) Bad remap entry\nError reading '@t'\n"},
        {"SOUNDTABLE 1 2 0 0 1 -1 1 @rec4 -1 0.5 @rec4", "(0, 1) Error reading '@rec4'\nError reading '@t'\n"},
        {"SOUNDTABLE 1 1 0 0 -1 5 @rec4", "(0, 0) Error reading '@rec4'\nError reading '@t'\n"},
        {"SOUNDTABLE 1 1 0 0 -1 1 @missing", "(0, 0) Error reading '@missing'\nError reading '@t'\n"},
        {"SOUNDTABLE 1 1 0 0 -1 1 @empty", "(0, 0) Error reading '@empty'\nError reading '@t'\n"},
        {"SOUNDTABLE 1 1 0 0 -1 1 @huge", "(0, 0) Error reading '@huge'\nError reading '@t'\n"},
        {"SOUNDTABLE 1 1 0 0 -1 1", "(0, 0) Error reading ''\nError reading '@t'\n"},
    };
    // Each case must produce exactly its expected lines; counting newlines gives how many of the
    // latest console messages to compare.
    for (const Case& c : cases) {
        console_clear_history();
        console_reset_count();
        std::unique_ptr<SoundTable> t = parse_sound_table("@t", c.text, files.reader(), false);
        EXPECT_EQ(t, nullptr) << c.text;
        int lines = 0;
        for (const char* m = c.message; *m; m++) lines += *m == '\n';
        EXPECT_EQ(console_last_messages(lines), c.message) << c.text;
    }
    // A remap list longer than the cap is refused, not grown without end.
    std::string many = "SOUNDTABLE 1 1 0 0";
    // The list holds MAX_REMAP + 1 entries before the -1, one more than allowed.
    for (int i = 0; i <= MAX_REMAP; i++) many += " 1";
    EXPECT_EQ(parse_sound_table("@t", many + " -1 1 @rec4", files.reader(), false), nullptr);
    // A missing table file leaves the voice's table as it was.
    EngineSoundParams p = builtin_engine_params(EngineKind::FOUR_STROKE);
    const SoundTable* before = p.table;
    ASSERT_NE(before, nullptr);
    // The failed "soundtable" line leaves p.table unchanged and prints the read error.
    read_sound_definition(p, "soundtable @nofile\n", files.reader());
    EXPECT_EQ(p.table, before);
    EXPECT_NE(console_last_messages(1).find("Error reading '@nofile'"), std::string::npos);
}

// The program's reader: only "@" names, and never more than asked for.
TEST(SoundFiles, DataNamesOnlyAndBounded) {
    namespace fs = std::filesystem;
    // A folder per process id keeps concurrent runs apart.
    fs::path dir = fs::temp_directory_path() / ("audio_test_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "x.raw", std::ios::binary) << std::string(100, 'a');
    // QZ_HOME is saved here and restored at the end; the search folders are rebuilt after each
    // change.
    const char* old = std::getenv("QZ_HOME");
    std::string saved = old ? old : "";
    setenv("QZ_HOME", dir.c_str(), 1);
    reset_search_folders();
    std::string bytes;
    EXPECT_EQ(read_data_sound_file("@x.raw", 100, bytes), FileRead::OK);
    EXPECT_EQ(bytes.size(), 100u);
    // Cap 99 is below the 100-byte file, so the result is TOO_LONG with bytes emptied.
    EXPECT_EQ(read_data_sound_file("@x.raw", 99, bytes), FileRead::TOO_LONG);
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(read_data_sound_file((dir / "x.raw").string(), 1000, bytes), FileRead::MISSING);  // a path, not a data name
    // A data name that climbs out with ".." is reported MISSING.
    EXPECT_EQ(read_data_sound_file("@../x.raw", 1000, bytes), FileRead::MISSING);
    if (old) setenv("QZ_HOME", saved.c_str(), 1); else unsetenv("QZ_HOME");
    reset_search_folders();
    fs::remove_all(dir);
}

// ---------------------------------------------------------------------------
// The synthesized signal.

constexpr double PI = 3.14159265358979323846;

// Runs warm-up blocks of 4410 samples, then records the float signal the voice writes into its
// ring, starting from the write position before each block. The output bytes are appended too when
// asked for. Both counts are rounded up to whole blocks.
std::vector<float> run_engine(EngineKind kind, float rpm, float torque, int warmup, int samples,
                              std::vector<uint8_t>* bytes = nullptr) {
    EngineVoice v;
    v.params = builtin_engine_params(kind);
    std::vector<uint8_t> out(MAX_GENERATE);
    for (int done = 0; done < warmup; done += 4410) generate_engine_samples(v, rpm, torque, 4410, out.data());
    std::vector<float> y;
    for (int done = 0; done < samples; done += 4410) {
        int at = v.write_position;
        generate_engine_samples(v, rpm, torque, 4410, out.data());
        // The ring index wraps at VOICE_RING.
        for (int k = 0; k < 4410; k++) y.push_back(v.ring[size_t((at + k) % VOICE_RING)]);
        if (bytes) bytes->insert(bytes->end(), out.begin(), out.begin() + 4410);
    }
    return y;
}

// Normalized correlation of y with itself shifted by lag: 1 when the signal repeats exactly at
// that lag.
double autocorrelation(const std::vector<float>& y, int lag) {
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = 0; i + size_t(lag) < y.size(); i++) {
        xy += double(y[i]) * y[i + size_t(lag)];
        xx += double(y[i]) * y[i];
        yy += double(y[i + size_t(lag)]) * y[i + size_t(lag)];
    }
    return xy / std::sqrt(xx * yy);
}

// Share of the energy at the harmonics k × f0 (bins of a one-second DFT).
double harmonic_share(const std::vector<float>& y, int f0) {
    double total = 0;
    for (float v : y) total += double(v) * v;
    double on = 0;
    const size_t n = y.size();
    // With n = SOUND_RATE samples each DFT bin is 1 Hz wide, so f serves as both the bin index and
    // the frequency, stepping through the multiples of f0 up to half the rate.
    for (int f = 0; f <= SOUND_RATE / 2; f += f0) {
        double re = 0, im = 0, w = 2 * PI * f / double(n);
        for (size_t i = 0; i < n; i++) re += y[i] * std::cos(w * double(i)), im -= y[i] * std::sin(w * double(i));
        double power = (re * re + im * im) / double(n);
        // By Parseval, total energy equals the sum of |X|² / n over all bins. DC and the half-rate
        // bin occur once, while every other frequency also has its mirror bin, hence the doubling.
        on += f == 0 || 2 * f == SOUND_RATE ? power : 2 * power;
    }
    return on / total;
}

double rms(const std::vector<float>& y) {
    double s = 0;
    for (float v : y) s += double(v) * v;
    return std::sqrt(s / double(y.size()));
}

TEST(Synthesis, PeriodicAtTheFiringRateWithItsHarmonics) {
    struct Case {
        EngineKind kind;
        // 6000 rpm is 100 revolutions a second: the two-stroke fires 100 times a second and the
        // four-stroke 50.
        int f0;  // firings per second at 6000 rpm
    } cases[] = {{EngineKind::TWO_STROKE, 100}, {EngineKind::FOUR_STROKE, 50}};
    for (const Case& c : cases) {
        // One second of warm-up, then one second of signal; the resize fixes the DFT window at
        // exactly SOUND_RATE samples.
        std::vector<float> y = run_engine(c.kind, 6000, 10, SOUND_RATE, SOUND_RATE);
        y.resize(SOUND_RATE);
        EXPECT_GE(autocorrelation(y, SOUND_RATE / c.f0), 0.99) << c.f0;
        EXPECT_GE(harmonic_share(y, c.f0), 0.95) << c.f0;
        // Half a period away the signal does not repeat.
        EXPECT_LT(autocorrelation(y, SOUND_RATE / c.f0 / 2), 0.9) << c.f0;
    }
}

TEST(Synthesis, LoadScalesTheLevelAndTheSameInputsGiveTheSameBytes) {
    for (EngineKind kind : {EngineKind::TWO_STROKE, EngineKind::FOUR_STROKE}) {
        // Torques ±10 lie outside the built-in ranges and clamp to loads 0 and 1. The load-0 cell
        // is the full cell × 0.25, so the RMS ratio is 0.25.
        double quiet = rms(run_engine(kind, 6000, -10, 8820, 44100));
        double loud = rms(run_engine(kind, 6000, 10, 8820, 44100));
        EXPECT_NEAR(quiet / loud, 0.25, 0.01);
    }
    std::vector<uint8_t> a, b;
    run_engine(EngineKind::FOUR_STROKE, 7300, 1.2f, 4410, 44100, &a);
    run_engine(EngineKind::FOUR_STROKE, 7300, 1.2f, 4410, 44100, &b);
    EXPECT_EQ(a, b);
    // 127 is sample_byte(0), silence; more than 40000 non-silent bytes shows the stream carries
    // sound.
    EXPECT_GT(std::count_if(a.begin(), a.end(), [](uint8_t x) { return x != 127; }), 40000);
}

TEST(Synthesis, WorkedNumbers) {
    // Consistent with frequency × 2^24 / 44100, rounded: 10 Hz gives 3804.35 → 3804, and 100 Hz
    // gives 38043.5 → 38044.
    EXPECT_EQ(firing_increment(10), 3804);
    EXPECT_EQ(firing_increment(100), 38044);
    // The byte is 127 + 127 × x clamped to 0 .. 255, so 1 gives 254, 16 clamps to 255, and -1 and
    // -16 give 0.
    EXPECT_EQ(sample_byte(0), 127);
    EXPECT_EQ(sample_byte(1), 254);
    EXPECT_EQ(sample_byte(-1), 0);
    EXPECT_EQ(sample_byte(16), 255);
    EXPECT_EQ(sample_byte(-16), 0);

    // A two-stroke at 6000 rpm fires at 100 Hz: a 1024-sample one-cycle cell
    // is read with step 2377 (22.10).
    EngineVoice v;
    v.params = builtin_engine_params(EngineKind::TWO_STROKE);
    v.previous_speed = 6000;
    uint8_t out[MAX_GENERATE];
    generate_engine_samples(v, 6000, 10, MAX_GENERATE, out);
    EXPECT_FLOAT_EQ(v.firing_frequency, 100);
    // 1024 samples × 100 Hz / 44100 = 2.322 samples per output; × 1024 = 2377.7, kept as 2377.
    for (const PlaybackVoice& pv : v.voices) EXPECT_EQ(pv.step, 2377u);
    EXPECT_FLOAT_EQ(v.voices[3].gain, 1);  // one row, full load: the full-load cell alone
    EXPECT_FLOAT_EQ(v.voices[2].gain, 0);

    // Below 5 firings a second the rate is held at 5; past 22050 it is capped.
    v.params.min_rpm = 0;
    generate_engine_samples(v, 100, 0, MAX_GENERATE, out);
    generate_engine_samples(v, 100, 0, MAX_GENERATE, out);
    // 100 rpm on a two-stroke is 1.67 firings a second, below 5, so the rate is held at 5.
    EXPECT_FLOAT_EQ(v.firing_frequency, 5);
    v.previous_speed = 1e12f;
    generate_engine_samples(v, 1e12f, 0, MAX_GENERATE, out);
    EXPECT_FLOAT_EQ(v.firing_frequency, SOUND_RATE / 2);
    // Even at the capped rate the phase stays inside its 24-bit range.
    EXPECT_GE(v.phase, 0);
    EXPECT_LT(v.phase, 1 << 24);
}

TEST(Synthesis, BadInputsStaySound) {
    // Equal low and high torque: load 1 at or above it, else 0.
    auto bytes_for = [](float low, float high, float rpm, float torque, float rpm2 = -1) {
        EngineVoice v;
        v.params = builtin_engine_params(EngineKind::TWO_STROKE);
        v.params.low_torque = low, v.params.high_torque = high;
        std::vector<uint8_t> out(8820), all;
        for (int i = 0; i < 3; i++) {
            generate_engine_samples(v, i == 2 && rpm2 >= 0 ? NAN : rpm, torque, 8820, out.data());
            all.insert(all.end(), out.begin(), out.end());
        }
        return all;
    };
    // With low = high = 2, torque 2 is load 1, like torque 5 clamped on -3 .. 2; torque 1.9 is
    // load 0, like -5.
    EXPECT_EQ(bytes_for(2, 2, 6000, 2), bytes_for(-3, 2, 6000, 5));
    EXPECT_EQ(bytes_for(2, 2, 6000, 1.9f), bytes_for(-3, 2, 6000, -5));
    // A non-finite torque is load 0; a non-finite speed keeps the previous one.
    EXPECT_EQ(bytes_for(-3, 3, 6000, NAN), bytes_for(-3, 3, 6000, -9));
    EXPECT_EQ(bytes_for(-3, 3, 6000, INFINITY), bytes_for(-3, 3, 6000, -9));
    // A NaN speed in the third block sounds the same as staying at 6000.
    EXPECT_EQ(bytes_for(-3, 3, 6000, 1, 0), bytes_for(-3, 3, 6000, 1));
    // A recording that ends before the next firing adds nothing past its end.
    Recording r;
    r.samples = {0.5f, 0.25f, 0.125f};
    EngineVoice v;
    v.params = builtin_engine_params(EngineKind::TWO_STROKE);
    // With every tap gain at zero, the output is the one playback voice alone.
    for (PipeTap& t : v.params.taps) t.gain = 0;
    // At 5 firings a second the next firing is 8820 samples away, so none starts within these 6
    // outputs.
    v.firing_frequency = 5;
    // Starts at sample 1 with a step of one sample, both 1 << 10 in 22.10; it reads 0.25, then
    // 0.125, and stops at the end, at 3 << 10.
    v.voices[0] = {&r, 1u << 10, 1u << 10, 1.0f};
    uint8_t out[6];
    generate_engine_samples(v, 1000, 0, 6, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{sample_byte(0.25f), sample_byte(0.125f), 127, 127, 127, 127}));
    EXPECT_EQ(v.voices[0].position, 3u << 10);
}

// ---------------------------------------------------------------------------
// Voices through the host.

TEST(Voice, StreamIsMadeSilentLoopingAndKeptAhead) {
    FakeHost fake;
    AudioState a;
    MemoryFiles files;
    a.read = files.reader();
    VoiceSetup s;
    s.engine_class = "125";
    s.model_graphics = "@kx125.png";

    set_up_slot_voice(a, 3, s);  // no host: no sound output, no voice
    EXPECT_EQ(a.voices[3], nullptr);

    a.host = fake.host();
    set_up_slot_voice(a, 3, s);
    set_up_slot_voice(a, 4, s);
    set_up_slot_voice(a, 5, s);
    ASSERT_NE(a.voices[3], nullptr);
    ASSERT_EQ(fake.sounds.size(), 3u);
    FakeSound& st = fake.sounds[0];
    // Created with rate 0 and set to SOUND_RATE afterwards.
    EXPECT_EQ(st.created_rate, 0);
    EXPECT_EQ(st.rate, SOUND_RATE);
    EXPECT_EQ(st.volume, 0);
    EXPECT_TRUE(st.loop);
    EXPECT_TRUE(st.playing);
    EXPECT_EQ(st.data, std::vector<uint8_t>(VOICE_RING, 128));
    // Each of the three setups searches the model's definition, then the class default, so six
    // names are asked.
    EXPECT_EQ(files.asked, (std::vector<std::string>{"@kx125.braap", "@default125.braap", "@kx125.braap",
                                                     "@default125.braap", "@kx125.braap", "@default125.braap"}));

    // Slot 3 viewed, 4 another rider 49 ft away on the right, 5 hidden.
    std::array<EngineSource, SLOT_COUNT> src{};
    for (int i : {3, 4, 5}) src[size_t(i)] = {true, 6000, 10, {}, {}, false, false};
    src[3].viewed = true;
    src[4].position = {49, 0, 0};
    src[5].hidden = true;
    Listener l;
    SoundLevels levels;  // 10 and 8
    fake.sounds[0].position = 1000;
    update_audio(a, l, src, levels, 1);
    // Written from 11025 on, 8820 samples (the most one update makes).
    EXPECT_EQ(a.voices[3]->write_position, 11025 + MAX_GENERATE);
    EXPECT_NE(st.data[11025 + 100], 128);
    // Nothing is written past MAX_GENERATE samples in one update.
    EXPECT_EQ(st.data[11025 + MAX_GENERATE], 128);
    EXPECT_EQ(st.volume, 32767);
    EXPECT_EQ(st.pan, 0);
    // 49 ft halves the level, times the competitor level 8 / 10; the rider on +x pans fully right.
    EXPECT_EQ(fake.sounds[1].volume, int(0.8f * 0.5f * 32767));
    EXPECT_EQ(fake.sounds[1].pan, 32767);
    // A hidden slot is silent.
    EXPECT_EQ(fake.sounds[2].volume, 0);
    // Play position 19000: 4410 ahead of it is 23410, 3565 samples on.
    fake.sounds[0].position = 19000;
    update_audio(a, l, src, levels, 0.25f);
    EXPECT_EQ(a.voices[3]->write_position, 19000 + VOICE_AHEAD);
    // The stream volume follows the last factor passed to update_audio, here 0.25.
    EXPECT_EQ(st.volume, int(0.25f * 32767));
    // Caught up: nothing more to write.
    update_audio(a, l, src, levels, 1);
    EXPECT_EQ(a.voices[3]->write_position, 19000 + VOICE_AHEAD);

    free_all_voices(a);
    // free_all_voices frees every stream, including those of other slots.
    for (const FakeSound& f : fake.sounds) EXPECT_TRUE(f.freed);
    EXPECT_EQ(a.voices[3], nullptr);
}

TEST(Voice, CompetitorVolumeZeroLeavesOnlyTheViewedEngine) {
    SoundLevels quiet{10, 0};
    // With competitor level 0 only the viewed engine is heard. With the defaults 10 and 8, another
    // rider at 0.25 gives 0.25 × 8 / 10 = 0.2, and a hidden engine gives 0.
    EXPECT_EQ(engine_gain(quiet, 1, true, false), 1);
    EXPECT_EQ(engine_gain(quiet, 1, false, false), 0);
    EXPECT_EQ(engine_gain(SoundLevels{}, 0.25f, false, false), 0.2f);
    EXPECT_EQ(engine_gain(SoundLevels{}, 1, true, true), 0);
}

// ---------------------------------------------------------------------------
// Placement.

TEST(Placement, AttenuationDopplerAndPan) {
    // Consistent with 1 / (1 + (d - 1) / 48) beyond a foot: 49 ft gives 1 / (1 + 48 / 48) = 0.5.
    EXPECT_EQ(distance_attenuation(0), 1);
    EXPECT_EQ(distance_attenuation(1), 1);
    EXPECT_FLOAT_EQ(distance_attenuation(49), 0.5f);
    Listener l;  // at the origin, right along +x
    struct Case {
        Vec3 p, v;
        int volume, pan, rate;
    } cases[] = {
        {{0, 0, 0.5f}, {}, 32767, 0, 44100},                    // within a foot: full level
        {{0, 0, -49}, {}, 16383, 0, 44100},                     // 49 ft: half
        {{0, 0, -49}, {0, 0, 114.063f}, 16383, 0, 49000},       // closing at a tenth of the speed of sound
        {{0, 0, -49}, {0, 0, -114.063f}, 16383, 0, 40090},      // going away
        {{10, 0, 0}, {}, 27593, 32767, 44100},                  // on the right: 32767 × 48 / 57
        {{-10, 0, 0}, {}, 27593, -32767, 44100},                // on the left
        {{0, 0, -49}, {0, 0, 1140.63f}, 16383, 0, 352800},      // at the speed of sound: held at 8
        {{0, 0, -49}, {0, 0, 5000}, 16383, 0, 352800},          // faster
        {{NAN, 0, 0}, {}, 0, 0, 100},                           // a non-finite source is silent
        {{0, 0, -49}, {0, INFINITY, 0}, 0, 0, 100},
    };
    // Closing at a tenth of 1140.63 ft/s gives 44100 / 0.9 = 49000, and receding gives 44100 / 1.1
    // ≈ 40090. At or past that speed the rate is held at 8 × 44100 = 352800. At x = 10 the volume
    // is 32767 / (1 + 9 / 48) = 27593.
    for (const Case& c : cases) {
        StreamPlacement p = place_source(l, c.p, c.v, SOUND_RATE, 1);
        EXPECT_EQ(p.volume, c.volume) << c.p.x << " " << c.p.z << " " << c.v.z;
        EXPECT_EQ(p.pan, c.pan) << c.p.x << " " << c.p.z;
        EXPECT_NEAR(p.rate, c.rate, 1) << c.p.z << " " << c.v.z;
    }
    // A script sound: its own volume and rate; frequency 0 plays at 100.
    StreamPlacement s = place_source(l, {0, 0, -49}, {}, 0, 0.8f, 1.5f);
    EXPECT_EQ(s.rate, 100);
    EXPECT_EQ(s.volume, 19660);  // clamp(0.5 × 1.5, 0, 1) × 0.8 × 32767
    // A huge frequency is capped at 1000000.
    EXPECT_EQ(place_source(l, {0, 0, -49}, {}, 2e7f, 1, 0.5f).rate, 1000000);
}

TEST(ScriptSounds, StoreSharesDataAndRefusesBadCalls) {
    FakeHost fake;
    MemoryFiles files;
    files.files["@horn"] = raw_samples({0, 32767, -32768, 256});
    AudioState a;
    a.host = fake.host();
    a.read = files.reader();
    // Indices are handed out in order from 0.
    EXPECT_EQ(add_script_sound(a, "@horn"), 0);
    EXPECT_EQ(add_script_sound(a, "@horn"), 1);
    EXPECT_EQ(add_script_sound(a, "@horn"), 2);
    // A missing file gives -1 and creates no stream, so only three exist.
    EXPECT_EQ(add_script_sound(a, "@nothing"), -1);  // not read: not a sound
    ASSERT_EQ(fake.sounds.size(), 3u);
    // The byte is the high byte of each sample plus 128: 0 → 128, 32767 → 255, -32768 → 0, 256 →
    // 129.
    EXPECT_EQ(fake.sounds[0].data, (std::vector<uint8_t>{128, 255, 0, 129}));
    EXPECT_EQ(fake.sounds[0].created_rate, 0);
    // Later sounds are duplicates sharing the first sound's data.
    EXPECT_EQ(fake.sounds[1].shares, &fake.sounds[0]);
    EXPECT_EQ(fake.sounds[2].shares, &fake.sounds[0]);
    EXPECT_FALSE(fake.sounds[1].loop);
    EXPECT_EQ(fake.sounds[1].volume, 0);

    EXPECT_EQ(start_script_sound(a, 1), 1);
    EXPECT_TRUE(fake.sounds[1].playing);
    // Only the started sound plays; the original stays stopped.
    EXPECT_FALSE(fake.sounds[0].playing);
    EXPECT_EQ(set_script_sound_loop(a, 1, true), 1);
    EXPECT_TRUE(fake.sounds[1].loop);
    EXPECT_EQ(stop_script_sound(a, 1), 1);
    EXPECT_FALSE(fake.sounds[1].playing);
    // -1, 3 (one past the three sounds) and 1000 are refused with 0.
    for (int bad : {-1, 3, 1000}) {
        EXPECT_EQ(start_script_sound(a, bad), 0);
        EXPECT_EQ(set_script_sound_freq(a, bad, 100), 0);
        EXPECT_EQ(set_script_sound_pos(a, bad, {}), 0);
    }
    EXPECT_EQ(set_script_sound_pos(a, 0, {1, 2, 3}), 1);
    // A non-finite position or velocity is refused, and the stored position stays {1, 2, 3}.
    EXPECT_EQ(set_script_sound_pos(a, 0, {NAN, 2, 3}), 0);
    EXPECT_EQ(set_script_sound_vel(a, 0, {0, INFINITY, 0}), 0);
    EXPECT_EQ(a.script_sounds[0].position.x, 1);

    // Placed each update: 20 ft off with volume 1, frequency 8000.
    EXPECT_EQ(set_script_sound_freq(a, 0, 8000), 1);
    EXPECT_EQ(set_script_sound_vol(a, 0, 1), 1);
    EXPECT_EQ(set_script_sound_pos(a, 0, {0, 0, 20}), 1);
    std::array<EngineSource, SLOT_COUNT> none{};
    update_audio(a, Listener{}, none, SoundLevels{}, 1);
    EXPECT_EQ(fake.sounds[0].rate, 8000);
    // 20 ft gives 1 / (1 + 19 / 48); times 0.8 and 32767.
    EXPECT_EQ(fake.sounds[0].volume, int(0.8f / (1 + 19.0f / 48) * 32767));
    // Without a frequency the rate is 100, the same as frequency 0.
    EXPECT_EQ(fake.sounds[1].rate, 100);  // no frequency set yet

    while (int(a.script_sounds.size()) < MAX_SCRIPT_SOUNDS) ASSERT_GE(add_script_sound(a, "@horn"), 0);
    EXPECT_EQ(add_script_sound(a, "@horn"), -1);
    // Empties the list and frees the streams.
    free_script_sounds(a);
    EXPECT_TRUE(a.script_sounds.empty());
    EXPECT_TRUE(fake.sounds[0].freed);
}

}  // namespace
