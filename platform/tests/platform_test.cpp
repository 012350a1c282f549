// Pure parts of the platform layer: options, the log, the event ring, the
// software mixer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/platform_local.h"

namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// mkdtemp replaces the XXXXXX and creates the folder; the destructor removes it with everything
// inside.
struct TempDir {
    fs::path path;
    TempDir() {
        char tmpl[] = "/tmp/platform_testXXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
};

// Runs with a log file in a temporary folder; restores "no log" afterwards.
struct LogFixture : ::testing::Test {
    TempDir dir;
    fs::path log_path;
    // The log starts closed, whatever earlier tests left in the environment.
    void SetUp() override {
        log_path = dir.path / "log.txt";
        unsetenv("ZUMI_LOGFILE");
        unsetenv("ZUMI_LOGFILE_FLAGS");
        zumi_log_reset();
    }
    void TearDown() override {
        zumi_log_reset();
        unsetenv("ZUMI_LOGFILE");
        unsetenv("ZUMI_LOGFILE_FLAGS");
    }
    // The log file comes from ZUMI_LOGFILE only when zumi_log_reset runs after it has been set.
    void open_log() {
        setenv("ZUMI_LOGFILE", log_path.c_str(), 1);
        zumi_log_reset();
    }
    std::string log_text() {
        // Closing flushes the log, so the read sees every line.
        zumi_log_close();
        return read_file(log_path);
    }
};

// ---------------------------------------------------------------------------
using OptionsTest = LogFixture;

TEST_F(OptionsTest, FlagsAndNumbers) {
    open_log();
    struct Case {
        const char* text;
        const char* name;
        int def, flag;
    } flags[] = {
        {"[threaded:on]", "threaded", 0, 1},   {"[threaded:yes]", "threaded", 0, 1},
        {"[threaded:off]", "threaded", 1, 0},  {"x[threaded:no]y", "threaded", 1, 0},
        {"[threaded:maybe]", "threaded", 0, 0}, {"", "threaded", 1, 1},
        {"[threaded:on", "threaded", 0, 0},    {"[dinput:on][xinput:off]", "xinput", 1, 0},
    };
    // "on" and "yes" give 1, and "off" and "no" give 0. A value it cannot read gives 0, as does an
    // unclosed bracket. Text around the brackets and other options' brackets are ignored.
    for (const Case& c : flags) EXPECT_EQ(zumi_option_flag_in(c.text, c.name, c.def), c.flag) << c.text;
    struct Num {
        const char* text;
        int def, value;
    } nums[] = {
        {"[sound-rate:44100]", 22050, 44100}, {"[sound-rate:]", 22050, 22050},
        {"[sound-rate:fast]", 22050, 22050},  {"[sound-rate:-5]", 22050, -5},
        {"", 22050, 22050},                   {"[sound-rate:99999999999]", 1, 1000000000},
    };
    // An empty or non-numeric value falls back to the default, and a negative one is read as it
    // stands. An overflowing value saturates at 1000000000.
    for (const Num& c : nums) EXPECT_EQ(zumi_option_number_in(c.text, "sound-rate", c.def), c.value) << c.text;
    std::string log = log_text();
    // Each unreadable value is logged once under its option's name.
    EXPECT_NE(log.find("unrecognized setting for threaded\n"), std::string::npos);
    EXPECT_NE(log.find("unrecognized setting for sound-rate\n"), std::string::npos);
}

TEST_F(OptionsTest, ReadFromTheEnvironment) {
    setenv("ZUMI_OPTIONS", "[sound-mixahead:10][waveout:off]", 1);
    zumi_reload_options();
    // The options come from ZUMI_OPTIONS at reload time; after the variable is unset and reloaded,
    // waveout returns to its default.
    EXPECT_EQ(zumi_option_number("sound-mixahead", 125), 10);
    EXPECT_EQ(zumi_option_flag("waveout", 1), 0);
    unsetenv("ZUMI_OPTIONS");
    zumi_reload_options();
    EXPECT_EQ(zumi_option_flag("waveout", 1), 1);
}

// ---------------------------------------------------------------------------
using LogTest = LogFixture;

TEST_F(LogTest, PrefixFormat) {
    EXPECT_EQ(log_prefix(0), "[0:00:00.00] ");
    // 3723.456 s is 1 h 2 min 3.456 s, and the hundredths are cut off to .45. The hours in the
    // next line do not wrap at 100.
    EXPECT_EQ(log_prefix(3723.456), "[1:02:03.45] ");
    EXPECT_EQ(log_prefix(36000 * 10 + 59.999), "[100:00:59.99] ");
}

TEST_F(LogTest, EnvironmentFileHeaderAndLines) {
    open_log();
    zumi_log("hello %d\n", 7);
    // A message that starts with this byte is left out of the file.
    zumi_log("\x13 hidden\n");
    // The percent sign in an argument is written as it stands.
    zumi_log("%s", "100% sure\n");
    std::string log = log_text();
    std::string head = "Logfile \"" + log_path.string() + "\" opened\nZUMI 0.31\n";
    ASSERT_EQ(log.compare(0, head.size(), head), 0) << log;
    std::string rest = log.substr(head.size());
    EXPECT_EQ(rest.find("hidden"), std::string::npos);
    // "[h:mm:ss.hh] hello 7\n[...] 100% sure\n"
    EXPECT_EQ(rest[0], '[');
    EXPECT_NE(rest.find("] hello 7\n["), std::string::npos) << rest;
    EXPECT_NE(rest.find("] 100% sure\n"), std::string::npos) << rest;
}

TEST_F(LogTest, EveryLineEndsWithALineFeedHoweverLong) {
    open_log();
    std::string long_text(5000, 'e');
    // A message is written whole whatever its length, and a line feed is added where it lacks one.
    zumi_log("%s", long_text.c_str());  // longer than any fixed buffer, no line feed
    zumi_log("Stutter in draw - 0.2 seconds");  // a console text without one
    zumi_log("next\n");
    std::string log = log_text();
    EXPECT_NE(log.find("] " + long_text + "\n["), std::string::npos);
    EXPECT_NE(log.find("] Stutter in draw - 0.2 seconds\n["), std::string::npos) << log;
    EXPECT_NE(log.find("] next\n"), std::string::npos);
}

TEST_F(LogTest, DirectiveInTheFirstMessage) {
    // A folder name with a percent sign must come through as text.
    fs::path odd = dir.path / "100%s done";
    fs::create_directories(odd);
    fs::path target = odd / "x.txt";
    {
        std::ofstream(target) << "old\n";
    }
    // When the first message is "ZUMI_LOGFILE=" plus a path, it opens that file. ">>" appends
    // after "old", and the directive itself is not logged.
    std::string first = "ZUMI_LOGFILE=>>" + target.string();
    zumi_log("%s", first.c_str());
    zumi_log("line\n");
    zumi_log_close();
    std::string text = read_file(target);
    EXPECT_EQ(text.rfind("old\nLogfile \"" + target.string() + "\" opened\nZUMI 0.31\n", 0), 0u) << text;
    EXPECT_EQ(text.find("ZUMI_LOGFILE="), std::string::npos);
    EXPECT_NE(text.find("] line\n"), std::string::npos);

    // ">" writes afresh; ZUMI_LOGFILE_FLAGS replaces the mode.
    zumi_log_reset();
    zumi_log("ZUMI_LOGFILE=>%s", target.c_str());
    zumi_log_close();
    // ">" truncates, so the file starts with the header.
    EXPECT_EQ(read_file(target).rfind("Logfile", 0), 0u);
    zumi_log_reset();
    // The flags variable "a" turns a bare path into appending, so "opened" appears twice.
    setenv("ZUMI_LOGFILE_FLAGS", "a", 1);
    zumi_log("ZUMI_LOGFILE=%s", target.c_str());
    zumi_log_close();
    std::string twice = read_file(target);
    EXPECT_NE(twice.find("opened", twice.find("opened") + 1), std::string::npos);
}

TEST_F(LogTest, NoFileWhenTheFirstMessageIsOrdinary) {
    zumi_log("first\n");
    // Only the first message can name a log file; this one is logged nowhere.
    zumi_log("ZUMI_LOGFILE=%s", log_path.c_str());  // too late
    zumi_log_close();
    EXPECT_FALSE(fs::exists(log_path));
}

TEST_F(LogTest, LinesFromTwoThreadsStayWhole) {
    open_log();
    auto writer = [](char c) {
        std::string line(200, c);
        for (int i = 0; i < 300; i++) zumi_log("%s\n", line.c_str());
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();
    std::istringstream in(log_text());
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        // Header lines carry no "[" prefix and are skipped. Every remaining line must be one
        // thread's whole 200 characters.
        if (line[0] != '[') continue;
        std::string body = line.substr(line.find("] ") + 2);
        EXPECT_TRUE(body == std::string(200, 'a') || body == std::string(200, 'b')) << line;
        lines++;
    }
    EXPECT_EQ(lines, 600);
}

// ---------------------------------------------------------------------------
ZumiEvent ev(int code, double time, bool pressed = true) {
    ZumiEvent e;
    e.code = code;
    e.time = time;
    e.pressed = pressed;
    return e;
}

TEST(EventQueue, KeepsTimeOrderAndDropsThe257th) {
    EventQueue q;
    const double times[] = {5, 1, 3, 3, 2};
    // The times are 5, 1, 3, 3 and 2. Pops give codes 1, 4, 2, 3 and 0: the earliest time first,
    // and equal times in push order.
    for (int i = 0; i < 5; i++) EXPECT_TRUE(event_queue_push(q, ev(i, times[i])));
    int order[5];
    ZumiEvent e;
    for (int i = 0; i < 5; i++) {
        ASSERT_TRUE(event_queue_pop(q, &e));
        order[i] = e.code;
    }
    EXPECT_EQ(std::vector<int>(order, order + 5), (std::vector<int>{1, 4, 2, 3, 0}));
    EXPECT_FALSE(event_queue_pop(q, &e));

    // Wrapping around the ring, then full.
    for (int i = 0; i < EVENT_QUEUE_SIZE; i++) EXPECT_TRUE(event_queue_push(q, ev(i, i)));
    EXPECT_FALSE(event_queue_push(q, ev(999, 0)));
    for (int i = 0; i < EVENT_QUEUE_SIZE; i++) {
        ASSERT_TRUE(event_queue_pop(q, &e));
        EXPECT_EQ(e.code, i);
    }
}

TEST(EventQueue, PopUntil) {
    EventQueue q;
    event_queue_push(q, ev(1, 1.0));
    event_queue_push(q, ev(2, 2.0));
    ZumiEvent e;
    // An event is popped only when its time is at or before the limit, so 1.0 takes the event at
    // 1.0 but 1.5 does not take the one at 2.0.
    EXPECT_FALSE(event_queue_pop_until(q, 0.5, &e));
    EXPECT_TRUE(event_queue_pop_until(q, 1.0, &e));
    EXPECT_EQ(e.code, 1);
    EXPECT_FALSE(event_queue_pop_until(q, 1.5, &e));
    EXPECT_TRUE(event_queue_pop_until(q, 9, &e));
    EXPECT_EQ(e.code, 2);
}

// ---------------------------------------------------------------------------
TEST(Mixer, LevelTables) {
    // Indexed by level and then sample. Level 31 maps 255 to 126 * 31 / 32 = 122, 1 to -122, and 0
    // to -(2 * 123 - 122) = -124. Samples 127, 128 and 129 all give 0.
    const auto& t = level_tables();
    for (int s = 0; s < 256; s++) EXPECT_EQ(t[0][s], 0);
    EXPECT_EQ(t[31][128], 0);
    EXPECT_EQ(t[31][129], 0);
    EXPECT_EQ(t[31][255], 126 * 31 / 32);
    EXPECT_EQ(t[31][1], -(126 * 31 / 32));
    EXPECT_EQ(t[31][127], 0);
    EXPECT_EQ(t[31][0], -(2 * (127 * 31 / 32) - (126 * 31 / 32)));
    // At level 16, sample 200 gives 71 * 16 / 32 = 35 and sample 60 gives -(67 * 16 / 32) = -33.
    EXPECT_EQ(t[16][200], (200 - 129) * 16 / 32);
    EXPECT_EQ(t[16][60], -((127 - 60) * 16 / 32));
}

TEST(Mixer, MixaheadFragments) {
    // Milliseconds become fragments of 1/64 s, kept within 1..32: 125 ms gives 8, 1000 ms is
    // capped at 32, and 0 or below gives 1.
    const int cases[][2] = {{10, 1}, {15, 1}, {125, 8}, {515, 32}, {1000, 32}, {0, 1}, {-50, 1}};
    for (const auto& c : cases) EXPECT_EQ(mixahead_fragments(c[0]), c[1]) << c[0];
    EXPECT_EQ(mixahead_fragments(125) * 1000 / FRAGMENT_COUNT, 125);
}

TEST(Mixer, OutputClamp) {
    // A mixed value is offset by 128 and clamped to 0..255, so -127 gives 1 and 127 gives 255.
    const int cases[][2] = {{-1000, 0}, {-128, 0}, {-127, 1}, {0, 128}, {126, 254}, {127, 255}, {5000, 255}};
    for (const auto& c : cases) EXPECT_EQ(mix_output_u8(c[0]), c[1]) << c[0];
}

struct MixerFixture : ::testing::Test {
    Mixer m;
    std::vector<ZumiSound*> sounds;
    // Creates a constant-valued sound at the output rate and keeps it for deletion when the
    // fixture ends.
    ZumiSound* make(int length, uint8_t value) {
        std::vector<uint8_t> data(static_cast<size_t>(length), value);
        ZumiSound* s = mixer_create_sound(m, length, data.data(), 0);
        sounds.push_back(s);
        return s;
    }
    ~MixerFixture() override {
        for (ZumiSound* s : sounds) delete s;
    }
};

TEST_F(MixerFixture, MonoTakesTheWholeVolumeAndIgnoresPan) {
    mixer_init(m, 22050, false, DEFAULT_CHANNEL_LIMIT);
    ZumiSound* s = make(100, 255);
    // A mono sound at full volume puts level 31 on channel 0 only.
    EXPECT_EQ(s->target_level[0], 31);
    EXPECT_EQ(s->target_level[1], 0);
    s->volume = 16384;
    sound_update_levels(*s);
    // (65535 * 16384) >> 26 = 1073725440 >> 26 = 15.
    EXPECT_EQ(s->target_level[0], static_cast<int>((65535LL * 16384) >> 26));

    mixer_init(m, 22050, true, DEFAULT_CHANNEL_LIMIT);
    ZumiSound* t = make(100, 255);
    // Centred stereo at full volume gives 15 on each side; full right pan gives 0 and 31.
    EXPECT_EQ(t->target_level[0], 15);
    EXPECT_EQ(t->target_level[1], 15);
    t->pan = 32767;
    sound_update_levels(*t);
    EXPECT_EQ(t->target_level[0], 0);
    EXPECT_EQ(t->target_level[1], 31);
}

// A centred sound is as loud on both sides at every volume, also at the
// multiples of 2048 where one more unit of weight on a side would reach the
// next level; full right is as loud as full left.
TEST_F(MixerFixture, ACentredSoundIsBalanced) {
    mixer_init(m, 1000, true, DEFAULT_CHANNEL_LIMIT);
    ZumiSound* s = make(100, 200);
    for (int volume : {2048, 16384, 30720, 26213, 32767}) {
        s->volume = volume;
        s->pan = 0;
        sound_update_levels(*s);
        EXPECT_EQ(s->target_level[0], s->target_level[1]) << volume;
        // The centred level is 32767 * volume / 2^26. That gives 0 for 2048, 7 for 16384, 12 for
        // 26213, 14 for 30720 and 15 for 32767.
        EXPECT_EQ(s->target_level[0], int(int64_t(32767) * volume / (int64_t(1) << 26))) << volume;
        s->pan = 32767;
        sound_update_levels(*s);
        const int right = s->target_level[1];
        s->pan = -32767;
        sound_update_levels(*s);
        EXPECT_EQ(s->target_level[0], right) << volume;
    }
    s->volume = 16384;
    s->pan = 0;
    sound_update_levels(*s);
    mixer_play(*s);
    mixer_mix(m, 50);
    // In stereo output, left and right bytes alternate, so frame f is bytes 2f and 2f + 1.
    for (int f = 0; f < 50; f++) EXPECT_EQ(m.out[size_t(2 * f)], m.out[size_t(2 * f + 1)]) << f;
}

// Six loud sounds together stay below full scale on both channels instead
// of clipping; once they stop, the limiter lets a single sound through
// unscaled again within a second.
TEST_F(MixerFixture, LoudSoundsTogetherStayBelowFullScale) {
    mixer_init(m, 1000, true, DEFAULT_CHANNEL_LIMIT);
    std::vector<ZumiSound*> loud;
    for (int i = 0; i < 6; i++) {
        // Square waves between 20 and 236, each a little out of step.
        std::vector<uint8_t> wave(64);
        // Each wave is 8 bytes at 236 then 8 at 20, shifted by i bytes from the previous one.
        for (size_t k = 0; k < wave.size(); k++) wave[k] = (k + size_t(i)) % 16 < 8 ? 236 : 20;
        ZumiSound* s = mixer_create_sound(m, int(wave.size()), wave.data(), 0);
        sounds.push_back(s);
        s->loop = true;
        mixer_play(*s);
        loud.push_back(s);
    }
    int lowest = 255, highest = 0;
    for (int block = 0; block < 20; block++) {
        mixer_mix(m, 50);
        for (uint8_t b : m.out) {
            lowest = std::min(lowest, int(b));
            highest = std::max(highest, int(b));
        }
        for (int f = 0; f < 50; f++) ASSERT_EQ(m.out[size_t(2 * f)], m.out[size_t(2 * f + 1)]) << block;
    }
    // Unlimited, six of them would sum to 6 x 15/32 x 107 = 300 past 127.
    EXPECT_GT(lowest, 0);
    EXPECT_LT(highest, 255);
    EXPECT_LE(highest, 128 + MIX_PEAK);
    EXPECT_GE(lowest, 128 - MIX_PEAK);
    EXPECT_GT(highest, 128 + MIX_PEAK - 10) << "scaled to the peak, not silenced";
    for (ZumiSound* s : loud) s->loop = false;
    // Twenty-one blocks of 50 frames at 1000 Hz is 1.05 s, longer than the limiter needs to let
    // go.
    for (int block = 0; block < 21; block++) mixer_mix(m, 50);  // they end; a second passes
    ZumiSound* one = make(100, 236);
    mixer_play(*one);
    mixer_mix(m, 50);
    // A lone centred full-volume sound plays at level 15, unscaled.
    EXPECT_EQ(m.out[0], mix_output_u8(level_tables()[15][236]));
}

TEST_F(MixerFixture, QuietSoundKeepsPositionSilently) {
    mixer_init(m, 1000, true, DEFAULT_CHANNEL_LIMIT);
    ZumiSound* s = make(1000, 255);
    // A volume of 2047 is below the first level step and gives level 0.
    s->volume = 2047;
    sound_update_levels(*s);
    EXPECT_EQ(s->target_level[0], 0);
    mixer_play(*s);
    mixer_mix(m, 100);
    // Every byte is 128, the silent midpoint, yet the position still advances 100 frames.
    for (uint8_t b : m.out) EXPECT_EQ(b, 128);
    EXPECT_EQ(mixer_position(*s), 100);
}

TEST_F(MixerFixture, ChannelLimitMixesTheLoudest) {
    mixer_init(m, 1000, false, DEFAULT_CHANNEL_LIMIT);
    // Seventeen sounds at full volume: sixteen entries are heard.
    for (int i = 0; i < 17; i++) mixer_play(*make(50, 133));
    mixer_mix(m, 10);
    mixer_mix(m, 10);
    int per_entry = level_tables()[31][133];
    ASSERT_GT(per_entry, 0);
    // out holds only the latest mix, so byte 5 is frame 5 of the second mix: sixteen entries
    // summed, not seventeen.
    EXPECT_EQ(m.out[5], mix_output_u8(16 * per_entry));
    // Every sound, heard or not, kept its time.
    for (ZumiSound* s : sounds) EXPECT_EQ(mixer_position(*s), 20);
}

TEST_F(MixerFixture, LoopWrapsAndOneShotFinishes) {
    mixer_init(m, 1000, false, DEFAULT_CHANNEL_LIMIT);
    ZumiSound* loop = make(30, 200);
    loop->loop = true;
    ZumiSound* once = make(30, 200);
    mixer_play(*loop);
    mixer_play(*once);
    mixer_mix(m, 75);
    // With the rate equal to the output rate, 75 frames move the loop to 75 mod 30 = 15. The
    // one-shot sound ends, resets to 0 and leaves the playing list.
    EXPECT_EQ(mixer_position(*loop), 15);
    EXPECT_FALSE(once->playing);
    EXPECT_EQ(mixer_position(*once), 0);
    EXPECT_EQ(m.playing.size(), 1u);
    // A rate twice the output rate steps two bytes a frame, wrapping cleanly.
    loop->rate = 2000;
    mixer_mix(m, 10);
    // Ten frames at two bytes each: 15 + 20 = 35, which wraps to 5.
    EXPECT_EQ(mixer_position(*loop), (15 + 20) % 30);
    // Half rate: the fraction carries.
    loop->rate = 500;
    mixer_mix(m, 3);
    // Three frames at half a byte each is 1.5; the position shows 6 and the half is carried into
    // the next mix.
    EXPECT_EQ(mixer_position(*loop), 5 + 1);
    // Play restarts; stop finishes at the next mix.
    mixer_play(*loop);
    EXPECT_EQ(mixer_position(*loop), 0);
    mixer_mix(m, 4);
    // Play reset the position to 0, and 4 frames at half rate reach 2.
    EXPECT_EQ(mixer_position(*loop), 2);
}

TEST_F(MixerFixture, WriteWrapsAndKeepsTheLastPart) {
    mixer_init(m, 22050, false, DEFAULT_CHANNEL_LIMIT);
    ZumiSound* s = make(32768, 128);
    std::vector<uint8_t> big(40000);
    for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<uint8_t>(i * 7);
    // Writing 40000 bytes into 32768 from position 0 puts byte i at i mod 32768, so the first 7232
    // bytes are overwritten by the tail.
    mixer_write(*s, 40000, big.data(), 0);
    // The last 32768 bytes land where they would have landed.
    for (int i = 7232; i < 40000; i += 997)
        EXPECT_EQ(s->data->bytes[static_cast<size_t>(i % 32768)], big[static_cast<size_t>(i)]) << i;

    ZumiSound* t = make(10, 0);
    const uint8_t four[] = {1, 2, 3, 4};
    mixer_write(*t, 4, four, 8);    // wraps at the end
    mixer_write(*t, 1, four, -1);   // a negative position wraps backwards
    mixer_write(*t, 1, four + 2, 25);
    // In a 10-byte sound, {1,2,3,4} at 8 fills 8, 9, 0 and 1. Position -1 wraps to 9, and 25 wraps
    // to 5.
    EXPECT_EQ(t->data->bytes, (std::vector<uint8_t>{3, 4, 0, 0, 0, 3, 0, 0, 1, 1}));
}

TEST_F(MixerFixture, RateConversionOnCreate) {
    mixer_init(m, 22050, true, DEFAULT_CHANNEL_LIMIT);
    std::vector<uint8_t> data = {10, 20, 30, 40};
    ZumiSound* up = mixer_create_sound(m, 4, data.data(), 11025);
    sounds.push_back(up);
    // Data at half the output rate has each byte doubled, data at twice the rate keeps every other
    // byte, and a zero length gives no sound.
    EXPECT_EQ(up->data->bytes, (std::vector<uint8_t>{10, 10, 20, 20, 30, 30, 40, 40}));
    ZumiSound* down = mixer_create_sound(m, 4, data.data(), 44100);
    sounds.push_back(down);
    EXPECT_EQ(down->data->bytes, (std::vector<uint8_t>{10, 30}));
    EXPECT_EQ(mixer_create_sound(m, 0, data.data(), 0), nullptr);
}

TEST_F(MixerFixture, LevelChangeWaitsForZeroCrossing) {
    mixer_init(m, 1000, false, DEFAULT_CHANNEL_LIMIT);
    // Positive half then negative half.
    std::vector<uint8_t> wave = {200, 200, 200, 60, 60, 60};
    ZumiSound* s = mixer_create_sound(m, 6, wave.data(), 0);
    sounds.push_back(s);
    s->loop = true;
    mixer_play(*s);
    // One frame is mixed from position 0; the next mix starts at position 1.
    mixer_mix(m, 1);  // level 31 taken at the first crossing from silence
    s->volume = 16384;
    sound_update_levels(*s);
    int quiet = s->target_level[0];
    mixer_mix(m, 5);
    const auto& t = level_tables();
    EXPECT_EQ(m.out[0], mix_output_u8(t[31][200]));
    EXPECT_EQ(m.out[1], mix_output_u8(t[31][200]));
    // The new level waits for the wave to cross zero: positions 1 and 2 still use level 31, and
    // position 3, the first 60, uses the quiet level.
    EXPECT_EQ(m.out[2], mix_output_u8(t[quiet][60]));
}

}  // namespace

namespace {
TEST(DisplayModes, FullscreenChoice) {
    // The desktop mode is also one of the listed modes.
    const std::vector<ZumiDisplayMode> modes = {{1024, 768, 32}, {800, 600, 32}, {1920, 1080, 32}, {1280, 1024, 32}};
    const ZumiDisplayMode desktop{1920, 1080, 32};
    struct Case {
        int w, h, want_w, want_h;
    } cases[] = {
        {640, 480, 800, 600}, {800, 600, 800, 600}, {1100, 700, 1280, 1024},
        {1280, 800, 1280, 1024}, {4000, 3000, 1920, 1080}, {0, 0, 800, 600},
    };
    // In these cases the smallest listed mode at least as wide and as tall as the request is
    // chosen. A request larger than every mode gets 1920x1080, and 0x0 gets the smallest mode.
    for (const Case& c : cases) {
        ZumiDisplayMode m = zumi_choose_fullscreen_mode(modes, desktop, c.w, c.h);
        // Width and height are packed into one number so that a single comparison shows both.
        EXPECT_EQ(m.width * 10000 + m.height, c.want_w * 10000 + c.want_h) << c.w << "x" << c.h;
    }
    ZumiDisplayMode none = zumi_choose_fullscreen_mode({}, {}, 800, 600);
    // With no modes and an empty desktop, the choice is 640x480.
    EXPECT_EQ(none.width * 10000 + none.height, 640 * 10000 + 480);
}
}  // namespace
