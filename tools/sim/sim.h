// The headless race runner's pieces: its command line, the controls script,
// and a race on a track driven tic by tic. rutline-sim and the runner's
// benchmark are small programs over these.
#pragma once

#include "common/manual.h"
#include "game/world.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace datakit {
struct TrackDesign;
}

struct SimArgs {
    std::string track;       // empty: the configured track
    double seconds = 60;     // simulated seconds, > 0
    int riders = 1;          // 1..160, in slots 0..riders-1
    std::string controls;    // controls file, empty: no input at all
    bool seed_given = false;
    uint32_t seed = 0;       // the generator's seed at every reset
    bool quiet = false;      // no per-rider lines
    int laps = -1;           // 0..1000; -1: not given (1000 laps, as at program start)
    double minutes = 0;      // race length, 0..1440; 0: laps only
    bool debug = false;      // loading lines on standard error
    bool learn = false;      // --learn: learned robot lines are written at the end
    int robots = 0;          // robots with the auto pilot after the scripted riders, 0..160
    bool riders_given = false;  // without --riders, --robots races robots alone
    int train = -1;          // --train SKILL: make the skill's lines (-1: race)
    std::string out;         // --out FILE: where --train writes the lines
    int skill = 2;           // --skill 0..2: the line file read (novice, amateur, expert)
    std::string record;      // demo file to record ("" none); the default demo keeps backups
    std::string play;        // demo file to play ("" none): its riders, race and track
    double rewind_at = -1;   // seconds of play after which the demo is seeked once (< 0 never)
    double rewind = 0;       // seconds to seek back (a negative value skips forward)
    int demo_backups = 0;    // earlier default demos kept
    bool time_trial = false; // slot 0 rides the controls against the ghost of the best lap
    int erode_rate = 0;      // stored erode rate (floor(rate * 1024)); 0: the ground stays as loaded
    // A race on a server (--connect): --seconds is then wall-clock time.
    std::string connect;     // "HOST[:PORT]"; empty: a race here
    std::string password;
    bool robot_pilot = false;  // --pilot robot: the auto pilot rides the own bike
    std::string name, number, bike;  // the rider description ("" keeps the setup's)
    std::vector<std::pair<double, std::string>> chats;  // --chat-at T TEXT (seconds of wall time)
    std::vector<std::pair<double, std::string>> send_files;  // --send-file-at T NAME: "@outgoing/NAME" to the server
    double restart_at = -1;    // --request-restart-at T (< 0 never)
    double disconnect_at = -1; // --disconnect-at T
    int races = 1;             // races whose final results end the run, 1..1000000
    double fake_lag = 0;       // seconds 0..1
    int fake_loss = 0;         // percent 0..100
};
// The runner's option table (with its manual page's text): parse_sim_args
// refuses a name it does not hold, and --help and rutline-sim(6) are
// written from it.
const ProgramManual& sim_manual();
// 0 when the arguments are good; otherwise the message is on standard error
// and the result is the exit status (2).
int parse_sim_args(int argc, const char* const* argv, SimArgs& out);

// A controls script: lines "TIC c0 ... c8", the nine values of the control
// vector holding from game tic TIC on. Blank lines and lines starting with
// "#" are skipped. False with a message naming the line on a bad line.
struct ControlStep {
    int tic = 0;
    ControlVector controls;
};
bool parse_controls(const std::string& text, std::vector<ControlStep>& out, std::string& error);
// Reads and parses a controls file; false with the message on standard error.
bool load_controls_file(const std::string& path, std::vector<ControlStep>& script);

struct RiderFigures {
    double distance = 0;   // ft travelled by the frame
    double top_speed = 0;  // ft/s
    int crashes = 0;
};

// One race of scripted riders (slots 0..riders-1, each a robot from the roster
// whose auto pilot is the controls script) and robots with the real auto
// pilot after them.
struct SimRace {
    Run world;
    bool playing = false;      // a demo's riders, not scripted ones
    bool rewound = false;      // the one seek of --rewind-at was done
    std::vector<ControlStep> script;  // sorted by tic
    size_t next_step = 0;
    ControlVector now;
    std::array<ControlState, SLOT_COUNT> control_states{};  // local riders (the time trial's)
    std::vector<RiderFigures> figures;  // per rider slot
    std::vector<Vec3> last_position;
    int riders = 0;   // every rider, scripted and robot
    int scripted = 0; // the first `scripted` slots follow the script
};
// Loads the track folder and resets a race with `riders` riders (the world
// must be started) of `laps` laps after `minutes` (0: laps only). False when
// the track could not be loaded.
bool start_sim_race(SimRace& race, const std::string& folder, int riders, uint32_t seed, int laps = 1000,
                    double minutes = 0, int robots = 0, int skill = 2);
// The same with a demo recorded or played, or a time trial (the race's
// riders, laps and length then come from the demo, or the trial's own).
bool start_sim_race(SimRace& race, const std::string& folder, const SimArgs& args, uint32_t seed);
// The demo's header as read ("" when none is played).
std::string demo_report(const Run& w);
// Each rider's crossing tics, one line per rider slot below `riders`.
std::string crossings_report(const Run& w, int riders);
// One tic; every SIM_ERODE_TICS tics the erosion queue takes its step, as
// the game's frames do.
inline constexpr int SIM_ERODE_TICS = 4;
void sim_race_tic(SimRace& race);
// The figures after the race (crash counts read from the bikes).
void finish_sim_figures(SimRace& race);
// The race's lines: per rider gates, laps, skipped gates, finished and best
// lap (unless quiet); the running order; whether the results are final;
// once the leader has finished, the rows of the results screen.
std::string race_report(Run& w, int riders, bool quiet);
// The ground's lines: the erosion counters (queued, applied, refused by the
// slope, dropped, pending), the terrain's modification count and a hash of
// the heights.
std::string erosion_report(const Run& w);
// Per robot: laps, best lap, crashes, recoveries, finished.
std::string robot_report(SimRace& race);
// Makes a skill's lines for a track folder from passes planned on the
// default track's design and writes them to `out`; the exit status.
int train_lines(const std::string& folder, int skill, const std::string& out);
// A lane's path round a design's loop: per loop sample, the lateral offset
// (ft, to the right, `lo` … `hi`) that bends the path least. `level` marks
// the loop samples (true) over which the offset holds at `hold` (clamped to
// the band).
std::vector<double> lane_path(const datakit::TrackDesign& d, const std::vector<bool>& level, double lo, double hi,
                              double hold);
// A race on a server: connects, rides the own bike (auto pilot or the
// controls script) in real time, and prints the connection's figures with
// the race, crossings and erosion lines. It ends after the seconds asked
// for, a disconnect, or 12 s after the results of the races asked for
// (--races, 1) are final, and tells the server it leaves. The exit status:
// 0 once the race was joined (state 11) and not left in the disconnecting
// state, else 3.
int run_connected(const SimArgs& args);
// A skill by name ("novice", "amateur", "expert") or number 0..2; -1 when bad.
int parse_skill(const std::string& s);
