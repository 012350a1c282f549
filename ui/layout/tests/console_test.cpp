// The console: the command table line by line, chat limits, the printer's
// shown lines and log copy, the input line's keys, keyframes and their file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ui/layout/ui_layout.h"

namespace {

namespace fs = std::filesystem;

// A home folder of its own, so files written by commands land there.
struct TempHome {
    // Tests the console through its public calls: commands run line by line with the text they
    // print and the state they leave, chat cut to the connection's room, the printer's expiry of
    // shown lines and its log copy, key editing and history, the console page, keyframe order and
    // interpolation, and the keyframe and track-info files. TempHome points XDG_DATA_HOME at a
    // fresh temporary folder so files written by commands land there. run clears the message
    // history and count before each line. Console state is global and shared, so some tests set
    // message_lines back to 5 when they finish.
    fs::path path;
    TempHome() {
        // mkdtemp fills in the X's in place, so the template has to be a writable array.
        char tmpl[] = "/tmp/ui_layout_testXXXXXX";
        path = mkdtemp(tmpl);
        fs::create_directories(path / "Rutline");
        setenv("XDG_DATA_HOME", path.c_str(), 1);
        // The search folders are reset after each change of the variable, here and in the
        // destructor, so lookups between the two use the temporary home.
        reset_search_folders();
    }
    ~TempHome() {
        unsetenv("XDG_DATA_HOME");
        reset_search_folders();
        fs::remove_all(path);
    }
    // Path of a file under the data folder inside the temporary home.
    fs::path file(const std::string& name) const { return path / "Rutline" / name; }
};

// Runs a line and returns what it printed.
struct LineRun {
    bool handled;
    std::string printed;
};
// Clearing the history and count first means console_last_messages(100) returns only this line's
// output.
LineRun run(ConsoleState& st, const ConsoleHost& h, const std::string& line, double now) {
    console_clear_history();
    console_reset_count();
    bool handled = execute_console_line(st, h, line, now);
    return {handled, console_last_messages(100)};
}

// Cases run in order against the same state and config, so each one depends on those before it:
// /fov 500 is clamped to 170 and /fov 3 to 10, and the bad arguments after that leave 10 in place.
TEST(ConsoleCommands, EachLineAtItsClockPrintsAndChangesState) {
    ConsoleState st;
    Config config = default_config();
    ConsoleHost h;
    h.config = &config;
    h.recording_demo = [] { return true; };
    // One character more than /namedemo accepts, for the "Name too long" case.
    const std::string long_name(1017, 'n');
    struct Case {
        std::string line;
        double clock;
        std::string printed;
        bool handled;
        std::function<bool()> changed;  // the state the line leaves
    } cases[] = {
        {"/fov 500", 0, "fov set\n", true, [&] { return config.fov.value == 170; }},
        {"/fov 3", 0, "fov set\n", true, [&] { return config.fov.value == 10; }},
        {"/fov x", 0, "Usage: fov <degrees>\n", true, [&] { return config.fov.value == 10; }},
        {"/fov nan", 0, "Usage: fov <degrees>\n", true, [&] { return config.fov.value == 10; }},
        {"\\togglefps", 0, "FPS display ON\n", true, [&] { return config.draw_fps == 1; }},
        {"/togglefps now", 0, "", false, [&] { return config.draw_fps == 1; }},
        {"/togglefps", 0, "FPS display OFF\n", true, [&] { return config.draw_fps == 0; }},
        {"/togglegraph", 0, "Suspension graph ON\n", true, [&] { return st.switches.suspension_graph; }},
        {"/mapscale 100", 0, "Map scale set to 8.000000\n", true, [&] { return config.map_scale == 8; }},
        {"/mapscale inf", 0, "Usage: mapscale <scale>\n", true, [&] { return config.map_scale == 8; }},
        {"/mapscale0.5", 0, "", false, [&] { return config.map_scale == 8; }},  // word match
        {"/log ee 5", 0, "Logging 0x1, spacing 5.000000\n", true,
         [&] { return st.switches.log_flags == 1 && st.switches.log_spacing == 5; }},
        {"/log x -1", 0, "Usage: log <flags> <spacing>\n", true, [&] { return st.switches.log_spacing == 5; }},
        {"/log", 0, "Logging 0x0, spacing 10.000000\n", true, [&] { return st.switches.log_flags == 0; }},
        {"/namedemo race1", 0, "Demo name updated\n", true, [&] { return st.demo_name == "race1.qzdemo"; }},
        {"/namedemo best.qzdemo", 0, "Demo name updated\n", true, [&] { return st.demo_name == "best.qzdemo"; }},
        {"/namedemo " + long_name, 0, "Name too long\n", true, [&] { return st.demo_name == "best.qzdemo"; }},
        {"/namedemo ../../etc/x", 0, "Usage: namedemo <name> (no folders)\n", true,
         [&] { return st.demo_name == "best.qzdemo"; }},
        {"/messagelines 5000", 0, "Maximum showing messages is now 1000\n", true,
         [&] { return config.message_lines == 1000 && message_lines() == 1000; }},
        {"/messagelines -3", 0, "Maximum showing messages is now 0\n", true, [&] { return config.message_lines == 0; }},
        {"/messagelines 5", 0, "Maximum showing messages is now 5\n", true, [&] { return message_lines() == 5; }},
        {"/demobackups -2", 0, "Now keeping 0 demo backups\n", true, [&] { return config.demo_backups == 0; }},
        {"/bbopt -7", 0, "Billboard optimization window is now 0\n", true,
         [&] { return config.billboard_optimize_lookahead == 0; }},
        {"/reportstutter -1", 0, "Stutter threshold set to 0.000000\n", true,
         [&] { return st.switches.stutter_threshold == 0; }},
        {"/reportstutter 0.25", 0, "Stutter threshold set to 0.250000\n", true,
         [&] { return st.switches.stutter_threshold == 0.25; }},
        {"/camangle 10 20", 0, "", true, [] { return true; }},  // no bike in the viewed slot
        {"/randdump", 0, "", true, [] { return true; }},
        {"/nosuchcommand", 0, "", false, [] { return true; }},
        {"hello", 0, "Not connected to server\n", true, [&] { return st.last_chat == 0; }},
        {"again", 1.5, "No one likes a spammer\n", false, [&] { return st.last_chat == 0; }},
        {"later", 2.5, "Not connected to server\n", true, [&] { return st.last_chat == 2.5; }},
    };
    // Each failure message names its line, since all cases share one test.
    for (const Case& c : cases) {
        LineRun r = run(st, h, c.line, c.clock);
        EXPECT_EQ(r.handled, c.handled) << c.line;
        EXPECT_EQ(r.printed, c.printed) << c.line;
        EXPECT_TRUE(c.changed()) << c.line;
    }
    // The message-line cases changed a global count; later tests expect 5.
    set_message_lines(5);
}

TEST(ConsoleCommands, NamedemoNeedsARecordingOutsideTimeTrials) {
    ConsoleState st;
    ConsoleHost h;  // offline: nothing is being recorded
    EXPECT_EQ(run(st, h, "/namedemo race1", 0).printed, "Not currently recording a demo\n");
    h.recording_demo = [] { return true; };
    h.time_trial = [] { return true; };
    // Recording inside a time trial still counts as not recording, and the demo name stays empty.
    EXPECT_EQ(run(st, h, "/namedemo race1", 0).printed, "Not currently recording a demo\n");
    EXPECT_EQ(st.demo_name, "");
}

TEST(ConsoleChat, ConnectedChatIsCutToTheRoomAndAFullBufferKeepsTheText) {
    ConsoleState st;
    ConsoleHost h;
    int room = 4;
    std::vector<std::string> sent;
    h.connected = [] { return true; };
    h.reliable_room = [&] { return room; };
    h.send_chat = [&](const std::string& text) { sent.push_back(text); };
    // With 4 bytes of room the chat goes out as its first 4 characters.
    LineRun r = run(st, h, "hello there", 10);
    EXPECT_TRUE(r.handled);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], "hell");
    room = -20;  // nothing left: never a negative length
    st.input = "second line";
    // The Enter key runs the same path: with negative room nothing is sent and the input stays for
    // a later try.
    console_key(st, h, CKEY_ENTER, 0, 20);
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(st.input, "second line");
    EXPECT_NE(console_last_messages(1).find("No room"), std::string::npos);
    // Never more than one reliable message's 466 bytes, whatever the room.
    room = 479;
    run(st, h, std::string(500, 'x'), 30);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1], std::string(466, 'x'));
    // Without a room callback the 466-byte cap still applies.
    h.reliable_room = nullptr;
    run(st, h, std::string(500, 'y'), 40);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2], std::string(466, 'y'));
}

// "sendfile" names the file to the connection, which owns the transfer;
// offline (no connection in the host) it says so.
TEST(ConsoleCommands, SendfileHandsTheNameToTheConnection) {
    ConsoleState st;
    ConsoleHost h;
    // With no send_file callback the command reports that there is no connection.
    EXPECT_EQ(run(st, h, "/sendfile track.zip", 0).printed, "Not connected to server\n");
    std::vector<std::string> names;
    h.send_file = [&](const std::string& name) { names.push_back(name); };
    // Extra spaces and words after the name are ignored; only track.zip reaches the callback.
    EXPECT_TRUE(run(st, h, "/sendfile  track.zip more", 0).handled);
    // A ".." name and a missing name both print the usage and send nothing.
    EXPECT_EQ(run(st, h, "/sendfile ..", 0).printed, "Usage: sendfile <name>\n");
    EXPECT_EQ(run(st, h, "/sendfile", 0).printed, "Usage: sendfile <name>\n");
    EXPECT_EQ(names, std::vector<std::string>{"track.zip"});
}

TEST(ConsoleCommands, ListfilesMatchesPatternsInAnyCase) {
    ConsoleState st;
    ConsoleHost h;
    h.file_names = [] { return std::vector<std::string>{"tracks/Veviredoze/desc", "font.png", "tach.png"}; };
    // Patterns match case-insensitively as substrings; no pattern lists every name.
    EXPECT_EQ(run(st, h, "/listfiles VEVI", 0).printed, "tracks/Veviredoze/desc\n");
    EXPECT_EQ(run(st, h, "/listfiles", 0).printed, "tracks/Veviredoze/desc\nfont.png\ntach.png\n");
    // Commands match whole words, so a longer word is not handled.
    EXPECT_EQ(run(st, h, "/listfilesx", 0).handled, false);
}

TEST(ConsoleCommands, PipeUsesTheClassDefaultsAndNeedsABike) {
    ConsoleState st;
    ConsoleHost h;
    std::vector<std::array<float, 5>> calls;
    h.set_pipe = [&](float l, float s, float g, int a, int b) { calls.push_back({l, s, g, float(a), float(b)}); };
    // With no engine class for the viewed bike, nothing prints and set_pipe is not called.
    EXPECT_EQ(run(st, h, "/pipe 3", 0).printed, "");  // no bike viewed
    std::string cls = "450f";
    h.viewed_engine_class = [&] { return std::optional<std::string>(cls); };
    // With no arguments the class defaults for "450f" are used; calls[0] checks them.
    EXPECT_EQ(run(st, h, "/pipe", 0).printed, "Pipe updated\n");
    cls = "125";
    // The fifth argument, 99, is clamped to 15, as calls[1] shows.
    run(st, h, "/pipe 3 1 -0.5 7 99", 0);
    // An overflowing length still gives a bounded value, and the other values fall back to the
    // "125" defaults.
    run(st, h, "/pipe 1e999", 0);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_FLOAT_EQ(calls[0][1], 0.91820717f);
    EXPECT_FLOAT_EQ(calls[0][2], -0.85f);
    EXPECT_EQ(calls[0][4], 15);
    EXPECT_EQ(calls[1][3], 7);
    EXPECT_EQ(calls[1][4], 15);  // clamped to the ring of taps
    EXPECT_LE(calls[2][0], 100);  // a huge length stays finite and bounded
    EXPECT_FLOAT_EQ(calls[2][1], 0.3f);
}

// Seven lines are printed at time 0 and five are shown. The oldest shown line expires just after 2
// seconds, then one more every 5 seconds (7.01, 12.01).
TEST(ConsolePrinter, ShownLinesExpireTwoSecondsAfterThenOneEveryFive) {
    console_clear_history();
    set_message_lines(5);
    set_console_time(0);
    for (int i = 0; i < 7; i++) con_printf("line %d\n", i);
    EXPECT_EQ(console_shown_count(), 5);
    struct Step {
        double now;
        int shown;
    } steps[] = {{1.99, 5}, {2.01, 4}, {2.5, 4}, {6.9, 4}, {7.01, 3}, {12.01, 2}};
    for (const Step& s : steps) {
        expire_console_lines(s.now);
        EXPECT_EQ(console_shown_count(), s.shown) << s.now;
    }
    // Lowering the limit trims the shown lines at once.
    set_message_lines(1);
    EXPECT_EQ(console_shown_count(), 1);
    set_message_lines(5);
}

// The log copy gets a newline when one is missing. The CSI colour sequences are kept, the other
// escape's ESC becomes '?', and a colour reset is appended before the newline.
TEST(ConsolePrinter, TheLogCopyEndsItsLineAndKeepsOnlyColourEscapes) {
    static std::vector<std::string> logged;
    logged.clear();
    // logged is static so the captureless lambda can reach it.
    set_log_sink([](const char* text) { logged.push_back(text); });
    print_message("plain");
    print_message("done\n");
    print_message("\033[31mred\033[0m and \033]0;title\a");
    set_log_sink(nullptr);
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_EQ(logged[0], "plain\n");
    EXPECT_EQ(logged[1], "done\n");
    EXPECT_EQ(logged[2], "\033[31mred\033[0m and ?]0;title\a\033[0m\n");
    // The history keeps the text itself, cut to 255 characters.
    print_message(std::string(400, 'x').c_str());
    EXPECT_EQ(std::string(console_history_line(console_history_count() - 1)).size(), 255u);
}

TEST(ConsoleInput, KeysEditBrowseAndScroll) {
    ConsoleState st;
    ConsoleHost h;
    auto type = [&](const std::string& s) {
        for (char c : s) console_key(st, h, CKEY_CHAR, c, 0);
    };
    type("/togglefpx");
    console_key(st, h, CKEY_BACKSPACE, 0, 0);
    type("s");
    // Two lefts from the end put the cursor before the "p" of "fps".
    console_key(st, h, CKEY_LEFT, 0, 0);
    console_key(st, h, CKEY_LEFT, 0, 0);
    console_key(st, h, CKEY_DELETE, 0, 0);  // the "p"
    type("P");
    EXPECT_EQ(st.input, "/togglefPs");
    // Insert toggles overwrite, so the typed "p" replaces "P".
    console_key(st, h, CKEY_INSERT, 0, 0);  // overwrite
    console_key(st, h, CKEY_LEFT, 0, 0);
    type("p");
    EXPECT_EQ(st.input, "/togglefps");
    console_key(st, h, CKEY_INSERT, 0, 0);
    console_key(st, h, CKEY_ENTER, 0, 0);
    EXPECT_EQ(st.input, "");
    // With no config in the host, the toggle lands in the state's own config.
    EXPECT_EQ(st.own_config.draw_fps, 1);
    type("/nothing here");
    console_key(st, h, CKEY_ENTER, 0, 0);  // not handled: kept, not in the history
    EXPECT_EQ(st.input, "/nothing here");
    ASSERT_EQ(st.history.size(), 1u);
    console_key(st, h, CKEY_UP, 0, 0);
    // Up recalls the last handled line, and Down restores the line that was being edited.
    EXPECT_EQ(st.input, "/togglefps");
    console_key(st, h, CKEY_DOWN, 0, 0);
    EXPECT_EQ(st.input, "/nothing here");  // the edited line comes back
    // The input holds 119 characters; the history 100 entries.
    type(std::string(300, 'a'));
    EXPECT_EQ(st.input.size(), size_t(CONSOLE_INPUT_CHARS));
    // Running 120 lines keeps only the newest COMMAND_HISTORY entries.
    for (int i = 0; i < 120; i++) {
        st.input = "/randdump";
        console_key(st, h, CKEY_ENTER, 0, 0);
    }
    EXPECT_EQ(st.history.size(), size_t(COMMAND_HISTORY));
    // Page Up stops at CONSOLE_SCROLL_MAX, and a single Page Down moves back by one.
    for (int i = 0; i < 2000; i++) console_key(st, h, CKEY_PAGE_UP, 0, 0);
    EXPECT_EQ(st.scroll, CONSOLE_SCROLL_MAX);
    console_key(st, h, CKEY_PAGE_DOWN, 0, 0);
    EXPECT_EQ(st.scroll, CONSOLE_SCROLL_MAX - 1);
    st.open = true;
    console_key(st, h, CKEY_ESC, 0, 0);
    EXPECT_FALSE(st.open);
}

// Of 80 messages, the page shows the newest 50 (30..79). Scrolling by 10 moves the window back to
// end at 69 and shows the marker.
TEST(ConsolePage, ShowsTheNewest50LinesAndTheMarkerWhenScrolled) {
    console_clear_history();
    for (int i = 0; i < 80; i++) con_printf("message %d\n", i);
    ConsoleState st;
    st.input = "/fov";
    DrawList page = layout_console_page(st, 640, 480, 0);
    EXPECT_TRUE(page.has_text("message 79"));
    EXPECT_TRUE(page.has_text("message 30"));
    EXPECT_FALSE(page.has_text("message 29"));
    EXPECT_FALSE(page.has_text("^    ^    ^    ^    ^"));
    EXPECT_TRUE(page.has_text("> /fov"));
    st.scroll = 10;
    page = layout_console_page(st, 640, 480, 0);
    EXPECT_TRUE(page.has_text("^    ^    ^    ^    ^"));
    EXPECT_TRUE(page.has_text("message 69"));
    EXPECT_FALSE(page.has_text("message 70"));
}

TEST(Keyframes, AddedInTicOrderReplacedAtTheSameTicDeletedAfterNow) {
    KeyframeList keys;
    for (int tic : {100, 50, 200}) add_keyframe(keys, {{float(tic), 0, 0}, {}, 90, tic});
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0].tic, 50);
    EXPECT_EQ(keys[1].tic, 100);
    EXPECT_EQ(keys[2].tic, 200);
    // A key at an existing tic replaces that key instead of adding one.
    add_keyframe(keys, {{7, 0, 0}, {}, 90, 100});
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[1].position.x, 7);
    delete_keyframe(keys, 120);  // the first later than now: 200
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[1].tic, 100);
    delete_keyframe(keys, 500);  // none later: the last
    EXPECT_EQ(keys.size(), 1u);
    delete_keyframe(keys, 0);  // fewer than two: all
    EXPECT_TRUE(keys.empty());
}

// All keys share y = 5 and z = 0, so only x and the rotation vary.
Keyframe key_at(int tic, float x, Quat q = {}, float fov = 90) {
    Keyframe k;
    k.tic = tic;
    k.position = {x, 5, 0};
    k.rotation = q;
    k.fov = fov;
    return k;
}

// The keyframe camera: held at the ends, on the curve between; tangents
// scaled by segment durations keep an even speed even with uneven gaps;
// quaternions of opposite sign meet the short way; no gap of 0 tics divides.
TEST(Keyframes, TheCameraFollowsTheCurve) {
    KeyframeList even{key_at(0, 0), key_at(100, 10), key_at(200, 20)};
    // Evenly spaced keys give the midpoint x = 5 at tic 50, and times before the first key or
    // after the last hold the end keys.
    EXPECT_NEAR(keyframe_camera(even, 50).position.x, 5, 1e-4);
    EXPECT_NEAR(keyframe_camera(even, -10).position.x, 0, 1e-6);
    EXPECT_NEAR(keyframe_camera(even, 999).position.x, 20, 1e-6);
    KeyframeList uneven{key_at(0, 0), key_at(100, 10), key_at(300, 30)};
    // With gaps of 100 and 200 tics the path still moves 0.1 per tic, giving 20 at tic 200 and 5
    // at tic 50.
    EXPECT_NEAR(keyframe_camera(uneven, 200).position.x, 20, 1e-4);
    EXPECT_NEAR(keyframe_camera(uneven, 50).position.x, 5, 1e-4);
    // A quarter turn about y stored with its sign flipped: half way is an
    // eighth of a turn, not three eighths the other way.
    const float h = std::sqrt(0.5f);
    KeyframeList turn{key_at(0, 0, {1, 0, 0, 0}, 60), key_at(100, 0, {-h, 0, -h, 0}, 100)};
    Camera mid = keyframe_camera(turn, 50);
    // The field of view interpolates linearly from 60 to 100, which is 80 half way.
    EXPECT_NEAR(mid.fov, 80, 1e-4);
    EXPECT_NEAR(mid.right.x, std::cos(0.7853982f), 1e-3);
    EXPECT_NEAR(mid.right.z, -std::sin(0.7853982f), 1e-3);
    // Two keys at tic 100 must not produce NaN before, at or after them.
    KeyframeList same_tic{key_at(100, 0), key_at(100, 10), key_at(200, 20)};
    for (double t : {99.0, 100.0, 150.0}) {
        Camera c = keyframe_camera(same_tic, t);
        EXPECT_TRUE(std::isfinite(c.position.x) && std::isfinite(c.right.x)) << t;
    }
}

TEST(Keyframes, CommandsWriteAndReadTheFileAndABadFileChangesNothing) {
    TempHome home;
    ConsoleState st;
    ConsoleHost h;
    int tic = 0;
    // The free camera's y equals the current tic, so each written key can be told apart.
    h.tic = [&] { return tic; };
    h.free_camera = [&] {
        Keyframe k;
        k.position = {1.5f, float(tic), -3};
        k.rotation = {0.5f, 0.5f, -0.5f, 0.5f};
        return k;
    };
    for (int t : {100, 50, 200}) {
        tic = t;
        EXPECT_EQ(run(st, h, "/addkey", 0).printed, "Keyframe added\n");
    }
    // Keys are listed in tic order, whatever order they were added in.
    EXPECT_EQ(run(st, h, "/listkeys", 0).printed,
              "pos = { 1.50, 50.00, -3.00 }, rot = { 0.50, 0.50, -0.50, 0.50 }, time = 0.39\n"
              "pos = { 1.50, 100.00, -3.00 }, rot = { 0.50, 0.50, -0.50, 0.50 }, time = 0.78\n"
              "pos = { 1.50, 200.00, -3.00 }, rot = { 0.50, 0.50, -0.50, 0.50 }, time = 1.56\n");
    // Trailing spaces are dropped from the name, and the file goes in the keycam folder.
    EXPECT_EQ(run(st, h, "/writekeys path1  ", 0).printed, "Camera keys saved\n");
    std::ifstream in(home.file("keycam/path1"));
    std::string first;
    std::getline(in, first);
    // One key per line, with the position and rotation first and the tic last.
    EXPECT_EQ(first, "1.5000 50.0000 -3.0000 0.5000 0.5000 -0.5000 0.5000 110.00 50");
    KeyframeList written = st.keys;
    EXPECT_EQ(run(st, h, "/clearkeys", 0).printed, "Keyframes cleared\n");
    EXPECT_EQ(run(st, h, "/readkeys path1", 0).printed, "Camera keys updated\n");
    ASSERT_EQ(st.keys.size(), written.size());
    for (size_t i = 0; i < written.size(); i++) {
        EXPECT_EQ(st.keys[i].tic, written[i].tic);
        EXPECT_FLOAT_EQ(st.keys[i].position.y, written[i].position.y);
        EXPECT_FLOAT_EQ(st.keys[i].rotation.z, written[i].rotation.z);
    }
    // An unsorted file is sorted; a bad line anywhere keeps the list.
    std::ofstream(home.file("keycam/unsorted")) << "0 0 0 1 0 0 0 90 300\n0 0 0 1 0 0 0 90 20\n";
    std::ofstream(home.file("keycam/bad")) << "0 0 0 1 0 0 0 90 5\n0 0 zero 1 0 0 0 90 6\n";
    // Keys read from an unsorted file come back in tic order.
    run(st, h, "/readkeys unsorted", 0);
    ASSERT_EQ(st.keys.size(), 2u);
    EXPECT_EQ(st.keys[0].tic, 20);
    // A bad line, a missing file, no name or a folder in the name all fail and keep the loaded
    // list.
    for (const char* line : {"/readkeys bad", "/readkeys missing", "/readkeys", "/readkeys ../config"})
        EXPECT_EQ(run(st, h, line, 0).printed, "Error reading camera keys\n") << line;
    EXPECT_EQ(st.keys.size(), 2u);
    // Saving with no name fails.
    EXPECT_EQ(run(st, h, "/writekeys", 0).printed, "Error saving camera keys\n");
}

TEST(ConsoleCommands, SavetrackinfoWritesTheTrackFileThroughARename) {
    TempHome home;
    ConsoleState st;
    ConsoleHost h;
    // With no track loaded nothing is printed.
    EXPECT_EQ(run(st, h, "/savetrackinfo", 0).printed, "");  // no track loaded
    h.track = [] {
        TrackInfo t;
        t.dir = "tracks/test";
        t.long_name = "Test Track";
        t.first_lap = 3;
        t.normal_lap = 2;
        t.gate_count = 4;
        t.digest.fill(0xab);
        return std::optional<TrackInfo>(t);
    };
    EXPECT_EQ(run(st, h, "/savetrackinfo", 0).printed, "Track info saved to tracks/test.trackinfo\n");
    std::ifstream in(home.file("tracks/test.trackinfo"));
    std::stringstream text;
    text << in.rdbuf();
    std::string hash;
    // The 20 digest bytes of 0xab are written as 40 lowercase hex digits.
    for (int i = 0; i < 20; i++) hash += "ab";
    EXPECT_EQ(text.str(),
              "dir=tracks/test\nlongname=Test Track\nfirstlap=3\nnormallap=2\ngatecount=4\nhash=" + hash + "\n");
    // Nothing of the temporary file is left beside it.
    int files = 0;
    // Only the final track file is left in the folder.
    for (const auto& e : fs::directory_iterator(home.file("tracks"))) files += e.is_regular_file();
    EXPECT_EQ(files, 1);
}

}  // namespace
