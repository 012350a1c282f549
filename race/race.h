// Race and timing: the timing record of a track (starting gate, checkpoints,
// the first-lap and normal-lap gate sequences), gate scoring into per-rider
// crossing lists, laps and lap times, the running order, the end of a race
// and its results, cutting penalties, the results file, and points series.
//
// Plain records and functions: the game state (core) keeps a RiderRace in
// every slot and a RaceOrder for the race, and the game calls these from
// its reset and tic hooks.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// ===========================================================================
// Timing gates.

inline constexpr int MAX_GATE_PARTS = 160;
inline constexpr int MAX_CHECKPOINTS = 256;
inline constexpr int MAX_LAP_LIST = 256;      // entries read per lap list
inline constexpr int MAX_SEQUENCE = 262;      // first-lap and normal-lap entries together
inline constexpr int UNCOUNTED_MARK = 100000; // entry 100000 + k: checkpoint k, not dividing robot lines
// Positions a crossing list may hold: far above any race (1000 laps of the
// longest sequence), so a hostile position cannot grow a list without bound.
inline constexpr int MAX_CROSSING_POSITIONS = 1 << 20;

// One part of the starting gate as the file gives it.
struct StartingGatePart {
    float x = 0, y = 0, z = 0;  // y: height above the ground at the hinge
    float angle = 0;            // facing, radians in [-pi, pi]
    std::string model = "@startgate.qm", texture = "@startgate.ppm", shape = "@startgate.shp";  // "null": none
};

struct Checkpoint {
    float x = 0, y = 0, z = 0;     // centre (ft)
    float dx = 0, dy = 0, dz = 0;  // direction riders pass it in
    float radius = 0;              // ft
};

// The track's timing record: lives from one track load to the next.
struct TimingGates {
    std::vector<StartingGatePart> parts;
    std::vector<Checkpoint> checkpoints;
    // First-lap entries then normal-lap entries; each a checkpoint index, or
    // UNCOUNTED_MARK + index.
    std::vector<int> sequence;
    int first_lap = 0, normal_lap = 0;             // F, N
    int first_counted = 0, normal_counted = 0;     // Fc, Nc: entries without the mark
};

// Parses a "timing_gates" text. Parts end at "checkpoints:", at a line with
// fewer than four values, or after 160; checkpoints at the first bad record
// or 256; each lap list at the first non-number or when the sequence is full
// (later numbers are skipped). With the track's extent (ft; 0 not known),
// gate parts and checkpoints off the ground are refused: a part is left
// out, the checkpoints end at such a one. Every refusal and clamp, and a
// file that gives no timing, is said on the console.
TimingGates read_timing_gates(const std::string& text, float extent = 0);
// The text the reader takes back (three default names are left out).
std::string format_timing_gates(const TimingGates& t);
// Writes through a temporary file and a rename; false (with a console line)
// when it cannot be written.
bool write_timing_gates(const char* path, const TimingGates& t);

// The timing works: at least one checkpoint, and F, N, Fc, Nc all above 2.
// Every function below that takes positions modulo N asks this first.
bool timing_present(const TimingGates& t);
// The sequence entry of position p (with its mark); -1 without timing or p < 0.
int sequence_entry(const TimingGates& t, int p);
// The checkpoint index of position p (mark stripped); -1 without timing or p < 0.
int checkpoint_of(const TimingGates& t, int p);
// Whether position p's entry divides robot lines (carries no mark).
bool entry_counted(const TimingGates& t, int p);
// The last gate of a lap: p + 1 - F >= 0 and a multiple of N.
bool is_lap_line(const TimingGates& t, int p);
// The position of lap a's line (a >= 1): F + (a - 1) N - 1.
int lap_line_position(const TimingGates& t, int lap);
// Laps completed after passing `gates` positions (0 without timing).
int laps_from_gates(const TimingGates& t, int gates);
// The bike at (x, z) is at or past the checkpoint.
bool at_or_past(const Checkpoint& c, float x, float z);

// ===========================================================================
// One rider's race: lives in the rider's slot for one race.
struct RiderRace {
    int gates_passed = 0;         // positions completed; the next gate is this position
    std::vector<int> crossings;   // tic per position, -1 skipped
    bool finished = false;
    std::string number;           // rider number text
    std::string bike;             // bike name for the results
};

// Stores a tic at a position, growing the list with -1. Refuses (false) a
// negative position or one at MAX_CROSSING_POSITIONS or beyond.
bool set_crossing(RiderRace& r, int position, int tic);
// Drops positions from `count` on; gates passed becomes at most count.
void truncate_crossings(RiderRace& r, int count);
// The stored tic, or -1 (skipped or never reached).
int crossing(const RiderRace& r, int position);
int completed_laps(const TimingGates& t, const RiderRace& r);
// Lap a (a >= 1) in tics; -1 when a needed crossing is missing.
int lap_time(const TimingGates& t, const RiderRace& r, int lap, int gate_drop_tic);
// Positions below gates passed that were skipped.
int skipped_gates(const RiderRace& r);

// Robot line learning as gate scoring drives it, filled by the game for the
// rider being scored (race knows nothing of bikes or lines). Unset members do
// nothing.
struct GateLearning {
    std::function<void()> before_test;  // every scored tic, before the crossing test
    // An accepted crossing, called with gates_passed == position; skipped:
    // credited beyond (or back over) gates that were not crossed.
    std::function<void(int position, bool skipped)> crossed;
    std::function<void()> finished;     // marked finished at a lap line
};

// What gate scoring needs of the race beyond the rider.
struct ScoreContext {
    int tic = 0;
    int leader_gates = 0;   // gates passed by the first of the live order
    int finish_lap = 0;
    const GateLearning* learning = nullptr;
};
// One tic of gate scoring for a bike whose main body is at (x, z). Returns
// the credited position, or -1 when nothing was crossed (or the rider has
// finished, or there is no timing). Marks the rider finished at a lap line
// when the leader has crossed the finish line or the rider completed the
// finish lap.
int score_gates(const TimingGates& t, RiderRace& r, float x, float z, const ScoreContext& c);
// A bike at (x, z) at or past a gate up to a lap ahead of its next one, which
// scoring does not credit (too far past the next gate, or beyond an uncrossed
// lap line): that gate's position, else -1. The gate missed is the next one
// (`gates_passed`): nothing after it counts until the rider rides back
// through it.
int gate_ahead_uncounted(const TimingGates& t, const RiderRace& r, float x, float z);

// ===========================================================================
// Running order and results.

struct OrderEntry {
    int slot = 0;
    int gates = 0;
    int time = 0;  // tic of the last crossing (0 before any), plus penalties in the final order
};
// The running order's total order: more gates, then earlier time, then lower slot.
bool runs_ahead(const OrderEntry& a, const OrderEntry& b);

// The race's orders: live (recomputed after every crossing) and final
// (computed once when the race is over). Lives in the game state.
struct RaceOrder {
    std::vector<OrderEntry> live;
    std::vector<OrderEntry> final_order;
    const std::vector<OrderEntry>& current() const { return final_order.empty() ? live : final_order; }
};

// One slot holding a bike, as compute_results sees it.
struct RaceRider {
    int slot = 0;
    RiderRace* race = nullptr;
    // An unfinished rider keeps the race open (local and robot riders; a
    // demo rider while its states are current).
    bool keeps_open = true;
    bool in_typical = true;  // counted in the typical times of cutting penalties
};

// The game state's race fields, copied in and out.
struct RaceProgress {
    int tic = 0, gate_drop_tic = 0, race_length_tics = 0, race_laps = 0;
    int finish_lap = 0, halfway_lap = 0;
    bool results_final = false;
};

// Whether the rider is finished: once marked it stays; otherwise finished
// when the leader has crossed the finish line and the rider's last lap line
// came at or after it (the rider is then marked).
bool is_finished(const TimingGates& t, RiderRace& r, const RiderRace* leader, int finish_lap);
// The penalty in tics for cutting the course (riders: the running order's).
int cutting_penalty(const TimingGates& t, const RiderRace& r, const std::vector<RaceRider>& riders, int gate_drop_tic);
// The final order: penalties added to the times (a penalty above the rider's
// fastest lap from lap 2 on removes whole laps, never below F gates), sorted.
std::vector<OrderEntry> final_running_order(const TimingGates& t, const std::vector<RaceRider>& riders,
                                            int gate_drop_tic);
// Recomputes the live order, decides a timed race's halfway and finish laps,
// and when every rider is finished or gone computes the final order and sets
// results_final. Returns true when the results became final in this call.
bool compute_results(const TimingGates& t, std::vector<RaceRider>& riders, RaceProgress& p, RaceOrder& order);

// Fastest lap from lap 2 on: its number and tics; {0, 0} with fewer than 2 laps.
struct BestLap {
    int lap = 0;
    int tics = 0;
};
BestLap best_lap(const TimingGates& t, const RiderRace& r, int gate_drop_tic);

// "@results.txt": CR LF lines, every finished rider of the final order.
struct ResultsHeader {
    int race_length_tics = 0, race_laps = 0, gate_drop_tic = 0;
    std::string track;     // track folder
    long long date = 0;    // calendar time, seconds
};
std::string format_results(const TimingGates& t, const std::vector<OrderEntry>& final_order,
                           const std::vector<RaceRider>& riders, const ResultsHeader& h);
// Writes through a temporary file; false when it cannot be written.
bool write_results(const char* path, const std::string& text);

// The gap in seconds from the entry `ahead` to entry `e` of a running
// order: for equal gates the difference of their times, otherwise the
// difference of their tics at the last gate both passed (the times again
// when either skipped it).
double order_gap(const OrderEntry& e, const RiderRace& x, const OrderEntry& ahead, const RiderRace& ahead_race);

// The rows of the results screen: every finished rider, every rider once final.
struct ResultsRow {
    std::string position, number, laps, gap, best_time, best_lap;
    int slot = 0;
};
struct ResultsScreen {
    std::string title;                  // "Final Results" or "Unofficial Results"
    std::vector<ResultsRow> rows;
    std::string total_time;             // final only
    std::vector<std::string> penalties; // final only
};
ResultsScreen results_screen(const TimingGates& t, const RaceOrder& order, const std::vector<RaceRider>& riders,
                             bool final_results, int gate_drop_tic);

// The race description: "%d laps", "%d minutes" or "%d minutes + %d laps".
std::string race_description(int race_length_tics, int laps);

// Server races: whether a bike counts as off course (scale and bias from the
// server; seconds).
bool is_off_course(const TimingGates& t, const RiderRace& r, const std::vector<RaceRider>& order_riders, int tic,
                   int gate_drop_tic, float off_course_scale, float off_course_bias);
// Server races: whether the local bike and another rider touch.
struct CollisionInputs {
    bool have_local_bike = false;      // this computer holds a slot with a bike
    bool other_has_bike = false;
    bool other_state_current = false;  // newest state less than 1 s old
    int order_entries = 0;
    bool within_grace = false;         // first off_course_bias seconds after the gate drop
    bool local_finished_or_off = false;
    bool other_finished_or_off = false;
};
bool collisions_enabled(const CollisionInputs& in);

// ===========================================================================
// Points series.

inline constexpr int SERIES_POINTS = 40;
inline constexpr int MAX_SERIES_ENTRANTS = 159;  // robots; the human is one more

struct SeriesEvent {
    std::string name, track;
    int minutes = 0, laps = 0;
    std::array<int, SERIES_POINTS> event_points{};
    std::array<int, SERIES_POINTS> round_points{};  // first non-zero: the round's last event
    std::vector<int> position;  // finishing position per entrant (n + 1, the human last); -1 unplaced
    std::vector<int> round_rank;  // overall round rank per entrant (last events of rounds)
};
struct Series {
    std::string path, name;
    int skill = 2;                 // "Novice" 0, "Amateur" 1, else 2
    std::vector<int> roster;       // robot rider numbers
    std::vector<SeriesEvent> events;
    int completed = 0;
};
// Parses a series text; false (with a console line naming the path) when it
// is rejected. track_listed says whether a track is installed, and may put
// the track's folder in place of the name the file gives.
bool read_series(const std::string& path, const std::string& text,
                 const std::function<bool(std::string& track)>& track_listed,
                 Series& out);
// The standings file's name: the series path with "_standings".
std::string standings_path(const Series& s);
// Reads standings lines: positions + 1 per entrant; out-of-range positions
// count as last; at most the number of events are taken. Recomputes ranks.
void read_standings(Series& s, const std::string& text);
std::string format_standings(const Series& s);
// Recomputes round ranks of the completed events.
void compute_round_ranks(Series& s);
// Championship totals per entrant.
std::vector<int> championship_totals(const Series& s);
// Entrants in standings order (more points first; ties to the better rank
// in the latest completed round).
std::vector<int> standings_order(const Series& s);

// The start list of the next event: robots as START_ROSTER + number, the
// human as START_HUMAN (1); empty when every event is done.
inline constexpr int SERIES_START_ROSTER = 1000;
std::vector<int> series_start_list(const Series& s, int slot_count);
// The slot of the k-th place of the grid (worst first) for `entrants`.
int series_grid_slot(int entrants, int k);

// One entrant's place in a finished event, from the running order.
struct SeriesFinisher {
    bool human = false;      // the local rider
    int number = -1;         // robot rider number
    bool counts = true;      // the human counts when final or finished without penalty
};
// Records the event's positions (entrants not placed are last), recounts the
// standings. The caller writes the standings file.
void record_series_event(Series& s, const std::vector<SeriesFinisher>& order);

// The standings tables of the series page: eight rounds to a table (table k
// holds rounds 8k + 1 to 8k + 8), one row per entrant in standings order.
// A round is the run of events up to one whose round points begin non-zero.
inline constexpr int ROUNDS_PER_TABLE = 8;
struct StandingsRow {
    std::string number;               // the robot's roster number, or the player's "Number"
    bool human = false;               // the player's row (its number is drawn grey)
    std::string total;                // championship total
    std::vector<std::string> rounds;  // one cell per round of the table
};
struct StandingsTable {
    std::vector<std::string> header;  // "No.", "Total", "Rd %d" …
    std::vector<StandingsRow> rows;
};
// A round's cell: "-" until it is complete ("- (%d-)" once the first event of
// a two-event round is), then the round points with the overall round rank
// + 1 for a single race, or with each event's finishing position + 1.
std::vector<StandingsTable> standings_tables(const Series& s, const std::string& human_number);
