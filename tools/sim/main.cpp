// rutline-sim: runs a race with no window as fast as the machine allows and
// prints the track, timings, a hash of every body and per-rider figures.
#include "tools/sim/sim.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {
// Console messages (warnings of the loaders and the physics, the
// connection's messages and chat) go to standard error, a line each.
void to_stderr(const char* text) {
    // Writes the text as given, then adds a newline only when it lacks one, so each message ends
    // on its own line; an empty text prints a lone newline.
    std::fputs(text, stderr);
    size_t n = std::strlen(text);
    if (n == 0 || text[n - 1] != '\n') std::fputc('\n', stderr);
}

}  // namespace

int main(int argc, char** argv) {
    // Help is answered before any option is checked, so a help request exits with 0 even beside
    // options that parse_sim_args would refuse.
    if (answer_help_request(sim_manual(), argc, argv)) return 0;
    SimArgs args;
    // A nonzero status from the parser (2 for any bad option) becomes the exit status unchanged.
    if (int status = parse_sim_args(argc, argv, args)) return status;
    // The sink is set only after parsing, so option errors are printed by the parser directly, not
    // through it.
    set_console_sink(to_stderr);
    // The connected run returns before the controls file, track list, config and physics below are
    // touched.
    if (!args.connect.empty()) return run_connected(args);
    SimRace race;
    // A controls file that can't be read or parsed ends the run with status 2, before any track is
    // looked up.
    if (!args.controls.empty() && !load_controls_file(args.controls, race.script)) return 2;

    std::vector<TrackListEntry> tracks = list_tracks();
    if (tracks.empty()) {
        std::fprintf(stderr, "No tracks found\n");
        return 1;
    }
    std::string name = args.track;
    // With no --track, the configured track is used; read_config is handed the defaults to fill
    // in.
    if (name.empty()) {
        Config config = default_config();
        read_config(config);
        name = config.track;
    }
    std::string folder = find_track_folder(tracks, name);
    if (folder.empty()) {
        std::fprintf(stderr, "rutline-sim: no track '%s'\n", name.c_str());
        return 2;
    }
    // Training needs only the track folder, so it returns before the physics is started or a race
    // is set up.
    if (args.train >= 0) return train_lines(folder, args.train, args.out);
    if (!world_start(race.world)) {
        std::fprintf(stderr, "rutline-sim: the physics library is not usable\n");
        return 1;
    }
    set_erosion_rate(race.world, args.erode_rate);
    // Without --seed the current time, truncated to 32 bits, seeds the race, so unseeded runs
    // generally differ; giving --seed makes the hashes repeatable.
    uint32_t seed = args.seed_given ? args.seed : uint32_t(std::time(nullptr));
    if (args.debug) race.world.presentation.on_debug_log = to_stderr;
    race.world.learn_lines = args.learn;
    // A demo that was asked for but never opened is named as the cause; otherwise the track is.
    // The world is shut down either way, since world_start succeeded.
    if (!start_sim_race(race, folder, args, seed)) {
        if (!args.play.empty() && !race.world.demo.reader.open)
            std::fprintf(stderr, "rutline-sim: demo '%s' could not be played\n", args.play.c_str());
        else
            std::fprintf(stderr, "rutline-sim: track '%s' could not be loaded\n", folder.c_str());
        world_shutdown(race.world);
        return 1;
    }

    long long tics = std::llround(args.seconds * TICS_PER_SECOND);
    auto start = std::chrono::steady_clock::now();
    // Until the time asked for, or the results are final.
    long long run = 0;
    // -1 never equals run, which starts at 0, so without --rewind-at no seek happens; with it the
    // seek happens once, just before that tic is stepped. --rewind 5 seeks by -5, back five
    // seconds.
    long long rewind_tic = args.rewind_at >= 0 ? std::llround(args.rewind_at * TICS_PER_SECOND) : -1;
    for (; run < tics && !race.world.race->results_final; run++) {
        if (run == rewind_tic) world_seek_demo(race.world, -args.rewind);
        sim_race_tic(race);
    }
    // When the results became final early, tics now holds the tics actually run, so the timing
    // lines divide by real work.
    tics = run;
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Crash counts are read once here, after the last tic.
    finish_sim_figures(race);

    double simulated = double(tics) * TIC_SECONDS;
    std::printf("track: %s\n", race.world.track.state.dir.c_str());
    std::printf("%s", demo_report(race.world).c_str());
    std::printf("digest: %s\n", digest_hex(race.world.track.state.digest).c_str());
    std::printf("riders: %d\n", race.riders);
    std::printf("tics: %lld\n", tics);
    std::printf("wall time: %.3f s\n", wall);
    // Both ratios guard against zero: no tics run, or an unmeasurably short wall time, prints 0.
    std::printf("us per tic: %.1f\n", tics > 0 ? wall * 1e6 / double(tics) : 0.0);
    std::printf("real-time factor: %.2f\n", wall > 0 ? simulated / wall : 0.0);
    std::printf("hash: %s\n", digest_hex(world_body_hash(race.world)).c_str());
    if (!args.quiet)
        for (int s = 0; s < race.riders; s++) {
            const RiderFigures& f = race.figures[size_t(s)];
            std::printf("rider %d: distance %.1f ft, top speed %.1f mph, crashes %d\n", s, f.distance,
                        f.top_speed / FT_PER_S_PER_MPH, f.crashes);
        }
    std::printf("%s", race_report(race.world, race.riders, args.quiet).c_str());
    std::printf("%s", robot_report(race).c_str());
    std::printf("crossings hash: %s\n", digest_hex(world_crossing_hash(race.world)).c_str());
    std::printf("%s", erosion_report(race.world).c_str());
    if (!args.record.empty() || !args.play.empty()) std::printf("%s", crossings_report(race.world, race.riders).c_str());
    if (args.time_trial)
        std::printf("time trial: best lap %.3f s, last lap %.3f s\n", race.world.time_trial.best_lap * TIC_SECONDS,
                    race.world.time_trial.last_lap * TIC_SECONDS);
    // Saves go to the home folder only: an "@" name is the home folder's file.
    const std::string& results = race.world.results_file;
    if (race.world.results_written > 0)
        std::printf("results file: %s\n",
                    (results[0] == '@' ? home_folder() + results.substr(1) : results).c_str());
    // Checked before shutdown, while the bodies still exist.
    bool finite = world_bodies_finite(race.world);
    if (!finite) std::fprintf(stderr, "rutline-sim: a body's position or orientation is not a number\n");
    world_shutdown(race.world);  // finishes the demo being recorded
    // Read after world_shutdown, which finishes the demo; read earlier it would report the demo as
    // unrecorded. Without --record nothing was asked, so it counts as recorded.
    bool recorded = args.record.empty() || race.world.demo.writer.finished;
    if (!recorded) std::fprintf(stderr, "rutline-sim: demo '%s' was not recorded\n", args.record.c_str());
    // 0 only when every body stayed finite and any requested demo was written; otherwise 1.
    return finite && recorded ? 0 : 1;
}
