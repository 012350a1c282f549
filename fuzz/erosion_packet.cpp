// Fuzzes the erosion packet decoder (packets come from demos and from the
// network) and applies what it decodes to a small field, as the queue would.
#include <cmath>
#include <cstdint>
#include <vector>

#include "terrain/terrain.h"

namespace {
const Terrain& field() {
    static const Terrain t = [] {
        Terrain f;
        std::vector<float> h(33 * 33);
        for (size_t k = 0; k < h.size(); k++) h[k] = float(k % 7);
        make_terrain(f, 4, 2.0f, h);
        return f;
    }();
    return t;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Terrain t = field();  // every input digs a fresh copy
    static ErodeQueue q;  // its ring is kept from one input to the next
    clear_erode_queue(q);
    int length = size > 100000 ? 100000 : int(size);
    int n = receive_erosion_packet(q, t.extent, data, length);
    if (n < 0 || n > ERODE_PACKET_POINTS || n != q.pending) __builtin_trap();
    for (int k = 0; k < n; k++) {
        const ErosionPoint& p = q.ring[size_t(k)];
        if (!std::isfinite(p.x) || !std::isfinite(p.z) || p.samples < 1 || p.samples > 16 || !(p.dx >= -1 && p.dx <= 1) ||
            !(p.dz >= -1 && p.dz <= 1))
            __builtin_trap();
    }
    int tic = size > 0 ? data[0] * 4 : 0;
    Vec3 rider{40, 0, 40};
    process_erode_queue(q, t, &rider, 100 * 1024, tic);
    process_erode_queue(q, t, nullptr, 100 * 1024, tic + 1);
    for (float h : t.heights)
        if (!std::isfinite(h)) __builtin_trap();
    return 0;
}
