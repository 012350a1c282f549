// Fuzzes the "decals" reader and the buckets: every decal read goes into the
// buckets, regions are queried over and beyond the field, decals are
// removed and added again, and the decals are written back and read again.
#include <cstdint>
#include <string>

#include "game/objects.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    TrackObjects o;
    o.extent = 1024;
    read_decals(o, text, {});
    const float regions[][4] = {{0, 0, 1024, 1024}, {500, 500, 520, 510}, {-1e30f, -5, 1e30f, 5}, {2000, 2000, 1, 1}};
    for (const auto& r : regions) decals_in_region(o, r[0], r[1], r[2], r[3]);
    for (int k = 0; k < int(o.decals.size()) && k < 8; k++) {
        remove_decal_from_buckets(o, k);
        add_decal_to_buckets(o, k);
    }
    TrackObjects back;
    back.extent = 1024;
    read_decals(back, format_decals(o), {});
    return 0;
}
