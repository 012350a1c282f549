// The loaded track's objects: billboards, statues and decals read from the
// track folder, and the marshals' billboards among them.
#include "game/game_local.h"

namespace {
GroundHeight ground_of(World& w) {
    Terrain& t = w.track.terrain;
    return [&t](float x, float z) { return terrain_height(t, x, z); };
}
}  // namespace

TracksideHooks world_trackside_hooks(World& w) {
    TracksideHooks h;
    // Marshals stand where the flaggers reader puts them (the ground included).
    h.create_billboard = [&w](Vec3 at, float height, float aspect, const std::string& picture) {
        return add_billboard(w.track.objects, at, height, aspect, picture, nullptr, w.object_hooks);
    };
    h.move_billboard = [&w](int board, Vec3 at) {
        std::vector<Billboard>& b = w.track.objects.billboards;
        if (board >= 0 && board < int(b.size())) b[size_t(board)].position = at;
    };
    h.show_picture = [&w](int board, const std::string& picture, int tic) {
        show_billboard_picture(w.track.objects, board, picture, tic, w.object_hooks);
    };
    return h;
}

void world_load_objects(World& w, bool statues) {
    const std::string& dir = w.track.state.dir;
    std::string text;
    if (!statues) {
        read_whole_data_file("@" + dir + "/billboards", text);
        read_billboards(w.track.objects, text, ground_of(w), w.object_hooks);
    } else if (read_whole_data_file("@" + dir + "/statues", text)) {
        read_statues(w.track.objects, text, ground_of(w), w.object_hooks);
    }
}

void world_load_decals(World& w) {
    TrackObjects& o = w.track.objects;
    o.extent = w.track.terrain.extent;
    std::string text;
    if (read_whole_data_file("@" + w.track.state.dir + "/decals", text)) read_decals(o, text, w.object_hooks);
}
