// The headless runner's figures on the default track from the start: 1, 40
// and 160 riders on one scripted line, the real-time factor of each, the
// whole tic against the bare world step of the same bodies, and where the
// rest of the tic goes. Run from the data folder (it is built there) or with
// QZ_HOME pointing at it. Goals: 40 riders at 10x real time, 160 at 2x.
#include "tools/sim/sim.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <string>

namespace {
// Thread CPU time: the machine may be shared, and the goals are for one core.
double cpu_seconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Wait at the gate, ride off once it has dropped, shift up twice.
const char* const SCRIPT =
    "0    0 0 0 0 0 0 1 0 0\n"
    "1920 0 0.7 0 0 0 0 0 0 0\n"
    "2200 0 0.8 0 0 1 0 0 0 0\n"
    "2210 0 0.8 0 0 0 0 0 0 0\n"
    "2500 0.1 0.8 0 0 1 0 0 0 0\n"
    "2510 0 0.8 0 0 0 0 0 0 0\n";

// The tic's profile phases in print order, with the ones printed together.
struct PrintedPhase {
    const char* name;
    TicPhase first, second;
};
const PrintedPhase PHASES[] = {
    {"other", TIC_PHASE_OTHER, TIC_PHASE_OTHER},       {"ground and objects", TIC_PHASE_CONTACTS, TIC_PHASE_CONTACTS},
    {"bike pairs", TIC_PHASE_PAIRS, TIC_PHASE_PAIRS},  {"roost", TIC_PHASE_ROOST, TIC_PHASE_ROOST},
    {"world step", TIC_PHASE_STEP, TIC_PHASE_STEP},    {"bike update", TIC_PHASE_PILOT, TIC_PHASE_BIKES},
    {"flying roost", TIC_PHASE_FLYING, TIC_PHASE_FLYING}, {"gate", TIC_PHASE_GATE, TIC_PHASE_GATE},
};

double phase_seconds(const TicProfile& p, const PrintedPhase& ph) {
    return p.seconds[size_t(ph.first)] + (ph.second != ph.first ? p.seconds[size_t(ph.second)] : 0);
}

bool run(const std::string& folder, int riders, double seconds) {
    SimRace race;
    std::string error;
    parse_controls(SCRIPT, race.script, error);
    if (!start_sim_race(race, folder, riders, 1)) return false;
    long long tics = (long long)(seconds * TICS_PER_SECOND);
    // Plain run: the runner's own figures.
    auto wall_start = std::chrono::steady_clock::now();
    double start = cpu_seconds();
    for (long long t = 0; t < tics; t++) sim_race_tic(race);
    double cpu = cpu_seconds() - start;
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    // The same race again, instrumented by phase.
    if (!start_sim_race(race, folder, riders, 1)) return false;
    TicProfile profile;
    race.world.profile = &profile;
    profile.since = tic_profile_clock();
    for (long long t = 0; t < tics; t++) {
        sim_race_tic(race);
        tic_phase(race.world, TIC_PHASE_OTHER);
    }
    race.world.profile = nullptr;
    double total = 0;
    for (double s : profile.seconds) total += s;
    double step = profile.seconds[TIC_PHASE_STEP];
    std::printf("%3d riders: %6.0f tics, %8.1f us CPU per tic, %7.2fx real time (%.2fx by the wall clock), "
                "whole tic / world step %.2f\n",
                riders, double(tics), cpu * 1e6 / double(tics), seconds / cpu, seconds / wall,
                step > 0 ? total / step : 0.0);
    std::printf("            shares:");
    for (const PrintedPhase& ph : PHASES)
        std::printf(" %s %.1f%%", ph.name, total > 0 ? 100 * phase_seconds(profile, ph) / total : 0);
    std::printf("\n");
    return true;
}
}  // namespace

int main(int argc, char** argv) {
    // Simulated seconds per case; the gate drops 13 to 15 s in, so the
    // default covers the start and some riding.
    double seconds = argc > 1 ? std::atof(argv[1]) : 25;
    if (!(seconds > 0)) seconds = 25;
    std::vector<TrackListEntry> tracks = list_tracks();
    std::string folder = find_track_folder(tracks, "veviredoze");
    if (folder.empty()) {
        std::fprintf(stderr, "sim_bench: the default track is not in the data folder\n");
        return 1;
    }
    Run probe;
    if (!world_start(probe)) return 1;
    std::printf("sim_bench: %s, %.0f simulated seconds from the reset, one core\n", folder.c_str(), seconds);
    for (int riders : {1, 40, 160})
        if (!run(folder, riders, seconds)) return 1;
    world_shutdown(probe);
    return 0;
}
