// The game on a race server over 127.0.0.1: the test starts rutline-server
// (and a headless robot rider) on a port the system picks, and drives the
// game in this process with the player's keys through handle_event and the
// main loop's run_frame; then two games in forked children race each other.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "physics/bike.h"
#include "physics/ride.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// A program of the build run in the background with its standard output in
// a file; ended with SIGTERM (then SIGKILL) when the test is done with it.
struct Child {
    pid_t pid = -1;
    fs::path out;
    void start(const std::string& program, const std::vector<std::string>& args, const fs::path& home,
               const fs::path& output) {
        out = output;
        pid = fork();
        if (pid == 0) {
            setenv("XDG_DATA_HOME", home.c_str(), 1);
            FILE* f = std::freopen(output.c_str(), "w", stdout);
            if (!f) _exit(126);
            std::freopen("/dev/null", "w", stderr);
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
    }
    std::string output() const { return slurp(out); }
    // Waits up to `seconds` for `text` in the output.
    bool wait_for(const std::string& text, double seconds) const {
        for (double t = 0; t < seconds; t += 0.05) {
            if (output().find(text) != std::string::npos) return true;
            usleep(50000);
        }
        return false;
    }
    void stop() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        for (int i = 0; i < 100; i++) {
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
                return;
            }
            usleep(50000);
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~Child() { stop(); }
};

// A test's folders: the server's and the games' homes, removed after.
struct Folders {
    fs::path root;
    Folders() {
        char tmpl[] = "/tmp/app_net_testXXXXXX";
        root = mkdtemp(tmpl);
    }
    ~Folders() { fs::remove_all(root); }
    // A home folder for the game holding `config` (with the rider setup's lines).
    fs::path game_home(const std::string& name, const std::string& config) const {
        fs::path h = root / name;
        fs::create_directories(h / "Rutline");
        std::ofstream(h / "Rutline" / "config") << config;
        return h;
    }
};

class ServerGame : public ::testing::Test {
protected:
    Folders dirs;
    Child server, robot;
    std::string address;  // "127.0.0.1:PORT"

    void start_server(const std::vector<std::string>& args) {
        fs::create_directories(dirs.root / "server");
        std::vector<std::string> all{"--port", "0"};
        all.insert(all.end(), args.begin(), args.end());
        server.start(SERVER_PROGRAM, all, dirs.root / "server", dirs.root / "server.out");
        ASSERT_TRUE(server.wait_for("listening 127.0.0.1:", 20)) << server.output();
        std::string out = server.output();
        size_t at = out.find("listening ") + 10;
        address = out.substr(at, out.find('\n', at) - at);
    }
    // A headless robot that joins first and rides the race.
    void start_robot(double seconds) {
        fs::create_directories(dirs.root / "robot");
        robot.start(SIM_PROGRAM,
                    {"--connect", address, "--pilot", "robot", "--name", "Robo", "--number", "42", "--seconds",
                     std::to_string(seconds)},
                    dirs.root / "robot", dirs.root / "robot.out");
    }
    // Starts the game in this process with its home folder and arguments.
    void start_game(App& app, const std::string& config, std::vector<std::string> args) {
        fs::path home = dirs.game_home("game", config);
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        reset_search_folders();
        args.insert(args.begin(), {"rutline", "--width", "320", "--height", "240"});
        std::vector<const char*> argv;
        for (const std::string& a : args) argv.push_back(a.c_str());
        ASSERT_EQ(app_start(app, int(argv.size()), argv.data()), START_CONTINUE);
    }
    void TearDown() override {
        robot.stop();
        server.stop();
        unsetenv("XDG_DATA_HOME");
        reset_search_folders();
    }
};

// A key pressed and released in a frame of its own, as a player presses it.
void press(App& app, int code) {
    app.menu_page_changed = false;
    handle_event(app, {code, true, zumi_time()});
    handle_event(app, {code, false, zumi_time()});
}
void press_times(App& app, int code, int times) {
    for (int i = 0; i < times; i++) press(app, code);
}
void type(App& app, const std::string& text) {
    for (char c : text) press(app, uint8_t(c));
}
int menu_code(const App& app, const char* name) { return menu_key_code(app, name); }
int binding_key(const App& app, BindingIndex b) { return app.program.config.bindings[b].key_code; }

// Runs frames until `done` or `seconds` of wall clock; whether it was done.
bool frames_until(App& app, double seconds, const std::function<bool()>& done) {
    double end = zumi_time() + seconds;
    while (zumi_time() < end) {
        run_frame(app);
        if (done()) return true;
    }
    return done();
}
void frames_for(App& app, double seconds) {
    frames_until(app, seconds, [] { return false; });
}

// A console chat line typed after the chat key.
void chat_line(App& app, const std::string& text) {
    press(app, binding_key(app, BIND_CONSOLE));
    ASSERT_EQ(app.program.menu, MENU_CONSOLE);
    press(app, 't');  // the chat key's own character
    type(app, text);
    press(app, 13);
    press(app, menu_code(app, "esc"));
}

// The light grey to white pixels of the frame just drawn in a band of rows
// (from the top): the white texts over the view, softened by the font's
// edges.
int white_pixels(App& app, int row0, int row1) {
    app.video_out = std::fopen("/dev/null", "wb");  // every frame read back
    draw_frame(app);
    std::fclose(app.video_out);
    app.video_out = nullptr;
    int w = 0, h = 0, n = 0;
    zumi_window_size(app.window, &w, &h);
    for (int y = row0; y < row1 && y < h; y++)
        for (int x = 0; x < w; x++) {
            size_t i = (size_t(h - 1 - y) * size_t(w) + size_t(x)) * 3;
            if (app.pixels[i] > 150 && app.pixels[i + 1] > 150 && app.pixels[i + 2] > 150) n++;
        }
    return n;
}

// With RUTLINE_KEEP_FRAMES naming a folder, the game's own screenshot key
// saves the next frame there (to be looked at).
void keep_frame(App& app, const std::string& name) {
    const char* keep = std::getenv("RUTLINE_KEEP_FRAMES");
    if (!keep) return;
    std::string before = console_last_messages(1);
    app.screenshot_pending = true;  // what the screenshot key asks for, also under a menu page
    run_frame(app);
    std::string said = console_last_messages(1);
    size_t q = said.find('"');
    if (said == before || q == std::string::npos) return;
    std::string file = said.substr(q + 1, said.find('"', q + 1) - q - 1);
    std::error_code ec;
    fs::copy_file(home_folder() + file, fs::path(keep) / (name + ".png"), fs::copy_options::overwrite_existing, ec);
}

// Joining from the command line while a robot already holds the race: the
// game warms up on the server's race. Before the server's first tic the
// loaded race does not move; a menu page and the pause key do not stop it;
// behind the server before the gate drop it catches up at up to 4x; the ping
// line, the riders table, chat, the setup-change report and a changed rider
// description reach the server; quitting sends one disconnect.
TEST_F(ServerGame, JoinsFromTheCommandLineAndRidesOnTheServersClock) {
    start_server({"--lobby", "1", "--gate-drop", "25", "--laps", "1", "--intermission", "600", "--seconds", "200"});
    start_robot(120);
    ASSERT_TRUE(server.wait_for("start 1: 1 riders", 30)) << server.output();
    static App app;
    start_game(app, "video_mode=Windowed\ndraw_ping=1\nname=Tester\nnumber=7\nrecord=Yes\n",
               {"--connect", "rutline:" + address, "--fake-lag", "60"});
    EXPECT_EQ(app.program.menu, MENU_NONE);
    EXPECT_FALSE(app.track_loaded);
    EXPECT_EQ(app.program.config.server_name, address);
    EXPECT_EQ(app.program.config.server_name_hist[0], address);

    // Loaded but before the server's first tic (60 ms of fake lag on every
    // datagram): no tic runs.
    const NetClient& net = app.world.net;
    const Race* loaded = nullptr;
    int tic_at_load = 0, frames_waiting = 0;
    ASSERT_TRUE(frames_until(app, 30, [&] {
        if (app.track_loaded && app.world.race.get() != loaded) {
            loaded = app.world.race.get();
            tic_at_load = loaded->tic;
        }
        if (loaded && net.estimated_server_tic == 0) {
            frames_waiting++;
            EXPECT_EQ(app.world.race->tic, tic_at_load);
        }
        return net.state == NET_RACING;
    })) << server.output();
    EXPECT_GT(frames_waiting, 0);
    Race& g = *app.world.race;
    ASSERT_FALSE(g.race_place);  // the roster was fixed: warming up
    const int own = int(net.own_slot);
    EXPECT_EQ(local_ridden_slot(app), own);
    EXPECT_TRUE(world_recording_demo(app.world)) << "\"Record Demo\" records server races too";

    // Behind the server before the gate drop: up to 4x until caught up
    // (unscaled it would be 1x; a loaded machine's long frames lower the
    // rate, never past 4x).
    ASSERT_LT(g.tic + 4 * TICS_PER_SECOND, g.gate_drop_tic);
    g.tic -= 2 * TICS_PER_SECOND;
    int from = g.tic;
    double t0 = zumi_time();
    frames_for(app, 0.3);
    double rate = double(g.tic - from) / (zumi_time() - t0) / TICS_PER_SECOND;
    EXPECT_GT(rate, 1.8);
    EXPECT_LT(rate, 4.2);
    EXPECT_TRUE(frames_until(app, 3, [&] { return std::abs(g.tic - int(net.estimated_server_tic)) < 16; }))
        << g.tic << " " << net.estimated_server_tic;

    // Warming up, the frame says so.
    const int warmup_row = int(240 * 0.16);
    EXPECT_GT(white_pixels(app, warmup_row, warmup_row + 240 / 22), 80);
    keep_frame(app, "warmup");

    // Pause is ignored; under a menu page the race goes on.
    press(app, binding_key(app, BIND_PAUSE));
    EXPECT_FALSE(app.program.paused);
    press(app, menu_code(app, "esc"));
    ASSERT_EQ(app.program.menu, MENU_MAIN);
    from = g.tic;
    frames_for(app, 0.5);
    EXPECT_GT(g.tic - from, 40);
    press(app, menu_code(app, "esc"));
    ASSERT_EQ(app.program.menu, MENU_NONE);

    // The ping line, and the riders table: the robot and the player.
    StatusInputs s;
    s.draw_ping = app.program.config.draw_ping != 0;
    EXPECT_TRUE(s.draw_ping);
    fill_status_from_world(app.world, s);
    ASSERT_TRUE(s.ping_known);
    EXPECT_GE(s.ping_ms, 0);
    std::vector<std::string> lines = status_lines(s);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("Ping - ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("ms offset)"), std::string::npos) << lines[0];
    std::vector<MenuTableRow> rows = program_menu_host(app).server_riders();
    ASSERT_EQ(rows.size(), 2u);
    std::map<std::string, std::vector<std::string>> by_name;
    for (const MenuTableRow& r : rows) by_name[r.cells.at(4)] = r.cells;
    ASSERT_EQ(by_name.count("Tester"), 1u);
    EXPECT_EQ(by_name["Tester"].at(0), std::to_string(own));
    EXPECT_EQ(by_name["Tester"].at(2), "7");
    EXPECT_FALSE(by_name["Tester"].at(3).empty());  // the bike
    ASSERT_EQ(by_name.count("Robo"), 1u);
    EXPECT_EQ(by_name["Robo"].at(2), "42");
    // A picture of the page with its table.
    press(app, menu_code(app, "esc"));
    press_times(app, menu_code(app, "down"), 4);
    press(app, menu_code(app, "enter"));
    ASSERT_EQ(app.program.menu, MENU_MULTIPLAYER);
    keep_frame(app, "multiplayer");
    press(app, menu_code(app, "esc"));

    // Chat and the setup-change report reach the server as chat lines.
    chat_line(app, "hello server");
    EXPECT_TRUE(server.wait_for(": Tester: hello server", 0.1) ||
                frames_until(app, 5, [&] { return server.output().find(": Tester: hello server") != std::string::npos; }))
        << server.output();
    read_setup_line("leveling", "5");
    Bike* bike = world_bike(app.world, own);
    ASSERT_NE(bike, nullptr);
    dBodySetLinearVel(bike->bodies[FRAME], 0, 0, 0);  // standing: the change goes onto the bike
    ASSERT_TRUE(apply_setup_to_viewed_bike(app));
    app.program.setup_watch.next_report = app.program.timing.real_time;  // the report is due
    const std::string report = "Tester: [SPAM] Setup change l" + std::string(39, '-');
    EXPECT_TRUE(frames_until(app, 5, [&] { return server.output().find(report) != std::string::npos; }))
        << server.output();

    // A new name typed on "Bike Setup" waits until the page is left.
    press(app, menu_code(app, "esc"));
    press_times(app, menu_code(app, "down"), 5);
    press(app, menu_code(app, "enter"));
    ASSERT_EQ(app.program.menu, MENU_BIKE_SETUP);
    press_times(app, menu_code(app, "down"), 4);  // "Name"
    press(app, 'X');
    const std::string renamed = "'" + setup_text("name") + "'";
    ASSERT_NE(renamed, "'Tester'");
    frames_for(app, 1.5);
    EXPECT_EQ(server.output().find(renamed), std::string::npos);
    press(app, menu_code(app, "esc"));
    EXPECT_TRUE(frames_until(app, 5, [&] { return server.output().find(renamed) != std::string::npos; }))
        << server.output();

    // Quitting: one disconnect.
    const std::string leave = "leave " + std::to_string(own) + ": disconnect";
    EXPECT_EQ(app_shutdown(app), 0);
    EXPECT_TRUE(server.wait_for(leave, 5)) << server.output();
    EXPECT_EQ(count_of(server.output(), "leave " + std::to_string(own) + ":"), 1u);
}

// From the Multiplayer page: offline chat says so; "Connect" with the typed
// address joins and the button then reads "Disconnect"; the console's
// sendfile reaches the server, which denies it; Request Restart
// gives race 2; Disconnect leaves; connected again, "New Race" ends the
// connection with one disconnect and rides offline.
TEST_F(ServerGame, TheMultiplayerPageConnectsRestartsAndDisconnects) {
    start_server({"--lobby", "1", "--gate-drop", "3", "--laps", "1", "--intermission", "600", "--seconds", "200"});
    static App app;
    start_game(app, "video_mode=Windowed\nname=Paged\n", {});
    ASSERT_EQ(app.program.menu, MENU_MAIN);
    press(app, menu_code(app, "esc"));
    chat_line(app, "anyone?");
    EXPECT_NE(console_last_messages(3).find("Not connected to server"), std::string::npos) << console_last_messages(3);

    auto multiplayer_page = [&] {
        press(app, menu_code(app, "esc"));
        if (app.program.menu != MENU_MAIN) press(app, menu_code(app, "esc"));
        ASSERT_EQ(app.program.menu, MENU_MAIN);
        press_times(app, menu_code(app, "down"), 4);
        press(app, menu_code(app, "enter"));
        ASSERT_EQ(app.program.menu, MENU_MULTIPLAYER);
    };
    auto connect_button = [&] { return menu_page_items(app.menus, MENU_MULTIPLAYER, program_menu_host(app)).at(1).label; };
    auto connect = [&] {
        multiplayer_page();
        app.program.config.server_name.clear();
        press_times(app, menu_code(app, "down"), 3);  // "Server"
        type(app, address);
        EXPECT_EQ(app.program.config.server_name, address);
        press_times(app, menu_code(app, "up"), 2);
        press(app, menu_code(app, "enter"));  // "Connect"
        EXPECT_EQ(app.program.menu, MENU_NONE);
        ASSERT_TRUE(frames_until(app, 30, [&] { return app.world.net.state == NET_RACING; })) << server.output();
    };
    connect();
    const int own = int(app.world.net.own_slot);
    EXPECT_TRUE(app.world.race->race_place);
    multiplayer_page();
    EXPECT_EQ(connect_button(), "Disconnect");
    std::vector<MenuTableRow> rows = program_menu_host(app).server_riders();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].cells.at(0), std::to_string(own));
    EXPECT_EQ(rows[0].cells.at(4), "Paged");

    // The console's sendfile goes to the connection, which offers the file;
    // this server takes none.
    fs::create_directories(dirs.root / "game" / "Rutline" / "outgoing");
    std::ofstream(dirs.root / "game" / "Rutline" / "outgoing" / "lap.txt") << "lap times\n";
    press(app, menu_code(app, "esc"));
    chat_line(app, "/sendfile lap.txt");
    EXPECT_NE(console_last_messages(3).find("Sending file"), std::string::npos) << console_last_messages(3);
    EXPECT_TRUE(frames_until(app, 5, [] { return console_last_messages(5).find("Send file denied") != std::string::npos; }))
        << console_last_messages(5);

    multiplayer_page();
    press_times(app, menu_code(app, "down"), 2);
    press(app, menu_code(app, "enter"));  // "Request Restart"
    EXPECT_EQ(app.program.menu, MENU_NONE);
    EXPECT_TRUE(frames_until(app, 10, [&] { return app.world.net.race == 2 && app.world.net.state == NET_RACING; }))
        << server.output();
    EXPECT_NE(server.output().find("restart 2"), std::string::npos);

    multiplayer_page();
    press(app, menu_code(app, "down"));
    press(app, menu_code(app, "enter"));  // "Disconnect": the server answers
    EXPECT_TRUE(frames_until(app, 5, [&] { return !app_connected(app); }));
    EXPECT_EQ(connect_button(), "Connect");
    EXPECT_TRUE(server.wait_for("leave " + std::to_string(own) + ": disconnect", 5)) << server.output();

    connect();
    const int again = int(app.world.net.own_slot);
    press(app, menu_code(app, "esc"));
    ASSERT_EQ(app.program.menu, MENU_MAIN);
    press(app, menu_code(app, "enter"));  // "New Race"
    ASSERT_EQ(app.program.menu, MENU_NEW_RACE);
    press(app, menu_code(app, "down"));
    console_clear_history();
    press(app, menu_code(app, "enter"));  // "Start"
    EXPECT_FALSE(app_connected(app));
    EXPECT_EQ(count_of(console_last_messages(20), "Disconnecting"), 1u) << console_last_messages(20);
    EXPECT_NE(local_ridden_slot(app), NO_SLOT);
    EXPECT_FALSE(app.world.connected);
    EXPECT_TRUE(server.wait_for("leave " + std::to_string(again) + ": disconnect", 5)) << server.output();
    int from = app.world.race->tic;
    frames_for(app, 0.3);
    EXPECT_GT(app.world.race->tic, from);  // riding offline
    EXPECT_EQ(app_shutdown(app), 0);
}

// One game in a forked child: start-up and the main loop with --connect,
// throttle held from the gate drop, an optional chat line a second later.
// Writes what it saw to `report`: the other bike's states and travel, its
// own travel, and its console history.
[[noreturn]] void ride_in_child(const fs::path& home, const std::string& address, const std::string& chat,
                                const fs::path& report) {
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    reset_search_folders();
    static App app;
    std::vector<std::string> args{"rutline", "--width", "160", "--height", "120", "--connect", address};
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    if (app_start(app, int(argv.size()), argv.data()) != START_CONTINUE) _exit(3);
    std::map<int, double> moved;   // slot: ft travelled
    std::map<int, Vec3> last;
    bool throttle = false, chatted = chat.empty();
    double end = zumi_time() + 60;
    int drop = -1;
    while (zumi_time() < end) {
        run_frame(app);
        const Race* g = app.world.race.get();
        if (!app.track_loaded || !g || app.world.net.state != NET_RACING) continue;
        drop = g->gate_drop_tic;
        for (int s = 0; s < SLOT_COUNT; s++) {
            if (!g->slots[size_t(s)].bike) continue;
            Vec3 p = world_frame_position(app.world, s);
            if (last.count(s)) moved[s] += double(length(p - last[s]));
            last[s] = p;
        }
        if (!throttle && g->tic >= drop) {
            throttle = true;
            handle_event(app, {binding_key(app, BIND_THROTTLE), true, zumi_time()});
        }
        if (!chatted && g->tic >= drop + TICS_PER_SECOND) {
            chatted = true;
            chat_line(app, chat);
            keep_frame(app, "child_" + chat.substr(chat.size() - 1));
        }
        if (g->tic >= drop + 12 * TICS_PER_SECOND) break;
    }
    std::ofstream out(report);
    const NetClient& n = app.world.net;
    out << "own " << n.own_slot << " state " << int(n.state) << " tic " << (app.world.race ? app.world.race->tic : -1)
        << " drop " << drop << "\n";
    for (int s = 0; s < SLOT_COUNT; s++)
        if (moved.count(s))
            out << "slot " << s << " states " << n.slots[size_t(s)].states_taken << " moved " << moved[s] << "\n";
    for (int i = 0; i < console_history_count(); i++) out << "console: " << console_history_line(i);
    out.close();
    keep_frame(app, "child_end_" + std::to_string(n.own_slot));
    _exit(app_shutdown(app));
}

struct SlotSeen {
    long long states = -1;
    double moved = -1;
};
std::map<int, SlotSeen> slots_seen(const std::string& report) {
    std::map<int, SlotSeen> out;
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);) {
        int slot = 0;
        long long states = 0;
        double moved = 0;
        if (std::sscanf(line.c_str(), "slot %d states %lld moved %lf", &slot, &states, &moved) == 3)
            out[slot] = {states, moved};
    }
    return out;
}

// The real program twice: two children each run the game's start-up and
// main loop offscreen with --connect and hold the throttle from the gate
// drop; A chats. B's console holds A's line; each sees the other's states
// arrive and the other's bike move, and its own bike moves.
TEST_F(ServerGame, TwoGamesRaceEachOtherAndChat) {
    start_server({"--lobby", "3", "--gate-drop", "4", "--laps", "1", "--intermission", "600", "--seconds", "200"});
    fs::path home_a = dirs.game_home("a", "video_mode=Windowed\nname=Anna\nnumber=11\n");
    fs::path home_b = dirs.game_home("b", "video_mode=Windowed\nname=Bert\nnumber=22\n");
    fs::path report_a = dirs.root / "a.report", report_b = dirs.root / "b.report";
    pid_t a = fork();
    if (a == 0) ride_in_child(home_a, address, "hello from A", report_a);
    pid_t b = fork();
    if (b == 0) ride_in_child(home_b, address, "", report_b);
    auto wait_child = [](pid_t pid) {
        for (int i = 0; i < 90 * 20; i++) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            usleep(50000);
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -2;
    };
    EXPECT_EQ(wait_child(a), 0);
    EXPECT_EQ(wait_child(b), 0);
    std::string ra = slurp(report_a), rb = slurp(report_b);
    int own_a = -1, own_b = -1;
    ASSERT_EQ(std::sscanf(ra.c_str(), "own %d", &own_a), 1) << ra;
    ASSERT_EQ(std::sscanf(rb.c_str(), "own %d", &own_b), 1) << rb;
    ASSERT_NE(own_a, own_b);
    EXPECT_NE(ra.find("state 11"), std::string::npos) << ra;
    EXPECT_NE(rb.find("state 11"), std::string::npos) << rb;
    std::map<int, SlotSeen> seen_a = slots_seen(ra), seen_b = slots_seen(rb);
    // The other's states arrived (32 a second for over 12 s) and its bike
    // moved; the own bike moved under the throttle.
    EXPECT_GT(seen_a[own_b].states, 300) << ra;
    EXPECT_GT(seen_b[own_a].states, 300) << rb;
    EXPECT_GT(seen_a[own_b].moved, 100) << ra;
    EXPECT_GT(seen_b[own_a].moved, 100) << rb;
    EXPECT_GT(seen_a[own_a].moved, 100) << ra;
    EXPECT_GT(seen_b[own_b].moved, 100) << rb;
    EXPECT_NE(rb.find("console: Anna: hello from A"), std::string::npos) << rb;
    EXPECT_NE(server.output().find(": Anna: hello from A"), std::string::npos) << server.output();
}

}  // namespace
