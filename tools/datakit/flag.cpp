// "flag.seq": a chequered flag waving on its pole, eight inline RGBA frames
// played in a loop at 16 frames a second, for billboards and marshals.
#include "tools/datakit/datakit_local.h"

#include <algorithm>
#include <cmath>

#include "image/image.h"

namespace datakit {
namespace {

constexpr int SIDE = 64, FRAMES = 8, STEP_TICS = 8;
constexpr double PI = 3.14159265358979323846;

// One frame: the pole on the left, the cloth from x 5 to 61 and y 14 to 42,
// its rows pushed up and down by a travelling wave that grows away from the
// pole; the cloth darkens where the wave turns away from the light.
std::vector<uint8_t> flag_frame(int frame) {
    std::vector<uint8_t> px(size_t(SIDE) * SIDE * 4, 0);
    auto put = [&px](int x, int y, int v, int a) {
        uint8_t* p = &px[(size_t(y) * SIDE + size_t(x)) * 4];
        p[0] = p[1] = p[2] = uint8_t(std::clamp(v, 0, 255));
        p[3] = uint8_t(a);
    };
    for (int y = 2; y < SIDE; y++)
        for (int x = 2; x < 5; x++) put(x, y, x == 3 ? 170 : 120, 255);
    const double phase = 2 * PI * frame / FRAMES;
    for (int x = 5; x < 62; x++) {
        double u = (x - 5) / 56.0;
        double wave = std::sin(2 * PI * u * 1.5 - phase);
        double slope = std::cos(2 * PI * u * 1.5 - phase);
        double lift = 4 * u * wave;
        double shade = 0.8 + 0.2 * slope * std::min(1.0, u * 3);
        for (int y = 0; y < SIDE; y++) {
            double v = (y - 14 - lift) / 28.0;
            if (v < 0 || v >= 1) continue;
            bool white = (int(u * 8) + int(v * 4)) % 2 == 0;
            put(x, y, int((white ? 245 : 25) * shade), 255);
        }
    }
    return px;
}

}  // namespace

void add_animations(FileTree& tree) {
    std::string seq = fmt("ANIM1 %d %d %d 1\n", FRAMES, FRAMES, STEP_TICS);
    for (int f = 0; f < FRAMES; f++) seq += fmt("%d ", f);
    seq += "\n";
    for (int f = 0; f < FRAMES; f++) {
        std::string frame;
        std::vector<uint8_t> px = flag_frame(f);
        encode_q_image(px.data(), SIDE, SIDE, 4, frame);
        seq += frame;
    }
    tree["flag.seq"] = seq;
}

}  // namespace datakit
