// The loaded track's objects: billboards, statues and decals read from the
// track folder, and the marshals' billboards among them.
#include "game/game_local.h"

namespace {
GroundHeight ground_of(Run& w) {
    Terrain& t = w.track.terrain;
    return [&t](float x, float z) { return terrain_height(t, x, z); };
}
}  // namespace

void world_load_objects(Run& w, bool statues) {
    const std::string& dir = w.track.state.dir;
    std::string text;
    if (!statues) {
        read_whole_data_file("@" + dir + "/billboards", text);
        read_billboards(w.track.objects, text, ground_of(w), w.presentation);
    } else if (read_whole_data_file("@" + dir + "/statues", text)) {
        read_statues(w.track.objects, text, ground_of(w), w.presentation);
    }
}

void world_load_decals(Run& w) {
    TrackObjects& o = w.track.objects;
    o.extent = w.track.terrain.extent;
    std::string text;
    if (read_whole_data_file("@" + w.track.state.dir + "/decals", text)) read_decals(o, text, w.presentation);
}
