// Fuzzes the "statues" reader: the three placement rules over a sloping
// ground, shapes from the (empty) data tree, then the statues written back
// and read again.
#include <cstdint>
#include <string>

#include "game/objects.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    GroundHeight ground = [](float x, float z) { return 0.5f * x + 0.25f * z; };
    TrackObjects o;
    read_statues(o, text, ground, {});
    for (Statue& s : o.statues) {
        place_statue(s, ground);
        map_name_candidates(s.texture, s.model, "_norm");
    }
    TrackObjects back;
    read_statues(back, format_statues(o), ground, {});
    return 0;
}
