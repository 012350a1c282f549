/*
 * Tests the command-line parser, the rendering values derived from the saved configuration, the
 * option table behind the help text, and the scan for help and version requests. Every parse goes
 * through one helper that puts a program name first, as main would pass argv, and captures
 * standard error around the single call, so each test can check both the returned status and the
 * exact message printed. Most tests are tables of argument lists, each with a check on the Options
 * or RenderTuning fields it should set.
 */
#include "app/program.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {
// One parse's results: the status, both output structures as the parser left them, and everything
// written to standard error during the call.
struct Parsed {
    OptionStatus status;
    Options o;
    RenderTuning t;
    std::string err;
};
// Takes the vector by value, so putting the program name in front never changes the caller's list;
// the literals it points at outlive the call.
Parsed parse(std::vector<const char*> args) {
    args.insert(args.begin(), "rutline");
    Parsed p;
    // The capture starts just before and ends just after the call, so err holds only this parse's
    // messages.
    testing::internal::CaptureStderr();
    p.status = parse_options(int(args.size()), args.data(), p.o, p.t);
    p.err = testing::internal::GetCapturedStderr();
    return p;
}
}  // namespace

// A good value is one the parser accepts even if it clamps it. Out-of-range numbers are clamped
// rather than rejected: texture detail 9 gives reduction 4 and -3 gives 0, roost frequency stops
// at 1000, fake loss at 100, and fake lag 5000 ms becomes 1 second. Erosion 0.5 gives 512 and 500
// gives 102400, the same as 100 times 1024. Some options ignore words: width "wide" keeps 640,
// zdepth "abc" gives 0, and rotate-lineup "x" gives 0.
TEST(Options, EveryValueOptionWithAGoodValue) {
    struct Case {
        std::vector<const char*> args;
        std::function<bool(const Parsed&)> check;
    };
    const Case cases[] = {
        {{"--texture-detail", "9"}, [](const Parsed& p) { return p.t.ground_texture_reduction == 4 && p.t.model_texture_reduction == 4; }},
        {{"--texture-detail=-3"}, [](const Parsed& p) { return p.t.ground_texture_reduction == 0 && p.t.model_texture_reduction == 0; }},
        {{"--ground-texture-detail", "2"}, [](const Parsed& p) { return p.t.ground_texture_reduction == 2; }},
        {{"--roostfrequency", "5000"}, [](const Parsed& p) { return p.t.roost_frequency == 1000; }},
        {{"--erode", "0.5"}, [](const Parsed& p) { return p.o.erode_given && p.o.erosion_rate == 512; }},
        {{"--erode", "500"}, [](const Parsed& p) { return p.o.erosion_rate == 102400; }},
        {{"--detail", "0.25"}, [](const Parsed& p) { return p.t.ground_grid_detail == 0.25f; }},
        {{"--max-detail-distance=100"}, [](const Parsed& p) { return p.t.detail_distance == 100 && p.t.detail_fade_distance == 105; }},
        {{"--lod-scale", "0"}, [](const Parsed& p) { return p.t.model_lod_scale == 0.000001f; }},
        {{"--lod-bias", "-7.5"}, [](const Parsed& p) { return p.t.model_lod_bias == -7.5f; }},
        {{"--lock-fps", "30"}, [](const Parsed& p) { return p.o.lock_fps == 30; }},
        {{"--lock-fps", "1000"}, [](const Parsed& p) { return p.o.lock_fps == 1000; }},
        {{"--lock-fps", "0"}, [](const Parsed& p) { return p.o.lock_fps == 0; }},
        {{"--fake-lag", "250"}, [](const Parsed& p) { return std::abs(p.o.fake_lag - 0.25) < 1e-12; }},
        {{"--fake-lag", "5000"}, [](const Parsed& p) { return p.o.fake_lag == 1; }},
        {{"--fake-loss", "150"}, [](const Parsed& p) { return p.o.fake_loss == 100; }},
        {{"--record-audio", "out.raw"}, [](const Parsed& p) { return p.o.record_audio == "out.raw"; }},
        {{"--rotate-lineup", "3"}, [](const Parsed& p) { return p.o.rotate_lineup == 3; }},
        {{"--rotate-lineup", "x"}, [](const Parsed& p) { return p.o.rotate_lineup == 0; }},
        {{"--width", "800", "--height=600"}, [](const Parsed& p) { return p.o.width == 800 && p.o.height == 600; }},
        {{"--width", "wide"}, [](const Parsed& p) { return p.o.width == 640; }},
        {{"--depth", "32", "--zdepth", "abc"}, [](const Parsed& p) { return p.o.depth == 32 && p.o.zdepth == 0; }},
        {{"--draw-fps", "1", "--draw-time=1", "--draw-ping", "1", "--draw-speed", "1", "--draw-render-stats", "1"},
         [](const Parsed& p) { return p.o.draw_fps + p.o.draw_time + p.o.draw_ping + p.o.draw_speed + p.o.draw_render_stats == 5; }},
        {{"--track", "veviredoze"}, [](const Parsed& p) { return p.o.track == "veviredoze"; }},
        {{"--connect", "rutline:host"}, [](const Parsed& p) { return p.o.connect == "host" && p.o.connect_given; }},
        {{"--connect=other:19800"}, [](const Parsed& p) { return p.o.connect == "other:19800"; }},
        {{"--password", "pw"}, [](const Parsed& p) { return p.o.password == "pw"; }},
        {{"--chase-center", "1,2,3"}, [](const Parsed& p) { return p.o.chase_center.x == 1 && p.o.chase_center.z == 3; }},
        {{"--bikes", "5"}, [](const Parsed& p) { return p.err == "--bikes doesn't do anything anymore\n"; }},
    };
    for (const Case& c : cases) {
        Parsed p = parse(c.args);
        // The first argument and the captured messages identify the failing case, since the loop
        // would otherwise report only the line.
        EXPECT_EQ(p.status, OPTIONS_OK) << c.args[0] << " " << p.err;
        EXPECT_TRUE(c.check(p)) << c.args[0];
    }
}

// Each option here must refuse a word with OPTIONS_BAD and the exact message naming it; unlike
// width or zdepth, these do not fall back to a default.
TEST(Options, EveryValueOptionWithABadValue) {
    const char* names[] = {"--texture-detail", "--ground-texture-detail", "--roostfrequency", "--erode",
                           "--detail", "--max-detail-distance", "--lod-scale", "--lod-bias", "--lock-fps",
                           "--fake-lag", "--fake-loss", "--chase-center"};
    for (const char* n : names) {
        Parsed p = parse({n, "bogus"});
        EXPECT_EQ(p.status, OPTIONS_BAD) << n;
        EXPECT_EQ(p.err, std::string("Bad arg for ") + n + "\n");
    }
    // A chase centre needs all three components, and erosion refuses NaN even though it reads as a
    // float.
    EXPECT_EQ(parse({"--chase-center", "1,2"}).status, OPTIONS_BAD);
    EXPECT_EQ(parse({"--erode", "nan"}).status, OPTIONS_BAD);
    // The frame lock must be a whole number from 0 to 1000; 4294967296 is one past the largest
    // 32-bit unsigned value, so wrapping cannot let it through.
    for (const char* lock : {"-5", "0.5", "1000.5", "4294967296"})
        EXPECT_EQ(parse({"--lock-fps", lock}).status, OPTIONS_BAD) << lock;
}

// A value option given last has nothing after it to take. This fails even for options that
// otherwise take any word, and even for --bikes, which accepts a value and only warns.
TEST(Options, ValueOptionGivenLastIsABadValue) {
    for (const char* n : {"--texture-detail", "--track", "--connect", "--width", "--record-audio", "--bikes"}) {
        Parsed p = parse({"--fugly", n});
        EXPECT_EQ(p.status, OPTIONS_BAD) << n;
        EXPECT_EQ(p.err, std::string("Bad arg for ") + n + "\n");
    }
}

// Each flag sets its field, and a lone argument that does not start with a dash becomes the file.
TEST(Options, FlagsFilesAndTheEndOfOptions) {
    Parsed p = parse({"--fugly", "--nosound", "--novertexarrays", "--nolearn", "--nommx", "--super-debug",
                      "--practice", "--warp", "--record-video", "--editor", "--hidden-pause", "--hidden-hud",
                      "--accurate-skip", "--glfinish", "--print-orientation", "race.qzdemo"});
    EXPECT_EQ(p.status, OPTIONS_OK);
    EXPECT_TRUE(p.o.fugly && p.o.nosound && p.o.novertexarrays && p.o.practice && p.o.warp && p.o.record_video &&
                p.o.editor && p.o.hidden_pause && p.o.hidden_hud && p.o.accurate_skip && p.o.glfinish &&
                p.o.print_orientation);
    EXPECT_EQ(p.o.learn, 0);
    // Only --super-debug bears on verbosity here, and it gives level 2.
    EXPECT_EQ(p.o.verbose, 2);
    EXPECT_EQ(p.o.file, "race.qzdemo");

    p = parse({"--frobnicate"});
    EXPECT_EQ(p.status, OPTIONS_BAD);
    EXPECT_EQ(p.err, "bad option '--frobnicate'\n");

    // Only one file is allowed; the second is an error, not a replacement.
    p = parse({"one.qzdemo", "two.qzdemo"});
    EXPECT_EQ(p.status, OPTIONS_BAD);
    EXPECT_EQ(p.err, "Too many files!\n");

    // After "--" every argument is a file name, even one that begins with a dash.
    p = parse({"--", "-minus.qzdemo"});
    EXPECT_EQ(p.status, OPTIONS_OK) << p.err;
    EXPECT_EQ(p.o.file, "-minus.qzdemo");

    p = parse({"--", "--fugly"});  // no option matches after "--"
    EXPECT_FALSE(p.o.fugly);
    EXPECT_EQ(p.o.file, "--fugly");

    // Open-home is a status of its own, and a flag before it does not change that.
    EXPECT_EQ(parse({"--debug", "--open-home"}).status, OPTIONS_OPEN_HOME);
}

// Worked values: ground detail 70 gives a grid of 0.125/70, texture detail 9 gives reduction 1,
// and texture size choices 1 and 3 give 64 and 256. Ground detail 0 gives 0.125 rather than
// dividing by zero. Model detail 0 gives LOD scale 8 and bias 50.
TEST(Options, DerivedRenderingValues) {
    Config c = default_config();
    c.ground_detail.value = 70;
    c.ground_texture_detail.value = 9;
    c.model_texture_detail.value = 9;
    c.ground_texture_dim.selected = 1;
    c.model_detail.value = 50;
    c.roost_density.value = 1000;
    RenderTuning t = derive_render_tuning(c);
    EXPECT_FLOAT_EQ(t.ground_grid_detail, 0.125f / 70);
    EXPECT_EQ(t.ground_texture_reduction, 1);
    EXPECT_EQ(t.model_texture_reduction, 1);
    EXPECT_EQ(t.ground_texture_size, 64);
    EXPECT_FLOAT_EQ(t.model_lod_scale, 1.0f);
    EXPECT_FLOAT_EQ(t.model_lod_bias, 0.0f);  // clamp((50 - 10) * 0.05) = 1
    EXPECT_EQ(t.roost_frequency, 1000);
    c.model_detail.value = 0;  // s = 2, cubed
    c.ground_texture_dim.selected = 3;
    c.ground_texture_detail.value = 10;
    c.ground_detail.value = 0;  // no division by zero
    t = derive_render_tuning(c);
    EXPECT_FLOAT_EQ(t.model_lod_scale, 8.0f);
    EXPECT_FLOAT_EQ(t.model_lod_bias, 50.0f);
    EXPECT_EQ(t.ground_texture_size, 256);
    EXPECT_EQ(t.ground_texture_reduction, 0);
    EXPECT_FLOAT_EQ(t.ground_grid_detail, 0.125f);

    // Options copied from the configuration take the window width from xres and the ping display
    // from draw_ping.
    c.xres = 1024;
    c.draw_ping = 0;
    Options o = options_from_config(c);
    EXPECT_EQ(o.width, 1024);
    EXPECT_EQ(o.draw_ping, 0);
}

// The table behind --help and rutline(6) holds exactly the game's options,
// and the parser takes every row it holds.
TEST(Options, TheTableHoldsEveryOptionAndTheParserTakesEachRow) {
    const std::set<std::string> expected = {
        "--fugly", "--nosound", "--novertexarrays", "--learn", "--nolearn", "--nommx", "--debug", "--super-debug",
        "--practice", "--warp", "--texture-detail", "--ground-texture-detail", "--roostfrequency", "--erode",
        "--detail", "--max-detail-distance", "--lod-scale", "--lod-bias", "--lock-fps", "--fake-lag", "--fake-loss",
        "--record-audio", "--record-video", "--rotate-lineup", "--editor", "--hidden-pause", "--hidden-hud",
        "--bikes", "--width", "--height", "--depth", "--zdepth", "--draw-fps", "--draw-time", "--draw-ping",
        "--draw-speed", "--draw-render-stats", "--accurate-skip", "--track", "--connect", "--password",
        "--chase-center", "--open-home", "--glfinish", "--print-orientation"};
    // Every row must parse with a value any option of its kind takes: "1,2,3" for the X,Y,Z form
    // and "1" otherwise. OPTIONS_OPEN_HOME still passes, since only OPTIONS_BAD fails.
    std::set<std::string> names;
    for (const OptionRow& row : game_manual().options) {
        names.insert(row.name);
        // A value that every option of its kind takes.
        std::vector<const char*> args = {row.name};
        if (row.value) args.push_back(std::string(row.value) == "X,Y,Z" ? "1,2,3" : "1");
        Parsed p = parse(args);
        EXPECT_NE(p.status, OPTIONS_BAD) << row.name << ": " << p.err;
        EXPECT_EQ(p.err.find("bad option"), std::string::npos) << row.name;
    }
    // Comparing the whole set fails on a row too many as well as one missing.
    EXPECT_EQ(names, expected);
    std::string help = usage_text(game_manual());
    // Each option must start its own line of the usage text, indented by two spaces and followed
    // by a space, so a name that is only a prefix of a longer one is not enough.
    for (const std::string& name : expected) EXPECT_NE(help.find("\n  " + name + " "), std::string::npos) << name;
}

// A help or version request counts wherever an option could stand, even after a file. Directly
// after an option that takes a value it counts as that value, so the scan returns HELP_NONE.
TEST(Options, HelpAndVersionAreAskedForOnlyWhereAnOptionCouldStand) {
    auto request = [](std::vector<const char*> args) {
        args.insert(args.begin(), "rutline");
        return help_request(game_manual(), int(args.size()), args.data());
    };
    EXPECT_EQ(request({"--nosound", "--help"}), HELP_USAGE);
    EXPECT_EQ(request({"race.qzdemo", "--version"}), HELP_VERSION);
    EXPECT_EQ(request({"--track", "--help"}), HELP_NONE);
    EXPECT_EQ(request({"--chase-center", "--version"}), HELP_NONE);
    // Where it is a value the parser takes it as one.
    Parsed p = parse({"--track", "--help"});
    EXPECT_EQ(p.status, OPTIONS_OK);
    EXPECT_EQ(p.o.track, "--help");
}
