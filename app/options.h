// The game program's command line.
#pragma once

#include "common/common.h"
#include "common/manual.h"
#include "files/files.h"
#include "render/render.h"

#include <string>

// Rendering tuning from the configuration, before the command line.
RenderTuning derive_render_tuning(const Config& c);

// Everything the command line can set. Fields whose option "leaves the value"
// on a bad number (window size, HUD switches, lineup rotation) start from the
// configuration (options_from_config).
struct Options {
    bool fugly = false;
    bool nosound = false;
    bool novertexarrays = false;
    int learn = -1;            // -1 not given, 0 --nolearn, 1 --learn
    int verbose = 0;           // --debug 1, --super-debug 2
    bool practice = false;
    bool warp = false;
    bool erode_given = false;
    int erosion_rate = 0;      // floor(clamp(value, 0, 100) * 1024)
    float lock_fps = 0;        // frames a second: 0 = off, else LOCK_FPS_MIN..LOCK_FPS_MAX
    double fake_lag = 0;       // seconds, 0..1
    int fake_loss = 0;         // percent, 0..100
    std::string record_audio;  // empty: off
    bool record_video = false;
    int rotate_lineup = 0;
    bool editor = false;
    bool hidden_pause = false;
    bool hidden_hud = false;
    int width = 640, height = 480;
    int depth = 16, zdepth = 16;
    int draw_fps = 0, draw_time = 0, draw_ping = 0, draw_speed = 0, draw_render_stats = 0;
    bool accurate_skip = false;
    std::string track;        // empty: the configured track
    std::string connect;      // empty: not connecting; "rutline:" removed
    bool connect_given = false;
    std::string password;
    Vec3 chase_center{0, 2.52f, 0.52f};
    bool open_home = false;
    bool glfinish = false;
    bool print_orientation = false;
    std::string file;         // the demo named on the command line
};

// --lock-fps: each frame advances exactly 1/value s, so a value far above
// the frames the machine draws only slows the race down (and one far above
// the tic rate runs no tic for many frames); below 1 a frame would take
// longer than a second.
inline constexpr double LOCK_FPS_MIN = 1, LOCK_FPS_MAX = 1000;

enum OptionStatus {
    OPTIONS_OK = 0,
    OPTIONS_OPEN_HOME = 1,  // open the home folder and end with status 0
    OPTIONS_BAD = 2,        // the message is on standard error; end with status 1
};
// The game's option table (with its manual page's text): parse_options
// refuses a name it does not hold, and --help and rutline(6) are written
// from it.
const ProgramManual& game_manual();
// Parses argv[1..argc); messages go to standard error. Never exits.
OptionStatus parse_options(int argc, const char* const* argv, Options& opt, RenderTuning& tuning);
// Options as the configuration leaves them before the command line is read.
Options options_from_config(const Config& c);
