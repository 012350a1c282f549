// Robot quality on the default track with its generated lines: 40 robots,
// 3 laps, seeds 1-5 (the race `rutline-sim --robots 40 --laps 3 --skill
// expert --seed N` runs), and a race per skill for the lap times. Prints where
// each goal stands:
//   38 of 40 finish within the winner + 60 s with no skipped gate;
//   median expert normal lap at most 85 s, amateur and novice slower in order;
//   at most 0.1 crashes per robot-lap;
//   at least 5 distinct lines used in the first section;
//   a 40-robot race at most 1.5 ms a tic, the auto pilot at most 5 us a robot.
// Also a normal lap on the lines as recorded (what riding them costs shows
// against the robots' laps), where the robots fall and start recovering, by
// section, and how the field looks 15 s after the drop (robots beyond 100 ft
// of their gate place, robots through two gates).
//
// Options (for shorter runs while tuning): --seeds N (5), --first-seed N (1),
// --laps N (3), --robots N (40), --no-skills (no amateur and novice races),
// --trace SLOT+1 (a line every 1/8 s of that robot's speed, target speed,
// lean, inputs and tires; every tic after --trace-from S seconds).
//
// --erode RATE (1 to 100) races on ground the wheels rut, as `rutline-sim
// --erode RATE` does: seeds 1-2 and 20 laps unless --seeds and --laps say
// otherwise, no skill races. Its goals: every race ends with final results,
// and at most 0.3 crashes per robot-lap; it prints the laps each robot
// completed and how deep the ruts got.
// Run from the data folder (it is built there) or with QZ_HOME pointing at it.
#include "tools/sim/sim.h"

#include "terrain/terrain.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {
double cpu_seconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Falls and recoveries in one section (by the gate positions passed).
struct SectionEvents {
    int crashes = 0, recoveries = 0;
    double x = 0, z = 0;  // summed crash places
    int while_recovering = 0;         // falls that began in recovery
    double speed = 0, target = 0;     // summed frame speed and path target speed at the falls (ft/s)
    double rut = 0;                   // summed depth of the ground under the frame below the loaded ground (ft)
    void add(const SectionEvents& e) {
        crashes += e.crashes, recoveries += e.recoveries, x += e.x, z += e.z;
        while_recovering += e.while_recovering, speed += e.speed, target += e.target, rut += e.rut;
    }
};

struct RaceFigures {
    int robots = 0, finished_in_time = 0, laps = 0, crashes = 0, recoveries = 0;
    std::vector<double> normal_laps;  // s
    std::set<int> first_lines;
    double tic_ms = 0, pilot_us = 0, worst_tic_ms = 0;
    int away_15s = 0, through_15s = 0;  // beyond 100 ft of the gate place; two gates passed
    std::map<int, SectionEvents> events;  // by gate position (laps folded onto the first lap's numbering)
    double lines_fastest = 0, lines_median = 0;  // s, a normal lap on the lines as their riders rode them
    bool results_final = false;
    double seconds = 0;           // simulated, from the reset
    std::vector<int> robot_laps;  // laps completed, per robot
    double deepest_rut = 0;       // ft below the ground as loaded, at the end
};

// How far the ground lies below the ground as loaded at its deepest (ft).
double deepest_rut(const Terrain& t) {
    double deepest = 0;
    for (size_t i = 0; i < t.heights.size() && i < t.base_heights.size(); i++)
        deepest = std::max(deepest, double(t.base_heights[i]) - double(t.heights[i]));
    return deepest;
}

// A normal lap on the lines as their riders rode them: per normal section the
// fastest and the median recorded time through it, summed. Against the
// robots' laps it shows what riding the lines costs over recording them.
void recorded_lap(const RobotLines& lines, RaceFigures& f) {
    int end = std::min(lines.first_sets + lines.normal_sets, int(lines.sets.size()));
    for (int set = lines.first_sets; set < end; set++) {
        std::vector<double> times;
        for (const RobotLine& l : lines.sets[size_t(set)])
            if (l.id != 0 && !l.points.empty() && l.ref_time > 0 && l.ref_time < EMPTY_LINE_TIME)
                times.push_back(l.ref_time * TIC_SECONDS);
        if (times.empty()) {  // a section without lines: no lap
            f.lines_fastest = f.lines_median = 0;
            return;
        }
        std::sort(times.begin(), times.end());
        f.lines_fastest += times.front();
        f.lines_median += times[times.size() / 2];
    }
}

// One line every 1/8 s for a traced robot: time, place, speed, the path's
// target speed there, lean, recovery countdown, crash count.
void trace_robot(const Run& w, int slot) {
    const RiderSlot& s = w.race->slots[size_t(slot)];
    if (!s.bike) return;
    const RobotState& r = s.robot;
    Vec3 p = world_frame_position(w, slot);
    float v = r.robot_path.empty() ? 0 : path_position(r, *s.bike);
    int l = std::clamp(int(v), 0, std::max(0, int(r.robot_path.size()) - 1));
    float target = r.robot_path.empty() ? 0 : r.robot_path[size_t(l)].speed;
    Vec3 fw = body_position(s.bike->bodies[FRONT_WHEEL]), rw = body_position(s.bike->bodies[REAR_WHEEL]);
    float fclear = fw.y - terrain_height(w.track.terrain, fw.x, fw.z);
    float rclear = rw.y - terrain_height(w.track.terrain, rw.x, rw.z);
    const dReal* av = dBodyGetAngularVel(s.bike->bodies[FRAME]);
    dVector3 ab;
    dBodyVectorFromWorld(s.bike->bodies[FRAME], av[0], av[1], av[2], ab);
    float pitch_rate = float(ab[0]);
    std::printf("trace %7.3f gates %2d at %6.1f %5.1f %6.1f speed %5.1f target %6.1f lean %5.2f rec %d crashes %d "
                "throttle %.2f brake %.2f steer %5.2f fslip %5.1f rslip %5.1f fdepth %.2f rdepth %.2f delta %6.3f fclear %5.2f rclear %5.2f pitchrate %5.2f\n",
                (w.race->tic - w.race->gate_drop_tic) * TIC_SECONDS, s.race.gates_passed, p.x, p.y, p.z,
                length(world_frame_velocity(w, slot)), target, lean_angle(*s.bike), r.recovery,
                s.bike->ride.crash_count, s.bike->ride.throttle, s.bike->ride.front_brake, s.bike->ride.steer,
                length(s.bike->front_tire.slip_velocity), length(s.bike->rear_tire.slip_velocity), s.bike->front_tire.depth,
                s.bike->rear_tire.depth, float(dJointGetHingeAngle(s.bike->joints[STEERING])), fclear, rclear, pitch_rate);
}

// A race's time limit (simulated s): a lap takes at most about 2.5 minutes
// even on rutted ground.
double race_limit(int laps) { return std::max(900.0, 150.0 * laps + 60); }

RaceFigures race_once(const std::string& folder, int robots, int laps, int skill, uint32_t seed, int erode_rate = 0,
                      int trace = -1, double trace_from = 1e9) {
    RaceFigures f;
    SimRace race;
    if (!world_start(race.world)) return f;
    set_erosion_rate(race.world, erode_rate);
    if (!start_sim_race(race, folder, 0, seed, laps, 0, robots, skill)) return f;
    race.world.results_file = "";  // nothing written to the home folder
    recorded_lap(race.world.track.lines, f);
    // The auto pilot's own time comes from the tic's profile.
    TicProfile profile;
    race.world.profile = &profile;
    profile.since = tic_profile_clock();
    std::vector<int> seen(size_t(robots), 0), crashes(size_t(robots), 0), recovering(size_t(robots), 0);
    std::vector<Vec3> gate_place(static_cast<size_t>(robots));
    for (int s = 0; s < robots; s++) gate_place[size_t(s)] = world_frame_position(race.world, s);
    Race* g = race.world.race.get();
    const TimingGates& t = race.world.track.timing;
    auto fold = [&t](int position) {
        if (position < t.first_lap || t.normal_lap <= 0) return position;
        return t.first_lap - t.normal_lap + (position - t.first_lap) % t.normal_lap;
    };
    long long tics = 0;
    double t0 = cpu_seconds();
    const long long limit = std::llround(race_limit(laps) * TICS_PER_SECOND);
    for (; tics < limit && !race.world.race->results_final; tics++) {
        double tic_start = cpu_seconds();
        sim_race_tic(race);
        f.worst_tic_ms = std::max(f.worst_tic_ms, (cpu_seconds() - tic_start) * 1e3);
        if (trace >= 0 && (g->tic % 16 == 0 || (g->tic - g->gate_drop_tic) * TIC_SECONDS > trace_from)) trace_robot(race.world, trace);
        for (int s = 0; s < robots; s++) {
            const RiderSlot& slot = g->slots[size_t(s)];
            const RobotState& r = slot.robot;
            if (!seen[size_t(s)] && r.sections_appended >= 1) {
                seen[size_t(s)] = 1;
                if (r.picks[0] != 0) f.first_lines.insert(r.picks[0]);
            }
            if (!slot.bike || slot.race.finished) continue;
            SectionEvents& e = f.events[fold(slot.race.gates_passed)];
            if (slot.bike->ride.crash_count != crashes[size_t(s)]) {
                crashes[size_t(s)] = slot.bike->ride.crash_count;
                Vec3 at = world_frame_position(race.world, s);
                e.crashes++, e.x += at.x, e.z += at.z;
                e.while_recovering += r.recovery > 0;
                e.speed += length(world_frame_velocity(race.world, s));
                if (!r.robot_path.empty()) {
                    int l = std::clamp(int(path_position(r, *slot.bike)), 0, int(r.robot_path.size()) - 1);
                    e.target += std::fabs(r.robot_path[size_t(l)].speed);
                }
                const Terrain& ground = race.world.track.terrain;
                e.rut += terrain_base_height(ground, at.x, at.z) - terrain_height(ground, at.x, at.z);
            }
            if (r.recovery > 0 && !recovering[size_t(s)]) e.recoveries++;
            recovering[size_t(s)] = r.recovery > 0;
        }
        if (g->tic == g->gate_drop_tic + 15 * TICS_PER_SECOND)
            for (int s = 0; s < robots; s++) {
                f.away_15s += distance(world_frame_position(race.world, s), gate_place[size_t(s)]) > 100;
                f.through_15s += g->slots[size_t(s)].race.gates_passed >= 2;
            }
    }
    double wall = cpu_seconds() - t0;
    f.tic_ms = tics > 0 ? wall * 1e3 / double(tics) : 0;
    tic_phase(race.world, TIC_PHASE_OTHER);
    long long pilot_calls = profile.entries[TIC_PHASE_PILOT];
    f.pilot_us = pilot_calls > 0 ? profile.seconds[TIC_PHASE_PILOT] * 1e6 / double(pilot_calls) : 0;
    race.world.profile = nullptr;
    int winner_tic = -1;
    for (int s = 0; s < robots; s++) {
        const RiderRace& r = g->slots[size_t(s)].race;
        if (!r.finished || r.gates_passed < 1) continue;
        int done = crossing(r, r.gates_passed - 1);
        if (done >= 0 && (winner_tic < 0 || done < winner_tic)) winner_tic = done;
    }
    for (int s = 0; s < robots; s++) {
        const RiderSlot& slot = g->slots[size_t(s)];
        if (!slot.bike) continue;
        f.robots++;
        const RiderRace& r = slot.race;
        int done = r.gates_passed > 0 ? crossing(r, r.gates_passed - 1) : -1;
        if (r.finished && skipped_gates(r) == 0 && winner_tic >= 0 && done >= 0 &&
            double(done - winner_tic) * TIC_SECONDS <= 60)
            f.finished_in_time++;
        int n = completed_laps(t, r);
        f.laps += n;
        f.robot_laps.push_back(n);
        for (int lap = 2; lap <= n; lap++) {
            int lt = lap_time(t, r, lap, g->gate_drop_tic);
            if (lt > 0) f.normal_laps.push_back(lt * TIC_SECONDS);
        }
        f.crashes += slot.bike->ride.crash_count;
        f.recoveries += slot.robot.recoveries;
    }
    f.results_final = g->results_final;
    f.seconds = double(g->tic) * TIC_SECONDS;
    f.deepest_rut = deepest_rut(race.world.track.terrain);
    world_shutdown(race.world);
    return f;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

const char* verdict(bool met) { return met ? "met" : "NOT met"; }

int int_option(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; i++)
        if (std::strcmp(argv[i], name) == 0) return std::max(0, std::atoi(argv[i + 1]));
    return fallback;
}
bool flag(int argc, char** argv, const char* name) {
    for (int i = 1; i < argc; i++)
        if (std::strcmp(argv[i], name) == 0) return true;
    return false;
}

// --erode RATE as the runner takes it (0 to 100): the stored rate, 0 without
// the option, -1 for a bad value.
int erode_option(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; i++) {
        if (std::strcmp(argv[i], "--erode") != 0) continue;
        char* end = nullptr;
        double rate = std::strtod(argv[i + 1], &end);
        if (end == argv[i + 1] || *end != '\0' || !(rate >= 0 && rate <= 100)) return -1;
        return erode_rate_stored(rate);
    }
    return 0;
}

// Laps completed per robot over a race: fewest, median, most.
std::string laps_spread(std::vector<int> laps) {
    if (laps.empty()) return "no robots";
    std::sort(laps.begin(), laps.end());
    char text[96];
    std::snprintf(text, sizeof text, "fewest %d, median %d, most %d", laps.front(), laps[laps.size() / 2], laps.back());
    return text;
}
}  // namespace

int main(int argc, char** argv) {
    set_console_sink(nullptr);
    std::vector<TrackListEntry> tracks = list_tracks();
    std::string folder = find_track_folder(tracks, "veviredoze");
    if (folder.empty()) {
        std::fprintf(stderr, "robot_bench: no default track (run from the data folder)\n");
        return 1;
    }
    int erode_rate = erode_option(argc, argv);
    if (erode_rate < 0) {
        std::fprintf(stderr, "robot_bench: bad value for --erode (0 to 100)\n");
        return 2;
    }
    bool rutted = erode_rate > 0;
    int seeds = std::max(1, int_option(argc, argv, "--seeds", rutted ? 2 : 5));
    int first_seed = int_option(argc, argv, "--first-seed", 1);
    int laps = std::max(1, int_option(argc, argv, "--laps", rutted ? 20 : 3));
    int robots = std::clamp(int_option(argc, argv, "--robots", 40), 1, SLOT_COUNT);
    bool skills = !rutted && !flag(argc, argv, "--no-skills");
    std::vector<double> expert_laps;
    int finished_ok = 0, races = 0, robot_laps = 0, crashes = 0, recoveries = 0, final_races = 0;
    double lines_fastest = 0, lines_median = 0;
    size_t fewest_lines = 1000;
    double tic_ms = 0, pilot_us = 0;
    std::map<int, SectionEvents> events;
    if (rutted)
        std::printf("rutted ground: erode rate %.2f, %d laps, %d robots\n", erode_rate / 1024.0, laps, robots);
    for (int seed = first_seed; seed < first_seed + seeds; seed++) {
        RaceFigures f = race_once(folder, robots, laps, 2, uint32_t(seed), erode_rate,
                                  int_option(argc, argv, "--trace", 0) - 1, int_option(argc, argv, "--trace-from", 1000000));
        std::printf("seed %d: %d of %d robots within the winner + 60 s, %d laps, %d crashes, %d recoveries, "
                    "median normal lap %.1f s, %zu lines in the first section, %.3f ms a tic (worst %.1f ms), "
                    "%.2f us auto pilot; 15 s after the drop %d beyond 100 ft, %d through two gates\n",
                    seed, f.finished_in_time, f.robots, f.laps, f.crashes, f.recoveries, median(f.normal_laps),
                    f.first_lines.size(), f.tic_ms, f.worst_tic_ms, f.pilot_us, f.away_15s, f.through_15s);
        if (rutted)
            std::printf("seed %d on ruts: results %s after %.0f s, laps completed per robot: %s of %d; "
                        "%.3f crashes per robot-lap; deepest rut %.2f ft\n",
                        seed, f.results_final ? "final" : "NOT final", f.seconds, laps_spread(f.robot_laps).c_str(), laps,
                        f.laps > 0 ? double(f.crashes) / f.laps : 0.0, f.deepest_rut);
        std::fflush(stdout);
        races++;
        final_races += f.results_final;
        lines_fastest = f.lines_fastest, lines_median = f.lines_median;
        finished_ok = races == 1 ? f.finished_in_time : std::min(finished_ok, f.finished_in_time);
        robot_laps += f.laps;
        crashes += f.crashes;
        recoveries += f.recoveries;
        fewest_lines = std::min(fewest_lines, f.first_lines.size());
        expert_laps.insert(expert_laps.end(), f.normal_laps.begin(), f.normal_laps.end());
        tic_ms = std::max(tic_ms, f.tic_ms);
        pilot_us = std::max(pilot_us, f.pilot_us);
        for (const auto& [position, e] : f.events) {
            events[position].add(e);
        }
    }
    std::printf("falls and recoveries by gate positions passed (later laps folded onto the first):\n");
    for (const auto& [position, e] : events) {
        if (e.crashes + e.recoveries == 0) continue;
        double n = std::max(e.crashes, 1);
        std::printf("  %2d: %4d crashes (mean place %.0f %.0f; %d while recovering; at %.1f ft/s for %.1f, %.2f ft into "
                    "the ground), %4d recoveries\n",
                    position, e.crashes, e.x / n, e.z / n, e.while_recovering, e.speed / n, e.target / n, e.rut / n,
                    e.recoveries);
    }
    double per_lap = robot_laps > 0 ? double(crashes) / robot_laps : 1e9;
    if (rutted) {
        std::printf("goal: every rutted race ends with final results: %d of %d -- %s\n", final_races, races,
                    verdict(final_races == races));
        std::printf("goal: <= 0.3 crashes per robot-lap on ruts: %.3f (%d crashes, %d recoveries, %d robot-laps) -- %s\n",
                    per_lap, crashes, recoveries, robot_laps, verdict(per_lap <= 0.3));
        std::printf("goal: a 40-robot race <= 1.5 ms a tic: worst %.3f ms -- %s\n", tic_ms, verdict(tic_ms <= 1.5));
        std::printf("goal: auto pilot <= 5 us a robot: worst %.2f us -- %s\n", pilot_us, verdict(pilot_us <= 5));
        return 0;
    }
    double lap_skill[3] = {0, 0, median(expert_laps)};
    if (skills)
        for (int skill = 0; skill < 2; skill++)
            lap_skill[skill] = median(race_once(folder, robots, laps, skill, uint32_t(first_seed)).normal_laps);
    std::printf("goal: >= 38 of 40 finish within the winner + 60 s, no skipped gate: worst race %d of %d -- %s\n",
                finished_ok, robots, verdict(finished_ok >= robots - 2));
    std::printf("goal: median expert normal lap <= 85 s: %.1f s -- %s\n", lap_skill[2],
                verdict(lap_skill[2] > 0 && lap_skill[2] <= 85));
    std::printf("  (the expert lines as recorded: a normal lap of %.1f s on the fastest line of every section, %.1f s on "
                "the median one)\n",
                lines_fastest, lines_median);
    if (skills)
        std::printf("goal: amateur and novice slower in order: novice %.1f s, amateur %.1f s, expert %.1f s -- %s\n",
                    lap_skill[0], lap_skill[1], lap_skill[2],
                    verdict(lap_skill[2] > 0 && lap_skill[1] > lap_skill[2] && lap_skill[0] > lap_skill[1]));
    std::printf("goal: <= 0.1 crashes per robot-lap: %.3f (%d crashes, %d recoveries, %d robot-laps) -- %s\n", per_lap,
                crashes, recoveries, robot_laps, verdict(per_lap <= 0.1));
    std::printf("goal: >= 5 distinct lines in the first section: fewest %zu -- %s\n", fewest_lines,
                verdict(fewest_lines >= 5));
    std::printf("goal: a 40-robot race <= 1.5 ms a tic: worst %.3f ms -- %s\n", tic_ms, verdict(tic_ms <= 1.5));
    std::printf("goal: auto pilot <= 5 us a robot: worst %.2f us -- %s\n", pilot_us, verdict(pilot_us <= 5));
    return 0;
}
