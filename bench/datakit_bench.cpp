// Data kit: how long building the default data tree takes, in all and by
// part (the track, the shared pictures, the part shapes, the bike and rider
// models and their pictures), as milliseconds and as a share of the whole.
#include "tools/datakit/datakit_local.h"

#include <chrono>
#include <cstdio>

namespace {

template <typename F>
double best_ms(F f, int runs = 3) {
    double best = 1e30;
    for (int r = 0; r < runs; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        best = ms < best ? ms : best;
    }
    return best;
}

}  // namespace

int main() {
    double whole = best_ms([] { datakit::build_data_tree(); });
    std::printf("whole tree      %8.1f ms\n", whole);
    const struct {
        const char* label;
        void (*add)(datakit::FileTree&);
    } parts[] = {{"veviredoze     ", datakit::add_track_veviredoze}, {"shared pictures", datakit::add_shared_pictures},
                 {"part shapes    ", datakit::add_part_shapes},      {"bike models    ", datakit::add_bike_models},
                 {"bike pictures  ", datakit::add_bike_pictures}};
    for (const auto& part : parts) {
        double ms = best_ms([&] {
            datakit::FileTree t;
            part.add(t);
        });
        std::printf("%s %8.3f ms  (%.4f of the whole)\n", part.label, ms, ms / whole);
    }
    return 0;
}
