// Fuzzes the "lighting" reader.
#include <cmath>
#include <cstdint>
#include <string>

#include "render/scene/scene.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    Lighting l = parse_lighting(text);
    // Written as negations so that NaN planes fail as well: the near plane must be positive and
    // the far plane at least twice it.
    if (!(l.near_plane > 0) || !(l.far_plane >= 2 * l.near_plane) || !std::isfinite(l.sun_vector.x)) __builtin_trap();
    return 0;
}
