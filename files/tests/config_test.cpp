/*
 * Tests reading, writing and applying the game's configuration. read_text parses text through an
 * in-memory data file on top of default_config, and format_config writes it back; the tests check
 * key order, clamping and round trips. Bindings are parsed and formatted, turned into axis values
 * and then into a control vector. Graphics presets are applied and matched back. The ConfigFile
 * fixture gives read_config and write_config a real home folder, and hooks take the "name" key and
 * add a "name" line when writing.
 */
#include <sstream>

#include "files/tests/temp_tree.h"

namespace fs = std::filesystem;
using ConfigFile = TempTree;

namespace {

// Starts from default_config, so any key the text lacks keeps its default value; the memory file
// is closed before the copy is returned.
Config read_text(const std::string& text, const ConfigHooks& hooks = {}) {
    Config c = default_config();
    DataFile* f = open_memory_data_file(text.data(), text.size());
    read_config_from(f, c, hooks);
    close_data_file(f);
    return c;
}

// Each key is the line's text up to the first '='. A line with no '=' gives the whole line,
// because find returns npos and substr(0, npos) takes everything.
std::vector<std::string> keys_of(const std::string& text) {
    std::vector<std::string> keys;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) keys.push_back(line.substr(0, line.find('=')));
    return keys;
}

}  // namespace

TEST(Config, DefaultsAndWriteOrder) {
    Config c = default_config();
    EXPECT_EQ(c.track, "veviredoze");
    EXPECT_STREQ(c.slots[19].text(), "Human");
    EXPECT_STREQ(c.slots[17].text(), "Robot");
    EXPECT_STREQ(c.slots[23].text(), "Empty");
    EXPECT_STREQ(c.bindings[BIND_DAB].key_name.c_str(), "right ctrl");
    EXPECT_STREQ(c.bindings[BIND_REWIND].key_name.c_str(), "\\");
    EXPECT_STREQ(graphics_preset_caption(c), "Current Settings: Compatibility");

    std::string text = format_config(c);
    std::vector<std::string> keys = keys_of(text);
    std::vector<std::string> expected = {"xres", "yres", "draw_fps", "draw_time", "draw_ping",
                                         "draw_speed", "spy", "track", "record", "skill",
                                         "minutes", "laps", "slot00"};
    ASSERT_GE(keys.size(), expected.size());
    // Only the first 13 keys are pinned to exact positions, ending at slot00; the keys after them
    // are checked for relative order only.
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 13), expected);
    // Index of the key's first occurrence, or keys.size() when the key is absent.
    auto at = [&](const char* k) { return std::find(keys.begin(), keys.end(), k) - keys.begin(); };
    const char* order[] = {"slot39", "ghost_fade_distance", "time_trial_abort", "video_mode",
                           "server_name", "server_name_hist00", "server_name_hist15",
                           "ground_detail", "reshade_delay", "volume", "comp_volume",
                           "playback_mode", "billboard_optimize_lookahead", "message_lines",
                           "demo_backups", "map_scale", "throttle_key", "lean_backward_key",
                           "pause_key", "screenshot_key"};
    // Each neighbouring pair must appear in increasing position, which fixes their order without
    // fixing their exact positions.
    for (size_t i = 1; i < std::size(order); i++) EXPECT_LT(at(order[i - 1]), at(order[i])) << order[i];
    EXPECT_EQ(keys.back(), "screenshot_key");
    // Numbers are written with six decimals, and keyboard bindings are written with a "(k)"
    // prefix.
    EXPECT_NE(text.find("laps=5.000000\n"), std::string::npos);
    EXPECT_NE(text.find("left_key=(k)left\n"), std::string::npos);
}

TEST(Config, ValuesClampAndBadValuesAreIgnored) {
    Config c = read_text(
        "fov=500\nminutes=abc\nlaps=7.5\nmap_scale=100\nvolume=-4\nskill=Expert\n"
        "record=yes\nnot_a_key=1\nno equals sign\nxres=5\nyres=1080\r\n"
        "server_name=" + std::string(200, 's') + "\n"
        "server_name_hist03=host.example:19800\n"
        "server_name_hist04=" + std::string(127, 'h') + "\n"
        "slot05=Human\nslot40=Robot\nslot5=Robot\n"
        "ground_texture_distance=12\n");
    // Out-of-range numbers clamp, for example fov 500 to 170, map_scale 100 to 8, volume -4 to 0
    // and xres 5 to 64. Unparseable text and unknown or '='-less lines change nothing.
    EXPECT_EQ(c.fov.value, 170);
    EXPECT_EQ(c.minutes.value, 0);
    EXPECT_EQ(c.laps.value, 7.5);
    EXPECT_EQ(c.map_scale, 8);
    EXPECT_EQ(c.volume.value, 0);
    EXPECT_STREQ(c.skill.text(), "Expert");
    EXPECT_STREQ(c.record.text(), "No");  // choices match exactly
    EXPECT_EQ(c.xres, 64);
    // The value "1080\r" reads as 1080, so a trailing carriage return does not break the number.
    EXPECT_EQ(c.yres, 1080);
    EXPECT_EQ(c.server_name, std::string(SERVER_NAME_CHARS, 's'));
    EXPECT_EQ(c.server_name_hist[3], "host.example:19800");
    // A 127-character history entry is rejected outright, even though server_name itself holds 127
    // characters.
    EXPECT_EQ(c.server_name_hist[4], "");  // too long for the history
    EXPECT_STREQ(c.slots[5].text(), "Human");
    // "slot5" and "slot40" set nothing: slots[5] keeps Human from slot05, and slot04 stays Empty.
    EXPECT_STREQ(c.slots[4].text(), "Empty");
}

// The "Server" field holds 127 characters and the file keeps all of them;
// a carriage return that the cut brings to the end of the name is dropped,
// so the value survives a save and a read.
TEST(Config, ServerNameSurvivesASaveCycle) {
    // The value is 126 'a', then "\r", "bcd" and "\r". Cut to 127 characters it becomes 126 'a'
    // plus "\r", and that trailing carriage return is dropped.
    Config c = read_text("server_name=" + std::string(126, 'a') + "\rbcd\r\n");
    EXPECT_EQ(c.server_name, std::string(126, 'a'));
    std::string text = format_config(c);
    // Formatting, reading and formatting again gives identical text.
    EXPECT_EQ(format_config(read_text(text)), text);
    const std::string full = "race-server-" + std::string(97, 'x') + ".example.org:19800";
    // "race-server-" has 12 characters, the x run has 97 and ".example.org:19800" has 18, for 127
    // in all.
    ASSERT_EQ(full.size(), 127u);
    c.server_name = full;
    EXPECT_EQ(read_text(format_config(c)).server_name, full);
}

TEST(Config, OldRenderingKeyAndOverlongLines) {
    // The old use_fbo key maps Yes and No onto render_texture choices, and a later explicit
    // render_texture line wins over it.
    EXPECT_STREQ(read_text("use_fbo=Yes\n").render_texture.text(), "Hardware/Direct");
    EXPECT_STREQ(read_text("use_fbo=No\n").render_texture.text(), "Hardware/Copy");
    EXPECT_STREQ(read_text("use_fbo=Yes\nrender_texture=Shaders/Copy\n").render_texture.text(),
                 "Shaders/Copy");
    // The rest of an overlong line is not read as a line of its own.
    Config c = read_text("track=" + std::string(2000, 't') + "fov=20\nfov=30\n");
    // The "fov=20" text inside the overlong track line is never parsed, so fov comes only from the
    // next line.
    EXPECT_EQ(c.fov.value, 30);
    // The line is cut at 1024 characters including "track=", which leaves 1018 for the value.
    EXPECT_EQ(c.track.size(), 1024u - 6u);
}

TEST(Config, Bindings) {
    struct Case {
        const char* text;
        const char* key;
        const char* axis;
        float low, high;
        const char* written;
    } cases[] = {
        {"(0.1,0.9)XInputGamepad0 axis 1", "", "XInputGamepad0 axis 1", 0.1f, 0.9f,
         "throttle_key=(0.100000,0.900000)XInputGamepad0 axis 1\n"},
        {"x", "x", "", 0, 1, "throttle_key=(k)x\n"},
        {"(k)right ctrl", "right ctrl", "", 0, 1, "throttle_key=(k)right ctrl\n"},
        {"  (k)(", "(", "", 0, 1, "throttle_key=(k)(\n"},
        {"(a,b)pad", "(a,b)pad", "", 0, 1, "throttle_key=(k)(a,b)pad\n"},
        {"", "", "", 0, 1, "throttle_key=\n"},
    };
    // Each case starts from the default throttle binding. "(low,high)" followed by a name makes an
    // axis binding, "(k)" or bare text makes a key, and leading spaces are skipped. A non-numeric
    // parenthesis prefix stays part of the key name, and empty text clears both names.
    for (const Case& c : cases) {
        InputBinding b = default_config().bindings[BIND_THROTTLE];
        parse_binding(b, c.text);
        EXPECT_EQ(b.key_name, c.key) << c.text;
        EXPECT_EQ(b.axis_name, c.axis) << c.text;
        EXPECT_FLOAT_EQ(b.low, c.low) << c.text;
        EXPECT_FLOAT_EQ(b.high, c.high) << c.text;
        EXPECT_EQ(format_binding("throttle_key", b), c.written) << c.text;
    }
    InputBinding b;
    // A default-constructed binding displays as "None". An axis whose high is below its low is
    // labelled "(Negative)".
    EXPECT_EQ(binding_display_text(b), "None");
    parse_binding(b, "(0,-1)pad axis 2");
    EXPECT_EQ(binding_display_text(b), "pad axis 2 (Negative)");
    parse_binding(b, "(k)right ctrl");
    EXPECT_EQ(binding_display_text(b), "right ctrl");
}

TEST(Config, AxisValuesAndTheControlVector) {
    InputBinding b;
    b.axis_name = "pad axis 0";
    b.low = 0.5f;
    b.high = 1.0f;
    // The expected values fit x = raw / 32768, mapped linearly so that low gives 0 and high gives
    // 1, then clamped to 0..1. For raw 24576, x is 0.75 and (0.75 - 0.5) / 0.5 gives 0.5.
    EXPECT_FLOAT_EQ(axis_binding_value(b, 0), 0);
    EXPECT_FLOAT_EQ(axis_binding_value(b, 24576), 0.5f);
    EXPECT_FLOAT_EQ(axis_binding_value(b, 32767), 32767.0f / 32768 * 2 - 1);
    b.low = 0.5f;
    b.high = -0.5f;  // inverted
    EXPECT_FLOAT_EQ(axis_binding_value(b, -32768), 1);
    b.low = b.high = 0.25f;  // a step, never a division by zero
    // When low equals high the result is a step: 8191/32768 is below 0.25 and gives 0, while
    // 8192/32768 equals 0.25 and gives 1.
    EXPECT_EQ(axis_binding_value(b, 8191), 0);
    EXPECT_EQ(axis_binding_value(b, 8192), 1);
    EXPECT_EQ(axis_binding_value(b, 32767), 1);

    Config c = default_config();
    c.bindings[BIND_LEFT].value = 1;
    c.bindings[BIND_RIGHT].value = 0.25f;
    c.bindings[BIND_THROTTLE].value = 0.5f;
    c.bindings[BIND_LEAN_FORWARD].value = 1;
    c.bindings[BIND_DOWNSHIFT].value = 1;
    c.bindings[BIND_PAUSE].value = 1;  // drives no control
    ControlVector v;
    v.v[CONTROL_CLUTCH] = 9;
    fill_control_vector(c, v);
    // Steering is left minus right (1 - 0.25). Lean forward and downshift both give -1, and
    // clutch's preset 9 is overwritten with 0.
    EXPECT_FLOAT_EQ(v.v[CONTROL_STEER], 0.75f);
    EXPECT_FLOAT_EQ(v.v[CONTROL_THROTTLE], 0.5f);
    EXPECT_FLOAT_EQ(v.v[CONTROL_LEAN], -1);
    EXPECT_FLOAT_EQ(v.v[CONTROL_SHIFT], -1);
    EXPECT_FLOAT_EQ(v.v[CONTROL_CLUTCH], 0);

    InputNames names;
    // Key names are turned into codes, both for the set "left" key and for the default "right
    // ctrl" dab key.
    resolve_binding_codes(c, names);
    EXPECT_EQ(c.bindings[BIND_LEFT].key_code, key_code(SCAN_LEFT));
    EXPECT_EQ(c.bindings[BIND_DAB].key_code, key_code(SCAN_RIGHT_CTRL));
}

TEST(Config, GraphicsPresets) {
    const char* captions[] = {"Current Settings: Compatibility", "Current Settings: High FPS",
                              "Current Settings: Normal", "Current Settings: High Detail"};
    for (int p = 0; p < GRAPHICS_PRESET_COUNT; p++) {
        Config c = default_config();
        apply_graphics_preset(c, p);
        EXPECT_EQ(matching_graphics_preset(c), p);
        EXPECT_STREQ(graphics_preset_caption(c), captions[p]);
    }
    Config c = default_config();
    apply_graphics_preset(c, 1);
    EXPECT_STREQ(c.render_texture.text(), "Hardware/Direct");
    EXPECT_STREQ(c.use_shader.text(), "No");
    EXPECT_EQ(c.roost_density.value, 0);
    // fov is not part of preset matching, whereas model_texture_detail is, so changing it gives
    // the Custom caption.
    c.fov.value = 90;  // not a preset setting
    EXPECT_EQ(matching_graphics_preset(c), 1);
    c.model_texture_detail.value = 8;
    EXPECT_STREQ(graphics_preset_caption(c), "Current Settings: Custom");
}

namespace {
std::vector<std::string> g_setup_seen;
// Claims only the "name" key, since strcmp returns nonzero for every other key, and records each
// pair it takes.
bool take_setup(const char* key, const char* value) {
    if (strcmp(key, "name")) return false;
    g_setup_seen.push_back(std::string(key) + "=" + value);
    return true;
}
std::string write_setup_lines() { return "name=Joe Motocross\n"; }
}  // namespace

TEST_F(ConfigFile, RoundTripAndSafeWrites) {
    ConfigHooks hooks{take_setup, write_setup_lines};
    Config c = default_config();
    // "1024x768" is added to video_mode's choices both before writing and before reading back, so
    // the selection can be restored.
    c.video_mode.choices.push_back("1024x768");
    // No config file exists yet, so read_config returns false and c keeps its values.
    EXPECT_FALSE(read_config(c, hooks));  // no file: defaults stay
    c.xres = 1280;
    c.track = "tracks/other";
    c.laps.value = 12;
    c.minutes.value = 2.5;
    // 0.40625 is 13/32, which is exact in binary, so the exact comparison after the round trip is
    // meaningful.
    c.first_person_height.value = 0.40625;
    c.video_mode.select("1024x768");
    c.slots[0].select("Robot (4 stroke)");
    c.server_name_hist[0] = "last.example";
    c.bindings[BIND_CLUTCH].axis_name = "Joystick1 axis 2";
    c.bindings[BIND_CLUTCH].low = -1;
    c.bindings[BIND_CLUTCH].key_name.clear();
    // A cleared binding is written as "step_key=" and reads back empty rather than as the default.
    c.bindings[BIND_STEP].key_name.clear();  // unbound, and stays so
    apply_graphics_preset(c, 3);
    ASSERT_TRUE(write_config(c, hooks));
    std::string written = get(home / "config");
    // The hook's line is written right after time_trial_abort and before video_mode.
    EXPECT_NE(written.find("time_trial_abort=Yes\nname=Joe Motocross\nvideo_mode=1024x768\n"),
              std::string::npos);
    EXPECT_NE(written.find("\nstep_key=\n"), std::string::npos);

    Config back = default_config();
    back.video_mode.choices.push_back("1024x768");
    g_setup_seen.clear();
    ASSERT_TRUE(read_config(back, hooks));
    EXPECT_EQ(g_setup_seen, std::vector<std::string>{"name=Joe Motocross"});
    EXPECT_EQ(format_config(back, hooks), written);
    EXPECT_EQ(back.laps.value, 12);
    EXPECT_EQ(back.first_person_height.value, 0.40625);
    EXPECT_EQ(matching_graphics_preset(back), 3);

    // A failing write keeps the file as it was.
    c.laps.value = 1;
    // Makes a write fail partway through; -1 turns the simulated failure off again, and the
    // earlier file must remain byte for byte.
    simulate_write_failure_after(100);
    EXPECT_FALSE(write_config(c, hooks));
    simulate_write_failure_after(-1);
    EXPECT_EQ(get(home / "config"), written);
}
