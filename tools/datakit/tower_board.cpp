// The start tower's scoreboard and horn, which the default track's script
// drives: "board.seq", a panel frame and one frame per glyph that the script
// pastes into the board's custom frame, and "horn.raw", two tones one after
// the other.
#include "tools/datakit/datakit_local.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "image/image.h"

namespace datakit {
namespace {

constexpr double PI = 3.14159265358979323846;

// Frame 0: a dark panel with a light rim, opaque.
Picture panel() {
    Picture p(BOARD_WIDTH, BOARD_HEIGHT, 4);
    for (int y = 0; y < p.height; y++)
        for (int x = 0; x < p.width; x++) {
            bool rim = x < 3 || y < 3 || x >= p.width - 3 || y >= p.height - 3;
            if (rim) put(p, x, y, 205, 205, 200);
            else put(p, x, y, 22, 22, 26);
        }
    return p;
}

// A glyph in amber dots in the top-left cell, transparent everywhere else,
// so a paste of that cell leaves the panel around the dots.
Picture glyph_frame(char c) {
    Picture p(BOARD_WIDTH, BOARD_HEIGHT, 4);
    const double cell_w = double(BOARD_WIDTH) / BOARD_COLUMNS, cell_h = double(BOARD_HEIGHT) / BOARD_ROWS;
    const double dot = std::floor(std::min(cell_w / 5, cell_h / 7) * 0.95);
    const char text[2] = {c, 0};
    dot_lettering(p, text, (cell_w - 5 * dot) / 2, (cell_h - 7 * dot) / 2, dot, 255, 185, 40);
    return p;
}

std::string board_sequence() {
    const int frames = 1 + int(std::strlen(BOARD_GLYPHS));
    // One sequence entry: the panel shows until the script paints the board.
    std::string seq = string_printf("ANIM1 1 %d 128 0\n0\n", frames);
    auto add = [&seq](const Picture& p) {
        std::string frame;
        encode_q_image(p.pixels.data(), p.width, p.height, 4, frame);
        seq += frame;
    };
    add(panel());
    for (const char* g = BOARD_GLYPHS; *g; g++) add(glyph_frame(*g));
    return seq;
}

// Raw signed 16-bit little-endian samples at HORN_RATE: each tone with a
// little of its octave for a brassy edge, faded in and out over 10 ms.
std::string horn_recording() {
    std::string out;
    const int per_tone = int(HORN_TONE_SECONDS * HORN_RATE), fade = HORN_RATE / 100;
    for (double hz : HORN_TONES)
        for (int i = 0; i < per_tone; i++) {
            double t = double(i) / HORN_RATE;
            double env = std::min({1.0, double(i) / fade, double(per_tone - 1 - i) / fade});
            double v = env * (0.8 * std::sin(2 * PI * hz * t) + 0.15 * std::sin(4 * PI * hz * t));
            auto q = int16_t(std::lround(std::clamp(v, -1.0, 1.0) * 32000));
            out.push_back(char(uint16_t(q) & 0xff));
            out.push_back(char(uint16_t(q) >> 8));
        }
    return out;
}

}  // namespace

void add_tower_board(FileTree& tree) {
    tree["board.seq"] = board_sequence();
    tree["horn.raw"] = horn_recording();
}

}  // namespace datakit
