// The track editor's figures on the default track: a commit (the snapshot
// of heights and shading), an undo (restoring one), and a save of the whole
// set into a scratch home folder. Run from the data folder (it is built
// there) or with QZ_HOME pointing at it.
#include "game/world.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {
double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Mean milliseconds of `rounds` calls of f.
template <class F>
double mean_ms(int rounds, F f) {
    double start = now();
    for (int k = 0; k < rounds; k++) f(k);
    return (now() - start) * 1000.0 / rounds;
}
}  // namespace

int main() {
    namespace fs = std::filesystem;
    fs::path home = fs::temp_directory_path() / ("editor_bench_" + std::to_string(::getpid()));
    fs::create_directories(home);
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    reset_search_folders();
    Run w;
    if (!world_start(w)) return 1;
    w.editor_enabled = true;
    StartList list{};
    list[0] = START_ROSTER + 20;
    w.selected_track = "veviredoze";
    ResetRequest req;
    req.start_list = &list;
    req.laps = 1;
    world_reset(w, req);
    if (w.track.state.dir != "veviredoze") {
        std::fprintf(stderr, "editor_bench: the default track is not in the data folder\n");
        return 1;
    }
    Terrain& t = w.track.terrain;
    Editor& e = w.track.editor;
    world_editor_enter(w);
    const int n = t.vertices_per_side;
    std::printf("editor_bench: veviredoze, %d x %d vertices, %.1f MB a snapshot\n", n, n,
                double(t.heights.size() * 4 + t.shading.size() + t.vertex_normals.size()) / 1e6);
    // A commit after a one-vertex edit: the copy and the shading refresh.
    double commit = mean_ms(40, [&](int k) {
        set_terrain_vertex_height(t, n / 2, n / 2, float(k % 7));
        editor_commit(e, t);
    });
    // Undo alone: the ring is filled again between rounds, outside the timing.
    double undo_total = 0;
    int undos = 0;
    for (int round = 0; round < 6; round++) {
        for (int k = 0; k < UNDO_LEVELS; k++) {
            set_terrain_vertex_height(t, n / 3, n / 3, float(k));
            editor_commit(e, t);
        }
        double start = now();
        while (editor_undo(e, t)) undos++;
        undo_total += now() - start;
    }
    double undo = undo_total * 1000.0 / undos;
    double save = mean_ms(5, [&](int) { world_editor_save(w); });
    std::printf("commit %.2f ms, undo %.2f ms, save %.1f ms (%s)\n", commit, undo, save, e.status.c_str());
    world_shutdown(w);
    fs::remove_all(home);
    return 0;
}
