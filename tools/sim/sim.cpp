// The headless race runner's command line, controls script and race.
#include "tools/sim/sim.h"

#include "physics/bike.h"
#include "physics/ride.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>

namespace {
// Most simulated time one run may ask for: a day.
constexpr double MAX_SECONDS = 86400;
// Upper limits of --laps and --minutes (a day, like MAX_SECONDS); the error messages in
// parse_sim_args spell these numbers out, so the texts must change with them.
constexpr int MAX_LAPS = 1000;
constexpr double MAX_MINUTES = 1440;

// Every option error goes through here: the message, then the manual's usage hint, and status 2,
// which main returns as the exit status.
int bad(const std::string& message) {
    std::fprintf(stderr, "rutline-sim: %s\n%s", message.c_str(), usage_hint(sim_manual()).c_str());
    return 2;
}

// Accepts only a string that strtod reads entirely as a finite number: "" and "3s" fail the end
// check, "1e999" fails on errno, "inf" and "nan" fail isfinite. errno is cleared first because
// strtod only sets it on error.
bool to_double(const char* s, double& v) {
    char* end = nullptr;
    errno = 0;
    v = std::strtod(s, &end);
    return end != s && *end == 0 && errno == 0 && std::isfinite(v);
}

// Base 10 only, so "0x10" stops at the x and fails; a value beyond long long sets errno and fails,
// and each caller then checks its own narrower range.
bool to_long(const char* s, long long& v) {
    char* end = nullptr;
    errno = 0;
    v = std::strtoll(s, &end, 10);
    return end != s && *end == 0 && errno == 0;
}
}  // namespace

int parse_sim_args(int argc, const char* const* argv, SimArgs& out) {
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        // joined tells whether the value came inside the same argument as the name rather than as
        // the next argument.
        SplitArgument split = split_argument(arg);
        const std::string& name = split.name;
        std::string value = split.value;
        bool joined = split.joined;
        const OptionRow* row = find_option(sim_manual(), name);
        if (!row) return bad("bad option '" + arg + "'");
        // The table's value count for this option decides which branch below handles it.
        int values = option_value_count(*row);
        // Only single-value options may carry their value joined; a flag or a two-value option
        // written that way is refused.
        if (values != 1 && joined)
            return bad(name + (values == 0 ? " takes no value" : " takes its values as separate arguments"));
        if (values == 0) {
            // Maps the four flags to their fields; a table option with no value that isn't one of
            // these is refused rather than ignored.
            bool* flag = name == "--quiet"        ? &out.quiet
                         : name == "--debug"      ? &out.debug
                         : name == "--learn"      ? &out.learn
                         : name == "--time-trial" ? &out.time_trial
                                                  : nullptr;
            if (!flag) return bad("bad option '" + arg + "'");
            *flag = true;
            continue;
        }
        if (name == "--chat-at" || name == "--send-file-at") {  // two values: the time and the text
            double t;
            // Both following arguments must exist: with argc 4 and the option at index 2, i + 2 is
            // 4 and the option is refused.
            if (i + 2 >= argc) return bad(name + " needs a time and a " + (name == "--chat-at" ? "text" : "file name"));
            if (!to_double(argv[i + 1], t) || t < 0 || t > MAX_SECONDS)
                return bad(std::string("bad value '") + argv[i + 1] + "' for " + name + " (seconds)");
            (name == "--chat-at" ? out.chats : out.send_files).push_back({t, argv[i + 2]});
            // Steps past the time and the text so they aren't read as options.
            i += 2;
            continue;
        }
        // A value not joined is simply the next argument, whatever it looks like, so "--track
        // --seed" sets the track to "--seed".
        if (!joined) {
            if (i + 1 >= argc) return bad(name + " needs a value");
            value = argv[++i];
        }
        double d;
        long long n;
        if (name == "--connect") {
            // An empty value is refused here, as it is for --track, --controls, --record, --play
            // and --out.
            if (value.empty()) return bad(name + " needs a value");
            out.connect = value;
        } else if (name == "--password" || name == "--name" || name == "--number" || name == "--bike") {
            (name == "--password" ? out.password : name == "--name" ? out.name : name == "--number" ? out.number
                                                                                                  : out.bike) = value;
        } else if (name == "--pilot") {
            // The table's placeholder is the only accepted value.
            if (value != "robot") return bad("bad value '" + value + "' for --pilot (robot)");
            out.robot_pilot = true;
        } else if (name == "--request-restart-at" || name == "--disconnect-at") {
            // Both times share the bounds of --seconds but may be 0.
            if (!to_double(value.c_str(), d) || d < 0 || d > MAX_SECONDS)
                return bad("bad value '" + value + "' for " + name + " (seconds)");
            (name == "--disconnect-at" ? out.disconnect_at : out.restart_at) = d;
        } else if (name == "--races") {
            if (!to_long(value.c_str(), n) || n < 1 || n > 1000000)
                return bad("bad value '" + value + "' for --races (1 to 1000000)");
            out.races = int(n);
        } else if (name == "--fake-lag") {
            if (!parse_fake_lag(value.c_str(), out.fake_lag)) return bad("Bad arg for --fake-lag");
        } else if (name == "--fake-loss") {
            if (!parse_fake_loss(value.c_str(), out.fake_loss)) return bad("Bad arg for --fake-loss");
        } else if (name == "--track") {
            if (value.empty()) return bad(name + " needs a value");
            out.track = value;
        } else if (name == "--controls") {
            if (value.empty()) return bad(name + " needs a value");
            out.controls = value;
        } else if (name == "--record" || name == "--play") {
            if (value.empty()) return bad(name + " needs a value");
            (name == "--record" ? out.record : out.play) = value;
        } else if (name == "--rewind-at" || name == "--rewind") {
            // --rewind may be negative, which seeks forward; --rewind-at is a moment and must be
            // at least 0. Both are capped at MAX_SECONDS in size.
            if (!to_double(value.c_str(), d) || std::fabs(d) > MAX_SECONDS || (name == "--rewind-at" && d < 0))
                return bad("bad value '" + value + "' for " + name + " (seconds)");
            (name == "--rewind-at" ? out.rewind_at : out.rewind) = d;
        } else if (name == "--demo-backups") {
            if (!to_long(value.c_str(), n) || n < 0 || n > 100)
                return bad("bad value '" + value + "' for --demo-backups (0 to 100)");
            out.demo_backups = int(n);
        } else if (name == "--seconds") {
            // Zero is refused along with negatives, so a run always has time to step.
            if (!to_double(value.c_str(), d) || !(d > 0) || d > MAX_SECONDS)
                return bad("bad value '" + value + "' for --seconds (above 0, at most 86400)");
            out.seconds = d;
        } else if (name == "--laps") {
            if (!to_long(value.c_str(), n) || n < 0 || n > MAX_LAPS)
                return bad("bad value '" + value + "' for --laps (0 to 1000)");
            out.laps = int(n);
        } else if (name == "--minutes") {
            if (!to_double(value.c_str(), d) || d < 0 || d > MAX_MINUTES)
                return bad("bad value '" + value + "' for --minutes (0 to 1440)");
            out.minutes = d;
        } else if (name == "--erode") {
            if (!to_double(value.c_str(), d) || d < 0 || d > 100)
                return bad("bad value '" + value + "' for --erode (0 to 100)");
            // The percentage is checked here and stored in the form erode_rate_stored returns,
            // which main hands to set_erosion_rate.
            out.erode_rate = erode_rate_stored(d);
        } else if (name == "--riders") {
            if (!to_long(value.c_str(), n) || n < 1 || n > SLOT_COUNT)
                return bad("bad value '" + value + "' for --riders (1 to 160)");
            out.riders = int(n);
            // Remembered so the default rider can be dropped below when only robots are asked for.
            out.riders_given = true;
        } else if (name == "--robots") {
            if (!to_long(value.c_str(), n) || n < 0 || n > SLOT_COUNT)
                return bad("bad value '" + value + "' for --robots (0 to 160)");
            out.robots = int(n);
        } else if (name == "--skill" || name == "--train") {
            // --skill and --train take the same names or digits; -1 from parse_skill means none
            // matched.
            int skill = parse_skill(value);
            if (skill < 0) return bad("bad value '" + value + "' for " + name + " (novice, amateur or expert)");
            (name == "--skill" ? out.skill : out.train) = skill;
        } else if (name == "--out") {
            if (value.empty()) return bad(name + " needs a value");
            out.out = value;
        } else if (name == "--seed") {
            // The full range of uint32_t, so the cast cannot wrap.
            if (!to_long(value.c_str(), n) || n < 0 || n > 4294967295LL)
                return bad("bad value '" + value + "' for --seed (0 to 4294967295)");
            out.seed = uint32_t(n);
            out.seed_given = true;
        } else {
            return bad("bad option '" + arg + "'");
        }
    }
    // "--robots 40" alone gives 0 scripted riders and 40 robots; "--riders 2 --robots 40" keeps
    // the 2.
    if (!out.riders_given && out.robots > 0) out.riders = 0;
    // Checked after that default is settled; each count can be in range alone and still be refused
    // here together.
    if (out.riders + out.robots > SLOT_COUNT) return bad("more than 160 riders and robots");
    if (out.train >= 0 && out.out.empty()) return bad("--train needs --out FILE");
    // In connected mode the controls and the robot pilot would both drive the one bike, so only
    // one may be given.
    if (!out.connect.empty() && !out.controls.empty() && out.robot_pilot)
        return bad("--pilot robot and --controls both ride the own bike: give one");
    return 0;
}

// Matches a name or its index as written by to_string: "2" is expert, but "02" and "Expert" return
// -1.
int parse_skill(const std::string& s) {
    static const char* const NAMES[3] = {"novice", "amateur", "expert"};
    for (int i = 0; i < 3; i++)
        if (s == NAMES[i] || s == std::to_string(i)) return i;
    return -1;
}

bool parse_controls(const std::string& text, std::vector<ControlStep>& out, std::string& error) {
    out.clear();
    std::istringstream in(text);
    std::string line;
    // number counts every line, blank and comment lines too, so an error names the file's own
    // line.
    for (int number = 1; std::getline(in, line); number++) {
        size_t first = line.find_first_not_of(" \t\r");
        // Blank lines, and lines whose first non-blank character is '#', are skipped.
        if (first == std::string::npos || line[first] == '#') continue;
        ControlStep step;
        float* v = step.controls.v;
        long long tic = 0;
        // %1s reads one more non-blank character if there is one, making n 11: "10 0 1 0 0 0 0 0 0
        // 0" gives 10 and passes, the same line with a trailing "x" fails, and so does a line with
        // only eight control values (n 9).
        char rest[2];
        int n = std::sscanf(line.c_str(), " %lld %f %f %f %f %f %f %f %f %f %1s", &tic, &v[0], &v[1], &v[2], &v[3], &v[4],
                            &v[5], &v[6], &v[7], &v[8], rest);
        bool finite = true;
        // sscanf's %f also reads "nan" and "inf", so each value is checked to be finite.
        for (float x : step.controls.v) finite = finite && std::isfinite(x);
        // The tic must fit in an int, since it is stored as one below.
        if (n != 10 || tic < 0 || tic > 0x7fffffffLL || !finite) {
            error = "line " + std::to_string(number) + ": expected a tic and nine control values: " + line;
            // On error the caller gets an empty script, never a partial one.
            out.clear();
            return false;
        }
        step.tic = int(tic);
        out.push_back(step);
    }
    // In tic order; of two lines for one tic the later one holds.
    std::stable_sort(out.begin(), out.end(), [](const ControlStep& a, const ControlStep& b) { return a.tic < b.tic; });
    return true;
}

// Reads the whole file and parses it into script; either failure is printed with the file's path
// and returns false, which main turns into status 2.
bool load_controls_file(const std::string& path, std::vector<ControlStep>& script) {
    std::optional<std::string> text = file_to_string(path.c_str());
    if (!text) {
        std::fprintf(stderr, "rutline-sim: can't read controls file '%s'\n", path.c_str());
        return false;
    }
    std::string error;
    if (!parse_controls(*text, script, error)) {
        std::fprintf(stderr, "rutline-sim: %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    return true;
}

// Starts a race with only these settings; every other field of SimArgs keeps its default, so
// record and play stay empty.
bool start_sim_race(SimRace& race, const std::string& folder, int riders, uint32_t seed, int laps, double minutes,
                    int robots, int skill) {
    SimArgs args;
    args.riders = riders;
    args.robots = robots;
    args.laps = laps;
    args.minutes = minutes;
    args.skill = skill;
    return start_sim_race(race, folder, args, seed);
}

bool start_sim_race(SimRace& race, const std::string& folder, const SimArgs& args, uint32_t seed) {
    race.playing = !args.play.empty();
    race.rewound = false;
    // A played demo brings its own riders, so none are scripted.
    race.scripted = race.playing ? 0 : std::clamp(args.riders, 0, SLOT_COUNT);
    // At least one rider always races: --riders 3 --robots 5 gives 3 scripted of 8, a total of 0
    // is raised to 1, and a negative robot count counts as 0.
    race.riders = std::clamp(race.scripted + std::max(args.robots, 0), 1, SLOT_COUNT);
    race.world.selected_track = folder;
    DemoState& demo = race.world.demo;
    demo.play_name = args.play;
    demo.backups = args.demo_backups;
    if (!args.record.empty()) demo.record_name = args.record;
    StartList list{};
    // Every slot gets a robot start here, the scripted ones too; those are turned into scripted
    // riders after the reset. A played demo leaves the list empty.
    for (int s = 0; s < race.riders && !race.playing; s++) list[size_t(s)] = START_ROBOT;
    ResetRequest req;
    // A time trial passes no start list to the reset.
    req.start_list = args.time_trial ? nullptr : &list;
    req.playback = race.playing;
    req.record = !args.record.empty();
    // A negative lap count means 1000 laps, the same as MAX_LAPS.
    req.laps = args.laps >= 0 ? args.laps : 1000;
    // Minutes become tics, rounded down; 0 minutes gives 0, which the manual calls laps only.
    req.race_length_tics = int(std::trunc(60 * args.minutes / TIC_SECONDS));
    req.seed = seed;
    req.skill = args.skill;
    world_reset(race.world, req);
    demo.play_name.clear();
    // An empty track folder after the reset means the track did not load, which main then reports
    // by name.
    if (race.world.track.state.dir.empty()) return false;
    if (race.playing && !demo.reader.open) return false;  // the demo could not be read
    // Playback races as many riders as the demo header lists, at least 1.
    if (race.playing) race.riders = std::max(1, int(demo.reader.header.riders.size()));
    // The time trial races rider 0 alone, and it counts as scripted.
    if (args.time_trial) race.riders = race.scripted = 1;
    // Scripted riders are not robots: the lines learn from their passes.
    for (int s = 0; s < race.scripted; s++) race.world.race->slots[size_t(s)].robot.personality = 0;
    // Scripted riders stand in for players: each rides with the player's
    // default rider setup (dab when stopped, automatic shifting, the aids),
    // not with the robot tuning the roster gives their bikes.
    reset_rider_setup();
    // The setup is reset before it is applied to the scripted bikes; slots without a bike are
    // skipped.
    for (int s = 0; s < race.scripted; s++)
        if (Bike* b = world_bike(race.world, s)) apply_setup(*b);
    for (int s = 0; s < race.scripted; s++) race.world.race->slots[size_t(s)].scripted = true;

    // The script position, held controls and control states start over, so a SimRace can be
    // started again.
    race.next_step = 0;
    race.now = ControlVector{};
    race.control_states.fill(ControlState{});
    // Sized after the rider count is final, so the playback and time-trial changes above are
    // covered.
    race.figures.assign(size_t(race.riders), RiderFigures{});
    race.last_position.assign(size_t(race.riders), Vec3{});
    // Seeding the last positions from the start means the first tic's distance is measured from
    // there, not from the origin.
    for (int s = 0; s < race.riders; s++)
        race.last_position[size_t(s)] = world_frame_position(race.world, s);
    return true;
}

void sim_race_tic(SimRace& race) {
    int tic = race.world.race->tic;
    // Applies every step due by this tic in order, so after a gap in the script the latest due
    // step holds; race.now keeps its value between steps.
    while (race.next_step < race.script.size() && race.script[race.next_step].tic <= tic)
        race.now = race.script[race.next_step++].controls;
    // A local rider (the time trial's) rides the script too.
    for (int s = 0; s < race.riders; s++)
        if (race.world.race->slots[size_t(s)].kind == LOCAL)
            world_apply_controls(race.world, s, race.control_states[size_t(s)], race.now);
    // The scripted slots get this tic's controls before run_tic steps the world.
    for (int s = 0; s < race.scripted; s++) race.world.race->slots[size_t(s)].held = race.now;
    run_tic(race.world);
    // Erosion runs after the step, on each tic that is a multiple of SIM_ERODE_TICS.
    if (race.world.race->tic % SIM_ERODE_TICS == 0) process_world_erosion(race.world, nullptr);
    for (int s = 0; s < race.riders; s++) {
        // Slots without a bike keep zero figures.
        if (!world_bike(race.world, s)) continue;
        RiderFigures& f = race.figures[size_t(s)];
        Vec3 p = world_frame_position(race.world, s);
        // Distance is the sum of the straight-line moves between tics; main prints it in feet.
        f.distance += double(length(p - race.last_position[size_t(s)]));
        race.last_position[size_t(s)] = p;
        // Top speed is the largest velocity magnitude seen; main divides it by FT_PER_S_PER_MPH to
        // print mph.
        f.top_speed = std::max(f.top_speed, double(length(world_frame_velocity(race.world, s))));
    }
}

// Crash counts come from the world, not from each tic, so they are filled in once, after the run.
void finish_sim_figures(SimRace& race) {
    for (int s = 0; s < race.riders; s++)
        race.figures[size_t(s)].crashes = world_crash_count(race.world, s);
}

std::string robot_report(SimRace& race) {
    std::string out;
    Run& w = race.world;
    const TimingGates& t = w.track.timing;
    // Starts at the first robot; in playback no rider is scripted, so every rider with a bike is
    // listed.
    for (int s = race.scripted; s < race.riders; s++) {
        const RiderSlot& slot = w.race->slots[size_t(s)];
        if (!slot.bike) continue;
        // The best lap is found relative to the gate drop tic; its tics are printed as seconds.
        BestLap best = best_lap(t, slot.race, w.race->gate_drop_tic);
        char line[256];
        std::snprintf(line, sizeof line, "robot %d: laps %d, best lap %.3f s, crashes %d, recoveries %d, finished %s\n", s,
                      completed_laps(t, slot.race), best.tics * TIC_SECONDS, world_crash_count(w, s),
                      slot.robot.recoveries, slot.race.finished ? "yes" : "no");
        out += line;
    }
    return out;
}

std::string race_report(Run& w, int riders, bool quiet) {
    std::string out;
    char line[256];
    // With no race there is nothing to report, not even the order.
    if (!w.race) return out;
    const Race& g = *w.race;
    const TimingGates& t = w.track.timing;
    // quiet drops the per-rider lines but keeps the order, the results state and the results
    // screen.
    for (int s = 0; !quiet && s < riders && s < SLOT_COUNT; s++) {
        const RiderSlot& slot = g.slots[size_t(s)];
        if (!slot.bike) continue;
        const RiderRace& r = slot.race;
        BestLap best = best_lap(t, r, g.gate_drop_tic);
        std::snprintf(line, sizeof line, "race %d: gates %d, laps %d, skipped %d, finished %s, best lap %d %.3f s\n", s,
                      r.gates_passed, completed_laps(t, r), skipped_gates(r), r.finished ? "yes" : "no", best.lap,
                      best.tics * TIC_SECONDS);
        out += line;
    }
    out += "order:";
    for (const OrderEntry& e : g.order.current()) out += " " + std::to_string(e.slot);
    out += "\n";
    out += g.results_final ? "results: final\n" : "results: not final\n";
    // The results screen once the leader has finished.
    const std::vector<OrderEntry>& order = g.order.current();
    // The results screen is added only once the rider first in the current order has finished.
    if (order.empty() || !g.slots[size_t(order[0].slot)].race.finished) return out;
    ResultsScreen screen = results_screen(t, g.order, world_race_riders(w), g.results_final, g.gate_drop_tic);
    out += screen.title + " (" + race_description(g.race_length_tics, g.race_laps) + ")\n";
    for (const ResultsRow& row : screen.rows) {
        std::snprintf(line, sizeof line, "%4s %s %4s %s %s %s\n", row.position.c_str(), row.number.c_str(),
                      row.laps.c_str(), row.gap.c_str(), row.best_time.c_str(), row.best_lap.c_str());
        out += line;
    }
    if (!screen.total_time.empty()) out += screen.total_time + "\n";
    for (const std::string& p : screen.penalties) out += p + "\n";
    return out;
}

std::string demo_report(const Run& w) {
    if (!w.demo.reader.open || !w.race) return "";
    // The race as the reset took it from the header.
    const DemoHeader& h = w.demo.reader.header;
    const Race& g = *w.race;
    char line[1200];
    // %.900s caps the track name so the whole line fits the 1200-byte buffer.
    std::snprintf(line, sizeof line, "demo: version %d, riders %d, race length %d, laps %d, gate drop %d, track %.900s\n",
                  h.version, int(h.riders.size()), g.race_length_tics, g.race_laps, g.gate_drop_tic, h.track.c_str());
    return line;
}

std::string crossings_report(const Run& w, int riders) {
    std::string out;
    // One line for each rider with a bike, listing its crossings in stored order; main prints this
    // only when recording or playing a demo.
    for (int s = 0; w.race && s < riders && s < SLOT_COUNT; s++) {
        const RiderSlot& slot = w.race->slots[size_t(s)];
        if (!slot.bike) continue;
        out += "crossings " + std::to_string(s) + ":";
        for (int t : slot.race.crossings) out += " " + std::to_string(t);
        out += "\n";
    }
    return out;
}

std::string erosion_report(const Run& w) {
    const ErodeQueue& q = w.track.erode_queue;
    char line[256];
    // The line's slope figure is the queue's skipped count.
    std::snprintf(line, sizeof line, "erosion: rate %d, queued %lld, applied %lld, slope %lld, dropped %lld, pending %d\n",
                  w.erosion_rate, (long long)q.queued, (long long)q.applied, (long long)q.skipped, (long long)q.dropped,
                  q.pending);
    std::string out = line;
    std::snprintf(line, sizeof line, "terrain modifications: %d\n", w.track.terrain.modification_count);
    out += line;
    RutFigures ruts = rut_figures(w.track.terrain);
    // The text names a 0.05 ft threshold; the count itself comes from rut_figures.
    std::snprintf(line, sizeof line, "ruts: %d vertices dug 0.05 ft or more, deepest %.3f ft, highest heap %.3f ft\n",
                  ruts.dug_vertices, ruts.deepest, ruts.highest_heap);
    out += line;
    // A hash of the terrain heights, so two runs can be compared beyond these counts.
    out += "heights hash: " + digest_hex(terrain_heights_digest(w.track.terrain)) + "\n";
    return out;
}
