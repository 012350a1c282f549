// Robot quality on the default track with its generated lines: 40 robots,
// 3 laps, seeds 1-5 (the race `rutline-sim --robots 40 --laps 3 --skill
// expert --seed N` runs), and a race per skill for the lap times. Prints where
// each goal stands:
//   38 of 40 finish within the winner + 60 s with no skipped gate;
//   median expert normal lap at most 85 s, amateur and novice slower in order;
//   at most 0.1 crashes per robot-lap;
//   at least 5 distinct lines used in the first section;
//   a 40-robot race at most 1.5 ms a tic, the auto pilot at most 5 us a robot.
// Run from the data folder (it is built there) or with QZ_HOME pointing at it.
#include "tools/sim/sim.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <vector>

namespace {
double cpu_seconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct RaceFigures {
    int robots = 0, finished_in_time = 0, laps = 0, crashes = 0, recoveries = 0;
    std::vector<double> normal_laps;  // s
    std::set<int> first_lines;
    double tic_ms = 0, pilot_us = 0;
};

RaceFigures race_once(const std::string& folder, int robots, int laps, int skill, uint32_t seed) {
    RaceFigures f;
    SimRace race;
    if (!world_start(race.world) || !start_sim_race(race, folder, 0, seed, laps, 0, robots, skill)) return f;
    race.world.results_file = "";  // nothing written to the home folder
    double pilot = 0;
    long long pilot_calls = 0;
    auto inner = race.hooks.auto_pilot;
    race.hooks.auto_pilot = [&](int slot) {
        double t0 = cpu_seconds();
        inner(slot);
        pilot += cpu_seconds() - t0;
        pilot_calls++;
    };
    std::vector<int> seen(size_t(robots), 0);
    GameState* g = race.world.game.get();
    long long tics = 0;
    double t0 = cpu_seconds();
    for (; tics < 600LL * TICS_PER_SECOND && !race.world.game->results_final; tics++) {
        sim_race_tic(race);
        for (int s = 0; s < robots; s++) {
            const RobotState& r = g->slots[size_t(s)].robot;
            if (!seen[size_t(s)] && r.sections_appended >= 1) {
                seen[size_t(s)] = 1;
                if (r.picks[0] != 0) f.first_lines.insert(r.picks[0]);
            }
        }
    }
    double wall = cpu_seconds() - t0;
    f.tic_ms = tics > 0 ? wall * 1e3 / double(tics) : 0;
    f.pilot_us = pilot_calls > 0 ? pilot * 1e6 / double(pilot_calls) : 0;
    const TimingGates& t = race.world.track.timing;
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
        for (int lap = 2; lap <= n; lap++) {
            int lt = lap_time(t, r, lap, g->gate_drop_tic);
            if (lt > 0) f.normal_laps.push_back(lt * TIC_SECONDS);
        }
        f.crashes += slot.bike->ride.crash_count;
        f.recoveries += slot.robot.recoveries;
    }
    world_shutdown(race.world);
    return f;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

const char* verdict(bool met) { return met ? "met" : "NOT met"; }
}  // namespace

int main(int argc, char** argv) {
    set_console_sink(nullptr);
    std::vector<TrackListEntry> tracks = list_tracks();
    std::string folder = find_track_folder(tracks, "veviredoze");
    if (folder.empty()) {
        std::fprintf(stderr, "robot_bench: no default track (run from the data folder)\n");
        return 1;
    }
    int seeds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<double> expert_laps;
    int finished_ok = 0, races = 0, robot_laps = 0, crashes = 0, recoveries = 0;
    size_t fewest_lines = 1000;
    double tic_ms = 0, pilot_us = 0;
    for (int seed = 1; seed <= seeds; seed++) {
        RaceFigures f = race_once(folder, 40, 3, 2, uint32_t(seed));
        std::printf("seed %d: %d of %d robots within the winner + 60 s, %d laps, %d crashes, %d recoveries, "
                    "median normal lap %.1f s, %zu lines in the first section, %.3f ms a tic, %.2f us auto pilot\n",
                    seed, f.finished_in_time, f.robots, f.laps, f.crashes, f.recoveries, median(f.normal_laps),
                    f.first_lines.size(), f.tic_ms, f.pilot_us);
        std::fflush(stdout);
        races++;
        finished_ok = races == 1 ? f.finished_in_time : std::min(finished_ok, f.finished_in_time);
        robot_laps += f.laps;
        crashes += f.crashes;
        recoveries += f.recoveries;
        fewest_lines = std::min(fewest_lines, f.first_lines.size());
        expert_laps.insert(expert_laps.end(), f.normal_laps.begin(), f.normal_laps.end());
        tic_ms = std::max(tic_ms, f.tic_ms);
        pilot_us = std::max(pilot_us, f.pilot_us);
    }
    double per_lap = robot_laps > 0 ? double(crashes) / robot_laps : 1e9;
    double lap_skill[3] = {0, 0, median(expert_laps)};
    for (int skill = 0; skill < 2; skill++) lap_skill[skill] = median(race_once(folder, 40, 3, skill, 1).normal_laps);
    std::printf("goal: >= 38 of 40 finish within the winner + 60 s, no skipped gate: worst race %d -- %s\n", finished_ok,
                verdict(finished_ok >= 38));
    std::printf("goal: median expert normal lap <= 85 s: %.1f s -- %s\n", lap_skill[2],
                verdict(lap_skill[2] > 0 && lap_skill[2] <= 85));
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
