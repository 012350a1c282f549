// The main loop's small rules: the setup-change report, the warp restart,
// the server-name history.
#include "app/program.h"
#include "files/files.h"

#include <gtest/gtest.h>

// The letter string has one letter per watched parameter, and each changed parameter shows as its
// own letter, with dashes for the others. Starting at time 0, the report at 4.9 is empty and the
// one at 5.0 lists the changes. After that the values count as recorded, so the same values at 10
// report nothing.
TEST(SetupReport, LettersOfChangedParameters) {
    ASSERT_EQ(std::string(WATCHED_SETUP_LETTERS).size(), size_t(WATCHED_SETUP_COUNT));
    SetupWatch w;
    std::array<float, WATCHED_SETUP_COUNT> v{};
    EXPECT_EQ(setup_change_report(w, 0, v), "");
    v[0] = 1;   // Leveling
    v[22] = 3;  // Fork High Speed Compression Damping
    v[39] = 2;  // Rider Mass Distribution
    EXPECT_EQ(setup_change_report(w, 4.9, v), "");  // not yet time
    EXPECT_EQ(setup_change_report(w, 5.0, v), "[SPAM] Setup change l---------------------C----------------m\n");
    EXPECT_EQ(setup_change_report(w, 10.0, v), "");  // recorded: no change since
}

// Each entry moves up one slot, and the last slot, 159, wraps round to slot 0.
TEST(Warp, RotatingTheStartList) {
    StartList l{};
    l[0] = 1;
    l[159] = 2;
    StartList r = rotate_start_list(l);
    EXPECT_EQ(r[1], 1);
    EXPECT_EQ(r[0], 2);
}

// The restart is due once gates reach first plus normal times (finish minus 1): 5 for finish 1 and
// 9 for finish 2, with first 5 and normal 4.
TEST(Warp, RestartWhenTheLeaderReachesTheFinishLap) {
    struct Case {
        int gates, first, normal, finish;
        bool due;
    } cases[] = {{4, 5, 4, 1, false}, {5, 5, 4, 1, true}, {8, 5, 4, 2, false}, {9, 5, 4, 2, true},
                 {50, 5, 0, 1, false}};  // no normal lap: never a lap, no division by zero
    for (const Case& c : cases) EXPECT_EQ(warp_restart_due(c.gates, c.first, c.normal, c.finish), c.due) << c.gates;
}

// A repeat of the newest name and an empty name are not added, and the newest name is always
// first. After 20 more pushes, s19 is at 0 and s4 at 15, one slot older per push.
TEST(Startup, ServerHistoryPush) {
    std::array<std::string, SERVER_HISTORY_COUNT> h{};
    push_server_history(h, "a");
    push_server_history(h, "a");
    push_server_history(h, "");
    push_server_history(h, "b");
    EXPECT_EQ(h[0], "b");
    EXPECT_EQ(h[1], "a");
    EXPECT_EQ(h[2], "");
    for (int i = 0; i < 20; i++) push_server_history(h, "s" + std::to_string(i));
    EXPECT_EQ(h[0], "s19");
    EXPECT_EQ(h[15], "s4");
}

// Mode 0, or an index past the list, means fullscreen at the desktop size, given as width 0.
// Windowed takes its size from the options.
TEST(Startup, WindowRequestFromTheVideoMode) {
    Options o;
    std::vector<std::string> modes = {"Default Fullscreen", "Windowed", "1024x768"};
    WindowRequest w = window_request(2, modes, o);
    EXPECT_TRUE(w.fullscreen);
    EXPECT_EQ(w.width, 1024);
    w = window_request(0, modes, o);
    EXPECT_TRUE(w.fullscreen);
    EXPECT_EQ(w.width, 0);  // the desktop size
    w = window_request(9, modes, o);  // a mode that went away
    EXPECT_EQ(w.width, 0);
    o.width = 800;
    w = window_request(1, modes, o);
    EXPECT_FALSE(w.fullscreen);
    EXPECT_EQ(w.width, 800);
}

// Only modes with the first mode's colour depth, 32 here, are listed, after the two fixed entries;
// with no modes, only those two remain.
TEST(Startup, VideoModesOfTheFirstModesColourDepth) {
    std::vector<DisplayMode> modes = {{1920, 1080, 32}, {1024, 768, 16}, {800, 600, 32}};
    EXPECT_EQ(video_mode_list(modes),
              (std::vector<std::string>{"Default Fullscreen", "Windowed", "1920x1080", "800x600"}));
    EXPECT_EQ(video_mode_list({}), (std::vector<std::string>{"Default Fullscreen", "Windowed"}));
}
