// The marshals' waving flags: "flag.seq", the finish marshal swinging the
// chequered flag over his head, and "flag_yellow.seq", a course marshal
// waving the yellow flag. Eight inline RGBA frames each, played in a loop
// at 16 frames a second.
#include "tools/datakit/datakit_local.h"

#include <algorithm>
#include <cmath>

#include "image/image.h"

namespace datakit {
namespace {

constexpr int FRAMES = 8, STEP_TICS = 8;
constexpr int CLOTH_W = 26, CLOTH_H = 18;
constexpr double PI = 3.14159265358979323846;

// The cloth's colour at u (0 at the stick, 1 at the free end) and v (0 top,
// 1 bottom).
using Cloth = uint8_t (*)(double u, double v, uint8_t out[3]);

uint8_t chequered(double u, double v, uint8_t out[3]) {
    uint8_t c = (int(u * 6) + int(v * 4)) % 2 == 0 ? 245 : 25;
    out[0] = out[1] = out[2] = c;
    return 255;
}

uint8_t yellow(double, double, uint8_t out[3]) {
    out[0] = 250, out[1] = 220, out[2] = 20;
    return 255;
}

// One frame: the raised arm holds the stick, whose top swings from side to
// side; the cloth streams from its upper end away from the swing, its rows
// pushed up and down by a travelling wave that grows towards the free end
// and darkened where the wave turns from the light.
Picture waving_frame(int frame, Cloth cloth) {
    const double phase = 2 * PI * frame / FRAMES;
    const double swing = std::sin(phase);
    const double hand_x = 44, hand_y = 50, top_x = 44 + 11 * swing, top_y = 3;
    return marshal_picture([&](Picture& p) {
        for (int y = 40; y <= int(hand_y); y++)  // the raised arm
            for (int x = 42; x < 46; x++) put(p, x, y, 250, 140, 20);
        for (int y = int(top_y); y <= int(hand_y) + 4; y++) {  // the stick
            double t = (y - top_y) / (hand_y - top_y);
            int x = int(std::lround(top_x + (hand_x - top_x) * t));
            put(p, x, y, 90, 70, 50);
            put(p, x + 1, y, 70, 55, 40);
        }
        // The cloth trails the swing: to the left while the top moves right.
        const double dir = std::cos(phase) >= 0 ? -1 : 1;
        for (int i = 0; i < CLOTH_W; i++) {
            double u = (i + 0.5) / CLOTH_W;
            double wave = std::sin(2 * PI * u * 1.5 - phase * 2);
            double slope = std::cos(2 * PI * u * 1.5 - phase * 2);
            double lift = 3 * u * wave + 4 * u * std::fabs(swing);  // droops as it slows
            double shade = 0.8 + 0.2 * slope * std::min(1.0, u * 3);
            int x = int(std::lround(top_x + 1 + dir * (i + 1)));
            for (int y = 0; y < p.height; y++) {
                double v = (y - top_y - lift) / CLOTH_H;
                if (v < 0 || v >= 1) continue;
                uint8_t c[3];
                uint8_t a = cloth(u, v, c);
                put(p, x, y, c[0] * shade, c[1] * shade, c[2] * shade, a);
            }
        }
    });
}

std::string sequence(Cloth cloth) {
    std::string seq = string_printf("ANIM1 %d %d %d 1\n", FRAMES, FRAMES, STEP_TICS);
    for (int f = 0; f < FRAMES; f++) seq += string_printf("%d ", f);
    seq += "\n";
    for (int f = 0; f < FRAMES; f++) {
        Picture p = waving_frame(f, cloth);
        std::string frame;
        encode_q_image(p.pixels.data(), p.width, p.height, 4, frame);
        seq += frame;
    }
    return seq;
}

}  // namespace

void add_animations(FileTree& tree) {
    tree["flag.seq"] = sequence(chequered);
    tree["flag_yellow.seq"] = sequence(yellow);
}

}  // namespace datakit
