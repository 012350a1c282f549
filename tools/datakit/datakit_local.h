// The data kit: builds the default data tree in memory, then writes the files
// whose bytes changed. Everything here is deterministic: fixed seeds, the
// kit's own noise and random generator, fixed number formats.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "terrain/terrain.h"

namespace datakit {

// The whole tree: path relative to the data folder -> file bytes.
using FileTree = std::map<std::string, std::string>;

FileTree build_data_tree();
void add_track_veviredoze(FileTree& tree);
void add_part_shapes(FileTree& tree);
void add_shared_pictures(FileTree& tree);
// Class default sound definitions ("default125.braap" …) and their tables.
void add_engine_sounds(FileTree& tree);
// Bike, wheel, rider and starting-gate models, and their pictures.
void add_bike_models(FileTree& tree);
void add_bike_pictures(FileTree& tree);
void add_series(FileTree& tree);  // the default points series
// The HUD's tachometer, shifter cells and pitboard, and the title.
void add_hud_pictures(FileTree& tree);
// "font.png", "numbers.png", "numbers-condensed.png" rendered through FreeType.
void add_fonts(FileTree& tree);
// The marshals waving their flags: "flag.seq" (chequered) and
// "flag_yellow.seq".
void add_animations(FileTree& tree);
// Start tower, banners and hay bales; ground paint; lens-flare pictures.
void add_trackside_objects(FileTree& tree);
// The start tower's scoreboard "board.seq" and its horn "horn.raw".
void add_tower_board(FileTree& tree);

// The scoreboard: frame 0 is the panel; frame k + 1 holds BOARD_GLYPHS[k]
// in its top-left cell of BOARD_COLUMNS x BOARD_ROWS cells. The track's
// script pastes cells from these frames into the board's custom frame.
inline constexpr char BOARD_GLYPHS[] = "0123456789:/LAP";
inline constexpr int BOARD_WIDTH = 256, BOARD_HEIGHT = 128, BOARD_COLUMNS = 8, BOARD_ROWS = 2;
// The horn: HORN_TONES (Hz) one after the other, each HORN_TONE_SECONDS
// long, recorded at HORN_RATE samples a second.
inline constexpr int HORN_RATE = 11025;
inline constexpr double HORN_TONES[2] = {880, 660};
inline constexpr double HORN_TONE_SECONDS = 0.4;

// Towards the sun (not normalised): evening, low in the west. The sky faces
// show it, the tracks light their ground from it and flare towards it.
inline constexpr double SUN_DIRECTION[3] = {-0.9, 0.32, -0.2};

// Writes every file of the tree under root (creating folders) unless a file
// with the same bytes is already there. Returns the number of files written,
// or -1 after printing a message when a file cannot be written.
int write_tree(const FileTree& tree, const std::string& root);

// ---------------------------------------------------------------------------
// Random numbers and noise (the kit's own, so the data never depends on a
// library's generator).
struct Rng {
    uint64_t state;
    explicit Rng(uint64_t seed) : state(seed) {}
    uint64_t next();          // splitmix64 step
    double uniform();         // [0, 1)
    double range(double lo, double hi) { return lo + (hi - lo) * uniform(); }
};
// Value noise in about [-1, 1] with features of `cell` units, smooth
// (quintic fade). With period > 0 the noise repeats every `period` cells, for
// seamless textures.
double value_noise(double x, double y, double cell, uint32_t seed, int period = 0);
// Sum of octaves, each half the cell size and half the amplitude.
double fractal_noise(double x, double y, double cell, int octaves, uint32_t seed, int period = 0);

// ---------------------------------------------------------------------------
// Pictures.
struct Picture {
    int width = 0, height = 0, channels = 3;  // 1 grey, 3 RGB, 4 RGBA
    std::vector<uint8_t> pixels;              // row 0 first
    Picture() = default;
    Picture(int w, int h, int c) : width(w), height(h), channels(c), pixels(size_t(w) * h * c, 0) {}
    uint8_t* at(int x, int y) { return &pixels[(size_t(y) * width + x) * channels]; }
    const uint8_t* at(int x, int y) const { return &pixels[(size_t(y) * width + x) * channels]; }
};
// Sets a pixel (values rounded and clamped to 0..255; alpha only with 4
// channels); points outside the picture are ignored.
void put(Picture& p, int x, int y, double r, double g, double b, double a = 255);
// A bike, rider or helmet picture as the game shows it at the default model
// texture detail, which halves a picture once when both its sides are at
// least 256: halved here by 2 x 2 averages (the game's own rule) until one
// side is below 256, so it loads as it is, with no reduction message.
Picture fit_model_texture_detail(Picture p);
std::string png_file(const Picture& p);   // 8-bit grey, RGB or RGBA
std::string pnm_file(const Picture& p);   // binary PGM (1 channel) or PPM (3 channels)
// The program's icon, RGBA, size x size, transparent outside its rounded
// square; icon_tree holds "rutline-SIZE.png" for each of ICON_SIZES, which
// the install puts into the desktop's icon theme (datakit --icons FOLDER).
inline constexpr int ICON_SIZES[] = {64, 128, 256};
Picture app_icon(int size);
FileTree icon_tree();
// A flag marshal in a high-visibility vest, 64 x 128 RGBA, with what he
// holds drawn by `extra`; his right hand is near (46, 44).
Picture marshal_picture(const std::function<void(Picture&)>& extra);
// Digits and a few capitals in the kit's 5 x 7 dot alphabet over an RGBA
// picture, dots of `dot` pixels, top-left at (x, y); returns the width drawn.
double dot_lettering(Picture& p, const char* text, double x, double y, double dot, double r, double g, double b);

}  // namespace datakit

namespace datakit {

// ---------------------------------------------------------------------------
// The track "veviredoze", as designed before it is written out; tests walk it.
struct CentreSample {
    double x, z;        // world position of the centre line
    double dx, dz;      // unit heading
    double s;           // arc length from the line's start, feet
    double curvature;   // 1/radius, positive in a right-hand turn
    double half_width;  // riding surface each side of the centre
};
struct Checkpoint {
    double x, z, dx, dz, radius;
};
// One jump: where its lip is on the loop, the face angle there, and the
// stretch of the loop it should land on.
struct Jump {
    const char* name;
    double lip_s;                    // loop arc length of the lip
    double land_from_s, land_to_s;   // landing surface (slope or table)
};
struct TrackDesign {
    int size_exponent = 0;
    double cell = 0;
    int vertices = 0;                      // per side
    std::vector<float> heights;            // vertices x vertices, index i + n j
    std::vector<CentreSample> loop, chute; // 1 ft spacing; the chute ends where it joins loop s = 0
    std::vector<Checkpoint> checkpoints;
    std::vector<int> first_lap, normal_lap;
    std::vector<Jump> jumps;
    double gate_x = 0, gate_z = 0, gate_angle = 0, gate_spacing = 0;
    int gate_count = 0;
    Terrain ground;                        // the same heights, for sampling
    double height_at(double x, double z) const;  // the game's own sampling
};
TrackDesign design_veviredoze();

}  // namespace datakit
