// Fuzzes the "tileinfo" reader, then the older "texturelist" reader on the
// same text, and uses what they read: every tile's roost slots go through
// the roost code's particle count, as a wheel on that surface would.
#include <cstdint>
#include <string>

#include "physics/roost.h"
#include "physics/world.h"
#include "terrain/terrain.h"

namespace {
void use_tiles(const Terrain& t) {
    static PhysicsWorld physics;  // only its roost generator is drawn from
    for (const SurfaceTile& tile : t.tiles)
        for (const RoostSlot& slot : tile.roost) {
            int m = roost_count_for(physics, slot, 1000);
            if (m < 0 || m > 1000) __builtin_trap();
        }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    Terrain t;
    read_tileinfo(t, text);
    use_tiles(t);
    read_texturelist(t, text);
    use_tiles(t);
    return 0;
}
