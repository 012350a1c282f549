// The ".seq" reader and its errors, the frame shown at a tic, and custom
// frames with their clipping and blend rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "common/common.h"
#include "image/image.h"
#include "render/scene/scene.h"

namespace {

// An inline frame: a 2 x 2 "Q7" (or "Q6") picture of one colour.
std::string q_frame(uint8_t r, uint8_t g, uint8_t b, int channels = 4, int w = 2, int h = 2) {
    std::vector<uint8_t> px;
    for (int k = 0; k < w * h; k++) {
        px.insert(px.end(), {r, g, b});
        if (channels == 4) px.push_back(255);
    }
    std::string out;
    EXPECT_TRUE(encode_q_image(px.data(), w, h, channels, out));
    return out;
}

// PNG frames come from this reader: "@rgb.png" is a 2 x 2 RGB picture.
bool fixture_png(const std::string& name, Image& out) {
    if (name != "@rgb.png") return false;
    out = Image{};
    out.width = out.height = 2, out.channels = 3;
    out.pixels.assign(12, 90);
    return true;
}

struct Parsed {
    bool ok = false;
    Animation anim;
    std::string messages;
};
Parsed parse(const std::string& file) {
    console_clear_history();
    Parsed p;
    p.ok = parse_animation(reinterpret_cast<const uint8_t*>(file.data()), file.size(), "@test.seq", fixture_png,
                           p.anim);
    for (int i = 0; i < console_history_count(); i++) p.messages += console_history_line(i);
    return p;
}

const std::string THREE_FRAMES =
    "ANIM1 4 3 2 1\n0 1 2 1\n" + q_frame(255, 0, 0) + q_frame(0, 255, 0) + "\nPNG\n@rgb.png\n";

TEST(Anim1, AGoodThreeFrameFile) {
    // The PNG frame is RGB while the inline ones are RGBA: a depth mismatch.
    Parsed mixed = parse(THREE_FRAMES);
    EXPECT_FALSE(mixed.ok);
    EXPECT_NE(mixed.messages.find("Depth mismatch reading .seq"), std::string::npos);

    Parsed p = parse("ANIM1 4 3 2 1\n0 1 2 1\n" + q_frame(255, 0, 0) + q_frame(0, 255, 0) + q_frame(0, 0, 255, 3));
    ASSERT_TRUE(p.ok) << p.messages;
    EXPECT_EQ(p.messages, "");
    const Animation& a = p.anim;
    EXPECT_EQ(a.sequence, (std::vector<int>{0, 1, 2, 1}));
    ASSERT_EQ(a.frames.size(), 3u);
    EXPECT_EQ(a.step_tics, 2);
    EXPECT_TRUE(a.loop);
    for (const AnimationFrame& f : a.frames) {
        EXPECT_EQ(f.channels, 4);  // inline frames keep 4 bytes
        EXPECT_EQ(f.chain.size(), mip_chain_size(2, 2, 4));
    }
    EXPECT_EQ(a.frames[0].chain[0], 255);
    EXPECT_EQ(a.frames[1].chain[1], 255);
    EXPECT_EQ(a.frames[2].chain[2], 255);
    EXPECT_EQ(a.frames[2].chain[3], 0);    // a "Q6" frame's fourth byte is 0
    EXPECT_EQ(a.frames[0].chain[3], 255);

    // PNG frames keep their own depth.
    Parsed png = parse("ANIM1 1 2 1 0 0\nPNG @rgb.png\nPNG\n@rgb.png\n");
    ASSERT_TRUE(png.ok) << png.messages;
    EXPECT_EQ(png.anim.frames[1].channels, 3);
    EXPECT_EQ(png.anim.frames[1].chain[0], 90);
}

TEST(Anim1, FramesAtTicsLoopingAndNot) {
    Parsed p = parse("ANIM1 4 3 2 1\n0 1 2 1\n" + q_frame(1, 1, 1) + q_frame(2, 2, 2) + q_frame(3, 3, 3));
    ASSERT_TRUE(p.ok) << p.messages;
    Animation& a = p.anim;
    a.start_tic = 10;
    struct Case {
        int64_t tic;
        int looping, held;
    } cases[] = {{0, 0, 0}, {10, 0, 0}, {11, 0, 0}, {12, 1, 1}, {14, 2, 2}, {16, 1, 1}, {18, 0, 1}, {20, 1, 1},
                 {1000, 1, 1}};
    for (const Case& c : cases) {
        a.loop = true;
        EXPECT_EQ(animation_frame_at(a, c.tic), c.looping) << c.tic;
        a.loop = false;
        EXPECT_EQ(animation_frame_at(a, c.tic), c.held) << c.tic;
    }
    // Tic differences past 32 bits: 2^40 steps of 2 tics is 2^39 steps, a
    // multiple of 4, so the loop is back at its first entry.
    a.loop = true;
    a.start_tic = 0;
    EXPECT_EQ(animation_frame_at(a, int64_t(1) << 40), 0);
    EXPECT_EQ(animation_frame_at(a, (int64_t(1) << 40) + 2), 1);
}

TEST(Anim1, AStepBelowOneCountsAsOne) {
    for (const char* step : {"0", "-7"}) {
        Parsed p = parse(std::string("ANIM1 3 3 ") + step + " 0\n2 1 0\n" + q_frame(1, 1, 1) + q_frame(2, 2, 2) +
                         q_frame(3, 3, 3));
        ASSERT_TRUE(p.ok) << p.messages;
        EXPECT_EQ(p.anim.step_tics, 1);
        EXPECT_EQ(animation_frame_at(p.anim, 1), 1) << step;
        EXPECT_EQ(animation_frame_at(p.anim, 9), 0) << step;
    }
}

TEST(Anim1, Errors) {
    const std::string two = q_frame(1, 1, 1) + q_frame(2, 2, 2);
    struct Case {
        std::string file, message;
    } cases[] = {
        {"ANIM1 2 2 1 0\n0 1\n" + q_frame(1, 1, 1) + "XX 2 2\n", "Error reading .seq frame 1"},
        {"ANIM1 2 2 1 0\n0 2\n" + two, "Error reading .seq frame 2"},   // an entry outside 0..F-1
        {"ANIM1 2 2 1 0\n0 -1\n" + two, "Error reading .seq frame -1"},
        {"ANIM1 2 3 1 0\n0 1\n" + two, "EOF while reading .seq"},
        {"ANIM1 2 2 1 0\n0 1\n" + two.substr(0, two.size() - 3), "EOF while reading .seq"},
        {"ANIM1 2 2 1 0\n0", "EOF while reading .seq"},
        {"ANIM1 2 2 1\n", "EOF while reading .seq"},
        {"ANIM1 1 2 1 0\n0\n" + q_frame(1, 1, 1) + "PNG @missing.png\n", "Can't read @missing.png"},
        {"ANIM1 1 2 1 0\n0\n" + q_frame(1, 1, 1) + "PNG ../../etc/passwd\n", "Can't read ../../etc/passwd"},
        {"ANIM1 1 2 1 0\n0\n" + q_frame(1, 1, 1) + q_frame(1, 1, 1, 4, 4, 2), "Width/height mismatch reading .seq"},
        {"ANIM1 1 2 1 0\n0\n" + q_frame(1, 1, 1) + "PNG @rgb.png\n", "Depth mismatch reading .seq"},
        // Counts the rest of the file cannot hold are refused before anything
        // is made for them.
        {"ANIM1 2000000000 1 1 0\n0\n" + q_frame(1, 1, 1), "EOF while reading .seq"},
        {"ANIM1 1 2000000000 1 0\n0\n" + q_frame(1, 1, 1), "EOF while reading .seq"},
        {"ANIM1 99999999999 1 1 0\n0\n" + q_frame(1, 1, 1), "EOF while reading .seq"},
        {"ANIM1 0 1 1 0\n" + q_frame(1, 1, 1), "EOF while reading .seq"},
        {"ANIM1 1 0 1 0\n0\n", "EOF while reading .seq"},
    };
    for (const Case& c : cases) {
        Parsed p = parse(c.file);
        EXPECT_FALSE(p.ok) << c.message;
        EXPECT_NE(p.messages.find(c.message), std::string::npos) << c.message << " / got: " << p.messages;
        EXPECT_TRUE(p.anim.frames.empty());
    }
    EXPECT_FALSE(parse("Q7 1 1\n").ok);  // not an animation
}

TEST(Anim1, FramesAreResampledWithinTheLimits) {
    Parsed p = parse("ANIM1 1 1 1 0\n0\n" + q_frame(9, 9, 9, 4, 3, 2));
    ASSERT_TRUE(p.ok) << p.messages;
    EXPECT_EQ(p.anim.frames[0].width, 4);
    EXPECT_NE(p.messages.find("Warning: Non power of 2 texture '@test.seq'"), std::string::npos);
    // A frame the decoder allows can still grow past its limits.
    ImageLimits saved = image_limits(), small;
    small.max_side = 5;
    set_image_limits(small);
    Parsed big = parse("ANIM1 1 1 1 0\n0\n" + q_frame(9, 9, 9, 4, 5, 2));
    set_image_limits(saved);
    EXPECT_FALSE(big.ok);
    EXPECT_NE(big.messages.find("Texture too large"), std::string::npos);
}

TEST(Anim1, TheGeneratedFlagReadsBack) {
    const char* home = std::getenv("QZ_HOME");
    ASSERT_NE(home, nullptr);
    std::string bytes;
    {
        FILE* f = std::fopen((std::string(home) + "/flag.seq").c_str(), "rb");
        ASSERT_NE(f, nullptr);
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
        std::fclose(f);
    }
    Parsed p = parse(bytes);
    ASSERT_TRUE(p.ok) << p.messages;
    EXPECT_EQ(p.messages, "");
    EXPECT_EQ(p.anim.frames.size(), 8u);
    EXPECT_TRUE(p.anim.loop);
    EXPECT_EQ(p.anim.frames[0].width, 64);
    EXPECT_EQ(p.anim.frames[0].height, 128);  // a marshal waving it
    // The cloth moves between frames.
    EXPECT_NE(p.anim.frames[0].chain, p.anim.frames[4].chain);
}

// ---------------------------------------------------------------------------
// Custom frames.

TEST(CustomFrame, BlendTable) {
    struct Case {
        uint8_t s[4], d[4], expect[4];
        const char* what;
    } cases[] = {
        {{10, 20, 30, 0}, {0, 0, 0, 0}, {10, 20, 30, 0}, "a 0 over b 0 copies"},
        {{10, 20, 30, 0}, {50, 60, 70, 100}, {50, 60, 70, 100}, "a 0 over b > 0 keeps"},
        {{10, 20, 30, 255}, {50, 60, 70, 100}, {10, 20, 30, 255}, "a 255 copies"},
        {{10, 20, 30, 7}, {50, 60, 70, 0}, {10, 20, 30, 7}, "b 0 copies"},
        // b 255: (200 x 100 + 50 x 155) / 255 = 108.8.
        {{200, 0, 255, 100}, {50, 0, 0, 255}, {108, 0, 100, 255}, "b 255"},
        // 128 over 128: n = 128 x 127 + 128 x 255 = 48896; 255 x 128 x 255 / n
        // = 170.2; alpha 128 + 128 x 127 / 255 = 191.7.
        {{255, 0, 255, 128}, {0, 0, 0, 128}, {170, 0, 170, 191}, "128 over 128"},
    };
    for (const Case& c : cases) {
        uint8_t d[4] = {c.d[0], c.d[1], c.d[2], c.d[3]};
        blend_custom_pixel(c.s, d);
        for (int k = 0; k < 4; k++) EXPECT_EQ(d[k], c.expect[k]) << c.what << " channel " << k;
    }
}

// Two 4 x 4 RGBA frames: frame k's pixel (x, y) is (x, y, k, 255).
Animation two_frames(int channels = 4) {
    Animation a;
    for (int k = 0; k < 2; k++) {
        std::vector<uint8_t> px;
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++) {
                px.insert(px.end(), {uint8_t(x), uint8_t(y), uint8_t(k)});
                if (channels == 4) px.push_back(255);
            }
        a.frames.push_back({4, 4, channels, build_mip_chain(px.data(), 4, 4, channels, false)});
    }
    a.sequence = {0};
    return a;
}

const uint8_t* custom_at(const Animation& a, int x, int y) {
    return &a.custom[(size_t(y) * 4 + size_t(x)) * size_t(a.frames[0].channels)];
}

TEST(CustomFrame, PasteRectanglesAndClipping) {
    Animation a = two_frames();
    ASSERT_EQ(begin_custom_frame(a), 1);
    EXPECT_EQ(a.custom.size(), mip_chain_size(4, 4, 4));
    // Source (0, 0), destination (0.5, 0.5) = pixel (2, 2), 2 x 2 left.
    ASSERT_EQ(paste_custom_frame(a, 1, 0, 0, 0.5, 0.5, 1, 1), 1);
    EXPECT_EQ(custom_at(a, 2, 2)[0], 0);
    EXPECT_EQ(custom_at(a, 3, 3)[0], 1);
    EXPECT_EQ(custom_at(a, 3, 3)[2], 1);
    EXPECT_EQ(custom_at(a, 3, 3)[3], 255);
    EXPECT_EQ(custom_at(a, 1, 1)[3], 0);   // untouched
    // A negative destination moves the source on: destination x -1 gives
    // source columns 1..3 at 0..2.
    ASSERT_EQ(begin_custom_frame(a), 1);
    ASSERT_EQ(paste_custom_frame(a, 0, 0, 0, -0.25, 0, 1, 1), 1);
    EXPECT_EQ(custom_at(a, 0, 0)[0], 1);
    EXPECT_EQ(custom_at(a, 2, 3)[0], 3);
    EXPECT_EQ(custom_at(a, 3, 0)[3], 0);
    // Refused: beyond the frame, no size, frames outside 0..F-1, arguments
    // that are not finite or far too large; the custom frame stays.
    std::vector<uint8_t> before = a.custom;
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    struct Case {
        int frame;
        double v[6];
    } refused[] = {{0, {1, 0, 0, 0, 1, 1}},   {0, {0, 0, 0, 1, 1, 1}},       {0, {0, 0, 0, 0, 0, 1}},
                   {0, {0, 0, 0, 0, 1, -1}},  {0, {-1, 0, 0, 0, 1, 1}},      {2, {0, 0, 0, 0, 1, 1}},
                   {-1, {0, 0, 0, 0, 1, 1}},  {0, {nan, 0, 0, 0, 1, 1}},     {0, {0, 0, 0, 0, inf, 1}},
                   {0, {0, 0, -inf, 0, 1, 1}}, {0, {0, 0, 0, 0, 1e300, 1}}, {0, {0, 1e12, 0, 0, 1, 1}}};
    for (const Case& c : refused)
        EXPECT_EQ(paste_custom_frame(a, c.frame, c.v[0], c.v[1], c.v[2], c.v[3], c.v[4], c.v[5]), 0)
            << c.frame << " " << c.v[0] << " " << c.v[4];
    EXPECT_EQ(a.custom, before);
    // End builds the chain: the 1 x 1 level averages the base.
    ASSERT_EQ(end_custom_frame(a), 1);
    EXPECT_EQ(a.custom.size(), mip_chain_size(4, 4, 4));
    Animation none;
    EXPECT_EQ(begin_custom_frame(none), 0);
    EXPECT_EQ(paste_custom_frame(none, 0, 0, 0, 0, 0, 1, 1), 0);
}

TEST(CustomFrame, RgbFramesAreCopied) {
    Animation a = two_frames(3);
    begin_custom_frame(a);
    ASSERT_EQ(paste_custom_frame(a, 1, 0.25, 0, 0, 0, 0.5, 0.25), 1);  // 2 x 1 from (1, 0)
    EXPECT_EQ(custom_at(a, 0, 0)[0], 1);
    EXPECT_EQ(custom_at(a, 1, 0)[0], 2);
    EXPECT_EQ(custom_at(a, 1, 0)[2], 1);
    EXPECT_EQ(custom_at(a, 2, 0)[2], 0);
    EXPECT_EQ(custom_at(a, 0, 1)[2], 0);
}

}  // namespace
