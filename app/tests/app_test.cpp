// The game program end to end, offscreen: start-up, frames in the sky
// colour written as PPM, recorded audio, "close" on SIGTERM, the shutdown
// lines; and input events assigned to tics through the window's queue.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <set>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "app/app.h"
#include "image/image.h"
#include "physics/bike.h"
#include "physics/catalogue.h"
#include "physics/recorded.h"
#include "physics/ride.h"

namespace {

namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    TempDir() {
        char tmpl[] = "/tmp/app_testXXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
};

// A key pressed and released in a frame of its own, as a player presses it.
void press(App& app, int code) {
    app.menu_page_changed = false;
    handle_event(app, {code, true, zumi_time()});
    handle_event(app, {code, false, zumi_time()});
}
// From the main menu: "New Race", then "Start" (one below) with the keys.
void new_race_from_menu(App& app) {
    const int enter = app.menu_key_codes[4], down = app.menu_key_codes[1];
    press(app, enter);
    press(app, down);
    press(app, enter);
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A PPM frame's header "P6\nW H\n255\n" at byte p: its length, 0 when
// there is none. The single line feed after 255 is matched by hand: a
// scanf "\n" would also swallow pixel bytes that look like white space.
size_t ppm_header(const std::string& s, size_t p, int& width, int& height) {
    int consumed = 0;
    if (std::sscanf(s.c_str() + p, "P6\n%d %d\n255%n", &width, &height, &consumed) != 2 || consumed == 0) return 0;
    if (p + size_t(consumed) >= s.size() || s[p + size_t(consumed)] != '\n') return 0;
    return size_t(consumed) + 1;
}

// Whole frames at the start of a PPM stream.
int complete_frames(const std::string& s) {
    int count = 0, w = 0, h = 0;
    for (size_t p = 0, n; (n = ppm_header(s, p, w, h)) > 0; count++) {
        p += n + size_t(w) * size_t(h) * 3;
        if (p > s.size()) break;
    }
    return count;
}

struct GameRun {
    int status = -1;
    std::string out, err;
};

// Runs the game with the given arguments and environment. After
// `frames_before_term` PPM frames have arrived on standard output (0: never)
// it sends SIGTERM; a run that has not ended after 60 s is killed. With
// `stall_pipe` the test stops reading for a while and signals again and
// again meanwhile, so the signals find the game waiting to write.
// With `file_size_limit` (bytes) no file the game writes may grow past it:
// its writes fail as on a full disk (the signal that would end it is
// ignored).
GameRun run_game(const std::vector<std::string>& args, const std::vector<std::string>& env, int frames_before_term,
                 bool stall_pipe = false, long file_size_limit = -1) {
    int out_pipe[2], err_pipe[2];
    EXPECT_EQ(pipe(out_pipe), 0);
    EXPECT_EQ(pipe(err_pipe), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(err_pipe[0]);
        for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
        if (file_size_limit >= 0) {
            rlimit limit{rlim_t(file_size_limit), rlim_t(file_size_limit)};
            setrlimit(RLIMIT_FSIZE, &limit);
            signal(SIGXFSZ, SIG_IGN);
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(RUTLINE_EXE));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(RUTLINE_EXE, argv.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    GameRun r;
    bool termed = false;
    bool out_open = true, err_open = true;
    double start = zumi_time();
    while (out_open || err_open) {
        pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
        poll(fds, 2, 100);
        char buf[65536];
        for (int i = 0; i < 2; i++) {
            if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                (i == 0 ? out_open : err_open) = false;
                continue;
            }
            (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
        }
        if (!termed && frames_before_term > 0) {
            if (complete_frames(r.out) > frames_before_term) {
                for (int i = 0; stall_pipe && i < 25; i++) {
                    kill(pid, SIGTERM);
                    zumi_sleep(0.02);
                }
                kill(pid, SIGTERM);
                termed = true;
            }
        }
        if (zumi_time() - start > 60) {
            kill(pid, SIGKILL);
            ADD_FAILURE() << "the game did not end";
            break;
        }
    }
    close(out_pipe[0]);
    close(err_pipe[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return r;
}

struct Frame {
    int width = 0, height = 0;
    std::string rgb;
};

std::vector<Frame> parse_ppm_stream(const std::string& s) {
    std::vector<Frame> frames;
    size_t p = 0;
    while (p < s.size()) {
        Frame f;
        size_t consumed = ppm_header(s, p, f.width, f.height);
        if (consumed == 0) {
            ADD_FAILURE() << "bad PPM header at byte " << p;
            break;
        }
        p += consumed;
        size_t n = static_cast<size_t>(f.width) * static_cast<size_t>(f.height) * 3;
        if (p + n > s.size()) {
            ADD_FAILURE() << "truncated frame";
            break;
        }
        f.rgb = s.substr(p, n);
        p += n;
        frames.push_back(f);
    }
    return frames;
}

struct GameFixture : ::testing::Test {
    TempDir dir;
    fs::path data, home;
    std::vector<std::string> env;
    void SetUp() override {
        data = dir.path / "data";
        home = dir.path / "home";
        fs::create_directories(data);
        fs::create_directories(home);
        env = {"QZ_HOME=" + data.string(), "XDG_DATA_HOME=" + home.string(), "SDL_VIDEODRIVER=offscreen",
               "SDL_AUDIODRIVER=dummy", "ZUMI_OPTIONS="};
    }
    // A track folder: the track list needs only its height field file.
    void add_fixture_track() {
        fs::create_directories(data / "tracks" / "fixture");
        std::ofstream(data / "tracks" / "fixture" / "terrain.hf") << "fixture\n";
    }
    std::string lastlog() { return read_file(home / "Rutline" / "lastlog.txt"); }
    // The generated default data with its configured track, played windowed.
    void use_generated_data() {
        const char* generated = std::getenv("QZ_HOME");
        ASSERT_NE(generated, nullptr);
        env[0] = std::string("QZ_HOME=") + generated;
        fs::create_directories(home / "Rutline");
        std::ofstream(home / "Rutline" / "config") << "video_mode=Windowed\n";
    }
};

TEST_F(GameFixture, RecordsSkyFramesAndAudioAndClosesOnSigterm) {
    use_generated_data();
    fs::path audio = dir.path / "audio.raw";
    GameRun r = run_game({"--lock-fps", "30", "--record-video", "--width=96", "--height", "64", "--record-audio",
                          audio.string()},
                         env, 6);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<Frame> frames = parse_ppm_stream(r.out);
    ASSERT_GE(frames.size(), 6u);
    // The track is drawn: no longer the bare clear colour, and the ground
    // in several hues.
    for (const Frame& f : frames) {
        ASSERT_EQ(f.width, 96);
        ASSERT_EQ(f.height, 64);
        std::set<int> hues;
        int clear = 0;
        for (size_t i = 0; i < f.rgb.size(); i += 3) {
            auto c = [&f, i](size_t k) { return int(static_cast<uint8_t>(f.rgb[i + k])); };
            clear += c(0) == 50 && c(1) == 153 && c(2) == 204;
            hues.insert((c(0) >> 4) << 8 | (c(1) >> 4) << 4 | (c(2) >> 4));
        }
        EXPECT_LT(clear, 96 * 64 / 2);
        EXPECT_GE(hues.size(), 3u);
        // The stream's first row is the picture's top: sky, bluer than red
        // (the ground at the bottom is the other way round).
        long red = 0, blue = 0;
        for (int x = 0; x < f.width; x++) red += uint8_t(f.rgb[size_t(x) * 3]), blue += uint8_t(f.rgb[size_t(x) * 3 + 2]);
        EXPECT_GT(blue, red + 20 * f.width);
    }
    std::string log = lastlog();
    EXPECT_NE(log.find("Rutline version 2021-03-31-1566 snapshot\n"), std::string::npos);
    EXPECT_NE(log.find("GL_VERSION: "), std::string::npos);
    // The track's load, then the shutdown lines, in their order.
    size_t at = 0;
    for (const char* line : {"Resetting\n", "Scanning\n", "Loading bikes\n", "Freeing memory (1)\n", "Closing input devices\n", "Closing audio\n",
                             "Writing config files\n", "Freeing memory (2)\n", "Freeing memory (3)\n",
                             "Freeing file list\n", "Freeing memory (4)\n", "Deleting textures\n",
                             "Deleting models\n", "Window shutdown complete\n"}) {
        size_t found = log.find(line, at);
        EXPECT_NE(found, std::string::npos) << line << log;
        if (found != std::string::npos) at = found;
    }
    // Audio: exactly 1380 bytes for every tic run.
    int frames_drawn = 0, tics = 0;
    size_t stats = log.find("Frames drawn: ");
    ASSERT_NE(stats, std::string::npos);
    ASSERT_EQ(std::sscanf(log.c_str() + stats, "Frames drawn: %d, tics run: %d", &frames_drawn, &tics), 2);
    EXPECT_GT(tics, 0);
    EXPECT_EQ(fs::file_size(audio), static_cast<uintmax_t>(tics) * 1380u);
    EXPECT_EQ(static_cast<int>(frames.size()), frames_drawn);
    // The configuration was written at the orderly exit: the test's file had
    // one line, the writer writes every setting.
    std::string config = read_file(home / "Rutline" / "config");
    EXPECT_NE(config.find("\nmap_scale=1.000000\n"), std::string::npos) << config;
    EXPECT_NE(config.find("\nscreenshot_key=(k)s\n"), std::string::npos) << config;
}

// A termination signal that arrives while a large frame waits for room in the
// video pipe still lets that frame end whole; every frame written is complete.
TEST_F(GameFixture, TerminationWhileWritingVideoFinishesTheFrame) {
    use_generated_data();
    for (int run = 0; run < 2; run++) {
        // 640 x 480 frames are 921600 bytes: the pipe holds a small part.
        GameRun r = run_game({"--lock-fps", "60", "--record-video", "--width=640", "--height", "480"}, env, 2, true);
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<Frame> frames = parse_ppm_stream(r.out);
        EXPECT_GE(frames.size(), 2u);
        EXPECT_EQ(lastlog().find("Video recording stopped"), std::string::npos) << "run " << run;
    }
}

// --super-debug: the track list's folder and name pairs, the track being
// loaded and its height digest (40 hex digits) go to the log; without it none.
TEST_F(GameFixture, DebugLevelsLogTheTrackListAndTheHeightDigest) {
    use_generated_data();
    const std::regex digest("\\] [0-9a-f]{40}\n");
    for (bool debug : {true, false}) {
        std::vector<std::string> args = {"--lock-fps", "30", "--record-video", "--width=64", "--height", "48"};
        if (debug) args.push_back("--super-debug");
        GameRun r = run_game(args, env, 1);
        EXPECT_EQ(r.status, 0) << r.err;
        std::string log = lastlog();
        EXPECT_EQ(log.find("veviredoze -> ") != std::string::npos, debug) << log;
        EXPECT_EQ(log.find("Loading 'veviredoze'\n") != std::string::npos, debug) << log;
        EXPECT_EQ(std::regex_search(log, digest), debug) << log;
    }
}

TEST_F(GameFixture, AnUnreadableTrackLeavesTheSkyAndNoTics) {
    add_fixture_track();  // its height field file is not one
    fs::create_directories(home / "Rutline");
    std::ofstream(home / "Rutline" / "config") << "video_mode=Windowed\ntrack=fixture\n";
    GameRun r = run_game({"--lock-fps", "30", "--record-video", "--width=32", "--height", "16"}, env, 3);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string log = lastlog();
    EXPECT_NE(log.find("No track loaded\n"), std::string::npos) << log;
    EXPECT_NE(log.find(", tics run: 0\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Window shutdown complete\n"), std::string::npos);
}

// The game offscreen, configured to ride a hostile copy of the default track
// with one file spoilt: it never hangs or aborts, the log names the trouble,
// and it rides either what could be read or, when the track is refused, the
// default track instead.
TEST_F(GameFixture, HostileTracksNeverHangAndTheGameRidesASoundOne) {
    const char* generated = std::getenv("QZ_HOME");
    ASSERT_NE(generated, nullptr);
    env[0] = std::string("QZ_HOME=") + generated;
    const fs::path track = home / "Rutline" / "hostile";
    auto gates = [](const std::string& model, const std::string& shape) {
        return "startinggate:\n[130 0 791.75] -1.570796 " + model + " @startgate.ppm " + shape + "\ncheckpoints:\n";
    };
    auto fifo = [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0) << p; };
    const struct {
        const char* what;
        std::function<void()> spoil;
        bool refused;         // the default track is ridden instead
        const char* message;  // in the log
    } cases[] = {
        {"timing_gates 2 GB, sparse", [&] { fs::resize_file(track / "timing_gates", 2000000000); }, false,
         "'@hostile/timing_gates' is larger than 50331648 bytes: not read"},
        {"tilemap.gz inflating past the cap",
         [&] {
             fs::remove(track / "tilemap");
             ASSERT_EQ(std::system(("head -c 52000000 /dev/zero | gzip -1 > '" + (track / "tilemap.gz").string() + "'").c_str()), 0);
         },
         true, "'@hostile/tilemap' is larger than 50331648 bytes: not read"},
        {"a gate model /dev/zero", [&] { std::ofstream(track / "timing_gates") << gates("/dev/zero", "@startgate.shp"); }, false,
         "timing_gates names '/dev/zero', outside the data folders: refused"},
        {"timing_gates a FIFO", [&] { fs::remove(track / "timing_gates"); fifo(track / "timing_gates"); }, false,
         "timing_gates' is not a regular file: not read"},
        {"a gate shape naming a FIFO",
         [&] {
             fifo(home / "Rutline" / "pipe.shp");
             std::ofstream(track / "timing_gates") << gates("@startgate.qm", "@pipe.shp");
         },
         false, "pipe.shp' is not a regular file: not read"},
        {"17-byte terrain.hf declaring exponent 11", [&] { std::ofstream(track / "terrain.hf") << "11 1.0 0.0 1.0\n"; },
         true, "Bad shading dimensions"},
        {"tileinfo with a million bad friction lines",
         [&] {
             std::string text;
             for (int i = 0; i < 1000000; i++) text += "friction 1\n";
             std::ofstream(track / "tileinfo", std::ios::app) << text << "addtile\n";
         },
         false, "tileinfo warning: bad friction parameters (... and 999,995 more)"},
    };
    for (const auto& c : cases) {
        fs::remove_all(home / "Rutline");
        fs::create_directories(track);
        fs::copy(fs::path(generated) / "veviredoze", track);
        std::ofstream(home / "Rutline" / "config") << "video_mode=Windowed\ntrack=hostile\n";
        c.spoil();
        GameRun r = run_game({"--lock-fps", "30", "--record-video", "--width=32", "--height", "16"}, env, 3);
        EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
        std::string log = lastlog();
        EXPECT_NE(log.find(c.message), std::string::npos) << c.what << "\n" << log.substr(0, 4000);
        EXPECT_EQ(log.find("No track loaded"), std::string::npos) << c.what;
        EXPECT_EQ(log.find("Track \"hostile\" could not be loaded: loading \"veviredoze\" instead") != std::string::npos,
                  c.refused)
            << c.what;
        EXPECT_EQ(log.find(", tics run: 0\n"), std::string::npos) << c.what;
        EXPECT_NE(log.find("Window shutdown complete\n"), std::string::npos) << c.what;
        EXPECT_LT(log.size(), 200000u) << c.what;  // no flood
    }
}

// --lock-fps takes 1 to 1000 frames a second (0: none); a value past that
// is a bad option value. Every run ends promptly on SIGTERM.
TEST_F(GameFixture, TheFrameLockIsBoundedAndSigtermEndsTheGame) {
    use_generated_data();
    const struct {
        const char* lock;
        int status;
        const char* err;
    } cases[] = {
        {"--lock-fps=4294967296", 1, "Bad arg for --lock-fps\n"},
        {"--lock-fps=100000", 1, "Bad arg for --lock-fps\n"},
        {"--lock-fps=0.5", 1, "Bad arg for --lock-fps\n"},
        {"--lock-fps=1000", 0, ""},
        {"--lock-fps=1", 0, ""},
    };
    for (const auto& c : cases) {
        double start = zumi_time();
        GameRun r = run_game({c.lock, "--record-video", "--width=32", "--height", "16"}, env, 2);
        EXPECT_EQ(r.status, c.status) << c.lock << "\n" << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.lock << "\n" << r.err;
        EXPECT_LT(zumi_time() - start, 20) << c.lock;
    }
}

// A data folder of links to every entry of the generated one, so a file
// written into it shows and the build's own stays clean.
fs::path linked_data_folder(const fs::path& at) {
    const char* generated = std::getenv("QZ_HOME");
    fs::create_directories(at);
    if (generated)
        for (const fs::directory_entry& e : fs::directory_iterator(generated))
            if (e.path().filename() != "Rutline") fs::create_symlink(e.path(), at / e.path().filename());
    return at;
}

// Without a home folder to write into, nothing goes into the data folder
// (the installation's): standard error says the settings were not saved.
TEST_F(GameFixture, NothingIsSavedIntoTheDataFolder) {
    fs::path linked = linked_data_folder(dir.path / "linked");
    std::ofstream(dir.path / "not-a-folder") << "a file where the home folder should be\n";
    env[0] = "QZ_HOME=" + linked.string();
    env[1] = "XDG_DATA_HOME=" + (dir.path / "not-a-folder").string();
    GameRun r = run_game({"--lock-fps", "30", "--record-video"}, env, 3);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("The settings could not be saved to '" + (dir.path / "not-a-folder").string() +
                         "/Rutline/config': Not a directory\n"),
              std::string::npos)
        << r.err;
    for (const char* file : {"config", "lastlog.txt", "demos"}) EXPECT_FALSE(fs::exists(linked / file)) << file;
}

// A full disk (no file may grow past 1 KB): the settings file keeps what it
// held, and standard error says that the settings were not saved and where
// the log stops.
TEST_F(GameFixture, AFullDiskIsSaidOnStandardError) {
    use_generated_data();
    const fs::path config = home / "Rutline" / "config";
    GameRun r = run_game({"--lock-fps", "30", "--record-video", "--width=32", "--height", "16"}, env, 3, false, 1024);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(config), "video_mode=Windowed\n");
    EXPECT_NE(r.err.find("The settings could not be saved to '" + config.string() + "': File too large\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Can't write the log '" + (home / "Rutline" / "lastlog.txt").string() +
                         "' (File too large): it ends before this line: "),
              std::string::npos)
        << r.err;
}

// The readers only the game uses: a lighting value that is not a number and
// a sound definition line that does not read keep their defaults, and the
// log says so once.
TEST_F(GameFixture, DamagedLightingAndSoundDefinitionsAreSaid) {
    const char* generated = std::getenv("QZ_HOME");
    ASSERT_NE(generated, nullptr);
    env[0] = std::string("QZ_HOME=") + generated;
    const fs::path folder = home / "Rutline", track = folder / "damaged";
    const struct {
        const char* what;
        std::function<void()> spoil;
        const char* message;
    } cases[] = {
        {"lighting with nan", [&] { std::ofstream(track / "lighting", std::ios::app) << "fog [ nan 1 1 ] 0.1\n"; },
         "lighting: 1 value(s) do not read or are not finite numbers; their defaults are kept (first: 'fog [ nan 1 1 ] "
         "0.1')"},
        {"sound definitions with nan",
         [&] {
             for (const char* c : {"50", "125", "250", "250f", "450f"})
                 std::ofstream(folder / (std::string("default") + c + ".braap")) << "pipe 5\nminrpm nan\n";
         },
         "1 line(s) not understood (first: 'minrpm nan'); defaults kept for them"},
    };
    for (const auto& c : cases) {
        fs::remove_all(folder);
        fs::create_directories(track);
        fs::copy(fs::path(generated) / "veviredoze", track);
        std::ofstream(folder / "config") << "video_mode=Windowed\ntrack=damaged\n";
        c.spoil();
        // Engine voices (and their sound definitions) need sound output: the recorded mix.
        GameRun r = run_game({"--lock-fps", "30", "--record-video", "--width=32", "--height", "16", "--record-audio",
                              (dir.path / "audio.raw").string()},
                             env, 3);
        EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
        std::string log = lastlog();
        size_t at = log.find(c.message);
        EXPECT_NE(at, std::string::npos) << c.what << "\n" << log.substr(0, 6000);
        if (at != std::string::npos) {
            EXPECT_EQ(log.find(c.message, at + 1), std::string::npos) << c.what << ": once";
        }
    }
}

TEST_F(GameFixture, EndsWithoutDataOrTracksOrOnABadOption) {
    GameRun no_data = run_game({}, env, 0);
    EXPECT_EQ(no_data.status, 0);
    EXPECT_NE(no_data.err.find("Can't find game data"), std::string::npos) << no_data.err;

    fs::create_directories(data / "tracks");
    GameRun no_tracks = run_game({}, env, 0);
    EXPECT_EQ(no_tracks.status, 1);
    EXPECT_NE(no_tracks.err.find("No tracks found\n"), std::string::npos) << no_tracks.err;
    EXPECT_NE(lastlog().find("Window shutdown complete\n"), std::string::npos);

    add_fixture_track();
    GameRun bad = run_game({"--nope"}, env, 0);
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("bad option '--nope'\n"), std::string::npos) << bad.err;
}

TEST(EventsToTics, EachEventLandsInTheTicItPrecedes) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    ZumiWindow* w = zumi_open_gl_window("tics", 64, 48, 0, ZumiGlRequest{});
    ASSERT_NE(w, nullptr);
    FrameTiming t;
    double now = zumi_time();
    // A frame of 4 tics ending now: tic k (1..4) stands for the instant
    // now - 4 tics + k tics.
    t.target_sim_time = 4 * TIC_SECONDS;
    auto at = [&](double tics_back) { return now - tics_back * TIC_SECONDS; };
    struct Case {
        int code;
        double time;
        int tic;  // 1-based tic the event belongs to
    } cases[] = {
        {0x1010, at(5), 1},    {0x1011, at(3.5), 1}, {0x1012, at(3), 1},  {0x1013, at(2.9), 2},
        {0x1014, at(0.5), 4},  {0x1015, at(-2), 4},  {0x1016, at(1.5), 3},
    };
    for (const Case& c : cases) zumi_post_event(w, {c.code, true, c.time});
    int tic = 0;
    std::vector<std::pair<int, int>> seen;
    int ran = run_tic_loop(
        t, now,
        [&](double instant, bool all) {
            take_window_events(w, instant, all, [&](const ZumiEvent& e) { seen.push_back({e.code, tic + 1}); });
        },
        [&] { tic++; });
    EXPECT_EQ(ran, 4);
    std::vector<std::pair<int, int>> want;
    for (const Case& c : cases) want.push_back({c.code, c.tic});
    std::sort(want.begin(), want.end(), [&](auto a, auto b) { return a.second < b.second; });
    std::stable_sort(seen.begin(), seen.end(), [](auto a, auto b) { return a.second < b.second; });
    std::sort(want.begin(), want.end());
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, want);
    zumi_close_window(w);
}

// The frame's wait takes the system's input in as it goes, not once at the
// end: a 100 ms wait pumps many times (at least every 20 ms even on a busy
// machine), and lasts at least as long as asked.
TEST(Waiting, PumpsInputWhileItSleeps) {
    int pumps = 0;
    double start = zumi_time();
    pumping_sleep(0.1, [&] { pumps++; });
    EXPECT_GE(zumi_time() - start, 0.1);
    EXPECT_GE(pumps, 5);
    pumps = 0;
    pumping_sleep(0, [&] { pumps++; });
    EXPECT_EQ(pumps, 0);
}

// Rows arrive as read back, bottom first; the file starts with the top row.
TEST(Ppm, HeaderAndRowsFromTheTop) {
    TempDir d;
    fs::path p = d.path / "f.ppm";
    FILE* f = std::fopen(p.c_str(), "wb");
    const uint8_t rgb[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};  // bottom row, then top row
    EXPECT_TRUE(write_ppm_frame(f, 2, 2, rgb));
    std::fclose(f);
    EXPECT_EQ(read_file(p), std::string("P6\n2 2\n255\n\x07\x08\x09\x0a\x0b\x0c\x01\x02\x03\x04\x05\x06", 23));
}

}  // namespace


namespace {
// A home folder with a configuration, as XDG_DATA_HOME, for an in-process run.
struct TestHome {
    TempDir d;
    explicit TestHome(const char* config) {
        fs::create_directories(d.path / "Rutline");
        std::ofstream(d.path / "Rutline" / "config") << config;
        setenv("XDG_DATA_HOME", d.path.c_str(), 1);
        reset_search_folders();
    }
    ~TestHome() {
        unsetenv("XDG_DATA_HOME");
        reset_search_folders();
    }
};

// In one process over the generated data, tic by tic: the start-up race has
// a robot in slot 0 and runs behind the main menu; "New Race", "Start" there
// starts a race from the configured lineup with the player at gate 20; a menu page
// freezes that race; the throttle key reaches the player's bike and no other.
TEST(Riding, TheNewRaceRidesThePlayersBikeAndAMenuFreezesIt) {
    ASSERT_NE(std::getenv("QZ_HOME"), nullptr);
    TestHome home("video_mode=Windowed\n");
    static App app;  // as the program holds it
    const char* argv[] = {"rutline", "--width", "32", "--height", "24"};
    ASSERT_EQ(app_start(app, 5, argv), START_CONTINUE);
    ASSERT_TRUE(app.track_loaded);
    ASSERT_NE(world_bike(app.world, 0), nullptr);
    EXPECT_EQ(app.world.race->slots[0].kind, ROBOT);
    EXPECT_EQ(app.program.menu, MENU_MAIN);
    EXPECT_EQ(local_ridden_slot(app), NO_SLOT);

    const int esc = app.menu_key_codes[6];
    const int throttle = app.program.config.bindings[BIND_THROTTLE].key_code;
    const int new_race = -2;  // "New Race", "Start" through the menu keys
    struct Step {
        int key;           // pressed before the tic; -1 none
        int ridden;        // local_ridden_slot after it
        bool advances;     // the race's tic counter moves on
        float throttle;    // the ridden bike's throttle after the tic
    } steps[] = {
        {-1, NO_SLOT, true, -1},  // the start-up race runs behind the menu
        {new_race, 19, true, 0},  // a new race, the menu hidden
        {esc, 19, false, 0},      // the main menu freezes riding
        {throttle, 19, false, 0},
        {esc, 19, true, 1},       // hidden again: the held throttle rides
    };
    for (const Step& s : steps) {
        if (s.key == new_race) new_race_from_menu(app);
        if (s.key >= 0) handle_event(app, {s.key, true, zumi_time()});
        int before = app.world.race->tic;
        tic_body(app);
        int ridden = local_ridden_slot(app);
        EXPECT_EQ(ridden, s.ridden) << "key " << s.key;
        EXPECT_EQ(app.world.race->tic > before, s.advances) << "key " << s.key;
        if (ridden != NO_SLOT) {
            EXPECT_EQ(world_bike(app.world, ridden)->ride.throttle, s.throttle) << "key " << s.key;
        }
    }
    ASSERT_NE(world_bike(app.world, 17), nullptr);  // gate 18's robot
    EXPECT_EQ(world_bike(app.world, 17)->ride.throttle, 0);
    EXPECT_EQ(app_shutdown(app), 0);
    EXPECT_FALSE(app.world_started);
}
}  // namespace

namespace {
// The generated pictures fit the default texture detail: neither the start-up
// race nor a New Race with the configured lineup reduces one (a message the
// player would see over the view).
TEST(Riding, TheDefaultStartAndANewRaceReduceNoPicture) {
    ASSERT_NE(std::getenv("QZ_HOME"), nullptr);
    TestHome home("video_mode=Windowed\n");
    static App app;
    const char* argv[] = {"rutline", "--width", "64", "--height", "48"};
    ASSERT_EQ(app_start(app, 5, argv), START_CONTINUE);
    ASSERT_TRUE(app.track_loaded);
    draw_frame(app);
    new_race_from_menu(app);
    for (int i = 0; i < 4; i++) run_frame(app);
    ASSERT_NE(local_ridden_slot(app), NO_SLOT);
    std::string messages = console_last_messages(1000);
    EXPECT_NE(messages.find("Terrain texture rendering"), std::string::npos) << "the load's messages are kept";
    EXPECT_EQ(messages.find("reduced to"), std::string::npos) << messages;
    EXPECT_EQ(app_shutdown(app), 0);
}

// The recorded mix (8-bit stereo at 88320 frames a second) as mono values
// around 0, averaged over 8 frames (11040 a second).
constexpr int RECORDED_RATE = 88320 / 8;
std::vector<float> recorded_mono(const std::string& bytes) {
    std::vector<float> out(bytes.size() / 16);
    for (size_t i = 0; i < out.size(); i++) {
        float s = 0;
        for (size_t k = 0; k < 16; k++) s += float(uint8_t(bytes[16 * i + k]));
        out[i] = s / 16 - 128;
    }
    return out;
}

// RMS of the recorded bytes around silence (128) from one tic to another.
double recorded_rms(const std::string& bytes, size_t from_tic, size_t to_tic) {
    double e = 0;
    for (size_t i = from_tic * 1380; i < to_tic * 1380; i++) e += (double(uint8_t(bytes[i])) - 128) * (double(uint8_t(bytes[i])) - 128);
    return std::sqrt(e / double((to_tic - from_tic) * 1380));
}

// Normalized correlation of a window with the same stretch `lag` later.
double window_autocorrelation(const std::vector<float>& x, size_t from, size_t n, size_t lag) {
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = from; i < from + n && i + lag < x.size(); i++) {
        xy += double(x[i]) * x[i + lag];
        xx += double(x[i]) * x[i];
        yy += double(x[i + lag]) * x[i + lag];
    }
    return xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0;
}

// The period of a window: the shortest lag in [lo, hi] whose correlation
// comes within 5% of the best one (multiples of the period correlate as well).
size_t dominant_period(const std::vector<float>& x, size_t from, size_t n, size_t lo, size_t hi) {
    std::vector<double> c(hi + 1, 0);
    double best = 0;
    for (size_t lag = lo; lag <= hi; lag++) best = std::max(best, c[lag] = window_autocorrelation(x, from, n, lag));
    for (size_t lag = lo; lag <= hi; lag++)
        if (c[lag] >= 0.95 * best && (lag == hi || c[lag] >= c[lag + 1])) return lag;
    return hi;
}

// The game program with --record-audio, tic by tic over the generated track:
// a new race with the player at gate 20 among five robots, idling behind the
// gate, then full throttle from the gate drop. With "Competitor Volume" at 0
// only the player's engine is heard: the recording is never silent, its
// dominant period is the engine's firing period at the rpm the bike reports,
// and it is louder after the drop than before it.
TEST(EngineSound, TheRecordingFollowsTheLocalEngine) {
    ASSERT_NE(std::getenv("QZ_HOME"), nullptr);
    TestHome home("video_mode=Windowed\ncomp_volume=0\n");
    fs::path audio = home.d.path / "audio.raw";
    static App app;
    std::string audio_arg = audio.string();
    const char* argv[] = {"rutline", "--width", "32", "--height", "24", "--record-audio", audio_arg.c_str()};
    ASSERT_EQ(app_start(app, 7, argv), START_CONTINUE);
    ASSERT_NE(app.world.audio.voices[0], nullptr);  // the start-up race's robot has a voice
    new_race_from_menu(app);  // New Race, Start: riding at gate 20
    const int local = 19;
    std::vector<float> rpm;  // the local engine's, per tic
    int drop = -1, throttle = app.program.config.bindings[BIND_THROTTLE].key_code;
    Program& p = app.program;
    for (int frame = 0; drop < 0 || int(rpm.size()) < drop + 3 * TICS_PER_SECOND; frame++) {
        // One frame as the main loop runs it: the sound update, then two tics.
        update_engine_sound(app, engine_sound_factor(p.paused, p.view, p.menu != MENU_NONE, local_ridden_slot(app) != NO_SLOT));
        for (int t = 0; t < 2; t++) {
            tic_body(app);
            ASSERT_EQ(local_ridden_slot(app), local);
            rpm.push_back(engine_rpm(*world_bike(app.world, local)));
            if (drop < 0 && app.world.race->tic >= app.world.race->gate_drop_tic) {
                drop = int(rpm.size());
                handle_event(app, {throttle, true, zumi_time()});
            }
        }
        ASSERT_LT(frame, 20 * TICS_PER_SECOND);
    }
    int voices = 0;
    for (const auto& v : app.world.audio.voices) voices += v != nullptr;
    EXPECT_EQ(voices, 6);
    const EngineSoundParams params = app.world.audio.voices[local]->params;
    EXPECT_EQ(params.table->name, "@sounds/class250f.table");  // the class default of the data kit
    EXPECT_EQ(app_shutdown(app), 0);

    std::string recorded = read_file(audio);
    ASSERT_EQ(recorded.size(), rpm.size() * 1380);
    std::vector<float> x = recorded_mono(recorded);
    auto at_tic = [](size_t tic) { return tic * RECORDED_RATE / TICS_PER_SECOND; };
    // Windows of 1/8 s after the first second: the sound written 0.1 s ahead
    // of playback was made from the engine as it was then.
    int checked = 0, matched = 0;
    for (size_t tic = TICS_PER_SECOND; tic + 32 <= rpm.size(); tic += 16) {
        EXPECT_GT(recorded_rms(recorded, tic, tic + 16), 2) << "silence at tic " << tic;
        if (tic > size_t(drop) && tic < size_t(drop) + 64) continue;  // the revs rise too fast to hold a period
        double r = 0;
        for (size_t k = tic - 13; k < tic + 3; k++) r += rpm[k];
        r = std::max(r / 16, double(params.min_rpm));
        double period = RECORDED_RATE / (params.firings_per_rev * r / 60);
        size_t found = dominant_period(x, at_tic(tic), at_tic(16), RECORDED_RATE / 400, RECORDED_RATE / 6);
        checked++;
        matched += std::fabs(double(found) - period) < 0.06 * period;
    }
    EXPECT_GE(matched, checked * 9 / 10) << matched << " of " << checked;
    double before = recorded_rms(recorded, size_t(drop) - 2 * TICS_PER_SECOND, size_t(drop));
    double after = recorded_rms(recorded, size_t(drop) + TICS_PER_SECOND, size_t(drop) + 3 * TICS_PER_SECOND);
    // Load 0.5 at idle against 1 at full throttle, less the pipe's damping
    // near the limiter: about a fifth louder.
    EXPECT_GT(after, before * 1.1) << before << " " << after;
}
}  // namespace

namespace {
// Six engines at the gate, every one heard (competitor volume 8), revving
// and then riding off: the recorded mix stays below full scale (no byte at
// 0 or 255) on both channels.
TEST(EngineSound, SixEnginesAtTheGateStayBelowFullScale) {
    TestHome home("video_mode=Windowed\n");
    fs::path audio = home.d.path / "audio.raw";
    static App app;
    std::string audio_arg = audio.string();
    const char* argv[] = {"rutline", "--width", "32", "--height", "24", "--record-audio", audio_arg.c_str()};
    ASSERT_EQ(app_start(app, 7, argv), START_CONTINUE);
    new_race_from_menu(app);  // six bikes at the gate, the player at gate 20
    Program& p = app.program;
    const int throttle = p.config.bindings[BIND_THROTTLE].key_code;
    handle_event(app, {throttle, true, zumi_time()});  // revving against the gate, then riding off
    int tics = 0;
    for (; app.world.race->tic < app.world.race->gate_drop_tic + 2 * TICS_PER_SECOND; tics += 2) {
        update_engine_sound(app, engine_sound_factor(p.paused, p.view, p.menu != MENU_NONE, local_ridden_slot(app) != NO_SLOT));
        for (int t = 0; t < 2; t++) tic_body(app);
        ASSERT_LT(tics, 20 * TICS_PER_SECOND);
    }
    int voices = 0;
    for (const auto& v : app.world.audio.voices) voices += v != nullptr;
    EXPECT_EQ(voices, 6);
    EXPECT_EQ(app_shutdown(app), 0);
    const std::string recorded = read_file(audio);
    ASSERT_EQ(recorded.size(), size_t(tics) * 1380);
    long full[2] = {0, 0}, loud[2] = {0, 0};
    for (size_t i = 0; i < recorded.size(); i++) {
        const int b = uint8_t(recorded[i]);
        full[i % 2] += b == 0 || b == 255;
        loud[i % 2] += std::abs(b - 128) > 60;
    }
    EXPECT_EQ(full[0], 0);
    EXPECT_EQ(full[1], 0);
    EXPECT_GT(loud[0] + loud[1], 0) << "the engines are heard, not silenced";
}

// --nosound opens no device and makes no voice; the bikes ride as before.
TEST(EngineSound, NosoundMakesNoVoices) {
    TestHome home("video_mode=Windowed\n");
    static App app;
    const char* argv[] = {"rutline", "--width", "32", "--height", "24", "--nosound"};
    ASSERT_EQ(app_start(app, 6, argv), START_CONTINUE);
    EXPECT_EQ(app.sound, nullptr);
    ASSERT_NE(world_bike(app.world, 0), nullptr);
    for (const auto& v : app.world.audio.voices) EXPECT_EQ(v, nullptr);
    update_engine_sound(app, 1);
    tic_body(app);
    EXPECT_EQ(app_shutdown(app), 0);
}
}  // namespace

namespace {
// The program in this process over the generated data, with a home folder
// holding the given configuration.
struct InProcessGame : ::testing::Test {
    std::unique_ptr<TestHome> home;
    fs::path config_path;
    // A fresh home folder; files may be added to it before start.
    void make_home(const std::string& config) {
        home.reset();
        home = std::make_unique<TestHome>(config.c_str());
        config_path = home->d.path / "Rutline" / "config";
    }
    fs::path folder() const { return home->d.path / "Rutline"; }
    // Starts the program, in a fresh home folder when a configuration is given.
    void start(App& app, const char* config = nullptr, std::vector<const char*> args = {}) {
        ASSERT_NE(std::getenv("QZ_HOME"), nullptr);
        if (config) make_home(config);
        std::vector<const char*> argv = {"rutline", "--width", "32", "--height", "24"};
        argv.insert(argv.end(), args.begin(), args.end());
        ASSERT_EQ(app_start(app, static_cast<int>(argv.size()), argv.data()), START_CONTINUE);
    }
};

// A frame lock above the tic rate leaves frames without a tic; such a frame
// still takes the close request (SIGTERM queues one), so the game ends.
TEST_F(InProcessGame, AFrameThatRunsNoTicStillTakesTheClose) {
    static App app;
    start(app, "video_mode=Windowed\n", {"--lock-fps", "1000"});
    run_frame(app);  // 1 ms of simulated time: the first tic
    const double simulated = app.program.timing.simulated_time;
    ASSERT_TRUE(zumi_post_event(app.window, {CODE_CLOSE, true, zumi_time()}));
    run_frame(app);
    EXPECT_EQ(app.program.timing.simulated_time, simulated) << "a frame without a tic";
    EXPECT_TRUE(app.close_requested);
    EXPECT_EQ(app_shutdown(app), 0);
}

TEST_F(InProcessGame, TheRiderSetupSurvivesARunAndRidesTheNextRace) {
    const char* setup_lines[] = {"stability=37.000000\n", "bike=crf450(2011)\n", "number=7\n", "name=Tester\n"};
    std::string config = "video_mode=Windowed\n";
    for (const char* line : setup_lines) config += line;
    static App app;
    start(app, config.c_str());
    new_race_from_menu(app);  // New Race, Start: riding at gate 20
    const int player = 19;                                           // gate 20
    ASSERT_EQ(local_ridden_slot(app), player);
    const Bike* bike = world_bike(app.world, player);
    ASSERT_NE(bike, nullptr);
    EXPECT_STREQ(model_name(bike->spec), "crf450(2011)");
    EXPECT_EQ(app.world.race->slots[player].number, "7");
    EXPECT_EQ(app.world.race->slots[player].name, "Tester");
    // Stability 37 sets the aids between the 20 and 40 points: roll damping
    // 50 + (60 - 50) * 0.85.
    EXPECT_NEAR(bike->tuning.roll_damping, 58.5f, 1e-3f);
    EXPECT_EQ(app_shutdown(app), 0);
    std::string written = read_file(config_path);
    for (const char* line : setup_lines) EXPECT_NE(written.find(std::string("\n") + line), std::string::npos) << line;
}

// --erode: the player's wheels rut the ground. The tics make the packets;
// the frames take the queue's points to the ground a few at a time.
TEST_F(InProcessGame, TheErodeOptionRutsTheGroundFrameByFrame) {
    static App app;
    start(app, "video_mode=Windowed\n", {"--erode", "5"});
    EXPECT_EQ(app.world.erosion_rate, 5120);
    new_race_from_menu(app);  // New Race, Start: riding at gate 20
    ASSERT_EQ(local_ridden_slot(app), 19);
    const Race& g = *app.world.race;
    while (g.tic < g.gate_drop_tic) tic_body(app);
    handle_event(app, {app.program.config.bindings[BIND_THROTTLE].key_code, true, zumi_time()});
    while (g.tic < g.gate_drop_tic + 6 * TICS_PER_SECOND) tic_body(app);
    const ErodeQueue& q = app.world.track.erode_queue;
    const Terrain& t = app.world.track.terrain;
    EXPECT_GT(q.queued, 0);
    EXPECT_EQ(q.applied + q.skipped, 0);  // nothing reaches the ground without frames
    for (int frame = 0; frame < 150; frame++) run_frame(app);
    EXPECT_GT(q.applied, 0);
    EXPECT_GT(t.modification_count, 0);
    EXPECT_FALSE(t.heights == t.base_heights);
    EXPECT_EQ(app_shutdown(app), 0);
}

// Robots wait at the gate, then ride the generated lines: past the gate drop
// they are well down the chute and through their gates. Races are seeded
// with the clock, so one robot may fall in the first bends; the start-up
// robot must be held at the gate and a New Race's field as a whole must be
// away.
TEST_F(InProcessGame, TheRobotsRide) {
    static App app;
    start(app, "video_mode=Windowed\n");
    const Race& startup = *app.world.race;
    ASSERT_EQ(startup.slots[0].kind, ROBOT);
    Vec3 gate = world_frame_position(app.world, 0);
    while (startup.tic < startup.gate_drop_tic) tic_body(app);
    EXPECT_LT(distance(world_frame_position(app.world, 0), gate), 2.0f);

    for (int i = 0; i < GATE_COUNT; i++)  // robots at every gate but the player's 20th
        if (i != 19) app.program.config.slots[size_t(i)].selected = START_ROBOT;
    new_race_from_menu(app);  // New Race, Start: riding at gate 20
    const Race& g = *app.world.race;
    std::vector<int> robots;
    std::vector<Vec3> at;
    for (int s = 0; s < SLOT_COUNT; s++)
        if (g.slots[s].kind == ROBOT) {
            robots.push_back(s);
            at.push_back(world_frame_position(app.world, s));
        }
    ASSERT_GE(robots.size(), 30u);
    while (g.tic < g.gate_drop_tic) tic_body(app);
    for (size_t i = 0; i < robots.size(); i++)  // held at the gate
        EXPECT_LT(distance(world_frame_position(app.world, robots[i]), at[i]), 2.0f) << robots[i];
    while (g.tic < g.gate_drop_tic + 15 * TICS_PER_SECOND) tic_body(app);
    // Down the chute and into the first bends, filing into their lanes: nearly
    // all well away from the gate and most through two gates.
    size_t away = 0, through = 0;
    for (size_t i = 0; i < robots.size(); i++) {
        if (distance(world_frame_position(app.world, robots[i]), at[i]) > 100.0f) away++;
        if (g.slots[robots[i]].race.gates_passed >= 2) through++;
    }
    EXPECT_GE(away * 8, robots.size() * 7) << away << " of " << robots.size();
    EXPECT_GE(through * 2, robots.size()) << through << " of " << robots.size();
    EXPECT_EQ(app_shutdown(app), 0);
}

TEST_F(InProcessGame, AnUnknownTrackFallsBackToTheDefaultAndIsForgotten) {
    static App app;
    start(app, "video_mode=Windowed\ntrack=nosuch\n");
    EXPECT_TRUE(app.track_loaded);
    EXPECT_EQ(track_config_name(app.world.track.state.dir), "veviredoze");
    EXPECT_NE(console_last_messages(1000).find("No track \"nosuch\": riding \"veviredoze\" instead\n"), std::string::npos);
    EXPECT_EQ(app_shutdown(app), 0);
    std::string written = read_file(config_path);
    EXPECT_NE(written.find("\ntrack=veviredoze\n"), std::string::npos) << written;
    EXPECT_EQ(written.find("nosuch"), std::string::npos);
}
}  // namespace

namespace {
int binding_key(const App& app, BindingIndex b) { return app.program.config.bindings[b].key_code; }

// Riding keys through handle_event and the frame's view selection: Tab
// cycles the view and the next frame keeps it; Previous and Next Bike move
// the view only while not riding (or spying); digits choose track cameras;
// with a menu page shown Pause does nothing.
TEST_F(InProcessGame, RidingKeysChangeTheViewAndMenusTakeThem) {
    static App app;
    start(app, "video_mode=Windowed\n");
    new_race_from_menu(app);  // New Race, Start: riding at gate 20
    ASSERT_EQ(local_ridden_slot(app), 19);
    Race& g = *app.world.race;
    Program& p = app.program;
    run_frame(app);
    EXPECT_EQ(p.view, ViewMode::RIDER);

    const int tab = key_code(SCAN_TAB);
    press(app, tab);
    run_frame(app);
    EXPECT_EQ(p.view, ViewMode::CHASE);  // kept by the next frame
    press(app, tab);
    run_frame(app);
    EXPECT_EQ(p.view, ViewMode::RIDER);  // trackside over a local rider rides again

    press(app, binding_key(app, BIND_NEXT));
    EXPECT_EQ(g.viewed_slot, 19);  // riding: the view stays on the player
    p.config.spy = 1;
    press(app, binding_key(app, BIND_NEXT));
    EXPECT_EQ(g.viewed_slot, 20);
    press(app, binding_key(app, BIND_NEXT));
    EXPECT_EQ(g.viewed_slot, 21);
    press(app, binding_key(app, BIND_PREV));
    EXPECT_EQ(g.viewed_slot, 20);

    // Watching a robot in the chase view, the throttle pulls the camera in;
    // in the trackside view it drives the free camera.
    p.view = ViewMode::CHASE;
    run_frame(app);
    ASSERT_EQ(p.view, ViewMode::CHASE);
    const int throttle = binding_key(app, BIND_THROTTLE);
    handle_event(app, {throttle, true, zumi_time()});
    float distance = p.chase.distance;
    tic_body(app);
    EXPECT_FLOAT_EQ(p.chase.distance, distance - 1.0f / 64);
    press(app, tab);
    run_frame(app);
    ASSERT_EQ(p.view, ViewMode::TRACKSIDE);
    Trackside& t = app.world.track.trackside;
    Vec3 free_before = t.free.position;
    handle_event(app, {throttle, true, zumi_time()});
    tic_body(app);
    EXPECT_GT(app.free_camera_move, 0);
    EXPECT_NEAR(length(t.free.position - free_before), app.free_camera_move, 1e-4f);
    handle_event(app, {throttle, false, zumi_time()});

    Camera seen;
    ASSERT_TRUE(app_view_camera(app, seen));
    EXPECT_LT(length(seen.position - t.free.position), 1e-3f);  // no camera chosen: the free one
    t.cameras.resize(4);  // as a track with four cameras
    t.cameras[1].position = {100, 50, 100};
    press(app, app.digit_key_codes[2]);
    EXPECT_EQ(t.camera, 1);
    ASSERT_TRUE(app_view_camera(app, seen));
    EXPECT_LT(length(seen.position - Vec3{100, 50, 100}), 1e-3f);
    press(app, app.digit_key_codes[9]);
    EXPECT_EQ(t.camera, 3);
    press(app, app.digit_key_codes[0]);
    EXPECT_EQ(t.camera, -1);  // the free camera

    press(app, app.menu_key_codes[6]);  // esc: the main menu
    ASSERT_EQ(p.menu, MENU_MAIN);
    press(app, binding_key(app, BIND_PAUSE));
    press(app, tab);
    press(app, binding_key(app, BIND_NEXT));
    EXPECT_FALSE(p.paused);
    EXPECT_EQ(p.view, ViewMode::TRACKSIDE);
    EXPECT_EQ(g.viewed_slot, 20);
    press(app, app.menu_key_codes[6]);  // hidden again
    press(app, binding_key(app, BIND_PAUSE));
    EXPECT_TRUE(p.paused);
    press(app, binding_key(app, BIND_PAUSE));

    // A digit shows that track camera when watching; riding, the view stays
    // on the bike and the player is told why.
    p.config.spy = 0;
    g.viewed_slot = 19;
    p.view = ViewMode::RIDER;
    press(app, app.digit_key_codes[3]);
    run_frame(app);
    EXPECT_EQ(p.view, ViewMode::RIDER);
    EXPECT_NE(console_last_messages(1).find("Track cameras show while you watch"), std::string::npos);
    g.slots[19].kind = REMOTE;  // watching, as in a played demo
    p.view = ViewMode::CHASE;
    press(app, app.digit_key_codes[3]);
    run_frame(app);
    EXPECT_EQ(p.view, ViewMode::TRACKSIDE);
    EXPECT_EQ(t.camera, 2);
    g.slots[19].kind = LOCAL;
    EXPECT_EQ(app_shutdown(app), 0);
}

// The chase view after the drop, as the program draws it: the camera stays
// behind the moving bike with the bike in the middle of the picture, the
// sky above the horizon and the ground below it.
TEST_F(InProcessGame, TheChaseViewFollowsTheBikeAfterTheDrop) {
    static App app;
    start(app, "video_mode=Windowed\n", {"--width", "160", "--height", "120"});
    new_race_from_menu(app);  // New Race, Start: riding at gate 20
    ASSERT_EQ(local_ridden_slot(app), 19);
    press(app, key_code(SCAN_TAB));
    run_frame(app);
    ASSERT_EQ(app.program.view, ViewMode::CHASE);
    Race& g = *app.world.race;
    const Vec3 start_place = world_frame_position(app.world, 19);
    // The free camera of the trackside view waits 5 ft over the player.
    EXPECT_LT(length(app.world.track.trackside.free.position - (start_place + Vec3{0, 5, 0})), 1.0f);
    // Off the throttle until the gate is down: a wheel against it holds it up.
    while (g.tic < g.gate_drop_tic + 48) tic_body(app);
    handle_event(app, {binding_key(app, BIND_THROTTLE), true, zumi_time()});
    while (g.tic < g.gate_drop_tic + 48 + 3 * 128) tic_body(app);
    const Vec3 bike = world_frame_position(app.world, 19);
    EXPECT_GT(distance(bike, start_place), 20.0f);  // it rode away from the gate

    Camera cam;
    ASSERT_TRUE(app_view_camera(app, cam));
    EXPECT_LT(distance(cam.position, bike), 20.0f);
    Vec3 d = bike - cam.position;
    float depth = -dot(d, cam.back);
    ASSERT_GT(depth, 1.0f);  // in front of the camera
    Projection pr = projection_extents(160, 120, cam.fov);
    EXPECT_LT(std::fabs(dot(d, cam.right) / depth), pr.half_width * 0.5f);
    EXPECT_LT(std::fabs(dot(d, cam.up) / depth), pr.half_height * 0.6f);

    draw_frame(app);
    std::vector<uint8_t> px(160 * 120 * 3);
    glReadPixels(0, 0, 160, 120, GL_RGB, GL_UNSIGNED_BYTE, px.data());
    auto row_mean = [&px](int row, int k) {  // row 0 at the top of the picture
        long sum = 0;
        for (int x = 0; x < 160; x++) sum += px[size_t(((119 - row) * 160 + x) * 3 + k)];
        return sum / 160;
    };
    EXPECT_GT(row_mean(2, 2), row_mean(2, 0) + 40);    // sky: blue well above red
    EXPECT_LT(row_mean(117, 2), row_mean(117, 0) + 10);  // ground: no blue cast
    EXPECT_EQ(app_shutdown(app), 0);
}

// Loop step 13 in the running program: a setup change applied to the
// riding bike shows on the console at the next report, with the changed
// parameter's letter; a change the moving bike refused is not reported.
TEST_F(InProcessGame, ASetupChangeWhileRidingIsReported) {
    static App app;
    start(app, "video_mode=Windowed\n");
    new_race_from_menu(app);  // New Race, Start: riding at gate 20
    ASSERT_EQ(local_ridden_slot(app), 19);
    run_frame(app);  // the first report: nothing changed since start-up
    EXPECT_EQ(console_last_messages(1000).find("Setup change"), std::string::npos);
    Bike* bike = world_bike(app.world, 19);
    ASSERT_NE(bike, nullptr);
    read_setup_line("leveling", "5");
    read_setup_line("rider_mass_distribution", "0.4");
    dBodySetLinearVel(bike->bodies[FRAME], 0, 0, -20);  // 20 ft/s: refused
    EXPECT_FALSE(apply_setup_to_viewed_bike(app));
    app.program.timing.real_time += 5;
    run_frame(app);
    EXPECT_EQ(console_last_messages(1000).find("Setup change"), std::string::npos) << "refused, not changed";
    dBodySetLinearVel(bike->bodies[FRAME], 0, 0, 0);
    dBodySetAngularVel(bike->bodies[FRAME], 0, 0, 0);
    ASSERT_TRUE(apply_setup_to_viewed_bike(app));
    run_frame(app);  // within 5 s of the last report: not yet
    EXPECT_EQ(console_last_messages(1000).find("Setup change"), std::string::npos);
    app.program.timing.real_time += 5;
    run_frame(app);
    const std::string report = "[SPAM] Setup change l" + std::string(38, '-') + "m\n";  // the first and last
    EXPECT_NE(console_last_messages(3).find(report), std::string::npos) << console_last_messages(3);
    EXPECT_EQ(app_shutdown(app), 0);
}

// The screenshot key saves the next frame under the next free number: the
// number follows the largest in the home folder, counted in 64 bits, names
// with a sign or past 32 bits do not wrap it, and a screenshot already there
// is never replaced.
TEST_F(InProcessGame, ScreenshotsTakeTheNextFreeNumber) {
    struct Case {
        std::vector<const char*> present;
        const char* saved;
    } cases[] = {
        {{"screenshot007.png", "screenshot-1.png", "screenshot3.ppm"}, "screenshot009.png"},  // 008 appears later
        {{"screenshot2147483647.png"}, "screenshot2147483648.png"},
        {{"screenshot4294967295.png", "screenshot-1.png"}, "screenshot4294967296.png"},
    };
    for (const Case& c : cases) {
        make_home("video_mode=Windowed\n");
        for (const char* name : c.present) std::ofstream(folder() / name) << "keep";
        auto app = std::make_unique<App>();
        start(*app);
        // Written by another run after this one listed the folder.
        std::ofstream(folder() / "screenshot008.png") << "keep";
        press(*app, app->menu_key_codes[6]);  // hide the menu: the key is a riding key
        press(*app, binding_key(*app, BIND_SCREENSHOT));
        run_frame(*app);
        EXPECT_NE(console_last_messages(5).find(std::string("Saved \"") + c.saved + "\""), std::string::npos)
            << c.saved << console_last_messages(5);
        Image img;
        ASSERT_TRUE(load_image((std::string("@") + c.saved).c_str(), img)) << c.saved;
        // The drawn world at the window's smallest size: not the bare clear
        // colour, and in several hues.
        ASSERT_EQ(img.channels, 3);
        EXPECT_EQ(img.width, 64);
        EXPECT_EQ(img.height, 48);
        size_t clear = 0;
        std::set<int> hues;
        for (size_t i = 0; i + 2 < img.pixels.size(); i += 3) {
            clear += img.pixels[i] == 50 && img.pixels[i + 1] == 153 && img.pixels[i + 2] == 204;
            hues.insert((img.pixels[i] >> 4) << 8 | (img.pixels[i + 1] >> 4) << 4 | (img.pixels[i + 2] >> 4));
        }
        EXPECT_LT(clear, 64u * 48u / 2) << c.saved;
        EXPECT_GE(hues.size(), 3u) << c.saved;
        for (const char* name : c.present) EXPECT_EQ(read_file(folder() / name), "keep") << name;
        EXPECT_EQ(read_file(folder() / "screenshot008.png"), "keep");
        EXPECT_EQ(app_shutdown(*app), 0);
    }
}
}  // namespace

namespace {
// --warp: once the leader has completed the finish lap, the race starts again
// with the start list moved on by one slot.
TEST(Warp, AFinishedRaceRestartsWithTheLineupMovedOn) {
    ASSERT_NE(std::getenv("QZ_HOME"), nullptr);
    TestHome home("video_mode=Windowed\nlaps=2\n");
    static App app;
    const char* argv[] = {"rutline", "--width", "32", "--height", "24", "--warp", "--debug"};
    ASSERT_EQ(app_start(app, 7, argv), START_CONTINUE);
    ASSERT_TRUE(app.track_loaded);
    ASSERT_NE(world_bike(app.world, 0), nullptr);  // the start-up robot
    ASSERT_EQ(app.world.series.list.size(), 1u);   // the kit's series was collected
    warp_restart(app);
    EXPECT_NE(world_bike(app.world, 0), nullptr);  // 1000 laps: nowhere near the end
    // The leader completes the finish lap.
    Race& g = *app.world.race;
    const TimingGates& t = app.world.track.timing;
    g.finish_lap = 1;
    g.slots[0].race.gates_passed = t.first_lap;
    g.order.live = {{0, t.first_lap, 100}};
    warp_restart(app);
    EXPECT_EQ(world_bike(app.world, 0), nullptr);
    EXPECT_NE(world_bike(app.world, 1), nullptr);
    EXPECT_EQ(app.world.race->tic, 0);
    EXPECT_EQ(app.world.race->finish_lap, 2);  // the configured laps
    EXPECT_TRUE(static_cast<bool>(app.world.presentation.on_debug_log));  // --debug: loading lines go to the log
    EXPECT_EQ(app_shutdown(app), 0);
}
}  // namespace

namespace {
// Two riders going along x from tic 0 to 20 s, written as the recorder
// writes them, on the loaded track's frame.
void write_demo(const fs::path& file, const ::Run& w) {
    DemoHeader h;
    h.track = w.track.state.dir;
    h.laps = 2;
    h.gate_drop_tic = 1700;
    h.riders = {{"cr125", "", "", "", "", "7", "Seven"}, {"yz125", "", "", "", "", "8", "Eight"}};
    DemoWriter out;
    ASSERT_TRUE(start_demo_file(out, file.string(), h, {0, 1}, 0));
    std::vector<StateHistory> hist(2);
    float ground = terrain_height(w.track.terrain, 100, 100);
    for (int tic = 0; tic <= 20 * TICS_PER_SECOND; tic += 4) {
        for (int r = 0; r < 2; r++) {
            RecordedState s;
            s.frame_position = {100 + tic / 16.0f, ground + 2, 100 + 10.0f * r};
            s.rider_offset = {0, 1, 0};
            uint8_t rec[STATE_RECORD_BYTES];
            encode_state(s, bike_spec(r), w.track.record_frame, rec);
            history_add(hist[size_t(r)], rec, tic);
        }
        if (tic % 16 == 0) write_pending_states(out, tic, [&](int s) { return &hist[size_t(s)]; });
    }
    finish_demo_file(out);
}

// A demo named on the command line plays: its riders ride as remote bikes
// where the records put them; Skip and Rewind move the demo a second.
TEST_F(InProcessGame, ADemoOnTheCommandLinePlaysAndSeeks) {
    fs::path demo;
    {
        static App first;
        start(first, "video_mode=Windowed\n");
        demo = folder() / "two.qzdemo";
        write_demo(demo, first.world);
        EXPECT_EQ(app_shutdown(first), 0);
    }
    static App app;
    std::string name = demo.string();
    start(app, nullptr, {name.c_str()});
    ASSERT_TRUE(app.track_loaded);
    ASSERT_TRUE(world_playing_demo(app.world));
    Race& g = *app.world.race;
    EXPECT_EQ(g.race_laps, 2);
    EXPECT_EQ(g.gate_drop_tic, 1700);
    ASSERT_NE(world_bike(app.world, 1), nullptr);
    EXPECT_EQ(g.slots[1].kind, REMOTE);
    EXPECT_EQ(g.slots[1].number, "8");
    EXPECT_EQ(world_bike(app.world, 2), nullptr);
    app.program.menu = MENU_NONE;
    for (int i = 0; i < 5 * TICS_PER_SECOND; i++) run_tic(app.world);
    Vec3 p = world_frame_position(app.world, 1);
    EXPECT_NEAR(p.x, 100 + g.tic / 16.0f, 0.5f);
    EXPECT_NEAR(p.z, 110, 0.05f);
    int before = g.tic;
    press(app, binding_key(app, BIND_SKIP));
    EXPECT_EQ(g.tic, before + TICS_PER_SECOND);
    press(app, binding_key(app, BIND_REWIND));
    press(app, binding_key(app, BIND_REWIND));
    EXPECT_EQ(g.tic, before - TICS_PER_SECOND);  // each: to tic - 1 - 128, then one tic
    run_tic(app.world);
    EXPECT_NEAR(world_frame_position(app.world, 1).x, 100 + g.tic / 16.0f, 0.5f);
    EXPECT_EQ(app_shutdown(app), 0);
}

// The chat key opens the console page; typed characters edit its line
// (not the chat key's own character), Enter runs it, Esc closes the page.
TEST_F(InProcessGame, TheChatKeyOpensTheConsoleWhichRunsCommands) {
    static App app;
    start(app, "video_mode=Windowed\n");
    press(app, app.menu_key_codes[6]);  // hide the main menu
    ASSERT_EQ(app.program.menu, MENU_NONE);
    const int chat = binding_key(app, BIND_CONSOLE);
    ASSERT_GE(chat, 0);
    EXPECT_EQ(app.program.config.draw_fps, 0);
    press(app, chat);
    ASSERT_EQ(app.program.menu, MENU_CONSOLE);
    press(app, 't');  // the chat key's own character
    for (char c : std::string("/togglefps")) press(app, c);
    EXPECT_EQ(app.console.input, "/togglefps");
    press(app, 13);
    EXPECT_EQ(app.program.config.draw_fps, 1);
    EXPECT_NE(console_last_messages(1).find("FPS display ON"), std::string::npos);
    EXPECT_EQ(app.console.input, "");
    press(app, app.menu_key_codes[0]);  // up: the line again from the history
    EXPECT_EQ(app.console.input, "/togglefps");
    run_frame(app);  // the page is drawn over the frame
    press(app, app.menu_key_codes[6]);
    EXPECT_EQ(app.program.menu, MENU_NONE);
    EXPECT_EQ(app_shutdown(app), 0);
}

// The player's keys through the rider setup's choices: with the default
// "Reversed Steering" the Left key turns the bike to its left; with "Sticky
// Sit/Dab" one tap of the dab key holds the dab until the next tap.
TEST_F(InProcessGame, TheLeftKeyTurnsLeftAndStickyDabLatches) {
    static App app;
    start(app, "video_mode=Windowed\nsticky_dab=Yes\n");
    // Alone on the track: races are seeded from the clock, and a robot
    // alongside could knock the bike off its line in some seconds.
    for (int i = 0; i < GATE_COUNT; i++)
        if (i != 19) app.program.config.slots[size_t(i)].selected = START_EMPTY;
    new_race_from_menu(app);  // New Race, Start: riding at gate 20
    const int slot = local_ridden_slot(app);
    ASSERT_EQ(slot, 19);
    for (int s = 0; s < SLOT_COUNT; s++) ASSERT_TRUE(s == slot || app.world.race->slots[s].kind != ROBOT) << s;
    const Race& g = *app.world.race;
    while (g.tic < g.gate_drop_tic) tic_body(app);
    const int throttle = binding_key(app, BIND_THROTTLE);
    handle_event(app, {throttle, true, zumi_time()});
    for (int i = 0; i < 3 * TICS_PER_SECOND; i++) tic_body(app);
    Vec3 p0 = world_frame_position(app.world, slot);
    for (int i = 0; i < TICS_PER_SECOND / 4; i++) tic_body(app);
    Vec3 p1 = world_frame_position(app.world, slot);
    handle_event(app, {binding_key(app, BIND_LEFT), true, zumi_time()});
    for (int i = 0; i < TICS_PER_SECOND; i++) tic_body(app);
    Vec3 p2 = world_frame_position(app.world, slot);
    // y is up and the ground is right-handed: a turn to the left makes the
    // second stretch's cross product with the first negative.
    float dx = p1.x - p0.x, dz = p1.z - p0.z, ex = p2.x - p1.x, ez = p2.z - p1.z;
    EXPECT_LT(dx * ez - dz * ex, -0.05f * std::hypot(dx, dz) * std::hypot(ex, ez));

    const int dab = binding_key(app, BIND_DAB);
    auto tap = [&] {
        handle_event(app, {dab, true, zumi_time()});
        tic_body(app);
        handle_event(app, {dab, false, zumi_time()});
        tic_body(app);
    };
    EXPECT_EQ(app.program.controls.sit_dab, 0.0f);
    tap();
    EXPECT_EQ(app.program.controls.sit_dab, 1.0f);  // held after the key is up
    tap();
    EXPECT_EQ(app.program.controls.sit_dab, 0.0f);
    EXPECT_EQ(app_shutdown(app), 0);
}

// "namedemo" while a New Race records: the demo is renamed when the
// recording ends (here at shutdown).
TEST_F(InProcessGame, NamedemoRenamesTheRecordedDemo) {
    static App app;
    start(app, "video_mode=Windowed\nrecord=Yes\n");
    auto console = [&](const std::string& line) {  // typed into the console, as a player does
        press(app, binding_key(app, BIND_CONSOLE));
        press(app, 't');
        for (char c : line) press(app, c);
        press(app, 13);
        press(app, app.menu_key_codes[6]);
        return console_last_messages(1);
    };
    new_race_from_menu(app);  // New Race, Start: recording
    ASSERT_TRUE(world_recording_demo(app.world));
    EXPECT_NE(console("/namedemo mine").find("Demo name updated"), std::string::npos);
    for (int i = 0; i < TICS_PER_SECOND; i++) tic_body(app);
    EXPECT_EQ(app_shutdown(app), 0);
    std::string demo = read_file(folder() / "demos" / "mine.qzdemo");
    EXPECT_FALSE(demo.empty());
    EXPECT_FALSE(fs::exists(folder() / "demos" / "default.qzdemo"));
}

// Frames read back from the real window (640 x 480) with the player riding:
// the tachometer's needle, the viewed bike's arrow on the map and the
// blue-flag band at the top.
struct Pixels {
    int width, height;
    const std::vector<uint8_t>* rgb;  // rows bottom to top
    std::array<int, 3> at(int x, int y_from_top) const {
        size_t i = (size_t(height - 1 - y_from_top) * size_t(width) + size_t(x)) * 3;
        return {(*rgb)[i], (*rgb)[i + 1], (*rgb)[i + 2]};
    }
    bool red_near(int x, int y, int radius) const {
        for (int dy = -radius; dy <= radius; dy++)
            for (int dx = -radius; dx <= radius; dx++) {
                if (x + dx < 0 || y + dy < 0 || x + dx >= width || y + dy >= height) continue;
                auto p = at(x + dx, y + dy);
                if (p[0] > 170 && p[1] < 80 && p[2] < 80) return true;
            }
        return false;
    }
};

// Draws a frame and reads it back (the program reads every frame back while
// video_out is set).
Pixels drawn_frame(App& app) {
    draw_frame(app);
    int w = 0, h = 0;
    zumi_window_size(app.window, &w, &h);
    return Pixels{w, h, &app.pixels};
}

TEST_F(InProcessGame, TheHudOnTheRealFrame) {
    static App app;
    make_home("video_mode=Windowed\n");
    std::vector<const char*> argv = {"rutline", "--width", "640", "--height", "480"};
    ASSERT_EQ(app_start(app, int(argv.size()), argv.data()), START_CONTINUE);
    new_race_from_menu(app);  // New Race, Start: riding at gate 20
    const int slot = local_ridden_slot(app);
    ASSERT_NE(slot, NO_SLOT);
    Bike* bike = world_bike(app.world, slot);
    ASSERT_NE(bike, nullptr);
    app.video_out = std::fopen("/dev/null", "wb");  // every frame read back
    auto frame = [&] { return drawn_frame(app); };
    bike->ride.engine_speed = float(8000 / RPM_PER_RAD_S);
    Pixels f = frame();
    ASSERT_EQ(f.width, 640);
    const float size = 0.2334f * 480;
    const int cx = int(640 - size / 2), cy = int(480 - size / 2);
    EXPECT_TRUE(f.red_near(cx, int(cy - size * 0.3f), 1)) << "needle above the centre at 8000 rpm";
    EXPECT_FALSE(f.red_near(cx - int(size * 0.25f), int(cy + size * 0.25f), 2));
    bike->ride.engine_speed = 0;
    f = frame();
    EXPECT_FALSE(f.red_near(cx, int(cy - size * 0.3f), 1));
    EXPECT_TRUE(f.red_near(cx - int(size * 0.2f), int(cy + size * 0.2f), 3)) << "needle to the lower left at 0";

    // The arrow over the bike's place on the map (top right, 0.2334 of the
    // height across the whole terrain).
    Vec3 p = world_frame_position(app.world, slot);
    const float extent = app.world.track.terrain.extent;
    ASSERT_GT(extent, 0);
    int mx = int(640 - size + p.x / extent * size), my = int(p.z / extent * size);
    EXPECT_TRUE(f.red_near(mx, my, 4)) << mx << "," << my;

    // A rider a lap up crossing the viewed rider's last gate 2 s after him.
    Race& g = *app.world.race;
    const TimingGates& t = app.world.track.timing;
    ASSERT_GT(t.normal_lap, 0);
    RiderRace& mine = g.slots[size_t(slot)].race;
    const int gates = t.first_lap + 5;
    for (int q = 0; q < gates; q++) set_crossing(mine, q, 1000 + 100 * q);
    mine.gates_passed = gates;
    const int last = 1000 + 100 * (gates - 1);
    const int other = slot == 0 ? 1 : 0;
    auto top = [&] { return frame().at(320, 3); };
    std::array<int, 3> before = top();
    g.order.live = {{other, gates + t.normal_lap, last + 256}, {slot, gates, last}};
    std::array<int, 3> band = top();
    // (0, 0.5, 1) at half opacity over what was there.
    EXPECT_NEAR(band[0], before[0] * 0.5, 4) << "blue band over the top";
    EXPECT_NEAR(band[1], before[1] * 0.5 + 64, 4);
    EXPECT_NEAR(band[2], before[2] * 0.5 + 127.5, 4);
    std::fclose(app.video_out);
    app.video_out = nullptr;
    EXPECT_EQ(app_shutdown(app), 0);
}
}  // namespace

namespace {
// The menus in the running program, driven by the menu keys through
// handle_event: from start-up "New Race", "Start" begins a race against
// robots with the player at gate 20; Esc dims it under the main menu and
// freezes it; the quit page ends the program and the configuration is
// written with what the menus changed.
TEST_F(InProcessGame, TheMenusStartARaceFreezeItAndQuit) {
    static App app;
    start(app, "video_mode=Windowed\n");
    const int up = app.menu_key_codes[0], down = app.menu_key_codes[1], right = app.menu_key_codes[3];
    const int enter = app.menu_key_codes[4], esc = app.menu_key_codes[6];
    ASSERT_EQ(app.program.menu, MENU_MAIN);
    press(app, enter);  // "New Race"
    ASSERT_EQ(app.program.menu, MENU_NEW_RACE);
    for (int i = 0; i < 5; i++) press(app, down);  // "Minutes"
    for (int i = 0; i < 5; i++) press(app, right);
    EXPECT_EQ(app.program.config.minutes.value, 5);
    for (int i = 0; i < 4; i++) press(app, up);
    press(app, enter);  // "Start"
    EXPECT_EQ(app.program.menu, MENU_NONE);
    const Race& g = *app.world.race;
    EXPECT_EQ(g.race_length_tics, 38400);  // 5 minutes of 1/128 s
    EXPECT_EQ(local_ridden_slot(app), 19);
    int robots = 0;
    for (const RiderSlot& s : g.slots) robots += s.bike && s.kind == ROBOT;
    EXPECT_EQ(robots, 5);
    tic_body(app);
    const int tic = g.tic;
    press(app, esc);
    EXPECT_EQ(app.program.menu, MENU_MAIN);
    for (int i = 0; i < 10; i++) tic_body(app);
    EXPECT_EQ(g.tic, tic);  // frozen under the menu
    press(app, esc);
    tic_body(app);
    EXPECT_EQ(g.tic, tic + 1);

    press(app, esc);
    for (int i = 0; i < 12; i++) press(app, down);  // "Quit", the last
    // Enter's typed character comes in the same frame as the key: it does
    // not reach the quit page.
    app.menu_page_changed = false;
    handle_event(app, {enter, true, zumi_time()});
    handle_event(app, {13, true, zumi_time()});
    ASSERT_EQ(app.program.menu, MENU_QUIT);
    EXPECT_FALSE(app.close_requested);
    press(app, 'x');
    EXPECT_TRUE(app.close_requested);
    EXPECT_EQ(app_run(app), 0);
    const std::string written = read_file(config_path);
    EXPECT_NE(written.find("\nminutes=5.000000\n"), std::string::npos) << written;
}

// A page over a race takes the screen: the HUD (pitboard, tachometer, map,
// speed), its texts and "Paused" wait under the menu and console pages, so
// a frame with the HUD on equals one with it hidden; with no page the HUD
// shows.
TEST_F(InProcessGame, PagesCoverTheHudRatherThanShowItThrough) {
    static App app;
    start(app, "video_mode=Windowed\n", {"--width", "320", "--height", "240"});
    new_race_from_menu(app);
    app.video_out = std::fopen("/dev/null", "wb");  // every frame read back
    Program& p = app.program;
    p.paused = true;
    auto frame = [&](bool hud) {
        p.options.hidden_hud = !hud;
        p.options.hidden_pause = !hud;
        draw_frame(app);
        return app.pixels;
    };
    EXPECT_NE(frame(true), frame(false)) << "no page: the HUD and \"Paused\" show";
    show_menu_page(app.menus, p.menu, MENU_NEW_RACE);
    EXPECT_EQ(frame(true), frame(false)) << "the New Race page";
    p.menu = MENU_NONE;
    open_console(app, p.timing.real_time);
    EXPECT_EQ(frame(true), frame(false)) << "the console page";
    std::fclose(app.video_out);
    app.video_out = nullptr;
    EXPECT_EQ(app_shutdown(app), 0);
}

// "Time Trial", "Start" and "Playback Race" through the menu keys: a time
// trial (the clock at 38400), then the demo found in the home folder at
// start-up played alone and raced against from the first "Human" gate.
TEST_F(InProcessGame, TheMenusStartATimeTrialAndPlayADemo) {
    {
        static App first;
        start(first, "video_mode=Windowed\n");
        fs::create_directories(folder() / "demos");
        write_demo(folder() / "demos" / "two.qzdemo", first.world);
        EXPECT_EQ(app_shutdown(first), 0);
    }
    static App app;
    start(app);
    ASSERT_EQ(app.demos.size(), 1u);
    EXPECT_EQ(app.demos[0].display, "two");
    const int down = app.menu_key_codes[1], right = app.menu_key_codes[3], enter = app.menu_key_codes[4];
    const int esc = app.menu_key_codes[6];
    // A pause stays with the race it was taken in.
    press(app, esc);
    press(app, binding_key(app, BIND_PAUSE));
    ASSERT_TRUE(app.program.paused);
    press(app, esc);
    for (int i = 0; i < 3; i++) press(app, down);
    press(app, enter);  // "Time Trial"
    press(app, down);
    press(app, enter);  // "Start"
    ASSERT_TRUE(app.track_loaded);
    EXPECT_TRUE(app.world.race->time_trial);
    EXPECT_EQ(app.world.race->tic, 38400);
    EXPECT_EQ(app.program.menu, MENU_NONE);
    EXPECT_FALSE(app.program.paused);

    press(app, esc);
    press(app, down);
    press(app, enter);  // "Playback Race": Back, Playback Mode, Prev Page, the demos
    ASSERT_EQ(app.program.menu, MENU_PLAYBACK);
    for (int i = 0; i < 3; i++) press(app, down);
    press(app, enter);
    ASSERT_TRUE(world_playing_demo(app.world));
    EXPECT_EQ(app.world.race->slots[0].kind, REMOTE);
    EXPECT_EQ(local_ridden_slot(app), NO_SLOT);  // "Playback Only": nobody rides

    press(app, esc);
    press(app, down);
    press(app, enter);
    press(app, down);
    press(app, right);  // "Race Against"
    for (int i = 0; i < 2; i++) press(app, down);
    press(app, enter);
    ASSERT_TRUE(world_playing_demo(app.world));
    EXPECT_EQ(local_ridden_slot(app), 19);  // gate 20 is "Human"
    EXPECT_EQ(app_shutdown(app), 0);
}

// "Bike Setup" over a moving bike: every key given to an applying item,
// moving the highlight onto it included, applies the setup, so a moving
// bike refuses it, silently unless the previous refusal was less than 10 s
// before. "Multiplayer", "Connect" keeps the server in the history and
// hands the address to the connection, which contacts it at the next tic
// (none runs here: quitting opens nothing).
TEST_F(InProcessGame, TheSetupPagesApplyThroughTheRefusalRule) {
    static App app;
    start(app, "video_mode=Windowed\n");
    new_race_from_menu(app);
    ASSERT_EQ(local_ridden_slot(app), 19);
    Bike* bike = world_bike(app.world, 19);
    ASSERT_NE(bike, nullptr);
    dBodySetLinearVel(bike->bodies[FRAME], 0, 0, -20);  // 20 ft/s, frozen under the menu
    const int up = app.menu_key_codes[0], down = app.menu_key_codes[1], enter = app.menu_key_codes[4];
    const int esc = app.menu_key_codes[6];
    press(app, esc);
    for (int i = 0; i < 5; i++) press(app, down);
    press(app, enter);  // "Bike Setup"
    ASSERT_EQ(app.program.menu, MENU_BIKE_SETUP);
    for (int i = 0; i < 9; i++) press(app, down);  // "Wheel Graphics": applies nothing
    const std::string complaint = "Settings not applied.  Mechanic can't keep up error.";
    auto complained = [&] { return console_last_messages(1).find(complaint) != std::string::npos; };
    con_printf("-\n");
    Program& p = app.program;
    struct Step {
        double real_time;
        int key;
        bool complaint;
    } steps[] = {{1000, down, false},   // onto "Stability": refused, silently
                 {1020, down, false},   // "Auto Clutch RPMs", 20 s on
                 {1025, up, true},      // back within 10 s: the complaint
                 {1026, down, true}};
    for (const Step& s : steps) {
        p.timing.real_time = s.real_time;
        press(app, s.key);
        EXPECT_EQ(complained(), s.complaint) << s.real_time;
        con_printf("-\n");
    }
    EXPECT_EQ(app.menus.highlight, 11);
    press(app, app.menu_key_codes[2]);  // 4900 rpm in the setup, not on the moving bike
    EXPECT_EQ(setup_number("auto_clutch_rpms"), 4900);
    EXPECT_EQ(bike->tuning.auto_clutch_rpms, 5000);
    // The page says why while the bike moves.
    const std::string why = "The bike is moving: changes are kept and go onto it when you";
    auto page_says_why = [&] { return layout_menu(app.menus, p.menu, program_menu_host(app), 640, 480).has_text(why); };
    EXPECT_TRUE(page_says_why());
    dBodySetLinearVel(bike->bodies[FRAME], 0, 0, 0);
    EXPECT_FALSE(page_says_why());
    press(app, up);
    press(app, down);  // standing still: applied
    EXPECT_EQ(bike->tuning.auto_clutch_rpms, 4900);

    press(app, esc);
    press(app, esc);
    for (int i = 0; i < 4; i++) press(app, down);
    press(app, enter);  // "Multiplayer"
    ASSERT_EQ(app.program.menu, MENU_MULTIPLAYER);
    p.config.server_name = "127.0.0.1:9";
    press(app, down);
    press(app, enter);  // "Connect"
    EXPECT_EQ(app.program.menu, MENU_NONE);
    EXPECT_EQ(p.config.server_name_hist[0], "127.0.0.1:9");
    EXPECT_EQ(app.world.net.address, "127.0.0.1:9");
    EXPECT_FALSE(app_connected(app));
    read_setup_line("auto_clutch_rpms", "5000");
    EXPECT_EQ(app_shutdown(app), 0);
}

// "Points Series": the kit's series, its page with the next event and the
// standings table, practice (not the series in progress) and entering its
// next event (in progress) through the menu keys.
TEST_F(InProcessGame, TheSeriesPagesStartItsEvents) {
    static App app;
    start(app, "video_mode=Windowed\n", {"--width", "640", "--height", "480"});
    ASSERT_EQ(app.world.series.list.size(), 1u);
    const int down = app.menu_key_codes[1], enter = app.menu_key_codes[4], esc = app.menu_key_codes[6];
    for (int i = 0; i < 2; i++) press(app, down);
    press(app, enter);  // "Points Series": Back, Prev Page, the series
    ASSERT_EQ(app.program.menu, MENU_SERIES_LIST);
    for (int i = 0; i < 2; i++) press(app, down);
    press(app, enter);
    ASSERT_EQ(app.program.menu, MENU_SERIES);
    const Series& s = app.world.series.list[0];
    MenuHost h = program_menu_host(app);
    DrawList d = layout_menu(app.menus, app.program.menu, h, 640, 480);
    EXPECT_TRUE(d.has_text(s.name));
    EXPECT_TRUE(d.has_text("Next Event: " + s.events[0].name));
    EXPECT_TRUE(d.has_text("No."));
    EXPECT_TRUE(d.has_text("Rd 1"));
    for (int i = 0; i < 2; i++) press(app, down);
    press(app, enter);  // "Practice Next Event"
    EXPECT_EQ(app.program.menu, MENU_NONE);
    EXPECT_EQ(app.world.series.in_progress, -1);
    int robots = 0;
    for (const RiderSlot& r : app.world.race->slots) robots += r.bike && r.kind == ROBOT;
    EXPECT_EQ(robots, int(s.roster.size()));
    press(app, esc);
    for (int i = 0; i < 2; i++) press(app, down);
    press(app, enter);
    for (int i = 0; i < 2; i++) press(app, down);
    press(app, enter);
    press(app, down);
    press(app, enter);  // "Enter Next Event"
    EXPECT_EQ(app.program.menu, MENU_NONE);
    EXPECT_EQ(app.world.series.in_progress, 0);
    EXPECT_EQ(app.world.series.event, 0);
    EXPECT_EQ(s.completed, 0);  // the practice race left behind is not the event's result
    press(app, esc);  // entering the event being run again does nothing
    for (int i = 0; i < 2; i++) press(app, down);
    press(app, enter);
    for (int i = 0; i < 2; i++) press(app, down);
    press(app, enter);
    press(app, down);
    const Race* running = app.world.race.get();
    press(app, enter);
    EXPECT_EQ(app.program.menu, MENU_SERIES);
    EXPECT_EQ(app.world.race.get(), running);
    EXPECT_EQ(app_shutdown(app), 0);
}

// --rotate-lineup 1: after "Start" the lineup shown on "New Race" has moved
// one gate on (the last gate, empty here, comes round to the first).
TEST_F(InProcessGame, TheLineupRotatesAfterStart) {
    static App app;
    start(app, "video_mode=Windowed\n", {"--rotate-lineup", "1"});
    std::array<int, GATE_COUNT> before{};
    for (int i = 0; i < GATE_COUNT; i++) before[size_t(i)] = app.program.config.slots[size_t(i)].selected;
    ASSERT_EQ(before[19], START_HUMAN);
    ASSERT_EQ(before[39], START_EMPTY);
    new_race_from_menu(app);
    EXPECT_EQ(local_ridden_slot(app), 19);  // this race: the lineup as it was
    for (int i = 0; i < GATE_COUNT; i++)
        EXPECT_EQ(app.program.config.slots[size_t(i)].selected, before[size_t((i + GATE_COUNT - 1) % GATE_COUNT)]) << i;
    press(app, app.menu_key_codes[6]);
    new_race_from_menu(app);
    EXPECT_EQ(local_ridden_slot(app), 20);
    EXPECT_EQ(app_shutdown(app), 0);
}

// The pointer on the quit page: a click on "Quit" shows it, and dragging
// with the button still held is no key; a typed Ctrl+P (code 16) is.
TEST_F(InProcessGame, TheQuitPageIgnoresThePointerMoving) {
    static App app;
    start(app, "video_mode=Windowed\n", {"--width", "640", "--height", "480"});
    draw_frame(app);  // the main menu's rectangles
    ASSERT_EQ(app.menus.rects.size(), 9u);
    const MenuRect quit = app.menus.rects[8];
    app.pointer[0] = int((quit.x0 + quit.x1) / 2);
    app.pointer[1] = int((quit.y0 + quit.y1) / 2);
    menu_pointer_moved(app);
    EXPECT_EQ(app.menus.highlight, 8);
    const int button = app.menu_key_codes[8];
    app.menu_page_changed = false;
    handle_event(app, {button, true, zumi_time()});
    ASSERT_EQ(app.program.menu, MENU_QUIT);
    app.menu_page_changed = false;  // the next frame
    app.pointer[0] += 30;
    menu_pointer_moved(app);  // held: the move event
    EXPECT_FALSE(app.close_requested);
    handle_event(app, {button, false, zumi_time()});
    press(app, 16);
    EXPECT_TRUE(app.close_requested);
    EXPECT_EQ(app_shutdown(app), 0);
}

// Frames read back from the real window (640 x 480): the backdrop darkens
// the game under a page, the title box lies in the top band, and the item
// under the pointer is lit.
TEST_F(InProcessGame, TheMenuPagesOnTheRealFrame) {
    static App app;
    start(app, "video_mode=Windowed\n", {"--width", "640", "--height", "480"});
    app.video_out = std::fopen("/dev/null", "wb");  // every frame read back
    auto frame = [&] { return drawn_frame(app); };
    auto sum = [](std::array<int, 3> c) { return c[0] + c[1] + c[2]; };
    Program& p = app.program;
    p.menu = MENU_NONE;
    const auto bare = frame().at(4, 300);
    show_menu_page(app.menus, p.menu, MENU_NEW_RACE);
    Pixels f = frame();
    EXPECT_LT(sum(f.at(4, 300)), sum(bare) * 0.6) << "the backdrop darkens the game";
    EXPECT_GT(sum(f.at(4, 300)), 0);
    // The title box: the blue of the box across the band at the top.
    for (int x : {200, 440}) {
        auto c = f.at(x, 12);
        EXPECT_GT(c[2], 115) << x;
        EXPECT_LT(c[1], 90) << x;
    }
    EXPECT_LT(f.at(200, 60)[2], 115);  // below the band: the dimmed game
    // Hovering the centre of "Laps" (position 6) lights its row.
    ASSERT_EQ(app.menus.rects.size(), 47u);
    const MenuRect laps = app.menus.rects[6];
    const int y = int((laps.y0 + laps.y1) / 2), x = int(laps.x0) + 2;
    const int before = sum(f.at(x, y));
    app.pointer[0] = int((laps.x0 + laps.x1) / 2);
    app.pointer[1] = y;
    menu_pointer_moved(app);
    EXPECT_EQ(app.menus.highlight, 6);
    f = frame();
    EXPECT_GT(sum(f.at(x, y)), before + 60) << "the hovered row is lit";
    std::fclose(app.video_out);
    app.video_out = nullptr;
    EXPECT_EQ(app_shutdown(app), 0);
}
}  // namespace

namespace {
// Binding capture in the program over two fake pad axes and the real-time
// clock: while it runs every key goes to it (Enter does not start a race
// from the main menu), a key then a stick moved from 0 to 0.8 within 0.25 s
// binds the stick from 0.05 to 0.75, a key with the sticks still binds the
// key, and Esc ends a capture leaving the binding and the menu as they were.
// The new bindings are written at exit; --debug logs the watched axes.
TEST_F(InProcessGame, CapturedKeysAndAxesBecomeTheBindings) {
    static App app;
    start(app, "video_mode=Windowed\n", {"--debug"});
    std::array<int, 2> raw{0, 0};
    std::vector<int> freed;
    app.capture_devices.axis_names = [] { return std::vector<std::string>{"Pad axis 0", "Pad axis 1"}; };
    app.capture_devices.open_axis = [](const std::string& name) { return name == "Pad axis 0" ? 900 : 901; };
    app.capture_devices.read_axis = [&raw](int h) { return raw[size_t(h - 900)]; };
    app.capture_devices.free_axis = [&freed](int h) { freed.push_back(h); };
    // --debug: the capture's lines go to the log (kept here as well).
    ASSERT_TRUE(app.capture_devices.debug_log);
    std::string debug_lines;
    app.capture_devices.debug_log = [&debug_lines, log = app.capture_devices.debug_log](const char* line) {
        debug_lines += line;
        log(line);
    };
    Program& p = app.program;
    auto tics_for = [&](double seconds) {
        for (double end = p.timing.real_time + seconds; p.timing.real_time < end;) {
            p.timing.real_time += TIC_SECONDS;  // as the frames move the clock on
            tic_body(app);
        }
    };
    const InputBinding& throttle = p.config.bindings[BIND_THROTTLE];
    const InputBinding& front = p.config.bindings[BIND_FRONT_BRAKE];
    const InputBinding rear_before = p.config.bindings[BIND_REAR_BRAKE];
    const int enter = app.menu_key_codes[4], esc = app.menu_key_codes[6];

    start_binding_capture(app, BIND_THROTTLE);
    EXPECT_EQ(captured_binding(app), BIND_THROTTLE);
    press(app, enter);
    EXPECT_EQ(p.menu, MENU_MAIN);
    EXPECT_EQ(local_ridden_slot(app), NO_SLOT);  // no race started
    tics_for(0.1);
    raw[1] = int(0.8 * 32768);
    tics_for(0.2);
    EXPECT_EQ(captured_binding(app), BIND_THROTTLE);  // still moving within the quiet time
    tics_for(0.1);
    EXPECT_EQ(captured_binding(app), -1);
    EXPECT_EQ(throttle.axis_name, "Pad axis 1");
    EXPECT_EQ(throttle.axis_handle, 901);
    EXPECT_TRUE(throttle.key_name.empty());
    EXPECT_NEAR(throttle.low, 0.05f, 1e-4f);  // raw steps of 1/32768
    EXPECT_NEAR(throttle.high, 0.75f, 1e-4f);
    EXPECT_EQ(freed, std::vector<int>{900});
    EXPECT_EQ(binding_display_text(throttle), "Pad axis 1 (Positive)");

    start_binding_capture(app, BIND_FRONT_BRAKE);
    press(app, key_code(0x1e));  // "A"
    tics_for(0.2);
    EXPECT_EQ(captured_binding(app), BIND_FRONT_BRAKE);
    tics_for(0.1);
    EXPECT_EQ(captured_binding(app), -1);
    EXPECT_EQ(front.key_name, "A");
    EXPECT_EQ(front.key_code, key_code(0x1e));
    EXPECT_FALSE(front.is_axis());

    start_binding_capture(app, BIND_REAR_BRAKE);
    press(app, esc);
    EXPECT_EQ(captured_binding(app), -1);
    EXPECT_EQ(p.menu, MENU_MAIN);  // Esc ended the capture, not the menu
    tics_for(0.5);
    EXPECT_EQ(p.config.bindings[BIND_REAR_BRAKE].key_name, rear_before.key_name);
    EXPECT_EQ(p.config.bindings[BIND_REAR_BRAKE].key_code, rear_before.key_code);

    EXPECT_EQ(app_shutdown(app), 0);
    std::string written = read_file(config_path);
    size_t at = written.find("\nthrottle_key=(");
    ASSERT_NE(at, std::string::npos) << written;
    float low = 0, high = 0;
    char axis[64] = {};
    ASSERT_EQ(std::sscanf(written.c_str() + at, "\nthrottle_key=(%f,%f)%63[^\n]", &low, &high, axis), 3);
    EXPECT_NEAR(low, 0.05f, 1e-4f);
    EXPECT_NEAR(high, 0.75f, 1e-4f);
    EXPECT_STREQ(axis, "Pad axis 1");
    EXPECT_NE(written.find("\nfront_brake_key=(k)A\n"), std::string::npos) << written;
    const std::string watching = "Watching pots\n\tPad axis 0 Ok\n\tPad axis 1 Ok\n";
    EXPECT_EQ(debug_lines, watching + "Done watching pots\n" + watching + "Done watching pots\n" + watching +
                               "Done watching pots\n");
}

// The program's own loop from start-up to quit, keys arriving through the
// window's event queue as the platform delivers them (a key every third
// frame, whatever the machine's speed): New Race, Start begins a race against
// robots; Esc shows the main menu and no tic runs under it; Esc hides it and
// the race goes on; the quit page's key ends app_run, which writes the
// configuration.
TEST_F(InProcessGame, TheLoopTakesQueuedKeysFromStartUpToQuit) {
    static App app;
    start(app, "video_mode=Windowed\n", {"--lock-fps", "64"});
    const int down = app.menu_key_codes[1], enter = app.menu_key_codes[4], esc = app.menu_key_codes[6];
    struct Key {
        int code;
        int frames_after;  // frames to wait after the previous key
    };
    std::vector<Key> keys = {{enter, 3}, {down, 3}, {enter, 3}, {esc, 10}, {esc, 10}, {esc, 10}};
    for (int i = 0; i < 8; i++) keys.push_back({down, 3});  // "Quit"
    keys.push_back({enter, 3});
    keys.push_back({key_code(0x10), 5});  // "q"
    struct Seen {
        MenuPage menu;
        int tic, ridden, robots;
    };
    std::vector<Seen> seen;
    size_t next = 0;
    int wait = 0;
    // The main loop frame by frame: after each, what the player sees, and the
    // next key when it is due.
    while (!app.close_requested) {
        run_frame(app);
        int robots = 0;
        if (app.world.race)
            for (const RiderSlot& s : app.world.race->slots) robots += s.bike && s.kind == ROBOT;
        seen.push_back({app.program.menu, app.world.race ? app.world.race->tic : -1, local_ridden_slot(app), robots});
        if (next < keys.size() && ++wait >= keys[next].frames_after) {
            const double now = zumi_time();
            zumi_post_event(app.window, {keys[next].code, true, now});
            zumi_post_event(app.window, {keys[next].code, false, now});
            next++;
            wait = 0;
        }
        if (seen.size() > 2000) app.close_requested = true;  // never hang
    }
    EXPECT_EQ(app_shutdown(app), 0);
    EXPECT_EQ(next, keys.size());
    ASSERT_LT(seen.size(), 2000u);
    // The frames in order: the race started, frozen under the menu, going on.
    size_t i = 0;
    while (i < seen.size() && !(seen[i].menu == MENU_NONE && seen[i].ridden == 19)) i++;
    ASSERT_LT(i, seen.size()) << "no race ridden";
    EXPECT_EQ(seen[i].robots, 5);
    while (i < seen.size() && seen[i].menu == MENU_NONE) i++;
    ASSERT_LT(i + 3, seen.size());
    EXPECT_EQ(seen[i].menu, MENU_MAIN);
    const size_t frozen_from = i;
    while (i < seen.size() && seen[i].menu == MENU_MAIN) {
        EXPECT_EQ(seen[i].tic, seen[frozen_from].tic) << "frame " << i;
        i++;
    }
    EXPECT_GE(i - frozen_from, 5u);
    ASSERT_LT(i + 5, seen.size());
    EXPECT_EQ(seen[i].menu, MENU_NONE);
    EXPECT_GT(seen[i + 5].tic, seen[frozen_from].tic);
    EXPECT_EQ(seen.back().menu, MENU_QUIT);
    const std::string written = read_file(config_path);
    EXPECT_NE(written.find("\nthrottle_key=(k)x\n"), std::string::npos) << written;
}
// "Reset Points" on the series page rewrites the standings file (through a
// temporary file renamed over it), so the next start-up finds no event
// done; before, only the count in memory went back to 0.
TEST_F(InProcessGame, ResetPointsRewritesTheStandingsFile) {
    make_home("video_mode=Windowed\n");
    const fs::path standings = folder() / "veviredoze_cup.series_standings";
    std::ofstream(standings) << "3 1 2 4 5 6 7 8 9 10 \n";  // one event done
    static App app;
    start(app);
    ASSERT_EQ(app.world.series.list.size(), 1u);
    ASSERT_EQ(app.world.series.list[0].completed, 1);
    const int down = app.menu_key_codes[1], enter = app.menu_key_codes[4];
    for (int i = 0; i < 2; i++) press(app, down);
    press(app, enter);  // "Points Series"
    for (int i = 0; i < 2; i++) press(app, down);
    press(app, enter);  // the series
    ASSERT_EQ(app.program.menu, MENU_SERIES);
    for (int i = 0; i < 3; i++) press(app, down);
    press(app, enter);  // "Reset Points"
    EXPECT_EQ(app.program.menu, MENU_SERIES);
    EXPECT_EQ(app.world.series.list[0].completed, 0);
    EXPECT_TRUE(fs::exists(standings));
    EXPECT_EQ(read_file(standings), "");
    for (const auto& e : fs::directory_iterator(folder()))  // no temporary file left behind
        EXPECT_TRUE(e.path().filename() == "config" || e.path().filename() == "lastlog.txt" ||
                    e.path() == standings)
            << e.path();
    EXPECT_EQ(app_shutdown(app), 0);
    ::Run again;
    world_collect_series(again, list_tracks());
    ASSERT_EQ(again.series.list.size(), 1u);
    EXPECT_EQ(again.series.list[0].completed, 0);
}
}  // namespace

namespace {
// Amplitude of the sinusoid at `hz` in a window of the recorded mono mix
// (Goertzel), in the mix's units.
double tone_amplitude(const std::vector<float>& x, size_t from, size_t n, double hz) {
    const double w = 2 * 3.14159265358979323846 * hz / RECORDED_RATE, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = from; i < from + n && i < x.size(); i++) {
        double s = x[i] + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return 2 * std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - c * s1 * s2)) / double(n);
}

// The default track's script in the game: the start tower's horn, at the
// tower 90 ft from the player at gate 20, sounds its two tones (880 Hz for
// 0.4 s, then 660 Hz) when the gate drops and not before. Measured in the
// recorded mix in windows of 1/16 s: each tone's strongest window after the
// drop against the strongest in the 4 s before it. The engines' voices are
// taken away first: idling, their harmonics ring anywhere from 500 Hz to
// 2.6 kHz, and they are not what is measured here.
TEST_F(InProcessGame, TheTowerHornSoundsAtTheGateDropAndNotBefore) {
    make_home("video_mode=Windowed\n");
    fs::path audio = home->d.path / "audio.raw";
    static App app;
    start(app, nullptr, {"--record-audio", audio.c_str()});
    new_race_from_menu(app);
    ASSERT_EQ(app.world.audio.script_sounds.size(), 1u) << "the horn";
    free_all_voices(app.world.audio);
    Program& p = app.program;
    const Race& g = *app.world.race;
    int tics = 0;
    while (tics < g.gate_drop_tic + 2 * TICS_PER_SECOND) {
        update_engine_sound(app, engine_sound_factor(p.paused, p.view, p.menu != MENU_NONE, local_ridden_slot(app) != NO_SLOT));
        for (int t = 0; t < 2; t++, tics++) tic_body(app);
        ASSERT_LT(tics, 20 * TICS_PER_SECOND);
    }
    const int drop = g.gate_drop_tic;
    EXPECT_EQ(app_shutdown(app), 0);
    const std::vector<float> x = recorded_mono(read_file(audio));
    auto at_tic = [](int tic) { return size_t(tic) * RECORDED_RATE / TICS_PER_SECOND; };
    const size_t window = RECORDED_RATE / 16;
    auto strongest = [&](double hz, int from_tic, int to_tic) {
        double best = 0;
        for (size_t i = at_tic(from_tic); i + window <= at_tic(to_tic); i += window / 2)
            best = std::max(best, tone_amplitude(x, i, window, hz));
        return best;
    };
    const double high_before = strongest(880, drop - 4 * TICS_PER_SECOND, drop);
    const double low_before = strongest(660, drop - 4 * TICS_PER_SECOND, drop);
    const double high_after = strongest(880, drop, drop + TICS_PER_SECOND / 2);
    const double low_after = strongest(660, drop + TICS_PER_SECOND * 3 / 8, drop + TICS_PER_SECOND);
    std::printf("horn tones: 880 Hz %.2f before the drop, %.2f after; 660 Hz %.2f before, %.2f after\n", high_before,
                high_after, low_before, low_after);
    EXPECT_GT(high_after, 10);  // of 128, the horn at full level
    EXPECT_GT(low_after, 10);
    EXPECT_LT(high_before, 1);
    EXPECT_LT(low_before, 1);
    // One tone after the other: the high one is gone when the low one sounds.
    EXPECT_LT(strongest(880, drop + TICS_PER_SECOND * 5 / 8, drop + TICS_PER_SECOND), high_after / 4);
    EXPECT_LT(strongest(660, drop + TICS_PER_SECOND / 16, drop + TICS_PER_SECOND / 4), low_after / 4);
}

// The default track's start tower carries the script's scoreboard: seen
// from 20 ft in front (the free trackside camera), frames 2 s apart after
// the gate drop differ in the board's upper row (the clock) and not in its
// lower row (the leader's lap), and both rows hold the amber dots of
// painted glyphs. With RUTLINE_KEEP_FRAMES naming a folder the two frames
// are kept there as "board_1.png" and "board_2.png".
TEST_F(InProcessGame, TheTowerBoardShowsTheRaceClock) {
    static App app;
    start(app, "video_mode=Windowed\n", {"--width", "320", "--height", "240"});
    new_race_from_menu(app);
    const std::vector<Billboard>& all = app.world.track.objects.billboards;
    ASSERT_FALSE(all.empty());
    const Billboard board = all.back();
    ASSERT_EQ(board.texture, "@board.seq");
    const Vec3 centre = board.position + Vec3{0, board.height / 2, 0};
    FreeCamera& free = app.world.track.trackside.free;
    free.position = centre - Vec3{20, 0, 0};
    free.yaw = 3.14159265f / 2;  // east, towards +x
    free.pitch = 0;
    free.fov = 30;
    app.program.view = ViewMode::TRACKSIDE;
    app.world.track.trackside.camera = -1;
    const Race& g = *app.world.race;
    struct Shot {
        std::vector<uint8_t> rows[2];  // the board's upper and lower row of cells, RGB
    } shots[2];
    Camera cam;
    int x0 = 0, x1 = 0, y_top = 0, y_mid = 0, y_bottom = 0;
    for (int k = 0; k < 2; k++) {
        while (g.tic < g.gate_drop_tic + (1 + 2 * k) * TICS_PER_SECOND + 16) tic_body(app);
        app.screenshot_pending = true;
        draw_frame(app);
        ASSERT_TRUE(app_view_camera(app, cam));
        // The frame's camera is the one the script's get_camera_location reads.
        EXPECT_LT(distance(app.world.track.camera.position, cam.position), 1e-4f);
        EXPECT_LT(distance(app.world.track.camera.back, cam.back), 1e-4f);
        // The board's corners on the screen (pixel rows from the top).
        Projection pr = projection_extents(320, 240, cam.fov);
        auto screen = [&](Vec3 p, int& sx, int& sy) {
            Vec3 d = p - cam.position;
            float depth = -dot(d, cam.back);
            sx = int(160 + 160 * dot(d, cam.right) / depth / pr.half_width);
            sy = int(120 - 120 * dot(d, cam.up) / depth / pr.half_height);
        };
        const float half = board.height * board.aspect / 2;
        int unused;
        screen(board.position + Vec3{0, 0, -half}, x0, y_bottom);
        screen(board.position + Vec3{0, board.height, half}, x1, y_top);
        screen(centre, unused, y_mid);
        ASSERT_GT(x1 - x0, 100);
        ASSERT_GT(y_bottom - y_top, 40);
        for (int row = 0; row < 2; row++) {
            int from = row == 0 ? y_top + 3 : y_mid + 3, to = row == 0 ? y_mid - 3 : y_bottom - 3;
            for (int y = from; y < to; y++)
                for (int x = x0 + 3; x < x1 - 3; x++)
                    for (int c = 0; c < 3; c++)
                        shots[k].rows[row].push_back(app.pixels[size_t(((239 - y) * 320 + x) * 3 + c)]);
        }
        if (const char* keep = std::getenv("RUTLINE_KEEP_FRAMES")) {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(folder()))
                if (e.path().extension() == ".png")
                    fs::rename(e.path(), fs::path(keep) / ("board_" + std::to_string(k + 1) + ".png"), ec);
        }
    }
    EXPECT_EQ(app_shutdown(app), 0);
    auto amber = [](const std::vector<uint8_t>& px) {
        int n = 0;
        for (size_t i = 0; i + 2 < px.size(); i += 3) n += px[i] > 150 && px[i + 1] > 90 && px[i + 2] < 90;
        return n;
    };
    auto differing = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        int n = 0;
        for (size_t i = 0; i + 2 < a.size() && i + 2 < b.size(); i += 3)
            n += std::abs(a[i] - b[i]) + std::abs(a[i + 1] - b[i + 1]) + std::abs(a[i + 2] - b[i + 2]) > 60;
        return n;
    };
    for (const Shot& s : shots) {
        EXPECT_GT(amber(s.rows[0]), 30) << "the clock is painted";
        EXPECT_GT(amber(s.rows[1]), 30) << "the lap is painted";
    }
    EXPECT_GT(differing(shots[0].rows[0], shots[1].rows[0]), 20) << "the clock moved on";
    EXPECT_EQ(differing(shots[0].rows[1], shots[1].rows[1]), 0) << "the lap stayed";
}
}  // namespace

namespace {
// Posts a key to the real window, as a press and release, and runs frames
// until the window's queue has handed it over.
void post_key(App& app, int code) {
    const double now = zumi_time();
    ASSERT_TRUE(zumi_post_event(app.window, {code, true, now}));
    ASSERT_TRUE(zumi_post_event(app.window, {code, false, now}));
    for (int k = 0; k < 4; k++) run_frame(app);
}
}  // namespace

// The editor through the window: Tab in, "+" raises the ground under the
// cursor, "u" commits, Backspace undoes it (the ground as before), "r"
// redoes it, "s" saves the track's files into the home folder, "p" exports
// the scene; the overlay shows the status; the quit page would warn of the
// edit until the save; Tab out lets the bike down clear of the ground.
TEST_F(InProcessGame, TheEditorThroughTheWindow) {
    static App app;
    start(app, "video_mode=Windowed\n", {"--width", "160", "--height", "120", "--editor"});
    new_race_from_menu(app);
    ASSERT_EQ(local_ridden_slot(app), 19);
    post_key(app, key_code(SCAN_TAB));
    ASSERT_EQ(app.program.view, ViewMode::EDITOR);
    const Editor& e = app.world.track.editor;
    const Digest160 before = terrain_heights_digest(app.world.track.terrain);
    const int tic = app.world.race->tic;
    // The arrows move the cursor (north is up the screen, -z).
    const float cx = e.cursor_x, cz = e.cursor_z;
    post_key(app, key_code(SCAN_RIGHT));
    post_key(app, key_code(SCAN_UP));
    EXPECT_FLOAT_EQ(e.cursor_x, cx + EDITOR_CURSOR_STEP);
    EXPECT_FLOAT_EQ(e.cursor_z, cz - EDITOR_CURSOR_STEP);
    post_key(app, key_code(SCAN_LEFT));
    post_key(app, key_code(SCAN_DOWN));
    EXPECT_FLOAT_EQ(e.cursor_x, cx);
    post_key(app, '+');
    EXPECT_NE(terrain_heights_digest(app.world.track.terrain), before);
    EXPECT_TRUE(world_editor_unsaved(app.world));
    post_key(app, 'u');
    EXPECT_EQ(e.status, "OK");
    post_key(app, 8);
    EXPECT_EQ(e.status, "Undo!");
    EXPECT_EQ(terrain_heights_digest(app.world.track.terrain), before);
    post_key(app, 'r');
    EXPECT_EQ(e.status, "Redo!");
    EXPECT_NE(terrain_heights_digest(app.world.track.terrain), before);
    EXPECT_EQ(app.world.race->tic, tic) << "the race waits while the track is edited";
    post_key(app, 's');
    EXPECT_EQ(e.status, "Saved!") << console_last_messages(5);
    EXPECT_FALSE(world_editor_unsaved(app.world));
    const fs::path track = folder() / "veviredoze";
    EXPECT_EQ(read_file(track / "terrain.png").compare(1, 3, "PNG"), 0);
    post_key(app, 'p');
    EXPECT_EQ(e.status, "Pov!");
    EXPECT_EQ(read_file(track / "track.pov").rfind("#declare ", 0), 0u);
    // The statues' models go into the scene as meshes.
    EXPECT_NE(read_file(track / "track.pov").find("mesh2 {\n\tvertex_vectors {\n"), std::string::npos);

    draw_frame(app);
    std::vector<uint8_t> px(160 * 120 * 3);
    glReadPixels(0, 0, 160, 120, GL_RGB, GL_UNSIGNED_BYTE, px.data());
    if (const char* out = std::getenv("RUTLINE_EDITOR_FRAME")) {  // to look at: rows from the top
        std::vector<uint8_t> top(px.size());
        for (int row = 0; row < 120; row++)
            std::copy_n(&px[size_t((119 - row) * 160 * 3)], 160 * 3, &top[size_t(row * 160 * 3)]);
        write_png(out, top.data(), 160, 120, 3, 8);
    }
    // The cursor's yellow cross in the middle of the view.
    int yellow = 0;
    for (int row = 57; row <= 63; row++) {
        const uint8_t* c = &px[size_t((row * 160 + 80 + 3) * 3)];
        yellow += c[0] > 200 && c[1] > 200 && c[2] < 80;
    }
    EXPECT_GT(yellow, 0);

    post_key(app, '+');
    post_key(app, '+');
    EXPECT_TRUE(world_editor_unsaved(app.world));
    const float y = world_frame_position(app.world, 19).y;
    post_key(app, key_code(SCAN_TAB));
    EXPECT_EQ(app.program.view, ViewMode::CHASE);
    EXPECT_GT(world_frame_position(app.world, 19).y, y + 0.5f);  // let down on the raised ground
    EXPECT_EQ(app_shutdown(app), 0);
}
