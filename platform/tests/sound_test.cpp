// Sound output through SDL's dummy audio driver: the mixing thread, its
// options, and the readback device used for recording.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/platform.h"

namespace {

// Each test runs on SDL's dummy audio driver and writes the log to its own temporary file, so the
// test can check the log lines. TearDown clears ZUMI_OPTIONS and reloads the options, so the next
// test starts from the defaults.
struct SoundTest : ::testing::Test {
    // The process id in the name keeps test processes that run at the same time from sharing one
    // log file.
    std::string log_path = std::filesystem::temp_directory_path() / ("sound_test_log_" + std::to_string(getpid()));
    void SetUp() override {
        // An overwrite flag of 0 keeps any SDL_AUDIODRIVER already set in the environment.
        setenv("SDL_AUDIODRIVER", "dummy", 0);  // no sound card needed
        setenv("ZUMI_LOGFILE", log_path.c_str(), 1);
        zumi_log_reset();
    }
    void TearDown() override {
        unsetenv("ZUMI_OPTIONS");
        zumi_reload_options();
        zumi_log_reset();
        unsetenv("ZUMI_LOGFILE");
        std::filesystem::remove(log_path);
    }
    void options(const char* text) {
        setenv("ZUMI_OPTIONS", text, 1);
        zumi_reload_options();
    }
    std::string log_text() {
        // The log is closed before the file is read, so the text returned holds what has been
        // logged.
        zumi_log_close();
        std::ifstream in(log_path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

TEST_F(SoundTest, MixingThreadRunsAndStops) {
    // The test pairs this option value of 30 with the "Audio mixahead: 15" line it expects in the
    // log below.
    options("[sound-mixahead:30]");
    ZumiSoundDevice* d = zumi_open_sound(nullptr);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(zumi_sound_thread_running(d));
    // With no sound-rate option the output rate is 22050.
    EXPECT_EQ(zumi_sound_output_rate(d), 22050);
    std::vector<uint8_t> tone(22050);
    // A square wave with a period of 40 samples: i = 0..19 gives 56, i = 20..39 gives 200, and so
    // on for 22050 samples.
    for (size_t i = 0; i < tone.size(); i++) tone[i] = (i / 20) % 2 ? 200 : 56;
    ZumiSound* s = zumi_create_sound(d, static_cast<int>(tone.size()), tone.data(), 0);
    ASSERT_NE(s, nullptr);
    zumi_set_sound_loop(s, true);
    zumi_play_sound(s);
    // The thread mixes ahead and then keeps pace with the device.
    int position = 0;
    // The loop polls up to 200 times at 10 ms, about 2 s, and stops at the first non-zero
    // position, which only a running mixer can produce.
    for (int i = 0; i < 200 && position == 0; i++) {
        zumi_sleep(0.01);
        position = zumi_sound_position(s);
    }
    EXPECT_GT(position, 0);
    ZumiSound* dup = zumi_duplicate_sound(s);
    // The volume and pan are far out of range; the test only requires that these calls and the
    // play that follows return.
    zumi_set_sound_volume(dup, 99999);
    zumi_set_sound_pan(dup, -99999);
    zumi_play_sound(dup);
    zumi_stop_sound(s);
    zumi_free_sound(dup);
    zumi_free_sound(s);
    zumi_close_sound(d);
    // A null device reports no running thread.
    EXPECT_FALSE(zumi_sound_thread_running(nullptr));
    std::string log = log_text();
    for (const char* line : {"Opening SDL audio...\n", "Audio rate: 22050\n", "Audio channels: 16\n",
                             "Audio mixahead: 15\n", "Audio opened!\n", "Audio thread begin\n",
                             "Closing audio\n", "Audio thread end\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST_F(SoundTest, BadRateIsRefusedAndBackEndsCanBeTurnedOff) {
    // A rate of zero or below is refused, and the device falls back to 22050.
    for (const char* opt : {"[sound-rate:0]", "[sound-rate:-8000]"}) {
        options(opt);
        ZumiSoundDevice* d = zumi_open_sound(nullptr);
        ASSERT_NE(d, nullptr) << opt;
        EXPECT_EQ(zumi_sound_output_rate(d), 22050);
        zumi_close_sound(d);
    }
    options("[waveout:off]");
    // With waveout off, opening fails and returns null; closing null then writes "Can't close
    // audio, not open" to the log.
    EXPECT_EQ(zumi_open_sound(nullptr), nullptr);
    zumi_close_sound(nullptr);
    EXPECT_NE(log_text().find("Can't close audio, not open\n"), std::string::npos);
}

// A sound freed (or touched) after its device was closed finds no device; it
// must not read the closed device's memory (the sanitizer build sees that).
TEST_F(SoundTest, SoundsOutliveTheirDevice) {
    ZumiSoundDevice* d = zumi_open_readback(88320, 690);
    ASSERT_NE(d, nullptr);
    std::vector<uint8_t> data(100, 255);
    ZumiSound* s = zumi_create_sound(d, 100, data.data(), 0);
    ZumiSound* dup = zumi_duplicate_sound(s);
    ASSERT_NE(dup, nullptr);
    zumi_play_sound(s);
    zumi_close_sound(d);
    zumi_set_sound_volume(s, 100);
    zumi_play_sound(dup);
    // Once the device is closed, the sound's position reads 0 and duplicating it gives null.
    EXPECT_EQ(zumi_sound_position(s), 0);
    EXPECT_EQ(zumi_duplicate_sound(s), nullptr);
    zumi_free_sound(dup);
    zumi_free_sound(s);
}

TEST_F(SoundTest, ReadbackMixesOneTicAtATime) {
    ZumiSoundDevice* d = zumi_open_readback(88320, 690);
    ASSERT_NE(d, nullptr);
    int bytes = 0;
    const uint8_t* block = zumi_read_mixed(d, &bytes);
    ASSERT_NE(block, nullptr);
    // Each read returns 690 frames of two bytes, left then right: 1380 bytes.
    EXPECT_EQ(bytes, 1380);
    // With nothing playing, every byte holds 128, the unsigned 8-bit silence level.
    for (int i = 0; i < bytes; i++) EXPECT_EQ(block[i], 128);
    std::vector<uint8_t> data(100, 255);
    ZumiSound* s = zumi_create_sound(d, 100, data.data(), 0);
    zumi_set_sound_pan(s, 32767);  // right only
    zumi_play_sound(s);
    block = zumi_read_mixed(d, &bytes);
    EXPECT_EQ(bytes, 1380);
    EXPECT_EQ(block[0], 128);      // left
    EXPECT_GT(block[1], 128);      // right
    // Frame 100 starts at byte 200, so byte 201 is its right channel.
    EXPECT_EQ(block[2 * 100 + 1], 128);  // the sound ended after 100 frames
    EXPECT_EQ(zumi_sound_position(s), 0);
    zumi_free_sound(s);
    zumi_close_sound(d);
    // A readback device with a zero first argument is refused.
    EXPECT_EQ(zumi_open_readback(0, 690), nullptr);
}

}  // namespace
