// The track script engine: the natives and prelude against a fake race, the
// handlers, loading, floods and the file rules.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "files/tests/temp_tree.h"
#include "script/tests/fake_host.h"

namespace {

// One row of the table: an expression and what it must say, once with the fake race behind the
// host and once with an empty host.
struct Case {
    const char* expr;
    const char* full;   // with the fake race behind the host
    const char* empty;  // with nothing behind it: the failure values
};

// Every native and prelude function with its worked value; the script says
// "index=value" for each row.
const Case CASES[] = {
    {"qz.get_max_slots()", "160", "160"},
    {"qz.get_running_count()", "2", "0"},
    {"qz.get_running_order_slot(1)", "7", "-1"},
    {"qz.get_running_order_slot(2)", "-1", "-1"},  // past the order: no slot, not slot 0
    {"qz.get_running_order_slot(-1)", "-1", "-1"},
    {"qz.get_running_order_slot(NaN)", "-1", "-1"},
    {"qz.get_running_order_position(0)", "10", "-1"},
    {"qz.get_running_order_time(1)", "2560", "-1"},
    {"qz.get_rider_down(7)", "1", "0"},
    {"qz.get_rider_down(5)", "0", "0"},
    {"qz.get_seconds_per_tic()", "0.0078125", "0.0078125"},
    {"qz.get_first_lap_length()", "15", "0"},
    {"qz.get_normal_lap_length()", "13", "0"},
    {"qz.get_timing_position(5)", "12", "-1"},
    {"qz.get_timing_position(6)", "-1", "-1"},  // an empty slot
    {"qz.get_timing(5, 0)", "1", "-1"},
    {"qz.get_timing(5, 20)", "-0.0078125", "-1"},
    {"qz.get_timing(6, 0)", "-1", "-1"},
    {"qz.gate_from_timing_position(1)", "3", "-1"},  // entry 100003
    {"qz.gate_from_timing_position(15)", "14", "-1"},
    {"qz.gate_from_timing_position(16)", "15", "-1"},
    {"qz.gate_from_timing_position(28)", "14", "-1"},  // folded into the normal lap
    {"qz.gate_from_timing_position(0)", "-1", "-1"},
    {"qz.gate_from_timing_position(-7)", "-1", "-1"},
    {"qz.gate_from_timing_position(2147483647)", "22", "-1"},  // entry 15 + (2147483647 − 15) mod 13 − 1
    {"qz.get_rider_number(5)", "12", ""},
    {"qz.get_rider_number(6)", "", ""},
    {"qz.get_rider_name(5)", "Ann", ""},
    {"qz.get_bike_model(7)", "250f", ""},
    {"qz.get_elevation(1, 2)", "5", "0"},
    {"qz.get_elevation(NaN, 0)", "0", "0"},
    {"qz.get_elevation(0, Infinity)", "0", "0"},
    {"qz.get_elevation(1e308, 0)", "0", "0"},
    {"qz.get_tile_number(1, 2)", "7", "-1"},
    {"qz.get_tile_number(Infinity, 0)", "-1", "-1"},
    {"qz.get_position(5)", "1,2,3", "null"},
    {"qz.get_position(6)", "null", "null"},
    {"qz.get_velocity(7)", "4,5,6", "null"},
    {"(function(){var v=[9,9,9];return qz.get_position_(6,v)+'|'+v})()", "0|0,0,0", "0|0,0,0"},
    {"qz.get_finish_laps()", "3", "0"},
    {"qz.get_finish_time()", "0", "0"},
    {"qz.get_gate_drop_time()", "2.5", "-1"},
    {"qz.get_player_slot()", "5", "-1"},
    {"qz.read_texture('@tracks/t/board.png')", "42", "0"},
    {"qz.begin_custom_frame(42)", "1", "0"},
    {"qz.paste_custom_frame(42, 3, 0, 0, 0.5, 0.5, 0.25, 0.25)", "1", "0"},
    {"qz.paste_custom_frame(42, 4, 0, 0, 0.5, 0.5, 0.25, 0.25)", "0", "0"},  // frames 0..3
    {"qz.paste_custom_frame(42, 0, NaN, 0, 0.5, 0.5, 0.25, 0.25)", "0", "0"},
    {"qz.end_custom_frame(42)", "1", "0"},
    {"qz.end_custom_frame(41)", "0", "0"},
    {"(function(){var p=[],a=[];return qz.get_camera_location(p,a)+'|'+p+'|'+a})()", "1|1,2,3|1,2,3,4,5,6,7,8,9",
     "1|0,0,0|0,0,0,0,0,0,0,0,0"},
    {"qz.get_front_contact_depth(5)", "0.25", "0"},
    {"qz.get_front_contact_depth(6)", "0", "0"},
    {"(function(){var v=[];return qz.get_front_contact_position(5,v)+'|'+v})()", "1|1,0,2", "0|"},
    {"(function(){var v=[];return qz.get_front_contact_slip(5,v)+'|'+v})()", "1|0.5,0,0", "0|"},
    {"(function(){var v=[];return qz.get_front_contact_velocity(5,v)+'|'+v})()", "1|0,0,3", "0|"},
    {"qz.get_rear_contact_depth(5)", "0", "0"},
    {"qz.get_rear_contact_position(5, [])", "0", "0"},
    {"qz.get_rear_contact_slip(5, [])", "0", "0"},
    {"qz.get_rear_contact_velocity(5, [])", "0", "0"},
    {"qz.find_statue('', '', 0)", "0", "-1"},
    {"qz.find_statue('@models/cone.qm', '', 1)", "-1", "-1"},
    {"qz.find_statue('', '', NaN)", "-1", "-1"},
    {"qz.find_billboard('', 0)", "0", "-1"},
    {"qz.pose_statue(0, 1, [0,0,0], [1,2,3], [1,0,0,0,1,0,0,0,1])", "1", "0"},
    {"qz.pose_statue(0, 2, [0,0,0], [1,2,3], [1,0,0,0,1,0,0,0,1])", "0", "0"},  // arrays too short
    {"qz.pose_statue(0, 33, [], [], [])", "0", "0"},
    {"qz.create_pose_sequence(2, 1)", "0", "0"},  // the context's own, no host needed
    {"qz.create_pose_sequence(1e9, 32)", "-1", "-1"},
    {"qz.create_pose_sequence(0, 1)", "-1", "-1"},
    {"qz.set_pose_sequence_rest(0, 0, [1, 2, 3])", "1", "1"},
    {"qz.set_pose_sequence_rest(0, 1, [1, 2, 3])", "0", "0"},
    {"qz.set_pose_sequence_frame(0, 1, 0, [4, 5, 6], [1,0,0,0,1,0,0,0,1])", "1", "1"},
    {"qz.set_pose_sequence_frame(0, 2, 0, [4, 5, 6], [1,0,0,0,1,0,0,0,1])", "0", "0"},
    {"qz.pose_statue_from_sequence(0, 0, 0.5)", "1", "0"},
    {"qz.pose_statue_from_sequence(0, 1, 0.5)", "0", "0"},
    {"qz.move_statue(0, 1, 2, 3, 0.5)", "1", "0"},
    {"qz.move_statue(0, 1, 2, 1e308, 0.5)", "0", "0"},
    {"qz.move_statue_absolute(0, 1, 2, 3, [1,0,0,0,1,0,0,0,1])", "1", "0"},
    {"qz.move_statue_absolute(0, 1, 2, 3, [1,0,0])", "0", "0"},
    {"qz.move_billboard(0, 1, 2, 3)", "1", "0"},
    {"qz.move_billboard_absolute(0, 1, 2, 3)", "1", "0"},
    {"qz.move_billboard(2147483648, 1, 2, 3)", "0", "0"},
    {"qz.size_billboard(0, 2)", "1", "0"},
    {"qz.color_billboard(0, 2, -1, 0.5, 1)", "1", "0"},
    {"qz.color_billboard(0, NaN, 0, 0, 1)", "0", "0"},
    {"qz.add_sound('@tracks/t/horn.raw')", "3", "0"},
    {"qz.start_sound(3)", "1", "0"},
    {"qz.stop_sound(3)", "1", "0"},
    {"qz.set_sound_loop(3, 1)", "1", "0"},
    {"qz.set_sound_freq(3, 440)", "1", "0"},
    {"qz.set_sound_freq(3, Infinity)", "0", "0"},
    {"qz.set_sound_vol(3, 0.5)", "1", "0"},
    {"qz.set_sound_pos(3, 1, 2, 3)", "1", "0"},
    {"qz.set_sound_vel(3, 1, 2, 3)", "1", "0"},
    {"qz.broadcast_script_message('x')", "undefined", "undefined"},
    {"JSON.stringify(qz.get_running_order())",
     "[{\"slot\":5,\"position\":10,\"time\":10},{\"slot\":7,\"position\":3,\"time\":20}]", "[]"},
    {"qz.lap_to_index(0)", "0", "0"},
    {"qz.lap_to_index(1)", "14", "-1"},
    {"qz.lap_to_index(3)", "40", "-1"},
    {"qz.index_to_lap(14)", "0", "0"},
    {"qz.index_to_lap(15)", "1", "0"},
    {"qz.index_to_lap(28)", "2", "0"},
    {"qz.cache_pose_sequence({frame_count: 2, bone_count: 1, rest_centers: [0, 0, 0],"
     " poses: [{centers: [0, 0, 0], rotations: [1,0,0,0,1,0,0,0,1]},"
     " {centers: [2, 0, 0], rotations: [1,0,0,0,1,0,0,0,1]}]})", "1", "1"},
    {"[qz.max_slots, qz.first_lap_length, qz.normal_lap_length, qz.seconds_per_tic, qz.tics_per_second].join()",
     "160,15,13,0.0078125,128", "160,0,0,0.0078125,128"},
    {"typeof Date", "undefined", "undefined"},
};

// Builds one script. The say helper evaluates a row, turns a throw into "threw ..." and null into
// "null", and prints "i=value". Each row gets its own say call, so a throw in one row cannot hide
// the rows after it.
std::string case_script() {
    std::string s = "function say(i, f) { var v; try { v = f(); } catch (e) { v = 'threw ' + e; }\n"
                    "  qz.message(i + '=' + (v === null ? 'null' : String(v))); }\n";
    // Rows run in table order, and later rows depend on earlier ones: create_pose_sequence(2, 1)
    // makes sequence 0 for the rest and frame rows, and add_sound returns the 3 that start_sound
    // uses.
    for (size_t i = 0; i < std::size(CASES); i++)
        s += "say(" + std::to_string(i) + ", function () { return " + CASES[i].expr + "; });\n";
    return s;
}

// Splits each line at its first '=', so a value that itself contains '=' stays whole; lines with
// no '=' are skipped. A row that said nothing reads as "" through rows[int(i)].
std::map<int, std::string> said_by_row(const std::vector<std::string>& said) {
    std::map<int, std::string> out;
    for (const std::string& line : said) {
        size_t eq = line.find('=');
        if (eq != std::string::npos) out[std::stoi(line.substr(0, eq))] = line.substr(eq + 1);
    }
    return out;
}

// The whole table runs twice. The empty ScriptHost{} has no members set, so its column shows the
// failure value each native returns when the host cannot answer. quiet_host keeps the flood limit
// from dropping any of the more than 100 lines.
TEST(ScriptNatives, EveryNativeAndPreludeFunctionAgainstAFullAndAnEmptyHost) {
    for (bool full : {true, false}) {
        FakeTrack track;
        std::vector<std::string> said;
        double clock = 0;
        ScriptHost h = quiet_host(full ? track.host() : ScriptHost{}, said, clock);
        ScriptHandle s = load_script_text(case_script(), true, "tracks/t", h);
        ASSERT_TRUE(s);
        // An empty error text means no row threw past its say wrapper.
        EXPECT_STREQ(script_error(s.get()), "");
        auto rows = said_by_row(said);
        for (size_t i = 0; i < std::size(CASES); i++)
            EXPECT_EQ(rows[int(i)], full ? CASES[i].full : CASES[i].empty) << (full ? "full: " : "empty: ") << CASES[i].expr;
        if (full) {
            // What reached the fake race.
            ASSERT_EQ(track.statues[0].bones, 1);
            EXPECT_FLOAT_EQ(track.billboards[0].rgba[0], 1);  // 2 clamped
            EXPECT_FLOAT_EQ(track.billboards[0].rgba[1], 0);  // −1 clamped
            // Only the two names under the script's own track folder reached the host, in the
            // order the rows ran.
            EXPECT_EQ(track.opened, (std::vector<std::string>{"@tracks/t/board.png", "@tracks/t/horn.raw"}));
        }
    }
}

// Checks each native's .length against its declared argument count. The script runs with nofrills
// off on an empty host; only its console lines are kept.
TEST(ScriptNatives, EachNativeTakesItsArgumentCount) {
    const std::pair<const char*, int> natives[] = {
        {"message", 1}, {"broadcast_script_message", 1}, {"read_texture", 1}, {"begin_custom_frame", 1},
        {"end_custom_frame", 1}, {"paste_custom_frame", 8}, {"get_max_slots", 0}, {"get_running_count", 0},
        {"get_running_order_slot", 1}, {"get_running_order_position", 1}, {"get_running_order_time", 1},
        {"get_rider_down", 1}, {"get_seconds_per_tic", 0}, {"get_first_lap_length", 0},
        {"get_normal_lap_length", 0}, {"get_timing_position", 1}, {"get_timing", 2},
        {"gate_from_timing_position", 1}, {"get_rider_number", 1}, {"get_rider_name", 1}, {"get_bike_model", 1},
        {"get_elevation", 2}, {"get_tile_number", 2}, {"get_position_", 2}, {"get_velocity_", 2},
        {"get_finish_laps", 0}, {"get_finish_time", 0}, {"get_gate_drop_time", 0}, {"get_player_slot", 0},
        {"pose_statue", 5}, {"create_pose_sequence", 2}, {"set_pose_sequence_rest", 3},
        {"set_pose_sequence_frame", 5}, {"pose_statue_from_sequence", 3}, {"move_statue", 5},
        {"move_statue_absolute", 5}, {"move_billboard", 4}, {"move_billboard_absolute", 4}, {"size_billboard", 2},
        {"color_billboard", 5}, {"add_sound", 1}, {"start_sound", 1}, {"stop_sound", 1}, {"set_sound_loop", 2},
        {"set_sound_freq", 2}, {"set_sound_vol", 2}, {"set_sound_pos", 4}, {"set_sound_vel", 4},
        {"get_camera_location", 2}, {"get_front_contact_depth", 1}, {"get_front_contact_position", 2},
        {"get_front_contact_slip", 2}, {"get_front_contact_velocity", 2}, {"get_rear_contact_depth", 1},
        {"get_rear_contact_position", 2}, {"get_rear_contact_slip", 2}, {"get_rear_contact_velocity", 2},
        {"find_statue", 3}, {"add_statue", 7}, {"find_billboard", 2}, {"add_billboard", 6},
    };
    std::string text;
    // A missing native says "missing" instead of a number, so the comparison names it.
    for (auto& [name, count] : natives)
        text += std::string("qz.message('") + name + " ' + (typeof qz." + name + " == 'function' ? qz." + name +
                ".length : 'missing'));\n";
    std::vector<std::string> said;
    double clock = 0;
    ScriptHandle s = load_script_text(text, false, "tracks/t", quiet_host({}, said, clock));
    // One line per native: a throw partway through would leave fewer lines and fail here.
    ASSERT_EQ(said.size(), std::size(natives));
    for (size_t i = 0; i < said.size(); i++)
        EXPECT_EQ(said[i], std::string(natives[i].first) + " " + std::to_string(natives[i].second));
}

// Indices are int32: fractions cut toward zero, NaN, objects and anything
// outside int32 are −2147483648 (seen here by the sound the host is asked for).
TEST(ScriptNatives, IndicesConvertToInt32) {
    FakeTrack track;
    // Each value is passed as the sound index, and the fake records what arrived. For example 3.9
    // becomes 3, -3.9 becomes -3, '7' becomes 7, true 1 and null 0.
    ScriptHandle s = load_script_text(
        "[3.9, -3.9, '7', true, null, 2147483647, 2147483648, -2147483649, NaN, {}, [], undefined, 1e308]"
        ".forEach(function (i) { qz.start_sound(i); });",
        true, "tracks/t", track.host());
    const int M = INT_MIN;
    EXPECT_EQ(track.sound_indices, (std::vector<int>{3, -3, 7, 1, 0, 2147483647, M, M, M, M, M, M, M}));
}

// A sequence of 4 frames with one bone whose center moves along x by 2 a
// frame: frame f gives x = 2 f, clamped to frames 0..3.
TEST(ScriptNatives, PoseFromSequenceBlendsNeighbouringFrames) {
    // Pairs of frame and expected x. For 2.5: frames 2 and 3 have x = 4 and 6, and half of each
    // gives 5. 0.25 gives 0.5. -1 is clamped to frame 0, giving 0. Both 3 and 7.5 land on frame 3,
    // giving 6.
    const std::pair<double, float> frames[] = {{2.5, 5}, {2, 4}, {0.25, 0.5}, {-1, 0}, {3, 6}, {7.5, 6}};
    for (auto [f, x] : frames) {
        FakeTrack track;
        // Frame k has center (2k, 1, 0), and the middle rotation entry is +1 on even frames and -1
        // on odd ones. The y of 1 must survive any blend.
        std::string text =
            "var n = qz.create_pose_sequence(4, 1);\n"
            "for (var k = 0; k < 4; k++) qz.set_pose_sequence_frame(n, k, 0, [2 * k, 1, 0], "
            "[1, 0, 0, 0, k % 2 ? -1 : 1, 0, 0, 0, 1]);\n"
            "qz.pose_statue_from_sequence(0, n, " + std::to_string(f) + ");";
        // Sequence n comes from the context itself. The pose reaches statue 0, which is checked
        // through its copied centers.
        ScriptHandle s = load_script_text(text, true, "tracks/t", track.host());
        ASSERT_EQ(track.statues[0].centers.size(), 3u) << f;
        EXPECT_FLOAT_EQ(track.statues[0].centers[0], x) << f;
        EXPECT_FLOAT_EQ(track.statues[0].centers[1], 1) << f;
        if (f == 2.5) {
            EXPECT_FLOAT_EQ(track.statues[0].rotations[4], 0);  // +1 and −1 half and half
        }
    }
}

// The wrappers set qz.seconds from the tic count before calling the script's handler, and a
// handler deleted by the script is quietly skipped.
TEST(ScriptHandlers, WrappersSetSecondsAndCallTheScriptsHandlers) {
    FakeTrack track;
    std::vector<std::string> said;
    double clock = 0;
    ScriptHandle s = load_script_text(
        "qz.frame_handler = function (s) { qz.message('frame ' + s + ' ' + qz.seconds); };\n"
        "qz.tic_handler = function (s) { qz.message('tic ' + s); };\n"
        "qz.script_message_handler = function (t) { qz.message('got ' + t); if (t == 'off') delete qz.frame_handler; };",
        true, "tracks/t", quiet_host(track.host(), said, clock));
    // 256 tics at 128 a second are 2 s, so both the argument and qz.seconds read 2.
    script_frame(s.get(), 256);
    script_tic(s.get(), -5);  // before the delay: 0
    script_message(s.get(), "hi there");
    // "off" deletes qz.frame_handler, so the frame at 512 produces no line and leaves no error.
    script_message(s.get(), "off");
    script_frame(s.get(), 512);  // its wrapper now does nothing, and says nothing is wrong
    EXPECT_EQ(said, (std::vector<std::string>{"frame 2 2", "tic 0", "got hi there", "got off"}));
    EXPECT_STREQ(script_error(s.get()), "");
}

TEST(ScriptHandlers, AddingObjectsWorksOnlyWhileLoading) {
    FakeTrack track;
    std::vector<std::string> said;
    double clock = 0;
    // While loading, the statue and the billboard each get index 1, after the pre-existing 0. From
    // the tic handler both adds answer -1, and the fake's lists stay at two entries.
    ScriptHandle s = load_script_text(
        "qz.message('load ' + qz.add_statue(1, 0, 2, 0, '@models/cone.qm', '', 0) + ' ' +"
        " qz.add_billboard(1, 0, 2, 3, 1, '#ff0000#'));\n"
        "qz.tic_handler = function () { qz.message('tic ' + qz.add_statue(1, 0, 2, 0, '', '', 0) + ' ' +"
        " qz.add_billboard(1, 0, 2, 3, 1, '')); };",
        true, "tracks/t", quiet_host(track.host(), said, clock));
    script_tic(s.get(), 1);
    EXPECT_EQ(said, (std::vector<std::string>{"load 1 1", "tic -1 -1"}));
    EXPECT_EQ(track.statues.size(), 2u);
    EXPECT_EQ(track.billboards.size(), 2u);
}

TEST(ScriptHandlers, ErrorsGoToTheErrorTextAndTheFirstToTheConsole) {
    console_reset_count();
    FakeTrack track;
    // The throw reads qz.seconds. The second line breaks the names the wrappers call:
    // frame_handler_ becomes a number, and script_message_handler_ is deleted.
    ScriptHandle s = load_script_text("qz.tic_handler = function () { throw new Error('boom ' + qz.seconds); };\n"
                                      "qz.frame_handler_ = 5; delete qz.script_message_handler_;",
                                      true, "tracks/t", track.host());
    // 128 tics are 1 s, hence "boom 1".
    script_tic(s.get(), 128);
    EXPECT_STREQ(script_error(s.get()), "Error: boom 1");
    EXPECT_NE(console_last_messages(1).find("javascript error: Error: boom 1"), std::string::npos);
    int shown = console_message_count();
    // A later error replaces the error text but adds no console line.
    script_tic(s.get(), 256);
    EXPECT_STREQ(script_error(s.get()), "Error: boom 2");
    script_frame(s.get(), 1);
    // Each wrapper reports its own failure in the error text: a non-function for the frame and a
    // missing name for the message.
    EXPECT_STREQ(script_error(s.get()), "qz.frame_handler_ is not a function");
    script_message(s.get(), "x");
    EXPECT_STREQ(script_error(s.get()), "can't find qz.script_message_handler_");
    EXPECT_EQ(console_message_count(), shown);  // only the first of a load is shown
    // Handler errors leave the script running; only the watchdog stops it.
    EXPECT_FALSE(script_stopped(s.get()));
}

TEST(ScriptLoading, AnErrorInTheTextIsShownAndTheContextStays) {
    console_reset_count();
    std::vector<std::string> said;
    double clock = 0;
    // The syntax error is in the same text as the handler, so nothing of the text runs and
    // qz.tic_handler is never set.
    ScriptHandle s = load_script_text("qz.tic_handler = function () { qz.message('still here'); };\nfoo(;",
                                      true, "tracks/t", quiet_host({}, said, clock));
    ASSERT_TRUE(s);
    EXPECT_NE(console_last_messages(1).find("javascript error: SyntaxError"), std::string::npos);
    script_tic(s.get(), 1);  // the text never ran, so the prelude's empty handler answers
    EXPECT_TRUE(said.empty());
    // A load error goes to the console but not to the error text.
    EXPECT_STREQ(script_error(s.get()), "");
}

// Broadcasts: only a nofrills script, only while connected, cut to 128
// bytes with control bytes made safe.
TEST(ScriptMessages, BroadcastsOnlyFromANofrillsScriptWhileConnected) {
    const struct {
        bool nofrills, connected;
        size_t sent;
    } rows[] = {{true, true, 1}, {false, true, 0}, {true, false, 0}};
    for (auto r : rows) {
        FakeTrack track;
        track.connected = r.connected;
        // The message is "go", a bell byte, and 299 'z' (Array(300).join gives 299 separators).
        // Cut to 128 bytes, that is "go?" plus 125 'z'.
        ScriptHandle s = load_script_text("qz.broadcast_script_message('go\\x07' + new Array(300).join('z'));",
                                          r.nofrills, "tracks/t", track.host());
        ASSERT_EQ(track.sent.size(), r.sent);
        if (r.sent) {
            EXPECT_EQ(track.sent[0], "go?" + std::string(125, 'z'));
        }
    }
}

TEST(ScriptMessages, FloodsAreCutToABurstThenFourASecondAndCounted) {
    console_reset_count();
    FakeTrack track;
    // The load line is 399 'y' (Array(400).join), shown cut to 255. Each tic sends 30 lines with
    // an escape sequence.
    ScriptHandle s = load_script_text(
        "qz.tic_handler = function () { for (var i = 0; i < 30; i++) qz.message('line ' + i + '\\x1b[2J'); };\n"
        "qz.message(new Array(400).join('y'));",
        true, "tracks/t", track.host());
    // With the fake clock still at 0 the burst does not refill. The load line takes one place in
    // the burst, so the first tic gets 19 lines through and refuses 11.
    ASSERT_EQ(track.messages.size(), 1u);
    EXPECT_EQ(track.messages[0], std::string(255, 'y'));
    script_tic(s.get(), 1);  // 19 more in the burst
    ASSERT_EQ(track.messages.size(), 20u);
    EXPECT_EQ(track.messages[1], "line 0?[2J");  // an escape that is no colour is made safe
    track.now = 1;
    script_tic(s.get(), 2);  // a second later: 4 more, after the count of the refused
    EXPECT_EQ(track.messages.size(), 24u);
    // The refused count goes to the console, not through h.message, which is why track.messages
    // grows by 4 only.
    EXPECT_NE(console_last_messages(3).find("(11 script messages not shown)"), std::string::npos);
    s.reset();
    // The second tic refused 30 - 4 = 26 lines, and that count appears when the script is
    // destroyed.
    EXPECT_NE(console_last_messages(1).find("(26 script messages not shown)"), std::string::npos);
}

class ScriptFiles : public TempTree {};

// Track t has both scripts and loads nofrills.js with nofrills set. Track u has only frills.js and
// loads without it. A track folder with neither gives a null handle.
TEST_F(ScriptFiles, ATrackWithBothScriptsLoadsNofrills) {
    put(data / "tracks/t/nofrills.js", "qz.message('nofrills');");
    put(data / "tracks/t/frills.js", "qz.message('frills');");
    put(data / "tracks/u/frills.js", "qz.message('frills');");
    for (auto [track, nofrills, said] : {std::tuple{"tracks/t", true, "nofrills"}, {"tracks/u", false, "frills"}}) {
        FakeTrack fake;
        ScriptHandle s = load_track_script(track, fake.host());
        ASSERT_TRUE(s);
        EXPECT_EQ(script_nofrills(s.get()), nofrills);
        EXPECT_EQ(fake.messages, std::vector<std::string>{said});
    }
    FakeTrack fake;
    EXPECT_FALSE(load_track_script("tracks/none", fake.host()));
}

// Each name goes to both read_texture and add_sound, so an allowed name is opened twice and a
// refused one never. mine.png and config exist in home and are still refused, so refusal does not
// depend on whether the file exists. own.png is accepted because it lies under this script's own
// track folder.
TEST_F(ScriptFiles, ScriptsNameOnlyDataFilesAndTheirOwnTracksFiles) {
    put(home / "textures/mine.png", "x");
    put(home / "tracks/t/own.png", "x");
    put(home / "config", "x");
    const std::pair<const char*, bool> names[] = {
        {"@textures/board.png", true}, {"@tracks/t/own.png", true}, {"@textures/mine.png", false},
        {"/etc/passwd", false},        {"@/etc/passwd", false},     {"@../x", false},
        {"@tracks/../../x", false},    {"x.png", false},            {"@config", false},
        {"@CONFIG", false},            {"@lastlog.txt", false},     {"@setups/mine", false},
        {"@demos/a.qzdemo", false},    {"@", false},
    };
    for (auto [name, allowed] : names) {
        FakeTrack track;
        std::string text = std::string("qz.read_texture('") + name + "'); qz.add_sound('" + name + "');";
        ScriptHandle s = load_script_text(text, true, "tracks/t", track.host());
        EXPECT_EQ(track.opened.size(), allowed ? 2u : 0u) << name;
    }
}

}  // namespace
