// Figures for track scripts: the cost of a tic handler making 0, 8, 64 and
// 160 native calls, each against a bare tic of the default track with one
// rider (the game's tic without a script), and heap bytes of a bare
// interpreter, of the prelude alone and of a kit-sized script. Run from the
// data folder (it is built there) or with QZ_HOME pointing at it.
#include <duktape.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "script/script.h"
#include "tools/sim/sim.h"

namespace {

double cpu_seconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// A host with a race's worth of answers, as cheap as the game's would be.
ScriptHost bench_host() {
    ScriptHost h;
    h.running_count = [] { return 40; };
    h.running_order_slot = [](int i) { return i; };
    h.has_bike = [](int s) { return s < 40; };
    h.timing_position = [](int s) { return s; };
    h.bike_position = [](int s, Vec3& v) { v = {float(s), 1, 2}; return true; };
    h.elevation = [](float x, float z) { return x * 0.01f + z * 0.02f; };
    h.move_billboard = [](int, Vec3, bool) { return true; };
    return h;
}

// A tic handler making `calls` native calls: a mix of reads and a move.
std::string handler_of(int calls) {
    std::string s = "qz.tic_handler = function (t) {\n  var n = 0;\n";
    s += "  var v = [0, 0, 0];\n";
    for (int k = 0; k < calls; k++) {
        std::string i = std::to_string(k);
        const std::string lines[] = {"n += qz.get_timing_position(" + i + " % 40);",
                                     "n += qz.get_elevation(" + i + ", 3);", "qz.get_position_(" + i + " % 40, v);",
                                     "qz.move_billboard(0, " + i + ", 1, n);"};
        s += "  " + lines[k % 4] + "\n";
    }
    return s + "};\n";
}

// What the kit's scoreboard script does each frame, spread to a realistic
// size: clock digits into a billboard, the leader's lap, a horn.
std::string kit_sized_script() {
    std::string s =
        "var board = qz.find_billboard('@tracks/veviredoze/board.seq', 0);\n"
        "var horn = qz.add_sound('@tracks/veviredoze/horn.raw');\n"
        "var texture = qz.read_texture('@tracks/veviredoze/board.seq');\n"
        "var digits = [];\n"
        "function paint(text) {\n"
        "  if (!qz.begin_custom_frame(texture)) return;\n"
        "  for (var i = 0; i < text.length; i++) {\n"
        "    var c = text.charCodeAt(i) - 48;\n"
        "    if (c >= 0 && c <= 9) qz.paste_custom_frame(texture, c, 0, 0, i / 8, 0, 1 / 8, 1);\n"
        "  }\n"
        "  qz.end_custom_frame(texture);\n"
        "}\n"
        "function clock(seconds) {\n"
        "  var m = Math.floor(seconds / 60), s = Math.floor(seconds % 60);\n"
        "  return m + ':' + (s < 10 ? '0' : '') + s;\n"
        "}\n"
        "var dropped = false, finished = false;\n"
        "qz.frame_handler = function (seconds) {\n"
        "  var drop = qz.get_gate_drop_time();\n"
        "  if (drop < 0) return;\n"
        "  if (!dropped) { dropped = true; qz.start_sound(horn); }\n"
        "  var order = qz.get_running_order();\n"
        "  var lap = order.length ? qz.index_to_lap(order[0].position) : 0;\n"
        "  paint(clock(seconds - drop) + ' LAP ' + lap + '/' + qz.get_finish_laps());\n"
        "};\n";
    for (int k = 0; k < 40; k++)
        s += "function helper" + std::to_string(k) + "(a, b) { var t = [a, b, " + std::to_string(k) +
             "]; return t.map(function (x) { return x * 2 + " + std::to_string(k) + "; }).join(','); }\n";
    return s;
}

// Bytes a bare interpreter heap holds, counted by its own allocator.
size_t g_bare_bytes = 0;
void* bare_alloc(void*, duk_size_t n) {
    auto* p = static_cast<size_t*>(std::malloc(n + 16));
    if (!p) return nullptr;
    *p = n;
    g_bare_bytes += n + 16;
    return reinterpret_cast<char*>(p) + 16;
}
void bare_free(void*, void* q) {
    if (!q) return;
    auto* p = reinterpret_cast<size_t*>(static_cast<char*>(q) - 16);
    g_bare_bytes -= *p + 16;
    std::free(p);
}
void* bare_realloc(void* u, void* q, duk_size_t n) {
    if (!q) return bare_alloc(u, n);
    auto* p = reinterpret_cast<size_t*>(static_cast<char*>(q) - 16);
    g_bare_bytes -= *p + 16;
    auto* moved = static_cast<size_t*>(std::realloc(p, n + 16));
    if (!moved) {
        g_bare_bytes += *p + 16;
        return nullptr;
    }
    *moved = n;
    g_bare_bytes += n + 16;
    return reinterpret_cast<char*>(moved) + 16;
}

double bare_tic_seconds(const std::string& folder, int tics) {
    SimRace race;
    if (!start_sim_race(race, folder, 1, 1)) return 0;
    double start = cpu_seconds();
    for (int t = 0; t < tics; t++) sim_race_tic(race);
    return (cpu_seconds() - start) / tics;
}

double handler_seconds(int calls, int tics) {
    ScriptHandle s = load_script_text(handler_of(calls), true, "tracks/bench", bench_host());
    for (int t = 0; t < 200; t++) script_tic(s.get(), t);  // warm
    double start = cpu_seconds();
    for (int t = 0; t < tics; t++) script_tic(s.get(), t);
    double per = (cpu_seconds() - start) / tics;
    if (script_stopped(s.get())) std::printf("  (the %d-call script was stopped)\n", calls);
    return per;
}

}  // namespace

int main(int argc, char** argv) {
    int tics = argc > 1 ? std::atoi(argv[1]) : 2000;
    if (tics < 100) tics = 2000;
    std::vector<TrackListEntry> tracks = list_tracks();
    std::string folder = find_track_folder(tracks, "veviredoze");
    Run probe;
    if (folder.empty() || !world_start(probe)) {
        std::fprintf(stderr, "script_bench: the default track is not in the data folder\n");
        return 1;
    }
    double bare = bare_tic_seconds(folder, tics);
    std::printf("script_bench: %d tics each, CPU time of one core\n", tics);
    std::printf("bare tic (veviredoze, 1 rider, no script): %8.2f us\n", bare * 1e6);
    for (int calls : {0, 8, 64, 160}) {
        double h = handler_seconds(calls, tics);
        std::printf("tic handler, %3d native calls:            %8.2f us  = %.3f bare tics (%.3f us a call)\n", calls,
                    h * 1e6, bare > 0 ? h / bare : 0.0, calls ? (h - handler_seconds(0, tics)) * 1e6 / calls : 0.0);
    }
    duk_context* d = duk_create_heap(bare_alloc, bare_realloc, bare_free, nullptr, nullptr);
    size_t empty = g_bare_bytes;
    duk_destroy_heap(d);
    ScriptHandle prelude = load_script_text("", true, "tracks/bench", {});
    std::string kit = kit_sized_script();
    ScriptHandle kit_script = load_script_text(kit, true, "tracks/bench", bench_host());
    for (int t = 0; t < 100; t++) script_frame(kit_script.get(), 2000 + t);
    std::printf("heap bytes: bare interpreter %zu, with qz and the prelude %zu, kit-sized script (%zu bytes of text) "
                "%zu (peak %zu); cap %zu\n",
                empty, script_heap_bytes(prelude.get()), kit.size(), script_heap_bytes(kit_script.get()),
                script_heap_peak(kit_script.get()), size_t(SCRIPT_HEAP_CAP));
    world_shutdown(probe);
    return 0;
}
