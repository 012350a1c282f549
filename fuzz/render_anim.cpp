// Fuzzes the ".seq" reader, then the frame lookup and custom frames with
// arguments taken from the input's tail.
#include <cstdint>
#include <cstring>

#include "image/image.h"
#include "render/scene/scene.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool limited = [] {
        ImageLimits small;
        small.max_side = 256;
        small.max_bytes = 1 << 20;
        set_image_limits(small);
        return true;
    }();
    (void)limited;
    // PNG frames named "@a.png" are a 2 x 2 RGBA picture; others are missing.
    auto read_png = [](const std::string& name, Image& out) {
        if (name != "@a.png") return false;
        out = Image{};
        out.width = out.height = 2, out.channels = 4;
        out.pixels.assign(16, 200);
        return true;
    };
    Animation a;
    if (!parse_animation(data, size, "@fuzz.seq", read_png, a)) return 0;
    for (int64_t tic : {int64_t(0), int64_t(1), int64_t(1) << 33, int64_t(-5)}) {
        a.loop = !a.loop;
        int f = animation_frame_at(a, tic);
        if (f < 0 || size_t(f) >= a.frames.size()) __builtin_trap();
    }
    double v[6] = {0, 0, 0.25, 0.25, 1, 1};
    if (size >= 48) std::memcpy(v, data + size - 48, 48);
    begin_custom_frame(a);
    paste_custom_frame(a, int(size % 3), v[0], v[1], v[2], v[3], v[4], v[5]);
    paste_custom_frame(a, 0, v[5], v[4], v[3], v[2], v[1], v[0]);
    end_custom_frame(a);
    return 0;
}
