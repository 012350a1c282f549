// Demo figures on the default track: the recording step for 160 bikes, a
// kinematic bike placed from its records, a one-second skip with 40 demo
// riders, and a rewind over a 20-minute, 40-rider demo. Run from the data
// folder (it is built there) or with QZ_HOME pointing at it. Goals: 40 us a
// tic for the recording, 1.5 us a kinematic bike, 60 ms a skip, 100 ms the
// rewind. The bare world step of the same race is printed as the baseline.
#include "physics/bike.h"
#include "physics/catalogue.h"
#include "physics/recorded.h"
#include "physics/world.h"
#include "tools/sim/sim.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// A race of `riders` scripted robots recording to `demo` ("" none).
bool start(SimRace& race, int riders, const std::string& demo) {
    if (!world_start(race.world)) return false;
    SimArgs args;
    args.riders = riders;
    args.record = demo;
    return start_sim_race(race, "veviredoze", args, 1);
}

void recording_step(const std::string& folder) {
    SimRace race;
    if (!start(race, 160, folder + "/bench160.qzdemo")) return;
    for (int i = 0; i < 64; i++) sim_race_tic(race);
    Race& g = *race.world.race;
    const int tics = 16 * 64;
    double t0 = now();
    for (int i = 0; i < tics; i++) {
        g.tic++;
        world_record_state(race.world, false);
    }
    double record = (now() - t0) / tics;
    t0 = now();
    for (int i = 0; i < 64; i++) step_physics_world(race.world.physics);
    double step = (now() - t0) / 64;
    std::printf("record_state, 160 bikes: %.1f us a tic (goal 40); world step of the same race %.0f us (ratio %.3f)\n",
                record * 1e6, step * 1e6, record / step);
    world_shutdown(race.world);
}

void kinematic_bike() {
    SimRace race;
    if (!start(race, 1, "")) return;
    Bike* b = world_bike(race.world, 0);
    set_activity(*b, 0);
    RecordedState older = recorded_state_of(*b), newer = older, shown = older;
    newer.frame_position.z -= 1;
    shown.frame_position.z -= 0.5f;
    const int n = 1000000;
    double t0 = now();
    for (int i = 0; i < n; i++) apply_states(*b, shown, older, newer, 4);
    std::printf("kinematic apply_states: %.2f us a bike (goal 1.5)\n", (now() - t0) / n * 1e6);
    world_shutdown(race.world);
}

void skip_forward(const std::string& folder) {
    std::string demo = folder + "/bench40.qzdemo";
    {
        SimRace race;
        if (!start(race, 40, demo)) return;
        for (int i = 0; i < 6 * TICS_PER_SECOND; i++) sim_race_tic(race);
        world_shutdown(race.world);
    }
    SimRace race;
    if (!world_start(race.world)) return;
    SimArgs args;
    args.play = demo;
    if (!start_sim_race(race, "veviredoze", args, 1)) return;
    for (int i = 0; i < TICS_PER_SECOND; i++) sim_race_tic(race);
    double t0 = now();
    world_seek_demo(race.world, 1);
    std::printf("1 s skip, 40 demo riders: %.1f ms (goal 60)\n", (now() - t0) * 1e3);
    world_shutdown(race.world);
}

// Twenty minutes of 40 riders written straight to the file: one standing
// bike's record for every rider, every chunk as the recorder writes them.
void write_long_demo(const std::string& name, const uint8_t* record) {
    DemoHeader h;
    h.track = "veviredoze";
    h.laps = 3;
    h.gate_drop_tic = 1700;
    std::vector<int> slots;
    for (int i = 0; i < 40; i++) {
        slots.push_back(i);
        h.riders.push_back({"yz250f(2008)", "", "", "", "", std::to_string(20 + i), ""});
    }
    DemoWriter w;
    if (!start_demo_file(w, name, h, slots, 0)) return;
    std::vector<StateHistory> histories(40);
    for (int tic = 0; tic <= 20 * 60 * TICS_PER_SECOND; tic += 4) {
        for (StateHistory& hist : histories) history_add(hist, record, tic);
        if (tic % 16 == 0) write_pending_states(w, tic, [&](int s) { return &histories[size_t(s)]; });
    }
    finish_demo_file(w);
}

void rewind_long(const std::string& folder) {
    std::string demo = folder + "/bench_long.qzdemo";
    uint8_t record[STATE_RECORD_BYTES];
    {
        SimRace race;
        if (!start(race, 1, "")) return;
        Bike* b = world_bike(race.world, 0);
        encode_state(recorded_state_of(*b), bike_spec(b->spec), race.world.track.record_frame, record);
        world_shutdown(race.world);
    }
    write_long_demo(demo, record);
    SimRace race;
    if (!world_start(race.world)) return;
    SimArgs args;
    args.play = demo;
    if (!start_sim_race(race, "veviredoze", args, 1)) return;
    // To the end of the file as playback would be there.
    Race& g = *race.world.race;
    g.tic = 20 * 60 * TICS_PER_SECOND;
    DemoReader& r = race.world.demo.reader;
    int64_t before = -1;
    while (r.position != before) {
        before = r.position;
        world_read_ahead(race.world);
    }
    double t0 = now();
    world_seek_demo(race.world, -20 * 60);
    std::printf("rewind over a 20-minute, 40-rider demo (%.0f MB): %.1f ms (goal 100), now at tic %d\n",
                double(fs::file_size(demo)) / 1e6, (now() - t0) * 1e3, g.tic);
    world_shutdown(race.world);
}

}  // namespace

// With an argument, only the figure of that name: record, kinematic, skip,
// rewind.
int main(int argc, char** argv) {
    std::string only = argc > 1 ? argv[1] : "";
    auto want = [&](const char* name) { return only.empty() || only == name; };
    std::string folder = (fs::temp_directory_path() / ("demo_bench_" + std::to_string(::getpid()))).string();
    fs::create_directories(folder);
    if (want("record")) recording_step(folder);
    if (want("kinematic")) kinematic_bike();
    if (want("skip")) skip_forward(folder);
    if (want("rewind")) rewind_long(folder);
    fs::remove_all(folder);
    return 0;
}
