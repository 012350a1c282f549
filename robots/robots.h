// Robot riders: the lines they ride and how they learn them.
//
// The course is cut into sections by the timing gates whose sequence entries
// divide lines. For every section a set of up to 45 recorded lines is kept:
// polylines sampled every 32 tics from a human's pass, with statistics of how
// robots fared on them. This module keeps the sets (track lifetime), reads and
// writes the line file, scores and picks lines, plans the best laps, prunes,
// and learns from the gate scoring through the callbacks the game fills.
//
// Lifetimes: RobotLines lives with the loaded track (its lines are emptied and
// read again at every race start); RobotState lives in a rider's slot for one
// race.
#pragma once

#include "common/common.h"
#include "physics/bike.h"
#include "physics/catalogue.h"
#include "race/race.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

inline constexpr int LINE_SLOTS = 45;            // lines per set
inline constexpr int SAMPLE_TICS = 32;           // a line point every quarter second
inline constexpr int EMPTY_LINE_TIME = 1000000;  // tics: a time not yet set
inline constexpr int NO_DATA_COST = 1000000;     // line_cost without enough data
inline constexpr int NO_PATH_COST = 100000000;   // path cost through lines that do not connect
// Points a line may hold (about 68 minutes of samples); a pass that samples
// more is canceled and a file line claiming more is not read.
inline constexpr int MAX_LINE_POINTS = 16384;
inline constexpr int SCORE_SECTIONS = 8;         // sections the line scores look ahead
inline constexpr int SELECTION_MODES = 4;        // line_cost modes 0..3
inline constexpr int BEST_LAP_MODES = 3;         // modes with a best-lap plan

// One sample of a pass (20 bytes, also the unit of the line file).
struct LinePoint {
    float x = 0, y = 0, z = 0;  // the frame body's world position (ft)
    float speed = 0;            // frame speed (ft/s); negative when neither wheel touched the ground
    float lean = 0;             // frame lean (radians, positive leaning left)
};
static_assert(sizeof(LinePoint) == 20);

// One slot of a line set. Times are in tics.
struct RobotLine {
    std::vector<LinePoint> points;   // empty slot: none
    int ref_time = EMPTY_LINE_TIME;  // the recording rider's time through the line's section
    int ref_time2 = EMPTY_LINE_TIME; // ... through this section and the next
    int successes = 0;               // robot passes completed on this line
    int best_time = EMPTY_LINE_TIME;
    int best_time2 = EMPTY_LINE_TIME;
    int time_sum = 0;                // sum of robot times through the section
    int time_sum2 = 0;               // ... through this section and the next
    int failures = 0;                // robot falls and strays
    int last_picked = -1000000;      // tic this line (or one ending near it) was last picked
    int id = 0;                      // unique, >= 1; 0: "no line"
    int count() const { return int(points.size()); }
};
using LineSet = std::array<RobotLine, LINE_SLOTS>;

// The track's lines: made when the timing gates are read, filled at every
// race start. Sets exist only when the track has timing.
struct RobotLines {
    int first_sets = 0;    // Fc: line-dividing entries of the first lap
    int normal_sets = 0;   // Nc: ... of a normal lap
    std::vector<LineSet> sets;  // Fc + Nc
    // Per selection mode 0..2, one line id per set: the best first and normal
    // lap's lines, 0 where that line has fewer than 5 successes.
    std::array<std::vector<int>, BEST_LAP_MODES> best_lap_lines;
    int line_id_counter = 0;
    std::string source;         // the file the lines were read from ("" none)
    bool read_incomplete = false;  // the file ended early or held a bad line
    float extent = 0;           // the terrain's side (ft), for dropping far points; 0 unknown
    std::function<void(const char* line)> log;        // messages for the game's log
    std::function<void(const char* line)> debug_log;  // verbose ("--debug") only
};

// ---------------------------------------------------------------------------
// Robot personalities (row 0 is "not a robot").
struct Personality {
    const char* name;
    int mode;             // line selection mode normally used (0..3)
    int leading_mode;     // used while leading by more than lead_threshold
    float lead_threshold; // s
    float reaction_min, reaction_max;  // start reaction after the gate drop (s)
};
inline constexpr int PERSONALITY_COUNT = 5;
extern const std::array<Personality, PERSONALITY_COUNT> PERSONALITIES;

// Per-rider robot state and learning state: lives in the rider's slot for one
// race, all zero at the start.
struct RobotState {
    int personality = 0;                 // 0: not a robot; 1..4 a row of PERSONALITIES
    std::vector<LinePoint> robot_path;   // the lines being ridden, joined
    bool fixed_path = false;             // rides robot_path as laid out for it, picking no lines
    int cursor = 0;                      // the path point the robot heads for
    int last_advance_tic = 0;            // tic the cursor last moved
    int recovery = 0;                    // points still to reach while recovering; 0 riding
    int sections_appended = 0;           // the next section to pick a line for
    std::array<int, 4> picks{};          // id of the line picked for section k at [k mod 4]; 0 none
    float start_timer = 0;               // s
    float smoothed_throttle = 0;
    int friction_limit_tic = 0;
    // The vertical force (lbf) the ground put on the front and rear wheel in
    // the last step each touched it; kept while the wheel is in the air.
    std::array<float, 2> wheel_load{};
    bool bad_control_logged = false;     // a control came out not finite (logged once)
    int recoveries = 0;                  // times recovery began this race
    bool rolling_out = false;            // finished: lines appended from now on are ridden at a quarter speed
    // Learning (every rider): samples of the current section go to [s mod 2];
    // bit s mod 2 of down_sections: the rider went down during section s.
    std::array<std::vector<LinePoint>, 2> path_samples;
    int down_sections = 0;
};

// ---------------------------------------------------------------------------
// Sets and sections.

// Makes Fc + Nc empty sets for the timing (none without timing) and sets the
// id counter to 0.
void create_line_sets(RobotLines& lines, const TimingGates& timing);
bool have_line_sets(const RobotLines& lines);
// The set a section uses: the section below Fc, else Fc + (s - Fc) mod Nc;
// -1 without sets or for s < 0.
int line_set_of_section(const RobotLines& lines, int section);
// The section a gate position lies in (or ends): the line-dividing entries
// before it.
int section_of_position(const TimingGates& timing, int position);
// Back to the empty values (points freed, id 0).
void empty_line(RobotLine& line);
int count_lines_with_points(const LineSet& set);

// ---------------------------------------------------------------------------
// Costs, scores and picking.

// Line cost in tics for a selection mode 0..3 (higher is worse).
int line_cost(const RobotLine& line, int mode);
// Scores 0..1 of the 45 lines of set k over the next eight sections (the
// best starting line scores 1; empty slots score whatever the table gives).
std::array<float, LINE_SLOTS> line_scores(const RobotLines& lines, int k, int mode);

// What picking and the learning hooks read of the race; filled by the game.
struct LineRace {
    const TimingGates* timing = nullptr;
    const RaceOrder* order = nullptr;                  // live running order
    std::function<const RiderRace*(int slot)> race_of; // null for a slot without a rider
    int tic = 0;
};
// The line for set k, or null when no line of the set has points. Reads the
// robot's personality and path; slot and frame (the frame body's position)
// are the robot's. Marks the picked line (and every line ending within 3 ft
// of it) picked now.
const RobotLine* pick_line(RobotLines& lines, const LineRace& race, const RobotState& robot, int slot, Vec3 frame,
                           int k);
// The selection mode a robot uses now: its personality's, or its leading mode
// while first in the live order ahead by more than its threshold.
int selection_mode(const LineRace& race, const RobotState& robot, int slot);

// Where the bike is along its robot path: the index of the point after the
// first one behind the bike plus the fraction of the way to it (0 .. count).
float path_position(const RobotState& robot, const Bike& bike);

// ---------------------------------------------------------------------------
// Best laps and pruning (at every race start, after reading).

void plan_best_laps(RobotLines& lines);
void prune_lines(RobotLines& lines);
// The slot a new line replaces in a full set, or -1.
int choose_eviction(const LineSet& set);
// prune_lines then plan_best_laps.
void prepare_lines(RobotLines& lines);

// ---------------------------------------------------------------------------
// The line file: "lines_novice", "lines_amateur", "lines_expert" in the track
// folder (skill 0, 1, 2).

std::string line_file_name(const std::string& track_dir, int skill);
// Parses a line file's text into the sets (emptied first). False when the
// header does not match the sets; read_incomplete tells a file cut short.
bool parse_lines(RobotLines& lines, const std::string& text);
std::string format_lines(const RobotLines& lines);
// Reads the skill's file of the track (sets emptied first, every last_picked
// reset); remembers the file as the source for write_lines.
bool read_lines(RobotLines& lines, const std::string& track_dir, int skill);
// Writes the lines to the file they were read from (or the skill's file when
// none was read) through a temporary file and a rename; a file read
// incompletely is first copied to "<name>.bak". False (logged) on failure.
bool write_lines(RobotLines& lines, const std::string& track_dir, int skill);
// Every line emptied (at race teardown).
void empty_lines(RobotLines& lines);

// ---------------------------------------------------------------------------
// Learning, called from the gate scoring.

// A sample of a rider that is not a robot into the current section's array
// (on tics that are multiples of SAMPLE_TICS; nothing otherwise). A section that samples more than MAX_LINE_POINTS cancels
// its pass.
void sample_path(const LineRace& race, RobotState& robot, const Bike& bike, const RiderRace& rider);
// A rider whose rider_down is 1: advanced to 2; a robot blames its lines.
void note_rider_down(RobotLines& lines, const LineRace& race, RobotState& robot, Bike& bike,
                     const RiderRace& rider);
// An accepted crossing at `position` (gates_passed == position at the call):
// marks a fallen section and, at a line-dividing position, learns (a pass of
// a human becomes a line, a robot credits or blames its line).
void note_crossing(RobotLines& lines, const LineRace& race, RobotState& robot, const Bike& bike,
                   const RiderRace& rider, int position, bool skipped);
void blame_line(RobotLines& lines, const TimingGates& timing, RobotState& robot, int position);

// ---------------------------------------------------------------------------
// The riding controller (the auto pilot): strings picked lines into the
// robot's path and rides it with the inputs a human sets.

// What the auto pilot reads of the race around its bike; filled by the game
// every tic. Pointers may be null: no generator draws 0, no ground is flat
// with friction 1, no lines hold the robot once its path is ridden.
struct PilotRace {
    int tic = 0;
    int gate_drop_tic = 0;
    Mt19937* random = nullptr;               // the race's generator (start timing)
    const Terrain* ground = nullptr;
    int gates_passed = 0;                    // this rider's
    RobotLines* lines = nullptr;
    const LineRace* line_race = nullptr;     // for pick_line
    const std::vector<const Bike*>* bikes = nullptr;  // the race's bikes (traffic); may hold this one
};

// One tic of a robot, before update_bike: path upkeep, the start sequence,
// then riding the line or recovering. Nothing for personality 0. A control
// that comes out not finite holds the robot for that tic (logged once).
void auto_pilot(RobotState& robot, Bike& bike, const PilotRace& race);
// The same for any bike, whatever its personality: a rider that is not a
// robot (personality 0, so learning samples it) rides a path laid out for it
// (race.lines null: nothing is appended). The start reaction is row 0's.
void ride_path(RobotState& robot, Bike& bike, const PilotRace& race);
// The first index i in from .. min(count, from + 20) - 1 whose point and the
// next are both airborne (negative speed), or -1.
int next_jump(const RobotState& robot, int from);
// A finished robot rolls out along its path, the recorded speeds falling to a
// quarter towards the end.
void slow_after_finish(RobotState& robot, const Bike& bike);

// Pieces of the controller, in the heading frame of a bike moving at m ft/s:
// x to the right, z backwards (negative ahead). The current turn centre lies
// M ft to the right (negative: left), |M| at most 1e6.
float turn_centre(float m, float lean, float load);
// The radius (ft, positive turning right) of the circle tangent to the
// heading that passes three times as far from the current turning circle as
// the aim point (x, z) does.
float turn_radius(float x, float z, float M);
// The load factor (at least 1): the wheels' vertical ground forces over the
// bike's weight, less 1. A wheel in the air counts with the force of its last
// ground contact, which the robot keeps.
float load_factor(RobotState& robot, const Bike& bike);
// The lean (rad, positive left) that carries speed m round radius rho under
// the load factor kappa.
float desired_lean(float m, float rho, float kappa);
// The clutch in first gear: slipping until the engine turns 1000 rpm above
// the model's downshift speed (0 .. 1).
float first_gear_clutch(const BikeSpec& spec, float rpm);
