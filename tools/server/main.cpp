// rutline-server: hosts races on one track for the game's clients over UDP.
// Prints one line per event on standard output; console messages of the
// loaders go to standard error.
#include "tools/server/server.h"

#include "game/world.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <random>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

void to_stderr(const char* text) { std::fputs(text, stderr); }

void print_line(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

double seconds_now() {
    using clock = std::chrono::steady_clock;
    static const clock::time_point origin = clock::now();
    return std::chrono::duration<double>(clock::now() - origin).count();
}

// The track named on the command line, else the configured one (the default
// track when that is not installed).
std::string server_track_folder(const std::string& named) {
    std::vector<TrackListEntry> tracks = list_tracks();
    if (tracks.empty()) {
        std::fprintf(stderr, "rutline-server: no tracks found\n");
        return "";
    }
    if (!named.empty()) {
        std::string folder = find_track_folder(tracks, named);
        if (folder.empty()) std::fprintf(stderr, "rutline-server: no track '%s'\n", named.c_str());
        return folder;
    }
    Config config = default_config();
    read_config(config);
    return choose_track_folder(tracks, config.track);
}

// VmRSS of /proc/self/status in kB; 0 when it cannot be read.
long resident_kb() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    long kb = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmRSS: %ld", &kb) == 1) break;
    std::fclose(f);
    return kb;
}

long peak_rss_kb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}
}  // namespace

int main(int argc, char** argv) {
    if (answer_help_request(server_manual(), argc, argv)) return 0;
    ServerOptions options;
    if (int status = server_options_from_environment(environ, options)) return status;
    if (int status = parse_server_args(argc, argv, options)) return status;
    set_console_sink(to_stderr);

    Server server;
    server.print = print_line;
    std::string folder = server_track_folder(options.track);
    if (folder.empty()) return 1;
    Run world;
    if (!world_start(world)) {
        std::fprintf(stderr, "rutline-server: the physics library is not usable\n");
        return 1;
    }
    server.world = &world;
    server.track.folder = folder;
    // Loaded once here so a track that cannot be read stops the server at
    // once; every race loads it again.
    if (!load_server_track(world, folder, 0, 0, options.laps, server.track)) {
        std::fprintf(stderr, "rutline-server: track '%s' could not be loaded\n", folder.c_str());
        world_shutdown(world);
        return 1;
    }

    Transport socket;
    std::string error;
    NetAddress bind{options.bind_ip, uint16_t(options.port)};
    if (!udp_sockets().open(bind, socket, error)) {
        std::fprintf(stderr, "rutline-server: can't open UDP port %s: %s\n", format_address(bind).c_str(),
                     error.c_str());
        world_shutdown(world);
        return 1;
    }
    std::random_device entropy;
    server_init(server, options, socket, uint32_t(entropy()));
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    print_line("listening " + format_address(socket.local));

    double end = options.seconds > 0 ? seconds_now() + options.seconds : -1;
    StatusWindow window;
    double next_status = options.status_every > 0 ? seconds_now() + options.status_every : -1;
    window.at = seconds_now();
    while (!g_stop && !server.finished) {
        double now = seconds_now();
        if (end >= 0 && now >= end) break;
        server_step(server, now);
        if (next_status >= 0 && now >= next_status) {
            next_status += options.status_every;
            if (next_status <= now) next_status = now + options.status_every;  // after a stall
            print_line(server_status(server, window, resident_kb()));
        }
        // A tic is 7.8 ms; waking every millisecond keeps replies prompt.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    server_close_files(server);
    print_line(server_totals(server, peak_rss_kb()));
    if (server.socket.close) server.socket.close();
    world_shutdown(world);
    return 0;
}
